// terminal_job.h - a program run on a pseudo-terminal as an interactive
// shell runs a job in the foreground: the terminal is its controlling
// terminal and its standard input, output and error, its process group is
// the terminal's foreground group, and Ctrl-Z stops it. A stand-in shell,
// the session's leader, starts it, takes the terminal's foreground back
// when the job stops or ends, and gives it back to the job when asked, as
// `fg` does. It never touches the terminal's modes, so the test sees what
// the program left. The test is the terminal emulator: it reads what the
// program writes and types keys (tests/terminal.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/terminal.h"

class TerminalJob {
 public:
  enum class State { kRunning, kStopped, kEnded };

  // Starts `argv` (the program's path first) in `folder`, with the
  // environment of the test and the quiet sound of every end-to-end run
  // (tests/process.h), then `environment`'s NAME=VALUE entries, which win.
  // Standard error goes to the file `error_path` instead, when given.
  TerminalJob(const Terminal& terminal, const std::vector<std::string>& argv,
              const std::string& folder, const std::vector<std::string>& environment = {},
              const std::string& error_path = "");
  // Ends the job (SIGKILL) if it is still there, and the shell.
  ~TerminalJob();
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;

  pid_t pid() const { return job_; }

  // Waits until the job stops or ends, `timeout_ms` at most, and returns
  // what it is then.
  State wait(int timeout_ms);
  // The job's wait status once it has ended (WIFEXITED, WTERMSIG...).
  int status() const { return status_; }

  // Continues the stopped job in the terminal's foreground, as `fg` does.
  void continue_in_front();
  // Continues the stopped job in the background, as `bg` does: the shell
  // keeps the terminal's foreground.
  void continue_in_back();

 private:
  pid_t shell_ = -1;
  pid_t job_ = -1;
  int to_shell_ = -1;
  int from_shell_ = -1;
  State state_ = State::kRunning;
  int status_ = 0;
};
