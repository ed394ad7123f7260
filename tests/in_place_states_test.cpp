// End-to-end tests of --in-place through the states that job control, the
// keyboard and the program's other threads put it in: a resize made while
// it is stopped or in the background, a paste that holds `q`, a process
// group that no shell brings to the front (`timeout` in a script), a
// terminal that its user cannot open again, a thread that aborts, and a
// SIGCONT that comes while the stop's handler runs. Each on a
// pseudo-terminal, whose bytes the tests read, and in tmux, a real
// terminal whose screen they read back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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
const std::string kProgram = kBinDir + "/intro-silent";
const std::string kBanner = texts::banner("\33[35m", "\33[31m");
// The thread that aborts, preloaded (tests/abort_thread.cpp).
const std::string kAbortThread = std::string(INTRO_TEST_DIR) + "/abort_thread.so";
const std::string kAbortLine = "test thread: giving up\n";
// A frame rate with no wait between frames.
const std::string kFast = "2000000";

using in_place::kFrameEnd;
using in_place::kFrameStart;
using in_place::kGiveBack;
using in_place::kTake;
using in_place::takes_and_give_backs;
const std::string kClear = "\33[2J";
const std::string kHome = "\33[H";
// What a terminal in bracketed-paste mode sends around a paste.
const std::string kPasteStart = "\33[200~";
const std::string kPasteEnd = "\33[201~";

// Another user, for whom a terminal of root's cannot be opened again.
const std::string kAsNobody = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";

// The command line of intro-silent with `arguments` and the data folder.
std::vector<std::string> command(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kProgram);
  arguments.insert(arguments.end(), {"-d", kBinDir});
  return arguments;
}

// The same as one line of shell words.
std::string command_line(const std::string& arguments) {
  return kProgram + " " + arguments + " -d " + kBinDir;
}

// The frames in place in `bytes`, from the first frame mark on: each as
// the plain frame (its first newline put back), and whether it cleared
// the screen first. Stops at the first byte that is not a frame.
struct InPlaceFrame {
  std::string frame;
  bool cleared;
};
std::vector<InPlaceFrame> frames_in_place(std::string_view bytes) {
  std::vector<InPlaceFrame> frames;
  for (size_t at = bytes.find(kFrameStart); at != std::string_view::npos;) {
    size_t next = at + kFrameStart.size();
    const bool cleared = bytes.substr(next, kClear.size()) == kClear;
    if (cleared) next += kClear.size();
    if (bytes.substr(next, kHome.size()) != kHome) break;
    next += kHome.size();
    const size_t end = bytes.find(kFrameEnd, next);
    if (end == std::string_view::npos) break;
    std::string frame(1, '\n');
    frame += bytes.substr(next, end - next);
    frames.push_back({std::move(frame), cleared});
    at = end + kFrameEnd.size();
    if (bytes.substr(at, kFrameStart.size()) != kFrameStart) break;
  }
  return frames;
}

// The frames intro-silent prints plain, on a pipe, after its banner.
std::vector<std::string> plain_frames(const std::string& folder, int width, int height,
                                      size_t count) {
  ProgramOptions o;
  o.program = kProgram;
  o.folder = folder;
  o.arguments = {"-s", std::to_string(width) + "x" + std::to_string(height),
                 "-r", kFast,
                 "-n", std::to_string(count),
                 "-d", kBinDir};
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  o.out_limit = kBanner.size() + size * count + 1;
  const ProgramRun run = run_program(o);
  std::vector<std::string> frames;
  if (run.exit_status != 0 || run.out.size() != kBanner.size() + size * count) return frames;
  for (size_t k = 0; k < count; ++k)
    frames.push_back(run.out.substr(kBanner.size() + k * size, size));
  return frames;
}

// Whether process `pid` has ended: gone, or a zombie not collected yet.
bool ended(int pid) {
  const char state = process_state(pid);
  return state == '\0' || state == 'Z';
}

// A number of /proc/PID/io ("rchar", "wchar"), or -1.
long long io_count(int pid, const std::string& name) {
  const std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
  const size_t at = io.find(name + ": ");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + name.size() + 2);
}

// Asks `done` every 10 ms until it holds, for `seconds` at most; whether it
// did.
template <typename Done>
bool wait_until(Done done, double seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    usleep(10000);
  }
  return true;
}

