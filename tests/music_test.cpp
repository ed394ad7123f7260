// Tests of the music glue against a fake of the library (fake_mikmod.cpp),
// on the real clock: the player and the song's watcher run on threads of
// their own, so each test waits for what they do, with generous bounds.
#include "music/music.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "music/song.h"
#include "tests/fake_mikmod.h"
#include "tests/process.h"
#include "toolkit/clock.h"

namespace {

using Log = std::vector<std::string>;

const char kInit[] = "MikMod_Init \"\" md_mode 11";     // 16 bits, stereo, software music
const char kVoices[] = "MikMod_SetNumVoices 4 -1";      // every song's four voices
const char kLoad[] = "Player_LoadGeneric \"MOD\" 0 0";  // the fixture's module file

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

// Puts `bytes` in the file `name` of the current directory whole, as a
// careful tool does: written under another name, then renamed over it, so
// that the player never reads it half written.
void replace_here(const char* name, const std::string& bytes) {
  const std::string part = std::string(".") + name + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << part;
  }
  ASSERT_EQ(std::rename(part.c_str(), name), 0) << name;
}

// Rewrites the file `name` in place, as `cp` does: emptied, then written in
// `pieces` equal pieces, `pause_us` apart.
void rewrite_in_place(const char* name, const std::string& bytes, int pieces, int pause_us) {
  const int fd = open(name, O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0) << name;
  const size_t count = static_cast<size_t>(pieces);
  const size_t piece = (bytes.size() + count - 1) / count;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    usleep(static_cast<useconds_t>(pause_us));
    const size_t size = std::min(piece, bytes.size() - at);
    ASSERT_EQ(write(fd, bytes.data() + at, size), static_cast<ssize_t>(size));
  }
  close(fd);
}

// The entries of `log` from the first `from` on; empty when there is none.
Log from_entry(const Log& log, const std::string& from) {
  const auto at = std::find(log.begin(), log.end(), from);
  return Log(at, log.end());
}

// Bytes this process has read from files so far.
long long bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

class Music : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    fake::forget_findings();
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
    EXPECT_FALSE(fake::bare_pause())
        << "a threaded output paused or resumed holding the library's lock without SDL's";
    EXPECT_EQ(fake::modules_left(), 0) << "modules loaded and never freed";
    EXPECT_FALSE(fake::bad_free()) << "a module freed twice, or one never loaded";
    EXPECT_EQ(fake::lock_depth(), 0);
    EXPECT_EQ(chdir(home_.c_str()), 0);
  }

  // A fresh fake library, no player.
  static void reset(const fake::Settings& settings = fake::Settings{}) {
    music_stop();
    fake::reset(settings);
  }

  // Starts the music and lets the player begin, as the first frame's wait
  // does; returns once the song has been started.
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

  // Waits until the song has ended `ends` times in all.
  static bool wait_for_ends(long ends, double seconds = 20) {
    const int64_t start = clock_now_us();
    while (song_ends() < ends) {
      if (seconds_since(start) > seconds) return false;
      usleep(2000);
    }
    return true;
  }

  // Waits until the song that plays was loaded from bytes `name`.
  static bool wait_for_song(const std::string& name, double seconds = 20) {
    const int64_t start = clock_now_us();
    while (fake::playing_song() != name) {
      if (seconds_since(start) > seconds) return false;
      usleep(2000);
    }
    return true;
  }

  TempFolder folder_;
  std::string home_;
};

// The output is opened with every song's voices and the module loaded at
// the start; nothing is mixed while the dialogue waits for the user, and
// the song starts at the first frame's wait.
TEST_F(Music, SongStartsAtTheFirstFramesWaitNotBefore) {
  testing::internal::CaptureStderr();
  music_start();
  ASSERT_TRUE(fake::wait_for_entry(kLoad));
  usleep(100000);
  EXPECT_EQ(fake::log(), (Log{"MikMod_RegisterAllLoaders", kInit, kVoices, kLoad}));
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
      {"empty, which the library refuses without a reason", [] { replace_here("balon.mod", ""); },
       "Could not load module, reason: balon.mod: empty file\n"},
      {"cut short in its sample data, which the library loads all the same",
       [] { replace_here("balon.mod", "CUT"); },
       "Could not load module, reason: balon.mod: the file ends before the module does\n"},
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

// The song's time counts on over its loops and over the songs it switches
// to: a short song that loops again and again, and is replaced now and
// then, stays level with the clock, instead of another lead of sound going
// out ahead at every end.
TEST_F(Music, EndsAndNewSongsKeepTheSongLevelWithTheClock) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  settings.rows_per_song = 4;  // about a tenth of a second
  reset(settings);
  const int64_t start = clock_now_us();
  start_playing();
  ASSERT_TRUE(fake::wait_for([](const Log&) { return fake::loops_played() >= 6; }));
  replace_here("balon.mod", "NEW");
  ASSERT_TRUE(wait_for_song("NEW"));
  ASSERT_TRUE(wait_for_ends(song_ends() + 6));
  EXPECT_LE(fake::total_ticks(), ticks_since(start) + kLeadTicks);
}

