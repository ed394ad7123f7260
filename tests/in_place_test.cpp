// End-to-end tests of --in-place: the programs' bytes on a pseudo-terminal
// (the plain frames within the display's sequences, and nothing else, on
// every way out), and the programs in tmux, a real terminal whose screen,
// scrollback and cursor the tests read back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/dialogue_texts.h"
#include "tests/in_place_bytes.h"
#include "tests/process.h"
#include "tests/program_output.h"
#include "tests/terminal.h"
#include "tests/terminal_job.h"
#include "tests/tmux_pane.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
// A frame rate with no wait between frames.
const std::string kFast = "2000000";

using in_place::kFrameEnd;
using in_place::kFrameStart;
using in_place::kGiveBack;
using in_place::kTake;
using in_place::takes_and_give_backs;
const std::string kClear = "\33[2J";
const std::string kHome = "\33[H";

struct Program {
  const char* name;
  std::string banner;
};
const Program kSilent = {"intro-silent", texts::banner("\33[35m", "\33[31m")};
const Program kWithMusic = {"intro", texts::banner("\33[33m", "\33[34m")};

// A frame of `frame` in place: within its marks, from the top-left
// corner, without the plain frame's first newline.
std::string in_place(const std::string& frame, bool cleared = false) {
  return kFrameStart + (cleared ? kClear : "") + kHome + frame.substr(1) + kFrameEnd;
}

// What comes after the banner in place, read as a list of events, one
// letter each: T the screen taken, F a frame, C a frame on a cleared
// screen, G the terminal given back; with the frames as plain frames (the
// first newline put back).
struct InPlaceStream {
  std::string events;
  std::vector<std::string> frames;
  size_t stray = std::string::npos;  // offset of the first byte that is none of these
};

InPlaceStream read_in_place(std::string_view bytes) {
  InPlaceStream read;
  auto at = [&bytes](size_t offset, const std::string& what) {
    return bytes.substr(offset, what.size()) == what;
  };
  for (size_t offset = 0; offset < bytes.size();) {
    if (at(offset, kGiveBack)) {
      read.events += 'G';
      offset += kGiveBack.size();
    } else if (at(offset, kTake)) {
      read.events += 'T';
      offset += kTake.size();
    } else if (at(offset, kFrameStart)) {
      size_t next = offset + kFrameStart.size();
      const bool cleared = at(next, kClear);
      if (cleared) next += kClear.size();
      const size_t end = bytes.find('\33', next + kHome.size());
      if (!at(next, kHome) || end == std::string_view::npos || !at(end, kFrameEnd)) {
        read.stray = offset;
        break;
      }
      read.events += cleared ? 'C' : 'F';
      std::string frame(1, '\n');  // appended, not "\n" + ..., which GCC 12 warns of wrongly
      frame += bytes.substr(next + kHome.size(), end - next - kHome.size());
      read.frames.push_back(std::move(frame));
      offset = end + kFrameEnd.size();
    } else {
      read.stray = offset;
      break;
    }
  }
  return read;
}

// The frames a program prints plain, on a pipe, after its banner.
std::vector<std::string> plain_frames(const Program& p, const std::string& folder, int width,
                                      int height, size_t count) {
  ProgramOptions o;
  o.program = kBinDir + "/" + p.name;
  o.folder = folder;
  o.arguments = {"-s", std::to_string(width) + "x" + std::to_string(height),
                 "-r", kFast,
                 "-n", std::to_string(count),
                 "-d", kBinDir};
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  o.out_limit = p.banner.size() + size * count + 1;  // all of it, to the end
  const ProgramRun run = run_program(o);
  std::vector<std::string> frames;
  if (run.exit_status != 0 || run.out.size() != p.banner.size() + size * count) return frames;
  for (size_t k = 0; k < count; ++k)
    frames.push_back(run.out.substr(p.banner.size() + k * size, size));
  return frames;
}

// Whether the frames read are the first of `plain`, in order.
bool frames_in_order(const std::vector<std::string>& read, const std::vector<std::string>& plain) {
  if (read.size() > plain.size()) return false;
  for (size_t k = 0; k < read.size(); ++k) {
    if (read[k] != plain[k]) return false;
  }
  return true;
}

// The program of `o` beside the test, its standard output on `terminal`,
// while `watch` reads the terminal and acts, given the process's id.
template <typename Watch>
ProgramRun run_on_terminal(ProgramOptions o, const Terminal& terminal, Watch watch) {
  o.out_file = terminal.name();
  std::atomic<int> started{0};
  o.act_at = 0;  // at once: the output goes to the terminal, not to the pipe
  o.act = [&started](int pid) { started = pid; };
  ProgramRun run;
  std::thread program([&run, &o] { run = run_program(o); });
  while (started == 0) usleep(1000);
  watch(static_cast<int>(started));
  program.join();
  return run;
}

// Reads from `terminal` into `shown` until `count` more frames have ended.
void read_frames(const Terminal& terminal, std::string* shown, int count) {
  for (int k = 0; k < count; ++k) *shown += terminal.read_until(kFrameEnd);
}

// Where `shown` first differs from `expected` (npos when it does not), so
// that a failure names the place instead of printing frames of 75,000
// bytes.
size_t first_difference(const std::string& shown, const std::string& expected) {
  const size_t common = std::min(shown.size(), expected.size());
  for (size_t i = 0; i < common; ++i) {
    if (shown[i] != expected[i]) return i;
  }
  return shown.size() == expected.size() ? std::string::npos : common;
}

// Whether process `pid` is stopped (state T in /proc).
bool stopped(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.compare(paren + 1, 3, " T ") == 0;
}

class InPlace : public ::testing::Test {
 protected:
  ProgramOptions options(const Program& p, std::vector<std::string> arguments) const {
    ProgramOptions o;
    o.program = kBinDir + "/" + p.name;
    o.folder = folder_.path();
    o.arguments = std::move(arguments);
    o.arguments.insert(o.arguments.end(), {"-d", kBinDir});
    return o;
  }

  TempFolder folder_;
};

