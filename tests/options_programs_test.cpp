// End-to-end tests of the command line and of where the data files are
// found: the real programs, their status, standard error and their frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/dialogue_texts.h"
#include "tests/process.h"
#include "tests/program_output.h"
#include "tests/terminal.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
const std::string kFramesDir = INTRO_SOURCE_DIR "/tests/frames";
const std::string kSilentBanner = texts::banner("\33[35m", "\33[31m");
const std::string kFast = "2000000";  // frames per second: no wait between frames

// Checks that `frames` is `count` frames of `width` x `height`: a newline at
// the start of every row and nowhere else.
void expect_frames(const std::string& frames, int width, int height, int count,
                   const std::string& name) {
  ASSERT_EQ(frames.size(), static_cast<size_t>(width * height * count)) << name;
  ASSERT_EQ(misplaced_newline(frames, static_cast<size_t>(width)), std::string::npos) << name;
}

struct FrameSize {
  int width, height;
  bool operator==(const FrameSize&) const = default;
};

// More bytes than a pseudo-terminal holds before its writer waits (under
// 70 KiB on Linux): once the test has read that many after an event, the
// program has composed frames after it.
constexpr size_t kBacklog = 256 * 1024;

// The frames that a program writes to a terminal, read as they come. Each
// is of one of a few sizes, told apart by where its newlines are.
class TerminalFrames {
 public:
  TerminalFrames(const Terminal& terminal, std::vector<FrameSize> sizes)
      : terminal_(terminal), sizes_(std::move(sizes)) {}

  // Reads exactly `count` bytes (what comes before the frames), or fewer if
  // the output stops for ten seconds; the bytes after them begin the frames.
  std::string read_prefix(size_t count) {
    std::string bytes = terminal_.read(count);
    const std::string prefix = bytes.substr(0, count);
    bytes_ = bytes.size() > count ? bytes.substr(count) : "";
    split();
    return prefix;
  }

  // Reads until `count` whole frames have come, or until at least `bytes`
  // more bytes have, or until the output stops for ten seconds.
  void read_frames(size_t count) {
    while (frames_.size() < count && read_more()) {
    }
  }
  void read_bytes(size_t bytes) {
    for (const size_t until = bytes_.size() + bytes; bytes_.size() < until && read_more();) {
    }
  }

  size_t count() const { return frames_.size(); }
  FrameSize size(size_t k) const { return frames_[k]; }
  std::string frame(size_t k) const {
    return bytes_.substr(starts_[k], static_cast<size_t>(frames_[k].width * frames_[k].height));
  }
  // Whether every byte read so far belongs to a whole frame.
  bool all_split() const { return split_ == bytes_.size(); }
  // How many frames come first with the size of the first one.
  size_t first_run() const {
    size_t k = 0;
    while (k < frames_.size() && frames_[k] == frames_[0]) ++k;
    return k;
  }

 private:
  // Reads what has come; false when nothing came for ten seconds, or when
  // the bytes after the last whole frame cannot begin one (they are longer
  // than the largest frame).
  bool read_more() {
    const std::string got = terminal_.read(1);
    bytes_ += got;
    split();
    size_t largest = 0;
    for (const FrameSize& s : sizes_) {
      largest = std::max(largest, static_cast<size_t>(s.width * s.height));
    }
    return !got.empty() && bytes_.size() - split_ <= largest;
  }

  bool fits(size_t at, FrameSize size) const {
    const auto width = static_cast<size_t>(size.width);
    const size_t length = width * static_cast<size_t>(size.height);
    return at + length <= bytes_.size() &&
           misplaced_newline(std::string_view(bytes_).substr(at, length), width) ==
               std::string_view::npos;
  }

  void split() {
    for (;;) {
      const auto size = std::find_if(sizes_.begin(), sizes_.end(),
                                     [this](FrameSize s) { return fits(split_, s); });
      if (size == sizes_.end()) return;
      frames_.push_back(*size);
      starts_.push_back(split_);
      split_ += static_cast<size_t>(size->width * size->height);
    }
  }

