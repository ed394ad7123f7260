// Tests of the music glue against a fake of the library (fake_mikmod.cpp).
#include "music/music.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "driver/settings.h"
#include "tests/fake_mikmod.h"

namespace {

using Log = std::vector<std::string>;

class Music : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    song = nullptr;
    std::signal(SIGINT, SIG_DFL);
  }
  void TearDown() override {
    if (song != nullptr) music_stop();
    song = nullptr;
  }
  // Starts the music and forgets the start-up calls.
  void start_playing() {
    music_start();
    ASSERT_NE(song, nullptr);
    fake::library.log.clear();
  }
};

const char kInit[] = "MikMod_Init \"\" md_mode 11";  // 16 bits, stereo, software music

TEST_F(Music, StartInitialisesLoadsAndStarts) {
  md_mode = DMODE_16BITS | DMODE_STEREO;
  testing::internal::CaptureStderr();
  music_start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(song, nullptr);
  EXPECT_EQ(fake::library.log, (Log{"MikMod_RegisterAllDrivers", "MikMod_RegisterAllLoaders", kInit,
                                    "Player_Load balon.mod 4 0", "Player_Start"}));
}

TEST_F(Music, FailedInitialisationIsReportedAndNothingFollows) {
  md_mode = DMODE_16BITS | DMODE_STEREO;
  fake::library.init_result = 1;
  fake::library.error = 3;
  testing::internal::CaptureStderr();
  music_start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not initialize sound\nReason: Some failure\n");
  EXPECT_EQ(song, nullptr);
  EXPECT_EQ(fake::library.log,
            (Log{"MikMod_RegisterAllDrivers", "MikMod_RegisterAllLoaders", kInit}));
  fake::library.log.clear();
  frame_period_us = 250000;
  music_wait();
  EXPECT_EQ(fake::library.log, (Log{"usleep 100000", "usleep 100000", "usleep 100000"}));
}

TEST_F(Music, FailedLoadIsReportedAndTheIntroGoesOnSilently) {
  fake::library.loads_that_fail = 1;
  fake::library.error = 17;
  testing::internal::CaptureStderr();
  music_start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not load module, reason: Could not open requested file\n");
  EXPECT_EQ(song, nullptr);
  fake::library.log.clear();
  frame_period_us = 20000;
  music_wait();
  EXPECT_EQ(fake::library.log, (Log{"usleep 20000"}));
}

TEST_F(Music, SleepsInSlicesAndServicesAfterEach) {
  struct Case {
    int32_t frames_per_second;
    Log sleeps;
  } const cases[] = {
      {50, {"usleep 20000"}},
      {25, {"usleep 40000"}},
      {10, {"usleep 100000"}},
      {9, {"usleep 100000", "usleep 100000"}},
      {4, {"usleep 100000", "usleep 100000", "usleep 100000"}},
      {3, {"usleep 100000", "usleep 100000", "usleep 100000", "usleep 100000"}},
      {1, Log(10, "usleep 100000")},
      {2000000, {}},
  };
  for (const Case& c : cases) {
    start_playing();
    frame_period_us = 1000000 / c.frames_per_second;
    music_wait();
    Log expected;
    for (const std::string& sleep : c.sleeps) {
      expected.insert(expected.end(), {sleep, "Player_Active", "MikMod_Update"});
    }
    EXPECT_EQ(fake::library.log, expected) << c.frames_per_second << " fps";
    music_stop();
    song = nullptr;
  }
}

TEST_F(Music, SongIsRestartedFromTheFileAtTheNextServiceAfterItsEnd) {
  fake::library.updates_per_song = 3;
  start_playing();
  frame_period_us = 600000;  // six slices
  music_wait();
  EXPECT_EQ(fake::calls_without_sleeps(),
            (Log{"Player_Active", "MikMod_Update", "Player_Active", "MikMod_Update",
                 "Player_Active", "MikMod_Update",
                 // the song has ended: restarted in this slice, no update
                 "Player_Active", "Player_Stop", "Player_Free", "Player_Load balon.mod 4 0",
                 "Player_Start",
                 // the rest of the wait services the new song
                 "Player_Active", "MikMod_Update", "Player_Active", "MikMod_Update"}));
  EXPECT_NE(song, nullptr);
}

