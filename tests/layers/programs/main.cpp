// A program: every layer is allowed, the tests' helpers are not.
#include "driver/scene.h"
#include "effects/effect.h"
#include "music/song.h"
#include "programs/main.h"
#include "tests/support.h"
#include "toolkit/lower.h"
#include "SDL2/SDL.h"
