// An effects header: the toolkit is allowed, the music is not.
#pragma once

#include "toolkit/lower.h"
#  include "music/song.h"