// The bytes of a run in place are the banner, the screen taken, the plain
// frames each within its marks, and the terminal given back: nothing else.
// The same command on a pipe prints the plain frames.
TEST_F(InPlace, BytesAreThePlainFramesWithinTheSequences) {
  struct Case {
    const Program& program;
    int width, height;
    size_t frames;
  } const cases[] = {
      {kSilent, 30, 7, 5},
      {kWithMusic, 30, 7, 5},
      {kSilent, 1, 1, 3},
      // 75,000 bytes a frame, more than the output's buffer holds.
      {kSilent, 300, 250, 2},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.program.name) + " " + std::to_string(c.width) + "x" +
                             std::to_string(c.height);
    const std::vector<std::string> args = {"-i",
                                           "-s",
                                           std::to_string(c.width) + "x" + std::to_string(c.height),
                                           "-r",
                                           kFast,
                                           "-n",
                                           std::to_string(c.frames)};
    const std::vector<std::string> plain =
        plain_frames(c.program, folder_.path(), c.width, c.height, c.frames);
    ASSERT_EQ(plain.size(), static_cast<size_t>(c.frames)) << name;
    std::string expected = c.program.banner + kTake;
    for (const std::string& frame : plain) expected += in_place(frame);
    expected += kGiveBack;

    const Terminal terminal(80, 25);
    std::string shown;
    const ProgramRun run = run_on_terminal(options(c.program, args), terminal, [&](int) {
      shown = terminal.read_until(kGiveBack, c.program.banner.size());
    });
    EXPECT_EQ(run.exit_status, 0) << name << "\n" << run.err;
    EXPECT_EQ(run.err, "") << name;
    EXPECT_EQ(first_difference(shown, expected), std::string::npos)
        << name << ": " << shown.size() << " bytes shown, " << expected.size() << " expected";

    const ProgramRun piped = run_program(options(c.program, args));
    EXPECT_EQ(piped.exit_status, 0) << name << "\n" << piped.err;
    std::string plain_out = c.program.banner;
    for (const std::string& frame : plain) plain_out += frame;
    EXPECT_EQ(first_difference(piped.out, plain_out), std::string::npos) << name << ": on a pipe";
  }
}

// Each signal that ends the program gives the terminal back first, and the
// program still ends by that signal. One that was ignored at start stays
// ignored: the frames go on until SIGTERM.
TEST_F(InPlace, SignalsGiveTheTerminalBackAndEndByTheSignal) {
  struct Case {
    const Program& program;
    int signal;
    bool ignored;  // started with the signal ignored, then ended by SIGTERM
  } const cases[] = {
      {kSilent, SIGINT, false},  {kSilent, SIGTERM, false},   {kSilent, SIGHUP, false},
      {kSilent, SIGQUIT, false}, {kWithMusic, SIGINT, false}, {kWithMusic, SIGTERM, false},
      {kSilent, SIGINT, true},   {kSilent, SIGHUP, true},     {kWithMusic, SIGINT, true},
  };
  const std::vector<std::string> plain = plain_frames(kSilent, folder_.path(), 30, 7, 2000);
  ASSERT_EQ(plain.size(), 2000u);
  const rlimit no_core = {0, 0};  // SIGQUIT's default action dumps core
  setrlimit(RLIMIT_CORE, &no_core);
  for (const Case& c : cases) {
    const std::string name =
        std::string(c.program.name) + " " + strsignal(c.signal) + (c.ignored ? ", ignored" : "");
    ProgramOptions o = options(c.program, {"-i", "-s", "30x7", "-r", "50"});
    o.ignore_sigint = c.ignored && c.signal == SIGINT;
    o.ignore_sighup = c.ignored && c.signal == SIGHUP;
    const Terminal terminal(80, 25);
    std::string shown;
    const ProgramRun run = run_on_terminal(o, terminal, [&](int pid) {
      shown = terminal.read(c.program.banner.size());
      read_frames(terminal, &shown, 3);
      kill(pid, c.signal);
      if (c.ignored) {
        read_frames(terminal, &shown, 3);  // frames go on after it
        kill(pid, SIGTERM);
      }
      shown += terminal.read_until(kGiveBack);
    });
    EXPECT_EQ(run.end_signal, c.ignored ? SIGTERM : c.signal) << name << "\n" << run.err;
    EXPECT_FALSE(run.stopped) << name;
    ASSERT_EQ(shown.substr(0, c.program.banner.size()), c.program.banner) << name;
    const InPlaceStream read =
        read_in_place(std::string_view(shown).substr(c.program.banner.size()));
    EXPECT_EQ(read.stray, std::string::npos) << name;
    EXPECT_TRUE(std::regex_match(read.events, std::regex(c.ignored ? "TF{6,}G" : "TF{3,}G")))
        << name << ": " << read.events;
    EXPECT_TRUE(frames_in_order(read.frames, plain)) << name;
  }
}

// Ctrl-Z gives the terminal back and stops the program; once continued it
// takes the screen again and draws the next frame on a cleared screen.
TEST_F(InPlace, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  const std::vector<std::string> plain = plain_frames(kSilent, folder_.path(), 30, 7, 2000);
  ASSERT_EQ(plain.size(), 2000u);
  ProgramOptions o = options(kSilent, {"-i", "-s", "30x7", "-r", "50"});
  o.own_process_group = true;
  const Terminal terminal(80, 25);
  std::string shown;
  bool was_stopped = false;
  const ProgramRun run = run_on_terminal(o, terminal, [&](int pid) {
    shown = terminal.read(kSilent.banner.size());
    read_frames(terminal, &shown, 3);
    kill(pid, SIGTSTP);
    shown += terminal.read_until(kGiveBack);
    for (int i = 0; i < 2000 && !was_stopped; ++i) {  // up to 20 s
      was_stopped = stopped(pid);
      if (!was_stopped) usleep(10000);
    }
    kill(pid, SIGCONT);
    shown += terminal.read_until(kTake);
    read_frames(terminal, &shown, 3);
    kill(pid, SIGTERM);
    shown += terminal.read_until(kGiveBack);
  });
  EXPECT_TRUE(was_stopped);
  EXPECT_EQ(run.end_signal, SIGTERM) << run.err;
  const InPlaceStream read = read_in_place(std::string_view(shown).substr(kSilent.banner.size()));
  EXPECT_EQ(read.stray, std::string::npos);
  EXPECT_TRUE(std::regex_match(read.events, std::regex("TF{3,}GTCF{2,}G"))) << read.events;
  EXPECT_TRUE(frames_in_order(read.frames, plain));
}

// With --size auto, the first frame after a resize comes on a cleared
// screen, at the new size.
TEST_F(InPlace, ResizeClearsTheScreenBeforeTheNextFrame) {
  ProgramOptions o = options(kSilent, {"-i", "-s", "auto", "-r", "50"});
  o.controlling_terminal = true;  // resizing sends it SIGWINCH
  const Terminal terminal(30, 7);
  std::string shown;
  run_on_terminal(o, terminal, [&](int pid) {
    shown = terminal.read(kSilent.banner.size());
    read_frames(terminal, &shown, 3);
    terminal.resize(41, 9);
    for (int k = 0; k < 100 && shown.find(kClear) == std::string::npos; ++k) {
      read_frames(terminal, &shown, 1);
    }
    read_frames(terminal, &shown, 1);
    kill(pid, SIGTERM);
    shown += terminal.read_until(kGiveBack);
  });
  const InPlaceStream read = read_in_place(std::string_view(shown).substr(kSilent.banner.size()));
  EXPECT_EQ(read.stray, std::string::npos);
  ASSERT_TRUE(std::regex_match(read.events, std::regex("TF{3,}CF+G"))) << read.events;
  for (size_t k = 0; k < read.frames.size(); ++k) {
    const bool resized = k >= read.events.find('C') - 1;  // events begin with T
    const size_t width = resized ? 41 : 30;
    EXPECT_EQ(read.frames[k].size(), resized ? 41u * 9 : 30u * 7) << "frame " << k;
    EXPECT_EQ(misplaced_newline(read.frames[k], width), std::string::npos) << "frame " << k;
  }
}

