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
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

// How far ahead of the clock the song is mixed, in microseconds: more than
// a sound server holds in its buffer, so that such an output, not the
// clock, paces the player, and more than one update of any output, so that
// one that takes its sound at once never runs dry.
constexpr int64_t kLeadUs = 250000;
// The longest sleep of the player: how late at most it notices the song's
// end when an output mixes on a thread of its own.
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
struct Player {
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

// The library's ALSA output, except that it first tries whether the default
// device opens at all. The library's own start closes a device that never
// opened, which aborts the process inside ALSA; this one reports that the
// device could not be opened, and the intro goes on silently.
MDRIVER checked_alsa;
bool alsa_started = false;

int start_checked_alsa() {
  snd_pcm_t* device = nullptr;
  if (snd_pcm_open(&device, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    MikMod_errno = MMERR_OPENING_AUDIO;
    return 1;
  }
  snd_pcm_close(device);
  alsa_started = true;
  return drv_alsa.Init();
}

void stop_checked_alsa() {
  if (alsa_started) drv_alsa.Exit();
  alsa_started = false;
}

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

// The library's PulseAudio output, except that the server is first asked,
// for a few seconds at most, whether it is there. A server
// that does not answer in time is taken as present, and its output then
// fails to start: so the library's automatic choice ends there, before SDL's
// or ALSA's outputs, which would wait for the same server, are tried.
MDRIVER checked_pulseaudio;
bool pulseaudio_silent = false;
bool pulseaudio_started = false;

BOOL pulseaudio_is_present() {
  switch (check_within(drv_pulseaudio.IsPresent, kServerAnswerMs)) {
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
  return drv_pulseaudio.Init();
}

void stop_checked_pulseaudio() {
  if (pulseaudio_started) drv_pulseaudio.Exit();
  pulseaudio_started = false;
}

// Registers the library's outputs in the library's own order, so that its
// automatic choice picks the same one, with ALSA's checked in place of its
// own. An output that this build of the library lacks is a nameless stub,
// which registration passes over.
void register_outputs() {
  checked_alsa = drv_alsa;
  checked_alsa.next = nullptr;
  checked_alsa.Init = start_checked_alsa;
  checked_alsa.Exit = stop_checked_alsa;
  checked_pulseaudio = drv_pulseaudio;
  checked_pulseaudio.next = nullptr;
  if (drv_pulseaudio.IsPresent != nullptr) {
    checked_pulseaudio.IsPresent = pulseaudio_is_present;
    checked_pulseaudio.Init = start_checked_pulseaudio;
    checked_pulseaudio.Exit = stop_checked_pulseaudio;
  }
  MDRIVER* const outputs[] = {
      &drv_AF,       &checked_pulseaudio,
      &drv_esd,      &drv_nas,
      &drv_ultra,    &drv_sam9407,
      &drv_sdl,      &drv_openal,
      &drv_ahi,      &drv_aix,
      &checked_alsa, &drv_hp,
      &drv_sndio,    &drv_oss,
      &drv_sgi,      &drv_sun,
      &drv_dart,     &drv_os2,
      &drv_xaudio2,  &drv_ds,
      &drv_win,      &drv_mac,
      &drv_osx,      &drv_dc,
      &drv_gp32,     &drv_psp,
      &drv_osles,    &drv_wss,
      &drv_sb,       &drv_nos,
      &drv_wav,      &drv_aiff,
      &drv_raw,      &drv_pipe,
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

// --- The song -----------------------------------------------------------------

// Why the module file could not be used, in words for the user.
struct LoadFailure {
  char reason[kModuleReasonMax];
};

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

// Hands the module file's bytes to the library, which makes the module of
// them, and frees them. Null, with the library's reason in `failure`, when
// it refuses them (or when there were none).
MODULE* load_module(FileData file, LoadFailure* failure) {
  if (file.bytes == nullptr) return nullptr;
  MODULE* module = Player_LoadMem(file.bytes, file.size, kMaxVoices, kCurious);
  std::free(file.bytes);
  if (module == nullptr) {
    std::snprintf(failure->reason, sizeof failure->reason, "%s", MikMod_strerror(MikMod_errno));
  }
  return module;
}

// The song's own time, in microseconds, read under the library's lock: an
// output that mixes on a thread of its own moves it on at any moment.
int64_t song_time_us() {
  MikMod_Lock();
  const int64_t ticks = song.load()->sngtime;  // 1/1024 s
  MikMod_Unlock();
  return ticks * kMicrosPerSecond / 1024;
}

// Stops the player and frees the song, if there is one. The caller holds a
// threaded output (hold_threaded_output).
void free_song() {
  Player_Stop();
  MODULE* const ended = song.exchange(nullptr);
  if (ended != nullptr) Player_Free(ended);
}

// Ends the played-out module and starts it again from the file, so a file
// replaced on disk plays from here on. The file is read before the output
// is held, so a slow disk holds up no output's thread. Returns false when
// the song cannot be loaded again: the ended one is stopped and freed all
// the same, the reason is reported, and the music stays silent.
bool restart_song() {
  LoadFailure failure{};
  const FileData file = read_module(&failure);
  hold_threaded_output(true);
  free_song();
  MODULE* const next = load_module(file, &failure);
  if (next != nullptr) {
    song.store(next);
    Player_Start(next);
  }
  hold_threaded_output(false);
  if (next == nullptr) {
    std::fprintf(stderr, "Music stopped: could not load module again, reason: %s\n",
                 failure.reason);
  }
  return next != nullptr;
}

// --- The player thread ----------------------------------------------------------

// Opens the library's choice of output and puts back the signal actions
// that it may have changed. Reports a failure in two lines.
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
  }
  return opened;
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

// Plays the song until music_stop asks the player to end, or a reload
// fails. The songs' time, added up over restarts, is kept between the
// clock's time since the start and a lead ahead of it: updates come while
// it is below, sleeps while it is that far ahead. A song that falls more
// than a lead behind (a stalled output, a stopped process) moves the start
// instead, so the player never rushes to catch up.
void play(Player* p) {
  hold_threaded_output(true);
  Player_Start(song.load());
  hold_threaded_output(false);
  int64_t origin_us = clock_now_us();  // when the songs' time was 0
  int64_t ended_us = 0;                // the time of the songs that ended
  while (!p->stopping) {
    if (!Player_Active()) {
      ended_us += song_time_us();
      if (!restart_song()) return;
      continue;
    }
    const int64_t now = clock_now_us();
    const int64_t mixed = ended_us + song_time_us();
    if (mixed < now - origin_us - kLeadUs) origin_us = now - mixed;
    const int64_t ahead = mixed - (now - origin_us);
    if (ahead >= kLeadUs) {
      player_wait_for(p, &Player::stopping, std::min(ahead - kLeadUs + 1, kPollUs));
      continue;
    }
    MikMod_Update();
    // An update that did not move the song on: the output mixes on a thread
    // of its own, or has no room now.
    if (ended_us + song_time_us() == mixed) player_wait_for(p, &Player::stopping, kPollUs);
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
