// End-to-end tests of --in-place: the programs' bytes on a pseudo-terminal
// (the plain frames within the display's sequences, and nothing else, on
// every way out), and the programs in tmux, a real terminal whose screen,
// scrollback and cursor the tests read back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "tests/process.h"
#include "tests/program_output.h"
#include "tests/terminal.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
// A frame rate with no wait between frames.
const std::string kFast = "2000000";

// The display's sequences (driver/display.h), written out here so that a
// change of them shows as a failure.
const std::string kTake = "\33[?1049h\33[?25l";
const std::string kGiveBack = "\33[?2026l\33[?1049l\33[?25h";
const std::string kFrameStart = "\33[?2026h";
const std::string kFrameEnd = "\33[?2026l";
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
      read.frames.push_back(
          "\n" + std::string(bytes.substr(next + kHome.size(), end - next - kHome.size())));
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

// --- In tmux -----------------------------------------------------------------

// The rows of a screen as tmux shows them: trailing spaces dropped.
using Rows = std::vector<std::string>;

std::string without_trailing_spaces(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The rows of a plain frame of `height` rows drawn from the top-left corner.
Rows rows_of(const std::string& frame) {
  Rows rows;
  for (size_t start = 1;;) {  // after the first newline
    const size_t end = frame.find('\n', start);
    rows.push_back(without_trailing_spaces(frame.substr(start, end - start)));
    if (end == std::string::npos) return rows;
    start = end + 1;
  }
}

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

// A tmux server of the test's own, on a socket in a folder of its own,
// with one session of one 80 x 25 pane that runs an interactive bash
// (prompt "$ ", no history file) in `folder`. The server is killed when the
// object goes, however the test ended.
class TmuxPane {
 public:
  static constexpr int kWidth = 80;
  static constexpr int kHeight = 25;

  explicit TmuxPane(const std::string& folder) {
    started_ = tmux("-f /dev/null new-session -d -x " + std::to_string(kWidth) + " -y " +
                        std::to_string(kHeight) + " -c '" + folder +
                        "' \"env PS1='$ ' HISTFILE= bash --norc --noprofile\"",
                    nullptr);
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

  // What the pane shows, row by row.
  Rows screen() const {
    std::string text;
    tmux("capture-pane -p", &text);
    Rows rows;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      rows.push_back(text.substr(start, end - start));
    }
    return rows;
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

class InTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux > /dev/null") != 0) {
      GTEST_SKIP() << "tmux is not installed (make deps installs it)";
    }
    // The command typed: its process id in ./pid, then the program.
    folder_.write("run", "#!/bin/sh\necho $$ > pid\nexec " + kBinDir + "/intro-silent -i -d " +
                             kBinDir + " \"$@\"\n");
    chmod((folder_.path() + "/run").c_str(), 0755);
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

  // Types the command that starts the intro; what the pane shows, once the
  // terminal is given back, has the command and the banner next.
  void start(const TmuxPane& pane, const std::string& arguments) {
    pane.type("./run " + arguments);
    shown_.push_back("$ ./run " + arguments);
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

}  // namespace
