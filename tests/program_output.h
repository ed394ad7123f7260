// program_output.h - reading what a program wrote: the last line of its
// messages, the rows of its frames, the samples of its sound. Header-only,
// so that any test program can use it without linking anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The last line of a text that ends with a newline, newline included; the
// whole text when it has no newline before its last byte.
inline std::string last_line(const std::string& text) {
  if (text.size() < 2) return text;
  const size_t before = text.rfind('\n', text.size() - 2);
  return before == std::string::npos ? text : text.substr(before + 1);
}

// Checks the rows of `frames`, frames of `width` columns one after another
// from their first byte: a newline begins every row and stands nowhere
// else. Returns the offset of the first byte that breaks that, or
// std::string_view::npos when none does.
inline size_t misplaced_newline(std::string_view frames, size_t width) {
  for (size_t i = 0; i < frames.size(); ++i) {
    if ((frames[i] == '\n') != (i % width == 0)) return i;
  }
  return std::string_view::npos;
}

// The signed 16-bit little-endian sample of the two bytes at `bytes`.
inline int16_t sample_at(const char* bytes) {
  return static_cast<int16_t>(static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8);
}

// Every whole sample of `raw`, signed 16-bit little-endian sound; an odd
// last byte is left out.
inline std::vector<int16_t> samples_of(std::string_view raw) {
  std::vector<int16_t> samples(raw.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = sample_at(raw.data() + 2 * i);
  return samples;
}
