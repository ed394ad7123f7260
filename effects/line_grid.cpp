// line_grid.cpp - the wobbling lattice.
#include "effects/line_grid.h"

#include <cstdlib>

// Draws lines at every fourth row and column, each shifted by an entry of a cyclic offset table.
// Drawing never moves the grid's own cursors, so drawing twice without a step repeats the same
// lattice. A step moves both on, and with the default cursors line k then takes the offset line k
// + 1 had.
const int32_t grid_wave_rows[] = {
    0, 1,  2,  3,  4,  4,  5,  5,  6,  6,  6,  6,  5,  5,  4,  4,  3,  2,  1,
    0, -1, -2, -3, -4, -4, -5, -5, -6, -6, -6, -6, -5, -5, -4, -4, -3, -2, -1,
};
const int32_t grid_wave_rows_count = sizeof grid_wave_rows / sizeof grid_wave_rows[0];

const int32_t grid_wave_cols[] = {
    0, 2,  4,  5,  6,  7,  7,  8,  8,  8,  8,  8,  8,  7,  7,  6,  5,  4,  2,
    0, -2, -4, -5, -6, -7, -7, -8, -8, -8, -8, -8, -8, -7, -7, -6, -5, -4, -2,
};
const int32_t grid_wave_cols_count = sizeof grid_wave_cols / sizeof grid_wave_cols[0];

LineGrid* grid_new() {
  Canvas* canvas = current_canvas;
  if (canvas == nullptr) return nullptr;
  auto* grid = static_cast<LineGrid*>(std::calloc(1, sizeof(LineGrid)));
  if (grid == nullptr) return nullptr;
  grid->canvas = canvas;
  grid->width = canvas->width;
  grid->height = canvas->height;
  grid->x = 0;
  grid->y = 0;
  grid->col_wave_cursor = cursor_new_over(grid_wave_cols, 4, grid_wave_cols_count, 1);
  grid->row_wave_cursor = cursor_new_over(grid_wave_rows, 4, grid_wave_rows_count, 1);
  // Both cursors are attempted before this one test, so grid_free may be handed a grid with either
  // field null.
  if (grid->col_wave_cursor == nullptr || grid->row_wave_cursor == nullptr) {
    grid_free(grid);
    return nullptr;
  }
  grid->hline_char = '-';
  grid->vline_char = '|';
  return grid;
}

void grid_draw(LineGrid* grid) {
  // The cursors are walked as copies on the stack: drawing leaves the grid's
  // own cursors where they were and allocates nothing.
  CycleCursor rows = *grid->row_wave_cursor;
  CycleCursor cols = *grid->col_wave_cursor;
  Canvas* canvas = grid->canvas;

  // Positions are summed in 64 bits: a line pushed beyond the 32-bit range is
  // off the canvas, and is skipped rather than wrapped.
  const int64_t height = canvas->height;
  for (int64_t r = 0; r < height; r += 4) {
    // From element 0 of the default table, r = 8 reads offset 2 and lands on row 10. Twenty steps
    // later r = 0 reads -1 and is skipped.
    const int64_t row = r + cursor_current_offset(&rows);
    if (row >= 0 && row < height) {
      canvas_hline(canvas, 0, grid->width - 1, static_cast<int32_t>(row), grid->hline_char);
    }
    // Stepped for skipped lines too, or every later line would take its neighbour's offset.
    cursor_step(&rows);
  }
  const int64_t width = canvas->width;
  for (int64_t c = 0; c < width; c += 4) {
    // Lines spread where the offsets rise and crowd where they fall: from element 0 the default
    // table gives columns 0, 6, 12, 17 at the start, but 72, 74, 76 for c = 68, 72, 76.
    const int64_t column = c + cursor_current_offset(&cols);
    if (column >= 0 && column < width) {
      canvas_vline(canvas, 0, grid->height - 1, static_cast<int32_t>(column), grid->vline_char);
    }
    cursor_step(&cols);
  }
}

void grid_step(LineGrid* grid) {
  cursor_step(grid->col_wave_cursor);
  cursor_step(grid->row_wave_cursor);
}

void grid_free(LineGrid* grid) {
  if (grid == nullptr) return;
  cursor_free(grid->col_wave_cursor);
  cursor_free(grid->row_wave_cursor);
  std::free(grid);
}