// A terminal that goes away (its window closed) fails the next write: the
// program says so and ends with status 1, as for any output that fails.
TEST_F(InPlace, TerminalThatGoesAwayEndsWithStatusOne) {
  ProgramOptions o = options(kSilent, {"-i", "-s", "30x7", "-r", "50"});
  Terminal terminal(80, 25);
  const ProgramRun run = run_on_terminal(o, terminal, [&](int) {
    std::string shown = terminal.read(kSilent.banner.size());
    read_frames(terminal, &shown, 2);
    terminal.hang_up();
  });
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(last_line(run.err),
            "intro-silent: cannot write to standard output: Input/output error\n");
}

// --- As the foreground job of a terminal -------------------------------------

// How many times `text` stands in `bytes`.
size_t occurrences(std::string_view bytes, std::string_view text) {
  size_t count = 0;
  for (size_t at = bytes.find(text); at != std::string_view::npos; at = bytes.find(text, at + 1)) {
    ++count;
  }
  return count;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The bytes process `pid` has written so far, wherever to (/proc's wchar),
// or -1.
long long bytes_written(int pid) {
  const std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
  const size_t at = io.find("wchar: ");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

// Waits until process `pid` has written more than the `before` bytes it
// had: twenty seconds at most; whether it did.
bool writes_after(int pid, long long before) {
  for (int looks = 0; looks < 400; ++looks) {
    if (bytes_written(pid) > before) return true;
    usleep(50000);
  }
  return false;
}

// Waits until process `pid` waits in a write to its standard output on
// three looks in a row 50 ms apart, as the kernel tells (/proc's syscall):
// the terminal takes no byte. 20 seconds at most; whether it did.
bool writes_to_a_stopped_terminal(int pid) {
  const std::string writing = std::to_string(SYS_write) + " 0x1 ";
  const std::string call = "/proc/" + std::to_string(pid) + "/syscall";
  for (int looks = 0, writes = 0; looks < 400; ++looks) {
    writes = read_file(call).rfind(writing, 0) == 0 ? writes + 1 : 0;
    if (writes == 3) return true;
    usleep(50000);
  }
  return false;
}

// The size of the file that descriptor 2 of process `pid` points at (a
// terminal has none), or -1.
long long error_file_size(int pid) {
  struct stat file {};
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/2";
  return stat(path.c_str(), &file) == 0 ? static_cast<long long>(file.st_size) : -1;
}

// The line of `intro` when balon.mod, changed to text while the song
// played, is read again at the song's end.
const std::string kMusicStopped =
    "Music stopped: could not load module again, reason: Module format not recognized\n";

// The command line of `p` with `arguments`.
std::vector<std::string> command(const Program& p, const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {kBinDir + "/" + p.name};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

class InPlaceJob : public InPlace {
 protected:
  void SetUp() override {
    const rlimit no_core = {0, 0};  // Ctrl-\'s default action dumps core
    setrlimit(RLIMIT_CORE, &no_core);
  }
};

// Every way out of a run in place gives the keyboard back as it was: the
// keys typed during the run showed nowhere (no echo), none is left for the
// shell to read, and the terminal's modes are those it had before.
TEST_F(InPlaceJob, EveryWayOutDropsTheKeysAndPutsTheModesBack) {
  struct Case {
    const char* name;
    const char* frames;  // the frame count, or null
    const char* keys;    // typed to end it, or null
    int signal;          // sent to end it, or 0
    int end_signal;      // the signal it ends by, or 0 for status 0
  } const cases[] = {
      {"frame count", "150", nullptr, 0, 0},           {"q", nullptr, "q", 0, 0},
      {"Ctrl-C", nullptr, "\x03", 0, SIGINT},          {"Ctrl-\\", nullptr, "\x1c", 0, SIGQUIT},
      {"SIGTERM", nullptr, nullptr, SIGTERM, SIGTERM}, {"SIGHUP", nullptr, nullptr, SIGHUP, SIGHUP},
      {"SIGABRT", nullptr, nullptr, SIGABRT, SIGABRT},
  };
  for (const Case& c : cases) {
    const Terminal terminal(80, 25);
    terminal.cook();
    const std::string before = terminal.modes();
    std::vector<std::string> arguments = {"-i", "-s", "30x7", "-r", "50", "-d", kBinDir};
    if (c.frames != nullptr) arguments.insert(arguments.end(), {"-n", c.frames});
    TerminalJob job(terminal, command(kSilent, arguments), folder_.path());
    std::string shown = terminal.read(kSilent.banner.size());
    read_frames(terminal, &shown, 3);
    terminal.type("echo LEAKED\r");
    for (int k = 0; k < 50 && terminal.unread_input() != 0; ++k) read_frames(terminal, &shown, 1);
    if (c.keys != nullptr) terminal.type(c.keys);
    if (c.signal != 0) kill(job.pid(), c.signal);
    shown += terminal.read_until(kGiveBack);
    ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded) << c.name;
    if (c.end_signal == 0) {
      EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0) << c.name;
    } else {
      EXPECT_TRUE(WIFSIGNALED(job.status()) && WTERMSIG(job.status()) == c.end_signal) << c.name;
    }
    EXPECT_EQ(takes_and_give_backs(std::string_view(shown).substr(kSilent.banner.size())), "TG")
        << c.name;
    EXPECT_EQ(shown.find("LEAKED"), std::string::npos) << c.name << ": the keys were echoed";
    EXPECT_EQ(terminal.unread_input(), 0) << c.name << ": keys left for the shell";
    EXPECT_EQ(terminal.modes(), before) << c.name;
  }
}

// `q` ends a run in place as its frame count does, at the next frame:
// within a frame period (half a second here) and a little.
TEST_F(InPlaceJob, QEndsTheIntroWithinAFramePeriod) {
  const Terminal terminal(80, 25);
  terminal.cook();
  const std::string before = terminal.modes();
  TerminalJob job(terminal, command(kSilent, {"-i", "-s", "30x7", "-r", "2", "-d", kBinDir}),
                  folder_.path());
  std::string shown = terminal.read(kSilent.banner.size());
  read_frames(terminal, &shown, 2);
  const auto typed = std::chrono::steady_clock::now();
  terminal.type("q");
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded);
  const double took = seconds_since(typed);
  shown += terminal.read_until(kGiveBack);
  EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0);
  EXPECT_LT(took, 0.5 + 1.0);
  EXPECT_EQ(takes_and_give_backs(std::string_view(shown).substr(kSilent.banner.size())), "TG");
  EXPECT_EQ(terminal.modes(), before);
}

