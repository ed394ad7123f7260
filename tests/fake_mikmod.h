// fake_mikmod.h - a stand-in for libmikmod, linked into the music tests in
// place of the real library. It logs every call, in order, together with the
// sleeps of the fake clock (fake_clock.h), which only sleeps and waiting
// updates move on.
#pragma once

#include <mikmod.h>

#include <string>
#include <vector>

namespace fake {

struct Library {
  std::vector<std::string> log;        // "usleep 100000", "MikMod_Update", ...
  std::vector<std::string> outputs;    // names of the registered outputs, in order
  std::vector<MDRIVER*> registered;    // the registered outputs themselves
  int init_result = 0;                 // what MikMod_Init returns
  int error = 0;                       // MikMod_errno after a failure
  int loads_that_fail = 0;             // the next this many loads fail
  int updates_per_song = 1000000;      // a song ends after this many updates
  unsigned ticks_per_update = 0;       // how far one update moves sngtime (1/1024 s)
  bool init_takes_signals = false;     // MikMod_Init installs a SIGINT handler and
                                       // blocks SIGPIPE, as some outputs do
  long long next_update_waits_us = 0;  // the next update waits this long for room
  int updates_this_song = 0;
  int lock_depth = 0;        // MikMod_Lock held (nested) this many times
  bool locked_call = false;  // a locking call came while the lock was held
};

extern Library library;

// Forgets everything: a fresh library with the defaults above, and a fresh
// fake clock whose sleeps go into the log.
void reset();

// The log entries that are not usleep calls.
std::vector<std::string> calls_without_sleeps();

// The log's usleep entries alone.
std::vector<std::string> sleeps();

}  // namespace fake