// At the song's end the library loops it, so it goes on without a gap. The
// file is not read again while it does not change: a song that ends every
// few hundredths of a second in a file of a megabyte reads next to nothing.
TEST_F(Music, UnchangedFileIsNotReadAgainAtItsEnds) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  settings.rows_per_song = 2;
  reset(settings);
  replace_here("balon.mod", "MOD" + std::string(1 << 20, '.'));
  start_playing();
  ASSERT_TRUE(wait_for_ends(2));
  const long long before = bytes_read();
  const long ends = song_ends();
  ASSERT_TRUE(wait_for_ends(ends + 20));
  EXPECT_LT(bytes_read() - before, 1 << 20) << "read at " << song_ends() - ends << " ends";
  EXPECT_EQ(fake::count("Player_LoadGeneric \"MOD" + std::string(1 << 20, '.') + "\" 0 0"), 1);
  EXPECT_EQ(fake::count("Player_Stop"), 0);
}

// A file replaced on disk is loaded ahead, while the song plays on, and
// becomes the song at the song's next end, switched in by the library's
// own tick: nothing is stopped, paused or started, so it follows the old
// song's last row without a gap, on an output of the player's thread and on
// one that mixes on a thread of its own. The same bytes again change
// nothing; other bytes of the same size do.
TEST_F(Music, ChangedFileBecomesTheSongAtItsEnd) {
  for (const bool threaded : {false, true}) {
    fake::Settings settings;
    settings.ticks_per_update = kUpdateTicks;
    settings.rows_per_song = 40;  // about a second
    settings.threaded_output = threaded;
    reset(settings);
    folder_.write("balon.mod", "MOD");
    start_playing();
    ASSERT_TRUE(fake::wait_for([](const Log&) { return fake::loops_played() >= 1; })) << threaded;
    replace_here("balon.mod", "MOD");  // the same bytes, in a new file
    const long ends = song_ends();
    ASSERT_TRUE(wait_for_ends(ends + 2)) << threaded;
    EXPECT_EQ(fake::count(kLoad), 1) << threaded << ": the same bytes were loaded again";
    // Loaded while the song is held, so that no end comes meanwhile.
    fake::hold_song(true);
    const long ends_at_load = song_ends();
    replace_here("balon.mod", "MOE");  // the last byte other
    ASSERT_TRUE(fake::wait_for_entry("Player_LoadGeneric \"MOE\" 0 0")) << threaded;
    usleep(100000);
    EXPECT_EQ(fake::playing_song(), "MOD") << threaded << ": switched before the end";
    fake::hold_song(false);
    ASSERT_TRUE(wait_for_song("MOE")) << threaded;
    EXPECT_EQ(song_ends(), ends_at_load + 1) << threaded << ": not switched at the first end";
    ASSERT_TRUE(fake::wait_for_entry("Player_Free")) << threaded << ": the old song was kept";
    EXPECT_EQ(fake::count("Player_Stop"), 0) << threaded;
    EXPECT_EQ(fake::count("Player_Start"), 1) << threaded;
    EXPECT_EQ(fake::count("output paused"), 0) << threaded;
    EXPECT_GE(fake::count("VoiceStop"), 4) << threaded << ": the old song's notes go on";
  }
}