  const Terminal& terminal_;
  std::vector<FrameSize> sizes_;
  std::string bytes_;
  size_t split_ = 0;
  std::vector<FrameSize> frames_;
  std::vector<size_t> starts_;
};

class OptionsPrograms : public ::testing::Test {
 protected:
  void SetUp() override { folder_.copy_in(kBinDir, "KUVOlogo.txt"); }

  ProgramOptions options(const std::string& program, std::vector<std::string> arguments,
                         const std::string& input = "") const {
    ProgramOptions o;
    o.program = kBinDir + "/" + program;
    o.arguments = std::move(arguments);
    o.folder = folder_.path();
    o.input = input;
    return o;
  }

  TempFolder folder_;
};

// Each command line of intro-silent: its status, its standard error, and
// what comes on standard output: the banner, the questions not answered on
// the command line, then exactly the frames asked for.
TEST_F(OptionsPrograms, CommandLinesOfOneProgram) {
  const std::string hint = "Try 'intro-silent --help' for more information.\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string err;    // standard error, whole
    std::string shown;  // standard output before the frames
    int width, height;  // of the frames
    int frames;         // how many come
  } const cases[] = {
      {{"-s", "30x7", "-r", kFast, "-n", "3"}, "", 0, "", kSilentBanner, 30, 7, 3},
      {{"--size=17x5", "--fps=" + kFast, "--frames=4"}, "", 0, "", kSilentBanner, 17, 5, 4},
      {{"-r", kFast, "-n", "2"}, "4\n", 0, "", kSilentBanner + texts::kScreenMenu, 40, 24, 2},
      {{"-s", "30x7", "-n", "2"},
       "5\n" + kFast + "\n",
       0,
       "",
       kSilentBanner + texts::kRateMenu + texts::kRatePrompt,
       30,
       7,
       2},
      {{"-n", "1"},
       "5\n20\n3\n5\n" + kFast + "\n",
       0,
       "",
       kSilentBanner + texts::kScreenMenu + texts::kWidthPrompt + texts::kHeightPrompt +
           texts::kRateMenu + texts::kRatePrompt,
       20,
       3,
       1},
      {{"--size", "auto", "-n", "1"},
       "",
       2,
       "intro-silent: --size auto: standard output is not a terminal\n" + hint,
       "",
       1,
       1,
       0},
      {{"-s", "0x5", "-n", "1"},
       "",
       2,
       "intro-silent: invalid screen size '0x5': the width and the height start at 1\n" + hint,
       "",
       1,
       1,
       0},
      {{"-r", "fast"},
       "",
       2,
       "intro-silent: invalid frame rate 'fast': give a whole number from 1 to 2147483647\n" + hint,
       "",
       1,
       1,
       0},
      {{"--colour"}, "", 2, "intro-silent: unrecognized option '--colour'\n" + hint, "", 1, 1, 0},
      {{"-n", "3", "80x25"}, "", 2, "intro-silent: extra operand '80x25'\n" + hint, "", 1, 1, 0},
      {{"-V"}, "", 0, "", "intro-silent " INTRO_VERSION "\n", 1, 1, 0},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.arguments);
    const ProgramRun run = run_program(options("intro-silent", c.arguments, c.input));
    EXPECT_FALSE(run.stopped) << name;
    EXPECT_EQ(run.exit_status, c.status) << name;
    EXPECT_EQ(run.err, c.err) << name;
    ASSERT_EQ(run.out.substr(0, c.shown.size()), c.shown) << name;
    expect_frames(run.out.substr(c.shown.size()), c.width, c.height, c.frames, name);
  }
}