// Each Ctrl-Z gives the terminal back (the screen, and the modes the shell
// had) before the intro stops, and each `fg` takes it again: twice, since
// the stop's handler must be in place again after the first.
TEST_F(InPlaceJob, EveryCtrlZGivesTheTerminalBackAndFgTakesItAgain) {
  const Terminal terminal(80, 25);
  terminal.cook();
  const std::string before = terminal.modes();
  TerminalJob job(terminal, command(kSilent, {"-i", "-s", "30x7", "-r", "50", "-d", kBinDir}),
                  folder_.path());
  std::string shown = terminal.read(kSilent.banner.size());
  read_frames(terminal, &shown, 3);
  for (int round = 1; round <= 2; ++round) {
    terminal.type("\x1a");
    shown += terminal.read_until(kGiveBack);
    ASSERT_EQ(job.wait(10000), TerminalJob::State::kStopped) << "round " << round;
    EXPECT_EQ(terminal.modes(), before) << "stopped, round " << round;
    job.continue_in_front();
    shown += terminal.read_until(kTake);
    read_frames(terminal, &shown, 3);
  }
  terminal.type("q");
  shown += terminal.read_until(kGiveBack);
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded);
  EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0);
  EXPECT_EQ(takes_and_give_backs(std::string_view(shown).substr(kSilent.banner.size())), "TGTGTG");
  EXPECT_EQ(terminal.modes(), before);
}

// A stop that no handler sees (SIGSTOP), during which the shell puts its
// own modes back, or the modes changed from elsewhere (`stty`) while the
// intro runs: the frames go on, and a signal still ends it within a
// second, by that signal, with the modes as they were before. Continued
// after the stop, the keyboard is the intro's again, and the next frame
// clears what the shell may have printed: no key typed then shows or is
// left for the shell.
TEST_F(InPlaceJob, ModesThatComeBackFromElsewhereNeitherHoldNorLeakTheKeys) {
  for (const bool stop : {true, false}) {
    const char* const name =
        stop ? "SIGSTOP, then the shell's modes" : "the modes set from elsewhere";
    const Terminal terminal(80, 25);
    terminal.cook();
    const std::string before = terminal.modes();
    TerminalJob job(terminal, command(kSilent, {"-i", "-s", "30x7", "-r", "50", "-d", kBinDir}),
                    folder_.path());
    std::string shown = terminal.read(kSilent.banner.size());
    read_frames(terminal, &shown, 3);
    if (stop) {
      kill(job.pid(), SIGSTOP);
      ASSERT_EQ(job.wait(10000), TerminalJob::State::kStopped) << name;
      terminal.cook();
      job.continue_in_front();
      shown += terminal.read_until(kFrameStart + kClear);
      read_frames(terminal, &shown, 1);
      terminal.type("echo LEAKED\r");
      for (int k = 0; k < 50 && terminal.unread_input() != 0; ++k) read_frames(terminal, &shown, 1);
    } else {
      terminal.cook();
    }
    read_frames(terminal, &shown, 10);  // the frames go on
    const auto sent = std::chrono::steady_clock::now();
    kill(job.pid(), SIGTERM);
    shown += terminal.read_until(kGiveBack);
    ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded) << name;
    EXPECT_LT(seconds_since(sent), 1.0) << name;
    EXPECT_TRUE(WIFSIGNALED(job.status()) && WTERMSIG(job.status()) == SIGTERM) << name;
    EXPECT_EQ(terminal.modes(), before) << name;
    if (stop) {
      EXPECT_EQ(shown.find("LEAKED"), std::string::npos) << name << ": the keys were echoed";
      EXPECT_EQ(terminal.unread_input(), 0) << name << ": keys left for the shell";
    }
  }
}

// A stop sent from outside while the terminal's output is stopped (Ctrl-S)
// and a frame waits to be written: the output is started again and the
// terminal given back; after `bg` the rest of that frame, and every frame
// after it, lands nowhere, so the shell's screen gets no byte of the
// intro's until `fg` takes the terminal again.
TEST_F(InPlaceJob, FrameCutByAStopLandsNowhereAfterBg) {
  const Terminal terminal(80, 25);
  terminal.cook();
  const std::string before = terminal.modes();
  TerminalJob job(terminal, command(kSilent, {"-i", "-s", "80x25", "-r", kFast, "-d", kBinDir}),
                  folder_.path());
  std::string shown = terminal.read(kSilent.banner.size());
  read_frames(terminal, &shown, 3);
  terminal.type("\x13");  // Ctrl-S
  ASSERT_TRUE(waits_for_the_terminal(job.pid()));
  kill(job.pid(), SIGTSTP);
  shown += terminal.read_until(kGiveBack);
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kStopped);
  const long long written = bytes_written(job.pid());
  ASSERT_GE(written, 0);
  job.continue_in_back();
  // The rest of the frame the stop cut short, written as soon as it goes
  // on; the frames after it are not drawn in the background.
  ASSERT_TRUE(writes_after(job.pid(), written)) << "the cut frame was not written on";
  kill(job.pid(), SIGTSTP);
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kStopped);
  job.continue_in_front();
  const std::string on_the_shells_screen = terminal.read_until(kTake);
  EXPECT_EQ(on_the_shells_screen.size(), kTake.size())
      << static_cast<long>(on_the_shells_screen.size() - kTake.size())
      << " bytes on the shell's screen";
  read_frames(terminal, &shown, 1);
  terminal.type("q");
  terminal.read_until(kGiveBack);
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded);
  EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0);
  EXPECT_EQ(terminal.modes(), before);
}

// Standard input given as /dev/tty, the terminal under a name of its own,
// is the same terminal: the keys typed show nowhere and are left for no
// shell, and `q` ends the intro.
TEST_F(InPlaceJob, KeyboardNamedDevTtyIsTheTerminalToo) {
  const Terminal terminal(80, 25);
  terminal.cook();
  const std::string before = terminal.modes();
  TerminalJob job(terminal,
                  {"/bin/sh", "-c", "exec \"$0\" \"$@\" < /dev/tty", kBinDir + "/" + kSilent.name,
                   "-i", "-s", "30x7", "-r", "50", "-d", kBinDir},
                  folder_.path());
  std::string shown = terminal.read(kSilent.banner.size());
  read_frames(terminal, &shown, 3);
  terminal.type("echo LEAKED\r");
  for (int k = 0; k < 50 && terminal.unread_input() != 0; ++k) read_frames(terminal, &shown, 1);
  terminal.type("q");
  shown += terminal.read_until(kGiveBack);
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded);
  EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0);
  EXPECT_EQ(shown.find("LEAKED"), std::string::npos) << "the keys were echoed";
  EXPECT_EQ(terminal.unread_input(), 0) << "keys left for the shell";
  EXPECT_EQ(terminal.modes(), before);
}

