// clock.h - the monotonic clock in microseconds, and a sleep until a time
// on it.
//
// Every wait of the programs is measured on this clock, which no change of
// the wall-clock time moves. Times are signed 64-bit microseconds since an
// unspecified start; only their differences mean anything.
#pragma once

#include <cstdint>

// Microseconds in a second.
constexpr int64_t kMicrosPerSecond = 1000000;

// The monotonic clock's present time, in microseconds. Never fails.
[[nodiscard]] int64_t clock_now_us();

// Sleeps until clock_now_us() reaches `due_us`, going back to sleep when a
// signal cuts a sleep short. Returns at once when that time has passed.
void clock_sleep_until(int64_t due_us);