// What a terminal shows, read beside the test by a thread of its own, so
// that the program never waits for the terminal to take its frames.
class Reader {
 public:
  explicit Reader(const Terminal& terminal)
      : thread_([this, &terminal] {
          while (!stop_) {
            const std::string got = terminal.read_quiet(20, 1);  // what one read brings
            const std::lock_guard<std::mutex> hold(lock_);
            bytes_ += got;
          }
        }) {}
  ~Reader() {
    stop_ = true;
    thread_.join();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::string bytes() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return bytes_;
  }
  // Waits until what was read holds `text` `count` times after byte `from`:
  // 20 seconds at most; whether it did.
  bool wait_for(const std::string& text, size_t from = 0, size_t count = 1) const {
    return wait_until([&] {
      const std::string all = bytes();
      size_t found = 0;
      for (size_t at = all.find(text, from); at != std::string::npos && found < count;
           at = all.find(text, at + 1)) {
        ++found;
      }
      return found >= count;
    });
  }

 private:
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::string bytes_;
  std::thread thread_;
};

class InPlaceStates : public ::testing::Test {
 protected:
  void SetUp() override {
    const rlimit no_core = {0, 0};  // abort()'s default action dumps core
    setrlimit(RLIMIT_CORE, &no_core);
  }
  TempFolder folder_;
};

// --- A resize made while stopped or in the background -------------------------

// With --size auto, a resize made while the intro is stopped (Ctrl-Z), or
// running in the background (`bg`) and then stopped, brings no SIGWINCH to
// it: the first frame after `fg` has the new size all the same, in place
// (on a cleared screen) and plain (after the rest of the frame the stop cut
// short, one frame of the old size at most).
TEST_F(InPlaceStates, ResizeWhileStoppedOrInTheBackgroundIsTheNextFramesSize) {
  const struct {
    const char* name;
    bool in_place;
    bool background;
  } cases[] = {{"in place, fg", true, false},
               {"in place, bg then fg", true, true},
               {"plain, fg", false, false},
               {"plain, bg then fg", false, true}};
  for (const auto& c : cases) {
    const Terminal terminal(30, 7);
    terminal.cook();
    std::vector<std::string> arguments = {"-s", "auto", "-r", "50"};
    if (c.in_place) arguments.insert(arguments.begin(), "-i");
    TerminalJob job(terminal, command(arguments), folder_.path());
    const std::string banner = terminal.read_until(kBanner);
    ASSERT_EQ(banner, kBanner) << c.name;
    if (c.in_place) {
      for (int k = 0; k < 3; ++k) terminal.read_until(kFrameEnd);
    } else {
      terminal.read(30 * 7 * 3);
    }
    terminal.type("\x1a");  // Ctrl-Z
    ASSERT_EQ(job.wait(10000), TerminalJob::State::kStopped) << c.name;
    if (c.background) {
      job.continue_in_back();
      {
        // Frames go on in the background (drawn plain, counted in place),
        // read meanwhile.
        const Reader background(terminal);
        usleep(100000);
        terminal.resize(41, 9);
        if (c.in_place) {
          usleep(200000);  // ten frame periods, counted but not drawn
        } else {
          const long long written = io_count(job.pid(), "wchar");
          ASSERT_TRUE(wait_until([&] {
            return io_count(job.pid(), "wchar") > written + 41 * 9 * 5;
          })) << c.name;
        }
        kill(job.pid(), SIGTSTP);
        ASSERT_EQ(job.wait(10000), TerminalJob::State::kStopped) << c.name;
      }
    } else {
      terminal.resize(41, 9);
    }
    terminal.read_quiet(100);
    job.continue_in_front();
    if (c.in_place) {
      std::string shown = terminal.read_until(kTake);
      for (int k = 0; k < 3; ++k) shown += terminal.read_until(kFrameEnd);
      const std::vector<InPlaceFrame> frames = frames_in_place(shown);
      ASSERT_EQ(frames.size(), 3u) << c.name;
      EXPECT_TRUE(frames[0].cleared) << c.name;
      for (const InPlaceFrame& f : frames) {
        EXPECT_EQ(f.frame.size(), 41u * 9) << c.name;
        EXPECT_EQ(misplaced_newline(f.frame, 41), std::string::npos) << c.name;
      }
    } else {
      const std::string shown = terminal.read(30 * 7 + 41 * 9 * 4);
      // The first row of the new width, and three whole frames of it from
      // there on.
      size_t first = std::string::npos;
      for (size_t at = shown.find('\n'); at != std::string::npos && at <= 30 * 7;
           at = shown.find('\n', at + 1)) {
        const std::string_view rest = std::string_view(shown).substr(at, 41 * 9 * 3);
        if (rest.size() == 41 * 9 * 3 && misplaced_newline(rest, 41) == std::string::npos) {
          first = at;
          break;
        }
      }
      EXPECT_NE(first, std::string::npos) << c.name << ": no frame of 41 x 9 after fg";
    }
    kill(job.pid(), SIGTERM);
    terminal.read_quiet(100);
    EXPECT_EQ(job.wait(10000), TerminalJob::State::kEnded) << c.name;
  }
}

