#include "tests/fake_mikmod.h"

#include <mikmod.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "music/outputs.h"

namespace {

// The fake's own state, shared by the test's thread, the player thread and
// the output's thread; everything here is guarded by state_mutex.
std::mutex state_mutex;
std::condition_variable state_changed;  // a log entry, or a gate opened
fake::Settings settings;
std::vector<std::string> the_log;
std::vector<std::string> the_outputs;
std::vector<MDRIVER*> the_registered;
int loads_to_fail = 0;
bool output_stalled = false;
fake::Server server = fake::Server::kAbsent;
bool server_released = false;
int checks = 0;
sigset_t mask_at_init;

std::atomic<bool> a_locked_call{false};
std::atomic<int> depth{0};
std::atomic<long long> ticks_mixed{0};
std::atomic<int> inits{0};

// The library's lock, which MikMod_Lock takes and so do the library's
// calls; how often this thread holds it through MikMod_Lock.
std::mutex library_lock;
thread_local int held = 0;

// Guarded by library_lock: the playing module and how far it has got, and
// whether the output plays (MikMod_Active).
MODULE* playing = nullptr;
bool active = false;
int updates_this_song = 0;
bool output_playing = false;
std::atomic<int> loops{0};
// What outputs_failure answers; set by the test, read by the player.
std::atomic<const char*> the_output_failure{nullptr};

// SDL's device lock (recursive, as SDL's is), and SDL's mixing thread.
std::recursive_mutex device;
bool output_paused = true;  // guarded by device
std::thread output_thread;
std::atomic<bool> output_running{false};

void append(const std::string& entry) {
  const std::lock_guard<std::mutex> lock(state_mutex);
  the_log.push_back(entry);
  state_changed.notify_all();
}

void ignore_signal(int) {}

// Moves the playing song on by one update's worth, a row an update, and
// after its updates loops it to its start (when it is to wrap, as the
// library does) or ends it. The caller holds library_lock.
void mix_one_update() {
  if (playing == nullptr || !active) return;
  playing->sngtime += settings.ticks_per_update;
  ticks_mixed += settings.ticks_per_update;
  if (++updates_this_song < settings.updates_per_song) {
    playing->patpos = static_cast<UWORD>(std::min(updates_this_song, 60000));
  } else if (playing->wrap != 0) {
    updates_this_song = 0;
    playing->patpos = 0;
    ++loops;
  } else {
    active = false;
  }
}

// The library's stop and start of the output (MikMod_DisableOutput and
// MikMod_EnableOutput): the output's own calls, under the library's lock.
void output_stop() {
  if (!output_playing) return;
  output_playing = false;
  if (md_driver->PlayStop != nullptr) md_driver->PlayStop();
}

void output_begin() {
  if (output_playing) return;
  output_playing = md_driver->PlayStart == nullptr || md_driver->PlayStart() == 0;
}

// A call of the library: logged, and made under the library's lock, unless
// the caller holds that lock already, which the real library would
// deadlock on: noted instead.
template <typename Body>
auto library_call(const std::string& entry, Body body) {
  append(entry);
  if (held > 0) {
    a_locked_call = true;
    return body();
  }
  const std::lock_guard<std::mutex> lock(library_lock);
  return body();
}

// Pauses or resumes a threaded output: under its device lock, taken while
// the library's lock is held, as the real library's calls do.
void pause_output(bool pause) {
  if (!settings.threaded_output) return;
  const std::lock_guard<std::recursive_mutex> lock(device);
  output_paused = pause;
  append(pause ? "output paused" : "output resumed");
}

// SDL's start and stop of its output: resume and pause its thread.
int threaded_play_start() {
  pause_output(false);
  return 0;
}
void threaded_play_stop() { pause_output(true); }

// SDL's thread: every 2 ms, its device lock, then the library's, then one
// update's worth of mixing.
void run_output_thread() {
  while (output_running) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::lock_guard<std::recursive_mutex> device_lock(device);
    const std::lock_guard<std::mutex> lock(library_lock);
    if (!output_paused) mix_one_update();
  }
}

BOOL server_present() {
  std::unique_lock<std::mutex> lock(state_mutex);
  ++checks;
  state_changed.notify_all();
  if (server == fake::Server::kSilent) {
    state_changed.wait(lock, [] { return server_released; });
  }
  return server == fake::Server::kPresent ? 1 : 0;
}

int output_start() { return 0; }

// An output the fake library has, under `name`.
MDRIVER named(const char* name, int (*start)() = nullptr) {
  MDRIVER output{};
  output.Name = name;
  output.Version = "1";
  output.Init = start;
  return output;
}

int no_output_start() { return 0; }

}  // namespace

