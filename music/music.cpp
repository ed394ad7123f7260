// music.cpp - glue between the frame loop and libmikmod.
#include "music/music.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "driver/schedule.h"
#include "toolkit/text.h"

const char* music_module_path = "balon.mod";
MODULE* song = nullptr;

namespace {

constexpr int32_t kModuleLimitBytes = 64 * 1024 * 1024;
constexpr int kMaxVoices = 4;
constexpr BOOL kCurious = 0;  // take in nothing beyond the song's declared end

// The longest slice of a wait, and the longest once the output has made the
// player wait: a sound server that takes its data in steps about as long as
// a full slice needs serving more often than that, or its buffer runs dry
// between two steps.
constexpr int64_t kSliceUs = 100000;
constexpr int64_t kPacedSliceUs = 50000;
// A wait that sleeps not at all (a period of 0, a late frame) still services
// the player once this long has passed since its last service.
constexpr int64_t kServiceGapUs = 10000;

// How far ahead of the clock the song is mixed, in 1/1024 s: enough to
// bridge one slice plus the time a frame takes to build and print.
constexpr int64_t kLeadTicks = 256;
// An update that takes this long (microseconds) waited for room in the
// output. Writing into room takes a few dozen microseconds, but the
// scheduler can hold any call up for a millisecond or two: taking such a
// delay for a full output would set the song's level too low, and the
// output would run dry at its next step.
constexpr int64_t kWaitedUs = 5000;
// After a wait, the song is kept this far above the level the output took,
// in 1/1024 s (about one update), so it keeps asking for as much as it holds.
constexpr int64_t kProbeTicks = 24;
// The most updates one service step makes, whatever the output.
constexpr int kMaxUpdatesPerService = 64;

// Everything the glue remembers between calls; music_start sets it afresh.
struct Glue {
  // Song time is measured against the clock from here, in 1/1024 s: the
  // clock time at which the song began to be serviced, less the song time
  // it had then. -1 before the song's first service step.
  int64_t song_clock_origin = -1;
  // Set once an update has waited for room: the output paces the player.
  bool output_paces = false;
  // When the player was last serviced, monotonic microseconds.
  int64_t last_service_us = 0;
};
Glue glue;

int64_t us_to_ticks(int64_t us) { return us * 1024 / 1000000; }

// The song's own time, read under the library's lock: an output that mixes
// on a thread of its own moves it on at any moment.
int64_t song_time() {
  MikMod_Lock();
  const int64_t ticks = song->sngtime;
  MikMod_Unlock();
  return ticks;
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

// How long a PulseAudio server may take to answer whether it is there.
constexpr int kServerAnswerMs = 5000;

// What a presence check found.
enum class Presence { kAbsent, kPresent, kNoAnswer };

// Runs a presence check in a child process and waits at most `timeout_ms`
// for its answer: a server that accepts the connection and then never
// answers holds its client up for minutes, which a child can be killed for.
// Called before the library starts any thread, so the child is a plain copy.
Presence check_within(BOOL (*is_present)(), int timeout_ms) {
  // Without a child to be had, the check runs here, unbounded, as the
  // library's own would.
  const auto check_here = [is_present] {
    return is_present() ? Presence::kPresent : Presence::kAbsent;
  };
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) return check_here();
  const pid_t child = fork();
  if (child < 0) {
    close(answer[0]);
    close(answer[1]);
    return check_here();
  }
  if (child == 0) {
    const char found = is_present() ? 'y' : 'n';
    _exit(write(answer[1], &found, 1) == 1 ? 0 : 1);
  }
  close(answer[1]);
  char found = 0;
  pollfd ready = {answer[0], POLLIN, 0};
  const int64_t give_up = schedule_now_us() + int64_t{timeout_ms} * 1000;
  int polled = 0;
  for (int64_t left = give_up - schedule_now_us(); left > 0; left = give_up - schedule_now_us()) {
    polled = poll(&ready, 1, static_cast<int>((left + 999) / 1000));
    if (polled >= 0 || errno != EINTR) break;
  }
  // A child that ended without an answer (it crashed) found nothing.
  const bool ended = polled > 0;
  if (ended && read(answer[0], &found, 1) != 1) found = 'n';
  close(answer[0]);
  if (!ended) kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (!ended) return Presence::kNoAnswer;
  return found == 'y' ? Presence::kPresent : Presence::kAbsent;
}

// The library's PulseAudio output, except that the server is first asked in
// a child process, for a few seconds at most, whether it is there. A server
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
      return drv_pulseaudio.IsPresent();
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

// --- The song -----------------------------------------------------------------

// Loads the module file, a regular file read whole without blocking (a FIFO
// or a device in its place cannot hold the intro up), and hands it to the
// library. When `report`, a failure is written to standard error.
MODULE* load_song(bool report) {
  const FileData file = file_load(music_module_path, kModuleLimitBytes);
  if (file.bytes == nullptr) {
    if (!report) return nullptr;
    if (file.failure == FileFailure::kSystem && file.error != EISDIR) {
      // The library's own words for a file that cannot be opened.
      std::fprintf(stderr, "Could not load module, reason: %s\n",
                   MikMod_strerror(MMERR_OPENING_FILE));
    } else if (file.failure == FileFailure::kTooLarge) {
      std::fprintf(stderr,
                   "Could not load module, reason: %s: too large for a module (more than %d "
                   "bytes)\n",
                   music_module_path, kModuleLimitBytes);
    } else {
      std::fprintf(stderr, "Could not load module, reason: %s: %s\n", music_module_path,
                   file_failure_text(file));
    }
    return nullptr;
  }
  MODULE* module = Player_LoadMem(file.bytes, file.size, kMaxVoices, kCurious);
  std::free(file.bytes);
  if (module == nullptr && report) {
    std::fprintf(stderr, "Could not load module, reason: %s\n", MikMod_strerror(MikMod_errno));
  }
  return module;
}

void start_song(MODULE* module) {
  glue.song_clock_origin = -1;
  Player_Start(module);
}

// Mixes the next part of the song: as many updates as bring the song's own
// time (sngtime, 1/1024 s) up to the clock since it began plus a lead, and
// none while it is that far ahead. So an output that mixes a small fixed
// amount per update (a sound server's blocking writes) keeps the song at its
// own tempo whatever the frame rate. An update that does not move the song
// on (an output that mixes on a thread of its own) ends the step.
//
// An update that has to wait for room finds the output full: the song is
// then as far ahead as the output takes, and from here on it is kept one
// update above that level, so the output stays full.
void update_song() {
  const int64_t now = us_to_ticks(schedule_now_us());
  if (glue.song_clock_origin < 0) glue.song_clock_origin = now - song_time();
  const int64_t due = now - glue.song_clock_origin + kLeadTicks;
  for (int updates = 0; updates < kMaxUpdatesPerService; ++updates) {
    const int64_t before = song_time();
    if (before >= due) return;
    const int64_t started = schedule_now_us();
    MikMod_Update();
    const int64_t ended = schedule_now_us();
    const int64_t after = song_time();
    if (after == before) return;
    if (ended - started >= kWaitedUs) {
      glue.output_paces = true;
      glue.song_clock_origin = us_to_ticks(ended) - after + kLeadTicks - kProbeTicks;
      return;
    }
  }
}

// Ends the played-out module and starts it again from the file, so a file
// replaced on disk plays from here on. A failed reload leaves the intro
// silent for the rest of the run, without a word.
void restart_song() {
  hold_threaded_output(true);
  Player_Stop();
  Player_Free(song);
  song = load_song(false);
  if (song != nullptr) start_song(song);
  hold_threaded_output(false);
}

// One service step: the song is started again when it has played to its
// end, otherwise mixed on.
void service() {
  glue.last_service_us = schedule_now_us();
  if (song == nullptr) return;
  if (Player_Active()) {
    update_song();
  } else {
    restart_song();
  }
}

}  // namespace

