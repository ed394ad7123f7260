// Fuzz target: canvas_line with any 32-bit coordinates on a small canvas. It
// must stay on the canvas and set the same cells as the reversed line.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/fuzz/fuzz_input.h"
#include "toolkit/canvas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Canvas* forward = canvas_new();
  static Canvas* backward = canvas_new();
  if (size < 2) return 0;
  const int32_t width = 1 + data[0] % 48;
  const int32_t height = 1 + data[1] % 24;
  data += 2;
  size -= 2;
  int32_t c[4];
  for (int32_t& value : c) {
    value = take_int32(data, size);
    if ((value & 0x40000000) == 0) value %= 64;  // mostly near the canvas
  }
  if (!canvas_resize(forward, width, height) || !canvas_resize(backward, width, height)) {
    std::abort();
  }
  canvas_line(forward, c[0], c[1], c[2], c[3], '#');
  canvas_line(backward, c[2], c[3], c[0], c[1], '#');
  const size_t bytes = sizeof(int32_t) * static_cast<size_t>(width) * static_cast<size_t>(height);
  if (std::memcmp(forward->cells, backward->cells, bytes) != 0) std::abort();
  return 0;
}
