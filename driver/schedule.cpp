// schedule.cpp - the frame schedule.
#include "driver/schedule.h"

void schedule_start(FrameSchedule* schedule, int32_t period_us) {
  schedule->period_us = period_us > 0 ? period_us : 0;
  schedule->due_us = 0;
  schedule->started = false;
}

int64_t schedule_next(FrameSchedule* schedule, int64_t now_us) {
  const int64_t next = schedule->due_us + schedule->period_us;
  // On time, or behind by a period at most: keep the schedule, so the next
  // wait is that much shorter. Further behind, start it again from now.
  const bool keep = schedule->started && now_us - next <= schedule->period_us;
  schedule->due_us = keep ? next : now_us + schedule->period_us;
  schedule->started = true;
  return schedule->due_us;
}
