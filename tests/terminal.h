// terminal.h - a pseudo-terminal of a known size, for the tests of what the
// programs do when standard output is a terminal. Closed when it goes.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class Terminal {
 public:
  // A terminal of `columns` x `rows` (0 x 0: one that does not tell its
  // size), which passes what is written to it through untranslated.
  Terminal(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    termios raw{};
    cfmakeraw(&raw);
    char name[256];
    if (openpty(&controller_, &fd_, name, &raw, &size) != 0) std::abort();
    name_ = name;
  }
  ~Terminal() {
    close(fd_);
    close(controller_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The terminal's own side, as a program's standard output would be.
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  // Gives the terminal a new size, as resizing its window does: the kernel
  // sends SIGWINCH to the program in front, if the terminal has one.
  void resize(unsigned short columns, unsigned short rows) const {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    if (ioctl(controller_, TIOCSWINSZ, &size) != 0) std::abort();
  }

  // What was written to the terminal: up to `size` bytes, waiting up to ten
  // seconds for them.
  std::string read(size_t size) const {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < size) {
      pollfd ready = {controller_, POLLIN, 0};
      if (poll(&ready, 1, 10000) <= 0) break;
      const ssize_t got = ::read(controller_, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }

 private:
  int controller_ = -1;
  int fd_ = -1;
  std::string name_;
};