extern "C" {

UWORD md_mode = DMODE_16BITS | DMODE_STEREO;
int MikMod_errno = 0;

// The outputs: a few with names, the rest nameless like the stubs of
// outputs a build of the library lacks.
MDRIVER drv_AF{}, drv_esd{}, drv_nas{}, drv_ultra{}, drv_sam9407{}, drv_ahi{}, drv_aix{}, drv_hp{},
    drv_sndio{}, drv_sgi{}, drv_sun{}, drv_dart{}, drv_os2{}, drv_xaudio2{}, drv_ds{}, drv_win{},
    drv_mac{}, drv_osx{}, drv_dc{}, drv_gp32{}, drv_psp{}, drv_osles{}, drv_wss{}, drv_sb{};
MDRIVER drv_pulseaudio = named("PulseAudio"), drv_sdl = named("SDL"), drv_openal = named("OpenAL"),
        drv_alsa = named("ALSA", no_output_start), drv_oss = named("OSS"),
        drv_nos = named("Nosound"), drv_wav = named("WAV"), drv_aiff = named("AIFF"),
        drv_raw = named("RAW"), drv_pipe = named("Pipe"), drv_stdout = named("stdout");
MDRIVER* md_driver = &drv_nos;

BOOL MikMod_InitThreads(void) { return 1; }

void MikMod_Lock(void) {
  library_lock.lock();
  ++held;
  ++depth;
}

void MikMod_Unlock(void) {
  --depth;
  --held;
  library_lock.unlock();
}

void MikMod_RegisterDriver(MDRIVER* driver) {
  if (driver->Name == nullptr) return;
  const std::lock_guard<std::mutex> lock(state_mutex);
  the_outputs.emplace_back(driver->Name);
  the_registered.push_back(driver);
}

void MikMod_RegisterAllLoaders(void) { append("MikMod_RegisterAllLoaders"); }

// The library's automatic choice, in short: the first registered output
// whose presence check answers that it is there, else the settings' result.
static int choose_output() {
  for (MDRIVER* output : fake::registered()) {
    if (output->IsPresent == nullptr || !output->IsPresent()) continue;
    md_driver = output;
    return output->Init != nullptr ? output->Init() : 0;
  }
  if (settings.init_result != 0) {
    MikMod_errno = settings.error;
    return settings.init_result;
  }
  md_driver = settings.threaded_output ? &drv_sdl : &drv_nos;
  if (settings.threaded_output) {
    drv_sdl.PlayStart = threaded_play_start;
    drv_sdl.PlayStop = threaded_play_stop;
    output_running = true;
    output_thread = std::thread(run_output_thread);
  }
  return 0;
}

int MikMod_Init(const CHAR* parameters) {
  {
    const std::lock_guard<std::mutex> lock(state_mutex);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_at_init);
  }
  append("MikMod_Init \"" + std::string(parameters) + "\" md_mode " + std::to_string(md_mode));
  if (settings.init_takes_signals) {
    for (int signal : {SIGINT, SIGTERM, SIGPIPE}) std::signal(signal, ignore_signal);
  }
  const int result = choose_output();
  const std::lock_guard<std::mutex> lock(state_mutex);
  ++inits;
  state_changed.notify_all();
  return result;
}

// Logged last, once the output's thread has ended: a test that sees the
// entry may set up the next library.
void MikMod_Exit(void) {
  output_running = false;
  if (output_thread.joinable()) output_thread.join();
  library_call("MikMod_Exit", [] {});
}

const char* MikMod_strerror(int code) {
  return code == 0                    ? "no error"
         : code == MMERR_OPENING_FILE ? "Could not open requested file"
                                      : "Some failure";
}

// Reads the module through `reader` to its end, as a loader would.
MODULE* Player_LoadGeneric(MREADER* reader, int voices, BOOL curious) {
  std::string bytes;
  for (int byte = reader->Get(reader); byte != EOF; byte = reader->Get(reader)) {
    bytes.push_back(static_cast<char>(byte));
  }
  const std::string entry =
      "Player_LoadGeneric \"" + bytes + "\" " + std::to_string(voices) + " " + std::to_string(curious);
  return library_call(entry, [&bytes]() -> MODULE* {
    // Setting the number of voices stops and starts a playing output.
    if (output_playing) {
      output_stop();
      output_begin();
    }
    {
      const std::lock_guard<std::mutex> lock(state_mutex);
      if (loads_to_fail > 0) {
        --loads_to_fail;
        MikMod_errno = settings.error;
        return nullptr;
      }
      // Nothing to load: the library gives no reason.
      if (bytes.empty()) return nullptr;
    }
    auto* module = static_cast<MODULE*>(std::calloc(1, sizeof(MODULE)));
    module->numvoices = 2;
    return module;
  });
}

