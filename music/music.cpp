// music.cpp - glue between the intro and libmikmod: the player thread.
#include "music/music.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "music/outputs.h"
#include "toolkit/clock.h"
#include "toolkit/file.h"

const char* music_module_path = "balon.mod";
std::atomic<MODULE*> song{nullptr};

namespace {

constexpr int32_t kModuleLimitBytes = 64 * 1024 * 1024;
// The longest reason a load failure gives: a path and a few words.
constexpr size_t kModuleReasonMax = 4096 + 128;
constexpr int kMaxVoices = 4;
constexpr BOOL kCurious = 0;  // take in nothing beyond the song's declared end

// How far ahead of the clock the song is mixed for an output that takes its
// sound at once (a file, a pipe), in microseconds: more than one update of
// any such output, so that a reader that plays it in real time never runs
// dry.
constexpr int64_t kLeadUs = 250000;
// How far ahead of the clock an output of our own (music/outputs.h) may take
// the song before its update has waited for the card once: its updates wait
// long before that, so this only keeps an output that stopped waiting from
// racing ahead.
constexpr int64_t kOwnLeadUs = 1000000;
// An update that took this long waited for the card: from then on the card
// sets the pace.
constexpr int64_t kHeldUs = 1000;
// The longest sleep of the player: how late at most it notices the song's
// end when an output mixes on a thread of its own, and how often it tops up
// an output that fills what room it has and returns.
constexpr int64_t kPollUs = 20000;
// How long music_start waits for the output and the module, so that their
// messages come before the banner; a slower output does not hold the banner
// up any longer.
constexpr auto kStartWait = std::chrono::milliseconds(500);
// How long music_stop waits for the player to end.
constexpr auto kStopWait = std::chrono::seconds(1);
// How long a PulseAudio server may take to answer whether it is there.
constexpr int kServerAnswerMs = 5000;

// The signals whose actions the library must not change.
constexpr int kKeptSignals[] = {SIGINT, SIGTERM, SIGPIPE};

// What the main thread and the player thread share. The flags are only
// ever set, under `mutex`, and may be read without it. The player never
// holds `mutex` while it calls into the library, so the main thread never
// waits for the sound when it takes it.
// How many Player records exist (music_player_records).
std::atomic<int> player_records{0};

struct Player {
  Player() { ++player_records; }
  ~Player() { --player_records; }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  std::mutex mutex;
  std::condition_variable changed;    // a flag below was set
  std::atomic<bool> ready{false};     // the output was opened (or failed to) and the module loaded
  std::atomic<bool> playing{false};   // the first frame's wait has come: mix
  std::atomic<bool> stopping{false};  // music_stop asks the player to end
  std::atomic<bool> ended{false};     // the player has shut the library down and ends
  bool abandoned = false;             // music_stop stopped waiting: the player frees this record
  std::thread thread;
  struct sigaction kept_actions[std::size(kKeptSignals)] = {};  // before the library started
};

// The player of music_start; the main thread's alone.
Player* player = nullptr;
// music_wait has let the player begin; the main thread's alone.
bool player_begun = false;

using PlayerFlag = std::atomic<bool> Player::*;

// Sets one of the player's flags and wakes whoever waits for it.
void player_tell(Player* p, PlayerFlag flag) {
  const std::lock_guard<std::mutex> lock(p->mutex);
  p->*flag = true;
  p->changed.notify_all();
}

// Sleeps until `flag` is set, or `us` microseconds at most when `us` >= 0.
// Returns the flag.
bool player_wait_for(Player* p, PlayerFlag flag, int64_t us = -1) {
  std::unique_lock<std::mutex> lock(p->mutex);
  const auto set = [p, flag] { return (p->*flag).load(); };
  if (us < 0) {
    p->changed.wait(lock, set);
    return true;
  }
  return p->changed.wait_for(lock, std::chrono::microseconds(us), set);
}

// --- Outputs ------------------------------------------------------------------

// ALSA's own error lines ("ALSA lib confmisc.c:...") would fill the screen
// before the banner on a machine without a sound card.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// What a presence check found.
enum class Presence { kAbsent, kPresent, kNoAnswer };

// Runs a presence check on a thread of its own and waits at most
// `timeout_ms` for its answer: a server that accepts the connection and then
// never answers holds its client up for minutes. A check that does not
// answer in time is left behind; it owns what it shares with this one.
Presence check_within(BOOL (*is_present)(), int timeout_ms) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable given;
    int found = -1;  // 1 present, 0 absent, -1 not answered yet
  };
  const auto answer = std::make_shared<Answer>();
  try {
    std::thread([answer, is_present] {
      const int found = is_present() ? 1 : 0;
      const std::lock_guard<std::mutex> lock(answer->mutex);
      answer->found = found;
      answer->given.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread to be had, the check runs here, unbounded, as the
    // library's own would.
    return is_present() ? Presence::kPresent : Presence::kAbsent;
  }
  std::unique_lock<std::mutex> lock(answer->mutex);
  if (!answer->given.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&answer] { return answer->found >= 0; })) {
    return Presence::kNoAnswer;
  }
  return answer->found == 1 ? Presence::kPresent : Presence::kAbsent;
}