TEST_F(Music, FailedReloadGoesSilentWithoutAWord) {
  fake::library.updates_per_song = 1;
  start_playing();
  fake::library.loads_that_fail = 1;
  fake::library.error = 17;
  frame_period_us = 400000;
  testing::internal::CaptureStderr();
  music_wait();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(song, nullptr);
  EXPECT_EQ(fake::library.log,
            (Log{"usleep 100000", "Player_Active", "MikMod_Update", "usleep 100000",
                 "Player_Active", "Player_Stop", "Player_Free", "Player_Load balon.mod 4 0",
                 "usleep 100000", "usleep 100000"}));
}

TEST_F(Music, StopStopsFreesAndShutsDown) {
  start_playing();
  music_stop();
  EXPECT_EQ(fake::library.log, (Log{"Player_Stop", "Player_Free", "MikMod_Exit"}));
  song = nullptr;
  fake::library.log.clear();
  music_stop();
  EXPECT_EQ(fake::library.log, (Log{"MikMod_Exit"}));
}

TEST_F(Music, InterruptKeepsItsDefaultAction) {
  fake::library.init_takes_sigint = true;
  music_start();
  struct sigaction action {};
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
}

// An output that mixes a small fixed amount per update, like a sound
// server's: the song must keep level with the clock, not fall behind it.
TEST_F(Music, SmallUpdatesKeepTheSongLevelWithTheClock) {
  fake::library.ticks_per_update = 24;  // about 23 ms of sound
  for (int32_t rate : {1, 10, 25, 50}) {
    fake::library.clock_us = 0;
    start_playing();
    frame_period_us = 1000000 / rate;
    for (int frame = 0; frame < 3 * rate; ++frame) music_wait();
    const long long clock_ticks = fake::library.clock_us * 1024 / 1000000;
    const long long song_ticks = song->sngtime;
    // Level with the clock, at most a small lead ahead of it.
    EXPECT_GE(song_ticks, clock_ticks) << rate << " fps";
    EXPECT_LE(song_ticks, clock_ticks + 400) << rate << " fps";
    music_stop();
    song = nullptr;
  }
}

// An output that mixes far ahead in one update is not asked for more until
// the clock has caught up, so a blocking output never holds up the frames.
TEST_F(Music, SongAheadOfTheClockIsNotMixedFurther) {
  fake::library.ticks_per_update = 1024;  // one second per update
  start_playing();
  frame_period_us = 100000;
  for (int frame = 0; frame < 5; ++frame) music_wait();
  EXPECT_EQ(fake::calls_without_sleeps(), (Log{"Player_Active", "MikMod_Update", "Player_Active",
                                               "Player_Active", "Player_Active", "Player_Active"}));
}

// An output that makes an update wait for room: the wait has passed already,
// so the next sleeps are shorter by it and the frames keep their period.
TEST_F(Music, TimeWaitedForTheOutputIsTakenOffTheNextSleeps) {
  fake::library.ticks_per_update = 24;
  start_playing();
  frame_period_us = 100000;
  fake::library.next_update_waits_us = 150000;
  for (int frame = 0; frame < 4; ++frame) music_wait();
  Log sleeps;
  for (const std::string& entry : fake::library.log) {
    if (entry.rfind("usleep", 0) == 0) sleeps.push_back(entry);
  }
  // Frame 0 sleeps its slice and then waits 150 ms in an update. From then
  // on the output paces the player, and slices are at most 50 ms: frame 1
  // gives back 100 ms of the wait in its two slices and does not sleep;
  // frame 2 gives back the other 50 ms in its first slice.
  EXPECT_EQ(sleeps, (Log{"usleep 100000", "usleep 50000", "usleep 50000", "usleep 50000"}));
  EXPECT_EQ(fake::library.clock_us, 400000);
}

}  // namespace
