// Tests of the music glue against a fake of the library (fake_mikmod.cpp),
// on the real clock: the player runs on a thread of its own, so each test
// waits for what the player does, with generous bounds.
#include "music/music.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fake_mikmod.h"
#include "tests/process.h"
#include "toolkit/clock.h"

namespace {

using Log = std::vector<std::string>;

const char kInit[] = "MikMod_Init \"\" md_mode 11";     // 16 bits, stereo, software music
const char kLoad[] = "Player_LoadGeneric \"MOD\" 4 0";  // the fixture's module file

// About 23 ms of sound, an update of a sound server's size.
constexpr unsigned kUpdateTicks = 24;
// The lead the player keeps at most, and one update over it, in 1/1024 s.
constexpr long long kLeadTicks = 256 + kUpdateTicks;

double seconds_since(int64_t start_us) {
  return static_cast<double>(clock_now_us() - start_us) / kMicrosPerSecond;
}

long long ticks_since(int64_t start_us) {
  return (clock_now_us() - start_us) * 1024 / kMicrosPerSecond;
}

// Writes `bytes` to the file `name` in the current directory.
void write_here(const char* name, const std::string& bytes) {
  std::FILE* file = std::fopen(name, "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// The entries of `log` from the first `from` on; empty when there is none.
Log from_entry(const Log& log, const std::string& from) {
  const auto at = std::find(log.begin(), log.end(), from);
  return Log(at, log.end());
}

class Music : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    std::signal(SIGINT, SIG_DFL);
    folder_.write("balon.mod", "MOD");
    char* here = getcwd(nullptr, 0);
    home_ = here;
    std::free(here);
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  void TearDown() override {
    music_stop();
    EXPECT_FALSE(fake::locked_call()) << "a library call while its lock was held";
    EXPECT_EQ(fake::lock_depth(), 0);
    EXPECT_EQ(chdir(home_.c_str()), 0);
  }

  // A fresh fake library, no player.
  static void reset(const fake::Settings& settings = fake::Settings{}) {
    music_stop();
    fake::reset(settings);
  }

  // Starts the music and lets the player begin, as the first frame's wait
  // does; returns once the song has been started. (A short song may have
  // ended by then, and `song` be between two songs.)
  static void start_playing() {
    music_start();
    music_wait(clock_now_us());
    ASSERT_TRUE(fake::wait_for_entry("Player_Start"));
  }

  // What a start, a frame's wait and a stop write to standard error.
  static std::string stderr_of_a_run() {
    testing::internal::CaptureStderr();
    music_start();
    const int64_t due = clock_now_us() + 20000;
    music_wait(due);
    EXPECT_GE(clock_now_us(), due);
    music_stop();
    return testing::internal::GetCapturedStderr();
  }

  TempFolder folder_;
  std::string home_;
};

// The output is opened and the module loaded at the start; nothing is
// mixed while the dialogue waits for the user, and the song starts at the
// first frame's wait.
TEST_F(Music, SongStartsAtTheFirstFramesWaitNotBefore) {
  testing::internal::CaptureStderr();
  music_start();
  ASSERT_TRUE(fake::wait_for_entry(kLoad));
  usleep(100000);
  EXPECT_EQ(fake::log(), (Log{"MikMod_RegisterAllLoaders", kInit, kLoad}));
  music_wait(clock_now_us() + 1000);
  ASSERT_TRUE(fake::wait_for_entry("MikMod_Update"));
  EXPECT_EQ(from_entry(fake::log(), kLoad).at(1), "Player_Start");
  EXPECT_NE(song.load(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The library's outputs, in its own order, so that its automatic choice
// stays its own; the stubs of outputs it lacks are passed over.
TEST_F(Music, OutputsAreRegisteredInTheLibrarysOrder) {
  music_start();
  EXPECT_EQ(fake::outputs(), (Log{"PulseAudio", "SDL", "OpenAL", "ALSA", "OSS", "Nosound", "WAV",
                                  "AIFF", "RAW", "Pipe", "stdout"}));
}

TEST_F(Music, FailedInitialisationIsReportedAndTheWaitsOnlySleep) {
  fake::Settings settings;
  settings.init_result = 1;
  settings.error = 3;
  reset(settings);
  EXPECT_EQ(stderr_of_a_run(), "Could not initialize sound\nReason: Some failure\n");
  // Nothing else: no module, and no shutting down a library that never
  // started.
  EXPECT_EQ(fake::log(), (Log{"MikMod_RegisterAllLoaders", kInit}));
}

TEST_F(Music, ModuleThatCannotBeLoadedIsReportedAndTheIntroGoesOnSilently) {
  struct Case {
    const char* name;
    void (*arrange)();
    const char* message;
  } const cases[] = {
      {"missing", [] { std::remove("balon.mod"); },
       "Could not load module, reason: Could not open requested file\n"},
      {"a directory",
       [] {
         std::remove("balon.mod");
         mkdir("balon.mod", 0755);
       },
       "Could not load module, reason: balon.mod: Is a directory\n"},
      {"a link to itself",
       [] {
         std::remove("balon.mod");
         ASSERT_EQ(symlink("balon.mod", "balon.mod"), 0);
       },
       "Could not load module, reason: balon.mod: Too many levels of symbolic links\n"},
      {"a FIFO",
       [] {
         std::remove("balon.mod");
         mkfifo("balon.mod", 0644);
       },
       "Could not load module, reason: balon.mod: not a regular file\n"},
      {"larger than 64 MiB", [] { ASSERT_EQ(truncate("balon.mod", 65 << 20), 0); },
       "Could not load module, reason: balon.mod: too large for a module (more than 67108864 "
       "bytes)\n"},
      {"refused by the library", [] { fake::fail_next_loads(1); },
       "Could not load module, reason: Some failure\n"},
      {"empty, which the library refuses without a reason", [] { write_here("balon.mod", ""); },
       "Could not load module, reason: balon.mod: empty file\n"},
  };
  for (const Case& c : cases) {
    fake::Settings settings;
    settings.error = MMERR_NOT_A_MODULE;  // the library knows no module in the bytes
    reset(settings);
    c.arrange();
    EXPECT_EQ(stderr_of_a_run(), c.message) << c.name;
    // The library stays up with nothing playing, until it is shut down.
    EXPECT_EQ(fake::count("Player_Start"), 0) << c.name;
    EXPECT_EQ(fake::count("MikMod_Update"), 0) << c.name;
    EXPECT_EQ(fake::count("MikMod_Exit"), 1) << c.name;
    std::remove("balon.mod");
    rmdir("balon.mod");
    folder_.write("balon.mod", "MOD");
  }
}

// An output that blocks for good (a stalled sound server) holds up the
// player alone: every frame's wait ends at its deadline, and the stop does
// not wait for the player longer than a second.
TEST_F(Music, StalledOutputHoldsUpNeitherTheFramesNorTheStop) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  reset(settings);
  fake::stall_output();
  start_playing();
  ASSERT_TRUE(fake::wait_for_entry("MikMod_Update"));
  const int64_t start = clock_now_us();
  for (int frame = 1; frame <= 25; ++frame) music_wait(start + frame * 20000);
  EXPECT_LT(seconds_since(start), 5.0) << "the frames waited for the output";
  const int64_t stopping = clock_now_us();
  music_stop();
  EXPECT_LT(seconds_since(stopping), 5.0) << "the stop waited for the output";
  // Once the output goes on, the player left behind shuts the library down
  // and frees its own record.
  fake::release_output();
  EXPECT_TRUE(fake::wait_for_entry("MikMod_Exit"));
  for (int wait = 0; wait < 2000 && music_player_records() != 0; ++wait) usleep(10000);
  EXPECT_EQ(music_player_records(), 0);
}

// An output that takes its sound at once (a file, a pipe) gets it at the
// song's own pace: the song keeps up with the clock and runs at most a
// lead ahead of it, whatever the frames do.
TEST_F(Music, SongKeepsLevelWithTheClock) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  reset(settings);
  const int64_t start = clock_now_us();
  start_playing();
  // Keeps up: a second of song comes.
  ASSERT_TRUE(fake::wait_for([](const Log&) { return fake::total_ticks() >= 1024; }));
  // Never far ahead, then or later.
  for (int look = 0; look < 5; ++look) {
    const long long mixed = fake::total_ticks();
    EXPECT_LE(mixed, ticks_since(start) + kLeadTicks) << "look " << look;
    usleep(100000);
  }
}

// An output that held the player up for a second (a stalled server, a
// stopped process) is not made up for in a burst: the song goes on from
// where it was, a lead ahead of the clock from the moment it was let go.
TEST_F(Music, SongHeldUpIsNotRushedToCatchUp) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  reset(settings);
  fake::stall_output();
  start_playing();
  ASSERT_TRUE(fake::wait_for_entry("MikMod_Update"));
  usleep(1000000);
  const int64_t released = clock_now_us();
  fake::release_output();
  ASSERT_TRUE(fake::wait_for_entry("MikMod_Update", 5));
  usleep(100000);
  // The update that was held up, then a lead.
  EXPECT_LE(fake::total_ticks(), ticks_since(released) + kUpdateTicks + kLeadTicks);
}

// The song's time counts on over restarts: a short song that restarts
// again and again stays level with the clock, instead of another lead of
// sound going out ahead at every restart.
TEST_F(Music, RestartsKeepTheSongLevelWithTheClock) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  settings.updates_per_song = 4;  // about a tenth of a second
  reset(settings);
  const int64_t start = clock_now_us();
  start_playing();
  ASSERT_TRUE(fake::wait_for([](const Log&) { return fake::loops_played() >= 12; }));
  EXPECT_LE(fake::total_ticks(), ticks_since(start) + kLeadTicks);
}

// At the song's end the library loops it, so it goes on without a gap, and
// the file is read again: the same bytes play on as they are, with nothing
// stopped or loaded; a file replaced on disk is loaded in place of the song
// and started, the output left playing, so it follows without a gap too.
TEST_F(Music, SongLoopsOnAndAChangedFileIsLoadedAtItsEnd) {
  for (const bool threaded : {false, true}) {
    fake::Settings settings;
    settings.ticks_per_update = kUpdateTicks;
    settings.updates_per_song = 3;
    settings.threaded_output = threaded;
    reset(settings);
    folder_.write("balon.mod", "MOD");
    start_playing();
    ASSERT_TRUE(fake::wait_for([](const Log&) { return fake::loops_played() >= 3; })) << threaded;
    EXPECT_EQ(fake::count(kLoad), 1) << threaded;
    EXPECT_EQ(fake::count("Player_Stop"), 0) << threaded;
    folder_.write("balon.mod", "NEW");
    Log change = {"Player_Stop", "Player_Free", "Player_LoadGeneric \"NEW\" 4 0", "Player_Start"};
    if (threaded) change.push_back("SDL_UnlockAudio");
    // Waits for the whole change: as many calls from the stop on.
    ASSERT_TRUE(fake::wait_for([&change](const Log& log) {
      const Log from_stop = from_entry(log, "Player_Stop");
      return std::count_if(from_stop.begin(), from_stop.end(), [](const std::string& entry) {
               return entry != "Player_Active" && entry != "MikMod_Update";
             }) >= static_cast<long>(change.size());
    })) << threaded;
    const Log calls = from_entry(fake::calls_but_service(), "Player_Stop");
    EXPECT_EQ(Log(calls.begin(), calls.begin() + static_cast<long>(change.size())), change)
        << threaded << ": the output was paused or stopped";
    EXPECT_EQ(fake::count("Player_LoadGeneric \"NEW\" 4 0"), 1) << threaded;
  }
}

// A reload that fails at the song's end stops the music, with one line
// that says why; the intro goes on.
TEST_F(Music, FailedReloadStopsTheMusicWithOneLine) {
  struct Case {
    const char* name;
    void (*arrange)();
    Log restart;
    const char* message;
  } const cases[] = {
      {"file removed",
       [] { std::remove("balon.mod"); },
       {"Player_Stop", "Player_Free"},
       "Music stopped: could not load module again, reason: Could not open requested file\n"},
      {"refused by the library",
       [] {
         fake::fail_next_loads(1);
         write_here("balon.mod", "BAD");
       },
       {"Player_Stop", "Player_Free", "Player_LoadGeneric \"BAD\" 4 0"},
       "Music stopped: could not load module again, reason: Some failure\n"},
      {"emptied",
       [] { write_here("balon.mod", ""); },
       {"Player_Stop", "Player_Free", "Player_LoadGeneric \"\" 4 0"},
       "Music stopped: could not load module again, reason: balon.mod: empty file\n"},
  };
  for (const Case& c : cases) {
    fake::Settings settings;
    settings.ticks_per_update = kUpdateTicks;
    settings.updates_per_song = 2;
    settings.error = MMERR_NOT_A_MODULE;
    reset(settings);
    folder_.write("balon.mod", "MOD");
    testing::internal::CaptureStderr();
    fake::stall_output();
    start_playing();
    c.arrange();
    fake::release_output();
    EXPECT_TRUE(fake::wait_for_entry("Player_Stop")) << c.name;
    music_stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    // Silent from the failed reload on: nothing plays until the stop.
    Log expected = c.restart;
    expected.insert(expected.end(), {"Player_Stop", "MikMod_Exit"});
    EXPECT_EQ(from_entry(fake::log(), "Player_Stop"), expected) << c.name;
    folder_.write("balon.mod", "MOD");
  }
}

// SDL's output mixes on a thread of its own, which holds SDL's device lock
// and then the library's. The calls that pause or resume it take the two
// the other way round, unless SDL's lock is held first: so each change of
// song and the stop hold it, and a file that changes at every end of a fast
// song is loaded again and again without a deadlock. The player does not
// spin meanwhile: updates do nothing for such an output, and it polls the
// song's end instead.
TEST_F(Music, SdlsOutputChangesSongsWithoutADeadlock) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  settings.updates_per_song = 5;  // SDL's thread ends it in about 10 ms
  settings.threaded_output = true;
  reset(settings);
  start_playing();
  const int64_t start = clock_now_us();
  for (int change = 1; change <= 6; ++change) {
    write_here("balon.mod", change % 2 == 1 ? "NEW" : "MOD");
    ASSERT_TRUE(fake::wait_for_entry("Player_Start", change + 1, 20)) << "deadlocked";
  }
  const double seconds = seconds_since(start);
  const long updates = fake::count("MikMod_Update");
  EXPECT_LE(updates, static_cast<long>(100 * (seconds + 1))) << "spun: " << updates << " updates";
  music_stop();
  const Log calls = fake::calls_but_service();
  const Log held = from_entry(calls, "SDL_LockAudio");
  const Log expected_start = {// the load and the start
                              "SDL_LockAudio", kLoad, "SDL_UnlockAudio", "SDL_LockAudio",
                              "Player_Start", "output resumed", "SDL_UnlockAudio",
                              // the first change, the output left playing
                              "SDL_LockAudio", "Player_Stop", "Player_Free",
                              "Player_LoadGeneric \"NEW\" 4 0", "Player_Start", "SDL_UnlockAudio"};
  ASSERT_GE(held.size(), expected_start.size());
  EXPECT_EQ(Log(held.begin(), held.begin() + static_cast<long>(expected_start.size())),
            expected_start);
  EXPECT_EQ(Log(calls.end() - 6, calls.end()),
            (Log{"SDL_LockAudio", "Player_Stop", "output paused", "Player_Free", "SDL_UnlockAudio",
                 "MikMod_Exit"}));
}