TEST_F(OptionsPrograms, HelpOnStandardOutput) {
  const ProgramRun run = run_program(options("intro-silent", {"--help"}));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("Usage: intro-silent [OPTION]...\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(INTRO_DATA_DIR), std::string::npos) << run.out;
}

// --help and --version end with status 0 only when their text was written
// whole: to a full disk or a closed standard output each program says why
// in one line, as for a frame that cannot be written, with status 1.
TEST_F(OptionsPrograms, HelpAndVersionThatCannotBeWrittenSaySo) {
  const struct {
    const char* name;
    std::string out_file;  // standard output ("": a pipe the test reads)
    bool closed;           // standard output closed instead
    const char* reason;    // why it cannot be written; null: it can
  } outputs[] = {
      {"a pipe", "", false, nullptr},
      {"/dev/full", "/dev/full", false, "No space left on device"},
      {"closed", "", true, "Bad file descriptor"},
  };
  for (const std::string program : {"intro-silent", "intro"}) {
    const struct {
      const char* option;
      std::string shown;  // what standard output begins with
    } texts[] = {
        {"--help", "Usage: " + program + " [OPTION]...\n"},
        {"-h", "Usage: " + program + " [OPTION]...\n"},
        {"--version", program + " " INTRO_VERSION "\n"},
        {"-V", program + " " INTRO_VERSION "\n"},
    };
    for (const auto& text : texts) {
      for (const auto& out : outputs) {
        const std::string name = program + " " + text.option + " to " + out.name;
        ProgramOptions o = options(program, {text.option});
        o.out_file = out.out_file;
        o.close_out = out.closed;
        const ProgramRun run = run_program(o);
        EXPECT_FALSE(run.stopped) << name;
        if (out.reason == nullptr) {
          EXPECT_EQ(run.exit_status, 0) << name;
          EXPECT_EQ(run.err, "") << name;
          EXPECT_EQ(run.out.substr(0, text.shown.size()), text.shown) << name;
        } else {
          EXPECT_EQ(run.exit_status, 1) << name;
          EXPECT_EQ(run.err, program + ": cannot write to standard output: " + out.reason + "\n")
              << name;
        }
      }
    }
  }
}

// The frames that options ask for are the frames that the dialogue gives.
TEST_F(OptionsPrograms, FramesMatchTheKeptFrames) {
  const ProgramRun run =
      run_program(options("intro-silent", {"-s", "17x5", "-r", kFast, "-n", "4"}));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  for (int k : {0, 3}) {
    const std::string kept = read_file(kFramesDir + "/17x5-frame000" + std::to_string(k) + ".txt");
    ASSERT_EQ(kept.size(), 85u);
    EXPECT_EQ(run.out.substr(kSilentBanner.size() + 85 * static_cast<size_t>(k), 85), kept) << k;
  }
}

// --size auto takes the size of the terminal that standard output is.
TEST_F(OptionsPrograms, AutoSizeIsTheTerminalsSize) {
  const Terminal terminal(33, 9);
  ProgramOptions o = options("intro-silent", {"--size", "auto", "-r", kFast, "-n", "3"});
  o.out_file = terminal.name();
  const ProgramRun run = run_program(o);
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string shown = terminal.read(kSilentBanner.size() + 3 * 33 * 9);
  ASSERT_EQ(shown.substr(0, kSilentBanner.size()), kSilentBanner);
  expect_frames(shown.substr(kSilentBanner.size()), 33, 9, 3, "auto");
}

// `intro` takes the same options, and its music stops with the last frame.
TEST_F(OptionsPrograms, TheOtherProgramTakesTheSameOptions) {
  ProgramOptions o = options("intro", {"--size=17x5", "-r", kFast, "--frames", "4", "-d", kBinDir});
  o.environment = {"SDL_AUDIODRIVER=dummy"};
  const ProgramRun run = run_program(o);
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // the module was found in the --data folder and played
  const std::string banner = texts::banner("\33[33m", "\33[34m");
  ASSERT_EQ(run.out.substr(0, banner.size()), banner);
  expect_frames(run.out.substr(banner.size()), 17, 5, 4, "intro");

  const ProgramRun wrong = run_program(options("intro", {"--fps", "0"}));
  EXPECT_EQ(wrong.exit_status, 2);
  EXPECT_EQ(wrong.err,
            "intro: invalid frame rate '0': give a whole number from 1 to 2147483647\n"
            "Try 'intro --help' for more information.\n");
  EXPECT_EQ(wrong.out, "");
}

// The --data folder comes before the current directory; a --data folder
// without the file leaves the current directory's.
TEST_F(OptionsPrograms, DataFolderComesFirst) {
  TempFolder other;
  other.write("KUVOlogo.txt", "%%%%%%%%%%%%%%%%\n%%%%%%%%%%%%%%%%\n%%%%%%%%%%%%%%%%\n");
  TempFolder empty;
  const std::string kept = read_file(kFramesDir + "/80x25-frame0000.txt");
  struct Case {
    const char* name;
    std::string folder;  // current directory
    std::string data;    // --data
    bool kept_logo;      // frames show the kept logo, not the other one
  } const cases[] = {
      {"current directory", other.path(), "", false},
      {"--data over the current directory", other.path(), folder_.path(), true},
      {"--data without the logo", folder_.path(), empty.path(), true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"-s", "80x25", "-r", kFast, "-n", "1"};
    if (!c.data.empty()) arguments.insert(arguments.end(), {"--data", c.data});
    ProgramOptions o = options("intro-silent", arguments);
    o.folder = c.folder;
    const ProgramRun run = run_program(o);
    ASSERT_EQ(run.exit_status, 0) << c.name << "\n" << run.err;
    const std::string frame = run.out.substr(kSilentBanner.size());
    EXPECT_EQ(frame == kept, c.kept_logo) << c.name << "\n" << frame;
    EXPECT_EQ(frame.find('%') == std::string::npos, c.kept_logo) << c.name << "\n" << frame;
  }
}

// A logo found nowhere: every place looked in, then the reason as always.
TEST_F(OptionsPrograms, MissingLogoNamesEveryPlaceLookedIn) {
  TempFolder empty;
  const std::string nowhere = empty.path() + "/nowhere";
  ProgramOptions o = options("intro-silent", {"-s", "20x4", "-r", kFast, "-d", nowhere});
  o.folder = empty.path();
  const ProgramRun run = run_program(o);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "intro-silent: KUVOlogo.txt is in none of: " + nowhere +
                         ", the current directory (" + empty.path() +
                         "), " INTRO_DATA_DIR
                         "\nintro-silent: KUVOlogo.txt: No such file or directory\n");
  EXPECT_EQ(run.out, kSilentBanner);
}

