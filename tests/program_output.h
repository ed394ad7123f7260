// program_output.h - reading what a program wrote: the last line of its
// messages, the rows of its frames, the samples of its sound. Header-only,
// so that any test program can use it without linking anything.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// The loudest sample of `raw`, signed 16-bit little-endian sound, as a
// magnitude from 0 to 32768.
inline int loudest_sample(std::string_view raw) {
  int loudest = 0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    const int sample = sample_at(raw.data() + i);
    loudest = std::max(loudest, sample < 0 ? -sample : sample);
  }
  return loudest;
}

// Where the beats of a sound begin: each sample frame of interleaved stereo
// `samples` with a channel louder than `level` after at least `quiet` frames
// with none, in frames from the start; the sound starts after quiet. Exact
// to the sample, as the sound holds no clock.
inline std::vector<size_t> onsets(const std::vector<int16_t>& samples, int level, size_t quiet) {
  std::vector<size_t> found;
  size_t quiet_frames = quiet;
  for (size_t frame = 0; 2 * frame + 1 < samples.size(); ++frame) {
    const int left = samples[2 * frame], right = samples[2 * frame + 1];
    if (std::max(std::abs(left), std::abs(right)) <= level) {
      ++quiet_frames;
      continue;
    }
    if (quiet_frames >= quiet) found.push_back(frame);
    quiet_frames = 0;
  }
  return found;
}
