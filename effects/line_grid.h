// line_grid.h - a lattice of character lines that bends along two waves.
//
// A LineGrid draws a horizontal line every fourth row and a vertical line
// every fourth column of its canvas; the k-th line is pushed off its place by
// the k-th next entry of an offset table, and grid_step advances both tables
// by one entry, so the bends travel across the screen frame by frame. The
// vertical lines are drawn after the horizontal ones and cover them.
//
// How many lines are drawn follows the canvas's size at drawing time; how far
// each reaches follows the `width` and `height` copied when the grid was made.
//
// Ownership: the grid holds its two cursors and releases them in grid_free;
// the tables they walk are static.
#pragma once

#include <cstdint>

#include "toolkit/canvas.h"
#include "toolkit/cycle_cursor.h"

struct LineGrid {
  int32_t x;                     // always 0; the lattice starts at column 0
  int32_t y;                     // always 0; the lattice starts at row 0
  int32_t width;                 // canvas width when made: horizontal line span
  int32_t height;                // canvas height when made: vertical line span
  Canvas* canvas;                // drawn on
  CycleCursor* col_wave_cursor;  // column offsets of the vertical lines
  CycleCursor* row_wave_cursor;  // row offsets of the horizontal lines
  char hline_char;               // '-' when made
  char vline_char;               // '|' when made
};

// Default row offsets of the horizontal lines (-6 to 6) and column offsets of
// the vertical lines (-8 to 8), with their entry counts.
extern const int32_t grid_wave_rows[];
extern const int32_t grid_wave_rows_count;
extern const int32_t grid_wave_cols[];
extern const int32_t grid_wave_cols_count;

// Makes a grid bound to `current_canvas`, copying its size, with the default
// tables (cursors at element 0, step 1), '-' and '|'. Returns null when no
// canvas has been made yet or memory runs out.
[[nodiscard]] LineGrid* grid_new();

// Draws the lattice for the present frame: horizontal line k on row
// 4k + row offset from column 0 to width - 1, for every 4k below the canvas
// height; then vertical line k in column 4k + column offset from row 0 to
// height - 1, for every 4k below the canvas width. Lines off the canvas are
// clipped away. The cursors are walked as copies: the grid's own cursors are
// only read and stay where they were.
void grid_draw(LineGrid* grid);

// Steps the column-offset cursor, then the row-offset cursor.
void grid_step(LineGrid* grid);

// Releases both cursors and the record.
void grid_free(LineGrid* grid);