// Every message of either program begins with the last part of its argv[0],
// or with "intro" when argv[0] is empty: a usage error, a logo found
// nowhere, input that ends before the answers. (The module is at hand, so
// `intro` says nothing of its music.)
TEST_F(OptionsPrograms, MessagesAreNamedAfterArgvZero) {
  TempFolder no_logo;
  no_logo.copy_in(kBinDir, "balon.mod");
  folder_.copy_in(kBinDir, "balon.mod");
  const std::string nowhere = no_logo.path() + "/nowhere";
  const struct {
    const char* program;
    const char* argv0;
    const char* name;
  } names[] = {
      {"intro-silent", "", "intro"},
      {"intro-silent", "/opt/kuvo/kuvo-demo", "kuvo-demo"},
      {"intro", "", "intro"},
  };
  for (const auto& n : names) {
    const std::string name = n.name;
    const struct {
      const char* what;
      std::vector<std::string> arguments;
      std::string folder;
      int status;
      std::string err;
    } cases[] = {
        {"usage error",
         {"--fps", "0"},
         folder_.path(),
         2,
         name + ": invalid frame rate '0': give a whole number from 1 to 2147483647\nTry '" + name +
             " --help' for more information.\n"},
        {"no logo",
         {"-s", "20x4", "-r", kFast, "-d", nowhere},
         no_logo.path(),
         1,
         name + ": KUVOlogo.txt is in none of: " + nowhere + ", the current directory (" +
             no_logo.path() + "), " INTRO_DATA_DIR "\n" + name +
             ": KUVOlogo.txt: No such file or directory\n"},
        {"input ends",
         {},
         folder_.path(),
         1,
         "\n" + name + ": standard input ended before the setup was complete\n"},
    };
    for (const auto& c : cases) {
      const std::string label = std::string(n.program) + " '" + n.argv0 + "' " + c.what;
      ProgramOptions o = options(n.program, c.arguments);
      o.argv0 = n.argv0;
      o.folder = c.folder;
      const ProgramRun run = run_program(o);
      EXPECT_FALSE(run.stopped) << label;
      EXPECT_EQ(run.exit_status, c.status) << label;
      EXPECT_EQ(run.err, c.err) << label;
    }
  }
}

