// Both programs under valgrind's memcheck: no invalid access, no use of
// uninitialised memory, nothing lost, through many frames and, for `intro`,
// through several restarts of the song.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
const std::string kTestDir = INTRO_TEST_DIR;

ProgramRun under_valgrind(const TempFolder& folder, const std::string& program,
                          const std::string& input, size_t frames_bytes,
                          std::vector<std::string> environment) {
  ProgramOptions o;
  o.program = VALGRIND;
  o.arguments = {"--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
                 kBinDir + "/" + program};
  o.folder = folder.path();
  o.input = input;
  o.out_limit = frames_bytes;
  o.stop_signal = SIGINT;
  o.time_limit_ms = 120000;
  o.environment = std::move(environment);
  return run_program(o);
}

void expect_clean(const ProgramRun& run, const std::string& name) {
  EXPECT_NE(run.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << name << "\n" << run.err;
  EXPECT_EQ(run.err.find("definitely lost: "), run.err.find("definitely lost: 0 bytes"))
      << name << "\n"
      << run.err;
  EXPECT_EQ(run.end_signal, SIGINT) << name << "\n" << run.err;
}

TEST(Valgrind, SilentIntroOverManyFrames) {
  TempFolder folder;
  folder.copy_in(kBinDir, "KUVOlogo.txt");
  // 80 x 25 with no wait between frames: 2000 frames.
  const ProgramRun run =
      under_valgrind(folder, "intro-silent", "1\n5\n2000000\n", 1000 + 2000 * 2000, {});
  EXPECT_GE(run.out.size(), 2000u * 2000u);
  expect_clean(run, "intro-silent");
}

TEST(Valgrind, IntroThroughSeveralRestartsOfTheSong) {
  TempFolder folder;
  folder.copy_in(kBinDir, "KUVOlogo.txt");
  folder.copy_in(kTestDir, "short.mod", "balon.mod");
  // 80 x 25 at 10 frames a second for about seven seconds: three restarts.
  const ProgramRun run =
      under_valgrind(folder, "intro", "1\n1\n", 1000 + 70 * 2000, {"SDL_AUDIODRIVER=dummy"});
  expect_clean(run, "intro");
}

}  // namespace
