// fake_mikmod.h - a stand-in for libmikmod, linked into the music tests in
// place of the real library. It logs every call, in order, from whichever
// thread makes it, and models the three kinds of output the glue meets: one
// that takes its sound at once (a file), one that blocks (a sound server
// whose buffer is full, or one that stalled), and one that mixes on a thread
// of its own, taking its device lock and then the library's, as SDL's does.
//
// Locks as in the real library: MikMod_Lock takes the library's lock, which
// the library's own calls take too (a call made while holding it would
// deadlock in the real library: the fake notes it instead); the calls that
// pause or resume the output (stopping and starting the player, loading a
// module) take the device lock while they hold the library's.
#pragma once

#include <mikmod.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

namespace fake {

// What the test sets up before music_start.
struct Settings {
  int init_result = 0;              // what MikMod_Init returns
  int error = 0;                    // MikMod_errno after a failure
  int loads_that_fail = 0;          // the next this many loads fail
  int updates_per_song = 1000000;   // a song ends after this many updates
  unsigned ticks_per_update = 0;    // how far one update moves sngtime (1/1024 s)
  bool init_takes_signals = false;  // MikMod_Init installs handlers of SIGINT, SIGTERM and SIGPIPE,
                                    // as some outputs do, whether it then fails or not
  bool threaded_output = false;     // the output mixes on a thread of its own (SDL's)
  bool play_start_fails = false;    // the software mixer cannot start: the output does not play
};

// How the PulseAudio output answers whether its server is there.
enum class Server { kAbsent, kPresent, kSilent };

// A fresh library with `settings`, an empty log, and the outputs as the
// real library's: the PulseAudio one without a presence check.
void reset(const Settings& settings = Settings{});

// Gives the PulseAudio output a presence check that answers as `server`
// (kSilent: not before release_server), and a start that succeeds.
void give_pulseaudio(Server server);
void release_server();

// How many times the PulseAudio output was asked whether its server is there.
int presence_checks();

// The next `loads` loads fail, with the settings' error.
void fail_next_loads(int loads);

// The output blocks in its next updates until release_output.
void stall_output();
void release_output();

// From now on the music's own output answers that it failed for good, for
// `reason` (outputs_failure).
void fail_output(const char* reason);

// How many times a song has played to its end and looped to its start.
int loops_played();

// A copy of the log.
std::vector<std::string> log();

// The log's entries that are not "Player_Active" or "MikMod_Update".
std::vector<std::string> calls_but_service();

// How many entries equal `entry`.
long count(const std::string& entry);

// Waits until `done` holds of the log, or `seconds` have passed; returns
// whether it holds. `done` is asked again after every new entry and every
// ended start, while the fake's state is locked: it may read the log it is
// given and the atomic counts (total_ticks, inits_done), nothing else of
// the fake.
bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
              double seconds = 20);

// Waits until the log holds `entry` at least `times` times.
bool wait_for_entry(const std::string& entry, long times = 1, double seconds = 20);

// The song time mixed over every song since the reset, 1/1024 s.
long long total_ticks();

// Names of the registered outputs, in order, and the outputs themselves.
std::vector<std::string> outputs();
std::vector<MDRIVER*> registered();

// How many calls of MikMod_Init have returned.
int inits_done();

// A library call was made while the caller held the library's lock.
bool locked_call();

// MikMod_Lock is held (by any thread) this many times.
int lock_depth();

// The signal mask of the thread that called MikMod_Init.
sigset_t init_mask();

}  // namespace fake
