// wave_scroller.h - one line of text scrolled across the canvas on two waves.
//
// Column by column a WaveScroller takes the next character of its text and
// shifts it sideways by the next column offset and up or down by the next
// row offset. Between frames scroller_step moves the text every fourth frame,
// the column offsets every third and the row offsets every second, counted
// by its canvas's frame_count, so the text scrolls right to left while both
// waves travel along it at their own speeds.
//
// Drawing never moves the scroller: scroller_draw reads its cursors (walking
// copies of them where it must) and never writes to them. Only scroller_step
// animates.
//
// Ownership: the scroller holds its three cursors and releases them in
// scroller_free. A caller that puts a cursor of its own into a field first
// releases the old one with cursor_free. The texts and tables walked are
// static data or the caller's and outlive the scroller.
#pragma once

#include <cstdint>

#include "toolkit/canvas.h"
#include "toolkit/cycle_cursor.h"

struct WaveScroller {
  int32_t x;                   // column where the line starts, before offsets
  int32_t y;                   // row of the line, before offsets
  int32_t width;               // canvas width when made (informational)
  int32_t height;              // canvas height when made (informational)
  Canvas* canvas;              // drawn on; its frame_count paces the steps
  CycleCursor* text_cursor;    // the text, 1-byte elements
  CycleCursor* wave_x_cursor;  // column offsets, 32-bit elements
  CycleCursor* wave_y_cursor;  // row offsets, 32-bit elements
};

// The default text, "A waved scroll's default text. " (31 characters).
extern const char scroll_default_text[];

// Default column offsets (-5 to 5) and row offsets (-4 to 4), with their
// entry counts.
extern const int32_t scroll_wave_x[];
extern const int32_t scroll_wave_x_count;
extern const int32_t scroll_wave_y[];
extern const int32_t scroll_wave_y_count;

// Makes a scroller bound to `current_canvas`, copying its size, at x = y = 0,
// with the default text and both default offset tables, every cursor at
// element 0 with step 1. Returns null when no canvas has been made yet or
// memory runs out.
[[nodiscard]] WaveScroller* scroller_new();

// Draws the line for the present frame: for column index i from 0 to the
// canvas's current width - 1, the current text character goes to
// (x + i + dx, y + dy), dx and dy the current offsets, and all three cursors
// step. Characters whose cell is off the canvas are dropped; the cursors
// still advance for them. The advancing is done on copies: the scroller's
// own cursors are only read and stay where they were.
void scroller_draw(WaveScroller* scroller);

// Advances the cursors that are due at the canvas's frame_count f: the text
// when f is a multiple of 4, the column offsets when a multiple of 3, the
// row offsets when even.
void scroller_step(WaveScroller* scroller);

// Releases the three cursors and the record; the tables stay.
void scroller_free(WaveScroller* scroller);
