// settings.cpp - storage of the run's settings and the rules for their values.
#include "driver/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

// Stores the run's settings in globals and judges proposed values without storing them. The size
// test and its explanation share one cell limit, so they agree while that limit stands. Lowering
// it must therefore come before either is called.
int32_t screen_width = 0;
int32_t screen_height = 0;
int32_t frames_per_second = 0;
int32_t frame_period_us = 0;

namespace {

constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

}  // namespace

int64_t screen_cells_limit = kMax;

void settings_fit_machine() {
  const int64_t pages = sysconf(_SC_PHYS_PAGES);
  const int64_t page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return;  // not known: the 32-bit count alone
  // Dividing first keeps the product small and drops odd pages: 1000003 pages of 4096 bytes give
  // 250000 * 4096 = 1024000000 bytes, hence a limit of 256000000 cells.
  const int64_t quarter = pages / 4 * page_size;
  screen_cells_limit = std::min(kMax, quarter / static_cast<int64_t>(sizeof(int32_t)));
}

bool screen_size_acceptable(int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > kMax || height > kMax) return false;
  return width * height <= screen_cells_limit;  // both below 2^31: the product fits
}

bool frame_rate_acceptable(int64_t rate) { return rate >= 1 && rate <= kMax; }

// A `size` of 0 leaves the buffer untouched, without even a terminator.
void screen_size_explain(int64_t width, int64_t height, char* reason, size_t size) {
  if (size == 0) return;
  if (screen_size_acceptable(width, height)) {
    reason[0] = '\0';
  } else if (width < 1 || height < 1) {
    std::snprintf(reason, size, "the width and the height start at 1");
  } else if (screen_cells_limit < kMax) {
    std::snprintf(reason, size, "too many cells (this machine's memory allows %lld)",
                  static_cast<long long>(screen_cells_limit));
  } else {
    std::snprintf(reason, size, "too many cells");
  }
}
