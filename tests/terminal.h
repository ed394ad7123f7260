// terminal.h - a pseudo-terminal of a known size, for the tests of what the
// programs do when standard output is a terminal. Closed when it goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

class Terminal {
 public:
  // The longest a read waits in all.
  static constexpr std::chrono::seconds kLongestRead{60};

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
  // seconds for them, and a minute in all.
  std::string read(size_t size) const {
    const auto deadline = std::chrono::steady_clock::now() + kLongestRead;
    std::string bytes;
    while (bytes.size() < size && std::chrono::steady_clock::now() < deadline &&
           read_more(&bytes)) {
    }
    return bytes;
  }

  // What was written to the terminal up to and with the first `end` after
  // byte `from` of it, or all that came before nothing came for ten
  // seconds, or in a minute (a program that goes on writing without
  // `end`). Reads a byte at a time, so that what follows `end` stays for
  // the next read.
  std::string read_until(const std::string& end, size_t from = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + kLongestRead;
    std::string bytes;
    while (bytes.size() < from + end.size() ||
           bytes.compare(bytes.size() - end.size(), end.size(), end) != 0) {
      if (std::chrono::steady_clock::now() >= deadline || !read_more(&bytes, 1)) break;
    }
    return bytes;
  }

  // Gives the keyboard the modes a shell leaves it in for a program: line
  // editing, echo, the keys that send signals (Ctrl-C, Ctrl-Z, Ctrl-\) and
  // XON/XOFF (Ctrl-S, Ctrl-Q), Enter read as a newline, the usual control
  // keys (a terminal made raw has none). The output stays
  // untranslated, so that the bytes read are the bytes written.
  void cook() const {
    termios modes{};
    if (tcgetattr(fd_, &modes) != 0) std::abort();
    modes.c_iflag |= ICRNL | IXON;
    modes.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    const struct {
      int index;
      cc_t key;
    } keys[] = {{VINTR, 0x03},    {VQUIT, 0x1c}, {VERASE, 0x7f}, {VKILL, 0x15},   {VEOF, 0x04},
                {VSTART, 0x11},   {VSTOP, 0x13}, {VSUSP, 0x1a},  {VWERASE, 0x17}, {VLNEXT, 0x16},
                {VREPRINT, 0x12}, {VMIN, 1},     {VTIME, 0}};
    for (const auto& key : keys) modes.c_cc[key.index] = key.key;
    if (tcsetattr(fd_, TCSANOW, &modes) != 0) std::abort();
  }

  // The terminal's modes as `stty -g` prints them: the four flag words and
  // the control characters, in hex.
  std::string modes() const {
    termios modes{};
    if (tcgetattr(fd_, &modes) != 0) return "unreadable";
    char text[16];
    std::snprintf(text, sizeof text, "%x:%x:%x:%x", modes.c_iflag, modes.c_oflag, modes.c_cflag,
                  modes.c_lflag);
    std::string all = text;
    for (const cc_t c : modes.c_cc) {
      std::snprintf(text, sizeof text, ":%x", c);
      all += text;
    }
    return all;
  }

  // Types `keys` on the terminal's keyboard.
  void type(const std::string& keys) const {
    if (::write(controller_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      std::abort();
    }
  }

  // Types `keys` as a paste comes from a terminal, as fast as the program
  // reads them, for `timeout_ms` at most: how many of them went in (fewer
  // when the program stopped reading).
  size_t type_within(const std::string& keys, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const int flags = fcntl(controller_, F_GETFL);
    fcntl(controller_, F_SETFL, flags | O_NONBLOCK);  // a write takes what there is room for
    size_t sent = 0;
    while (sent < keys.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd room = {controller_, POLLOUT, 0};
      if (left.count() <= 0 || poll(&room, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t put = ::write(controller_, keys.data() + sent, keys.size() - sent);
      if (put > 0) sent += static_cast<size_t>(put);
      if (put <= 0) usleep(1000);  // no room after all: the program reads on
    }
    fcntl(controller_, F_SETFL, flags);
    return sent;
  }

  // All that comes until the terminal has been quiet for `quiet_ms`, or
  // the first `most` bytes or more.
  std::string read_quiet(int quiet_ms, size_t most = static_cast<size_t>(-1)) const {
    std::string bytes;
    for (pollfd ready = {controller_, POLLIN, 0};
         bytes.size() < most && poll(&ready, 1, quiet_ms) > 0;) {
      char buffer[4096];
      const ssize_t got = ::read(controller_, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }

  // How many typed bytes a program could read now: with line editing on,
  // those of the lines ended with Enter.
  int unread_input() const {
    int count = 0;
    return ioctl(fd_, FIONREAD, &count) == 0 ? count : -1;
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
