// fake_mikmod.h - a stand-in for libmikmod, linked into the music tests in
// place of the real library. It logs every call, in order, together with the
// sleeps of usleep, and keeps a clock that only the sleeps advance.
#pragma once

#include <string>
#include <vector>

namespace fake {

struct Library {
  std::vector<std::string> log;        // "usleep 100000", "MikMod_Update", ...
  int init_result = 0;                 // what MikMod_Init returns
  int error = 0;                       // MikMod_errno after a failure
  int loads_that_fail = 0;             // the next this many Player_Load calls fail
  int updates_per_song = 1000000;      // a song ends after this many updates
  unsigned ticks_per_update = 0;       // how far one update moves sngtime (1/1024 s)
  bool init_takes_sigint = false;      // MikMod_Init installs a SIGINT handler
  long long next_update_waits_us = 0;  // the next update waits this long for room
  long long clock_us = 0;              // the fake monotonic clock
  int updates_this_song = 0;
};

extern Library library;

// Forgets everything: a fresh library with the defaults above.
void reset();

// The log entries that are not usleep calls.
std::vector<std::string> calls_without_sleeps();

}  // namespace fake
