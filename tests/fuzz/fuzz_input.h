// fuzz_input.h - reading the fuzzer's bytes as the values a target needs.
#pragma once

#include <cstddef>
#include <cstdint>

// Takes up to four bytes, big-endian, as a signed 32-bit value (missing
// bytes count as zero) and moves past them.
inline int32_t take_int32(const uint8_t*& data, size_t& size) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value <<= 8;
    if (size > 0) {
      value |= *data++;
      --size;
    }
  }
  return static_cast<int32_t>(value);
}