// The program of `o` run beside the test on `terminal`, its standard output
// and controlling terminal, while `watch` reads the terminal and resizes it.
template <typename Watch>
ProgramRun run_on_terminal(ProgramOptions o, const Terminal& terminal, Watch watch) {
  o.out_file = terminal.name();
  o.controlling_terminal = true;
  ProgramRun run;
  std::thread program([&run, &o] { run = run_program(o); });
  watch();
  program.join();
  return run;
}

// With --size auto the frames follow the terminal: the frames before a
// resize are the old size's, those after it the new size's, and they go on
// where the animation was: frame k at the new size is the frame k of a run
// at that size from the start (the kept frames).
TEST_F(OptionsPrograms, AutoSizeFollowsTheTerminal) {
  struct Case {
    const char* program;
    FrameSize from, to;
    int frames;
    std::string first_kept;  // the kept frame 0 at `from`, or ""
    std::string last_kept;   // the kept last frame at `to`
  } const cases[] = {
      {"intro-silent", {80, 25}, {100, 40}, 1001, "80x25-frame0000.txt", "100x40-frame1000.txt"},
      {"intro-silent", {100, 40}, {40, 24}, 251, "", "40x24-frame0250.txt"},
      {"intro", {80, 25}, {100, 40}, 1001, "80x25-frame0000.txt", "100x40-frame1000.txt"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.program) + " " + std::to_string(c.from.width) + "x" +
                             std::to_string(c.from.height) + " to " + std::to_string(c.to.width) +
                             "x" + std::to_string(c.to.height);
    const Terminal terminal(static_cast<unsigned short>(c.from.width),
                            static_cast<unsigned short>(c.from.height));
    ProgramOptions o = options(
        c.program, {"--size", "auto", "-r", kFast, "-n", std::to_string(c.frames), "-d", kBinDir});
    o.environment = {"SDL_AUDIODRIVER=dummy"};
    const std::string banner =
        std::string(c.program) == "intro" ? texts::banner("\33[33m", "\33[34m") : kSilentBanner;
    TerminalFrames frames(terminal, {c.from, c.to});
    std::string shown;
    const ProgramRun run = run_on_terminal(o, terminal, [&] {
      shown = frames.read_prefix(banner.size());
      frames.read_frames(3);
      terminal.resize(static_cast<unsigned short>(c.to.width),
                      static_cast<unsigned short>(c.to.height));
      frames.read_frames(static_cast<size_t>(c.frames));
    });
    EXPECT_FALSE(run.stopped) << name;
    EXPECT_EQ(run.exit_status, 0) << name << "\n" << run.err;
    EXPECT_EQ(run.err, "") << name;
    EXPECT_EQ(shown, banner) << name;
    ASSERT_EQ(frames.count(), static_cast<size_t>(c.frames)) << name;
    EXPECT_TRUE(frames.all_split()) << name;
    // The old size up to the resize and a little after it, the new one from
    // then on.
    const size_t old_frames = frames.first_run();
    EXPECT_GE(old_frames, 3u) << name;
    ASSERT_LT(old_frames, frames.count()) << name;
    EXPECT_EQ(frames.size(0), c.from) << name;
    for (size_t k = old_frames; k < frames.count(); ++k) {
      ASSERT_EQ(frames.size(k), c.to) << name << " frame " << k;
    }
    if (!c.first_kept.empty()) {
      EXPECT_EQ(frames.frame(0), read_file(kFramesDir + "/" + c.first_kept)) << name;
    }
    const std::string last = frames.frame(frames.count() - 1);
    EXPECT_EQ(last, read_file(kFramesDir + "/" + c.last_kept)) << name << "\nshown:" << last;
  }
}

