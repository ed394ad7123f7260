// terminal.h - a pseudo-terminal of a known size, for the tests of what the
// programs do when standard output is a terminal. Closed when it goes.
#pragma once

#include <fcntl.h>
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
    // Not inherited by the programs the tests start, which open the
    // terminal by its name: only the test holds its own side.
    fcntl(controller_, F_SETFD, FD_CLOEXEC);
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    name_ = name;
  }
  ~Terminal() {
    close(fd_);
    if (controller_ >= 0) close(controller_);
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
    while (bytes.size() < size && read_more(&bytes)) {
    }
    return bytes;
  }

  // What was written to the terminal up to and with the first `end` after
  // byte `from` of it, or all that came before nothing came for ten
  // seconds. Reads a byte at a time, so that what follows `end` stays for
  // the next read.
  std::string read_until(const std::string& end, size_t from = 0) const {
    std::string bytes;
    while (bytes.size() < from + end.size() ||
           bytes.compare(bytes.size() - end.size(), end.size(), end) != 0) {
      if (!read_more(&bytes, 1)) break;
    }
    return bytes;
  }

  // Takes the terminal's own side away, as closing its window does: every
  // later write to the terminal fails (EIO).
  void hang_up() {
    close(controller_);
    controller_ = -1;
  }

 private:
  // Appends what has come, at most `most` bytes, waiting up to ten seconds
  // for something; false when nothing came.
  bool read_more(std::string* bytes, size_t most = 4096) const {
    char buffer[4096];
    pollfd ready = {controller_, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) return false;
    const ssize_t got = ::read(controller_, buffer, most < sizeof buffer ? most : sizeof buffer);
    if (got <= 0) return false;
    bytes->append(buffer, static_cast<size_t>(got));
    return true;
  }

  int controller_ = -1;
  int fd_ = -1;
  std::string name_;
};
