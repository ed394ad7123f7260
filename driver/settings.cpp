// settings.cpp - storage of the run's settings and the rules for their values.
#include "driver/settings.h"

#include <limits>

int32_t screen_width = 0;
int32_t screen_height = 0;
int32_t frames_per_second = 0;
int32_t frame_period_us = 0;

namespace {

constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

}  // namespace

bool screen_size_acceptable(int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > kMax || height > kMax) return false;
  return width * height <= kMax;  // both below 2^31: the product fits
}

bool frame_rate_acceptable(int64_t rate) { return rate >= 1 && rate <= kMax; }