// Our PulseAudio output (music/outputs.h), except that the server is first
// asked, for a few seconds at most, whether it is there. A server that does
// not answer in time is taken as present, and its output then fails to
// start: so the library's automatic choice ends there, before SDL's or
// ALSA's outputs, which would wait for the same server, are tried.
MDRIVER checked_pulseaudio;
bool pulseaudio_silent = false;
bool pulseaudio_started = false;

BOOL pulseaudio_is_present() {
  switch (check_within(output_pulseaudio.IsPresent, kServerAnswerMs)) {
    case Presence::kAbsent:
      return 0;
    case Presence::kPresent:
      return 1;
    case Presence::kNoAnswer:
      pulseaudio_silent = true;
      return 1;
  }
  return 0;
}

int start_checked_pulseaudio() {
  if (pulseaudio_silent) {
    MikMod_errno = MMERR_OPENING_AUDIO;
    return 1;
  }
  pulseaudio_started = true;
  return output_pulseaudio.Init();
}

void stop_checked_pulseaudio() {
  if (pulseaudio_started) output_pulseaudio.Exit();
  pulseaudio_started = false;
}

// Registers the library's outputs in the library's own order, so that its
// automatic choice picks the same one, with our own PulseAudio and ALSA
// outputs in place of the library's. An output that this build of the
// library lacks is a nameless stub, which registration passes over.
void register_outputs() {
  outputs_make(drv_pulseaudio, drv_alsa);
  checked_pulseaudio = output_pulseaudio;
  if (output_pulseaudio.IsPresent != nullptr) {
    checked_pulseaudio.IsPresent = pulseaudio_is_present;
    checked_pulseaudio.Init = start_checked_pulseaudio;
    checked_pulseaudio.Exit = stop_checked_pulseaudio;
  }
  MDRIVER* const outputs[] = {
      &drv_AF,      &checked_pulseaudio,
      &drv_esd,     &drv_nas,
      &drv_ultra,   &drv_sam9407,
      &drv_sdl,     &drv_openal,
      &drv_ahi,     &drv_aix,
      &output_alsa, &drv_hp,
      &drv_sndio,   &drv_oss,
      &drv_sgi,     &drv_sun,
      &drv_dart,    &drv_os2,
      &drv_xaudio2, &drv_ds,
      &drv_win,     &drv_mac,
      &drv_osx,     &drv_dc,
      &drv_gp32,    &drv_psp,
      &drv_osles,   &drv_wss,
      &drv_sb,      &drv_nos,
      &drv_wav,     &drv_aiff,
      &drv_raw,     &drv_pipe,
      &drv_stdout,
  };
  for (MDRIVER* output : outputs) MikMod_RegisterDriver(output);
}

// SDL mixes on a thread of its own, which holds SDL's device lock and then
// waits for the library's. The library's calls that pause or resume the
// output (stopping the player, loading a module, which sets the number of
// voices, starting the player) take the two the other way round: the
// library's lock, then SDL's to pause the device. Holding SDL's lock first,
// as its thread does, keeps the two in one order, so they cannot deadlock.
// The lock's functions are looked up in the SDL library that libmikmod
// loaded; with any other output this does nothing.
void hold_threaded_output(bool hold) {
  if (md_driver != &drv_sdl) return;
  using AudioLock = void (*)();
  static const auto lock =
      reinterpret_cast<AudioLock>(dlsym(RTLD_DEFAULT, "SDL_LockAudio"));  // NOLINT
  static const auto unlock =
      reinterpret_cast<AudioLock>(dlsym(RTLD_DEFAULT, "SDL_UnlockAudio"));  // NOLINT
  if (lock == nullptr || unlock == nullptr) return;
  (hold ? lock : unlock)();
}

