// schedule.cpp - the frame schedule and the plain frame wait.
#include "driver/schedule.h"

#include <time.h>
#include <unistd.h>

namespace {

// The longest single sleep (usleep takes less than a second); a longer wait
// takes several.
constexpr int64_t kLongestSleepUs = 500000;

// How far behind the schedule frames may fall and still be caught up, when
// the period is shorter: a sound server that takes its data in steps of
// about 100 ms holds the program up for as long, again and again, and the
// frames keep their rate only if the schedule keeps its beat through that.
constexpr int64_t kCatchUpUs = 150000;

}  // namespace

void schedule_start(FrameSchedule* schedule, int32_t period_us) {
  schedule->period_us = period_us > 0 ? period_us : 0;
  schedule->due_us = 0;
  schedule->started = false;
}

int64_t schedule_next(FrameSchedule* schedule, int64_t now_us) {
  const int64_t next = schedule->due_us + schedule->period_us;
  // On time, or not far behind: keep the schedule, so the next waits are
  // that much shorter. Further behind, start it again from now.
  const int64_t tolerance = schedule->period_us > kCatchUpUs ? schedule->period_us : kCatchUpUs;
  const bool keep = schedule->started && now_us - next <= tolerance;
  schedule->due_us = keep ? next : now_us + schedule->period_us;
  schedule->started = true;
  return schedule->due_us;
}

int64_t schedule_now_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

void schedule_sleep_until(int64_t due_us) {
  for (int64_t left = due_us - schedule_now_us(); left > 0; left = due_us - schedule_now_us()) {
    usleep(static_cast<useconds_t>(left < kLongestSleepUs ? left : kLongestSleepUs));
  }
}
