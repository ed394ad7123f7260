// song.h - the song: the module file, read and loaded with true reasons,
// and the song renewed from the file at its end.
//
// Loading. The module file is read whole (a regular file of 64 MiB at most,
// opened without blocking) and handed to the library through a reader of
// ours, which tells how far the library got. So a file that ends before its
// module does is named so wherever it is cut, in its sample data too, and
// is refused rather than played in part: "balon.mod: empty file",
// "balon.mod: the file ends before the module does". Every module gets the
// same four voices of the library's mixer, so that a song can be loaded
// while another plays without touching its voices.
//
// The song's end. The song ends where its order list starts again: past its
// last position (the library then goes on from the first), or at a position
// jump (Bxx, or a pattern break that wraps) to the position it plays or to
// an earlier one. A pattern loop (E6x), which repeats rows within one
// position, never counts; nor does a jump forward. At an end the song goes
// on, in the same stream, as the library loops it.
//
// Renewal. A watcher thread looks at the file every quarter of a second (a
// tenth of a second after a look that saw it change): its size, times and
// inode, which cost next to nothing to ask. Only when they have changed, and
// then held still for a look (a file that grows at every look is being
// written), is the file read, on the watcher's thread (never the player's,
// which mixes), and only a hash of the playing file's bytes is kept to tell
// the same bytes again. Other bytes are loaded then and there, ahead of the
// end; at the end the library mixer's own tick switches to the new song, so
// its first row follows the old song's last row on every output, with
// nothing of the old song's start between. What the file holds at the end
// decides:
//   - the same bytes, or a change not yet read: the song goes on;
//   - another module: it plays from the end on (while the watcher has not
//     yet freed the song switched out at the end before, from the end
//     after);
//   - a file that is there but cannot be played (not a module, empty, cut
//     short, unreadable, not a regular file, too large): a copy may be
//     going on, so the song goes on, and the file is read again once it
//     changes, unless its stamp has held still for two seconds: then it is
//     final;
//   - no file (stat finds none), or a final one of the kind above: the
//     music stops at the end, and song_stopped says why, in the words of
//     the last read. From then on the file is no longer looked at.
// A file that changes in the last moments before an end (0.35 s, and as
// much sound as the output holds ahead of the card) takes over at the end
// after.
//
// Threads. song_load and song_follow are called by the player thread; the
// tick runs on whichever thread mixes (the player's, or SDL's); the watcher
// has its own. What they share is guarded by the library's lock, which the
// mixer holds while it ticks; the watcher takes no other lock, so it keeps
// the lock order of music/outputs.h. The watcher's thread and its wake live
// in a record of song_follow's, which song_unfollow frees once the thread
// has ended; of a player left behind the record stays, as music/music.h says.
#pragma once

#include <mikmod.h>

#include <cstddef>
#include <cstdint>

// The longest reason a load failure gives: a path and a few words.
constexpr size_t kSongReasonMax = 4096 + 128;

// Why the module file could not be used, in words for the user.
struct SongFailure {
  char reason[kSongReasonMax];
};

// Reads and loads the module file for the start of the music. The library
// must be open (MikMod_Init) with its voices set (song_voices). Returns the
// module, or null with the reason in `failure`: the library's own words for
// a file that does not exist ("Could not open requested file") or that no
// loader knows; the file's name and the reason for any other.
[[nodiscard]] MODULE* song_load(SongFailure* failure);

// The voices every song plays on: set once, right after MikMod_Init.
constexpr int kSongVoices = 4;

// How the file is watched once the song plays.
enum class SongWatch {
  kThread,  // by a watcher thread, every quarter of a second or sooner
  kByHand,  // by whoever calls song_look (the tests)
};

// From now on `module` (from song_load) is the song, which the player then
// starts: its ends are followed, and the file is watched. Installs the
// library's tick of ours (MikMod_RegisterPlayer).
void song_follow(MODULE* module, SongWatch watch);

// One look of the watcher: frees a song switched out at an end, and looks
// at the file, reading and loading it when it changed and has held still
// since the look before. Does nothing more once the music has stopped.
void song_look();

// Waits while the watcher calls into the library. The player calls it
// before each update: an output that waits for its card holds the library's
// lock while it waits, and its update takes the lock again at once after,
// so that the watcher, waiting for the lock to load a song ahead, could be
// kept waiting past the song's end.
void song_yield();

// The time of the songs played since song_follow, in microseconds: the
// song's own time, added up over the songs it switched to. Locks the
// library.
[[nodiscard]] int64_t song_time_us();

// How many times the song has ended since song_follow. Locks the library.
[[nodiscard]] long song_ends();

// Whether the song was stopped at an end because the file cannot be
// played; the reason is then put into `failure`. Locks the library.
[[nodiscard]] bool song_stopped(SongFailure* failure);

// Ends the watcher and frees the songs loaded ahead or switched out; the
// song itself stays, for the player to stop and free. Called by the player
// thread before MikMod_Exit; does nothing without song_follow.
void song_unfollow();
