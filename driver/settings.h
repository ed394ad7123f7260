// settings.h - the four settings of a run, chosen before the first frame.
//
// The setup dialogue (or the command line) sets the screen size and the
// frame rate; start-up derives the frame period from the rate. Nothing
// changes them once the frames have begun. The frame loop and the music's
// frame wait read them.
#pragma once

#include <cstdint>

extern int32_t screen_width;       // columns of the canvas, at least 1
extern int32_t screen_height;      // rows of the canvas, at least 1
extern int32_t frames_per_second;  // at least 1
extern int32_t frame_period_us;    // 1000000 / frames_per_second, in microseconds
