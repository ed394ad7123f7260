// End-to-end tests of `intro`'s music: the real program, the real library,
// its SDL output steered from the environment (into nothing, or into a file).
// What is heard is judged from the captured sound's own samples, not from
// the clock, so a busy machine changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/program_output.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
const std::string kTestDir = INTRO_TEST_DIR;
constexpr int kFrame = 80 * 25;
constexpr size_t kDialogueBytes = 1000;  // more than the banner and the menus
constexpr int kRate = 44100;

// 80 x 25 at 10 frames a second.
const char kTenFramesASecond[] = "1\n1\n";

class MusicPrograms : public ::testing::Test {
 protected:
  void SetUp() override { folder_.copy_in(kBinDir, "KUVOlogo.txt"); }

  // The options to run `intro` until it has printed `frames` frames of
  // 80 x 25 at 10 frames a second, then to interrupt it.
  ProgramOptions intro(int frames, std::vector<std::string> environment) const {
    ProgramOptions o;
    o.program = kBinDir + "/intro";
    o.folder = folder_.path();
    o.input = kTenFramesASecond;
    o.out_limit = kDialogueBytes + static_cast<size_t>(frames) * kFrame;
    o.stop_signal = SIGINT;
    o.time_limit_ms = 60000;
    o.environment = std::move(environment);
    return o;
  }

  ProgramRun run_intro(int frames, std::vector<std::string> environment) const {
    return run_program(intro(frames, std::move(environment)));
  }

  std::string capture_path() const { return folder_.path() + "/sound.raw"; }

  // The captured sound: signed 16-bit stereo samples at 44100 Hz.
  std::vector<int16_t> captured() const { return samples_of(read_file(capture_path())); }

  // SDL's disk output into the capture file; `delay` "0" mixes as fast as
  // the machine can, faster than real time.
  std::vector<std::string> disk_output(const char* delay = nullptr) const {
    std::vector<std::string> environment = {"SDL_AUDIODRIVER=disk",
                                            "SDL_DISKAUDIOFILE=" + capture_path()};
    if (delay != nullptr) environment.push_back(std::string("SDL_DISKAUDIODELAY=") + delay);
    return environment;
  }

  TempFolder folder_;
};

double seconds_of(const std::vector<int16_t>& samples) {
  return static_cast<double>(samples.size()) / (2.0 * kRate);
}

// The loudest sample between two times, in seconds of the sound.
int peak(const std::vector<int16_t>& samples, double from, double to) {
  const auto first = std::min(samples.size(), static_cast<size_t>(from * kRate) * 2);
  const auto last = std::min(samples.size(), static_cast<size_t>(to * kRate) * 2);
  int loudest = 0;
  for (size_t i = first; i < last; ++i) loudest = std::max(loudest, std::abs(int{samples[i]}));
  return loudest;
}

// Counts the kicks of the short test song in a sound fed to it as it comes:
// 10 ms windows that are loud after at least 50 ms of quiet.
class KickCounter {
 public:
  // Signed 16-bit little-endian samples, in pieces of any size.
  void feed(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (!odd_) {
        low_ = static_cast<uint8_t>(bytes[i]);
        odd_ = true;
        continue;
      }
      odd_ = false;
      feed(static_cast<int16_t>(low_ | static_cast<uint8_t>(bytes[i]) << 8));
    }
  }
  void feed(int16_t sample) {
    loudest_ = std::max(loudest_, std::abs(int{sample}));
    if (++in_window_ < kWindow) return;
    const bool loud = loudest_ > 2000;
    if (loud && quiet_ >= 5) ++found_;
    quiet_ = loud ? 0 : quiet_ + 1;
    loudest_ = 0;
    in_window_ = 0;
  }
  int found() const { return found_; }

 private:
  static constexpr size_t kWindow = kRate / 100 * 2;  // 10 ms of stereo samples
  int found_ = 0;
  int quiet_ = 5;  // quiet windows in a row
  int loudest_ = 0;
  size_t in_window_ = 0;
  uint8_t low_ = 0;
  bool odd_ = false;
};

// How many kicks of the short test song the sound holds.
int kicks(const std::vector<int16_t>& samples) {
  KickCounter counter;
  for (const int16_t sample : samples) counter.feed(sample);
  return counter.found();
}

