// A driver header: the toolkit and the effects are allowed, the music, the
// programs and the tests' helpers are not.
#pragma once

#include "effects/effect.h"
#include "music/song.h"
#include "programs/main.h"
#include <tests/support.h>
#include "toolkit/other.h"