// --- Pastes --------------------------------------------------------------------

// A paste of `size` bytes: lines that would each run a command in a shell,
// with a `q` at `q_at`, within the markers.
std::string paste_of(size_t size, size_t q_at) {
  std::string body;
  for (int line = 0; body.size() < size; ++line) {
    body += "echo pasted line " + std::to_string(line) + "\n";
  }
  body.resize(size - 1);
  body += '\n';
  body[q_at] = 'q';
  return kPasteStart + body + kPasteEnd;
}

// A paste while the screen is taken, of 2 KB and of 100 KB with `q` first
// and in the middle, is read whole and dropped: the intro goes on (only a
// typed `q` ends it), nothing of the paste shows, and once `q` is typed
// nothing is left for the shell to read.
TEST_F(InPlaceStates, PasteIsDroppedWholeAndOnlyATypedQEndsTheIntro) {
  for (const size_t size : {size_t{2048}, size_t{102400}}) {
    for (const bool middle : {false, true}) {
      const std::string name =
          std::to_string(size) + " bytes, q " + (middle ? "in the middle" : "first");
      const Terminal terminal(30, 7);
      terminal.cook();
      const std::string before = terminal.modes();
      TerminalJob job(terminal, command({"-i", "-s", "30x7", "-r", "50"}), folder_.path());
      const Reader shown(terminal);
      ASSERT_TRUE(shown.wait_for(kFrameEnd, 0, 3)) << name;
      const std::string paste = paste_of(size, middle ? size / 2 : 0);
      EXPECT_EQ(terminal.type_within(paste, 20000), paste.size()) << name << ": not all read";
      EXPECT_TRUE(wait_until([&] { return terminal.unread_input() == 0; })) << name;
      // Frames after the paste: the intro goes on.
      const size_t after_paste = shown.bytes().size();
      EXPECT_TRUE(shown.wait_for(kFrameEnd, after_paste, 5)) << name;
      EXPECT_EQ(job.wait(0), TerminalJob::State::kRunning) << name;
      terminal.type_within("q", 2000);  // the paste's rest may fill what the terminal holds
      ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded) << name;
      EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0) << name;
      EXPECT_EQ(terminal.unread_input(), 0) << name;
      EXPECT_EQ(terminal.modes(), before) << name;
      ASSERT_TRUE(shown.wait_for(kGiveBack)) << name;
      EXPECT_EQ(shown.bytes().find("pasted line"), std::string::npos)
          << name << ": the paste showed";
      EXPECT_EQ(takes_and_give_backs(shown.bytes()), "TG") << name;
    }
  }
}

// The intro's end (its frame count) in the middle of a paste that the
// terminal is still sending: the rest of the paste is read and dropped up
// to its end, so that none of it is left for the shell.
TEST_F(InPlaceStates, PasteCutByTheEndIsDroppedWhole) {
  const Terminal terminal(30, 7);
  terminal.cook();
  const std::string before = terminal.modes();
  TerminalJob job(terminal, command({"-i", "-s", "30x7", "-r", "50", "-n", "40"}), folder_.path());
  const Reader shown(terminal);
  ASSERT_TRUE(shown.wait_for(kFrameEnd)) << "no frame";
  const std::string paste = paste_of(150 * 1024, 0);
  size_t sent = 0;
  bool given_back_during_paste = false;
  // 1 KB every 10 ms: the paste lasts well beyond the intro's 40 frames.
  for (size_t at = 0; at < paste.size(); at += 1024) {
    const std::string piece = paste.substr(at, 1024);
    sent += terminal.type_within(piece, 2000);
    if (at + 1024 < paste.size() && shown.bytes().find(kGiveBack) != std::string::npos) {
      given_back_during_paste = true;
    }
    usleep(10000);
  }
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded);
  EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0);
  EXPECT_TRUE(given_back_during_paste) << "the intro ended only after the paste";
  EXPECT_EQ(sent, paste.size()) << "the rest of the paste waits for the shell";
  EXPECT_EQ(terminal.unread_input(), 0);
  EXPECT_EQ(terminal.modes(), before);
}

