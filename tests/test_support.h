// test_support.h - small helpers shared by the unit tests.
#pragma once

#include <memory>
#include <string>

#include "toolkit/canvas.h"

// A canvas that is released when the test ends.
struct CanvasDeleter {
  void operator()(Canvas* canvas) const { canvas_free(canvas); }
};
using CanvasPtr = std::unique_ptr<Canvas, CanvasDeleter>;

// A new canvas of `width` x `height` whose every cell holds `fill`; it is
// also `current_canvas`.
CanvasPtr make_canvas(int width, int height, char fill = '.');

// The printable byte of cell (x, y) after fill_by_position: along a row it
// differs from the byte of every cell fewer than 94 columns away, so a
// picture shifted by a few cells never matches.
char byte_at_position(int x, int y);

// Gives every cell a value of its own: byte_at_position in the low byte,
// and higher bytes that change with the position too (negative values
// included), which printing must drop.
void fill_by_position(Canvas* canvas);

// Every cell's low byte, all columns, one line per row, rows joined by '\n'.
std::string picture(const Canvas* canvas);

// The bytes canvas_present writes for `canvas` (which counts the frame).
std::string presented(Canvas* canvas);