// One song is switched out at a time. A switch at an end while the watcher
// reads the file (here, its load held) leaves the old song for the watcher
// to free at its next look; the song it loads meanwhile is switched in at
// an end after that, never over the old one, though ends come at once.
// Every song loaded is freed, once (the fixture's end counts them).
TEST_F(Music, SongsSwitchedOutAreFreedOnce) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  settings.rows_per_song = 5;  // SDL's thread ends it in about 10 ms
  settings.threaded_output = true;
  reset(settings);
  start_playing();
  fake::hold_song(true);
  replace_here("balon.mod", "NEW");
  ASSERT_TRUE(fake::wait_for_entry("Player_LoadGeneric \"NEW\" 0 0"));
  fake::hold_loads(true);
  replace_here("balon.mod", "NEX");
  ASSERT_TRUE(fake::wait_for_entry("load held"));
  fake::hold_song(false);
  ASSERT_TRUE(wait_for_song("NEW"));
  fake::hold_loads(false);
  ASSERT_TRUE(wait_for_song("NEX"));
  music_stop();
  EXPECT_EQ(fake::modules_left(), 0) << "a song switched out was never freed";
}

// The song's end is where its order list starts again: a pattern loop
// (rows repeated within a position) is not an end, a jump back to the
// start is.
TEST_F(Music, PatternLoopsAreNoEndJumpsBackAre) {
  struct Case {
    const char* name;
    int loop_row;
    int jump_row;
    int rows_per_end;
  } const cases[] = {
      {"a pattern loop at row 5 back to row 2, twice", 5, -1, 8 + 2 * 4},
      {"a jump back at row 3", -1, 3, 4},
  };
  for (const Case& c : cases) {
    fake::Settings settings;
    settings.ticks_per_update = kUpdateTicks;
    settings.rows_per_song = 8;
    settings.loop_row = c.loop_row;
    settings.loop_back_to = 2;
    settings.loop_times = 2;
    settings.jump_row = c.jump_row;
    reset(settings);
    start_playing();
    ASSERT_TRUE(wait_for_ends(1)) << c.name;
    const long long from = fake::total_ticks();
    const long ends = song_ends();
    ASSERT_TRUE(wait_for_ends(ends + 5)) << c.name;
    music_stop();
    const long long rows = (fake::total_ticks() - from) / kUpdateTicks;
    const long counted = song_ends() - ends;
    EXPECT_NEAR(static_cast<double>(rows) / static_cast<double>(counted), c.rows_per_end, 1.0)
        << c.name << ": " << counted << " ends in " << rows << " rows";
  }
}

// A module caught in the middle of its copy (emptied, then written in
// pieces, as `cp` does; or left for a while cut short in its samples, or
// in its first bytes, where no loader knows a module yet) is waited for:
// the old song plays on at every end meanwhile, and the new one plays once
// whole.
TEST_F(Music, CopyInProgressIsWaitedFor) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  settings.rows_per_song = 3;  // an end every 70 ms or so
  reset(settings);
  testing::internal::CaptureStderr();
  start_playing();
  ASSERT_TRUE(wait_for_ends(1));
  const char* const caught[] = {"CUT short", "NE", ""};
  for (int copy = 0; copy < 3; ++copy) {
    const std::string next = copy % 2 == 0 ? "NEW" : "MOD";
    replace_here("balon.mod", caught[copy]);
    usleep(600000);  // read, as it holds still for more than a look; ends come meanwhile
    rewrite_in_place("balon.mod", next, 3, 150000);
    ASSERT_TRUE(wait_for_song(next)) << copy;
  }
  music_stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A copy that goes on for longer than two seconds, the file read cut short
// at first and changing at every look after, is waited for as long as it
// changes: the two seconds count from its last change.
TEST_F(Music, CopyIsWaitedForAsLongAsItChanges) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  settings.rows_per_song = 3;
  reset(settings);
  testing::internal::CaptureStderr();
  start_playing();
  ASSERT_TRUE(wait_for_ends(1));
  replace_here("balon.mod", "CUT");
  usleep(600000);  // read: cut short
  for (int piece = 1; piece <= 20; ++piece) {
    replace_here("balon.mod", "CUT" + std::string(static_cast<size_t>(piece), '.'));
    usleep(150000);
  }
  replace_here("balon.mod", "NEW");
  EXPECT_TRUE(wait_for_song("NEW"));
  music_stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// At the song's end, a file that cannot be played stops the music with one
