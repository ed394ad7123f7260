// intro.h - start-up and the frame loop, shared by `intro` and `intro-silent`.
//
// intro_run is the whole program after the music has (or has not) been
// started: banner, dialogue, canvas, logo, scene, then one frame after
// another, each composed in the canvas, printed to standard output and
// followed by exactly one wait of one frame period. It ends only when the
// process is killed (Ctrl-C), when the dialogue's input ends, when start-up
// fails, or when standard output fails for good.
//
// A frame k (counting from 0) shows the logo centred and moved by
// logo_swing_x[k mod 98] columns and logo_swing_y[k mod 78] rows, the dotted
// grid over it, the badge over both at row badge_y + badge_bob_y[k mod 58],
// and the two scrollers over everything.
#pragma once

#include <cstdint>
#include <cstdio>

#include "toolkit/canvas.h"

// What differs between the two programs.
struct IntroVariant {
  const char* title_colour;  // SGR sequence of the banner's title block
  const char* hint_colour;   // SGR sequence of the Ctrl-c line
  void (*wait_frame)();      // waits one frame period of frame_period_us
};

// Motion tables, each with its entry count.
extern const int32_t logo_swing_x[];  // logo columns, -33 to 33
extern const int32_t logo_swing_x_count;
extern const int32_t logo_swing_y[];  // logo rows, -12 to 12
extern const int32_t logo_swing_y_count;
extern const int32_t badge_bob_y[];  // badge rows, -9 to 9
extern const int32_t badge_bob_y_count;

// The three-line badge, 18 columns at its widest.
extern const char badge[];

// The name of the logo file, looked up in the current directory.
extern const char logo_file_name[];

// State held for the whole run.
extern Canvas* screen;  // the one canvas, also current_canvas
extern char* logo_text;
extern int32_t logo_width;   // longest newline-ended line of logo_text
extern int32_t logo_height;  // newlines of logo_text plus one
extern int32_t badge_x;      // screen width / 2 - 9
extern int32_t badge_y;      // screen height / 2
extern int32_t badge_bob_index;
extern int32_t logo_swing_x_index;
extern int32_t logo_swing_y_index;

// Start-up after the dialogue: makes the canvas at screen_width x
// screen_height, reads and measures the logo from `logo_path`, makes the
// scene objects, places the badge and sets the indices to 0. On failure
// writes one line naming what failed and why to `err` and returns false.
[[nodiscard]] bool intro_prepare(const char* logo_path, FILE* err);

// Composes the present frame in `screen`: clear, logo, grid, badge,
// scrollers. Moves nothing.
void intro_compose();

// Advances every animation by one frame, after the frame was presented.
void intro_advance();

// Releases what intro_prepare made (for tests; the programs never do).
void intro_release();

// The whole program; returns the exit status (the loop returns only on
// failure).
int intro_run(const IntroVariant& variant);
