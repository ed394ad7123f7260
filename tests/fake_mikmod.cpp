#include "tests/fake_mikmod.h"

#include <mikmod.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "tests/fake_clock.h"

namespace fake {

Library library;

namespace {

void log_sleep(long long us) { library.log.push_back("usleep " + std::to_string(us)); }

bool is_sleep(const std::string& entry) { return entry.rfind("usleep", 0) == 0; }

}  // namespace

void reset() {
  library = Library{};
  reset_clock();
  clock.on_sleep = log_sleep;
}

std::vector<std::string> calls_without_sleeps() {
  std::vector<std::string> calls;
  for (const std::string& entry : library.log) {
    if (!is_sleep(entry)) calls.push_back(entry);
  }
  return calls;
}

std::vector<std::string> sleeps() {
  std::vector<std::string> found;
  for (const std::string& entry : library.log) {
    if (is_sleep(entry)) found.push_back(entry);
  }
  return found;
}

}  // namespace fake

namespace {

MODULE* playing = nullptr;
bool active = false;

void ignore_signal(int) {}

// The real library's calls take its lock themselves; one made while the
// program holds it through MikMod_Lock would deadlock there.
void locking_call(const std::string& entry) {
  if (fake::library.lock_depth > 0) fake::library.locked_call = true;
  fake::library.log.push_back(entry);
}

int no_output_start() { return 0; }

// An output the fake library has, under `name`.
MDRIVER named(const char* name, int (*start)() = nullptr) {
  MDRIVER output{};
  output.Name = const_cast<CHAR*>(name);
  output.Version = const_cast<CHAR*>("1");
  output.Init = start;
  return output;
}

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

void MikMod_Lock(void) { ++fake::library.lock_depth; }

void MikMod_Unlock(void) { --fake::library.lock_depth; }

void MikMod_RegisterDriver(MDRIVER* driver) {
  if (driver->Name == nullptr) return;
  fake::library.outputs.emplace_back(driver->Name);
  fake::library.registered.push_back(driver);
}

void MikMod_RegisterAllLoaders(void) {
  fake::library.log.emplace_back("MikMod_RegisterAllLoaders");
}

int MikMod_Init(const CHAR* parameters) {
  fake::library.log.push_back("MikMod_Init \"" + std::string(parameters) + "\" md_mode " +
                              std::to_string(md_mode));
  if (fake::library.init_takes_signals) {
    std::signal(SIGINT, ignore_signal);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  }
  if (fake::library.init_result != 0) MikMod_errno = fake::library.error;
  return fake::library.init_result;
}

void MikMod_Exit(void) { locking_call("MikMod_Exit"); }

const char* MikMod_strerror(int code) {
  return code == 0                    ? "no error"
         : code == MMERR_OPENING_FILE ? "Could not open requested file"
                                      : "Some failure";
}

MODULE* Player_LoadMem(const char* buffer, int length, int voices, BOOL curious) {
  locking_call("Player_LoadMem \"" + std::string(buffer, static_cast<size_t>(length)) + "\" " +
               std::to_string(voices) + " " + std::to_string(curious));
  if (fake::library.loads_that_fail > 0) {
    --fake::library.loads_that_fail;
    MikMod_errno = fake::library.error;
    return nullptr;
  }
  auto* module = static_cast<MODULE*>(std::calloc(1, sizeof(MODULE)));
  module->numvoices = 2;
  return module;
}

void Player_Start(MODULE* module) {
  locking_call(module != nullptr ? "Player_Start" : "Player_Start none");
  playing = module;
  active = module != nullptr;
  fake::library.updates_this_song = 0;
}

BOOL Player_Active(void) {
  locking_call("Player_Active");
  return active ? 1 : 0;
}

void MikMod_Update(void) {
  locking_call("MikMod_Update");
  fake::clock.now_us += fake::library.next_update_waits_us;
  fake::library.next_update_waits_us = 0;
  if (playing == nullptr) return;
  playing->sngtime += fake::library.ticks_per_update;
  if (++fake::library.updates_this_song >= fake::library.updates_per_song) active = false;
}

void Player_Stop(void) {
  locking_call("Player_Stop");
  playing = nullptr;
  active = false;
}

void Player_Free(MODULE* module) {
  locking_call(module == playing ? "Player_Free playing" : "Player_Free");
  std::free(module);
}

// SDL's device lock, which the glue looks up by name when the library's
// output is SDL's.
void SDL_LockAudio(void);
void SDL_UnlockAudio(void);
void SDL_LockAudio(void) { fake::library.log.emplace_back("SDL_LockAudio"); }
void SDL_UnlockAudio(void) { fake::library.log.emplace_back("SDL_UnlockAudio"); }

}  // extern "C"