// --- A group that no shell brings to the front ---------------------------------

// Under `timeout` in a script, the intro is in the group that `timeout`
// made for itself, never the terminal's foreground: it draws in place all
// the same, and gives the terminal back when `timeout` ends it. The
// keyboard, which a process out of the front cannot read, is left as it
// was.
TEST_F(InPlaceStates, DrawsUnderTimeoutInAScript) {
  const Terminal terminal(30, 7);
  terminal.cook();
  const std::string before = terminal.modes();
  TerminalJob job(terminal,
                  {"/bin/sh", "-c", "timeout 2 " + command_line("-i -s 30x7 -r 50") + "; exit $?"},
                  folder_.path());
  const std::string banner = terminal.read_until(kBanner);
  ASSERT_EQ(banner, kBanner);
  const std::string shown = terminal.read_until(kGiveBack);
  ASSERT_EQ(job.wait(20000), TerminalJob::State::kEnded);
  EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 124);
  EXPECT_EQ(takes_and_give_backs(shown), "TG");
  const std::vector<InPlaceFrame> frames = frames_in_place(shown);
  EXPECT_GE(frames.size(), 10u) << "frames drawn under timeout";
  EXPECT_EQ(terminal.modes(), before);
}

// --- A terminal that cannot be opened again ------------------------------------

// Run as a user for whom the terminal (root's) cannot be opened again, a
// stop from outside while the terminal's output is stopped (Ctrl-S) and a
// frame waits to be written: after `bg` the rest of that frame lands
// nowhere, and the shell's screen gets no byte until `fg`.
TEST_F(InPlaceStates, FrameCutByAStopLandsNowhereWhenTheTerminalCannotBeReopened) {
  const Terminal terminal(80, 25);
  terminal.cook();
  const std::string before = terminal.modes();
  ASSERT_NE(std::system((kAsNobody + " sh -c ': > " + terminal.name() + "' 2>/dev/null").c_str()),
            0)
      << "the other user can open the terminal";
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                   "--clear-groups"};
  for (const std::string& word : command({"-i", "-s", "80x25", "-r", kFast})) argv.push_back(word);
  TerminalJob job(terminal, argv, folder_.path());
  terminal.read(kBanner.size());
  for (int k = 0; k < 3; ++k) terminal.read_until(kFrameEnd);
  terminal.type("\x13");  // Ctrl-S
  ASSERT_TRUE(waits_for_the_terminal(job.pid()));
  terminal.type("\x1a");  // Ctrl-Z
  terminal.read_until(kGiveBack);
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kStopped);
  const long long written = io_count(job.pid(), "wchar");
  ASSERT_GE(written, 0);
  job.continue_in_back();
  // The rest of the frame the stop cut short, written as soon as it goes
  // on; the frames after it are not drawn in the background.
  ASSERT_TRUE(wait_until([&] { return io_count(job.pid(), "wchar") > written; }))
      << "the cut frame was not written on";
  kill(job.pid(), SIGTSTP);
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kStopped);
  job.continue_in_front();
  const std::string on_the_shells_screen = terminal.read_until(kTake);
  EXPECT_EQ(on_the_shells_screen.size(), kTake.size())
      << static_cast<long>(on_the_shells_screen.size() - kTake.size())
      << " bytes on the shell's screen";
  terminal.read_until(kFrameEnd);
  terminal.type("q");
  terminal.read_until(kGiveBack);
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded);
  EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0);
  EXPECT_EQ(terminal.modes(), before);
}

// --- A thread that aborts ------------------------------------------------------

