// music.h - the intro's music: a tracker module played through libmikmod.
//
// music_start brings up the library and starts the module file,
// music_module_path ("balon.mod" unless main sets where it was found);
// music_wait is the frame wait of `intro`, which sleeps until the frame's
// deadline in slices and services the player after each slice, restarting
// the module from the file whenever it has played to its end.
// Nothing here ends the program: every failure leaves `song` null and the
// intro runs on silently, with the same frame timing.
//
// Failures are reported on standard error:
//   "Could not initialize sound\n" "Reason: <the library's reason>\n"
//   "Could not load module, reason: <the library's reason>\n"
//   "Could not load module, reason: <path>: not a regular file\n" (or
//   ": too large", over 64 MiB)
// A failed reload at the end of the song is silent.
//
// The module file is read whole by the program (a regular file only, opened
// without blocking) and handed to the library from memory.
//
// The library chooses the sound output itself, from its outputs in its own
// order; its ALSA output is tried only once the default ALSA device has
// opened, since its failed start would abort the process. ALSA's own error
// lines are kept off the terminal. A PulseAudio server is given a few
// seconds to answer, in a child process: one that does not answer leaves the
// intro silent ("Reason: the PulseAudio server did not answer within 5
// seconds") instead of holding it up for minutes. SIGINT, SIGTERM and
// SIGPIPE keep whatever action they had before the library started (some
// outputs install handlers of their own).
//
// Threads: these functions are called from the main thread only, but some
// outputs (SDL) mix on a thread of their own, and the song's state moves on
// between service steps; the glue reads that state under the library's lock
// and orders its calls so that none can deadlock with such a thread.
#pragma once

#include <mikmod.h>

#include <cstdint>

// The module file, read at start and at every restart: "balon.mod" in the
// current directory unless it is set before music_start (to where the data
// search found it). The string must outlive the music.
extern const char* music_module_path;

// The started module, or null when none plays. The library owns the record;
// this is the program's only reference to it.
extern MODULE* song;

// Registers the library's outputs and loaders, asks for software mixing,
// initialises the library with its automatic choice of output and loads and
// starts the module. Called once, before the banner; sets the glue's state
// afresh.
void music_start();

// The frame wait of `intro`: returns when the monotonic clock reaches
// `due_us` (microseconds, as schedule_now_us gives it). It sleeps in slices
// of at most 100 ms (50 ms once the output has made the player wait, so a
// sound server is fed often enough), the last one cut at the deadline, and
// services the player after every slice. A wait that has no time left (a
// period of 0, a late frame) services the player once 10 ms or more have
// passed since its last service, so the music plays at every frame rate.
//
// Each service mixes as much as keeps the song a little ahead of the time
// since it started playing, so it keeps its own tempo whatever the frame
// rate; an output that blocks (a sound server whose buffer is full) only
// makes this frame late, and the frame schedule starts again from there.
// At the song's end the module is loaded again from the file and started
// before the ended one is freed; when that load fails the music stays
// silent for the rest of the run.
void music_wait(int64_t due_us);

// Stops and frees the module and shuts the library down. The last music call
// of the process.
void music_stop();
