// song.cpp - the module file, its reader, the reasons, and the song renewed
// at its end.
#include "music/song.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "music/music.h"
#include "toolkit/clock.h"
#include "toolkit/file.h"

const char* music_module_path = "balon.mod";

namespace {

constexpr int32_t kModuleLimitBytes = 64 * 1024 * 1024;
constexpr BOOL kCurious = 0;  // take in nothing beyond the song's declared end
// The library's mark of the end of the song in an order list.
constexpr UWORD kLastPattern = 0xFFFF;
// How long a file that is there but cannot be played must have held still
// at an end to count as final, rather than as a copy going on.
constexpr int64_t kCopyWaitUs = 2 * kMicrosPerSecond;
// How often the watcher looks at the file, and how soon it looks again
// after a look that saw it change, to read it if it holds still.
constexpr auto kLookEvery = std::chrono::milliseconds(250);
constexpr auto kLookAgain = std::chrono::milliseconds(100);

// Whether the watcher waits for the library's lock, or holds it (song_yield).
std::atomic<bool> watcher_calls{false};

// Marks a call of the watcher's into the library for as long as it lives.
class WatcherCall {
 public:
  WatcherCall() { watcher_calls = true; }
  ~WatcherCall() { watcher_calls = false; }
  WatcherCall(const WatcherCall&) = delete;
  WatcherCall& operator=(const WatcherCall&) = delete;
};

// The library's error code, read under its lock, where it is written.
int library_error() {
  MikMod_Lock();
  const int error = MikMod_errno;
  MikMod_Unlock();
  return error;
}

// --- The file -------------------------------------------------------------------

// What the module file is, as stat tells it: enough to see any change of it
// without reading it.
struct Stamp {
  int error;  // errno of stat, 0 when it answered
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  timespec changed;
};

Stamp stamp_of_file() {
  struct stat info {};
  if (stat(music_module_path, &info) != 0) return Stamp{errno, 0, 0, 0, {}, {}};
  return Stamp{0, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool same_stamp(const Stamp& a, const Stamp& b) {
  return a.error == b.error && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
         a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

void say(SongFailure* failure, const char* words) {
  std::snprintf(failure->reason, sizeof failure->reason, "%s", words);
}

void say_of_file(SongFailure* failure, const char* words) {
  std::snprintf(failure->reason, sizeof failure->reason, "%s: %s", music_module_path, words);
}

// Reads the module file whole, a regular file only, without blocking (a FIFO
// or a device in its place cannot hold the reader up). On failure, puts the
// reason into `failure`: the library's own words for a file that does not
// exist, the file's name and the system's reason for any other.
FileData read_module(SongFailure* failure) {
  const FileData file = file_load(music_module_path, kModuleLimitBytes);
  if (file.bytes != nullptr) return file;
  if (file.failure == FileFailure::kSystem && file.error == ENOENT) {
    say(failure, MikMod_strerror(MMERR_OPENING_FILE));
  } else if (file.failure == FileFailure::kTooLarge) {
    std::snprintf(failure->reason, sizeof failure->reason,
                  "%s: too large for a module (more than %d bytes)", music_module_path,
                  kModuleLimitBytes);
  } else {
    say_of_file(failure, file_failure_text(file));
  }
  return file;
}

size_t hash_of(const FileData& file) {
  return std::hash<std::string_view>{}(
      std::string_view(file.bytes, static_cast<size_t>(file.size)));
}

// --- The reader -------------------------------------------------------------------

// The module file's bytes as the library reads them, as its own reader of
// memory does; what the reading came to tells, after a load, whether the
// file ended before the module did, which the library does not always say.
struct ModuleReader {
  MREADER core;  // first, so the library's pointer to it is one to the whole
  const char* bytes;
  long size;
  long at;
  long reached;     // the furthest `at` has been
  bool came_short;  // a read since the last rewind found the file's end first
};

ModuleReader* reader_of(MREADER* core) {
  return reinterpret_cast<ModuleReader*>(core);  // NOLINT: `core` is its first member
}

BOOL reader_read(MREADER* core, void* into, size_t wanted) {
  ModuleReader* const r = reader_of(core);
  const long left = r->size - r->at;
  const long taken = static_cast<size_t>(left) < wanted ? left : static_cast<long>(wanted);
  if (static_cast<size_t>(std::max(taken, 0L)) < wanted) r->came_short = true;
  if (taken <= 0) return 0;
  std::memcpy(into, r->bytes + r->at, static_cast<size_t>(taken));
  r->at += taken;
  r->reached = std::max(r->reached, r->at);
  return static_cast<size_t>(taken) == wanted ? 1 : 0;
}

int reader_get(MREADER* core) {
  ModuleReader* const r = reader_of(core);
  if (r->at >= r->size) {
    r->reached = r->size;
    r->came_short = true;
    return EOF;
  }
  r->reached = std::max(r->reached, r->at + 1);
  return static_cast<unsigned char>(r->bytes[r->at++]);
}

// Positions count from the reader's base, which the library moves when a
// module is held inside another file. The library rewinds to the base
// before each loader's test and before the load itself: what came short
// before that was a test of another format.
int reader_seek(MREADER* core, long offset, int whence) {
  ModuleReader* const r = reader_of(core);
  long to = 0;
  switch (whence) {
    case SEEK_SET:
      to = core->iobase + offset;
      if (offset == 0) r->came_short = false;
      break;
    case SEEK_CUR:
      to = r->at + offset;
      break;
    case SEEK_END:
      to = r->size + offset;
      break;
    default:
      return -1;
  }
  if (to < core->iobase) {
    r->at = core->iobase;
    return -1;
  }
  r->at = std::min(to, r->size);
  return 0;
}

long reader_tell(MREADER* core) { return reader_of(core)->at - core->iobase; }

BOOL reader_at_end(MREADER* core) {
  ModuleReader* const r = reader_of(core);
  if (r->at < r->size) return 0;
  r->reached = r->size;
  return 1;
}

// Hands the file's bytes to the library (and frees them), which makes the
// module of them, on the voices set for every song, set to loop from its
// first position when it ends. Returns null on failure, with the reason in
// `failure`: the library's own, except where its words would not be true:
// an empty file, one that ends before its module does (the library then
// speaks of what it found missing, or says nothing at all) and a refusal
// without a reason.
MODULE* load_module(FileData file, SongFailure* failure) {
  ModuleReader reader{};
  reader.core.Seek = reader_seek;
  reader.core.Tell = reader_tell;
  reader.core.Read = reader_read;
  reader.core.Get = reader_get;
  reader.core.Eof = reader_at_end;
  reader.bytes = file.bytes;
  reader.size = file.size;
  const WatcherCall call;
  // No voices asked for: the load leaves the mixer's voices, and so a song
  // that plays, as they are.
  MODULE* module = Player_LoadGeneric(&reader.core, 0, kCurious);
  const int error = module == nullptr ? library_error() : 0;
  std::free(file.bytes);
  if (module != nullptr && reader.came_short) {
    // The library played along with a module cut short in its samples.
    Player_Free(module);
    say_of_file(failure, "the file ends before the module does");
    return nullptr;
  }
  if (module == nullptr) {
    if (reader.size == 0) {
      say_of_file(failure, "empty file");
    } else if (error != MMERR_NOT_A_MODULE && reader.reached >= reader.size) {
      // A loader knew the module and came to the file's end.
      say_of_file(failure, "the file ends before the module does");
    } else if (error == 0) {
      say_of_file(failure, "not a module that can be played");
    } else {
      say(failure, MikMod_strerror(error));
    }
    return nullptr;
  }
  module->wrap = 1;
  module->reppos = 0;
  // More channels than voices share the voices, as the library would have
  // them share the four voices asked for at the start.
  if (module->numchn > kSongVoices) module->flags |= UF_NNA;
  return module;
}

// --- The song's end ------------------------------------------------------------

// What the library's next tick does with the order list, worked out from
// the module's state before it, as the library's tick itself goes about it:
// whether the tick starts a new position, and whether that position is the
// song's end (the order list done, or a jump to `playing` or before it).
struct TickOutlook {
  bool enters;
  bool ends;
};

TickOutlook outlook_of(const MODULE& m, int playing) {
  if (m.forbid != 0 || m.sngpos >= m.numpos) return {false, false};
  if (m.vbtick + 1 < m.sngspd) return {false, false};  // the row goes on
  int row = m.patpos + (m.pat_repcrazy != 0 ? 0 : 1);
  int delay = m.patdly != 0 ? m.patdly : m.patdly2;
  if (delay != 0 && --delay != 0 && row != 0) --row;  // a pattern delay holds the row
  const bool leaves = m.posjmp != 0 || (m.numrow > 0 && row >= m.numrow);
  if (!leaves) return {false, false};
  int to = m.sngpos + (m.posjmp != 0 ? m.posjmp - 2 : 1);
  if (to < 0) to = m.numpos - 1;
  const bool past_the_end = to >= m.numpos || m.positions[to] == kLastPattern;
  return {true, past_the_end || (playing >= 0 && to <= playing)};
}

// What the file holds, as the watcher last judged it.
enum class FileState {
  kPlayable,  // the playing song's bytes, or the song loaded ahead
  kUnusable,  // there, but it cannot be played: final once it has held still
  kMissing,   // no file: final at once
};

// What the song's tick and the watcher share, guarded by the library's lock.
struct Renewal {
  MODULE* playing = nullptr;  // the library's song; a new song is swapped into this record
  MODULE* next = nullptr;     // loaded ahead, for the next end
  Stamp playing_stamp{};      // the file as the playing song was read
  size_t playing_hash = 0;    // of the playing song's bytes
  Stamp next_stamp{};         // the file as `next` was read
  size_t next_hash = 0;       // of its bytes
  FileState file = FileState::kPlayable;
  int64_t changed_us = 0;      // when a look last saw the file's stamp change
  SongFailure why{};           // for kUnusable and kMissing: the last judge's reason
  bool stopped = false;        // the music stopped at an end, for `why`
  int position = -1;           // the order position playing, -1 before the first
  int64_t switched_ticks = 0;  // the time of the songs switched out, 1/1024 s
  long ends = 0;               // the song's ends so far
};
Renewal renewal;
// Plain data, which the exit destroys nothing of while a player left behind
// may still tick (music/music.h).
static_assert(std::is_trivially_destructible_v<Renewal>);
// The song switched out at an end, for the watcher to free: set by the tick,
// taken by the watcher without the library's lock, which an output that
// waits for its card holds while it waits. One at most: while it is there,
// the tick switches no other song in.
std::atomic<MODULE*> retired{nullptr};
// Set by the tick when it stops the music, for the watcher, which then
// leaves the file alone, to read without the library's lock.
std::atomic<bool> stopped_for_good{false};
MikMod_player_t library_tick = nullptr;  // the library's own tick

// Silences every voice of `m`: the old song's notes stop where it ends.
void stop_voices(const MODULE& m) {
  if (md_driver->VoiceStop == nullptr) return;
  for (int voice = 0; voice < m.numvoices; ++voice) md_driver->VoiceStop(static_cast<UBYTE>(voice));
}

// The mixer's tick, with the library's lock held: the library's own, except
// at the song's end, where the song loaded ahead is switched in (its record
// swapped into the playing one, which the library keeps playing), or the
// music stops when the file cannot be played: at once when it is missing,
// once it has held still for kCopyWaitUs when it is there.
void song_tick() {
  Renewal& r = renewal;
  MODULE* const m = r.playing;
  if (m == nullptr) {
    library_tick();
    return;
  }
  if (r.stopped) return;
  TickOutlook outlook = outlook_of(*m, r.position);
  if (outlook.ends) {
    ++r.ends;
    if (r.next != nullptr) {
      // Until the watcher has freed the song switched out last, the song
      // plays another pass.
      if (retired.load() == nullptr) {
        r.switched_ticks += m->sngtime;
        std::swap(*m, *r.next);
        retired.store(std::exchange(r.next, nullptr));
        r.playing_stamp = r.next_stamp;
        r.playing_hash = r.next_hash;
        stop_voices(*m);
        outlook = outlook_of(*m, -1);
      }
    } else if (r.file == FileState::kMissing ||
               (r.file == FileState::kUnusable && clock_now_us() - r.changed_us >= kCopyWaitUs)) {
      stop_voices(*m);
      r.stopped = true;
      stopped_for_good = true;
      return;
    }
  }
  library_tick();
  if (outlook.enters) r.position = m->sngpos;
}

// --- The watcher ------------------------------------------------------------------

// What the watcher knows; its own. Its thread, lock and wake live here,
// in a record that song_follow makes and song_unfollow frees once the thread
// has ended, never at file scope: when the player is left behind (music.h),
// song_unfollow never comes, the record stays, and the process's exit
// destroys nothing that the watcher thread still waits on.
struct Watcher {
  Stamp seen{};           // at the last look
  bool changing = false;  // the last look saw it change
  Stamp judged{};         // the last one judged
  std::thread thread;
  std::mutex mutex;  // for `ending` alone
  std::condition_variable wake;
  bool ending = false;
};
// The watcher of the song followed, or null; set and cleared by the player
// thread, read by the watcher thread, which it outlives.
Watcher* watcher = nullptr;

// What a judge of the file found.
struct Verdict {
  FileState file;
  MODULE* module;   // for kPlayable: the file's song, or null for the playing song's bytes
  Stamp stamp;      // the file as it was judged
  size_t hash;      // for kPlayable: of the file's bytes
  SongFailure why;  // for the others
};

// Sets what the next end does, under the library's lock; a song loaded
// ahead for an earlier version of the file, or one of the playing song's
// bytes, is freed. Returns false, and sets nothing, for a verdict of the
// playing song's bytes without a song when an end has switched to another
// song since: the file is then judged again.
bool expect(const Verdict& v) {
  MODULE* unused[2] = {nullptr, nullptr};
  const WatcherCall call;
  MikMod_Lock();
  Renewal& r = renewal;
  const bool playing_bytes = v.file == FileState::kPlayable && v.hash == r.playing_hash;
  const bool taken = v.file != FileState::kPlayable || v.module != nullptr || playing_bytes;
  if (taken) {
    unused[0] = std::exchange(r.next, playing_bytes ? nullptr : v.module);
    if (playing_bytes) {
      unused[1] = v.module;
      r.playing_stamp = v.stamp;
    } else {
      r.next_stamp = v.stamp;
      r.next_hash = v.hash;
    }
    r.file = v.file;
    r.why = v.why;
  }
  MikMod_Unlock();
  for (MODULE* module : unused) {
    if (module != nullptr) Player_Free(module);
  }
  return taken;
}

// The stamp and the hash of the playing song's file, under the library's lock.
struct Playing {
  Stamp stamp;
  size_t hash;
};
Playing playing_file() {
  const WatcherCall call;
  MikMod_Lock();
  const Playing playing{renewal.playing_stamp, renewal.playing_hash};
  MikMod_Unlock();
  return playing;
}

// Notes a change of the file's stamp to `now`, seen by a look: the time it
// holds still counts from here, under the library's lock. A missing file is
// final at once; one that is back counts as one that cannot be played until
// it is read.
void note_change(const Stamp& now) {
  if (now.error == ENOENT) {
    Verdict missing{FileState::kMissing, nullptr, now, 0, {}};
    say(&missing.why, MikMod_strerror(MMERR_OPENING_FILE));
    (void)expect(missing);
  }
  const WatcherCall call;
  MikMod_Lock();
  renewal.changed_us = clock_now_us();
  if (now.error != ENOENT && renewal.file == FileState::kMissing) {
    renewal.file = FileState::kUnusable;
  }
  MikMod_Unlock();
}

// Reads the file that `now` stamps and sets what the next end does with it.
// Returns false when the file is to be judged again: it changed while it
// was read, or an end switched songs meanwhile.
bool judge(const Stamp& now) {
  Verdict v{FileState::kPlayable, nullptr, now, 0, {}};
  const Playing playing = playing_file();
  if (same_stamp(now, playing.stamp)) {
    v.hash = playing.hash;
    return expect(v);
  }
  const FileData file = read_module(&v.why);
  if (!same_stamp(stamp_of_file(), now)) {
    std::free(file.bytes);
    return false;
  }
  if (file.bytes == nullptr) {
    const bool missing = file.failure == FileFailure::kSystem && file.error == ENOENT;
    v.file = missing ? FileState::kMissing : FileState::kUnusable;
    return expect(v);
  }
  v.hash = hash_of(file);
  if (v.hash == playing.hash) {
    std::free(file.bytes);
    return expect(v);
  }
  v.module = load_module(file, &v.why);
  if (v.module == nullptr) v.file = FileState::kUnusable;
  return expect(v);
}

void run_watcher(Watcher* w) {
  std::unique_lock<std::mutex> lock(w->mutex);
  const auto ending = [w] { return w->ending; };
  while (!w->wake.wait_for(lock, w->changing ? kLookAgain : kLookEvery, ending)) {
    lock.unlock();
    song_look();
    lock.lock();
  }
}

// The file's stamp and hash, for the song being loaded at the start.
Stamp first_stamp{};
size_t first_hash = 0;

}  // namespace

MODULE* song_load(SongFailure* failure) {
  first_stamp = stamp_of_file();
  const FileData file = read_module(failure);
  if (file.bytes == nullptr) return nullptr;
  first_hash = hash_of(file);
  return load_module(file, failure);
}

void song_follow(MODULE* module, SongWatch watch) {
  MikMod_Lock();
  renewal = Renewal{};
  renewal.playing = module;
  renewal.playing_stamp = first_stamp;
  renewal.playing_hash = first_hash;
  renewal.changed_us = clock_now_us();
  MikMod_Unlock();
  stopped_for_good = false;
  const MikMod_player_t before = MikMod_RegisterPlayer(song_tick);
  if (before != song_tick) library_tick = before;
  watcher = new Watcher;
  watcher->seen = first_stamp;
  watcher->judged = first_stamp;
  if (watch != SongWatch::kThread) return;
  try {
    watcher->thread = std::thread(run_watcher, watcher);
  } catch (const std::system_error&) {
    // Without a thread the file is not watched: the song plays on as it is.
  }
}

void song_look() {
  MODULE* const old = retired.exchange(nullptr);
  if (old != nullptr) {
    const WatcherCall call;
    Player_Free(old);
  }
  // Once the music has stopped, nothing of the file is wanted any more.
  Watcher* const w = watcher;
  if (stopped_for_good || w == nullptr) return;
  const Stamp now = stamp_of_file();
  w->changing = !same_stamp(now, w->seen);
  if (w->changing) {
    // A file that changes may be being written: it is read once its stamp
    // has held still for a look.
    w->seen = now;
    note_change(now);
    if (now.error == ENOENT) w->judged = now;
    return;
  }
  if (same_stamp(now, w->judged)) return;
  if (judge(now)) w->judged = now;
}

void song_yield() {
  while (watcher_calls) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int64_t song_time_us() {
  MikMod_Lock();
  const MODULE* const m = renewal.playing;
  const int64_t ticks = renewal.switched_ticks + (m != nullptr ? m->sngtime : 0);
  MikMod_Unlock();
  return ticks * kMicrosPerSecond / 1024;
}

long song_ends() {
  MikMod_Lock();
  const long ends = renewal.ends;
  MikMod_Unlock();
  return ends;
}

bool song_stopped(SongFailure* failure) {
  MikMod_Lock();
  const bool stopped = renewal.stopped;
  if (stopped) *failure = renewal.why;
  MikMod_Unlock();
  return stopped;
}

void song_unfollow() {
  Watcher* const w = watcher;
  if (w == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(w->mutex);
    w->ending = true;
    w->wake.notify_all();
  }
  if (w->thread.joinable()) w->thread.join();
  watcher = nullptr;
  delete w;
  MikMod_Lock();
  renewal.playing = nullptr;  // the library's own tick from now on
  MODULE* const next = std::exchange(renewal.next, nullptr);
  MikMod_Unlock();
  if (next != nullptr) Player_Free(next);
  MODULE* const old = retired.exchange(nullptr);
  if (old != nullptr) Player_Free(old);
}
