// Fuzz target: the text measures, canvas_put_text of any text at any place
// on any small canvas, and the logo's cleaning of any text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/intro.h"
#include "tests/fuzz/fuzz_input.h"
#include "toolkit/canvas.h"
#include "toolkit/text.h"

namespace {

// The length of the well-formed UTF-8 character at `p` with its code point
// in `code`, or 0 when the bytes there are none: worked out by decoding,
// apart from the way logo_clean tells well-formed text.
int utf8_decode(const unsigned char* p, uint32_t* code) {
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // by length
  int length = 0;
  uint32_t value = 0;
  if (p[0] < 0x80) {
    *code = p[0];
    return 1;
  }
  if ((p[0] & 0xE0) == 0xC0) {
    length = 2;
    value = p[0] & 0x1Fu;
  } else if ((p[0] & 0xF0) == 0xE0) {
    length = 3;
    value = p[0] & 0x0Fu;
  } else if ((p[0] & 0xF8) == 0xF0) {
    length = 4;
    value = p[0] & 0x07u;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // a NUL too: nothing after it is read
    value = value << 6 | (p[i] & 0x3Fu);
  }
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// Whether `text`, up to its NUL, is well-formed UTF-8.
bool utf8_whole(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (uint32_t code = 0; *p != 0; p += utf8_decode(p, &code)) {
    if (utf8_decode(p, &code) == 0) return false;
  }
  return true;
}

// Whether `text` holds a control character but the newline, read as UTF-8
// (C0, DEL, U+0080 to U+009F) or as 8 bits (C0, DEL, bytes 128 to 159).
bool has_control(const char* text, bool utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (uint32_t code = 0; *p != 0;) {
    const int length = utf8 ? utf8_decode(p, &code) : 1;
    if (!utf8) code = *p;
    if (length == 0) std::abort();  // read as UTF-8, it must be well-formed
    if ((code < 32 && code != '\n') || (code >= 127 && code <= 0x9F)) return true;
    p += length;
  }
  return false;
}

}  // namespace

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

  // The logo's cleaning: no control character but the newline is left, read
  // as the text is written; a well-formed UTF-8 text stays well-formed, a
  // text without control characters comes back whole, and lines stay lines.
  char* cleaned = logo_clean(text.c_str());
  if (cleaned == nullptr) std::abort();
  const bool utf8 = utf8_whole(text.c_str());
  if (utf8 && !utf8_whole(cleaned)) std::abort();
  if (has_control(cleaned, utf8)) std::abort();
  if (!has_control(text.c_str(), utf8) && std::strcmp(cleaned, text.c_str()) != 0) std::abort();
  if (text_line_count(cleaned) != text_line_count(text.c_str())) std::abort();
  std::free(cleaned);
  return 0;
}
