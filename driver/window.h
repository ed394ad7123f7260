// window.h - the size of the terminal that standard output is, and whether
// it has changed.
//
// A terminal tells its size in columns and rows (TIOCGWINSZ). The kernel
// also sends SIGWINCH when that size changes, but only to the terminal's
// foreground: a size that the terminal took while the process was stopped
// (Ctrl-Z) or in the background (`bg`) comes with no signal. So nothing here
// waits for the signal: the frame loop asks for the size between every two
// frames (window_take_new_size, one system call) and compares it with the
// last one seen, and the first frame after `fg` has the new size. No handler
// is installed, and nothing here allocates.
#pragma once

#include <cstdint>

// A terminal's size.
struct WindowSize {
  int32_t columns;  // 1 to 65535
  int32_t rows;     // 1 to 65535
};

// Reads the size of the terminal on `fd` into `size`. Returns false, with
// `size` unchanged and `reason` set to "standard output is not a terminal"
// or "the terminal does not tell its size" (a size of 0), when there is
// none to read.
[[nodiscard]] bool window_read_size(int fd, WindowSize* size, const char** reason);

// Whether the size of the terminal on `fd` is new: it differs from `seen`,
// the size last seen, which then takes it. A resize back to the size seen
// last tells nothing new, nor does a terminal that does not tell its size.
// One system call.
[[nodiscard]] bool window_take_new_size(int fd, WindowSize* seen);
