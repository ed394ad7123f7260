// Tests of the music glue against a fake of the library (fake_mikmod.cpp)
// and a fake clock (fake_clock.cpp).
#include "music/music.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "driver/schedule.h"
#include "tests/fake_clock.h"
#include "tests/fake_mikmod.h"
#include "tests/process.h"

namespace {

using Log = std::vector<std::string>;

const char kInit[] = "MikMod_Init \"\" md_mode 11";  // 16 bits, stereo, software music
const char kLoad[] = "Player_LoadMem \"MOD\" 4 0";   // the fixture's module file

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

class Music : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    song = nullptr;
    md_mode = DMODE_16BITS | DMODE_STEREO;
    std::signal(SIGINT, SIG_DFL);
    folder_.write("balon.mod", "MOD");
    char* here = getcwd(nullptr, 0);
    home_ = here;
    std::free(here);
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  void TearDown() override {
    if (song != nullptr) music_stop();
    song = nullptr;
    EXPECT_FALSE(fake::library.locked_call) << "a library call while its lock was held";
    EXPECT_EQ(fake::library.lock_depth, 0);
    EXPECT_EQ(chdir(home_.c_str()), 0);
  }

  // A fresh fake library and clock, and a schedule that starts again.
  void reset() {
    fake::reset();
    schedule_ = FrameSchedule{};
  }

  // Starts the music and forgets the start-up calls.
  void start_playing() {
    music_start();
    ASSERT_NE(song, nullptr);
    fake::library.log.clear();
  }

  // Runs `frames` frames of the frame loop's timing at `period_us`: each
  // takes `work_us` to compose and print, then waits until its deadline.
  void run_frames(int frames, int32_t period_us, long long work_us = 0) {
    if (!schedule_.started || schedule_.period_us != period_us) {
      schedule_start(&schedule_, period_us);
    }
    for (int frame = 0; frame < frames; ++frame) {
      fake::clock.now_us += work_us;
      music_wait(schedule_next(&schedule_, schedule_now_us()));
    }
  }

  static long long count(const Log& log, const std::string& entry) {
    return std::count(log.begin(), log.end(), entry);
  }

  std::string stderr_of_start() {
    testing::internal::CaptureStderr();
    music_start();
    return testing::internal::GetCapturedStderr();
  }

  TempFolder folder_;
  std::string home_;
  FrameSchedule schedule_{};
};

TEST_F(Music, StartInitialisesLoadsTheFileAndStarts) {
  EXPECT_EQ(stderr_of_start(), "");
  EXPECT_NE(song, nullptr);
  EXPECT_EQ(fake::library.log, (Log{"MikMod_RegisterAllLoaders", kInit, kLoad, "Player_Start"}));
}

// The library's outputs, in its own order, so that its automatic choice
// stays its own; the stubs of outputs it lacks are passed over.
TEST_F(Music, OutputsAreRegisteredInTheLibrarysOrder) {
  music_start();
  EXPECT_EQ(fake::library.outputs, (Log{"PulseAudio", "SDL", "OpenAL", "ALSA", "OSS", "Nosound",
                                        "WAV", "AIFF", "RAW", "Pipe", "stdout"}));
}

