// tmux_pane.h - a real terminal for the tests: a tmux server of the test's
// own with one pane that runs an interactive bash, and what the pane shows.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/process.h"

// The rows of a screen as tmux shows them: trailing spaces dropped.
using Rows = std::vector<std::string>;

inline std::string without_trailing_spaces(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The rows of a plain frame drawn from the top-left corner (after its
// first newline).
inline Rows rows_of(const std::string& frame) {
  Rows rows;
  for (size_t start = 1;;) {
    const size_t end = frame.find('\n', start);
    rows.push_back(without_trailing_spaces(frame.substr(start, end - start)));
    if (end == std::string::npos) return rows;
    start = end + 1;
  }
}

// A tmux server of the test's own, on a socket in a folder of its own, with
// one session of one pane of `width` x `height` that runs an interactive
// bash (prompt "$ ", no history file) in `folder`; started() once the
// prompt shows. The server is killed when the object goes, however the
// test ended.
class TmuxPane {
 public:
  static constexpr int kWidth = 80;
  static constexpr int kHeight = 25;

  explicit TmuxPane(const std::string& folder, int width = kWidth, int height = kHeight) {
    started_ = tmux("-f /dev/null new-session -d -x " + std::to_string(width) + " -y " +
                        std::to_string(height) + " -c '" + folder +
                        "' \"env PS1='$ ' HISTFILE= bash --norc --noprofile\"",
                    nullptr) &&
               wait_until([&] {
                 const Rows rows = screen();
                 return !rows.empty() && rows[0] == "$";
               });
  }
  ~TmuxPane() { tmux("kill-server", nullptr); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  bool started() const { return started_; }

  // Types `line` into the pane, then Enter.
  void type(const std::string& line) const {
    tmux("send-keys -l '" + line + "'", nullptr);
    keys("Enter");
  }
  // Presses keys by tmux's names of them (C-c, C-z, Enter).
  void keys(const std::string& names) const { tmux("send-keys " + names, nullptr); }
  // Pastes the file at `path` as a terminal does, within the paste markers
  // when the program asked for them.
  void paste(const std::string& path) const {
    tmux("load-buffer '" + path + "'", nullptr);
    tmux("paste-buffer -p", nullptr);
  }
  void resize(int width, int height) const {
    tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(height), nullptr);
  }

  // What the pane shows, row by row.
  Rows screen() const {
    std::string text;
    tmux("capture-pane -p", &text);
    Rows rows;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      rows.push_back(without_trailing_spaces(text.substr(start, end - start)));
    }
    return rows;
  }
  // Whether a row of the screen is `text`.
  bool has_row(const std::string& text) const {
    const Rows rows = screen();
    return std::find(rows.begin(), rows.end(), text) != rows.end();
  }
  // Whether a row of the screen holds `text`.
  bool shows(const std::string& text) const {
    const Rows rows = screen();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& row) { return row.find(text) != std::string::npos; });
  }
  // One of tmux's formats for the pane, such as #{history_size}.
  std::string show(const std::string& format) const {
    std::string text;
    tmux("display-message -p '" + format + "'", &text);
    return text.substr(0, text.find('\n'));
  }
  bool alternate_on() const { return show("#{alternate_on}") == "1"; }
  bool cursor_shown() const { return show("#{cursor_flag}") == "1"; }
  std::string history_size() const { return show("#{history_size}"); }

  // Asks `done` until it holds, for 20 seconds at most; whether it did.
  template <typename Done>
  bool wait_until(Done done) const {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      usleep(50000);
    }
    return done();
  }

 private:
  // Runs tmux on the socket with `arguments` (shell words); its output into
  // `out` when given. Whether it succeeded.
  bool tmux(const std::string& arguments, std::string* out) const {
    const std::string command =
        "env -u TMUX tmux -S '" + socket_.path() + "/socket' " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      if (out != nullptr) out->append(buffer, got);
    }
    return pclose(pipe) == 0;
  }

  TempFolder socket_;
  bool started_ = false;
};
