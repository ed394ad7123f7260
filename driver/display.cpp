// display.cpp - plain frames, or frames in place on the alternate screen,
// and the terminal given back on every way out.
#include "driver/display.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>

#include "toolkit/clock.h"

const char display_take_bytes[] = "\33[?1049h\33[?25l\33[?2004h";
const char display_give_back_bytes[] = "\33[?2026l\33[?2004l\33[?1049l\33[?25h";
const char display_frame_start[] = "\33[?2026h";
const char display_frame_end[] = "\33[?2026l";
const char display_clear_bytes[] = "\33[2J";
const char display_home_bytes[] = "\33[H";

namespace {

// Every signal with a handler here (handler_of), and the actions they had
// before: four that end the process by default, abort's (whose message,
// written just before, would stay in the held standard error), the stop
// from the keyboard and the one that continues a stopped process.
constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGTSTP, SIGCONT};
struct sigaction actions_before[std::size(kWatchedSignals)];
bool replaced[std::size(kWatchedSignals)];

// The display the handlers act on, set by display_watch, and the thread that
// set it, the display's; read by the handlers of any thread.
std::atomic<Display*> watched{nullptr};
std::atomic<pid_t> display_thread{0};
// Lock-free, as a handler's atomics must be.
static_assert(std::atomic<Display*>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// A stop signal kept pending, and blocked, in the display's thread while the
// handlers are installed, as the mark of SIGCONTs (mark_continues); whether
// it can be (it is not ignored), and the display thread's mask before.
constexpr int kContinueMark = SIGTTIN;
bool mark_usable = false;
sigset_t mask_before_mark;

// A byte offset past any frame's last byte: canvas_print then puts nothing.
constexpr size_t kNoByte = SIZE_MAX;

// A deadline that never comes: waiting for the terminal as long as it takes.
constexpr int64_t kNoDeadline = -1;

// The name the anonymous file of standard error shows in /proc.
constexpr char kHeldFileName[] = "intro-standard-error";

// What a terminal in bracketed-paste mode (DEC private mode 2004) sends
// around a paste.
constexpr char kPasteStart[] = "\33[200~";
constexpr char kPasteEnd[] = "\33[201~";
constexpr size_t kPasteMarkerSize = sizeof kPasteStart - 1;

// How long the keyboard may stay silent in the middle of a paste before the
// rest of it is taken as never coming, when the terminal is given back.
constexpr int64_t kPasteSilenceUs = 250000;

// How long a handler in another thread than the display's waits for the
// display's thread to end the process, before it does so itself.
constexpr int64_t kForwardWaitUs = 4 * kDisplayHandlerWaitUs;

// How a write to the terminal may wait for room: until `deadline_us` on the
// monotonic clock (or for ever), with the signal mask `open` while it waits
// (null: the mask as it is). The display's own calls run with the handled
// signals blocked and wait with them open, so that a handler runs only
// while they wait, never in the middle of a change of the display's state;
// a handler waits with them blocked, up to its deadline.
struct Wait {
  int64_t deadline_us;
  const sigset_t* open;
};

// The wait of a handler, from now.
Wait handler_wait() { return {clock_now_us() + kDisplayHandlerWaitUs, nullptr}; }

// A descriptor on the terminal for asking and setting its state, which
// stays on the terminal while the frames' descriptor is muted (mute_frames):
// the display's own, or else the copy of the frames' descriptor as found,
// or else the frames' own.
int terminal_of(const Display* display) {
  if (display->own_fd >= 0) return display->own_fd;
  return display->frames_saved_fd >= 0 ? display->frames_saved_fd : display->fd;
}

// Whether the process is in the terminal's foreground, or the terminal is
// not its controlling terminal (nothing then puts it in the background):
// it may set the terminal's modes and read the keyboard. Async-signal-safe.
bool in_front(const Display* display) {
  const pid_t front = tcgetpgrp(terminal_of(display));
  return front < 0 || front == getpgrp();
}

// Whether the process may draw on the terminal now: in front, or in a
// process group that no shell will bring to the front (display_take), as
// under `timeout` in a script, where the plain frames are drawn too.
// Async-signal-safe.
bool may_draw(const Display* display) { return display->front_may_come == 0 || in_front(display); }

// Whether descriptor `other` is the terminal that `fd` is: the same device,
// or both the process's controlling terminal (tcgetsid answers only for
// that), which /dev/tty also is under a device number of its own.
bool same_terminal(int fd, int other) {
  struct stat terminal {};
  struct stat that {};
  if (isatty(other) == 0 || fstat(fd, &terminal) != 0 || fstat(other, &that) != 0 ||
      !S_ISCHR(that.st_mode)) {
    return false;
  }
  return that.st_rdev == terminal.st_rdev || (tcgetsid(fd) >= 0 && tcgetsid(other) >= 0);
}

// The signals of kWatchedSignals, as a set.
sigset_t watched_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kWatchedSignals) sigaddset(&set, signal);
  return set;
}

