// A toolkit header that includes nothing of the tree.
#pragma once