// SDL keeps data of its own for each thread that calls it (the text of its
// last error, at least) and frees it by itself only for the threads it
// started: the player thread, which calls it through the library, gives it
// back as it ends. Looked up in the SDL library that libmikmod loaded;
// nothing to do without one.
void release_sdl_thread_data() {
  using Cleanup = void (*)();
  static const auto cleanup =
      reinterpret_cast<Cleanup>(dlsym(RTLD_DEFAULT, "SDL_TLSCleanup"));  // NOLINT
  if (cleanup != nullptr) cleanup();
}

// While set, the output in use is left playing when the library stops and
// starts it: the song changes under a sound that goes on. Only the player
// thread sets it, holding a threaded output (hold_threaded_output).
bool changing_song = false;
// The chosen output's own start and stop of playing, which the two below
// stand in for once the output is open.
int (*output_play_start)() = nullptr;
void (*output_play_stop)() = nullptr;

int play_start() {
  if (changing_song || output_play_start == nullptr) return VC_PlayStart();
  return output_play_start();
}

void play_stop() {
  if (changing_song || output_play_stop == nullptr) {
    VC_PlayStop();
  } else {
    output_play_stop();
  }
}

// Puts play_start and play_stop in place of the open output's own.
void take_over_play_calls() {
  output_play_start = md_driver->PlayStart;
  output_play_stop = md_driver->PlayStop;
  md_driver->PlayStart = play_start;
  md_driver->PlayStop = play_stop;
}

// How the player paces the song on the output in use.
enum class Pace {
  kClock,  // the output takes its sound at once (a file, a pipe): the clock
  kOwn,    // an output of ours, whose update waits for the card
  kRoom,   // the library's other outputs: each update fills what room the
           // device has (or the output mixes on a thread of its own), and
           // the player tops it up every kPollUs
};

Pace pace_of(const MDRIVER* output) {
  if (outputs_own(output)) return Pace::kOwn;
  const MDRIVER* const writers[] = {&drv_nos, &drv_wav,  &drv_aiff,
                                    &drv_raw, &drv_pipe, &drv_stdout};
  for (const MDRIVER* writer : writers) {
    if (output == writer) return Pace::kClock;
  }
  return Pace::kRoom;
}

// --- The song -----------------------------------------------------------------

// Why the module file could not be used, in words for the user.
struct LoadFailure {
  char reason[kModuleReasonMax];
};

// The bytes of the module that plays, to tell at its end whether the file
// still holds the same; the player thread's alone.
FileData playing_file{};

// Reads the module file whole, a regular file only, without blocking (a FIFO
// or a device in its place cannot hold the player up). On failure, puts the
// reason into `failure`: the library's own words for a file that does not
// exist, the file's name and the system's reason for any other.
FileData read_module(LoadFailure* failure) {
  const FileData file = file_load(music_module_path, kModuleLimitBytes);
  if (file.bytes != nullptr) return file;
  if (file.failure == FileFailure::kSystem && file.error == ENOENT) {
    std::snprintf(failure->reason, sizeof failure->reason, "%s",
                  MikMod_strerror(MMERR_OPENING_FILE));
  } else if (file.failure == FileFailure::kTooLarge) {
    std::snprintf(failure->reason, sizeof failure->reason,
                  "%s: too large for a module (more than %d bytes)", music_module_path,
                  kModuleLimitBytes);
  } else {
    std::snprintf(failure->reason, sizeof failure->reason, "%s: %s", music_module_path,
                  file_failure_text(file));
  }
  return file;
}

// The module file's bytes as the library reads them, as its own reader of
// memory does; how far the reading got tells, after a failed load, whether
// the file ended before the module did, which the library does not always
// name as such.
struct ModuleReader {
  MREADER core;  // first, so the library's pointer to it is one to the whole
  const char* bytes;
  long size;
  long at;
  long reached;  // the furthest `at` has been
};