// --- Writing to the terminal without waiting longer than allowed ---------------

// What write_some did.
constexpr ssize_t kAskAgain = 0;  // nothing written: a signal cut the wait short
constexpr ssize_t kGiveUp = -1;   // the deadline passed, or the terminal failed for good

// Waits for room on the terminal as `wait` allows, then writes what it
// takes of `size` > 0 bytes: on the display's own non-blocking descriptor
// as much as it takes; on a shared, blocking one (when the terminal could
// not be opened again) a single byte, which poll has said it takes.
// Returns the count written, kAskAgain or kGiveUp. Async-signal-safe.
ssize_t write_some(const Display* display, const char* bytes, size_t size, Wait wait) {
  const bool own = display->own_fd >= 0;
  pollfd ready = {terminal_of(display), POLLOUT, 0};
  timespec timeout{};
  const timespec* bound = nullptr;
  if (wait.deadline_us != kNoDeadline) {
    const int64_t left = wait.deadline_us - clock_now_us();
    if (left <= 0) return kGiveUp;
    timeout.tv_sec = left / kMicrosPerSecond;
    timeout.tv_nsec = left % kMicrosPerSecond * 1000;
    bound = &timeout;
  }
  const int got = ppoll(&ready, 1, bound, wait.open);
  if (got == 0) return kGiveUp;
  if (got < 0) return errno == EINTR ? kAskAgain : kGiveUp;
  // A terminal that has gone says so here, with the write's error.
  const ssize_t written = write(ready.fd, bytes, own ? size : 1);
  if (written > 0) return written;
  return written < 0 && (errno == EAGAIN || errno == EINTR) ? kAskAgain : kGiveUp;
}

// Adds a NUL-terminated sequence to what goes to the terminal next, after
// what is still there: the rest of a sequence cut short is written before
// any other, so that no piece of one lands as text. A sequence that finds
// no room (the terminal took nothing through many stops) is dropped.
void post(Display* display, const char* bytes) {
  const size_t size = std::strlen(bytes);
  const size_t waiting = display->outbox_end - display->outbox_start;
  std::memmove(display->outbox, display->outbox + display->outbox_start, waiting);
  display->outbox_start = 0;
  display->outbox_end = waiting;
  if (sizeof display->outbox - waiting < size) return;
  std::memcpy(display->outbox + waiting, bytes, size);
  display->outbox_end = waiting + size;
  display->unsent = 1;
}

// Writes out the sequences posted. False when `wait` ended first (what is
// left stays for the next time) or the terminal failed.
bool send_posted(Display* display, Wait wait) {
  while (display->outbox_start < display->outbox_end) {
    const ssize_t written = write_some(display, display->outbox + display->outbox_start,
                                       display->outbox_end - display->outbox_start, wait);
    if (written == kGiveUp) return false;
    display->outbox_start += static_cast<size_t>(written);
  }
  display->unsent = 0;
  return true;
}

