// settings.h - the four settings of a run, chosen before the first frame,
// and the rules that a chosen value must meet.
//
// The setup dialogue (or the command line) sets the screen size and the
// frame rate; start-up derives the frame period from the rate. Once the
// frames have begun only the screen size changes, and only with
// `--size auto`, when the terminal is resized (driver/intro.h); the rate and
// the period never do. Start-up reads them to make the canvas and to start
// the frame schedule, and a resize writes the new size. The music reads
// none of them: it is given only the module's path, and its frame wait only
// each frame's deadline.
#pragma once

#include <cstddef>
#include <cstdint>

extern int32_t screen_width;       // columns of the canvas, at least 1
extern int32_t screen_height;      // rows of the canvas, at least 1
extern int32_t frames_per_second;  // at least 1
extern int32_t frame_period_us;    // microseconds: kMicrosPerSecond / frames_per_second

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
// custom size, whether it is typed in the dialogue, given on the command
// line or taken from the terminal. To check a width alone, pass a height
// of 1.
[[nodiscard]] bool screen_size_acceptable(int64_t width, int64_t height);

// Why screen_size_acceptable refuses a screen of `width` x `height`, in
// words for a message, written into `reason` (`size` bytes, cut to fit):
// "the width and the height start at 1", "too many cells", or, when this
// machine's memory sets the limit, "too many cells (this machine's memory
// allows N)". "" for a screen it accepts.
void screen_size_explain(int64_t width, int64_t height, char* reason, size_t size);

// Whether `rate` frames per second may be chosen: from 1 to the largest
// signed 32-bit value.
[[nodiscard]] bool frame_rate_acceptable(int64_t rate);