ModuleReader* reader_of(MREADER* core) {
  return reinterpret_cast<ModuleReader*>(core);  // NOLINT: `core` is its first member
}

BOOL reader_read(MREADER* core, void* into, size_t wanted) {
  ModuleReader* const r = reader_of(core);
  const long left = r->size - r->at;
  const long taken = static_cast<size_t>(left) < wanted ? left : static_cast<long>(wanted);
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
    return EOF;
  }
  r->reached = std::max(r->reached, r->at + 1);
  return static_cast<unsigned char>(r->bytes[r->at++]);
}

// Positions count from the reader's base, which the library moves when a
// module is held inside another file.
int reader_seek(MREADER* core, long offset, int whence) {
  ModuleReader* const r = reader_of(core);
  long to = 0;
  switch (whence) {
    case SEEK_SET:
      to = core->iobase + offset;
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

// Hands the module file's bytes to the library, which makes the module of
// them; the bytes become playing_file. The module loops by itself from its
// first position when it ends, so that it goes on without a gap: the player
// notices the loop and reads the file again (renew_song). Null, with the
// reason in `failure`, when the library refuses the bytes (or when there
// were none). The reason is the library's own, except where its words would
// not be true: an empty file, one that ends before the module does (the
// library's reason is then about what it found missing), and a refusal for
// which the library gives no reason.
MODULE* load_module(FileData file, LoadFailure* failure) {
  if (file.bytes == nullptr) return nullptr;
  ModuleReader reader{};
  reader.core.Seek = reader_seek;
  reader.core.Tell = reader_tell;
  reader.core.Read = reader_read;
  reader.core.Get = reader_get;
  reader.core.Eof = reader_at_end;
  reader.bytes = file.bytes;
  reader.size = file.size;
  MikMod_errno = 0;
  MODULE* module = Player_LoadGeneric(&reader.core, kMaxVoices, kCurious);
  if (module == nullptr) {
    const char* words = nullptr;
    if (file.size == 0) {
      words = "empty file";
    } else if (MikMod_errno != MMERR_NOT_A_MODULE && reader.reached >= reader.size) {
      // The loader knew the module and came to the file's end.
      words = "the file ends before the module does";
    } else if (MikMod_errno == 0) {
      words = "not a module that can be played";
    }
    if (words != nullptr) {
      std::snprintf(failure->reason, sizeof failure->reason, "%s: %s", music_module_path, words);
    } else {
      std::snprintf(failure->reason, sizeof failure->reason, "%s", MikMod_strerror(MikMod_errno));
    }
    std::free(file.bytes);
    return nullptr;
  }
  module->wrap = 1;
  module->reppos = 0;
  std::free(playing_file.bytes);
  playing_file = file;
  return module;
}

// Whether `file` holds the bytes of the module that plays.
bool same_as_playing(const FileData& file) {
  return file.bytes != nullptr && playing_file.bytes != nullptr && file.size == playing_file.size &&
         std::memcmp(file.bytes, playing_file.bytes, static_cast<size_t>(file.size)) == 0;
}

// Where the song is: its own time in microseconds, and its place in it (its
// position in the order list, then its row), read under the library's lock
// (an output that mixes on a thread of its own moves them on at any moment).
// The place goes back only when the song loops to its start (or jumps back
// on its own, which counts the same).
struct SongPlace {
  int64_t time_us;
  int64_t place;
};

SongPlace song_place() {
  MikMod_Lock();
  const MODULE* const module = song.load();
  const SongPlace place{module->sngtime * kMicrosPerSecond / 1024,
                        int64_t{module->sngpos} * 65536 + module->patpos};
  MikMod_Unlock();
  return place;
}

// Stops the player and frees the song, if there is one. The caller holds a
// threaded output (hold_threaded_output).
void free_song() {
  Player_Stop();
  MODULE* const ended = song.exchange(nullptr);
  if (ended != nullptr) Player_Free(ended);
}

// Starts `next` as the song. Reports a failure to start the output in one
// line and returns false.
bool start_song(MODULE* next) {
  song.store(next);
  Player_Start(next);
  if (MikMod_Active() != 0) return true;
  std::fprintf(stderr, "Music stopped: could not start the sound output, reason: %s\n",
               MikMod_strerror(MikMod_errno));
  return false;
}

// Puts the module in the file in place of the one that plays, with the
// output left playing, so the new song follows without a gap. Returns false
// when the file cannot be loaded: the song that played is stopped and freed
// all the same, the reason is reported, and the music stays silent.
bool change_song(FileData file, LoadFailure* failure) {
  hold_threaded_output(true);
  changing_song = true;
  free_song();
  MODULE* const next = load_module(file, failure);
  const bool started = next != nullptr && start_song(next);
  changing_song = false;
  hold_threaded_output(false);
  if (next == nullptr) {
    std::fprintf(stderr, "Music stopped: could not load module again, reason: %s\n",
                 failure->reason);
  }
  return started;
}

// What renew_song did.
enum class Renewal { kSame, kChanged, kFailed };

// The song has played to its end (and goes on from its start): the file is
// read again, so a file replaced on disk plays from here on. The same bytes
// play on as they are; others are loaded in their place (change_song). The
// file is read before any output is held, so a slow disk holds up no
// output's thread.
Renewal renew_song() {
  LoadFailure failure{};
  const FileData file = read_module(&failure);
  if (same_as_playing(file)) {
    std::free(file.bytes);
    return Renewal::kSame;
  }
  return change_song(file, &failure) ? Renewal::kChanged : Renewal::kFailed;
}

// --- The player thread ----------------------------------------------------------

// Opens the library's choice of output and puts back the signal actions
// that it may have changed, whether it opened or not. Reports a failure in
// two lines.
bool open_output(const Player* p) {
  const bool opened = MikMod_Init("") == 0;
  for (size_t i = 0; i < std::size(kKeptSignals); ++i) {
    sigaction(kKeptSignals[i], &p->kept_actions[i], nullptr);
  }
  if (!opened) {
    std::fprintf(stderr, "Could not initialize sound\n");
    if (pulseaudio_silent) {
      std::fprintf(stderr, "Reason: the PulseAudio server did not answer within %d seconds\n",
                   kServerAnswerMs / 1000);
    } else {
      std::fprintf(stderr, "Reason: %s\n", MikMod_strerror(MikMod_errno));
    }
    return false;
  }
  take_over_play_calls();
  return true;
}

// Loads the song for the start; reports a failure in one line.
void load_first_song() {
  LoadFailure failure{};
  const FileData file = read_module(&failure);
  hold_threaded_output(true);
  MODULE* const first = load_module(file, &failure);
  hold_threaded_output(false);
  if (first == nullptr) {
    std::fprintf(stderr, "Could not load module, reason: %s\n", failure.reason);
  }
  song.store(first);
}

// Plays the song until music_stop asks the player to end, the output fails
// or a reload fails. The songs' time, added up over changes of module, is
// kept from running ahead of the clock's time since the start by more than
// a lead, except where the output's own clock paces it (Pace). A song that
// falls more than a lead behind the clock (a stalled output, a stopped
// process) moves the start instead, so the player never rushes to catch up.
void play(Player* p) {
  hold_threaded_output(true);
  const bool started = start_song(song.load());
  hold_threaded_output(false);
  if (!started) return;
  const Pace pace = pace_of(md_driver);
  const int64_t lead_us = pace == Pace::kOwn ? kOwnLeadUs : kLeadUs;
  int64_t origin_us = clock_now_us();  // when the songs' time was 0
  int64_t ended_us = 0;                // the time of the songs that were changed
  SongPlace last = song_place();
  while (!p->stopping) {
    if (Player_Active() == 0) {
      // A module that ends in spite of its loop (its order list ends on
      // a mark of its own) starts again from the file.
      ended_us += last.time_us;
      LoadFailure failure{};
      if (!change_song(read_module(&failure), &failure)) return;
      last = song_place();
      continue;
    }
    const int64_t now = clock_now_us();
    const int64_t mixed = ended_us + last.time_us;
    if (pace != Pace::kRoom) {
      if (mixed < now - origin_us - lead_us) origin_us = now - mixed;
      const int64_t ahead = mixed - (now - origin_us);
      if (ahead >= lead_us) {
        player_wait_for(p, &Player::stopping, std::min(ahead - lead_us + 1, kPollUs));
        continue;
      }
    }
    MikMod_Update();
    if (outputs_failure() != nullptr) {
      std::fprintf(stderr, "Music stopped: the sound output failed, reason: %s\n",
                   outputs_failure());
      return;
    }
    const int64_t after = clock_now_us();
    SongPlace place = song_place();
    if (place.place < last.place) {
      // The song has played to its end and goes on from its start.
      const Renewal renewal = renew_song();
      if (renewal == Renewal::kFailed) return;
      if (renewal == Renewal::kChanged) {
        ended_us += place.time_us;
        place = song_place();
      }
    }
    const bool moved = place.time_us != last.time_us;
    last = place;
    if (pace == Pace::kOwn && after - now >= kHeldUs) {
      origin_us = after - (ended_us + place.time_us);  // the card sets the pace
    } else if (pace == Pace::kRoom || !moved) {
      // The output fills what room it has, mixes on a thread of its own, or
      // had no room now.
      player_wait_for(p, &Player::stopping, kPollUs);
    }
  }
}

// The player thread: opens the output, loads the song, waits for the first
// frame, plays until music_stop asks it to end, then shuts the library down.
void run_player(Player* p) {
  const bool opened = open_output(p);
  if (opened) load_first_song();
  player_tell(p, &Player::ready);
  bool play_now = false;
  {
    std::unique_lock<std::mutex> lock(p->mutex);
    p->changed.wait(lock, [p] { return p->playing || p->stopping; });
    play_now = !p->stopping && song.load() != nullptr;
  }
  if (play_now) play(p);
  player_wait_for(p, &Player::stopping);
  if (opened) {
    hold_threaded_output(true);
    free_song();
    hold_threaded_output(false);
    MikMod_Exit();
  }
  std::free(playing_file.bytes);
  playing_file = FileData{};
  release_sdl_thread_data();
  bool abandoned = false;
  {
    const std::lock_guard<std::mutex> lock(p->mutex);
    p->ended = true;
    abandoned = p->abandoned;
    p->changed.notify_all();
  }
  if (abandoned) delete p;  // music_stop has stopped waiting for it
}

}  // namespace

void music_start() {
  song.store(nullptr);
  pulseaudio_silent = false;
  MikMod_InitThreads();
  register_outputs();
  MikMod_RegisterAllLoaders();
  md_mode |= DMODE_SOFT_MUSIC;
  // The error lines of ALSA and of OpenAL (unless its user asked for them)
  // are kept off the terminal: the program says what failed in its own
  // words.
  snd_lib_error_set_handler(ignore_alsa_error);
  setenv("ALSOFT_LOGLEVEL", "0", 0);
  // SDL's output would take over SIGINT and SIGTERM while it starts (and
  // keep them should its start never return): Ctrl-C must end the intro in
  // every state of the output.
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);

  auto* p = new Player;
  // Some outputs take over SIGINT and SIGTERM even when they fail to open:
  // the actions in force now (the default, or ignored when started under
  // nohup or in the background) are put back once the output is open.
  for (size_t i = 0; i < std::size(kKeptSignals); ++i) {
    sigaction(kKeptSignals[i], nullptr, &p->kept_actions[i]);
  }
  // The player, and every thread the library starts from it, block every
  // signal, so that signals reach the main thread.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    p->thread = std::thread(run_player, p);
  } catch (const std::system_error& failure) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    std::fprintf(stderr, "Could not initialize sound\nReason: cannot start the player: %s\n",
                 failure.code().message().c_str());
    delete p;
    return;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  player = p;
  player_begun = false;
  player_wait_for(p, &Player::ready,
                  std::chrono::duration_cast<std::chrono::microseconds>(kStartWait).count());
}

void music_wait(int64_t due_us) {
  if (player != nullptr && !player_begun) {
    player_begun = true;
    player_tell(player, &Player::playing);
  }
  clock_sleep_until(due_us);
}

void music_stop() {
  Player* const p = player;
  if (p == nullptr) return;
  player = nullptr;
  player_tell(p, &Player::stopping);
  std::unique_lock<std::mutex> lock(p->mutex);
  if (p->changed.wait_for(lock, kStopWait, [p] { return p->ended.load(); })) {
    lock.unlock();
    p->thread.join();
    delete p;
    return;
  }
  // Blocked in the output (a stalled sound server): left behind, to end
  // with the process or, should the output go on, by itself, freeing its
  // record then.
  p->abandoned = true;
  p->thread.detach();
}

int music_player_records() { return player_records.load(); }