// --- Standard error ------------------------------------------------------------

// Points standard error at the held file, when there is one.
void hold_error(Display* display) {
  if (display->held_fd < 0 || display->error_held != 0) return;
  if (dup2(display->held_fd, display->error_fd) >= 0) display->error_held = 1;
}

// Points standard error back at the terminal.
void point_error_back(Display* display) {
  if (display->error_held == 0) return;
  dup2(display->error_saved_fd, display->error_fd);
  display->error_held = 0;
}

// Writes out what standard error got while held, points it back, then
// writes out what came meanwhile: in order, each byte once (the count
// written is kept). When `wait` ends first, or the terminal fails, standard
// error points back all the same and the rest waits for the next time;
// false then.
bool release_error(Display* display, Wait wait) {
  if (display->held_fd < 0) return true;
  char chunk[512];
  for (;;) {
    const ssize_t got = pread(display->held_fd, chunk, sizeof chunk, display->held_written);
    if (got <= 0) {  // all written out (or the file unreadable: nothing to write)
      if (display->error_held == 0) return true;
      point_error_back(display);
      continue;
    }
    const ssize_t written = write_some(display, chunk, static_cast<size_t>(got), wait);
    if (written == kGiveUp) {
      point_error_back(display);
      return false;
    }
    display->held_written += written;
  }
}

// --- The keyboard --------------------------------------------------------------

// `modes` with echo and line editing off: reads return at once with what
// was typed (VMIN and VTIME 0).
termios without_editing(termios modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  return modes;
}

// Keeps the keyboard's modes and turns its echo and line editing off; only
// in front, where setting them stops no one.
void take_keys(Display* display) {
  if (display->keyboard_fd < 0 || display->keys_taken != 0 || !in_front(display)) return;
  termios modes{};
  if (tcgetattr(display->keyboard_fd, &modes) != 0) return;
  display->modes_found = modes;
  const termios taken = without_editing(modes);
  if (tcsetattr(display->keyboard_fd, TCSANOW, &taken) == 0) display->keys_taken = 1;
}

// Turns echo and line editing off again where they came back while the
// keyboard was the display's: a stop that no handler sees (SIGSTOP), during
// which the shell put its own modes back, or `stty` from elsewhere. The
// modes to put back at the end stay those first found. Returns whether they
// had to be set.
bool keep_keys(Display* display) {
  termios modes{};
  if (display->keys_taken == 0 || !in_front(display) ||
      tcgetattr(display->keyboard_fd, &modes) != 0) {
    return false;
  }
  const termios taken = without_editing(modes);
  if (modes.c_lflag == taken.c_lflag && modes.c_cc[VMIN] == taken.c_cc[VMIN] &&
      modes.c_cc[VTIME] == taken.c_cc[VTIME]) {
    return false;
  }
  return tcsetattr(display->keyboard_fd, TCSANOW, &taken) == 0;
}

// Follows the paste markers through `size` keys read: whether a `q` was
// among them outside every paste. A marker may come cut between two reads.
bool scan_keys(Display* display, const char* keys, size_t size) {
  bool quit = false;
  for (size_t i = 0; i < size; ++i) {
    const char key = keys[i];
    const char* marker = display->pasting != 0 ? kPasteEnd : kPasteStart;
    if (key == marker[display->paste_matched]) {
      if (++display->paste_matched == kPasteMarkerSize) {
        display->pasting = display->pasting != 0 ? 0 : 1;
        display->paste_matched = 0;
      }
      continue;
    }
    display->paste_matched = key == marker[0] ? 1 : 0;
    if (display->pasting == 0 && key == 'q') quit = true;
  }
  return quit;
}

