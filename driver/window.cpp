// window.cpp - the terminal's size and the SIGWINCH flag.
#include "driver/window.h"

#include <sys/ioctl.h>

#include <csignal>

namespace {

// Set by the handler, cleared by window_take_change. A change that comes
// between the test and the clearing is seen at the next frame: the size is
// read after the flag is cleared, so it is never older than the last signal.
volatile std::sig_atomic_t window_changed = 0;

void note_change(int) { window_changed = 1; }

}  // namespace

bool window_read_size(int fd, WindowSize* size, const char** reason) {
  winsize got{};
  if (ioctl(fd, TIOCGWINSZ, &got) != 0) {
    *reason = "standard output is not a terminal";
    return false;
  }
  if (got.ws_col == 0 || got.ws_row == 0) {
    *reason = "the terminal does not tell its size";
    return false;
  }
  size->columns = got.ws_col;
  size->rows = got.ws_row;
  return true;
}

void window_watch() {
  window_changed = 0;
  struct sigaction action {};
  action.sa_handler = note_change;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);
}

bool window_take_change() {
  if (window_changed == 0) return false;
  window_changed = 0;
  return true;
}

bool window_take_new_size(int fd, WindowSize* seen) {
  (void)window_take_change();  // the size read now is never older than the signal
  WindowSize now{};
  const char* reason = nullptr;
  if (!window_read_size(fd, &now, &reason)) return false;
  if (now.columns == seen->columns && now.rows == seen->rows) return false;
  *seen = now;
  return true;
}