// line that says why; the intro goes on. A missing file does so at the
// first end; one that is there (not a module, empty, cut short, not a
// regular file) only once it has held still for two seconds: before that,
// a copy may be going on. From then on the file is left alone: a module
// put there is not even read.
TEST_F(Music, UnusableFileStopsTheMusicAtTheEndWithOneLine) {
  struct Case {
    const char* name;
    void (*arrange)();
    bool waited_for;
    const char* message;
  } const cases[] = {
      {"removed", [] { std::remove("balon.mod"); }, false,
       "Music stopped: could not load module again, reason: Could not open requested file\n"},
      {"refused by the library",
       [] {
         fake::fail_next_loads(1);
         replace_here("balon.mod", "BAD");
       },
       true, "Music stopped: could not load module again, reason: Some failure\n"},
      {"emptied", [] { replace_here("balon.mod", ""); }, true,
       "Music stopped: could not load module again, reason: balon.mod: empty file\n"},
      {"cut short", [] { replace_here("balon.mod", "CUT"); }, true,
       "Music stopped: could not load module again, reason: balon.mod: the file ends before the "
       "module does\n"},
      {"replaced by a FIFO",
       [] {
         ASSERT_EQ(mkfifo(".balon.mod.part", 0644), 0);
         ASSERT_EQ(std::rename(".balon.mod.part", "balon.mod"), 0);
       },
       true, "Music stopped: could not load module again, reason: balon.mod: not a regular file\n"},
  };
  for (const Case& c : cases) {
    fake::Settings settings;
    settings.ticks_per_update = kUpdateTicks;
    settings.rows_per_song = 4;
    settings.error = MMERR_NOT_A_MODULE;
    reset(settings);
    folder_.write("balon.mod", "MOD");
    testing::internal::CaptureStderr();
    start_playing();
    ASSERT_TRUE(wait_for_ends(1)) << c.name;
    const int64_t changed = clock_now_us();
    c.arrange();
    EXPECT_TRUE(fake::wait_for_entry("Player_Stop")) << c.name;
    const double after = seconds_since(changed);
    replace_here("balon.mod", "NEW");
    usleep(800000);  // more than two looks
    music_stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    if (c.waited_for) {
      EXPECT_GE(after, 2.0) << c.name << ": taken as final before two seconds";
    } else {
      EXPECT_LT(after, 2.0) << c.name << ": waited for";
    }
    // Silent from the end on: nothing plays, or is loaded, until the stop.
    EXPECT_EQ(from_entry(fake::calls_but_service(), "Player_Stop"),
              (Log{"Player_Stop", "Player_Stop", "Player_Free", "MikMod_Exit"}))
        << c.name;
    folder_.write("balon.mod", "MOD");
  }
}

// SDL's output mixes on a thread of its own, which holds SDL's device lock
// and then the library's. The song's changes happen in the library's tick,
// on that thread, without a pause or a resume; the start and the stop hold
// SDL's lock first. A file that changes at every end of a fast song is
// loaded again and again without a deadlock, and the player does not spin
// meanwhile: updates do nothing for such an output.
TEST_F(Music, SdlsOutputChangesSongsWithoutADeadlock) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  settings.rows_per_song = 5;  // SDL's thread ends it in about 10 ms
  settings.threaded_output = true;
  reset(settings);
  start_playing();
  const int64_t start = clock_now_us();
  for (int change = 1; change <= 6; ++change) {
    const std::string next = change % 2 == 1 ? "NEW" : "MOD";
    replace_here("balon.mod", next);
    ASSERT_TRUE(wait_for_song(next)) << "deadlocked";
  }
  const double seconds = seconds_since(start);
  const long updates = fake::count("MikMod_Update");
  EXPECT_LE(updates, static_cast<long>(100 * (seconds + 1))) << "spun: " << updates << " updates";
  music_stop();
  const Log calls = fake::calls_but_service();
  EXPECT_EQ(from_entry(calls, "SDL_LockAudio"),
            (Log{"SDL_LockAudio", "Player_Start", "output resumed", "SDL_UnlockAudio",
                 // the new songs, loaded ahead and switched in at the end
                 "Player_LoadGeneric \"NEW\" 0 0", "Player_Free", "Player_LoadGeneric \"MOD\" 0 0",
                 "Player_Free", "Player_LoadGeneric \"NEW\" 0 0", "Player_Free",
                 "Player_LoadGeneric \"MOD\" 0 0", "Player_Free", "Player_LoadGeneric \"NEW\" 0 0",
                 "Player_Free", "Player_LoadGeneric \"MOD\" 0 0", "Player_Free",
                 // the stop
                 "SDL_LockAudio", "Player_Stop", "output paused", "SDL_UnlockAudio", "Player_Free",
                 "MikMod_Exit"}));
}

