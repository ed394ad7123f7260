// A toolkit header with one allowed edge (its own folder) and a back-edge.
#pragma once

#include <cstdint>

#include "effects/effect.h"
#include "toolkit/other.h"
