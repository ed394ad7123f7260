// Every way out of `intro` against every state of its sound output, as
// whole processes: `intro` linked with the fake library
// (intro_with_fake_output, tests/fake_intro.cpp), whose output takes each
// state at a moment the test waits for. Each run ends within a second and a
// half of its way out, by its own status, with nothing on standard error but
// what is due, whatever the output does: a player left behind in its output
// takes nothing with it at exit.
#include "tests/ways_out.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>

#include "tests/dialogue_texts.h"
#include "tests/in_place_bytes.h"
#include "tests/process.h"
#include "tests/terminal.h"
#include "tests/terminal_job.h"

namespace {

const std::string kProgram = std::string(INTRO_TEST_DIR) + "/intro_with_fake_output";
const std::string kBinDir = INTRO_BIN_DIR;

// How long the test waits for a moment of the fake output's, at most.
constexpr double kEventSeconds = 20;

// The output's states, as the columns of the table.
enum class State {
  kHealthy,             // it plays on
  kWriteHangs,          // a write that never returns
  kReopenHangs,         // it failed, and opening it again never returns
  kWriteHangsNewSong,   // a write that never returns while the module file changes
  kWriteReturnsAtExit,  // a write that never returns, until the process's exit begins
};

struct StateCase {
  State state;
  const char* name;
  const char* output;        // INTRO_FAKE_OUTPUT
  const char* music_errors;  // what the music reports before the way out
};

const StateCase kStates[] = {
    {State::kHealthy, "Healthy", "healthy", ""},
    {State::kWriteHangs, "WriteNeverReturns", "write-hangs", ""},
    {State::kReopenHangs, "ReopenNeverReturns", "reopen-hangs",
     "Music stopped: the sound output failed, reason: Connection terminated\n"},
    {State::kWriteHangsNewSong, "WriteNeverReturnsWhileTheModuleChanges", "write-hangs", ""},
    {State::kWriteReturnsAtExit, "WriteReturnsAsTheProcessEnds", "write-returns-at-exit", ""},
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class WaysOut : public ::testing::TestWithParam<std::tuple<WayOut, StateCase>> {};

TEST_P(WaysOut, EndWithinASecondAndAHalfWhateverTheOutputDoes) {
  const WayOut way = std::get<0>(GetParam());
  const StateCase& c = std::get<1>(GetParam());
  TempFolder folder;
  folder.copy_in(kBinDir, "KUVOlogo.txt");
  folder.write("balon.mod", "FIRST SONG");
  const std::string events = folder.path() + "/events";
  ASSERT_EQ(mkdir(events.c_str(), 0700), 0);
  const auto event = [&events](const char* name) {
    return wait_for_file(events + "/" + name, kEventSeconds);
  };

  ProgramOptions o;
  o.program = kProgram;
  o.argv0 = "intro";
  o.folder = folder.path();
  o.environment = {std::string("INTRO_FAKE_OUTPUT=") + c.output, "INTRO_FAKE_EVENTS=" + events};
  WayOutSteps steps;
  steps.state = [&](int) {
    switch (c.state) {
      case State::kHealthy:
        return event("playing");
      case State::kWriteHangs:
      case State::kWriteReturnsAtExit:
        return event("stalled");
      case State::kReopenHangs:
        return event("reopening");
      case State::kWriteHangsNewSong:
        if (!event("stalled")) return false;
        folder.write("balon.mod", "SECOND SONG");
        return event("locked-out");
    }
    return false;
  };
  const WayOutRun r = run_to_way_out(o, way, steps);
  EXPECT_TRUE(r.state_came) << "the output's state did not come";
  expect_way_out(r, way, c.music_errors);
}

std::string case_name(const testing::TestParamInfo<WaysOut::ParamType>& info) {
  return std::string(way_out_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(FakeOutput, WaysOut,
                         testing::Combine(testing::Values(WayOut::kFrameCount, WayOut::kQuit,
                                                          WayOut::kFailedWrite, WayOut::kTerminate),
                                          testing::ValuesIn(kStates)),
                         case_name);

// In place, with standard error on the same terminal, the music's line of
// a failed output, written while the screen is taken, comes once on the
// normal screen right after the terminal is given back, even as the player
// that wrote it hangs in opening the output again; and `q` still ends the
// process within a second and a half.
TEST(InPlaceWithStandardErrorOnTheTerminal, TheMusicsLineComesOnceAfterTheGiveBack) {
  const std::string line =
      "Music stopped: the sound output failed, reason: Connection terminated\n";
  const std::string& give_back = in_place::kGiveBack;
  const std::string frame_end = "\33[?2026l";
  TempFolder folder;
  folder.copy_in(kBinDir, "KUVOlogo.txt");
  folder.write("balon.mod", "FIRST SONG");
  const std::string events = folder.path() + "/events";
  ASSERT_EQ(mkdir(events.c_str(), 0700), 0);
  const Terminal terminal(80, 25);
  terminal.cook();
  TerminalJob job(terminal, {kProgram, "-i", "-s", "80x25", "-r", "25"}, folder.path(),
                  {"INTRO_FAKE_OUTPUT=reopen-hangs", "INTRO_FAKE_EVENTS=" + events});
  std::string shown;
  struct stat info {};
  const std::string reopening = events + "/reopening";
  for (int frame = 0; frame < 20 * 25 && stat(reopening.c_str(), &info) != 0; ++frame) {
    shown += terminal.read_until(frame_end);
  }
  ASSERT_EQ(stat(reopening.c_str(), &info), 0) << "the output did not fail";
  shown += terminal.read_until(frame_end);
  const auto typed = std::chrono::steady_clock::now();
  terminal.type("q");
  ASSERT_EQ(job.wait(10000), TerminalJob::State::kEnded);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - typed).count();
  shown += terminal.read_until(give_back);
  const size_t given_back = shown.size();
  shown += terminal.read_until(line);
  EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0);
  EXPECT_LE(took, kWayOutSeconds);
  EXPECT_EQ(shown.substr(given_back), line) << "after the give-back";
  EXPECT_EQ(shown.find("Music stopped"), given_back) << "the line came before the give-back too";
}

// The end of input before the setup is complete, the one way out before
// the frames: the music has opened its output and loaded its song, and
// waits for the first frame, or its output's start never returns. Either
// way the process ends by status 1 within a second and a half of the
// banner, after which the dialogue reads the end.
TEST(EndOfInput, EndsWithinASecondAndAHalfWhateverTheOutputDoes) {
  const std::string banner = texts::banner("\33[33m", "\33[34m");
  for (const char* output : {"healthy", "open-hangs"}) {
    TempFolder folder;
    folder.copy_in(kBinDir, "KUVOlogo.txt");
    folder.write("balon.mod", "FIRST SONG");
    ProgramOptions o;
    o.program = kProgram;
    o.argv0 = "intro";
    o.folder = folder.path();
    o.environment = {std::string("INTRO_FAKE_OUTPUT=") + output};
    o.act_at = banner.size();
    o.act = [](int) {};  // notes when the banner came
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = run_program(o);
    const double ended =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exit_status, 1) << output << ": ended by signal " << run.end_signal;
    EXPECT_EQ(run.err, "\nintro: standard input ended before the setup was complete\n") << output;
    ASSERT_GE(run.acted_at, 0) << output << ": no banner";
    std::printf("%s: ended %.3f s after the banner\n", output, ended - run.acted_at);
    EXPECT_LE(ended - run.acted_at, kWayOutSeconds) << output;
  }
}

// `intro` itself, with the real library: its version, and a second of
// frames with no sound server, no SDL and no OpenAL, so that the library's
// outputs fail or play into a card, if there is one. Under
// ThreadSanitizer (make tsan) it shows that the program starts, plays and
// ends without a report.
TEST(IntroItself, StartsAndEndsWithoutAReport) {
  ProgramOptions version;
  version.program = kBinDir + "/intro";
  version.arguments = {"--version"};
  const ProgramRun shown = run_program(version);
  EXPECT_EQ(shown.exit_status, 0) << "ended by signal " << shown.end_signal;
  EXPECT_EQ(shown.out.rfind("intro ", 0), 0U) << shown.out;
  EXPECT_EQ(shown.err, "");

  TempFolder folder;
  ProgramOptions o;
  o.program = kBinDir + "/intro";
  o.folder = folder.path();
  o.arguments = {"-s", "80x25", "-r", "25", "-n", "25", "-d", kBinDir};
  o.environment = {"PULSE_SERVER=unix:/nonexistent", "SDL_AUDIODRIVER=nonexistent",
                   "ALSOFT_DRIVERS=nonexistent"};
  const ProgramRun run = run_program(o);
  EXPECT_EQ(run.exit_status, 0) << "ended by signal " << run.end_signal << "\n" << run.err;
  EXPECT_GE(run.out.size(), size_t{25} * 80 * 25);
  EXPECT_EQ(run.err.find("ThreadSanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
}

}  // namespace