// With SDL's output, the music stopped at a song's end (the file became
// unusable) and then shut down: the output is paused, holding SDL's lock,
// before the library closes it, which waits for SDL's thread. Closed while
// SDL's thread mixes, the two would wait for each other for ever.
TEST_F(Music, SdlsOutputClosesAfterTheMusicStoppedAtAnEnd) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  settings.rows_per_song = 5;
  settings.threaded_output = true;
  settings.error = MMERR_NOT_A_MODULE;
  reset(settings);
  testing::internal::CaptureStderr();
  start_playing();
  fake::fail_next_loads(1);
  replace_here("balon.mod", "text");
  ASSERT_TRUE(fake::wait_for_entry("Player_Stop"));
  music_stop();
  (void)testing::internal::GetCapturedStderr();
  for (int wait = 0; wait < 1000 && music_player_records() != 0; ++wait) usleep(10000);
  EXPECT_EQ(music_player_records(), 0) << "the player hangs in MikMod_Exit";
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

// An output that cannot start playing says so in one line; the music
// stops (no updates) and the frames' waits go on as before.
TEST_F(Music, OutputThatCannotStartSaysSoAndTheMusicStops) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  settings.play_start_fails = true;
  settings.error = 3;
  reset(settings);
  testing::internal::CaptureStderr();
  start_playing();
  const int64_t due = clock_now_us() + 20000;
  music_wait(due);
  EXPECT_GE(clock_now_us(), due);
  music_stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Music stopped: could not start the sound output, reason: Some failure\n");
  EXPECT_EQ(fake::count("MikMod_Update"), 0);
  EXPECT_EQ(fake::count("MikMod_Exit"), 1);
}

// An output that fails for good while it plays (a sound server killed)
// says so in one line; the song waits where it was, and the player tries to
// open the output again, the pause between two tries growing from a
// quarter of a second to three seconds, without a word. Once the output opens
// (the server is back), one line says so and the song goes on.
TEST_F(Music, FailedOutputIsOpenedAgainWithGrowingPauses) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  reset(settings);
  testing::internal::CaptureStderr();
  start_playing();
  ASSERT_TRUE(fake::wait_for_entry("MikMod_Update"));
  fake::fail_output("Connection terminated");
  ASSERT_TRUE(fake::wait_for_entry("card_reopen", 4));
  const long updates = fake::count("MikMod_Update");
  usleep(300000);
  EXPECT_EQ(fake::count("MikMod_Update"), updates) << "mixed for an output that failed";
  const std::vector<long long> tries = fake::reopen_tries();
  for (size_t i = 1; i < tries.size(); ++i) {
    const auto due = static_cast<double>(std::min(250000LL << i, 3000000LL));
    EXPECT_GE(static_cast<double>(tries[i] - tries[i - 1]), 0.9 * due) << "try " << i;
  }
  fake::reopen_works();
  ASSERT_TRUE(fake::wait_for_entry("MikMod_Update", updates + 5));
  music_stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Music stopped: the sound output failed, reason: Connection terminated\n"
            "Music resumed\n");
}