// A size that the screen rule refuses, or whose cells cannot be allocated,
// leaves the frames at the old size; the next good size is followed.
TEST_F(OptionsPrograms, AutoSizeKeepsTheOldSizeWhenTheNewOneCannotBeHad) {
  // Too many cells for this machine's memory, yet few enough for a canvas:
  // without the rule the program would make it.
  const int64_t memory_cells = sysconf(_SC_PHYS_PAGES) / 4 * sysconf(_SC_PAGESIZE) / 4;
  const int64_t limit = std::min<int64_t>(memory_cells, INT32_MAX);
  struct Case {
    const char* name;
    FrameSize wrong;
    size_t address_space;  // the program's address space; 0: no limit
  } const cases[] = {
      {"refused by the rule", {65535, static_cast<int>(limit / 65535 + 1)}, 0},
      // 1.2 GB of cells in 1 GiB of address space (not under the
      // sanitizers, which need a large address space of their own).
      {"out of memory", {30000, 10000}, size_t{1} << 30},
  };
  const FrameSize from = {40, 12}, to = {30, 7};
  for (const Case& c : cases) {
#ifdef INTRO_SANITIZED
    if (c.address_space != 0) continue;
#endif
    const Terminal terminal(40, 12);
    ProgramOptions o = options("intro-silent", {"--size", "auto", "-r", kFast, "-n", "2000"});
    o.address_space_limit = c.address_space;
    TerminalFrames frames(terminal, {from, to});
    size_t before_good_size = 0;  // frames read when the good size was set
    const ProgramRun run = run_on_terminal(o, terminal, [&] {
      frames.read_prefix(kSilentBanner.size());
      frames.read_frames(3);
      terminal.resize(static_cast<unsigned short>(c.wrong.width),
                      static_cast<unsigned short>(c.wrong.height));
      frames.read_bytes(kBacklog);
      before_good_size = frames.count();
      terminal.resize(static_cast<unsigned short>(to.width),
                      static_cast<unsigned short>(to.height));
      frames.read_frames(2000);
    });
    EXPECT_EQ(run.exit_status, 0) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.name;
    ASSERT_EQ(frames.count(), 2000u) << c.name;
    EXPECT_TRUE(frames.all_split()) << c.name;
    EXPECT_EQ(frames.size(0), from) << c.name;
    const size_t old_frames = frames.first_run();
    EXPECT_GE(old_frames, before_good_size) << c.name;
    ASSERT_LT(old_frames, frames.count()) << c.name;
    for (size_t k = old_frames; k < frames.count(); ++k) {
      ASSERT_EQ(frames.size(k), to) << c.name << " frame " << k;
    }
  }
}

