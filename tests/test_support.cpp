/*
 * Builds canvases with known contents and turns them back into strings, from the cells directly or
 * through canvas_present, for comparison as whole pictures.
 */
#include "tests/test_support.h"

#include <cstdio>
#include <cstdlib>

CanvasPtr make_canvas(int width, int height, char fill) {
  CanvasPtr canvas(canvas_new());
  if (!canvas || !canvas_resize(canvas.get(), width, height)) std::abort();
  canvas_fill(canvas.get(), fill);
  return canvas;
}

// Cell (3, 2) gives 33 + 47 % 94 = 80, the letter P.
char byte_at_position(int x, int y) { return static_cast<char>(33 + (x * 7 + y * 13) % 94); }

void fill_by_position(Canvas* canvas) {
  for (int y = 0; y < canvas->height; ++y) {
    for (int x = 0; x < canvas->width; ++x) {
      // Adding multiples of 256 leaves the low byte alone: cell (0, 1) holds 46 - 256 = -210,
      // whose low byte is still 46.
      canvas->cells[x + y * canvas->width] = byte_at_position(x, y) + (x - y) * 256;
    }
  }
}

std::string picture(const Canvas* canvas) {
  std::string text;
  for (int y = 0; y < canvas->height; ++y) {
    if (y > 0) text += '\n';
    for (int x = 0; x < canvas->width; ++x) {
      text += static_cast<char>(canvas->cells[x + y * canvas->width] & 0xFF);
    }
  }
  return text;
}

std::string presented(Canvas* canvas) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) std::abort();
  canvas_present(canvas, stream);
  // Closed before the copy: closing finalises buffer and size, and leaves the buffer for us to
  // free.
  std::fclose(stream);
  std::string bytes(buffer, size);
  std::free(buffer);
  return bytes;
}