TEST_F(Music, StopStopsFreesAndShutsDown) {
  struct Case {
    const char* name;
    bool begun;
    Log calls;
  } const cases[] = {
      {"after the first frame", true, {"Player_Stop", "Player_Free", "MikMod_Exit"}},
      {"before the first frame", false, {"Player_Stop", "Player_Free", "MikMod_Exit"}},
  };
  for (const Case& c : cases) {
    reset();
    if (c.begun) {
      start_playing();
    } else {
      music_start();
    }
    music_stop();
    EXPECT_EQ(from_entry(fake::calls_but_service(), "Player_Stop"), c.calls) << c.name;
    EXPECT_EQ(song.load(), nullptr) << c.name;
  }
}

// Whatever SIGINT, SIGTERM and SIGPIPE did before the library started (end
// the program, or nothing when started under nohup) they do afterwards,
// although the output installs handlers of its own: whether it then opens
// or fails to.
TEST_F(Music, SignalsKeepTheActionsTheyHadBefore) {
  for (const int init_result : {0, 1}) {
    for (auto before : {SIG_DFL, SIG_IGN}) {
      fake::Settings settings;
      settings.init_takes_signals = true;
      settings.init_result = init_result;
      settings.error = 3;
      reset(settings);
      for (int signal : {SIGINT, SIGTERM, SIGPIPE}) std::signal(signal, before);
      testing::internal::CaptureStderr();
      music_start();
      ASSERT_TRUE(fake::wait_for([](const Log&) { return fake::inits_done() == 1; }));
      music_stop();
      (void)testing::internal::GetCapturedStderr();
      for (int signal : {SIGINT, SIGTERM, SIGPIPE}) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        EXPECT_EQ(action.sa_handler, before)
            << "signal " << signal << (before == SIG_IGN ? ", ignored" : ", default")
            << (init_result == 0 ? ", opened" : ", failed to open");
      }
    }
  }
  for (int signal : {SIGINT, SIGTERM, SIGPIPE}) std::signal(signal, SIG_DFL);
}

