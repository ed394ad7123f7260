// outputs.cpp - the library's outputs: their list, the presence check of a
// sound server, SDL's lock and the pace of each.
#include "music/outputs.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "music/card.h"

namespace {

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

// Our PulseAudio output (music/card.h), except that the server is first
// asked, for a few seconds at most, whether it is there. A server that does
// not answer in time is taken as present, and its output then fails to
// start: so the library's automatic choice ends there, before SDL's or
// ALSA's outputs, which would wait for the same server, are tried.
MDRIVER checked_pulseaudio;
bool server_silent = false;
bool pulseaudio_started = false;

BOOL pulseaudio_is_present() {
  switch (check_within(card_pulseaudio.IsPresent, outputs_server_answer_ms)) {
    case Presence::kAbsent:
      return 0;
    case Presence::kPresent:
      return 1;
    case Presence::kNoAnswer:
      server_silent = true;
      return 1;
  }
  return 0;
}

int start_checked_pulseaudio() {
  if (server_silent) {
    MikMod_errno = MMERR_OPENING_AUDIO;
    return 1;
  }
  pulseaudio_started = true;
  return card_pulseaudio.Init();
}

void stop_checked_pulseaudio() {
  if (pulseaudio_started) card_pulseaudio.Exit();
  pulseaudio_started = false;
}

}  // namespace

void outputs_register() {
  server_silent = false;
  snd_lib_error_set_handler(ignore_alsa_error);
  setenv("ALSOFT_LOGLEVEL", "0", 0);  // unless its user asked for OpenAL's lines
  card_make(drv_pulseaudio, drv_alsa);
  checked_pulseaudio = card_pulseaudio;
  if (card_pulseaudio.IsPresent != nullptr) {
    checked_pulseaudio.IsPresent = pulseaudio_is_present;
    checked_pulseaudio.Init = start_checked_pulseaudio;
    checked_pulseaudio.Exit = stop_checked_pulseaudio;
  }
  // The library's own order; an output that this build of the library lacks
  // is a nameless stub, which registration passes over.
  MDRIVER* const outputs[] = {
      &drv_AF,      &checked_pulseaudio,
      &drv_esd,     &drv_nas,
      &drv_ultra,   &drv_sam9407,
      &drv_sdl,     &drv_openal,
      &drv_ahi,     &drv_aix,
      &card_alsa,   &drv_hp,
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

OutputPace outputs_pace(const MDRIVER* output) {
  if (card_paces(output)) return OutputPace::kCard;
  const MDRIVER* const writers[] = {&drv_nos, &drv_wav,  &drv_aiff,
                                    &drv_raw, &drv_pipe, &drv_stdout};
  for (const MDRIVER* writer : writers) {
    if (output == writer) return OutputPace::kClock;
  }
  return OutputPace::kRoom;
}

bool outputs_server_silent() { return server_silent; }

// The lock's functions are looked up in the SDL library that libmikmod
// loaded.
void outputs_hold_threaded(bool hold) {
  if (md_driver != &drv_sdl) return;
  using AudioLock = void (*)();
  static const auto lock =
      reinterpret_cast<AudioLock>(dlsym(RTLD_DEFAULT, "SDL_LockAudio"));  // NOLINT
  static const auto unlock =
      reinterpret_cast<AudioLock>(dlsym(RTLD_DEFAULT, "SDL_UnlockAudio"));  // NOLINT
  if (lock == nullptr || unlock == nullptr) return;
  (hold ? lock : unlock)();
}

void outputs_release_thread_data() {
  using Cleanup = void (*)();
  static const auto cleanup =
      reinterpret_cast<Cleanup>(dlsym(RTLD_DEFAULT, "SDL_TLSCleanup"));  // NOLINT
  if (cleanup != nullptr) cleanup();
}
