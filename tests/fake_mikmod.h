// fake_mikmod.h - a stand-in for libmikmod, linked into the music tests in
// place of the real library, with a stand-in for the music's own card-paced
// outputs (music/card.h). It logs every call, in order, from whichever
// thread makes it, and models the three kinds of output the glue meets: one
// that takes its sound at once (a file), one that blocks (a sound server
// whose buffer is full, or one that stalled), and one that mixes on a
// thread of its own, as SDL's does.
//
// Locks as in the real library: MikMod_Lock takes the library's lock, which
// the library's own calls take too (a call made while holding it would
// deadlock in the real library: the fake notes it instead). SDL's output is
// modelled with its device lock: its thread takes that lock, then, unless
// the output is paused, the library's, and ticks; the library's calls that
// pause or resume it (Player_Start, Player_Stop, and MikMod_Exit, which
// pauses it and then closes it, waiting for its thread to end) take the
// device lock while they hold the library's. So a pause, resume or close
// made in the wrong order deadlocks here as it would with SDL, when SDL's
// thread is caught in between; whether it is or not, a pause or a resume
// made without the device lock held first is noted (bare_pause).
//
// The song: a module of one position of `rows_per_song` rows, one row a
// tick and one tick an update, looping to its start when it is to wrap, as
// the library's tick does it; a pattern loop and a jump back may be put in.
// The tick is the registered player's (MikMod_RegisterPlayer), called by
// the mixing, as the real mixer does.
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
  int rows_per_song = 60000;        // a song ends (loops) after this many rows
  unsigned ticks_per_update = 0;    // how far one update moves sngtime (1/1024 s)
  bool init_takes_signals = false;  // MikMod_Init installs handlers of SIGINT, SIGTERM and SIGPIPE,
                                    // as some outputs do, whether it then fails or not
  bool threaded_output = false;     // the output mixes on a thread of its own (SDL's)
  bool play_start_fails = false;    // the software mixer cannot start: the output does not play
  int loop_row = -1;                // at this row a pattern loop (E6x) goes back ...
  int loop_back_to = 0;             // ... to this row (at least 1) ...
  int loop_times = 0;               // ... this many times
  int jump_row = -1;                // at this row a position jump (B00) goes back to the start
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

// From now on the PulseAudio output's start never returns (a server that
// answered whether it is there, then stopped): until the next reset.
void open_hangs();

// How many times the PulseAudio output was asked whether its server is there.
int presence_checks();

// The next `loads` loads fail, with the settings' error.
void fail_next_loads(int loads);

// The output blocks in its next updates until release_output.
void stall_output();
void release_output();

// While held, the mixing leaves the song where it is.
void hold_song(bool hold);

// While held, every load waits at its start (after the log's entry "load
// held"), before it reads a byte, until let go.
void hold_loads(bool hold);

// From now on each update of the music's own output (card.h) waits `us`
// microseconds for the card (0: it does not wait); the pauses recorded
// before are forgotten.
void card_waits(int us);

// The pauses between the end of an update (MikMod_Update) on the music's
// own output and the start of the next, in microseconds, in order.
std::vector<long long> card_pauses_us();

// When the last update on the music's own output that took a millisecond
// or more returned (one that waited for the card, or was held up), in
// microseconds on the monotonic clock (-1 before any), and the song time
// mixed by then over every song, 1/1024 s (total_ticks): where the player
// takes the pace from the card.
struct CardWait {
  long long returned_us;
  long long ticks;
};
CardWait last_card_wait();

// From now on the music's own output answers that it failed for good, for
// `reason` (card_failure), and opening it again fails, until reopen_works.
void fail_output(const char* reason);
void reopen_works();

// From now on opening the music's own output again never returns (a server
// that takes the connection and never answers, a device whose open
// blocks): card_reopen waits for good, until the next reset.
void reopen_hangs();

// How many updates have begun to wait in a stall (stall_output) since the
// reset: once this grows, the player is held in its update, with the
// library's lock, as by a write to a stalled server.
int stalled_updates();

// How many calls of MikMod_Lock have found the library's lock taken, and
// waited for it, since the reset.
int lock_waits();

// When the music's own output was asked to open again (card_reopen), in
// microseconds on the monotonic clock.
std::vector<long long> reopen_tries();

// How many times a song has played to its end and looped to its start.
int loops_played();

// A copy of the log.
std::vector<std::string> log();

// The log's entries that are not "Player_Active", "MikMod_Update" or
// "VoiceStop".
std::vector<std::string> calls_but_service();

// How many entries equal `entry`.
long count(const std::string& entry);

// Waits until `done` holds of the log, or `seconds` have passed; returns
// whether it holds. `done` is asked again after every new entry and every
// ended start, while the fake's state is locked: it may read the log it is
// given and the atomic counts (total_ticks, inits_done, loops_played,
// stalled_updates, lock_waits), nothing else of the fake.
bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
              double seconds = 20);

// Waits until the log holds `entry` at least `times` times.
bool wait_for_entry(const std::string& entry, long times = 1, double seconds = 20);

// The song time mixed over every song since the reset, 1/1024 s.
long long total_ticks();

// The first bytes of the module file that the playing song was loaded from
// ("" when none plays).
std::string playing_song();

// Names of the registered outputs, in order, and the outputs themselves.
std::vector<std::string> outputs();
std::vector<MDRIVER*> registered();

// How many calls of MikMod_Init have returned.
int inits_done();

// A library call was made while the caller held the library's lock.
bool locked_call();

// What the fake keeps over resets, until forget_findings: whether a
// threaded output was paused or resumed by a thread that held the
// library's lock but not the device lock (SDL_LockAudio), the order that
// deadlocks with SDL's thread; how many modules were loaded and not freed;
// whether a module was freed that was not loaded, or not freed before.
bool bare_pause();
int modules_left();
bool bad_free();
void forget_findings();

// MikMod_Lock is held (by any thread) this many times.
int lock_depth();

// The signal mask of the thread that called MikMod_Init.
sigset_t init_mask();

// For a whole program linked with the fake (fake_intro.cpp): when set, called
// at the start of the music (the fake's MikMod_InitThreads, music_start's
// first call), on music_start's thread, before anything else of the fake.
extern void (*at_music_start)();

}  // namespace fake
