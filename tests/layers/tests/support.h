// A test helper, which no layer may include.
#pragma once

#include "driver/scene.h"