// With no ALSA device to open, the ALSA output fails to start with the
// library's reason instead of starting the library's own ALSA start, which
// aborts the process after such a failure.
TEST_F(Music, AlsaOutputWithoutADeviceFailsWithoutStartingTheLibrarysOwn) {
  snd_pcm_t* device = nullptr;
  snd_lib_error_set_handler(quiet_alsa);
  if (snd_pcm_open(&device, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0) {
    snd_pcm_close(device);
    GTEST_SKIP() << "this machine has an ALSA device";
  }
  music_start();
  // The registered ALSA output is the music's own, in the library's place.
  ASSERT_EQ(fake::library.registered.size(), 11u);
  MDRIVER* checked = fake::library.registered[3];
  ASSERT_NE(checked, &drv_alsa);
  EXPECT_STREQ(checked->Name, "ALSA");
  MikMod_errno = 0;
  EXPECT_EQ(checked->Init(), 1);
  EXPECT_EQ(MikMod_errno, MMERR_OPENING_AUDIO);
}

TEST_F(Music, FailedInitialisationIsReportedAndTheWaitsOnlySleep) {
  fake::library.init_result = 1;
  fake::library.error = 3;
  EXPECT_EQ(stderr_of_start(), "Could not initialize sound\nReason: Some failure\n");
  EXPECT_EQ(song, nullptr);
  EXPECT_EQ(fake::library.log, (Log{"MikMod_RegisterAllLoaders", kInit}));
  fake::library.log.clear();
  run_frames(1, 250000);
  EXPECT_EQ(fake::library.log, (Log{"usleep 100000", "usleep 100000", "usleep 50000"}));
}

TEST_F(Music, ModuleThatCannotBeLoadedIsReportedAndTheIntroGoesOnSilently) {
  struct Case {
    const char* name;
    void (*arrange)(const TempFolder& folder);
    const char* message;
  } const cases[] = {
      {"missing", [](const TempFolder&) { std::remove("balon.mod"); },
       "Could not load module, reason: Could not open requested file\n"},
      {"a directory",
       [](const TempFolder&) {
         std::remove("balon.mod");
         mkdir("balon.mod", 0755);
       },
       "Could not load module, reason: balon.mod: Is a directory\n"},
      {"a FIFO",
       [](const TempFolder&) {
         std::remove("balon.mod");
         mkfifo("balon.mod", 0644);
       },
       "Could not load module, reason: balon.mod: not a regular file\n"},
      {"larger than 64 MiB", [](const TempFolder&) { truncate("balon.mod", 65 << 20); },
       "Could not load module, reason: balon.mod: too large for a module (more than 67108864 "
       "bytes)\n"},
      {"refused by the library",
       [](const TempFolder&) {
         fake::library.loads_that_fail = 1;
         fake::library.error = 3;
       },
       "Could not load module, reason: Some failure\n"},
  };
  for (const Case& c : cases) {
    reset();
    c.arrange(folder_);
    EXPECT_EQ(stderr_of_start(), c.message) << c.name;
    EXPECT_EQ(song, nullptr) << c.name;
    fake::library.log.clear();
    run_frames(1, 20000);
    EXPECT_EQ(fake::library.log, (Log{"usleep 20000"})) << c.name;
    std::remove("balon.mod");
    rmdir("balon.mod");
    folder_.write("balon.mod", "MOD");
  }
}

// The wait ends at the frame's deadline, in slices of at most 100 ms cut at
// the deadline, each followed by one service step (here an update that
// does not move the song, so exactly one per step).
TEST_F(Music, WaitSleepsToTheDeadlineInSlicesAndServicesAfterEach) {
  struct Case {
    int32_t rate;
    Log sleeps;
  } const cases[] = {
      {50, {"usleep 20000"}},
      {25, {"usleep 40000"}},
      {10, {"usleep 100000"}},
      {9, {"usleep 100000", "usleep 11111"}},
      {7, {"usleep 100000", "usleep 42857"}},
      {1, Log(10, "usleep 100000")},
  };
  for (const Case& c : cases) {
    reset();
    start_playing();
    run_frames(3, 1000000 / c.rate);
    Log expected;
    for (int frame = 0; frame < 3; ++frame) {
      for (const std::string& sleep : c.sleeps) {
        expected.insert(expected.end(), {sleep, "Player_Active", "MikMod_Update"});
      }
    }
    EXPECT_EQ(fake::library.log, expected) << c.rate << " fps";
    music_stop();
    song = nullptr;
  }
}

// The time a frame takes to compose and print comes off its wait.
TEST_F(Music, FramesWorkComesOffItsWait) {
  start_playing();
  run_frames(4, 40000, 15000);
  EXPECT_EQ(fake::sleeps(), (Log{"usleep 40000", "usleep 25000", "usleep 25000", "usleep 25000"}));
  EXPECT_EQ(fake::clock.now_us, 4 * 40000 + 15000);
}

// A rate above a million frames a second has no wait at all: the player is
// still serviced, every 10 ms.
TEST_F(Music, WithoutAWaitThePlayerIsServicedEveryTenMilliseconds) {
  start_playing();
  run_frames(100, 0, 1000);  // a hundred frames of 1 ms
  EXPECT_EQ(fake::sleeps(), Log{});
  EXPECT_EQ(count(fake::library.log, "Player_Active"), 10);
  EXPECT_EQ(count(fake::library.log, "MikMod_Update"), 10);
}

TEST_F(Music, SongEndedWithoutAWaitIsStartedAgain) {
  fake::library.updates_per_song = 2;
  start_playing();
  run_frames(40, 0, 1000);
  EXPECT_EQ(count(fake::library.log, kLoad), 1);
  EXPECT_EQ(count(fake::library.log, "Player_Start"), 1);
}

// At the first service after the song's end the module is stopped, freed,
// loaded again from the file and started; the rest of the wait services the
// new song.
TEST_F(Music, SongIsRestartedFromTheFileAtTheNextServiceAfterItsEnd) {
  fake::library.updates_per_song = 3;
  start_playing();
  folder_.write("balon.mod", "NEW");
  run_frames(1, 600000);  // six slices
  EXPECT_EQ(fake::calls_without_sleeps(),
            (Log{"Player_Active", "MikMod_Update", "Player_Active", "MikMod_Update",
                 "Player_Active", "MikMod_Update",
                 // the song has ended: restarted in this slice, no update
                 "Player_Active", "Player_Stop", "Player_Free", "Player_LoadMem \"NEW\" 4 0",
                 "Player_Start",
                 // the rest of the wait services the new song
                 "Player_Active", "MikMod_Update", "Player_Active", "MikMod_Update"}));
  EXPECT_NE(song, nullptr);
}

// With SDL's output, which mixes on a thread of its own, the calls that
// pause or resume the output are made holding SDL's device lock, the lock
// that SDL's thread takes before the library's: the two are always taken in
// the same order and cannot deadlock.
TEST_F(Music, CallsThatPauseSdlsOutputHoldItsLockFirst) {
  fake::library.updates_per_song = 1;
  start_playing();
  md_driver = &drv_sdl;
  run_frames(1, 200000);
  music_stop();
  song = nullptr;
  md_driver = &drv_nos;
  EXPECT_EQ(
      fake::calls_without_sleeps(),
      (Log{"Player_Active", "MikMod_Update", "Player_Active",
           // the restart
           "SDL_LockAudio", "Player_Stop", "Player_Free", kLoad, "Player_Start", "SDL_UnlockAudio",
           // the stop: the device is paused before it is closed
           "SDL_LockAudio", "Player_Stop", "Player_Free", "SDL_UnlockAudio", "MikMod_Exit"}));
}

// A reload that fails leaves the intro silent for the rest of the run,
// without a word.
TEST_F(Music, FailedReloadGoesSilentWithoutAWord) {
  struct Case {
    const char* name;
    void (*arrange)();
    Log calls;
  } const cases[] = {
      {"file removed",
       [] { std::remove("balon.mod"); },
       {"Player_Active", "MikMod_Update", "Player_Active", "Player_Stop", "Player_Free"}},
      {"refused by the library",
       [] { fake::library.loads_that_fail = 1; },
       {"Player_Active", "MikMod_Update", "Player_Active", "Player_Stop", "Player_Free", kLoad}},
  };
  for (const Case& c : cases) {
    reset();
    folder_.write("balon.mod", "MOD");
    fake::library.updates_per_song = 1;
    start_playing();
    c.arrange();
    testing::internal::CaptureStderr();
    run_frames(1, 400000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(song, nullptr) << c.name;
    EXPECT_EQ(fake::calls_without_sleeps(), c.calls) << c.name;
    EXPECT_EQ(fake::sleeps(), Log(4, "usleep 100000")) << c.name;
  }
}

TEST_F(Music, StopStopsFreesAndShutsDown) {
  start_playing();
  music_stop();
  EXPECT_EQ(fake::library.log, (Log{"Player_Stop", "Player_Free", "MikMod_Exit"}));
  song = nullptr;
  fake::library.log.clear();
  music_stop();
  EXPECT_EQ(fake::library.log, (Log{"Player_Stop", "MikMod_Exit"}));
}

// Whatever SIGINT did before the library started (ended the program, or
// nothing when started under nohup) it does afterwards, although the
// library installs a handler of its own.
TEST_F(Music, InterruptKeepsTheActionItHadBefore) {
  for (auto before : {SIG_DFL, SIG_IGN}) {
    reset();
    fake::library.init_takes_signals = true;
    std::signal(SIGINT, before);
    music_start();
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    EXPECT_EQ(action.sa_handler, before) << (before == SIG_IGN ? "ignored" : "default");
    music_stop();
    song = nullptr;
  }
  std::signal(SIGINT, SIG_DFL);
}

// An output that blocks SIGPIPE would keep a closed pipe on standard output
// from ending `intro` as it ends `intro-silent`.
TEST_F(Music, SignalMaskIsWhatItWasBefore) {
  fake::library.init_takes_signals = true;
  music_start();
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
}

// An output that mixes a small fixed amount per update, like a sound
// server's: the song must keep level with the clock, not fall behind it.
TEST_F(Music, SmallUpdatesKeepTheSongLevelWithTheClock) {
  for (int32_t rate : {1, 10, 25, 50}) {
    reset();
    fake::library.ticks_per_update = 24;  // about 23 ms of sound
    start_playing();
    run_frames(3 * rate, 1000000 / rate);
    const long long clock_ticks = fake::clock.now_us * 1024 / 1000000;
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
  run_frames(5, 100000);
  EXPECT_EQ(fake::calls_without_sleeps(), (Log{"Player_Active", "MikMod_Update", "Player_Active",
                                               "Player_Active", "Player_Active", "Player_Active"}));
}

// Once an update has waited for room, the output paces the player: slices
// are at most 50 ms from then on, so a sound server is fed often enough. An
// update held up for a few milliseconds only (the scheduler's doing) is no
// such wait.
TEST_F(Music, OutputThatMadeThePlayerWaitIsServedEveryFiftyMilliseconds) {
  struct Case {
    long long update_waits_us;
    Log sleeps;
  } const cases[] = {
      {8000, {"usleep 100000", "usleep 50000", "usleep 42000", "usleep 50000", "usleep 50000"}},
      {3000, {"usleep 100000", "usleep 97000", "usleep 100000"}},
  };
  for (const Case& c : cases) {
    reset();
    fake::library.ticks_per_update = 24;
    start_playing();
    fake::library.next_update_waits_us = c.update_waits_us;
    run_frames(3, 100000);
    EXPECT_EQ(fake::sleeps(), c.sleeps) << c.update_waits_us << " us";
    music_stop();
    song = nullptr;
  }
}

// A sound server that stops taking data holds an update up for seconds: that
// frame is late, and the frames after it come at the chosen rate again, not
// in a burst that makes up for the stall.
TEST_F(Music, FramesAfterAStalledOutputComeAtTheChosenRate) {
  fake::library.ticks_per_update = 24;
  start_playing();
  run_frames(25, 40000);  // a second at 25 frames a second
  fake::library.next_update_waits_us = 5000000;
  run_frames(1, 40000);  // this frame's update stalls for five seconds
  const long long resumed = fake::clock.now_us;
  int frames_in_the_next_second = 0;
  while (fake::clock.now_us < resumed + 1000000) {
    run_frames(1, 40000);
    ++frames_in_the_next_second;
  }
  EXPECT_LE(frames_in_the_next_second, 26);
  EXPECT_GE(frames_in_the_next_second, 24);
}

}  // namespace
