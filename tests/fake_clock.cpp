#include "tests/fake_clock.h"

#include <time.h>
#include <unistd.h>

#include "toolkit/clock.h"

namespace fake {

Clock clock;

void reset_clock() { clock = Clock{}; }

}  // namespace fake

extern "C" {

// A sleep moves the clock on by exactly its length.
int usleep(useconds_t microseconds) {
  fake::clock.sleeps_us.push_back(microseconds);
  if (fake::clock.on_sleep != nullptr) fake::clock.on_sleep(microseconds);
  fake::clock.now_us += microseconds;
  return 0;
}

int clock_gettime(clockid_t, struct timespec* now) noexcept {
  now->tv_sec = static_cast<time_t>(fake::clock.now_us / kMicrosPerSecond);
  now->tv_nsec = static_cast<long>(fake::clock.now_us % kMicrosPerSecond * 1000);
  return 0;
}

}  // extern "C"
