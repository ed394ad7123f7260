// A program's header.
#pragma once