// The share of 5 ms windows between two times whose loudest sample passes
// `level`.
double loud_share(const std::vector<int16_t>& samples, double from, double to, int level) {
  int windows = 0, loud = 0;
  for (double t = from; t + 0.005 <= to; t += 0.005, ++windows) {
    if (peak(samples, t, t + 0.005) > level) ++loud;
  }
  return windows == 0 ? 0 : static_cast<double>(loud) / windows;
}

// The first time from `from` on at which the sound passes `level`, or -1.
double first_sound_after(const std::vector<int16_t>& samples, double from, int level) {
  for (double t = from; t + 0.005 <= seconds_of(samples); t += 0.005) {
    if (peak(samples, t, t + 0.005) > level) return t;
  }
  return -1;
}

// A module file that cannot be played, and what the intro says of it.
struct UnplayableModule {
  const char* name;
  std::function<void(const TempFolder&)> arrange;
  const char* reason;
};

void PrintTo(const UnplayableModule& module, std::ostream* out) { *out << module.name; }

const UnplayableModule kUnplayableModules[] = {
    {"Missing", [](const TempFolder&) {}, "Could not open requested file"},
    {"NotAModule", [](const TempFolder& f) { f.write("balon.mod", "Just some text.\n"); },
     "Module format not recognized"},
    {"Empty", [](const TempFolder& f) { f.write("balon.mod", ""); }, "balon.mod: empty file"},
    {"CutShort",
     [](const TempFolder& f) {
       f.write("balon.mod", read_file(kBinDir + "/balon.mod").substr(0, 3000));
     },
     "balon.mod: the file ends before the module does"},
    {"ADirectory", [](const TempFolder& f) { mkdir((f.path() + "/balon.mod").c_str(), 0755); },
     "balon.mod: Is a directory"},
    {"AFifo", [](const TempFolder& f) { mkfifo((f.path() + "/balon.mod").c_str(), 0644); },
     "balon.mod: not a regular file"},
    {"ADevice",
     [](const TempFolder& f) { symlink("/dev/zero", (f.path() + "/balon.mod").c_str()); },
     "balon.mod: not a regular file"},
    {"Over64MiB",
     [](const TempFolder& f) {
       f.write("balon.mod", "");
       truncate((f.path() + "/balon.mod").c_str(), 65 << 20);
     },
     "balon.mod: too large for a module (more than 67108864 bytes)"},
};

class ModuleThatCannotBeLoaded : public MusicPrograms,
                                 public ::testing::WithParamInterface<UnplayableModule> {};

