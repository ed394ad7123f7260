/*
 * Starts real programs for the tests, feeds and watches them, and reaps them. run_program forks a
 * child that sets up its descriptors, signals and environment before execv, while the parent reads
 * both output pipes from one poll loop and then waits for the end, stopping the program if need
 * be. Background forks in a similar way but returns at once and ends its child in the destructor.
 * A failed system call in the test program mostly aborts through die; a child that cannot be set
 * up exits with 126, and one that cannot be executed with 127. Temporary files are written through
 * replace_file.
 */
#include "tests/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// What every run's environment starts with, so that no result depends on
// the sound server of the machine the tests run on: SDL's output plays into
// nothing, and the PulseAudio server named is not there. A test's own
// entries come after these and win.
const char* const kQuietSound[] = {"SDL_AUDIODRIVER=dummy",
                                   "PULSE_SERVER=unix:/nonexistent/socket"};

void die(const char* what) {
  std::perror(what);
  std::abort();
}

// Makes `fd` the descriptor `target` of a child about to run a program, open
// across its exec. (The test's own descriptors are all closed on exec, so
// that runs on threads side by side never hold each other's pipes open.)
void place(int fd, int target) {
  // dup2 onto the same number changes nothing and would leave close-on-exec set, so the flag is
  // cleared by hand. A real dup2 copy starts without the flag.
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

// Waits until process `pid` sleeps or has ended, ten seconds at most.
void wait_until_asleep(pid_t pid) {
  for (int i = 0; i < 10000; ++i) {
    const char state = process_state(pid);
    if (state == 'S' || state == 'Z' || state == '\0') return;
    usleep(1000);
  }
}

// Reads what is there, at most `chunk` bytes; returns false at end of file.
bool drain(int fd, std::string* into, size_t limit, size_t chunk = 65536) {
  char buffer[65536];
  // With a limit of 100 and 70 bytes held, at most 30 are asked for, so the text never outgrows
  // the limit. With no room left nothing is read, since a read of 0 bytes would look like end of
  // file.
  const size_t room = limit > into->size() ? limit - into->size() : 0;
  size_t want = room < sizeof buffer ? room : sizeof buffer;
  if (want > chunk) want = chunk;
  if (want == 0) return true;
  const ssize_t got = read(fd, buffer, want);
  if (got > 0) {
    into->append(buffer, static_cast<size_t>(got));
    return true;
  }
  return got < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or parentheses, so the last
  // ')' is sought. In "12 (a) b) S 1" the state is two bytes after it.
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '\0' : stat[paren + 2];
}

bool wait_for_file(const std::string& path, double seconds) {
  struct stat info {};
  for (int i = 0; i < seconds * 100; ++i) {
    if (stat(path.c_str(), &info) == 0) return true;
    usleep(10000);
  }
  return false;
}

bool waits_for_the_terminal(pid_t pid) {
  for (int looks = 0, sleeping = 0; looks < 400; ++looks) {
    // One look that finds it awake starts the count again: S, R, S, S, S succeeds at the fifth
    // look.
    sleeping = process_state(pid) == 'S' ? sleeping + 1 : 0;
    if (sleeping == 3) return true;
    usleep(50000);
  }
  return false;
}

void process_default_signals() {
  // Ignored signals and the blocked mask both survive an exec, so the program would otherwise
  // start with them.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    sigaction(signal, &by_default, nullptr);  // refused for SIGKILL and SIGSTOP: no matter
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

ProgramRun run_program(const ProgramOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    die("pipe");
  }
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    // This comes first, so relative names in `in_file`, `out_file` and `program` are looked up
    // from `folder`.
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    if (options.in_file.empty()) {
      place(in_pipe[0], 0);
    } else {
      const int fd = open(options.in_file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) _exit(126);
      place(fd, 0);
    }
    if (options.out_file.empty()) {
      place(out_pipe[1], 1);
    } else {
      const int fd = open(options.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) _exit(126);
      place(fd, 1);
    }
    place(err_pipe[1], 2);
    // Only a session leader can take a controlling terminal, so setsid goes first. The ioctl acts
    // on descriptor 1, which must be in place by now.
    if (options.controlling_terminal && (setsid() < 0 || ioctl(1, TIOCSCTTY, 0) != 0)) _exit(126);
    // A pipe end numbered 0, 1 or 2 is left alone, as that number is a standard stream by now.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd > 2) close(fd);
    }
    // The defaults must come before the ignored signals below, or they would undo them.
    process_default_signals();
    if (options.ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
    if (options.ignore_sigint) signal(SIGINT, SIG_IGN);
    if (options.ignore_sighup) signal(SIGHUP, SIG_IGN);
    // A session leader cannot change its group, so this option together with
    // `controlling_terminal` ends in 126.
    if (options.own_process_group && setpgid(0, 0) != 0) _exit(126);
    if (options.out_nonblocking) fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    if (options.in_nonblocking) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    if (options.close_in) close(0);
    if (options.close_out) close(1);
    if (options.address_space_limit != 0) {
      const rlimit limit = {options.address_space_limit, options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    // putenv keeps the pointer, not a copy; the strings live on in `options` until the exec. A
    // later entry of the same name replaces an earlier one.
    for (const char* entry : kQuietSound) putenv(const_cast<char*>(entry));
    for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
    const std::string& argv0 = options.argv0 ? *options.argv0 : options.program;
    std::vector<char*> argv = {const_cast<char*>(argv0.c_str())};
    for (const std::string& argument : options.arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(options.program.c_str(), argv.data());
    _exit(127);
  }
  // Its own group from the start, whichever of the two runs first, so that a
  // signal to the group never misses it.
  if (options.own_process_group) setpgid(pid, pid);
  // The parent must give up its copies of the write ends, or the pipes would never reach end of
  // file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  // The answers are short: they fit the pipe, so one write never blocks. A
  // program that has ended already takes none of them.
  signal(SIGPIPE, SIG_IGN);
  bool input_given = false;
  const auto give_input = [&options, &in_pipe, &input_given] {
    input_given = true;
    if (!options.input.empty() &&
        write(in_pipe[1], options.input.data(), options.input.size()) < 0 && errno != EPIPE) {
      die("write");
    }
    if (!options.keep_input_open) {
      close(in_pipe[1]);
      in_pipe[1] = -1;
    }
  };
  if (options.input_after == static_cast<size_t>(-1)) give_input();

  ProgramRun run;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(options.time_limit_ms);
  bool out_open = true, err_open = true, acted = false;
  while (out_open || err_open) {
    // This check has to precede poll: a full `out` makes drain return true without reading, and
    // poll would report the same bytes again at once.
    if (run.out.size() >= options.out_limit) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // poll skips a negative descriptor and leaves its revents 0, which is how a finished stream or
    // an unset `end_when_readable` drops out.
    pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0},
                     {options.end_when_readable, POLLIN, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) die("poll");
    if (fds[2].revents != 0) break;
    // Tested against 0 rather than POLLIN, because a closed pipe may report only a hangup, and
    // drain must still read its end of file. With `out_file` set that happens at once, since no
    // one writes to this pipe.
    if (fds[0].revents != 0) {
      out_open = drain(out_pipe[0], &run.out, options.out_limit, options.read_chunk);
      const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start;
      // The sizes are running totals: reads of 100 and 50 bytes give 100 and 150. End of file adds
      // an entry with an unchanged total.
      run.arrivals.emplace_back(run.out.size(), since.count());
      if (options.act && !acted && run.out.size() >= options.act_at) {
        acted = true;
        options.act(pid);
        const std::chrono::duration<double> done = std::chrono::steady_clock::now() - start;
        run.acted_at = done.count();
      }
      if (!input_given && run.out.size() >= options.input_after) {
        wait_until_asleep(pid);
        give_input();
      }
      if (options.read_pause_us > 0) usleep(static_cast<useconds_t>(options.read_pause_us));
    }
    if (fds[1].revents != 0) err_open = drain(err_pipe[0], &run.err, 1 << 20);
  }

  int status = 0;
  rusage usage{};
  // Waits up to `seconds` for the program to end.
  auto wait_for_end = [pid, &status, &usage](int seconds) {
    // wait4 returns 0 while the program still runs. The call that reaps it also fills in `status`
    // and `usage`, so neither holds anything before that.
    pid_t ended = wait4(pid, &status, WNOHANG, &usage);
    for (int i = 0; i < seconds * 100 && ended == 0; ++i) {
      usleep(10000);
      ended = wait4(pid, &status, WNOHANG, &usage);
    }
    return ended != 0;
  };
  bool ended = false;
  if (!out_open && !err_open) {
    // It closed both streams: it is ending, however busy the machine.
    ended = wait_for_end(60);
  } else if (options.close_out_at_limit) {
    // Take the reader away and let the program notice by itself.
    close(out_pipe[0]);
    out_pipe[0] = -1;
    ended = wait_for_end(5);
  }
  if (!ended) {
    run.stopped = true;
    kill(pid, options.stop_signal);
    // Five seconds to end by the signal, or it is killed.
    if (!wait_for_end(5)) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
    }
  }
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  // Whatever it wrote to standard error before it ended.
  while (drain(err_pipe[0], &run.err, 1 << 20)) {
    pollfd fd = {err_pipe[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) break;
  }
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(err_pipe[0]);
  // At most one of the two applies: a program ended by a signal keeps exit_status -1, and one that
  // exits keeps end_signal 0, even if it exited in answer to `stop_signal`.
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.end_signal = WTERMSIG(status);
  return run;
}

// `argv` needs at least one entry: the first is both the program, searched for in PATH, and its
// argv[0]. The constructor does not wait for the exec, so a failure there shows only in running()
// turning false.
Background::Background(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment, const std::string& out_file) {
  pid_ = fork();
  if (pid_ < 0) die("fork");
  if (pid_ == 0) {
    process_default_signals();
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    if (out < 0 || null < 0) _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(null, 2);
    for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
}

Background::~Background() {
  kill(pid_, SIGTERM);
  int status = 0;
  // Three seconds to end by SIGTERM, in 300 looks 10 ms apart, before SIGKILL.
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, &status, WNOHANG) != 0) return;
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

// The first call that finds the child ended also reaps it; after that waitpid fails and the answer
// stays false.
bool Background::running() const {
  int status = 0;
  return waitpid(pid_, &status, WNOHANG) == 0;
}

// Each arrival within a bound overwrites the count, so the latest one stands. With `first` 10,
// frames of 100 bytes and totals of 110 at 0.5 s and 460 at 2 s, the span 0.5 to 2 gives 4 - 1 =
// 3. `frame_size` must not be 0, nor `to` earlier than `from`.
size_t ProgramRun::frames_between(size_t first, size_t frame_size, double from, double to) const {
  size_t before = 0, by_end = 0;
  for (const auto& [bytes, seconds] : arrivals) {
    const size_t frames = bytes > first ? (bytes - first) / frame_size : 0;
    if (seconds <= from) before = frames;
    if (seconds <= to) by_end = frames;
  }
  return by_end - before;
}

double ProgramRun::arrival_of(size_t offset) const {
  for (const auto& [bytes, seconds] : arrivals) {
    // Offsets count from 0, so byte 99 is there once the total is 100, and byte 100 is not.
    if (bytes > offset) return seconds;
  }
  return -1;
}

TempFolder::TempFolder() {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/intro-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) die("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  const std::string command = "rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) std::perror("rm");
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  // Reads to the end without asking for a size, which matters for /proc files, whose reported size
  // is 0.
  bytes << file.rdbuf();
  return bytes.str();
}

void TempFolder::copy_in(const std::string& from_folder, const std::string& name,
                         const std::string& as) const {
  const std::string path = from_folder + "/" + name;
  // Checked here because read_file gives "" for an unreadable file, and the test would go on with
  // an empty copy.
  if (access(path.c_str(), R_OK) != 0) die(path.c_str());
  write(as.empty() ? name : as, read_file(path));
}

void replace_file(const std::string& path, const std::string& bytes) {
  static std::atomic<unsigned> made{0};
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The process id keeps test programs apart and the counter keeps threads apart: "a/b" becomes
  // something like "a/.b.new-123-0". Staying in the same folder keeps the rename within one file
  // system.
  const std::string beside =
      folder + "/." + name + ".new-" + std::to_string(getpid()) + "-" + std::to_string(made++);
  {
    std::ofstream to(beside, std::ios::binary);
    to << bytes;
    // Closed before the check, since buffered bytes may fail to be written only at the flush; a
    // short file must not reach the rename.
    to.close();
    if (!to) die(beside.c_str());
  }
  if (std::rename(beside.c_str(), path.c_str()) != 0) die(path.c_str());
}

void TempFolder::write(const std::string& name, const std::string& bytes) const {
  replace_file(path_ + "/" + name, bytes);
}