// Reads and drops what a paste begun while the keyboard was the display's
// still brings, up to its end marker: the terminal may still be sending it,
// and the rest would reach the shell. Gives up once the keyboard has been
// silent for kPasteSilenceUs, or when `wait` ends.
void drop_paste(Display* display, Wait wait) {
  char keys[512];
  while (display->pasting != 0) {
    int64_t left = kPasteSilenceUs;
    if (wait.deadline_us != kNoDeadline) {
      left = std::min(left, wait.deadline_us - clock_now_us());
      if (left <= 0) return;
    }
    const timespec timeout = {left / kMicrosPerSecond, left % kMicrosPerSecond * 1000};
    pollfd typed = {display->keyboard_fd, POLLIN, 0};
    const int got = ppoll(&typed, 1, &timeout, wait.open);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || (typed.revents & POLLIN) == 0) return;
    const ssize_t read_now = read(display->keyboard_fd, keys, sizeof keys);
    if (read_now <= 0) return;
    (void)scan_keys(display, keys, static_cast<size_t>(read_now));
  }
}

// Drops the keys not read yet, and the rest of a paste under way, and puts
// the modes back as found. A process that was put in the background
// meanwhile (stopped from outside, then `bg`) leaves the modes to the
// shell, which has the terminal now: it would only be stopped for trying.
void give_keys_back(Display* display, Wait wait) {
  if (display->keys_taken == 0) return;
  display->keys_taken = 0;
  if (!in_front(display)) return;
  drop_paste(display, wait);
  display->pasting = 0;
  display->paste_matched = 0;
  tcflush(display->keyboard_fd, TCIFLUSH);
  tcsetattr(display->keyboard_fd, TCSANOW, &display->modes_found);
}

// --- The frames' descriptor while the shell has the terminal -------------------

// Points the frames' descriptor at /dev/null: a frame that a stop cut short
// goes on being written once the process is continued, and after `bg` its
// rest would land on the shell's screen. Only with another descriptor on
// the terminal (terminal_of), which the display asks and writes instead.
void mute_frames(Display* display) {
  if (display->frames_muted != 0 || display->null_fd < 0 || display->frames_saved_fd < 0) {
    return;
  }
  if (dup2(display->null_fd, display->fd) >= 0) display->frames_muted = 1;
}

// Points the frames' descriptor back at the terminal.
void unmute_frames(Display* display) {
  if (display->frames_muted == 0) return;
  dup2(display->frames_saved_fd, display->fd);
  display->frames_muted = 0;
}

// --- Taking and giving back ------------------------------------------------------

// Takes the terminal if the frames are wanted, it is not taken and the
// process is in front: standard error held first, so that no line lands on
// the alternate screen, then the keyboard, then the screen. Called with the
// handled signals blocked, or from a handler (during which they are). Never
// once an ending signal has given the terminal back.
void take_now(Display* display, Wait wait) {
  if (display->wanted == 0 || display->ending != 0 || display->shown != 0 || !may_draw(display)) {
    return;
  }
  display->shown = 1;  // before the bytes: a handler in the wait gives back what went out
  unmute_frames(display);
  hold_error(display);
  take_keys(display);
  post(display, display_take_bytes);
  (void)send_posted(display, wait);
}

// Gives the terminal back if it is taken: the screen, then the keyboard's
// modes (the rest of a paste dropped first), then what standard error held,
// on the normal screen. Also writes out what a give-back or a take cut
// short by a handler (or a handler's deadline) left. Called like take_now.
void give_back_now(Display* display, Wait wait) {
  const bool taken = display->shown != 0;
  if (taken) {
    display->shown = 0;
    post(display, display_give_back_bytes);
  }
  (void)send_posted(display, wait);
  if (taken) give_keys_back(display, wait);
  (void)release_error(display, wait);
}