void Player_Start(MODULE* module) {
  library_call(module != nullptr ? "Player_Start" : "Player_Start none", [module] {
    playing = module;
    active = module != nullptr;
    updates_this_song = 0;
    if (module != nullptr) output_begin();
  });
}

BOOL MikMod_Active(void) {
  const std::lock_guard<std::mutex> lock(library_lock);
  return output_playing ? 1 : 0;
}

int VC_PlayStart(void) {
  if (settings.play_start_fails) {
    MikMod_errno = settings.error;
    return 1;
  }
  return 0;
}

void VC_PlayStop(void) {}

BOOL Player_Active(void) {
  return library_call("Player_Active", [] { return active ? 1 : 0; });
}

void MikMod_Update(void) {
  library_call("MikMod_Update", [] {
    {
      std::unique_lock<std::mutex> lock(state_mutex);
      state_changed.wait(lock, [] { return !output_stalled; });
    }
    if (!settings.threaded_output) mix_one_update();
  });
}

void Player_Stop(void) {
  library_call("Player_Stop", [] {
    output_stop();
    playing = nullptr;
    active = false;
  });
}

void Player_Free(MODULE* module) {
  library_call("Player_Free", [module] { std::free(module); });
}

// SDL's device lock, which the glue looks up by name when the library's
// output is SDL's.
void SDL_LockAudio(void);
void SDL_UnlockAudio(void);
void SDL_LockAudio(void) {
  append("SDL_LockAudio");
  device.lock();
}
void SDL_UnlockAudio(void) {
  append("SDL_UnlockAudio");
  device.unlock();
}

}  // extern "C"

// The music's own outputs, as the library's: the glue's tests do not
// reach a sound server or a device. Only their failure is modelled.
MDRIVER output_pulseaudio;
MDRIVER output_alsa;

void outputs_make(const MDRIVER& pulseaudio, const MDRIVER& alsa) {
  output_pulseaudio = pulseaudio;
  output_pulseaudio.next = nullptr;
  output_alsa = alsa;
  output_alsa.next = nullptr;
}

bool outputs_own(const MDRIVER*) { return false; }

const char* outputs_failure() { return the_output_failure.load(); }

namespace fake {

void fail_output(const char* reason) { the_output_failure = reason; }

int loops_played() { return loops.load(); }

void reset(const Settings& new_settings) {
  const std::lock_guard<std::mutex> lock(state_mutex);
  settings = new_settings;
  the_log.clear();
  the_outputs.clear();
  the_registered.clear();
  loads_to_fail = settings.loads_that_fail;
  output_stalled = false;
  output_paused = true;
  inits = 0;
  server = Server::kAbsent;
  server_released = false;
  checks = 0;
  a_locked_call = false;
  ticks_mixed = 0;
  md_mode = DMODE_16BITS | DMODE_STEREO;
  md_driver = &drv_nos;
  MikMod_errno = 0;
  drv_pulseaudio = named("PulseAudio");
  drv_sdl = named("SDL");
  drv_nos = named("Nosound");
  output_playing = false;
  loops = 0;
  the_output_failure = nullptr;
}

void give_pulseaudio(Server answer) {
  const std::lock_guard<std::mutex> lock(state_mutex);
  server = answer;
  drv_pulseaudio.IsPresent = server_present;
  drv_pulseaudio.Init = output_start;
}

void release_server() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  server_released = true;
  state_changed.notify_all();
}

int presence_checks() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  return checks;
}

void fail_next_loads(int loads) {
  const std::lock_guard<std::mutex> lock(state_mutex);
  loads_to_fail = loads;
}

void stall_output() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  output_stalled = true;
}

void release_output() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  output_stalled = false;
  state_changed.notify_all();
}

std::vector<std::string> log() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  return the_log;
}

std::vector<std::string> calls_but_service() {
  std::vector<std::string> calls;
  for (const std::string& entry : log()) {
    if (entry != "Player_Active" && entry != "MikMod_Update") calls.push_back(entry);
  }
  return calls;
}

long count(const std::string& entry) {
  const std::vector<std::string> entries = log();
  return std::count(entries.begin(), entries.end(), entry);
}

bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done, double seconds) {
  std::unique_lock<std::mutex> lock(state_mutex);
  return state_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&done] { return done(the_log); });
}

bool wait_for_entry(const std::string& entry, long times, double seconds) {
  return wait_for(
      [&entry, times](const std::vector<std::string>& entries) {
        return std::count(entries.begin(), entries.end(), entry) >= times;
      },
      seconds);
}

long long total_ticks() { return ticks_mixed; }

std::vector<std::string> outputs() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  return the_outputs;
}

std::vector<MDRIVER*> registered() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  return the_registered;
}

bool locked_call() { return a_locked_call; }

int inits_done() { return inits; }

int lock_depth() { return depth; }

sigset_t init_mask() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  return mask_at_init;
}

}  // namespace fake
