#include "tests/fake_mikmod.h"

#include <mikmod.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "music/card.h"
#include "toolkit/clock.h"

namespace {

// The fake's own state, shared by the test's thread, the player thread and
// the output's thread; everything here is guarded by state_mutex. What has a
// destructor lives on the heap and is never freed: a whole program linked
// with the fake (fake_intro.cpp) leaves its player behind in the fake's
// calls and exits, as it does with the real library, and its exit must not
// destroy what that thread still waits on (music/music.h).
std::mutex state_mutex;
// A log entry, or a gate opened.
std::condition_variable& state_changed = *new std::condition_variable;
fake::Settings settings;
std::vector<std::string>& the_log = *new std::vector<std::string>;
std::vector<std::string>& the_outputs = *new std::vector<std::string>;
std::vector<MDRIVER*>& the_registered = *new std::vector<MDRIVER*>;
int loads_to_fail = 0;
bool output_stalled = false;
std::atomic<int> updates_stalled{0};  // updates that have waited in a stall
std::atomic<int> lock_waits_seen{0};  // MikMod_Lock calls that found the lock taken
fake::Server server = fake::Server::kAbsent;
bool server_released = false;
int checks = 0;
sigset_t mask_at_init;

std::atomic<bool> a_locked_call{false};
std::atomic<bool> a_bare_pause{false};  // kept over resets, until forget_findings

// The modules loaded and not yet freed, and whether a module was freed that
// was not one of them; guarded by state_mutex. Kept over resets, until
// forget_findings.
std::set<MODULE*>& modules = *new std::set<MODULE*>;
bool a_bad_free = false;
// Whether loads wait at their start until let go (hold_loads); guarded by
// state_mutex.
bool loads_held = false;
std::atomic<int> depth{0};
std::atomic<long long> ticks_mixed{0};
std::atomic<int> inits{0};

// The library's lock, which MikMod_Lock takes and so do the library's
// calls; how often this thread holds it through MikMod_Lock, and whether
// it is in a call of the library's, which holds it.
std::mutex library_lock;
thread_local int held = 0;
thread_local int in_call = 0;

// Guarded by library_lock: the playing module and how far it has got, and
// whether the output plays (MikMod_Active).
MODULE* playing = nullptr;
bool active = false;
bool output_playing = false;
std::atomic<int> loops{0};
// What card_failure answers; set by the test, read by the player. Whether
// card_reopen then works, and when it was tried.
std::atomic<const char*> the_output_failure{nullptr};
std::atomic<bool> reopening_works{false};
bool opening_hangs = false;                                          // guarded by state_mutex
bool reopening_hangs = false;                                        // guarded by state_mutex
std::vector<long long>& reopen_times = *new std::vector<long long>;  // guarded by state_mutex
// Pattern loops left at the loop row of the playing song.
int loops_left = 0;  // guarded by library_lock

// SDL's device lock (recursive, as SDL's is), and SDL's mixing thread;
// how often this thread holds the lock through SDL_LockAudio.
std::recursive_mutex device;
bool output_paused = true;  // guarded by device
std::thread& output_thread = *new std::thread;
std::atomic<bool> output_running{false};
thread_local int device_held = 0;

// The music's own card-paced output: how long its update waits for the
// card; when the last update returned, the pause before each update since,
// and the last update that took a millisecond or more. Guarded by
// state_mutex, but for the wait, which is atomic.
std::atomic<int> card_wait_us{0};
long long card_returned_us = -1;
std::vector<long long>& card_pauses = *new std::vector<long long>;
fake::CardWait card_last_wait{-1, 0};

void append(const std::string& entry) {
  const std::lock_guard<std::mutex> lock(state_mutex);
  the_log.push_back(entry);
  state_changed.notify_all();
}

void ignore_signal(int) {}

// The library's tick, modelled on the real one for a song of one position
// of settings.rows_per_song rows at one tick a row: the time goes on, the
// row moves on, a pattern loop or a jump back is taken where the settings
// put one, and past the last row the song goes on from its start when it is
// to wrap, or ends. The caller holds library_lock.
void library_tick() {
  MODULE* const m = playing;
  if (m == nullptr || m->forbid != 0 || m->sngpos >= m->numpos) return;
  m->sngtime += settings.ticks_per_update;
  ticks_mixed += settings.ticks_per_update;
  if (++m->vbtick < m->sngspd) return;
  m->vbtick = 0;
  if (m->pat_repcrazy != 0) {
    m->pat_repcrazy = 0;
  } else {
    ++m->patpos;
  }
  if (m->patpos >= m->numrow && m->numrow > 0 && m->posjmp == 0) m->posjmp = 3;
  if (m->posjmp != 0) {
    m->patpos = 0;
    m->sngpos = static_cast<SWORD>(m->sngpos + m->posjmp - 2);
    m->posjmp = 0;
    loops_left = settings.loop_times;
    if (m->sngpos >= m->numpos) {
      if (m->wrap == 0) {
        active = false;
        return;
      }
      m->sngpos = static_cast<SWORD>(m->reppos);
      ++loops;
    }
  }
  m->numrow = static_cast<UWORD>(settings.rows_per_song);
  // The row's effects, at its first tick.
  if (m->patpos == settings.loop_row && loops_left > 0) {
    --loops_left;
    m->patpos = static_cast<UWORD>(settings.loop_back_to - 1);
  } else if (m->patpos == settings.jump_row) {
    m->sngpos = 0;
    m->posjmp = 2;
    m->patpos = 0;
  }
}

// The registered player: the library's tick, or the glue's.
MikMod_player_t the_player = library_tick;  // guarded by library_lock

void registered_tick() {
  if (the_player != nullptr) the_player();
}

// Whether the song is held where it is (hold_song).
std::atomic<bool> song_held{false};

// One update's worth of mixing: one tick of the registered player, unless
// the song is held. The caller holds library_lock.
void mix_one_update() {
  if (playing != nullptr && active && !song_held) registered_tick();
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
  struct InCall {
    InCall() { ++in_call; }
    ~InCall() { --in_call; }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;
  } const call;
  return body();
}

// Pauses or resumes a threaded output: under its device lock, taken while
// the library's lock is held, as the real library's calls do. A caller
// that holds the library's lock and not the device's takes the two in the
// order opposite to SDL's thread: noted (with SDL it may deadlock).
void pause_output(bool pause) {
  if (!settings.threaded_output) return;
  if ((held > 0 || in_call > 0) && device_held == 0) a_bare_pause = true;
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

// SDL's thread: every 2 ms, its device lock, then, unless paused, the
// library's, and one update's worth of mixing.
void run_output_thread() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::lock_guard<std::recursive_mutex> device_lock(device);
    if (!output_running) return;
    if (output_paused) continue;
    const std::lock_guard<std::mutex> lock(library_lock);
    mix_one_update();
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

int output_start() {
  std::unique_lock<std::mutex> lock(state_mutex);
  state_changed.wait(lock, [] { return !opening_hangs; });
  return 0;
}

// The software mixer's stop of a voice, which every output has.
void voice_stop(UBYTE) { append("VoiceStop"); }

// An output the fake library has, under `name`.
MDRIVER named(const char* name, int (*start)() = nullptr) {
  MDRIVER output{};
  output.Name = name;
  output.Version = "1";
  output.Init = start;
  output.VoiceStop = voice_stop;
  output.PlayStart = VC_PlayStart;
  output.PlayStop = VC_PlayStop;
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

BOOL MikMod_InitThreads(void) {
  if (fake::at_music_start != nullptr) fake::at_music_start();
  return 1;
}

void MikMod_Lock(void) {
  if (!library_lock.try_lock()) {
    {
      const std::lock_guard<std::mutex> lock(state_mutex);
      ++lock_waits_seen;
      state_changed.notify_all();
    }
    library_lock.lock();
  }
  ++held;
  ++depth;
}

void MikMod_Unlock(void) {
  --depth;
  --held;
  library_lock.unlock();
}

MikMod_player_t MikMod_RegisterPlayer(MikMod_player_t player) {
  const std::lock_guard<std::mutex> lock(library_lock);
  return std::exchange(the_player, player);
}

int MikMod_SetNumVoices(int music, int sfx) {
  return library_call("MikMod_SetNumVoices " + std::to_string(music) + " " + std::to_string(sfx),
                      [] { return 0; });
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

// The library's exit: the output stopped (which pauses SDL's), then closed.
// SDL's close takes its device lock to tell its thread to end, then waits
// for the thread.
void MikMod_Exit(void) {
  library_call("MikMod_Exit", [] {
    output_stop();
    if (!output_thread.joinable()) return;
    {
      const std::lock_guard<std::recursive_mutex> device_lock(device);
      output_running = false;
    }
    output_thread.join();
  });
}

const char* MikMod_strerror(int code) {
  return code == 0                    ? "no error"
         : code == MMERR_OPENING_FILE ? "Could not open requested file"
                                      : "Some failure";
}

// Waits, before a load reads a byte, while loads are held.
static void wait_while_loads_held() {
  std::unique_lock<std::mutex> lock(state_mutex);
  if (!loads_held) return;
  the_log.emplace_back("load held");
  state_changed.notify_all();
  state_changed.wait(lock, [] { return !loads_held; });
}

// Reads the module through `reader` as a loader would: rewound, then byte
// by byte to its end. A module whose bytes begin with "CUT" is one whose
// sample data the file lacks: the loader reads past the file's end for it,
// and loads it all the same, as the real library does. Fewer than three
// bytes are not a module: too few for any loader to know one, as the real
// library finds of the first bytes of a module. The module is one position
// of settings.rows_per_song rows, set up as the library's Player_Init sets
// a module up, its name the file's first bytes.
MODULE* Player_LoadGeneric(MREADER* reader, int voices, BOOL curious) {
  wait_while_loads_held();
  reader->Seek(reader, 0, SEEK_SET);
  std::string bytes;
  while (reader->Eof(reader) == 0) bytes.push_back(static_cast<char>(reader->Get(reader)));
  if (bytes.rfind("CUT", 0) == 0) {
    char samples[16];
    (void)reader->Read(reader, samples, sizeof samples);
  }
  const std::string entry = "Player_LoadGeneric \"" + bytes + "\" " + std::to_string(voices) + " " +
                            std::to_string(curious);
  return library_call(entry, [&bytes, voices]() -> MODULE* {
    MikMod_errno = 0;
    // Setting the number of voices stops and starts a playing output.
    if (voices > 0 && output_playing) {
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
      if (bytes.size() < 3) {
        MikMod_errno = MMERR_NOT_A_MODULE;
        return nullptr;
      }
    }
    auto* module = static_cast<MODULE*>(std::calloc(1, sizeof(MODULE)));
    module->songname = static_cast<CHAR*>(std::calloc(bytes.size() + 1, 1));
    std::memcpy(module->songname, bytes.data(), bytes.size());
    module->positions = static_cast<UWORD*>(std::calloc(1, sizeof(UWORD)));
    module->numpos = 1;
    module->numchn = 4;
    module->numvoices = 4;
    module->sngspd = 1;
    module->vbtick = module->sngspd;
    module->posjmp = 2;
    module->numrow = static_cast<UWORD>(-1);
    module->loop = 1;
    module->bpm = 125;
    const std::lock_guard<std::mutex> lock(state_mutex);
    modules.insert(module);
    return module;
  });
}

void Player_Start(MODULE* module) {
  library_call(module != nullptr ? "Player_Start" : "Player_Start none", [module] {
    playing = module;
    active = module != nullptr;
    loops_left = 0;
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

// The library's update: one update's worth of mixing, written to the
// output by its own update, as the software mixer does. The updates of the
// music's own outputs are timed.
void MikMod_Update(void) {
  const long long entered = clock_now_us();
  library_call("MikMod_Update", [] {
    {
      std::unique_lock<std::mutex> lock(state_mutex);
      if (output_stalled) {
        ++updates_stalled;
        state_changed.notify_all();
      }
      state_changed.wait(lock, [] { return !output_stalled; });
    }
    if (settings.threaded_output) return;
    mix_one_update();
    if (md_driver->Update != nullptr) md_driver->Update();
  });
  if (!card_paces(md_driver)) return;
  const long long returned = clock_now_us();
  const std::lock_guard<std::mutex> lock(state_mutex);
  if (card_returned_us >= 0) card_pauses.push_back(entered - card_returned_us);
  card_returned_us = returned;
  if (returned - entered >= 1000) card_last_wait = {returned, ticks_mixed};
  state_changed.notify_all();
}

void Player_Stop(void) {
  library_call("Player_Stop", [] {
    output_stop();
    playing = nullptr;
    active = false;
  });
}

void Player_Free(MODULE* module) {
  {
    const std::lock_guard<std::mutex> lock(state_mutex);
    if (modules.erase(module) == 0) a_bad_free = true;
  }
  library_call("Player_Free", [module] {
    if (module == playing) {
      output_stop();
      playing = nullptr;
      active = false;
    }
    std::free(module->songname);
    std::free(module->positions);
    std::free(module);
  });
}

// SDL's device lock, which the glue looks up by name when the library's
// output is SDL's.
void SDL_LockAudio(void);
void SDL_UnlockAudio(void);
void SDL_LockAudio(void) {
  append("SDL_LockAudio");
  device.lock();
  ++device_held;
}
void SDL_UnlockAudio(void) {
  append("SDL_UnlockAudio");
  --device_held;
  device.unlock();
}

}  // extern "C"

// The music's own outputs, as the library's, known by an update of their
// own: the glue's tests do not reach a sound server or a device. Their
// update waits for the card as long as the test says; their failure and
// their opening again are modelled.
MDRIVER card_pulseaudio;
MDRIVER card_alsa;

namespace {
void card_update() {
  const int wait_us = card_wait_us;
  if (wait_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
}
}  // namespace

void card_make(const MDRIVER& pulseaudio, const MDRIVER& alsa) {
  card_pulseaudio = pulseaudio;
  card_pulseaudio.next = nullptr;
  card_pulseaudio.Update = card_update;
  card_alsa = alsa;
  card_alsa.next = nullptr;
  card_alsa.Update = card_update;
}

bool card_paces(const MDRIVER* output) {
  return output != nullptr && output->Name != nullptr && output->Update == card_update;
}

const char* card_failure() { return the_output_failure.load(); }

bool card_reopen() {
  {
    const std::lock_guard<std::mutex> lock(state_mutex);
    reopen_times.push_back(clock_now_us());
  }
  append("card_reopen");
  {
    std::unique_lock<std::mutex> lock(state_mutex);
    state_changed.wait(lock, [] { return !reopening_hangs; });
  }
  if (!reopening_works) return false;
  the_output_failure = nullptr;
  return true;
}

namespace fake {

void (*at_music_start)() = nullptr;

void fail_output(const char* reason) {
  reopening_works = false;
  the_output_failure = reason;
}

void reopen_works() { reopening_works = true; }

void open_hangs() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  opening_hangs = true;
}

void reopen_hangs() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  reopening_hangs = true;
}

int stalled_updates() { return updates_stalled; }

int lock_waits() { return lock_waits_seen; }

void hold_song(bool hold) { song_held = hold; }

void hold_loads(bool hold) {
  const std::lock_guard<std::mutex> lock(state_mutex);
  loads_held = hold;
  state_changed.notify_all();
}

void card_waits(int us) {
  const std::lock_guard<std::mutex> lock(state_mutex);
  card_wait_us = us;
  card_pauses.clear();
}

std::vector<long long> card_pauses_us() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  return card_pauses;
}

CardWait last_card_wait() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  return card_last_wait;
}

std::vector<long long> reopen_tries() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  return reopen_times;
}

std::string playing_song() {
  const std::lock_guard<std::mutex> lock(library_lock);
  return playing != nullptr ? std::string(playing->songname) : std::string();
}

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
  loads_held = false;
  card_wait_us = 0;
  card_returned_us = -1;
  card_pauses.clear();
  card_last_wait = {-1, 0};
  ticks_mixed = 0;
  md_mode = DMODE_16BITS | DMODE_STEREO;
  md_driver = &drv_nos;
  MikMod_errno = 0;
  drv_pulseaudio = named("PulseAudio");
  drv_sdl = named("SDL");
  drv_nos = named("Nosound");
  output_playing = false;
  loops = 0;
  loops_left = 0;
  the_output_failure = nullptr;
  reopening_works = false;
  opening_hangs = false;
  reopening_hangs = false;
  updates_stalled = 0;
  lock_waits_seen = 0;
  reopen_times.clear();
  song_held = false;
  state_changed.notify_all();  // a reopen that hung returns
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
    if (entry != "Player_Active" && entry != "MikMod_Update" && entry != "VoiceStop") {
      calls.push_back(entry);
    }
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

bool bare_pause() { return a_bare_pause; }

int modules_left() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  return static_cast<int>(modules.size());
}

bool bad_free() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  return a_bad_free;
}

void forget_findings() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  a_bare_pause = false;
  modules.clear();
  a_bad_free = false;
}

int inits_done() { return inits; }

int lock_depth() { return depth; }

sigset_t init_mask() {
  const std::lock_guard<std::mutex> lock(state_mutex);
  return mask_at_init;
}

}  // namespace fake
