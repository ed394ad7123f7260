#include "tests/terminal_job.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tests/process.h"

extern char** environ;

namespace {

// What the shell tells the test, one record per write.
struct Report {
  char what;  // 'P' the job's process id, 'S' stopped (the signal), 'E' ended (the wait status)
  int value;
};

void tell(int fd, char what, int value) {
  const Report report = {what, value};
  if (write(fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) _exit(1);
}

// The stand-in shell, in the child: only async-signal-safe calls, as the
// test process may have threads. `commands` brings one byte per `fg` ('f')
// or `bg` ('b') of the stopped job.
[[noreturn]] void run_shell(const char* terminal, const char* folder, char* const argv[],
                            char* const envp[], int error_fd, int commands, int reports) {
  if (setsid() < 0) _exit(126);
  const int tty = open(terminal, O_RDWR);
  if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
  signal(SIGTTOU, SIG_IGN);  // the shell hands the foreground out and takes it back
  const pid_t job = fork();
  if (job < 0) _exit(126);
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(tty, getpid());
    process_default_signals();
    for (int fd = 0; fd <= 2; ++fd) dup2(fd == 2 && error_fd >= 0 ? error_fd : tty, fd);
    if (tty > 2) close(tty);
    if (error_fd > 2) close(error_fd);
    close(commands);
    close(reports);
    if (chdir(folder) != 0) _exit(126);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  setpgid(job, job);
  tcsetpgrp(tty, job);
  tell(reports, 'P', job);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    tcsetpgrp(tty, getpgrp());
    if (!WIFSTOPPED(status)) {
      tell(reports, 'E', status);
      _exit(0);
    }
    tell(reports, 'S', WSTOPSIG(status));
    char command = 0;
    if (read(commands, &command, 1) != 1) {
      kill(-job, SIGKILL);
      kill(-job, SIGCONT);
      continue;
    }
    if (command == 'f') tcsetpgrp(tty, job);
    kill(-job, SIGCONT);
  }
}

// Reads one report, waiting `timeout_ms` at most; false when none came.
bool hear(int fd, Report* report, int timeout_ms) {
  pollfd ready = {fd, POLLIN, 0};
  if (poll(&ready, 1, timeout_ms) <= 0) return false;
  return read(fd, report, sizeof *report) == static_cast<ssize_t>(sizeof *report);
}

}  // namespace

TerminalJob::TerminalJob(const Terminal& terminal, const std::vector<std::string>& argv,
                         const std::string& folder, const std::vector<std::string>& environment,
                         const std::string& error_path) {
  // Everything the child needs is made before the fork.
  std::map<std::string, std::string> entries;
  auto add = [&entries](const std::string& entry) {
    entries[entry.substr(0, entry.find('='))] = entry;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) add(*entry);
  add("SDL_AUDIODRIVER=dummy");
  add("PULSE_SERVER=unix:/nonexistent/socket");
  for (const std::string& entry : environment) add(entry);
  std::vector<char*> envp;
  for (auto& [name, entry] : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (std::string& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  const int error_fd =
      error_path.empty() ? -1 : open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!error_path.empty() && error_fd < 0) std::abort();
  int commands[2], reports[2];
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(reports, O_CLOEXEC) != 0) std::abort();
  shell_ = fork();
  if (shell_ < 0) std::abort();
  if (shell_ == 0) {
    close(commands[1]);
    close(reports[0]);
    run_shell(terminal.name().c_str(), folder.c_str(), arg_pointers.data(), envp.data(), error_fd,
              commands[0], reports[1]);
  }
  if (error_fd >= 0) close(error_fd);
  close(commands[0]);
  close(reports[1]);
  to_shell_ = commands[1];
  from_shell_ = reports[0];
  Report report{};
  if (!hear(from_shell_, &report, 10000) || report.what != 'P') std::abort();
  job_ = report.value;
}

TerminalJob::~TerminalJob() {
  if (state_ != State::kEnded) {
    kill(job_, SIGKILL);
    kill(job_, SIGCONT);
  }
  close(to_shell_);  // a shell that waits for `fg` ends the job
  int status = 0;
  waitpid(shell_, &status, 0);
  close(from_shell_);
}

TerminalJob::State TerminalJob::wait(int timeout_ms) {
  Report report{};
  if (state_ == State::kRunning && hear(from_shell_, &report, timeout_ms)) {
    state_ = report.what == 'S' ? State::kStopped : State::kEnded;
    if (report.what == 'E') status_ = report.value;
  }
  return state_;
}

void TerminalJob::continue_in_front() {
  if (state_ != State::kStopped) return;
  if (write(to_shell_, "f", 1) != 1) std::abort();
  state_ = State::kRunning;
}

void TerminalJob::continue_in_back() {
  if (state_ != State::kStopped) return;
  if (write(to_shell_, "b", 1) != 1) std::abort();
  state_ = State::kRunning;
}
