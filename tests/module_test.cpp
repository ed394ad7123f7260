// Tests of the composed music with the real library, mixed into nothing.
#include <gtest/gtest.h>
#include <mikmod.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/process.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
const std::string kTestDir = INTRO_TEST_DIR;

struct Played {
  std::string type;
  int channels = 0;
  int positions = 0;
  double seconds = 0;  // the song's own time when it ended
};

// Loads a module and mixes it to its end as fast as the library can.
Played play_to_end(const std::string& path) {
  Played played;
  MODULE* module = Player_Load(path.c_str(), 4, 0);
  if (module == nullptr) {
    ADD_FAILURE() << path << ": " << MikMod_strerror(MikMod_errno);
    return played;
  }
  played.type = module->modtype;
  played.channels = module->numchn;
  played.positions = module->numpos;
  Player_Start(module);
  for (int updates = 0; Player_Active() && updates < 100000; ++updates) MikMod_Update();
  EXPECT_FALSE(Player_Active()) << path << " never ends";
  played.seconds = module->sngtime / 1024.0;
  Player_Stop();
  Player_Free(module);
  return played;
}

class Module : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MikMod_RegisterAllDrivers();
    MikMod_RegisterAllLoaders();
    md_device = static_cast<UWORD>(MikMod_DriverFromAlias("nosound"));
    ASSERT_EQ(MikMod_Init(""), 0) << MikMod_strerror(MikMod_errno);
  }
  static void TearDownTestSuite() { MikMod_Exit(); }
};

TEST_F(Module, SongLoadsAsFourChannelProTrackerAndEndsAfterItsLength) {
  const Played played = play_to_end(kBinDir + "/balon.mod");
  EXPECT_EQ(played.type, "Protracker");
  EXPECT_EQ(played.channels, 4);
  EXPECT_EQ(played.positions, 11);
  // Eleven patterns of 64 rows at 6 ticks of 20 ms: 84.48 seconds.
  EXPECT_NEAR(played.seconds, 84.48, 0.1);
}

TEST_F(Module, ShortTestSongEndsAfterSixteenRows) {
  const Played played = play_to_end(kTestDir + "/short.mod");
  EXPECT_EQ(played.channels, 4);
  EXPECT_NEAR(played.seconds, 1.92, 0.1);
}

// Eight kicks 0.48 s apart (four rows of 0.12 s), on rows 0 to 28 of 32:
// 3.84 seconds, which the tests of seamless restarts depend on (the count
// takes in the tick on which the library finds the end, 20 ms more).
TEST_F(Module, BeatTestSongEndsAfterThirtyTwoRows) {
  const Played played = play_to_end(kTestDir + "/beat.mod");
  EXPECT_EQ(played.channels, 4);
  EXPECT_EQ(played.positions, 1);
  EXPECT_NEAR(played.seconds, 3.84, 0.03);
}

TEST_F(Module, ComposerWritesTheSameBytesEveryTime) {
  const std::string again = kTestDir + "/balon-again.mod";
  const std::string command = kTestDir + "/../tools/make_module " + again;
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string built = read_file(kBinDir + "/balon.mod");
  EXPECT_EQ(read_file(again), built);
  ASSERT_GT(built.size(), 1084u);
  EXPECT_EQ(built.substr(1080, 4), "M.K.");
  std::remove(again.c_str());
}

// The beat padded with a sample of noise: an extended module of exactly
// the size asked, whose samples the library loads, the unused noise with
// them, and which plays as the beat: four channels, one position, 3.84 s.
TEST_F(Module, NoisePaddingIsASampleTheLibraryLoads) {
  const std::string padded = kTestDir + "/beat-noise-padded.xm";
  const std::string command =
      kTestDir + "/../tools/make_module --beat --noise-padding --size 1048576 " + padded;
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string bytes = read_file(padded);
  EXPECT_EQ(bytes.size(), 1048576u);
  EXPECT_EQ(bytes.substr(0, 17), "Extended Module: ");
  MODULE* module = Player_Load(padded.c_str(), 4, 0);
  ASSERT_NE(module, nullptr) << MikMod_strerror(MikMod_errno);
  size_t loaded = 0;
  for (int i = 0; i < module->numsmp; ++i) loaded += module->samples[i].length;
  Player_Free(module);
  EXPECT_GT(loaded, 1048576u - 8192u) << "bytes of samples, of 1 MiB";
  const Played played = play_to_end(padded);
  EXPECT_EQ(played.channels, 4);
  EXPECT_EQ(played.positions, 1);
  EXPECT_NEAR(played.seconds, 3.84, 0.03);
  std::remove(padded.c_str());
}

}  // namespace