// A thread of the program's own that writes a line and calls abort() while
// the frames go at full speed, at 200 x 60: the terminal is given back
// once and never taken again, the line comes after the give-back, the
// keyboard's modes are put back, and the program ends by SIGABRT. Thirty
// runs, the abort at another moment in each, for a race to show.
TEST_F(InPlaceStates, AbortInAnotherThreadGivesTheTerminalBackOnce) {
  for (int run = 0; run < 30; ++run) {
    const std::string name = "run " + std::to_string(run);
    const Terminal terminal(200, 60);
    terminal.cook();
    const std::string before = terminal.modes();
    const int after_us = 150000 + run * 7919 % 200000;
    TerminalJob job(
        terminal, command({"-i", "-s", "200x60", "-r", kFast}), folder_.path(),
        {"LD_PRELOAD=" + kAbortThread, "INTRO_TEST_ABORT_AFTER_US=" + std::to_string(after_us)});
    std::string shown;
    while (job.wait(0) != TerminalJob::State::kEnded) {
      shown += terminal.read_quiet(50, 1 << 20);
      if (shown.size() > (size_t{1} << 30)) break;
    }
    shown += terminal.read_quiet(100);
    ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded) << name;
    EXPECT_TRUE(WIFSIGNALED(job.status()) && WTERMSIG(job.status()) == SIGABRT) << name;
    EXPECT_EQ(takes_and_give_backs(shown), "TG") << name;
    const size_t line = shown.rfind(kAbortLine);
    EXPECT_NE(line, std::string::npos) << name << ": the thread's line is not shown";
    EXPECT_GT(line, shown.rfind(kGiveBack)) << name << ": the line is not after the give-back";
    EXPECT_EQ(terminal.modes(), before) << name;
  }
}

// --- A SIGCONT during the stop's handler ---------------------------------------

// Sends SIGTSTP, then SIGCONT `gap_us` microseconds later, to `pid`.
void stop_and_continue(int pid, int gap_us) {
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGTSTP);
  while (std::chrono::steady_clock::now() - sent < std::chrono::microseconds(gap_us)) {
  }
  kill(pid, SIGCONT);
}

// SIGTSTP then SIGCONT a few microseconds apart, over and over, while the
// stop's handler gives the terminal back: the intro always goes on
// (stopped, then continued, or never stopped), takes the terminal again
// and draws on; a signal still ends it, giving the terminal back.
TEST_F(InPlaceStates, ContinueDuringTheStopHandlerIsNotLost) {
  const Terminal terminal(30, 7);
  ProgramOptions o;
  o.program = kProgram;
  o.folder = folder_.path();
  o.arguments = {"-i", "-s", "30x7", "-r", "200", "-d", kBinDir};
  o.own_process_group = true;  // a group that SIGTSTP stops
  o.out_file = terminal.name();
  o.time_limit_ms = 600000;
  o.stop_signal = SIGTERM;
  std::atomic<int> started{0};
  o.act_at = 0;
  o.act = [&started](int pid) { started = pid; };
  const Reader shown(terminal);
  ProgramRun run;
  std::thread program([&run, &o] { run = run_program(o); });
  ASSERT_TRUE(wait_until([&] { return started != 0; }));
  const int pid = started;
  ASSERT_TRUE(shown.wait_for(kFrameEnd, 0, 3));
  int stuck = 0;
  for (int round = 0; round < 8; ++round) {
    for (const int gap_us : {1, 3, 5, 10, 20, 30, 40, 60}) {
      const size_t before = shown.bytes().size();
      stop_and_continue(pid, gap_us);
      // Stopped for good shows as state T that lasts; going on, as frames.
      if (!wait_until([&] { return process_state(pid) != 'T'; }, 3)) {
        ++stuck;
        ADD_FAILURE() << "stopped for good after SIGCONT " << gap_us << " us after SIGTSTP";
        kill(pid, SIGCONT);
      }
      EXPECT_TRUE(shown.wait_for(kFrameEnd, before, 2)) << gap_us << " us: no frame after";
    }
  }
  kill(pid, SIGTERM);
  program.join();
  EXPECT_EQ(stuck, 0);
  EXPECT_EQ(run.end_signal, SIGTERM) << run.err;
  std::string events;
  EXPECT_TRUE(wait_until([&] {
    events = takes_and_give_backs(shown.bytes());
    return !events.empty() && events.back() == 'G';
  }));
  EXPECT_TRUE(std::regex_match(events, std::regex("(TG)+"))) << events;
}

// --- In tmux -------------------------------------------------------------------