// A line written on standard error while the screen is taken (the
// music's, at the song's end, its file changed to text meanwhile) comes
// once, right after the terminal is given back, on the normal screen: at
// the end, or at Ctrl-Z. A standard error that is not the terminal gets it
// at once, while the frames go on.
TEST_F(InPlaceJob, LinesOnStandardErrorComeOnceTheTerminalIsGivenBack) {
  struct Case {
    const char* name;
    const char* keys;  // typed once the line is written, or null for `signal`
    int signal;        // sent once the line is written
    bool to_file;      // standard error is a file
  } const cases[] = {
      {"q", "q", 0, false},
      {"Ctrl-Z", "\x1a", 0, false},
      {"SIGTERM", nullptr, SIGTERM, false},
      {"SIGABRT", nullptr, SIGABRT, false},
      {"standard error a file", "q", 0, true},
  };
  for (const Case& c : cases) {
    const TempFolder data;
    data.copy_in(kBinDir, "KUVOlogo.txt");
    data.copy_in(INTRO_TEST_DIR, "short.mod", "balon.mod");
    const std::string error_path = c.to_file ? data.path() + "/error.txt" : "";
    const Terminal terminal(80, 25);
    terminal.cook();
    TerminalJob job(
        terminal, command(kWithMusic, {"-i", "-s", "30x7", "-r", "50", "-d", data.path()}),
        folder_.path(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + data.path() + "/sound.raw"},
        error_path);
    std::string shown = terminal.read(kWithMusic.banner.size());
    read_frames(terminal, &shown, 3);
    data.write("balon.mod", "not a module\n");  // replaced whole
    // The song ends every two seconds or so; at the first end after the
    // text has held still for two seconds, the line comes.
    auto written = [&] {
      if (c.to_file) return read_file(error_path).find(kMusicStopped) != std::string::npos;
      return error_file_size(job.pid()) > 0 || shown.find("Music stopped") != std::string::npos;
    };
    for (int k = 0; k < 1000 && !written(); ++k) read_frames(terminal, &shown, 1);
    ASSERT_TRUE(written()) << c.name;
    read_frames(terminal, &shown, 3);  // the frames go on
    if (c.keys != nullptr) terminal.type(c.keys);
    if (c.keys == nullptr) kill(job.pid(), c.signal);
    shown += terminal.read_until(kGiveBack);
    if (!c.to_file) shown += terminal.read_until(kMusicStopped);
    if (std::string(c.name) == "Ctrl-Z") {
      ASSERT_EQ(job.wait(10000), TerminalJob::State::kStopped);
      job.continue_in_front();
      shown += terminal.read_until(kTake);
      read_frames(terminal, &shown, 3);
      terminal.type("q");
      shown += terminal.read_until(kGiveBack);
    }
    ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded) << c.name;
    const std::string_view after_banner = std::string_view(shown).substr(kWithMusic.banner.size());
    EXPECT_EQ(takes_and_give_backs(after_banner),
              c.keys != nullptr && *c.keys == '\x1a' ? "TGTG" : "TG")
        << c.name;
    if (c.to_file) {
      EXPECT_EQ(occurrences(after_banner, "Music stopped"), 0u) << c.name;
      EXPECT_EQ(occurrences(read_file(error_path), kMusicStopped), 1u) << c.name;
    } else {
      EXPECT_EQ(occurrences(after_banner, "Music stopped"), 1u) << c.name;
      EXPECT_NE(after_banner.find(kGiveBack + kMusicStopped), std::string::npos)
          << c.name << ": the line is not right after the terminal was given back";
    }
  }
}

// An ending signal ends a run in place within a second, by that signal,
// whatever the terminal does while the program waits to write a frame: its
// output stopped (Ctrl-S), or nothing read from it until it takes no byte
// more. The keyboard's modes are put back all the same; stopped output is
// started again, and the terminal given back.
TEST_F(InPlaceJob, EndingSignalsEndItWithinASecondWhenTheTerminalTakesNothing) {
  struct Case {
    int signal;
    bool output_stopped;  // Ctrl-S; otherwise nothing is read
  } const cases[] = {
      {SIGTERM, true}, {SIGHUP, true},   {SIGINT, true},
      {SIGQUIT, true}, {SIGTERM, false}, {SIGHUP, false},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::string(strsignal(c.signal)) + (c.output_stopped ? ", output stopped" : ", not read");
    const Terminal terminal(80, 25);
    terminal.cook();
    const std::string before = terminal.modes();
    TerminalJob job(terminal, command(kSilent, {"-i", "-s", "80x25", "-r", kFast, "-d", kBinDir}),
                    folder_.path());
    std::string shown = terminal.read(kSilent.banner.size());
    read_frames(terminal, &shown, 3);
    if (c.output_stopped) terminal.type("\x13");  // Ctrl-S
    ASSERT_TRUE(waits_for_the_terminal(job.pid())) << name;
    if (!c.output_stopped) {
      // The kernel frees a little room behind a writer that waits, without
      // waking it, and the next write takes it: SIGCONT, which changes
      // nothing while the screen is shown, lets the program's write use it
      // up. Once it waits again, the terminal takes no byte at all.
      kill(job.pid(), SIGCONT);
      ASSERT_TRUE(waits_for_the_terminal(job.pid())) << name;
    }
    const auto sent = std::chrono::steady_clock::now();
    kill(job.pid(), c.signal);
    ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded) << name;
    const double took = seconds_since(sent);
    EXPECT_TRUE(WIFSIGNALED(job.status()) && WTERMSIG(job.status()) == c.signal) << name;
    EXPECT_LT(took, 1.0) << name;
    EXPECT_EQ(terminal.modes(), before) << name;
    if (c.output_stopped) {
      const std::string rest = terminal.read_until(kGiveBack);
      EXPECT_EQ(takes_and_give_backs(rest), "G") << name;
    }
  }
}

// --- In tmux -----------------------------------------------------------------

// The rows the banner leaves on the terminal, without its colours; the
// cursor then stands on the row after them.
Rows banner_rows(const std::string& banner) {
  const std::string text = std::regex_replace(banner, std::regex("\33\\[[0-9;]*m"), "");
  Rows rows;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    rows.push_back(text.substr(start, end - start));
  }
  return rows;
}

class InTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine without tmux would let through what only a real terminal
    // shows: the test fails there instead of passing by skipping.
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0)
        << "tmux is not installed (make deps installs it)";
    const rlimit no_core = {0, 0};  // Ctrl-\'s default action dumps core
    setrlimit(RLIMIT_CORE, &no_core);
    // The command typed: its process id in ./pid, then the program.
    write_script("run",
                 "echo $$ > pid\nexec " + kBinDir + "/intro-silent -i -d " + kBinDir + " \"$@\"\n");
    // The same, as a child of a script that keeps the terminal's modes
    // before and after it (./before, ./after) and then its exit status
    // (./status); Ctrl-C and Ctrl-\ end the intro alone.
    write_script("measured", measuring(kBinDir + "/intro-silent -i -d " + kBinDir));
    for (const std::string& frame :
         plain_frames(kSilent, folder_.path(), TmuxPane::kWidth, TmuxPane::kHeight, 1000)) {
      frames_.push_back(rows_of(frame));
    }
    ASSERT_EQ(frames_.size(), 1000u);
  }

  // The pane, with history above it and known text on it, the prompt under
  // the text: what it shows before the intro starts.
  void prepare(const TmuxPane& pane) {
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_until([&] {
      const Rows rows = pane.screen();
      return !rows.empty() && rows[0] == "$";
    }));
    pane.type("seq 1 40; printf \"\\033[H\\033[2J\"; printf \"known text %s\\n\" one two three");
    const Rows known = {"known text one", "known text two", "known text three", "$"};
    ASSERT_TRUE(pane.wait_until([&] {
      const Rows rows = pane.screen();
      return rows.size() >= known.size() && std::equal(known.begin(), known.end(), rows.begin());
    }));
    history_ = pane.history_size();
    ASSERT_NE(history_, "0");
    shown_ = {"known text one", "known text two", "known text three"};
  }

  // Types the command that starts the intro (the script `script` with
  // `arguments`); what the pane shows, once the terminal is given back, has
  // the command and the banner next.
  void start(const TmuxPane& pane, const std::string& arguments, const std::string& script = "run",
             const Rows& before_banner = {}) {
    pane.type("./" + script + " " + arguments);
    shown_.push_back("$ ./" + script + " " + arguments);
    for (const std::string& row : before_banner) shown_.push_back(row);
    for (const std::string& row : banner_rows(kSilent.banner)) shown_.push_back(row);
  }

  // Whether the pane shows one of the frames, whole and at its place.
  bool shows_a_frame(const TmuxPane& pane) const {
    Rows rows = pane.screen();
    for (std::string& row : rows) row = without_trailing_spaces(row);
    for (const Rows& frame : frames_) {
      if (rows == frame) return true;
    }
    return false;
  }

  // Waits for the intro's frames on the alternate screen, the cursor
  // hidden, the history as it was.
  void expect_frames(const TmuxPane& pane, const std::string& name) const {
    EXPECT_TRUE(pane.wait_until([&] { return shows_a_frame(pane); })) << name;
    EXPECT_TRUE(pane.alternate_on()) << name;
    EXPECT_FALSE(pane.cursor_shown()) << name;
    EXPECT_EQ(pane.history_size(), history_) << name;
  }

  // Waits for the shell's screen: what the pane showed before the intro
  // started, then `shell_says` and the prompt, the cursor shown and the
  // history as it was.
  void expect_shell(const TmuxPane& pane, const Rows& shell_says, const std::string& name) {
    for (const std::string& row : shell_says) shown_.push_back(row);
    Rows expected = shown_;
    expected.emplace_back("$");
    expected.resize(TmuxPane::kHeight);
    EXPECT_TRUE(pane.wait_until([&] { return !pane.alternate_on() && pane.screen() == expected; }))
        << name << ": the pane shows\n"
        << ::testing::PrintToString(pane.screen()) << "\nexpected\n"
        << ::testing::PrintToString(expected);
    EXPECT_TRUE(pane.cursor_shown()) << name;
    EXPECT_EQ(pane.history_size(), history_) << name;
  }

  // The process id of the intro started last.
  int intro_pid() const { return std::atoi(read_file(folder_.path() + "/pid").c_str()); }

  // Writes the shell script `name` with `body`.
  void write_script(const std::string& name, const std::string& body) const {
    folder_.write(name, "#!/bin/sh\n" + body);
    chmod((folder_.path() + "/" + name).c_str(), 0755);
  }

  // A script body that runs `program` (shell words) with the script's
  // arguments as said for "measured".
  static std::string measuring(const std::string& program) {
    return "trap : INT QUIT\n"
           "stty -g > before\n"
           "sh -c 'echo $$ > pid; exec \"$@\"' sh " +
           program +
           " \"$@\"\n"
           "status=$?\n"
           "stty -g > after\n"
           "echo $status > status.new && mv status.new status\n";
  }

  // What "measured" found once the intro ended: its exit status ("" while
  // it runs), the terminal's modes before and after it.
  std::string status() const { return read_file(folder_.path() + "/status"); }
  std::string modes_before() const { return read_file(folder_.path() + "/before"); }
  std::string modes_after() const { return read_file(folder_.path() + "/after"); }
  // The files of "measured" gone, for the next run.
  void forget_run() const {
    for (const char* name : {"status", "before", "after", "pid"}) {
      std::remove((folder_.path() + "/" + name).c_str());
    }
  }

  TempFolder folder_;
  std::vector<Rows> frames_;  // the first frames of 80 x 25, as the pane shows them
  std::string history_;       // the pane's history size before the intro
  Rows shown_;                // what the pane showed before, and since
};

// Ten seconds at 25 frames a second leave the scrollback as it was: the
// frames are drawn in place, whole, and once they are printed the pane
// shows what it showed before, the cursor again visible.
TEST_F(InTmux, TenSecondsLeaveTheScrollbackAsItWas) {
  const TmuxPane pane(folder_.path());
  prepare(pane);
  start(pane, "-s 80x25 -r 25 -n 250");
  expect_frames(pane, "250 frames");
  expect_shell(pane, {}, "250 frames");
}

// Every way out gives the pane back as it was: what the shell says of the
// intro's end comes after what the pane showed before.
TEST_F(InTmux, EveryWayOutGivesThePaneBack) {
  struct Case {
    const char* name;
    int signal;        // sent to the intro, or 0
    const char* keys;  // pressed, or null
    Rows shell_says;
  } const cases[] = {
      {"Ctrl-C", 0, "C-c", {""}},
      {"SIGTERM", SIGTERM, nullptr, {"Terminated"}},
      {"SIGHUP", SIGHUP, nullptr, {"Hangup"}},
  };
  for (const Case& c : cases) {
    const TmuxPane pane(folder_.path());
    prepare(pane);
    start(pane, "-s 80x25 -r 25");
    expect_frames(pane, c.name);
    if (c.keys != nullptr) pane.keys(c.keys);
    if (c.signal != 0) kill(intro_pid(), c.signal);
    expect_shell(pane, c.shell_says, c.name);
  }
}

