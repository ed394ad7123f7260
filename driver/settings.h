// settings.h - the four settings of a run, chosen before the first frame,
// and the rules that a chosen value must meet.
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

// The most cells a screen may have: never more than a signed 32-bit count,
// and, once settings_fit_machine has run, no more than a quarter of this
// machine's physical memory holds at 4 bytes a cell. A larger canvas would
// only drive the machine into swapping or its out-of-memory killer.
extern int64_t screen_cells_limit;

// Lowers screen_cells_limit to what this machine's memory allows
// (sysconf(_SC_PHYS_PAGES)). Both programs call it at start-up, before the
// command line and the dialogue are read.
void settings_fit_machine();

// Whether a screen of `width` columns and `height` rows may be chosen: both
// at least 1, and at most screen_cells_limit cells. The one rule for a
// custom size, whether it is typed in the dialogue or given on the command
// line. To check a width alone, pass a height of 1.
[[nodiscard]] bool screen_size_acceptable(int64_t width, int64_t height);

// Whether `rate` frames per second may be chosen: from 1 to the largest
// signed 32-bit value.
[[nodiscard]] bool frame_rate_acceptable(int64_t rate);