// A size given in numbers or answered in the dialogue stays, whatever the
// terminal does.
TEST_F(OptionsPrograms, OnlyAutoSizeFollowsTheTerminal) {
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string asked;  // what the dialogue shows before the frames
  } const cases[] = {
      {{"-s", "40x12"}, "", ""},
      {{"-s", "auto", "-s", "40x12"}, "", ""},
      {{}, "5\n40\n12\n", texts::kScreenMenu + texts::kWidthPrompt + texts::kHeightPrompt},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.arguments) + " " + c.input;
    const Terminal terminal(40, 12);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"-r", kFast, "-n", "800"});
    ProgramOptions o = options("intro-silent", arguments, c.input);
    TerminalFrames frames(terminal, {{40, 12}, {30, 7}});
    std::string shown;
    const ProgramRun run = run_on_terminal(o, terminal, [&] {
      shown = frames.read_prefix(kSilentBanner.size() + c.asked.size());
      frames.read_frames(3);
      terminal.resize(30, 7);
      frames.read_frames(800);
    });
    EXPECT_EQ(run.exit_status, 0) << name << "\n" << run.err;
    EXPECT_EQ(shown, kSilentBanner + c.asked) << name;
    ASSERT_EQ(frames.count(), 800u) << name;  // 384 KB: long after the resize
    EXPECT_TRUE(frames.all_split()) << name;
    EXPECT_EQ(frames.first_run(), 800u) << name;
    EXPECT_EQ(frames.size(0), (FrameSize{40, 12})) << name;
  }
}

// A resize while the dialogue waits for an answer neither breaks the
// answer's read nor goes unseen: the frames take the size the terminal has
// when the dialogue ends.
TEST_F(OptionsPrograms, ResizeDuringTheDialogueCounts) {
  const Terminal terminal(40, 12);
  // The answers come through a FIFO that the test writes once the terminal
  // has its new size; the test holds it open for reading and writing, so the
  // program's open does not wait.
  const std::string fifo = folder_.path() + "/answers";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int answers = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(answers, 0);
  ProgramOptions o = options("intro-silent", {"--size", "auto", "-n", "5"});
  o.in_file = fifo;
  TerminalFrames frames(terminal, {{40, 12}, {30, 7}});
  std::string shown;
  const ProgramRun run = run_on_terminal(o, terminal, [&] {
    shown = frames.read_prefix(kSilentBanner.size() + texts::kRateMenu.size());
    terminal.resize(30, 7);
    const std::string answer = "5\n" + kFast + "\n";
    EXPECT_EQ(write(answers, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    const std::string prompt = frames.read_prefix(texts::kRatePrompt.size());
    EXPECT_EQ(prompt, texts::kRatePrompt);
    frames.read_frames(5);
  });
  close(answers);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(shown, kSilentBanner + texts::kRateMenu);
  ASSERT_EQ(frames.count(), 5u);
  EXPECT_TRUE(frames.all_split());
  EXPECT_EQ(frames.first_run(), 5u);
  EXPECT_EQ(frames.size(0), (FrameSize{30, 7}));
}

// --size auto follows the one screen rule: a terminal too large for it is
// refused as the same size given in numbers is, with status 2.
TEST_F(OptionsPrograms, AutoSizeObeysTheScreenRule) {
  const Terminal terminal(65535, 65535);
  for (const char* program : {"intro-silent", "intro"}) {
    const std::string hint = std::string("Try '") + program + " --help' for more information.\n";
    ProgramOptions o = options(program, {"--size", "auto", "-r", kFast, "-n", "1"});
    o.out_file = terminal.name();
    const ProgramRun automatic = run_program(o);
    EXPECT_EQ(automatic.exit_status, 2) << program;
    const std::string said =
        std::string(program) + ": --size auto: the terminal is 65535x65535: too many cells";
    EXPECT_EQ(automatic.err.rfind(said, 0), 0u) << automatic.err;
    EXPECT_EQ(automatic.err.substr(automatic.err.find('\n') + 1), hint) << automatic.err;

    const ProgramRun given = run_program(options(program, {"-s", "65535x65535"}));
    EXPECT_EQ(given.exit_status, 2) << program;
    EXPECT_NE(given.err.find("'65535x65535': too many cells"), std::string::npos) << given.err;
  }
}

}  // namespace
