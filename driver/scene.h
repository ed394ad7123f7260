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

// Releases the three objects and sets the pointers back to null.
void scene_free();
