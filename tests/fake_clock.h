// fake_clock.h - a monotonic clock that only sleeps move on, linked into a
// test program in place of the C library's usleep and clock_gettime.
#pragma once

#include <vector>

namespace fake {

struct Clock {
  long long now_us = 0;                      // what clock_gettime tells, microseconds
  std::vector<long long> sleeps_us;          // every usleep, in order
  void (*on_sleep)(long long us) = nullptr;  // told of every usleep too
};

extern Clock clock;

// Time 0, no sleeps, no observer.
void reset_clock();

}  // namespace fake
