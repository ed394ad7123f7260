// Fuzz target: the text measures, and canvas_put_text of any text at any
// place on any small canvas.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "toolkit/canvas.h"
#include "toolkit/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Canvas* canvas = canvas_new();
  const int32_t width = 1 + (size > 0 ? data[0] % 40 : 0);
  const int32_t height = 1 + (size > 1 ? data[1] % 20 : 0);
  const size_t skip = size < 2 ? size : 2;
  data += skip;
  size -= skip;
  // Small places most of the time, any 32-bit place now and then.
  int32_t x = take_int32(data, size);
  int32_t y = take_int32(data, size);
  if ((x & 0x100000) == 0) x %= 64;
  if ((y & 0x100000) == 0) y %= 32;
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated

  const int32_t length = text_length(text.c_str());
  const size_t expected_length = std::strlen(text.c_str());
  if (length < 0 || static_cast<size_t>(length) != expected_length) std::abort();
  int32_t newlines = 0;
  for (size_t i = 0; i < expected_length; ++i) newlines += text[i] == '\n';
  if (text_line_count(text.c_str()) != newlines + 1) std::abort();
  const int32_t longest = text_longest_line(text.c_str());
  if (longest < 0 || longest > length) std::abort();

  if (!canvas_resize(canvas, width, height)) std::abort();
  canvas_put_text(canvas, x, y, text.c_str());
  // Every cell holds a space or a byte of the text.
  for (int32_t i = 0; i < width * height; ++i) {
    const auto byte = static_cast<char>(canvas->cells[i]);
    if (byte != ' ' && std::memchr(text.c_str(), byte, expected_length) == nullptr) std::abort();
  }
  return 0;
}
