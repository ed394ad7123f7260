// window.cpp - the terminal's size, and whether it changed.
#include "driver/window.h"

#include <sys/ioctl.h>

bool window_read_size(int fd, WindowSize* size, const char** reason) {
  winsize got{};
  if (ioctl(fd, TIOCGWINSZ, &got) != 0) {
    *reason = "standard output is not a terminal";
    return false;
  }
  // The call can succeed and still give 0, as on a pseudo-terminal whose size was never set.
  if (got.ws_col == 0 || got.ws_row == 0) {
    *reason = "the terminal does not tell its size";
    return false;
  }
  size->columns = got.ws_col;
  size->rows = got.ws_row;
  return true;
}

bool window_take_new_size(int fd, WindowSize* seen) {
  WindowSize now{};
  const char* reason = nullptr;
  // A failed read counts as no change, and `seen` keeps the last good size.
  if (!window_read_size(fd, &now, &reason)) return false;
  // One differing dimension is enough: 80x24 to 80x30 is new.
  if (now.columns == seen->columns && now.rows == seen->rows) return false;
  *seen = now;
  return true;
}