// Takes the terminal again after a stop. The next frame clears the screen:
// a frame that the stop cut short may have left its rest at the cursor,
// anywhere.
void take_again(Display* display, Wait wait) {
  if (display->shown != 0) return;
  take_now(display, wait);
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

// Whether `signal` is pending for the calling thread or the process.
bool is_pending(int signal) {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

// Leaves the mark of the SIGCONTs to come (kContinueMark, kept blocked in the
// display's thread): the kernel drops every pending stop signal when a
// SIGCONT is sent, the mark with them, so that a SIGCONT leaves its trace
// even once the kernel has dropped the SIGCONT itself (which a stop signal
// sent after it does). Sending the mark drops a pending SIGCONT in turn:
// it is left only where that SIGCONT has been seen to. Called from the
// display's thread.
void mark_continues() {
  if (mark_usable) tgkill(getpid(), gettid(), kContinueMark);
}

// Stops the process as `signal`'s default action would, from its handler,
// unless a SIGCONT came since the signal (the handler ran with SIGCONT
// blocked, and the kernel drops a pending SIGCONT when a stop signal is
// sent, so the process would stay stopped for good). The stop is sent while
// `signal` is still blocked, so that a SIGCONT that comes after it drops it;
// one that comes before it shows pending or, dropped by the stop, by the
// mark gone. Which leaves one case to chance, the other way round: a
// SIGCONT that came just before the stop signal, while the display's thread
// had SIGCONT blocked, lets the process go on instead of stopping.
void stop_by_default(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  if (is_pending(SIGCONT)) return;
  tgkill(getpid(), gettid(), signal);
  if (mark_usable && !is_pending(kContinueMark)) {
    action.sa_handler = SIG_IGN;  // drops the stop, still pending
    sigaction(signal, &action, nullptr);
    return;
  }
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);  // the stop, if still pending
}

// Whether the handler runs in another thread than the display's (a thread
// that calls abort(), one that takes a signal sent to the process): it then
// sends `signal` on to the display's thread, where handlers run only between
// two changes of the display's state, so that no two threads change it at
// once. An ending signal's handler then waits for the end there.
bool forwarded(int signal) {
  const pid_t thread = display_thread.load();
  if (watched.load() == nullptr || thread <= 0 || gettid() == thread) return false;
  tgkill(getpid(), thread, signal);
  return true;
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

// Starts the terminal's output again if it was stopped, by Ctrl-S (XOFF)
// or by tcflow: the kernel starts output stopped by XOFF when XON/XOFF is
// turned off, so the modes go without IXON for a moment and then back as
// they were. Only in front, where changing the modes stops no one.
void restart_output(const Display* display) {
  if (!in_front(display)) return;
  const int terminal = terminal_of(display);
  termios modes{};
  if (tcgetattr(terminal, &modes) == 0 && (modes.c_iflag & IXON) != 0) {
    termios without = modes;
    without.c_iflag &= ~static_cast<tcflag_t>(IXON);
    if (tcsetattr(terminal, TCSANOW, &without) == 0) tcsetattr(terminal, TCSANOW, &modes);
  }
  tcflow(terminal, TCOON);
}

// Whether the terminal has bytes of the display's still to take: the
// screen is taken, or a sequence waits to go out.
bool owed(const Display* display) { return display->shown != 0 || display->unsent != 0; }

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT: the terminal back, as far as
// it takes bytes within the handler's wait, then the default action, which
// ends the process by this signal. Output stopped with Ctrl-S is started again
// first, as the kernel does when Ctrl-C or Ctrl-\ is typed: the process
// ends, and the terminal would otherwise stay on the alternate screen once
// its output goes on.
//
// In another thread than the display's, the signal goes on to the display's
// thread, which gives the terminal back and ends the process; this one waits
// for that, kForwardWaitUs at most, then does it itself. Either way, once an
// ending signal has come nothing takes the terminal again.
void on_ending_signal(int signal) {
  const int saved = errno;
  Display* const display = watched.load();
  if (display != nullptr) display->ending = 1;
  if (forwarded(signal)) {
    const int64_t until = clock_now_us() + kForwardWaitUs;
    for (timespec pause = {0, 10000000}; clock_now_us() < until;) nanosleep(&pause, nullptr);
  }
  if (display != nullptr) {
    if (owed(display)) restart_output(display);
    give_back_now(display, handler_wait());
  }
  act_by_default(signal);
  errno = saved;  // reached only if the action did not end the process
}

// SIGTSTP: the terminal back (its output started again, should it be
// stopped, as the kernel does for a typed Ctrl-Z), then stopped as by
// default; once continued, the handler again and the terminal taken again
// if the process may draw, the frames muted if not (after `bg`). A process
// whose group the kernel will not stop (an orphaned one), or that got a
// SIGCONT while the terminal was given back, goes on at once. In another
// thread than the display's, the signal goes on to the display's.
void on_stop_signal(int signal) {
  const int saved = errno;
  if (forwarded(signal)) {
    errno = saved;
    return;
  }
  Display* const display = watched.load();
  if (display != nullptr) {
    if (owed(display)) restart_output(display);
    give_back_now(display, handler_wait());
  }
  stop_by_default(signal);
  install(signal, on_stop_signal);
  mark_continues();  // the SIGCONT that continued the process is this handler's
  if (display != nullptr) {
    take_again(display, handler_wait());
    if (display->shown == 0) mute_frames(display);
  }
  errno = saved;
}

// SIGCONT: the terminal again, after a stop that gave it back (a SIGCONT
// during the SIGTSTP handler's stop takes it there, first). After a stop
// that no handler saw (SIGSTOP), the screen is still taken: in front, the
// keyboard's modes are set again should the shell have put its own back
// meanwhile, and the next frame clears what it printed; continued in the
// background (`bg`), the terminal is given back to the shell. In another
// thread than the display's, the signal goes on to the display's.
void on_continue_signal(int signal) {
  const int saved = errno;
  if (forwarded(signal)) {
    errno = saved;
    return;
  }
  mark_continues();
  Display* const display = watched.load();
  if (display != nullptr && may_draw(display)) {
    take_again(display, handler_wait());
    if (keep_keys(display)) display->clear = 1;
  } else if (display != nullptr && display->shown != 0) {
    give_back_now(display, handler_wait());
    mute_frames(display);
  }
  errno = saved;
}

// What display_watch installs for `signal`.
void (*handler_of(int signal))(int) {
  if (signal == SIGTSTP) return on_stop_signal;
  if (signal == SIGCONT) return on_continue_signal;
  return on_ending_signal;
}

// Blocks the watched signals for the lifetime of the object, so that no
// handler runs between a change of the display's state and the flag that
// says so; the display's waits open them (wait()).
class WatchedSignalsBlocked {
 public:
  WatchedSignalsBlocked() {
    const sigset_t set = watched_set();
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~WatchedSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  WatchedSignalsBlocked(const WatchedSignalsBlocked&) = delete;
  WatchedSignalsBlocked& operator=(const WatchedSignalsBlocked&) = delete;

  // Waiting for the terminal as long as it takes, the signals as before.
  Wait wait() const { return {kNoDeadline, &before_}; }

 private:
  sigset_t before_{};
};

// Opens what the display needs while it holds the terminal: the terminal
// again, non-blocking, and, when standard error is the terminal, the
// anonymous file and a copy of standard error as found. What cannot be
// opened stays -1.
void open_descriptors(Display* display) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", display->fd);
  display->own_fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (display->own_fd < 0) {
    // A terminal that its owner's permissions keep closed to this user
    // (after su or setpriv) opens as the controlling terminal, if it is.
    display->own_fd = open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (display->own_fd >= 0 && !same_terminal(display->fd, display->own_fd)) {
      close(display->own_fd);
      display->own_fd = -1;
    }
  }
  display->null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  display->frames_saved_fd = fcntl(display->fd, F_DUPFD_CLOEXEC, 3);
  if (display->error_fd < 0) return;
  display->held_fd = memfd_create(kHeldFileName, MFD_CLOEXEC);
  if (display->held_fd < 0) display->held_fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (display->held_fd < 0) return;
  display->error_saved_fd = fcntl(display->error_fd, F_DUPFD_CLOEXEC, 3);
  if (display->error_saved_fd >= 0) return;
  close(display->held_fd);
  display->held_fd = -1;
}

// Reads up to `size` - 1 bytes of the file at `path` into `text`, with a
// NUL after them; false when it cannot be read.
bool read_small_file(const char* path, char* text, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  for (ssize_t n; got + 1 < size && (n = read(fd, text + got, size - 1 - got)) > 0;) {
    got += static_cast<size_t>(n);
  }
  close(fd);
  text[got] = '\0';
  return got > 0;
}

// The parent of process `pid` as /proc tells it, or -1 (gone, or unreadable).
pid_t parent_of(pid_t pid) {
  char path[40];
  char stat[512];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  if (!read_small_file(path, stat, sizeof stat)) return -1;
  const char* name_end = std::strrchr(stat, ')');  // the name may hold anything but this last
  int parent = -1;
  if (name_end == nullptr || std::sscanf(name_end + 1, " %*c %d", &parent) != 1) return -1;
  return parent;
}

// Whether process `pid` ignores SIGTTOU, as /proc tells (SigIgn); true when
// it cannot be told.
bool ignores_ttou(pid_t pid) {
  char path[40];
  char status[4096];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  if (!read_small_file(path, status, sizeof status)) return true;
  const char* line = std::strstr(status, "\nSigIgn:");
  unsigned long long ignored = 0;
  if (line == nullptr || std::sscanf(line + 9, " %llx", &ignored) != 1) return true;
  return ((ignored >> (SIGTTOU - 1)) & 1) != 0;
}

// Whether a shell may bring the process's group to the terminal's front:
// the process that made the group (the parent of its leader) is a shell
// with job control, which ignores SIGTTOU to hand the terminal from job to
// job, as every such shell does. A group that `timeout` made for itself
// inside a script (the parent a shell without job control), or whose leader
// is gone (a background job of a subshell that ended), is one that no shell
// knows as a job: nothing will bring it to the front.
bool shell_may_bring_to_front() {
  const pid_t leader = getpgrp();
  const pid_t maker = leader == getpid() ? getppid() : parent_of(leader);
  return maker > 0 && ignores_ttou(maker);
}

// Closes what open_descriptors opened.
void close_descriptors(Display* display) {
  for (int* fd : {&display->own_fd, &display->held_fd, &display->error_saved_fd, &display->null_fd,
                  &display->frames_saved_fd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace

void display_init(Display* display, int fd, int keyboard_fd, int error_fd, bool in_place_asked) {
  display->fd = fd;
  display->in_place = in_place_asked && isatty(fd) != 0;
  display->keyboard_fd = display->in_place && same_terminal(fd, keyboard_fd) ? keyboard_fd : -1;
  display->error_fd = display->in_place && same_terminal(fd, error_fd) ? error_fd : -1;
  display->stream = nullptr;
  display->own_fd = -1;
  display->held_fd = -1;
  display->error_saved_fd = -1;
  display->null_fd = -1;
  display->frames_saved_fd = -1;
  display->held_written = 0;
  display->modes_found = termios{};
  display->outbox_start = 0;
  display->outbox_end = 0;
  display->unsent = 0;
  display->wanted = 0;
  display->shown = 0;
  display->clear = 0;
  display->keys_taken = 0;
  display->error_held = 0;
  display->frames_muted = 0;
  display->pasting = 0;
  display->paste_matched = 0;
  display->ending = 0;
  display->front_may_come = 1;
}

void display_watch(Display* display) {
  if (!display->in_place) return;
  display_thread = gettid();
  watched = display;
  for (size_t i = 0; i < std::size(kWatchedSignals); ++i) {
    const int signal = kWatchedSignals[i];
    sigaction(signal, nullptr, &actions_before[i]);
    replaced[i] = actions_before[i].sa_handler != SIG_IGN;
    if (replaced[i]) install(signal, handler_of(signal));
  }
  struct sigaction mark_action {};
  sigaction(kContinueMark, nullptr, &mark_action);
  mark_usable = mark_action.sa_handler == SIG_DFL;
  if (mark_usable) {
    sigset_t mark;
    sigemptyset(&mark);
    sigaddset(&mark, kContinueMark);
    pthread_sigmask(SIG_BLOCK, &mark, &mask_before_mark);
    mark_continues();
  }
}

void display_take(Display* display, FILE* stream) {
  display->stream = stream;
  if (!display->in_place) return;
  std::fflush(stream);
  open_descriptors(display);
  if (!in_front(display)) display->front_may_come = shell_may_bring_to_front() ? 1 : 0;
  const WatchedSignalsBlocked blocked;
  display->wanted = 1;
  take_now(display, blocked.wait());
}

void display_redraw(Display* display) { display->clear = 1; }

void display_present(Display* display, Canvas* canvas) {
  FILE* stream = display->stream;
  if (!display->in_place) {
    canvas_present(canvas, stream);
    return;
  }
  if (display->shown == 0 || display->unsent != 0) {
    // A job that `fg` brings back while it runs gets no SIGCONT: being in
    // front again is seen here, between two frames. And what a handler's
    // deadline left of a sequence goes before the frame.
    const WatchedSignalsBlocked blocked;
    take_again(display, blocked.wait());
    (void)send_posted(display, blocked.wait());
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

bool display_quit_pressed(Display* display) {
  if (display->keys_taken == 0) return false;
  const WatchedSignalsBlocked blocked;
  if (display->keys_taken == 0 || !in_front(display)) return false;
  bool quit = false;
  char keys[512];
  // Each read only once poll says there are keys: should the terminal's
  // line editing have come back from elsewhere (`stty`, a shell that put
  // its modes back while the intro was stopped by SIGSTOP), a read would
  // wait for a whole line, with the handled signals blocked.
  for (pollfd typed = {display->keyboard_fd, POLLIN, 0};
       poll(&typed, 1, 0) == 1 && (typed.revents & POLLIN) != 0;) {
    const ssize_t got = read(display->keyboard_fd, keys, sizeof keys);
    if (got <= 0) break;
    if (scan_keys(display, keys, static_cast<size_t>(got))) quit = true;
  }
  return quit;
}

void display_give_back(Display* display) {
  if (!display->in_place) return;
  // What the stream holds goes first; a stream that failed holds nothing
  // that can still go.
  if (display->stream != nullptr) std::fflush(display->stream);
  bool unmark = false;
  {
    const WatchedSignalsBlocked blocked;
    display->wanted = 0;
    give_back_now(display, blocked.wait());
    unmute_frames(display);
    if (watched == display) {
      for (size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        if (replaced[i]) sigaction(kWatchedSignals[i], &actions_before[i], nullptr);
        replaced[i] = false;
      }
      if (mark_usable) {
        // The mark dropped (ignoring a signal drops it), then its action and
        // the mask put back.
        struct sigaction ignore {};
        struct sigaction before {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(kContinueMark, &ignore, &before);
        sigaction(kContinueMark, &before, nullptr);
        unmark = !sigismember(&mask_before_mark, kContinueMark);
        mark_usable = false;
      }
      watched = nullptr;
    }
    close_descriptors(display);
  }
  if (unmark) {  // the mask as found, once the watched signals are open again
    sigset_t mark;
    sigemptyset(&mark);
    sigaddset(&mark, kContinueMark);
    pthread_sigmask(SIG_UNBLOCK, &mark, nullptr);
  }
}
