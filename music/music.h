// music.h - the intro's music: a tracker module played through libmikmod.
//
// music_start brings up the library and starts "balon.mod" from the current
// directory; music_wait is the frame wait of `intro`, which sleeps one frame
// period in slices of at most 100 ms and services the player after each
// slice, restarting the module from the file whenever it has played to its
// end. Nothing here ends the program: every failure leaves `song` null and
// the intro runs on silently, with the same frame timing.
//
// Failures are reported on standard error with the library's own reason:
//   "Could not initialize sound\n" "Reason: <reason>\n"
//   "Could not load module, reason: <reason>\n"
// A failed reload at the end of the song is silent.
//
// Ctrl-C and SIGTERM keep their default action: some of the library's
// outputs install handlers of their own, and music_start puts the defaults
// back.
//
// One thread: the library is called only from these three functions.
#pragma once

#include <mikmod.h>

// The started module, or null when none plays. The library owns the record;
// this is the program's only reference to it.
extern MODULE* song;

// Registers the library's drivers and loaders, asks for software mixing,
// initialises the library with its automatic choice of output and loads and
// starts the module. Called once, before the banner.
void music_start();

// Waits frame_period_us microseconds (rounded up to whole 100 ms slices when
// longer than one slice), servicing the player after every slice. A period
// of 0 returns at once. Each service mixes as much as keeps the song a
// little ahead of the time since it started playing, so it keeps its own
// tempo whatever the frame rate. Time that an output makes the player wait
// for room is taken off the following sleeps, so the frames keep their rate;
// once an output has made the player wait, slices are at most 50 ms, so that
// a sound server is fed often enough.
void music_wait();

// Stops and frees the module and shuts the library down. The last music call
// of the process; the intro never reaches it.
void music_stop();