class InPlaceStatesInTmux : public InPlaceStates {
 protected:
  void SetUp() override {
    InPlaceStates::SetUp();
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0)
        << "tmux is not installed (make deps installs it)";
    // The intro as a shell's job: its process id in ./pid.
    script("run", "echo $$ > pid\nexec " + kProgram + " -d " + kBinDir + " \"$@\"\n");
    // The same as another user, who cannot open the pane's terminal again.
    script("run-as-nobody",
           "echo $$ > pid\nexec " + kAsNobody + " " + kProgram + " -d " + kBinDir + " \"$@\"\n");
    // The intro as a script's child, the terminal's modes kept before and
    // after it (./before, ./after), then its exit status (./status).
    script("measured", measuring(kProgram));
    // The same with the thread that aborts, ABORT_AFTER_US after the start.
    script("measured-aborting",
           measuring("env LD_PRELOAD=" + kAbortThread +
                     " INTRO_TEST_ABORT_AFTER_US=$ABORT_AFTER_US " + kProgram));
  }

  // A script body that runs `program` (shell words) in place with the
  // script's arguments, as said for "measured".
  static std::string measuring(const std::string& program) {
    return "trap : INT QUIT\nstty -g > before\n"
           "sh -c 'echo $$ > pid; exec \"$@\"' sh " +
           program + " -i -d " + kBinDir +
           " \"$@\"\nstatus=$?\nstty -g > after\n"
           "echo $status > status.new && mv status.new status\n";
  }

  void script(const std::string& name, const std::string& body) const {
    folder_.write(name, "#!/bin/sh\n" + body);
    chmod((folder_.path() + "/" + name).c_str(), 0755);
  }
  std::string file(const std::string& name) const { return read_file(folder_.path() + "/" + name); }
  int intro_pid() const { return std::atoi(file("pid").c_str()); }
  void forget_run() const {
    for (const char* name : {"status", "before", "after", "pid", "LEAKED"}) {
      std::remove((folder_.path() + "/" + name).c_str());
    }
  }
  // Whether the pane shows one of `frames` whole, at its place.
  static bool shows_one_of(const TmuxPane& pane, const std::vector<Rows>& frames) {
    const Rows rows = pane.screen();
    return std::any_of(frames.begin(), frames.end(), [&](const Rows& f) { return rows == f; });
  }
  std::vector<Rows> frames(int width, int height, size_t count) const {
    std::vector<Rows> all;
    for (const std::string& f : plain_frames(folder_.path(), width, height, count)) {
      all.push_back(rows_of(f));
    }
    return all;
  }
};

// A resize of the window while the intro is stopped (Ctrl-Z), or in the
// background (`bg`): after `fg` the pane shows whole frames of the new
// size, in place and plain.
TEST_F(InPlaceStatesInTmux, ResizeWhileStoppedOrInTheBackground) {
  const std::vector<Rows> small = frames(60, 16, 1000);
  ASSERT_EQ(small.size(), 1000u);
  for (const char* mode : {"-i", ""}) {
    for (const bool background : {false, true}) {
      const std::string name = std::string(*mode != '\0' ? "in place" : "plain") +
                               (background ? ", bg then fg" : ", fg");
      const TmuxPane pane(folder_.path(), 80, 25);
      ASSERT_TRUE(pane.started()) << name;
      pane.type(std::string("./run ") + mode + " -s auto -r 25");
      ASSERT_TRUE(wait_until([&] { return pane.shows("(      KUVO      )"); })) << name;
      pane.keys("C-z");
      ASSERT_TRUE(wait_until([&] { return pane.shows("Stopped"); })) << name;
      if (background) {
        pane.type("bg");
        // Running again, as the kernel tells: plain, its frames scroll the
        // shell's "&" line away at once.
        ASSERT_TRUE(wait_until([&] {
          const char state = process_state(intro_pid());
          return state != 'T' && state != '\0';
        })) << name;
      }
      pane.resize(60, 16);
      usleep(300000);  // the background's frames meanwhile
      pane.type("fg");
      EXPECT_TRUE(wait_until([&] { return shows_one_of(pane, small); }))
          << name << "\n"
          << ::testing::PrintToString(pane.screen());
      pane.keys("C-c");
      EXPECT_TRUE(wait_until([&] { return ended(intro_pid()); })) << name;
    }
  }
}

