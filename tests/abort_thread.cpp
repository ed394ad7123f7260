// abort_thread.cpp - preloaded into a program by the tests (LD_PRELOAD): a
// thread of the program's own that, INTRO_TEST_ABORT_AFTER_US microseconds
// after the program starts, writes a line on standard error and calls
// abort(), as a library's thread that gives up does. It starts with every
// signal blocked, as the music's player does; abort() unblocks SIGABRT in
// it. Without the variable, nothing starts.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

namespace {

// The line the thread writes before it aborts.
constexpr char kLine[] = "test thread: giving up\n";

void* give_up(void* after) {
  const long us = reinterpret_cast<long>(after);
  const timespec pause = {us / 1000000, us % 1000000 * 1000};
  nanosleep(&pause, nullptr);
  if (write(STDERR_FILENO, kLine, sizeof kLine - 1) < 0) std::abort();
  std::abort();
}

__attribute__((constructor)) void start_thread() {
  const char* after = std::getenv("INTRO_TEST_ABORT_AFTER_US");
  if (after == nullptr) return;
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, give_up,
                     reinterpret_cast<void*>(std::strtol(after, nullptr, 10))) == 0) {
    pthread_detach(thread);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
