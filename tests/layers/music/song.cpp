// A music source: neither the driver nor the effects are allowed.
#include "music/song.h"

#include <mikmod.h>

#include "driver/scene.h"
#include "effects/effect.h"
#include "toolkit/lower.h"