// One line says why, and the intro runs on silently, at once (a FIFO or a
// device cannot hold it up).
TEST_P(ModuleThatCannotBeLoaded, IsReportedAndTheIntroRunsOn) {
  const UnplayableModule& c = GetParam();
  c.arrange(folder_);
  const ProgramRun run = run_intro(15, {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(last_line(run.err), std::string("Could not load module, reason: ") + c.reason + "\n")
      << run.err;
  EXPECT_EQ(run.out.size(), kDialogueBytes + 15 * kFrame);
  EXPECT_EQ(run.end_signal, SIGINT);
}

INSTANTIATE_TEST_SUITE_P(MusicPrograms, ModuleThatCannotBeLoaded,
                         ::testing::ValuesIn(kUnplayableModules),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(MusicPrograms, SoundThatCannotStartIsReportedAndInterruptStillEndsIt) {
  // No sound server and an SDL backend that does not exist: where no sound
  // output opens (a machine without a sound card), the program says why in
  // two lines of its own, and the library's outputs' own lines are kept off
  // the terminal; the outputs' signal handlers must not keep Ctrl-C from
  // ending it.
  folder_.copy_in(kBinDir, "balon.mod");
  const ProgramRun run = run_intro(5, {"SDL_AUDIODRIVER=no-such-one"});
  if (run.err.find("Could not initialize sound\n") != std::string::npos) {
    EXPECT_EQ(run.err.rfind("Could not initialize sound\nReason: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n', run.err.find("Reason: ")), run.err.size() - 1) << run.err;
  }
  EXPECT_EQ(run.err.find("ALSA lib"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.size(), kDialogueBytes + 5 * kFrame);
  EXPECT_EQ(run.end_signal, SIGINT);
}

// Many users set SDL_AUDIODRIVER for all their programs. Whatever it names,
// with no sound server and no sound card the intro says it has no sound and
// runs on: the library's automatic choice then falls through to its ALSA
// output, whose failed start would abort the process.
TEST_F(MusicPrograms, SdlAudioDriverWithoutAnyOutputNeverStopsTheIntro) {
  folder_.copy_in(kBinDir, "balon.mod");
  for (const char* driver : {"pulseaudio", "openal", "jack", "pipewire", "dsp", "no-such-one"}) {
    const ProgramRun run = run_intro(
        5, {std::string("SDL_AUDIODRIVER=") + driver, "PULSE_SERVER=unix:/nonexistent/socket"});
    EXPECT_EQ(run.end_signal, SIGINT) << driver << "\n" << run.err;
    EXPECT_EQ(run.out.size(), kDialogueBytes + 5 * kFrame) << driver;
    EXPECT_EQ(run.err.find(" lib"), std::string::npos) << driver << "\n" << run.err;
  }
}

// A PulseAudio server that takes the connection and never answers holds up
// neither the banner nor the frames, and is given up on after a few
// seconds, with a message; the intro runs on silently.
TEST_F(MusicPrograms, SilentSoundServerIsGivenUpOnAfterAFewSeconds) {
  const std::string path = folder_.path() + "/deaf.socket";
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 16), 0);
  std::vector<int> held;
  std::atomic<bool> serving{true};
  std::thread acceptor([&] {
    while (serving) {
      const int connection = accept(server, nullptr, nullptr);
      if (connection >= 0) held.push_back(connection);
    }
  });
  folder_.copy_in(kBinDir, "balon.mod");
  const ProgramRun run = run_intro(80, {"PULSE_SERVER=unix:" + path});
  serving = false;
  shutdown(server, SHUT_RDWR);
  acceptor.join();
  for (int connection : held) close(connection);
  close(server);
  EXPECT_EQ(run.err.rfind("Could not initialize sound\n"
                          "Reason: the PulseAudio server did not answer within 5 seconds\n",
                          0),
            0u)
      << run.err;
  EXPECT_EQ(run.out.size(), kDialogueBytes + 80 * kFrame);
  // The first frames come before the server is given up on, not after.
  EXPECT_LT(run.arrival_of(kDialogueBytes + 10 * kFrame), 4.0);
  EXPECT_EQ(run.end_signal, SIGINT);
}

TEST_F(MusicPrograms, SongIsHeard) {
  folder_.copy_in(kBinDir, "balon.mod");
  const ProgramRun run = run_intro(20, disk_output());
  EXPECT_EQ(run.end_signal, SIGINT);
  const std::vector<int16_t> sound = captured();
  ASSERT_GT(seconds_of(sound), 1.0) << run.err;
  EXPECT_GT(peak(sound, 0, 1.5), 2000);
}

// The short song lasts about two seconds, with a kick 0.48 s and 1.44 s into
// it: six seconds of intro hear it more than once.
TEST_F(MusicPrograms, ShortSongStartsAgainAfterItsEnd) {
  folder_.copy_in(kTestDir, "short.mod", "balon.mod");
  const ProgramRun run = run_intro(60, disk_output());
  const std::vector<int16_t> sound = captured();
  ASSERT_GT(seconds_of(sound), 3.0) << run.err;
  EXPECT_GE(kicks(sound), 3) << "heard " << seconds_of(sound) << " s";
}

// An output that mixes on a thread of its own, faster than real time: the
// song ends and starts again dozens of times a second, for fifteen seconds.
// Neither the frames nor the music ever stall: a deadlock between the
// output's thread and the player would silence the music for good. The
// sound, hundreds of megabytes of it, goes through a FIFO and is listened
// to as it comes.
TEST_F(MusicPrograms, RestartsFasterThanRealTimeNeverStallTheFrames) {
  folder_.copy_in(kTestDir, "short.mod", "balon.mod");
  const std::string fifo = capture_path();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Read and written here too, so that it never reads as ended.
  const int sound = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(sound, 0);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::atomic<bool> reading{true};
  KickCounter heard;
  double last_sound = -1;  // when sound last came, seconds since the start
  std::thread reader([&] {
    char buffer[65536];
    while (reading) {
      const ssize_t got = read(sound, buffer, sizeof buffer);
      if (got <= 0) {
        usleep(1000);
        continue;
      }
      last_sound = std::chrono::duration<double>(Clock::now() - start).count();
      heard.feed(buffer, static_cast<size_t>(got));
    }
  });
  ProgramOptions o = intro(1500, disk_output("0"));
  o.input = "1\n5\n100\n";  // 100 frames a second: fifteen seconds
  const double launched = std::chrono::duration<double>(Clock::now() - start).count();
  const ProgramRun run = run_program(o);
  reading = false;
  reader.join();
  close(sound);
  ASSERT_EQ(run.out.size(), o.out_limit) << run.err;
  EXPECT_EQ(run.end_signal, SIGINT);
  // Sound still came in the last second of frames, however long the
  // program then took to end.
  const double last_frame = launched + run.arrival_of(o.out_limit - 1);
  EXPECT_GT(last_sound, last_frame - 1.0) << "the music stalled: the last sound came "
                                          << last_frame - last_sound << " s before the last frame";
  EXPECT_GE(heard.found(), 300) << "kicks";  // 150 times through the song, ten a second
}

// With no wait between frames (a rate above a million) the player is still
// serviced: the song ends and is heard again. The sound is listened to
// through a FIFO as it comes, and the intro is ended once it was heard
// twice (half a minute at most).
TEST_F(MusicPrograms, WithoutAWaitTheSongStillStartsAgain) {
  folder_.copy_in(kTestDir, "short.mod", "balon.mod");
  const std::string fifo = capture_path();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Read and written here too, so that it never reads as ended.
  const int sound = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(sound, 0);
  int heard_twice[2];
  ASSERT_EQ(pipe(heard_twice), 0);
  std::atomic<bool> reading{true};
  std::atomic<int> kicks_heard{0};
  std::thread reader([&] {
    KickCounter heard;
    char buffer[65536];
    while (reading) {
      const ssize_t got = read(sound, buffer, sizeof buffer);
      if (got <= 0) {
        usleep(1000);
        continue;
      }
      heard.feed(buffer, static_cast<size_t>(got));
      // Twice through the song, at least: then the test is told.
      if (kicks_heard.exchange(heard.found()) < 4 && heard.found() >= 4) {
        EXPECT_EQ(write(heard_twice[1], "", 1), 1);
      }
    }
  });
  ProgramOptions o = intro(0, disk_output("0"));
  o.input = "5\n1\n1\n5\n2000000\n";  // 1 x 1, as fast as it goes
  o.out_limit = size_t{1} << 40;
  o.out_file = "/dev/null";
  o.time_limit_ms = 30000;
  o.end_when_readable = heard_twice[0];
  const ProgramRun run = run_program(o);
  reading = false;
  reader.join();
  close(sound);
  close(heard_twice[0]);
  close(heard_twice[1]);
  EXPECT_TRUE(run.stopped);
  EXPECT_GE(kicks_heard, 4) << run.err;
}

TEST_F(MusicPrograms, InterruptEndsTheIntroWhileTheMusicPlays) {
  folder_.copy_in(kBinDir, "balon.mod");
  for (const char* output : {"SDL_AUDIODRIVER=dummy", "SDL_AUDIODRIVER=disk"}) {
    std::vector<std::string> environment = {output, "SDL_DISKAUDIOFILE=" + capture_path()};
    const ProgramRun run = run_intro(3, environment);
    EXPECT_EQ(run.end_signal, SIGINT) << output << "\n" << run.err;
  }
}

// An output that hangs as it starts (SDL's disk output into a FIFO that no
// one reads: the player waits for ever to open it) never keeps Ctrl-C or
// SIGTERM from ending the intro once frames flow: it ends as intro-silent
// does, killed by the signal.
TEST_F(MusicPrograms, InterruptOrTerminateEndsTheIntroWhileTheOutputHangs) {
  folder_.copy_in(kBinDir, "balon.mod");
  const std::string fifo = folder_.path() + "/nobody-reads";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
  for (const auto& c : cases) {
    for (const char* program : {"intro", "intro-silent"}) {
      ProgramOptions o = intro(25, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + fifo});
      o.program = kBinDir + "/" + program;
      o.input = "";
      o.arguments = {"-s", "80x25", "-r", "25"};
      // A second of frames, then the signal; the program is given five
      // seconds to end before it is killed (SIGKILL).
      o.stop_signal = c.signal;
      const ProgramRun run = run_program(o);
      EXPECT_EQ(run.out.size(), o.out_limit) << program << ", " << c.name << "\n" << run.err;
      EXPECT_EQ(run.end_signal, c.signal) << program << ", " << c.name << "\n" << run.err;
    }
  }
}

// What happens to "balon.mod" while the short song plays.
struct ModuleChange {
  const char* name;
  std::function<void(const TempFolder&)> change;
  bool heard_after;     // the other song's steady sound after the restart
  const char* message;  // what the intro says at the restart
  // Seconds of the song from which it is silent, for a file that cannot be
  // played: for a missing one, from the first end on (2.2 s); for one that
  // is there, which a copy going on may leave so for a moment, from the
  // first end after it held still two seconds (the second, 4.2 s).
  double silent_from;
};

void PrintTo(const ModuleChange& change, std::ostream* out) { *out << change.name; }

const ModuleChange kModuleChanges[] = {
    {"Removed", [](const TempFolder& f) { std::remove((f.path() + "/balon.mod").c_str()); }, false,
     "Music stopped: could not load module again, reason: Could not open requested file\n", 2.2},
    {"ReplacedByGarbage", [](const TempFolder& f) { f.write("balon.mod", "garbage\n"); }, false,
     "Music stopped: could not load module again, reason: Module format not recognized\n", 4.2},
    {"Emptied", [](const TempFolder& f) { f.write("balon.mod", ""); }, false,
     "Music stopped: could not load module again, reason: balon.mod: empty file\n", 4.2},
    {"CutShort",
     [](const TempFolder& f) {
       f.write("balon.mod", read_file(kTestDir + "/short.mod").substr(0, 1500));
     },
     false,
     "Music stopped: could not load module again, reason: balon.mod: the file ends before the "
     "module does\n",
     4.2},
    {"ReplacedByAFifo",
     [](const TempFolder& f) {
       // Made beside it and renamed over it: the file is never missing.
       const std::string fifo = f.path() + "/balon.fifo";
       mkfifo(fifo.c_str(), 0644);
       std::rename(fifo.c_str(), (f.path() + "/balon.mod").c_str());
     },
     false, "Music stopped: could not load module again, reason: balon.mod: not a regular file\n",
     4.2},
    {"ReplacedByAnotherSong", [](const TempFolder& f) { f.copy_in(kBinDir, "balon.mod"); }, true,
     "", 0},
};

// Waits up to `seconds` until the sound in the file at `path` has a sample
// louder than `level`.
bool wait_for_sound(const std::string& path, int level, double seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (loudest_sample(read_file(path)) > level) return true;
    usleep(10000);
  }
  return false;
}

class ModuleChangedWhilePlaying : public MusicPrograms,
                                  public ::testing::WithParamInterface<ModuleChange> {};

// A change to "balon.mod" while the short song plays is noticed as it comes
// and takes effect at the song's end: another song plays from there, a file
// that cannot be played stops the music with one line; the frames go on in
// every case.
TEST_P(ModuleChangedWhilePlaying, TakesEffectAtTheRestart) {
  const ModuleChange& c = GetParam();
  folder_.copy_in(kTestDir, "short.mod", "balon.mod");
  ProgramOptions o = intro(50, disk_output());
  // Once the song sounds it has been loaded, and nearly a whole pass of it
  // (two seconds) lies ahead. (The banner waits for the load half a second
  // at most: a change as the banner shows could come before it.)
  bool sounded = false;
  o.act_at = 1;
  o.act = [&](int) {
    sounded = wait_for_sound(capture_path(), 64, 20);
    c.change(folder_);
  };
  const ProgramRun run = run_program(o);
  ASSERT_TRUE(sounded) << "the song was not heard\n" << run.err;
  EXPECT_EQ(run.out.size(), o.out_limit);
  EXPECT_EQ(run.end_signal, SIGINT) << run.err;
  if (*c.message != '\0') {
    EXPECT_EQ(last_line(run.err), c.message) << run.err;
  } else {
    EXPECT_EQ(run.err.find("Music stopped"), std::string::npos) << run.err;
  }
  EXPECT_EQ(run.err.find("Could not load module,"), std::string::npos);
  const std::vector<int16_t> sound = captured();
  ASSERT_GT(seconds_of(sound), 3.0);
  EXPECT_GT(peak(sound, 0.0, 1.5), 2000);  // the short song, once
  if (c.heard_after) {
    const double restart = first_sound_after(sound, 1.95, 64);
    ASSERT_GT(restart, 0);
    ASSERT_GT(seconds_of(sound), restart + 1.0);
    EXPECT_GT(loud_share(sound, restart, restart + 1.0, 64), 0.8);
  } else {
    // The short song again up to the end that stops it, silence after.
    if (c.silent_from > 4) {
      EXPECT_GT(peak(sound, 2.2, 3.8), 2000);
    }
    ASSERT_GT(seconds_of(sound), c.silent_from + 0.3);
    EXPECT_LT(peak(sound, c.silent_from, seconds_of(sound)), 64);
  }
}

INSTANTIATE_TEST_SUITE_P(MusicPrograms, ModuleChangedWhilePlaying,
                         ::testing::ValuesIn(kModuleChanges),
                         [](const auto& test) { return std::string(test.param.name); });

// A device that takes its sound at the real-time rate, the way a sound card
// does: ALSA's file plugin over its null device, writing into a FIFO that
// is drained at 176,400 bytes a second. The ALSA output plays
// into it (no SDL, OpenAL or PulseAudio output to be had). The short song
// restarts every two seconds or so: the frames keep their rate over half a
// minute (bench/sound.sh runs a whole one), and the device never runs dry.
TEST_F(MusicPrograms, RestartsOnARealTimeDeviceKeepTheFramesRateAndTheSound) {
  const std::string fifo = folder_.path() + "/device";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  folder_.write(".asoundrc", "pcm.!default { type file; slave.pcm \"null\"; file \"" + fifo +
                                 "\"; format \"wav\" }\n");
  folder_.copy_in(kTestDir, "short.mod", "balon.mod");
  // Read and written here too, so that it never reads as ended.
  const int device = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(device, 0);
  constexpr double kBytesPerSecond = 44100 * 4;
  // The device: it plays at the real-time rate from its first byte on, and
  // takes sound up to a tenth of a second ahead of what it has played, as a
  // sound card's buffer does. It runs dry when it has played all it got.
  constexpr double kBufferBytes = kBytesPerSecond / 10;
  std::atomic<bool> draining{true};
  long long drained = 0;
  double starved = 0;  // seconds in which the device had played all it got
  std::thread drain([&] {
    using Clock = std::chrono::steady_clock;
    Clock::time_point first{};
    char buffer[65536];
    while (draining) {
      const Clock::time_point now = Clock::now();
      const double played =
          first == Clock::time_point{}
              ? 0
              : std::chrono::duration<double>(now - first).count() * kBytesPerSecond;
      const auto room = static_cast<long long>(played + kBufferBytes) - drained;
      if (room > 0) {
        const ssize_t got =
            read(device, buffer, static_cast<size_t>(std::min<long long>(room, sizeof buffer)));
        if (got > 0) {
          if (first == Clock::time_point{}) first = now;
          drained += got;
        }
      }
      if (played > kBytesPerSecond && static_cast<double>(drained) < played) {
        starved += 0.005;  // the sleep below
      }
      usleep(5000);
    }
  });
  constexpr int kFramesPerSecond = 25;
  constexpr int kFrames = 30 * kFramesPerSecond;
  ProgramOptions o;
  o.program = kBinDir + "/intro";
  o.folder = folder_.path();
  o.arguments = {
      "-s", "80x25", "-r", std::to_string(kFramesPerSecond), "-n", std::to_string(kFrames)};
  o.environment = {"HOME=" + folder_.path(), "SDL_AUDIODRIVER=none-such",
                   "ALSOFT_DRIVERS=none-such"};
  o.out_limit = kDialogueBytes + size_t{kFrames} * kFrame;
  o.time_limit_ms = 200000;
  const ProgramRun run = run_program(o);
  draining = false;
  drain.join();
  close(device);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const size_t banner = run.out.size() - size_t{kFrames} * kFrame;
  const double first = run.arrival_of(banner + kFrame - 1);
  const double last = run.arrival_of(run.out.size() - 1);
  EXPECT_NEAR((kFrames - 1) / (last - first), kFramesPerSecond, kFramesPerSecond * 0.02);
  EXPECT_GT(drained, static_cast<long long>(25 * kBytesPerSecond)) << "the device got no sound";
  EXPECT_LT(starved, 0.2) << "the device ran dry";
}

}  // namespace