// Pastes of 2 KB and 100 KB with `q` first and in the middle, their last
// line a command: the intro goes on through each, `q` typed then ends it,
// and the shell runs nothing of the paste; the modes are those before.
TEST_F(InPlaceStatesInTmux, PastesRunNothingInTheShell) {
  for (const size_t size : {size_t{2048}, size_t{102400}}) {
    for (const bool middle : {false, true}) {
      const std::string name =
          std::to_string(size) + " bytes, q " + (middle ? "in the middle" : "first");
      forget_run();
      std::string body;
      for (int line = 0; body.size() < size; ++line)
        body += "echo pasted " + std::to_string(line) + "\n";
      body.resize(size - 16);
      body += "\ntouch LEAKED\n";
      body[middle ? body.size() / 2 : 0] = 'q';
      folder_.write("paste.txt", body);
      const TmuxPane pane(folder_.path(), 80, 25);
      ASSERT_TRUE(pane.started()) << name;
      pane.type("./measured -s 80x25 -r 25");
      ASSERT_TRUE(wait_until([&] { return pane.alternate_on() && pane.shows("KUVO"); })) << name;
      ASSERT_TRUE(wait_until([&] { return intro_pid() > 0; })) << name;
      const int pid = intro_pid();
      const long long read_before = io_count(pid, "rchar");
      pane.paste(folder_.path() + "/paste.txt");
      EXPECT_TRUE(wait_until([&] {
        return io_count(pid, "rchar") >= read_before + static_cast<long long>(size);
      })) << name
          << ": the paste was not read whole";
      usleep(200000);
      EXPECT_FALSE(ended(pid)) << name << ": the paste ended the intro";
      EXPECT_TRUE(pane.alternate_on()) << name;
      pane.keys("q");
      EXPECT_TRUE(wait_until([&] { return !file("status").empty(); })) << name;
      EXPECT_EQ(file("status"), "0\n") << name;
      EXPECT_EQ(file("after"), file("before")) << name;
      pane.type("echo shell-is-here");
      EXPECT_TRUE(wait_until([&] { return pane.has_row("shell-is-here"); })) << name;
      usleep(300000);
      EXPECT_FALSE(pane.shows("pasted")) << name << "\n" << ::testing::PrintToString(pane.screen());
      EXPECT_EQ(file("LEAKED"), "") << name;
      EXPECT_NE(access((folder_.path() + "/LEAKED").c_str(), F_OK), 0)
          << name << ": the shell ran it";
    }
  }
}

// `sh -c 'timeout ...'` at the prompt: the intro draws its frames in place
// and gives the pane back at its end. A job put in the background with `&`
// still draws nothing until `fg`.
TEST_F(InPlaceStatesInTmux, TimeoutInAScriptDrawsAndABackgroundJobWaits) {
  const std::vector<Rows> all = frames(80, 25, 1000);
  ASSERT_EQ(all.size(), 1000u);
  {
    const TmuxPane pane(folder_.path(), 80, 25);
    ASSERT_TRUE(pane.started());
    pane.type("sh -c \"timeout 3 ./run -i -s 80x25 -r 25\"; echo status $?");
    EXPECT_TRUE(wait_until([&] { return shows_one_of(pane, all); })) << "no frame under timeout";
    EXPECT_TRUE(pane.alternate_on());
    EXPECT_TRUE(wait_until([&] { return pane.shows("status 124"); }));
    EXPECT_FALSE(pane.alternate_on());
    EXPECT_TRUE(pane.cursor_shown());
  }
  {
    forget_run();
    const TmuxPane pane(folder_.path(), 80, 25);
    ASSERT_TRUE(pane.started());
    pane.type("./run -i -s 80x25 -r 25 &");
    ASSERT_TRUE(wait_until([&] { return intro_pid() > 0; }));
    const int pid = intro_pid();
    ASSERT_TRUE(wait_until([&] { return io_count(pid, "wchar") > 0; }));
    for (int look = 0; look < 15; ++look) {  // a second and a half
      EXPECT_FALSE(pane.alternate_on()) << "a background job drew";
      usleep(100000);
    }
    pane.type("fg");
    EXPECT_TRUE(wait_until([&] { return shows_one_of(pane, all); })) << "no frame after fg";
    pane.keys("C-c");
    EXPECT_TRUE(wait_until([&] { return ended(pid) && !pane.alternate_on(); }));
  }
}