// Ctrl-Z shows the shell's screen while the intro is stopped; after `bg`
// it runs without drawing; `fg` brings its frames back.
TEST_F(InTmux, StoppedOrInTheBackgroundTheShellHasTheScreen) {
  const TmuxPane pane(folder_.path());
  prepare(pane);
  start(pane, "-s 80x25 -r 25");
  expect_frames(pane, "started");
  pane.keys("C-z");
  expect_shell(pane, {"", "[1]+  Stopped                 ./run -s 80x25 -r 25"}, "stopped");
  pane.type("bg");
  pane.type("sleep 1; echo waited");  // the intro runs meanwhile, drawing nothing
  expect_shell(pane, {"$ bg", "[1]+ ./run -s 80x25 -r 25 &", "$ sleep 1; echo waited", "waited"},
               "in the background");
  pane.type("fg");
  expect_frames(pane, "in front again");
  pane.keys("C-c");
  expect_shell(pane, {"$ fg", "./run -s 80x25 -r 25", ""}, "ended");
}

// Whether process `pid` has ended: gone, or a zombie that its parent has
// not collected yet.
bool ended(int pid) {
  const char state = process_state(pid);
  return state == '\0' || state == 'Z';
}

// The bytes process `pid` has read so far (rchar in /proc), or -1. Once its
// frames run, only the keys it reads add to it.
long long bytes_read(int pid) {
  const std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
  const size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

// Every way out of a run in place, in a real terminal: the keys typed
// during it never show and are not run by the shell afterwards, the
// terminal's modes after it are those before (`stty -g`), the pane is
// given back, and the exit status is the way's.
TEST_F(InTmux, EveryWayOutDropsTheKeysAndPutsTheModesBack) {
  struct Case {
    const char* name;
    const char* arguments;
    const char* keys;  // pressed to end it, or null
    int signal;        // sent to end it, or 0
    const char* status;
    Rows shell_says;  // what the script's shell says of the intro's end
  } const cases[] = {
      {"frame count", "-s 80x25 -r 25 -n 250", nullptr, 0, "0\n", {}},
      {"q", "-s 80x25 -r 25", "q", 0, "0\n", {}},
      {"Ctrl-C", "-s 80x25 -r 25", "C-c", 0, "130\n", {}},
      {"Ctrl-\\", "-s 80x25 -r 25", "'C-\\'", 0, "131\n", {"Quit"}},
      {"SIGTERM", "-s 80x25 -r 25", nullptr, SIGTERM, "143\n", {"Terminated"}},
      {"SIGHUP", "-s 80x25 -r 25", nullptr, SIGHUP, "129\n", {"Hangup"}},
  };
  for (const Case& c : cases) {
    forget_run();
    const TmuxPane pane(folder_.path());
    prepare(pane);
    start(pane, c.arguments, "measured");
    expect_frames(pane, c.name);
    const int pid = intro_pid();
    const long long read_before = bytes_read(pid);
    pane.type("echo LEAKED");
    // The intro reads the keys between two frames.
    EXPECT_TRUE(pane.wait_until([&] { return bytes_read(pid) >= read_before + 12; })) << c.name;
    EXPECT_TRUE(shows_a_frame(pane)) << c.name;
    if (c.keys != nullptr) pane.keys(c.keys);
    if (c.signal != 0) kill(pid, c.signal);
    EXPECT_TRUE(pane.wait_until([&] { return !status().empty(); })) << c.name;
    EXPECT_EQ(status(), c.status) << c.name;
    EXPECT_EQ(modes_after(), modes_before()) << c.name;
    expect_shell(pane, c.shell_says, c.name);
  }
}

// `q` ends the intro at its next frame: within a frame period (half a
// second here) and a little.
TEST_F(InTmux, QEndsTheIntroWithinAFramePeriod) {
  const TmuxPane pane(folder_.path());
  prepare(pane);
  start(pane, "-s 80x25 -r 2", "measured");
  expect_frames(pane, "started");
  const int pid = intro_pid();
  const auto pressed = std::chrono::steady_clock::now();
  pane.keys("q");
  ASSERT_TRUE(pane.wait_until([&] { return ended(pid); }));
  EXPECT_LT(seconds_since(pressed), 0.5 + 1.0);
  EXPECT_TRUE(pane.wait_until([&] { return !status().empty(); }));
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(modes_after(), modes_before());
  expect_shell(pane, {}, "q");
}

// The music's line at the song's end, written while the screen is taken,
// is on the normal screen once the pane is given back: after the end, and
// at Ctrl-Z. The intro runs as the shell's own job (exec), as when it is
// typed: the shell reports a stop once the intro itself has stopped, after
// it gave the screen back. (A script around it would stop at once, and the
// shell's report could reach the alternate screen first.)
TEST_F(InTmux, TheMusicsLinesComeOnTheNormalScreen) {
  folder_.copy_in(kBinDir, "KUVOlogo.txt");
  write_script("run-music", "export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + folder_.path() +
                                "/sound.raw PULSE_SERVER=unix:/nonexistent/socket\n"
                                "echo $$ > pid\nexec " +
                                kBinDir + "/intro -i -d " + folder_.path() + " \"$@\"\n");
  const std::string line = kMusicStopped.substr(0, kMusicStopped.size() - 1);
  const std::string stopped = "[1]+  Stopped                 ./run-music -s 80x25 -r 25";
  const struct {
    const char* name;
    const char* keys;
    Rows shell_says;
  } cases[] = {
      {"q", "q", {line}},
      {"Ctrl-Z", "C-z", {line, "", stopped}},
  };
  for (const auto& c : cases) {
    forget_run();
    std::remove((folder_.path() + "/balon.mod").c_str());
    folder_.copy_in(INTRO_TEST_DIR, "short.mod", "balon.mod");
    const TmuxPane pane(folder_.path());
    prepare(pane);
    // SDL's disk output says what it does before the banner.
    start(pane, "-s 80x25 -r 25", "run-music",
          {"CRITICAL: You are using the SDL disk i/o audio driver!",
           "CRITICAL:  Writing to file [" + folder_.path() + "/sound.raw]."});
    expect_frames(pane, c.name);
    folder_.write("balon.mod", "not a module\n");  // replaced whole
    // At the first of the song's ends (every two seconds or so) after the
    // text has held still for two seconds, the line is held.
    EXPECT_TRUE(pane.wait_until([&] { return error_file_size(intro_pid()) > 0; })) << c.name;
    expect_frames(pane, c.name);
    pane.keys(c.keys);
    expect_shell(pane, c.shell_says, c.name);
    if (std::string(c.name) == "Ctrl-Z") {
      pane.type("fg");
      expect_frames(pane, c.name);
      pane.keys("q");
      expect_shell(pane, {"$ fg", "./run-music -s 80x25 -r 25"}, c.name);
    }
  }
}

// SIGTERM or SIGHUP end the intro within a second, by that signal, while
// the pane's output is stopped (Ctrl-S) and the intro waits to write a
// frame. The keyboard's modes are put back; the output is started again,
// so that the pane is given back.
TEST_F(InTmux, SignalsEndTheIntroWithinASecondWhileTheOutputIsStopped) {
  const struct {
    int signal;
    const char* status;
    Rows shell_says;
  } cases[] = {{SIGTERM, "143\n", {"Terminated"}}, {SIGHUP, "129\n", {"Hangup"}}};
  for (const auto& c : cases) {
    const std::string name = strsignal(c.signal);
    forget_run();
    const TmuxPane pane(folder_.path());
    prepare(pane);
    start(pane, "-s 80x25 -r 25", "measured");
    expect_frames(pane, name);
    const int pid = intro_pid();
    pane.keys("C-s");
    ASSERT_TRUE(writes_to_a_stopped_terminal(pid)) << name;
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, c.signal);
    ASSERT_TRUE(pane.wait_until([&] { return ended(pid); })) << name;
    EXPECT_LT(seconds_since(sent), 1.0) << name;
    EXPECT_TRUE(pane.wait_until([&] { return !status().empty(); })) << name;
    EXPECT_EQ(status(), c.status) << name;
    EXPECT_EQ(modes_after(), modes_before()) << name;
    expect_shell(pane, c.shell_says, name);
  }
}