// The music's own outputs (card.h), here PulseAudio's through the presence
// check around it, are paced by the card. An update that waits for the
// card is followed by the next at once, not after the 20 ms of an output
// that takes what room it has; and once the updates stop waiting (the card
// runs fast, or its queue was dropped), the song runs ahead of the clock
// up to a second and no further, beyond the quarter of a second of an
// output that takes its sound at once.
//
// Not under ThreadSanitizer: there the player can be held up for a
// millisecond between its clock's reading and the fake library's, on a busy
// machine, and then takes the pace from an update that the fake saw as
// quick, so that the song's lead, measured from the fake's, comes out up to
// twice what it is (seen once on two cores beside the rest of make test).
TEST_F(Music, OwnOutputsArePacedByTheCard) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "timing judged only without ThreadSanitizer";
#endif
  constexpr unsigned kCardTicks = 3;  // about 3 ms of song an update
  fake::Settings settings;
  settings.ticks_per_update = kCardTicks;
  reset(settings);
  fake::give_pulseaudio(fake::Server::kPresent);
  fake::card_waits(3000);
  start_playing();
  std::vector<long long> pauses;
  for (int wait = 0; wait < 2000 && pauses.size() < 101; ++wait) {
    usleep(10000);
    pauses = fake::card_pauses_us();
  }
  ASSERT_GE(pauses.size(), 101u);
  std::sort(pauses.begin(), pauses.end());
  EXPECT_LT(pauses[pauses.size() / 2], 10000) << "the median pause between two updates, us";

  fake::card_waits(0);
  // How far the song is ahead of the clock, in 1/1024 s, from the last
  // update that took a millisecond or more, where the card set the pace.
  const auto ahead = [] {
    const fake::CardWait waited = fake::last_card_wait();
    return fake::total_ticks() - waited.ticks -
           (clock_now_us() - waited.returned_us) * 1024 / kMicrosPerSecond;
  };
  const int64_t start = clock_now_us();
  while (ahead() < 900 && seconds_since(start) < 20) usleep(2000);
  EXPECT_GE(ahead(), 900) << "the song is not let ahead of the clock";
  for (int look = 0; look < 5; ++look) {
    EXPECT_LE(ahead(), 1024 + kCardTicks + 1) << "look " << look;
    usleep(100000);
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

// Ending the music does not wait for the watcher's next look: the stop
// wakes it. Right after a look that read the changed file (its load is the
// sign), the watcher sleeps a quarter of a second before the next; a stop
// then still ends the player, and so `q` or the frame count the intro, at
// once. Judged by the quickest of three stops, each right after such a
// look: even the quickest would take most of a quarter of a second if the
// stop waited for the look.
TEST_F(Music, StopWakesTheWatcherRatherThanWaitingForItsNextLook) {
  double quickest = 1e9;
  for (int round = 0; round < 3; ++round) {
    reset();
    folder_.write("balon.mod", "MOD");
    start_playing();
    const std::string bytes = "MO" + std::to_string(round);
    replace_here("balon.mod", bytes);
    ASSERT_TRUE(fake::wait_for_entry("Player_LoadGeneric \"" + bytes + "\" 0 0")) << round;
    const int64_t stopping = clock_now_us();
    music_stop();
    quickest = std::min(quickest, seconds_since(stopping));
    EXPECT_EQ(fake::count("MikMod_Exit"), 1) << round;
  }
  EXPECT_LT(quickest, 0.15) << "the stop waited for the watcher's next look";
}

// A server that comes back after a long outage gets the music back within
// the longest pause between two tries, three seconds (and a little), not
// later: past the first tries, the pauses stop growing at three seconds.
TEST_F(Music, MusicReturnsWithinThreeSecondsOfAServerBackAfterALongOutage) {
  fake::Settings settings;
  settings.ticks_per_update = kUpdateTicks;
  reset(settings);
  testing::internal::CaptureStderr();
  start_playing();
  ASSERT_TRUE(fake::wait_for_entry("MikMod_Update"));
  fake::fail_output("Connection terminated");
  // Tries after 0.25, 0.5, 1 and 2 s, then 3 s and 3 s: nearly ten seconds
  // of outage.
  ASSERT_TRUE(fake::wait_for_entry("card_reopen", 6, 30));
  const std::vector<long long> tries = fake::reopen_tries();
  ASSERT_GE(tries.size(), 6u);
  constexpr double kLongestPause = 3.0 + 1.5;  // the last pause, and time to wake on a busy machine
  for (size_t i = 4; i < tries.size(); ++i) {
    EXPECT_LE(static_cast<double>(tries[i] - tries[i - 1]) / kMicrosPerSecond, kLongestPause)
        << "pause before try " << i + 1;
  }
  const long updates = fake::count("MikMod_Update");
  const int64_t back = clock_now_us();
  fake::reopen_works();
  ASSERT_TRUE(fake::wait_for_entry("MikMod_Update", updates + 1, 30));
  EXPECT_LE(seconds_since(back), kLongestPause) << "the music came back late";
  music_stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Music stopped: the sound output failed, reason: Connection terminated\n"
            "Music resumed\n");
}

}  // namespace
