// process.h - runs a real program with bytes on its standard input, reads its
// output with a time limit and ends it: the end-to-end tests' only harness.
// Every run's sound goes nowhere by default (SDL_AUDIODRIVER=dummy, and a
// PULSE_SERVER that is not there); a test's own environment entries win.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
  std::string out;       // what it wrote to standard output (up to the limit)
  std::string err;       // what it wrote to standard error
  int exit_status = -1;  // its exit status, when it exited by itself
  int end_signal = 0;    // the signal that ended it, when one did
  bool stopped = false;  // we ended it (limit or time reached)
  // When its output arrived: bytes read so far, and seconds since the start.
  std::vector<std::pair<size_t, double>> arrivals;
  double acted_at = -1;    // seconds since the start when the act was done
  double cpu_seconds = 0;  // the processor time it used, user and system, all threads

  // How many whole frames of `frame_size` bytes, counted from byte `first`,
  // had arrived by `from` seconds and by `to` seconds: the frames that came
  // between the two.
  size_t frames_between(size_t first, size_t frame_size, double from, double to) const;

  // Seconds from the start until byte `offset` of the output had arrived,
  // or -1 if it never did.
  double arrival_of(size_t offset) const;
};

struct ProgramOptions {
  std::string program;                      // path of the executable
  std::vector<std::string> arguments;       // its arguments
  std::optional<std::string> argv0;         // its argv[0] ("" too), when not `program`
  std::string folder;                       // its current directory
  std::string input;                        // its standard input, then end of input
  size_t out_limit = 1 << 20;               // stop reading after this many bytes
  int time_limit_ms = 20000;                // and stop by this time at the latest
  int stop_signal = SIGKILL;                // how we end it when a limit is reached
  bool close_out_at_limit = false;          // close its output instead of ending it
  bool ignore_sigpipe = false;              // start it with SIGPIPE ignored
  std::string out_file;                     // write its output to this file instead
  std::vector<std::string> environment;     // NAME=VALUE entries; these win over the defaults
  bool keep_input_open = false;             // no end of input until it is ended
  size_t address_space_limit = 0;           // address space it may use, in bytes (0: no limit)
  size_t act_at = static_cast<size_t>(-1);  // once this much output has come,
  std::function<void(int pid)> act;         // do this (once), given its process id
  // Standard descriptors as some shells and pipelines leave them.
  bool out_nonblocking = false;  // its standard output is non-blocking
  bool in_nonblocking = false;   // its standard input is non-blocking
  bool close_in = false;         // it starts with standard input closed
  bool close_out = false;        // it starts with standard output closed
  std::string in_file;           // its standard input is this file instead
  bool ignore_sigint = false;    // it starts with SIGINT ignored (nohup, background)
  bool ignore_sighup = false;    // it starts with SIGHUP ignored (nohup)
  // It runs in a process group of its own, as a shell's job does: one that
  // Ctrl-Z (SIGTSTP) stops, since its parent is in another group of the
  // same session.
  bool own_process_group = false;
  // Its standard output (`out_file`, a terminal) is also its controlling
  // terminal, in a session of its own: resizing the terminal sends it
  // SIGWINCH, as a terminal window does to the program in front.
  bool controlling_terminal = false;
  // Its input comes late, as answers typed after a while do: once this much
  // output has come and the program then sleeps, waiting for it (ten
  // seconds at most). By default it comes at once.
  size_t input_after = static_cast<size_t>(-1);
  // A slow reader: at most this many bytes a read, and a pause after each.
  size_t read_chunk = 65536;
  int read_pause_us = 0;
  // An event of the test's own that ends the run: once this descriptor is
  // readable (the test wrote to a pipe, say), the program is ended with
  // `stop_signal` as when a limit is reached. -1: none.
  int end_when_readable = -1;
};

ProgramRun run_program(const ProgramOptions& options);

// In a child about to run a program: every signal at its default action
// and none blocked, whatever the test program inherited (a suite started by
// `cmd &` from a script has SIGINT and SIGQUIT ignored, one under nohup
// SIGHUP) or blocks on the thread that forks. Async-signal-safe.
void process_default_signals();

// A program that runs beside a test (a sound server, a recorder) and is
// ended with SIGTERM when the object goes. Its output goes to `out_file`
// (or nowhere); `environment` adds NAME=VALUE entries.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& out_file = "/dev/null");
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool running() const;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// The state letter of process `pid` in /proc (R, S, T, Z...), or 0 when it
// is gone.
char process_state(pid_t pid);

// Waits until process `pid`, which prints frames without a wait between
// them, sleeps on three looks in a row 50 ms apart: it waits for the
// terminal to take its frame. 20 seconds at most; whether it did.
bool waits_for_the_terminal(pid_t pid);

// Waits up to `seconds` for `path` to exist.
bool wait_for_file(const std::string& path, double seconds);

// The whole content of the file at `path`, or "" when it cannot be read.
std::string read_file(const std::string& path);

// Puts `bytes` at `path` whole: written under another name in the same
// folder, then renamed over `path`, so that a program reading `path` at any
// moment finds either the old file or the new one, never a part of it.
// Aborts the test program when it cannot.
void replace_file(const std::string& path, const std::string& bytes);

// A fresh folder under /tmp holding the given files copied from `from`,
// removed when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  // Copies file `name` of `from_folder` in, under the name `as` if given;
  // replaces a file of that name whole (replace_file).
  void copy_in(const std::string& from_folder, const std::string& name,
               const std::string& as = "") const;
  // Puts `bytes` in file `name` (a path under the folder), replacing a file
  // of that name whole (replace_file).
  void write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};
