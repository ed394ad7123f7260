// fake_intro.cpp - what turns `intro` (programs/main_intro.cpp, the driver
// and the music as they are) linked with the fake library (fake_mikmod.h)
// into a program whose sound output is in a state of the test's choosing:
// states that a real sound server takes only at a moment of its own, here
// at a moment the test can wait for. Used whole, as a user runs `intro`.
//
// INTRO_FAKE_OUTPUT names the state; the output is the music's own
// card-paced PulseAudio output, whose updates wait 20 ms for the card:
//   healthy           it plays on;
//   open-hangs        its start never returns: the music never opens;
//   write-hangs       after 20 updates, the next one never returns, holding
//                     the library's lock, as a write to a stalled server
//                     does;
//   reopen-hangs      after 20 updates, the output fails for good
//                     ("Connection terminated"), and opening it again never
//                     returns;
//   write-returns-at-exit
//                     as write-hangs, and the update returns as the
//                     process's exit begins: an output that comes back as
//                     the process ends.
// INTRO_FAKE_EVENTS names a folder in which an empty file marks each moment
// the test may wait for: "playing" after 20 updates, "stalled" once an
// update waits in the stall, "reopening" once the reopen has begun, and,
// in a stall, "locked-out" once another thread waits for the library's lock
// that the stalled update holds (the song's watcher, once the module file
// has changed).
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/fake_mikmod.h"

namespace {

using Log = std::vector<std::string>;

// Long enough to be for good in any run of a test.
constexpr double kForGood = 3600;

// Updates of a healthy output before the state comes.
constexpr long kHealthyUpdates = 20;

void mark(const char* event) {
  const char* const folder = std::getenv("INTRO_FAKE_EVENTS");
  if (folder == nullptr) return;
  const std::string path = std::string(folder) + "/" + event;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

void release_output_at_exit() { fake::release_output(); }

// Brings the state and marks its moments, on a thread of its own.
void bring_state(const std::string& state) {
  (void)fake::wait_for_entry("MikMod_Update", kHealthyUpdates, kForGood);
  mark("playing");
  if (state == "reopen-hangs") {
    fake::reopen_hangs();
    fake::fail_output("Connection terminated");
    if (fake::wait_for_entry("card_reopen", 1, kForGood)) mark("reopening");
    return;
  }
  if (state != "write-hangs" && state != "write-returns-at-exit") return;
  fake::stall_output();
  (void)fake::wait_for([](const Log&) { return fake::stalled_updates() > 0; }, kForGood);
  // Registered after every static object was made, so it runs first of
  // all at exit, before anything is destroyed.
  if (state == "write-returns-at-exit") std::atexit(release_output_at_exit);
  const int waits = fake::lock_waits();
  mark("stalled");
  if (fake::wait_for([waits](const Log&) { return fake::lock_waits() > waits; }, kForGood)) {
    mark("locked-out");
  }
}

void set_up_output() {
  fake::Settings settings;
  settings.ticks_per_update = 24;  // about 23 ms of song an update
  fake::reset(settings);
  fake::give_pulseaudio(fake::Server::kPresent);
  fake::card_waits(20000);
  const char* const state = std::getenv("INTRO_FAKE_OUTPUT");
  if (state != nullptr && std::string(state) == "open-hangs") fake::open_hangs();
  // Every signal blocked on the state's thread, as on the music's, so that
  // the signals that end the intro reach its main thread.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread(bring_state, std::string(state != nullptr ? state : "healthy")).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Set before main: the music's start calls it.
const bool installed = [] {
  fake::at_music_start = set_up_output;
  return true;
}();

}  // namespace
