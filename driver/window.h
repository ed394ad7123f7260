// window.h - the size of the terminal that standard output is, and word
// that it has changed.
//
// A terminal tells its size in columns and rows (TIOCGWINSZ), and the kernel
// sends SIGWINCH to the terminal's foreground processes whenever that size
// changes. window_watch installs a handler that does nothing but set a flag;
// the frame loop takes the flag between two frames (window_take_change) and
// only then reads the size again. The handler is installed with SA_RESTART,
// so a read or a write that the signal interrupts goes on instead of
// failing. The kernel sends SIGWINCH only to the terminal's foreground, so
// a size that the terminal took while the process was stopped (Ctrl-Z) or
// in the background (`bg`) comes with no signal: window_take_change also
// reads the size each time and tells one that differs from the last seen,
// so that the first frame after `fg` has it. Nothing here allocates.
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

// Installs the SIGWINCH handler (which cannot fail for this signal) and
// clears the flag.
void window_watch();

// Whether SIGWINCH has come since window_watch or since the last call that
// returned true; clears the flag. Safe to call at any time between frames.
[[nodiscard]] bool window_take_change();

// Whether the size of the terminal on `fd` is new: it differs from `seen`,
// the size last seen, which then takes it. A SIGWINCH is taken as above; one
// that brings the size already seen (it was read before the signal came, or
// the terminal went back to it) tells nothing new. A terminal that does not
// tell its size tells nothing new either. One system call, or two after a
// SIGWINCH.
[[nodiscard]] bool window_take_new_size(int fd, WindowSize* seen);
