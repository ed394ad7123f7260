// schedule.h - when each frame's wait ends.
//
// The frames follow a fixed schedule on the monotonic clock (toolkit/clock.h):
// the wait after the first frame ends one period after that frame was
// printed, and every later wait one period after the one before. The time a
// frame takes to be composed and printed so comes off its wait, and the
// chosen rate holds for as long as the machine keeps up. A frame that falls
// behind by up to a period is caught up by a shorter wait. One that is later
// than that (the process was stopped with Ctrl-Z, the terminal stalled)
// starts the schedule again from the moment it was printed: after a stall
// the frames go on at the chosen rate, never in a burst to catch up.
//
// A period of 0 (a rate above a million frames a second) makes every wait
// end at once.
#pragma once

#include <cstdint>

struct FrameSchedule {
  int64_t period_us;  // the frame period, microseconds
  int64_t due_us;     // when the last wait handed out ends, monotonic microseconds
  bool started;       // a wait has been handed out
};

// Starts a schedule of frames `period_us` apart (0 or more).
void schedule_start(FrameSchedule* schedule, int32_t period_us);

// The end of the wait of the frame that was printed by `now_us`: one period
// after the previous end, or one period after `now_us` for the first frame
// and for a frame later than that by more than a period.
[[nodiscard]] int64_t schedule_next(FrameSchedule* schedule, int64_t now_us);
