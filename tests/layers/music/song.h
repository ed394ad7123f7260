// A music header: the toolkit is allowed.
#pragma once

#include "toolkit/other.h"