// As a user who cannot open the pane's terminal again: Ctrl-S, Ctrl-Z and
// `bg` leave no row of a frame on the shell's screen.
TEST_F(InPlaceStatesInTmux, TerminalThatCannotBeReopened) {
  const std::vector<Rows> all = frames(80, 25, 1000);
  ASSERT_EQ(all.size(), 1000u);
  const TmuxPane pane(folder_.path(), 80, 25);
  ASSERT_TRUE(pane.started());
  pane.type("./run-as-nobody -i -s 80x25 -r 25");
  ASSERT_TRUE(wait_until([&] { return shows_one_of(pane, all); }));
  const int pid = intro_pid();
  pane.keys("C-s");
  ASSERT_TRUE(waits_for_the_terminal(pid));
  pane.keys("C-z");
  ASSERT_TRUE(wait_until([&] { return pane.shows("Stopped"); }));
  pane.type("bg");
  pane.type("sleep 1; echo waited");
  ASSERT_TRUE(wait_until([&] { return pane.shows("waited"); }));
  // Every non-empty row is the shell's or the banner's, none a frame's.
  for (const std::string& row : pane.screen()) {
    if (row.empty()) continue;
    for (const Rows& frame : all) {
      const bool frame_row = std::find(frame.begin(), frame.end(), row) != frame.end() &&
                             row.find("KUVO") == std::string::npos;
      ASSERT_FALSE(frame_row) << "a frame's row on the shell's screen: \"" << row << "\"\n"
                              << ::testing::PrintToString(pane.screen());
    }
  }
  pane.type("fg");
  EXPECT_TRUE(wait_until([&] { return shows_one_of(pane, all); }));
  pane.keys("q");
  EXPECT_TRUE(wait_until([&] { return ended(pid) && !pane.alternate_on(); }));
}

// A thread that writes a line and aborts, at 200 x 60 and a high rate:
// the pane is given back every time, the cursor shown, the modes as
// before, and the line on the shell's screen. Fifteen runs.
TEST_F(InPlaceStatesInTmux, AbortingThreadGivesThePaneBack) {
  for (int run = 0; run < 15; ++run) {
    const std::string name = "run " + std::to_string(run);
    forget_run();
    const TmuxPane pane(folder_.path(), 200, 60);
    ASSERT_TRUE(pane.started()) << name;
    const int after_us = 300000 + run * 7919 % 200000;
    pane.type("ABORT_AFTER_US=" + std::to_string(after_us) +
              " ./measured-aborting -s 200x60 -r 1000");
    EXPECT_TRUE(wait_until([&] { return !file("status").empty(); })) << name;
    EXPECT_EQ(file("status"), "134\n") << name;
    EXPECT_EQ(file("after"), file("before")) << name;
    EXPECT_TRUE(wait_until([&] { return pane.shows("test thread: giving up"); }))
        << name << "\n"
        << ::testing::PrintToString(pane.screen());
    EXPECT_FALSE(pane.alternate_on()) << name;
    EXPECT_TRUE(pane.cursor_shown()) << name;
  }
}

// SIGTSTP and SIGCONT a few microseconds apart, again and again: the intro
// never stays stopped. It goes on drawing in the pane, or, when the stop
// came before the SIGCONT and the shell saw it (and took the terminal),
// runs in the background until `fg`.
TEST_F(InPlaceStatesInTmux, StopAndContinueMicrosecondsApart) {
  const std::vector<Rows> all = frames(80, 25, 2000);
  ASSERT_EQ(all.size(), 2000u);
  const TmuxPane pane(folder_.path(), 80, 25);
  ASSERT_TRUE(pane.started());
  pane.type("./run -i -s 80x25 -r 25");
  ASSERT_TRUE(wait_until([&] { return shows_one_of(pane, all); }));
  const int pid = intro_pid();
  for (int round = 0; round < 3; ++round) {
    for (const int gap_us : {1, 5, 10, 20, 30, 40, 60}) {
      stop_and_continue(pid, gap_us);
      EXPECT_TRUE(wait_until([&] { return process_state(pid) != 'T'; }, 3))
          << gap_us << " us: stopped for good";
      usleep(100000);
      if (!pane.alternate_on()) {
        // The shell saw a stop and has the terminal: kill -CONT, then fg.
        kill(pid, SIGCONT);
        pane.type("fg");
      }
      EXPECT_TRUE(wait_until([&] { return shows_one_of(pane, all); })) << gap_us << " us";
    }
  }
  pane.keys("C-c");
  EXPECT_TRUE(wait_until([&] { return ended(pid) && !pane.alternate_on(); }));
}

}  // namespace
