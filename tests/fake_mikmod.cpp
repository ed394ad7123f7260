#include "tests/fake_mikmod.h"

#include <mikmod.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace fake {

Library library;

void reset() { library = Library{}; }

std::vector<std::string> calls_without_sleeps() {
  std::vector<std::string> calls;
  for (const std::string& entry : library.log) {
    if (entry.rfind("usleep", 0) != 0) calls.push_back(entry);
  }
  return calls;
}

}  // namespace fake

namespace {

MODULE* playing = nullptr;
bool active = false;

void ignore_signal(int) {}

}  // namespace

extern "C" {

UWORD md_mode = DMODE_16BITS | DMODE_STEREO;
int MikMod_errno = 0;

void MikMod_RegisterAllDrivers(void) {
  fake::library.log.emplace_back("MikMod_RegisterAllDrivers");
}
void MikMod_RegisterAllLoaders(void) {
  fake::library.log.emplace_back("MikMod_RegisterAllLoaders");
}

int MikMod_Init(const CHAR* parameters) {
  fake::library.log.push_back("MikMod_Init \"" + std::string(parameters) + "\" md_mode " +
                              std::to_string(md_mode));
  if (fake::library.init_takes_sigint) std::signal(SIGINT, ignore_signal);
  if (fake::library.init_result != 0) MikMod_errno = fake::library.error;
  return fake::library.init_result;
}

void MikMod_Exit(void) { fake::library.log.emplace_back("MikMod_Exit"); }

const char* MikMod_strerror(int code) {
  return code == 0 ? "no error" : code == 17 ? "Could not open requested file" : "Some failure";
}

MODULE* Player_Load(const CHAR* name, int voices, BOOL curious) {
  fake::library.log.push_back("Player_Load " + std::string(name) + " " + std::to_string(voices) +
                              " " + std::to_string(curious));
  if (fake::library.loads_that_fail > 0) {
    --fake::library.loads_that_fail;
    MikMod_errno = fake::library.error;
    return nullptr;
  }
  return static_cast<MODULE*>(std::calloc(1, sizeof(MODULE)));
}

void Player_Start(MODULE* module) {
  fake::library.log.emplace_back(module != nullptr ? "Player_Start" : "Player_Start none");
  playing = module;
  active = module != nullptr;
  fake::library.updates_this_song = 0;
}

BOOL Player_Active(void) {
  fake::library.log.emplace_back("Player_Active");
  return active ? 1 : 0;
}

void MikMod_Update(void) {
  fake::library.log.emplace_back("MikMod_Update");
  fake::library.clock_us += fake::library.next_update_waits_us;
  fake::library.next_update_waits_us = 0;
  if (playing == nullptr) return;
  playing->sngtime += fake::library.ticks_per_update;
  if (++fake::library.updates_this_song >= fake::library.updates_per_song) active = false;
}

void Player_Stop(void) {
  fake::library.log.emplace_back("Player_Stop");
  playing = nullptr;
  active = false;
}

void Player_Free(MODULE* module) {
  fake::library.log.emplace_back("Player_Free");
  std::free(module);
}

// The sleeps only log and move the fake clock on.
int usleep(useconds_t microseconds) {
  fake::library.log.push_back("usleep " + std::to_string(microseconds));
  fake::library.clock_us += microseconds;
  return 0;
}

int clock_gettime(clockid_t, struct timespec* now) noexcept {
  now->tv_sec = static_cast<time_t>(fake::library.clock_us / 1000000);
  now->tv_nsec = static_cast<long>(fake::library.clock_us % 1000000 * 1000);
  return 0;
}

}  // extern "C"
