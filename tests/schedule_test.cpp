// Tests of the frame schedule and of the silent program's frame wait,
// against a fake clock (fake_clock.cpp) that only sleeps move on.
#include "driver/schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_clock.h"
#include "toolkit/clock.h"

namespace {

using Times = std::vector<long long>;

TEST(Schedule, WaitsEndOnAFixedBeat) {
  struct Case {
    const char* name;
    int32_t period;
    Times printed;  // when each frame had been printed
    Times due;      // when its wait ends
  } const cases[] = {
      {"on time, the work coming off the wait",
       100000,
       {0, 105000, 201000, 300000},
       {100000, 200000, 300000, 400000}},
      {"a little late: caught up", 100000, {0, 250000, 260000}, {100000, 200000, 300000}},
      {"late by more than a period: started again",
       100000,
       {0, 400000, 505000},
       {100000, 500000, 600000}},
      {"a short period catches up one period", 20000, {0, 55000, 56000}, {20000, 40000, 60000}},
      {"a short period starts again beyond one period",
       20000,
       {0, 61000, 70000},
       {20000, 81000, 101000}},
      {"one frame a second, 0.9 s late: caught up",
       1000000,
       {0, 1900000, 2000000},
       {1000000, 2000000, 3000000}},
      {"one frame a second, 1.3 s late: started again", 1000000, {0, 3300000}, {1000000, 4300000}},
      {"no period: no wait", 0, {5, 10, 900000}, {5, 10, 900000}},
  };
  for (const Case& c : cases) {
    FrameSchedule schedule{};
    schedule_start(&schedule, c.period);
    Times due;
    for (long long now : c.printed) due.push_back(schedule_next(&schedule, now));
    EXPECT_EQ(due, c.due) << c.name;
  }
}

TEST(Clock, SleepsUntilTheDeadline) {
  struct Case {
    long long now, due;
    Times sleeps;
  } const cases[] = {
      {0, 20000, {20000}}, {1000, 143857, {142857}}, {0, 1200000, {500000, 500000, 200000}},
      {5000, 5000, {}},    {9000, 5000, {}},
  };
  for (const Case& c : cases) {
    fake::reset_clock();
    fake::clock.now_us = c.now;
    clock_sleep_until(c.due);
    EXPECT_EQ(fake::clock.sleeps_us, c.sleeps) << c.now << " to " << c.due;
    EXPECT_EQ(fake::clock.now_us, std::max(c.now, c.due));
  }
}

// The silent program's frame loop: each frame takes `work_us` to compose
// and print, then waits. Returns how many frames were printed by `until`.
int frames_until(FrameSchedule* schedule, long long until, long long work_us) {
  int frames = 0;
  while (fake::clock.now_us < until) {
    fake::clock.now_us += work_us;
    ++frames;
    clock_sleep_until(schedule_next(schedule, clock_now_us()));
  }
  return frames;
}

TEST(SilentWait, FramesComeAtTheChosenRate) {
  for (int32_t rate : {1, 7, 9, 10, 25, 50, 1000}) {
    fake::reset_clock();
    FrameSchedule schedule{};
    schedule_start(&schedule, static_cast<int32_t>(kMicrosPerSecond / rate));
    const int frames = frames_until(&schedule, 3 * kMicrosPerSecond, 700);
    EXPECT_NEAR(frames, 3 * rate, 1) << rate << " fps";
  }
}

// Stopped for five seconds (Ctrl-Z, then fg): the frames go on at the chosen
// rate, not in a burst that makes up for the stop.
TEST(SilentWait, NoBurstAfterAStop) {
  for (int32_t rate : {7, 25, 50}) {
    fake::reset_clock();
    FrameSchedule schedule{};
    schedule_start(&schedule, static_cast<int32_t>(kMicrosPerSecond / rate));
    frames_until(&schedule, kMicrosPerSecond, 700);
    fake::clock.now_us += 5 * kMicrosPerSecond;
    const int frames = frames_until(&schedule, fake::clock.now_us + kMicrosPerSecond, 700);
    EXPECT_NEAR(frames, rate, 1) << rate << " fps";
  }
}

TEST(SilentWait, NoPeriodNoSleep) {
  fake::reset_clock();
  FrameSchedule schedule{};
  schedule_start(&schedule, 0);
  EXPECT_EQ(frames_until(&schedule, 100000, 100), 1000);
  EXPECT_TRUE(fake::clock.sleeps_us.empty());
}

}  // namespace