// Each Ctrl-Z shows the shell's screen, each `fg` the frames again: twice,
// since the stop's handler must be in place again after the first.
TEST_F(InTmux, EveryCtrlZGivesThePaneBack) {
  const TmuxPane pane(folder_.path());
  prepare(pane);
  start(pane, "-s 80x25 -r 25");
  expect_frames(pane, "started");
  const std::string stopped = "[1]+  Stopped                 ./run -s 80x25 -r 25";
  pane.keys("C-z");
  expect_shell(pane, {"", stopped}, "first stop");
  pane.type("fg");
  expect_frames(pane, "first fg");
  pane.keys("C-z");
  expect_shell(pane, {"$ fg", "./run -s 80x25 -r 25", "", stopped}, "second stop");
  pane.type("fg");
  expect_frames(pane, "second fg");
  pane.keys("C-c");
  expect_shell(pane, {"$ fg", "./run -s 80x25 -r 25", ""}, "ended");
}

// Output stopped by a program's tcflow (TCOOFF), which neither Ctrl-Q nor
// the kernel's own start at a typed Ctrl-C undoes, is started again by an
// ending signal all the same, typed or sent: the terminal is given back,
// the modes put back, and the intro ends by the signal.
TEST_F(InPlaceJob, OutputStoppedByTcflowIsStartedAgainByAnEndingSignal) {
  struct Case {
    const char* name;
    const char* keys;  // typed, or null for `signal`
    int signal;        // what it ends by
  } const cases[] = {
      {"Ctrl-C", "\x03", SIGINT},
      {"SIGTERM", nullptr, SIGTERM},
      {"SIGHUP", nullptr, SIGHUP},
  };
  for (const Case& c : cases) {
    const Terminal terminal(80, 25);
    terminal.cook();
    const std::string before = terminal.modes();
    TerminalJob job(terminal, command(kSilent, {"-i", "-s", "80x25", "-r", kFast, "-d", kBinDir}),
                    folder_.path());
    std::string shown = terminal.read(kSilent.banner.size());
    read_frames(terminal, &shown, 3);
    ASSERT_EQ(tcflow(terminal.fd(), TCOOFF), 0) << c.name;
    ASSERT_TRUE(waits_for_the_terminal(job.pid())) << c.name;
    terminal.read_until(kFrameEnd);  // what had come out before the stop
    const auto sent = std::chrono::steady_clock::now();
    if (c.keys != nullptr) {
      terminal.type(c.keys);
    } else {
      kill(job.pid(), c.signal);
    }
    ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded) << c.name;
    EXPECT_LT(seconds_since(sent), 1.0) << c.name;
    EXPECT_TRUE(WIFSIGNALED(job.status()) && WTERMSIG(job.status()) == c.signal) << c.name;
    EXPECT_EQ(terminal.modes(), before) << c.name;
    const std::string rest = terminal.read_until(kGiveBack);
    EXPECT_EQ(takes_and_give_backs(rest), "G") << c.name << ": the terminal was not given back";
  }
}

// Stopped from outside (kill -STOP, which no handler sees) while the
// screen is taken, then continued in the background (`bg`), with the
// shell's own modes put back meanwhile, as a shell does when its job
// stops: the intro gives the terminal back to the shell rather than set
// its modes from the background (which would stop it again, for good,
// with the screen taken). Brought to the front again, it takes the
// terminal again, and `q` ends it with the modes as they were.
TEST_F(InPlaceJob, StopFromOutsideThenBgGivesTheTerminalBackToTheShell) {
  const Terminal terminal(80, 25);
  terminal.cook();
  const std::string before = terminal.modes();
  TerminalJob job(terminal, command(kSilent, {"-i", "-s", "30x7", "-r", "50", "-d", kBinDir}),
                  folder_.path());
  std::string shown = terminal.read(kSilent.banner.size());
  read_frames(terminal, &shown, 3);
  kill(job.pid(), SIGSTOP);
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kStopped);
  terminal.cook();  // the shell's modes
  job.continue_in_back();
  shown += terminal.read_until(kGiveBack);
  ASSERT_EQ(takes_and_give_backs(std::string_view(shown).substr(kSilent.banner.size())), "TG")
      << "the terminal was not given back after bg";
  EXPECT_EQ(terminal.modes(), before) << "in the background";
  // Still running in the background: a stop now is one it sees (SIGTSTP).
  EXPECT_FALSE(stopped(job.pid())) << "stopped in the background";
  kill(job.pid(), SIGTSTP);
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kStopped);
  job.continue_in_front();
  shown += terminal.read_until(kTake);
  read_frames(terminal, &shown, 3);
  terminal.type("q");
  shown += terminal.read_until(kGiveBack);
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded);
  EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0);
  EXPECT_EQ(takes_and_give_backs(std::string_view(shown).substr(kSilent.banner.size())), "TGTG");
  EXPECT_EQ(terminal.modes(), before);
}

}  // namespace