// SDL's output is asked not to take over SIGINT and SIGTERM, as it would
// while it starts, unless the user asked otherwise.
TEST_F(Music, SdlIsAskedToLeaveTheSignalsAlone) {
  struct Case {
    const char* before;  // null: not set
    const char* after;
  } const cases[] = {{nullptr, "1"}, {"0", "0"}, {"1", "1"}};
  for (const Case& c : cases) {
    reset();
    if (c.before == nullptr) {
      unsetenv("SDL_NO_SIGNAL_HANDLERS");
    } else {
      setenv("SDL_NO_SIGNAL_HANDLERS", c.before, 1);
    }
    music_start();
    const char* value = std::getenv("SDL_NO_SIGNAL_HANDLERS");
    ASSERT_NE(value, nullptr) << (c.before == nullptr ? "unset" : c.before);
    EXPECT_STREQ(value, c.after) << (c.before == nullptr ? "unset" : c.before);
  }
  unsetenv("SDL_NO_SIGNAL_HANDLERS");
}

// An output that fails for good while it plays, or cannot start playing,
// says so in one line; the music stops (no more updates) and the frames'
// waits go on as before.
TEST_F(Music, OutputThatFailsSaysSoAndTheMusicStops) {
  struct Case {
    const char* name;
    bool start_fails;
    const char* message;
  } const cases[] = {
      {"fails while playing", false,
       "Music stopped: the sound output failed, reason: Connection terminated\n"},
      {"cannot start", true,
       "Music stopped: could not start the sound output, reason: Some failure\n"},
  };
  for (const Case& c : cases) {
    fake::Settings settings;
    settings.ticks_per_update = kUpdateTicks;
    settings.play_start_fails = c.start_fails;
    settings.error = 3;
    reset(settings);
    testing::internal::CaptureStderr();
    start_playing();
    if (!c.start_fails) {
      ASSERT_TRUE(fake::wait_for_entry("MikMod_Update")) << c.name;
      fake::fail_output("Connection terminated");
    }
    // The player has given up once nothing is updated for a while.
    long updates = -1;
    for (int look = 0; look < 100 && updates != fake::count("MikMod_Update"); ++look) {
      updates = fake::count("MikMod_Update");
      usleep(100000);
    }
    const int64_t due = clock_now_us() + 20000;
    music_wait(due);
    EXPECT_GE(clock_now_us(), due) << c.name;
    music_stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    EXPECT_EQ(fake::count("MikMod_Exit"), 1) << c.name;
  }
}

