// music.h - the intro's music: a tracker module played through libmikmod,
// on a player thread of its own.
//
// The player thread owns the calls into the library after music_start has
// set it up: it opens the sound output, loads the module and mixes the
// song; a watcher thread of the song's reads the module file again when it
// changes and loads it ahead of the song's end (music/song.h). The frame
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
// The threads' lives and the process's end. A player left behind (blocked
// in a write, or in opening the output again) keeps the song's watcher,
// which may itself wait for the library's lock that the blocked write
// holds; either may wake at any moment after, while the process ends too.
// So nothing that a thread of the music may use is destroyed at exit: each
// thread's std::thread, locks and condition variables live in a record on
// the heap (the player's here, the watcher's in music/song.cpp, a presence
// check's in music/outputs.cpp), which the last thread to use it frees once
// it is done with it, and so never while a thread left behind may still
// use it. What the threads share at file scope is plain data and atomics:
// exit has nothing of them to destroy. The process so ends by its usual
// exit, standard output and error flushed, as soon as music_stop returns:
// within a second of any way out of the intro, whatever the output does.
//
// Nothing here ends the program: every failure leaves the intro running,
// silently, with the same frame timing. Failures are reported on standard
// error, one message each:
//   "Could not initialize sound\n" "Reason: <the library's reason>\n"
//   "Could not load module, reason: Could not open requested file\n"
//       (the module file does not exist: the library's own words)
//   "Could not load module, reason: <path>: <the system's reason>\n"
//       (it exists but cannot be read: "Permission denied", "Is a directory")
//   "Could not load module, reason: <path>: not a regular file\n"
//   "Could not load module, reason: <path>: too large for a module (more than
//       67108864 bytes)\n"
//   "Could not load module, reason: <path>: empty file\n"
//   "Could not load module, reason: <path>: the file ends before the module
//       does\n" (cut short anywhere, its sample data too: not played)
//   "Could not load module, reason: <the library's reason>\n" (not a module)
//   "Music stopped: could not load module again, reason: <as above>\n"
//       (at the song's end the file cannot be played: the intro goes on
//       silently; a missing file counts at once, one that is there only
//       once it has held still for two seconds, as a copy may be going on)
//   "Music stopped: the sound output failed, reason: <the output's reason>\n"
//       (the server died, the device went away), then, once the output
//       opens again, "Music resumed\n": the player tries again and again,
//       with a pause that grows to three seconds between tries
//   "Music stopped: could not start the sound output, reason: <...>\n"
//
// Pace. Where the output's own clock can pace the player, it does: the
// program's own PulseAudio and ALSA outputs (music/card.h) keep a bounded
// queue and their writes wait for the card; SDL pulls the sound on its own
// thread; OSS and OpenAL take what room they have, topped up every 20 ms.
// Outputs that take their sound at once (a file, a pipe) get the song at its
// real-time pace on the clock, a quarter of a second ahead of it and no
// further. When the player has nothing to do it sleeps; it never spins.
//
// The song's end and the file read again: music/song.h. The outputs, the
// presence check of a sound server and the lock order between SDL's lock
// and the library's: music/outputs.h.
//
// Signals. Every signal is blocked in the player thread and in the threads
// started from it, so SIGINT, SIGTERM, SIGPIPE and SIGWINCH reach the main
// thread: Ctrl-C ends `intro` at once. SIGINT, SIGTERM and SIGPIPE keep the
// action they had before the library started (some outputs install handlers
// of their own), whether the output then opened or not, so a SIGINT
// inherited as ignored stays ignored; SDL is asked not to install any
// (SDL_NO_SIGNAL_HANDLERS, unless the user set it), so that an output whose
// start never returns cannot keep Ctrl-C from ending the intro.
#pragma once

#include <mikmod.h>

#include <atomic>
#include <cstdint>

// The module file, read at start and again whenever it changes: "balon.mod"
// in the current directory unless it is set before music_start (to where the data
// search found it). The string must outlive the music.
extern const char* music_module_path;

// The playing module, or null when none plays. The library owns the record;
// this is the program's only reference to it. Only the player thread sets
// it; any thread may read it. A new song from the file is swapped into the
// same record at the song's end (music/song.h), so it stays the same.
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
