// music.h - the intro's music: a tracker module played through libmikmod,
// on a player thread of its own.
//
// The player thread owns every call into the library after music_start has
// set it up: it opens the sound output, loads the module, mixes the song and
// starts it again from the file whenever it has played to its end. The frame
// loop never waits for the sound: a sound server that is slow, stalled or
// gone holds up the player thread alone, and the frames keep their rate.
//
// Life cycle, all three called from the main thread:
//   music_start  before the banner: starts the player thread, which opens
//                the output and loads the module, and waits for that for
//                half a second at most, so its messages come before the
//                banner unless the output is slow to open; nothing is mixed
//                yet, while the dialogue waits for the user;
//   music_wait   the frame wait of `intro`: the first call lets the player
//                begin (the music is heard from the first frame on); every
//                call sleeps until the frame's deadline, as `intro-silent`
//                does;
//   music_stop   ends the player: it stops and frees the module and shuts
//                the library down. It waits a second at most for that: a
//                player blocked in a write to a stalled server is left
//                behind, and the process ends without it.
//
// Nothing here ends the program: every failure leaves `song` null and the
// intro runs on silently, with the same frame timing. Failures are reported
// on standard error, one message each:
//   "Could not initialize sound\n" "Reason: <the library's reason>\n"
//   "Could not load module, reason: Could not open requested file\n"
//       (the module file does not exist: the library's own words)
//   "Could not load module, reason: <path>: <the system's reason>\n"
//       (it exists but cannot be read: "Permission denied", "Is a directory")
//   "Could not load module, reason: <path>: not a regular file\n"
//   "Could not load module, reason: <path>: too large for a module (more than
//       67108864 bytes)\n"
//   "Could not load module, reason: <the library's reason>\n" (not a module)
//   "Music stopped: could not load module again, reason: <as above>\n"
//       (at the end of the song, the reload failed; the intro goes on
//       silently)
//
// Mixing. The song is mixed a little ahead of the clock (a quarter of a
// second), and no further: an output that takes its sound at once (a file,
// a pipe) gets it at the song's real-time pace, and an output that blocks
// (a sound server whose buffer is full) paces the player by its writes. The
// song's time counts on over restarts, so a restart never queues another
// lead of sound on top of what the output still holds. When the player has
// nothing to do it sleeps; it never spins.
//
// Outputs. The library chooses the sound output itself, from its outputs in
// its own order; its ALSA output is tried only once the default ALSA device
// has opened, since its failed start would abort the process. ALSA's and
// OpenAL's own error lines are kept off the terminal. A PulseAudio server is
// given five seconds to answer whether it is there: one that does not answer
// leaves the intro silent ("Reason: the PulseAudio server did not answer
// within 5 seconds"). Some outputs (SDL's) mix on a thread of their own: the
// glue reads the song's state under the library's lock, and makes the calls
// that pause or resume such an output holding SDL's device lock first, the
// order in which SDL's thread takes the two, so they cannot deadlock.
//
// Signals. Every signal is blocked in the player thread and in the threads
// the library starts from it, so SIGINT, SIGTERM, SIGPIPE and SIGWINCH reach
// the main thread: Ctrl-C ends `intro` at once. SIGINT, SIGTERM and SIGPIPE
// keep the action they had before the library started (some outputs install
// handlers of their own), so a SIGINT inherited as ignored stays ignored.
#pragma once

#include <mikmod.h>

#include <atomic>
#include <cstdint>

// The module file, read at start and at every restart: "balon.mod" in the
// current directory unless it is set before music_start (to where the data
// search found it). The string must outlive the music.
extern const char* music_module_path;

// The playing module, or null when none plays. The library owns the record;
// this is the program's only reference to it. Only the player thread sets
// it; any thread may read it.
extern std::atomic<MODULE*> song;

// Registers the library's outputs and loaders, asks for software mixing and
// starts the player thread, which initialises the library with its
// automatic choice of output and loads the module. Returns once that is
// done, or after half a second. Called once, before the banner.
void music_start();

// The frame wait of `intro`: lets the player begin mixing at the first call,
// then sleeps until the monotonic clock (toolkit/clock.h) reaches `due_us`.
// Returns at once when that time has passed.
void music_wait(int64_t due_us);

// Ends the player thread, which stops and frees the module and shuts the
// library down; waits for it a second at most. The last music call of the
// process; does nothing without a music_start before it.
void music_stop();

// How many players' records exist: one from music_start until the player
// has ended, including a player that music_stop left behind, which frees
// its own record once its output lets it end.
[[nodiscard]] int music_player_records();