void music_start() {
  glue = Glue{};
  song = nullptr;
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
  // Some outputs take over SIGINT and SIGTERM, or block SIGPIPE, even when
  // they fail to open: the actions in force before (the default, or ignored
  // when started under nohup or in the background) and the signal mask are
  // put back, so `intro` ends on these signals exactly as `intro-silent`
  // does.
  constexpr int kKept[] = {SIGINT, SIGTERM, SIGPIPE};
  struct sigaction before[std::size(kKept)] = {};
  for (size_t i = 0; i < std::size(kKept); ++i) sigaction(kKept[i], nullptr, &before[i]);
  sigset_t mask_before;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  const bool ready = MikMod_Init("") == 0;
  for (size_t i = 0; i < std::size(kKept); ++i) sigaction(kKept[i], &before[i], nullptr);
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  if (!ready) {
    std::fprintf(stderr, "Could not initialize sound\n");
    if (pulseaudio_silent) {
      std::fprintf(stderr, "Reason: the PulseAudio server did not answer within %d seconds\n",
                   kServerAnswerMs / 1000);
    } else {
      std::fprintf(stderr, "Reason: %s\n", MikMod_strerror(MikMod_errno));
    }
    return;
  }
  song = load_song(true);
  if (song != nullptr) start_song(song);
}

void music_wait(int64_t due_us) {
  bool serviced = false;
  for (int64_t now = schedule_now_us(); now < due_us; now = schedule_now_us()) {
    const int64_t longest = glue.output_paces ? kPacedSliceUs : kSliceUs;
    const int64_t slice = due_us - now < longest ? due_us - now : longest;
    usleep(static_cast<useconds_t>(slice));
    service();
    serviced = true;
  }
  if (!serviced && schedule_now_us() - glue.last_service_us >= kServiceGapUs) service();
}

void music_stop() {
  // Stopping when no song plays (the library failed to start, or a reload
  // failed and stopped it already) does nothing.
  hold_threaded_output(true);
  Player_Stop();
  if (song != nullptr) Player_Free(song);
  hold_threaded_output(false);
  MikMod_Exit();
}
