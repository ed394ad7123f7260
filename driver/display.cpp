// display.cpp - plain frames, or frames in place on the alternate screen,
// and the terminal given back on every way out.
#include "driver/display.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "toolkit/fd_stream.h"

const char display_take_bytes[] = "\33[?1049h\33[?25l";
const char display_give_back_bytes[] = "\33[?2026l\33[?1049l\33[?25h";
const char display_frame_start[] = "\33[?2026h";
const char display_frame_end[] = "\33[?2026l";
const char display_clear_bytes[] = "\33[2J";
const char display_home_bytes[] = "\33[H";

namespace {

// Every signal with a handler here (handler_of), and the actions they had
// before: four that end the process by default, the stop from the keyboard
// and the one that continues a stopped process.
constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
struct sigaction actions_before[std::size(kWatchedSignals)];
bool replaced[std::size(kWatchedSignals)];

// The display the handlers act on, set by display_watch.
Display* watched = nullptr;

// A byte offset past any frame's last byte: canvas_print then puts nothing.
constexpr size_t kNoByte = SIZE_MAX;

// Writes a NUL-terminated sequence straight to the descriptor, waiting out
// a slow terminal. A failure is ignored: the terminal is gone or refuses
// bytes, and nothing is left to tell. Async-signal-safe (write and poll).
void send(int fd, const char* bytes) { (void)fd_write_all(fd, bytes, std::strlen(bytes)); }

// Whether the process may draw on the terminal now: it is in the terminal's
// foreground, or the terminal is not its controlling terminal (nothing
// then puts it in the background). Async-signal-safe.
bool in_front(int fd) {
  const pid_t front = tcgetpgrp(fd);
  return front < 0 || front == getpgrp();
}

// The signals of kWatchedSignals, as a set.
sigset_t watched_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kWatchedSignals) sigaddset(&set, signal);
  return set;
}

// Gives the screen back if it is shown. Called with the watched signals
// blocked, or from a handler (during which they are).
void give_back_now(Display* display) {
  if (display->shown == 0) return;
  send(display->fd, display_give_back_bytes);
  display->shown = 0;
}

// Takes the screen if the frames are wanted, it is not shown and the
// process is in front. Called like give_back_now.
void take_now(Display* display) {
  if (display->wanted == 0 || display->shown != 0 || !in_front(display->fd)) return;
  send(display->fd, display_take_bytes);
  display->shown = 1;
}

// Takes the screen again after a stop. The next frame clears it: a frame
// that the stop cut short may have left its rest at the cursor, anywhere.
void take_again(Display* display) {
  if (display->shown != 0) return;
  take_now(display);
  if (display->shown != 0) display->clear = 1;
}

// Lets `signal`'s default action happen now: stop, or end the process.
// Called from its handler, where it is blocked.
void act_by_default(int signal) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  sigaction(signal, &by_default, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal);
}

// Installs `handler` for `signal`, with every watched signal blocked while
// it runs; SA_RESTART, so that a read or write it interrupts goes on.
void install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = watched_set();
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT: the terminal back, then the default
// action, which ends the process by this signal.
void on_ending_signal(int signal) {
  const int saved = errno;
  if (watched != nullptr) give_back_now(watched);
  act_by_default(signal);
  errno = saved;  // reached only if the action did not end the process
}

// SIGTSTP: the terminal back, then stopped as by default; once continued,
// the handler again and the screen taken again if the process is in front.
// A process whose group the kernel will not stop (an orphaned one) goes on
// at once.
void on_stop_signal(int signal) {
  const int saved = errno;
  if (watched != nullptr) give_back_now(watched);
  act_by_default(signal);
  install(signal, on_stop_signal);
  if (watched != nullptr) take_again(watched);
  errno = saved;
}

// SIGCONT: the screen again, after a stop that gave it back (a SIGCONT
// during the SIGTSTP handler's stop takes it here, first).
void on_continue_signal(int) {
  const int saved = errno;
  if (watched != nullptr) take_again(watched);
  errno = saved;
}

// What display_watch installs for `signal`.
void (*handler_of(int signal))(int) {
  if (signal == SIGTSTP) return on_stop_signal;
  if (signal == SIGCONT) return on_continue_signal;
  return on_ending_signal;
}

// Blocks the watched signals for the lifetime of the object, so that no
// handler runs between a sequence written and the flag that says so.
class WatchedSignalsBlocked {
 public:
  WatchedSignalsBlocked() {
    const sigset_t set = watched_set();
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~WatchedSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  WatchedSignalsBlocked(const WatchedSignalsBlocked&) = delete;
  WatchedSignalsBlocked& operator=(const WatchedSignalsBlocked&) = delete;

 private:
  sigset_t before_{};
};

}  // namespace

void display_init(Display* display, int fd, bool in_place_asked) {
  display->fd = fd;
  display->in_place = in_place_asked && isatty(fd) != 0;
  display->stream = nullptr;
  display->wanted = 0;
  display->shown = 0;
  display->clear = 0;
}

void display_watch(Display* display) {
  if (!display->in_place) return;
  watched = display;
  for (size_t i = 0; i < std::size(kWatchedSignals); ++i) {
    const int signal = kWatchedSignals[i];
    sigaction(signal, nullptr, &actions_before[i]);
    replaced[i] = actions_before[i].sa_handler != SIG_IGN;
    if (replaced[i]) install(signal, handler_of(signal));
  }
}

void display_take(Display* display, FILE* stream) {
  display->stream = stream;
  if (!display->in_place) return;
  std::fflush(stream);
  const WatchedSignalsBlocked blocked;
  display->wanted = 1;
  take_now(display);
}

void display_redraw(Display* display) { display->clear = 1; }

void display_present(Display* display, Canvas* canvas) {
  FILE* stream = display->stream;
  if (!display->in_place) {
    canvas_present(canvas, stream);
    return;
  }
  if (display->shown == 0) {
    // A job that `fg` brings back while it runs gets no SIGCONT: being in
    // front again is seen here, between two frames.
    const WatchedSignalsBlocked blocked;
    take_again(display);
  }
  if (display->shown == 0) {
    canvas_print(canvas, stream, kNoByte);
    return;
  }
  std::fputs(display_frame_start, stream);
  if (display->clear != 0) {
    display->clear = 0;  // before the bytes: a signal that sets it again counts for the next
    std::fputs(display_clear_bytes, stream);
  }
  std::fputs(display_home_bytes, stream);
  canvas_print(canvas, stream, 1);
  std::fputs(display_frame_end, stream);
  std::fflush(stream);
}

void display_give_back(Display* display) {
  if (!display->in_place) return;
  // What the stream holds goes first; a stream that failed holds nothing
  // that can still go.
  if (display->stream != nullptr) std::fflush(display->stream);
  const WatchedSignalsBlocked blocked;
  give_back_now(display);
  display->wanted = 0;
  if (watched != display) return;
  for (size_t i = 0; i < std::size(kWatchedSignals); ++i) {
    if (replaced[i]) sigaction(kWatchedSignals[i], &actions_before[i], nullptr);
    replaced[i] = false;
  }
  watched = nullptr;
}
