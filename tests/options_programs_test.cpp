// End-to-end tests of the command line and of where the data files are
// found: the real programs, their status, standard error and their frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/dialogue_texts.h"
#include "tests/process.h"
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
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i] == '\n', i % static_cast<size_t>(width) == 0) << name << " byte " << i;
  }
}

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

}  // namespace
