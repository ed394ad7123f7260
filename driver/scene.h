// scene.h - the effect objects of the intro's scene and the data they carry.
//
// Two wave scrollers carry one long message across the whole width of the
// screen: `upper_scroller` rides the default row wave around row H * 3 / 4,
// `bottom_scroller` runs flat on the last row. `dot_grid` is the default
// lattice drawn with dots. The driver draws and steps them once per frame.
//
// Ownership: the objects are made once by scene_make and live until the
// process ends (scene_free exists for tests). Every replaced field holds a
// cursor of its own; the message and `flat_wave` are static.
//
// When the canvas changes its size (the terminal was resized, with
// `--size auto`), scene_fit puts the same objects on the new size: the
// scrollers on their rows, the grid's lines across the whole canvas. Their
// cursors stay where they are, so the message and the waves go on from the
// place they had reached.
#pragma once

#include <cstdint>

#include "effects/line_grid.h"
#include "effects/wave_scroller.h"

// The scrolled message: one line of printable ASCII. It starts with 100
// spaces and ends with 101, so it enters and leaves an empty line.
extern const char* const scroll_message;

// A table of zero offsets, for a scroller that should not wave.
extern const int32_t flat_wave[];
extern const int32_t flat_wave_count;

extern WaveScroller* upper_scroller;
extern WaveScroller* bottom_scroller;
extern LineGrid* dot_grid;

// Makes the three objects, in the order upper scroller, bottom scroller,
// grid, bound to `current_canvas`, which must already have its final size.
// Returns false, releasing whatever it made, when there is no canvas or
// memory runs out.
[[nodiscard]] bool scene_make();

// Puts the three objects made by scene_make on the present size of their
// canvas: `upper_scroller` on row H * 3 / 4 and `bottom_scroller` on row
// H - 1, and the width and height that each object copied when it was made
// (the grid's line spans) set to the canvas's. Moves no cursor and
// allocates nothing.
void scene_fit();

// Releases the three objects and sets the pointers back to null.
void scene_free();
