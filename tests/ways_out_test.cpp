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

#include <string>
#include <tuple>

#include "tests/process.h"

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

bool wait_for_file(const std::string& path, double seconds) {
  struct stat info {};
  for (int i = 0; i < seconds * 100; ++i) {
    if (stat(path.c_str(), &info) == 0) return true;
    usleep(10000);
  }
  return false;
}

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

}  // namespace