// The library is started on the player thread, which blocks every signal,
// so that signals reach the main thread; the main thread's own mask stays.
TEST_F(Music, SignalsReachTheMainThread) {
  sigset_t mask_before;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  music_start();
  ASSERT_TRUE(fake::wait_for([](const Log&) { return fake::inits_done() == 1; }));
  const sigset_t player_mask = fake::init_mask();
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGWINCH, SIGQUIT, SIGHUP}) {
    EXPECT_EQ(sigismember(&player_mask, signal), 1) << "signal " << signal;
  }
  sigset_t mask_after;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGWINCH}) {
    EXPECT_EQ(sigismember(&mask_after, signal), sigismember(&mask_before, signal))
        << "signal " << signal;
  }
}

// The PulseAudio output asks whether its server is there, once, and takes
// the answer. A server that never answers is given up on after five
// seconds, with the two lines of a failed start; the banner is not held up
// meanwhile: music_start returns long before that.
TEST_F(Music, PulseAudioServerIsAskedOnceAndAWhileAtMost) {
  struct Case {
    fake::Server server;
    const char* message;
  } const cases[] = {
      {fake::Server::kPresent, ""},
      {fake::Server::kAbsent, ""},
      {fake::Server::kSilent,
       "Could not initialize sound\nReason: the PulseAudio server did not answer within 5 "
       "seconds\n"},
  };
  for (const Case& c : cases) {
    const auto name = static_cast<int>(c.server);
    reset();
    fake::give_pulseaudio(c.server);
    testing::internal::CaptureStderr();
    const int64_t start = clock_now_us();
    music_start();
    EXPECT_LT(seconds_since(start), 3.0) << name;
    ASSERT_TRUE(fake::wait_for([](const Log&) { return fake::inits_done() == 1; })) << name;
    music_wait(clock_now_us());
    if (c.server == fake::Server::kSilent) {
      fake::release_server();
    } else {
      ASSERT_TRUE(fake::wait_for_entry("Player_Start")) << name;
      EXPECT_STREQ(md_driver->Name, c.server == fake::Server::kPresent ? "PulseAudio" : "Nosound")
          << name;
    }
    music_stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << name;
    EXPECT_EQ(fake::presence_checks(), 1) << name;
  }
}

}  // namespace
