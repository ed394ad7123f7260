// clock.cpp - the monotonic clock and the sleep until a time on it.
#include "toolkit/clock.h"

#include <time.h>
#include <unistd.h>

namespace {

// The longest single sleep (usleep takes less than a second); a longer wait
// takes several.
constexpr int64_t kLongestSleepUs = 500000;

}  // namespace

int64_t clock_now_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * kMicrosPerSecond + now.tv_nsec / 1000;
}

void clock_sleep_until(int64_t due_us) {
  for (int64_t left = due_us - clock_now_us(); left > 0; left = due_us - clock_now_us()) {
    usleep(static_cast<useconds_t>(left < kLongestSleepUs ? left : kLongestSleepUs));
  }
}
