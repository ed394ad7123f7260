// `intro` renewing its song as it plays, end to end, on real outputs: a
// beat song replaced on disk by another before its end follows the old
// song's last row without a stutter; one rewritten in place (the way `cp`
// writes) never stops the music; a sound server killed and started again
// gets the music back; and a reload that fails with SDL's output mixing at
// full speed lets the intro end on time. What is heard is judged from the
// sound's own samples.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/program_output.h"
#include "tests/sound_servers.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
const std::string kTestDir = INTRO_TEST_DIR;

constexpr size_t kBeatFrames = 21168;  // 0.48 s: the beat songs' kicks, apart
constexpr size_t kBeatTolerance = 88;  // 2 ms
constexpr int kKickLevel = 1000;       // a kick's first sample is louder
constexpr size_t kQuietBefore = 4410;  // 100 ms of quiet before every kick
constexpr int kLoudKick = 8000;        // a full kick's loudest sample is louder; a soft one's not
constexpr double kBeatSongSeconds = 3.84;

// A folder with the logo and `song` (of the tests' songs) as balon.mod.
void lay_out(const TempFolder& folder, const std::string& song) {
  folder.copy_in(kBinDir, "KUVOlogo.txt");
  folder.copy_in(kTestDir, song, "balon.mod");
}

// Puts the test song `song` in place of `folder`'s balon.mod whole: written
// under another name in the same folder, then renamed over it.
void replace_song(const TempFolder& folder, const std::string& song) {
  folder.copy_in(kTestDir, song, ".balon.mod.part");
  std::rename((folder.path() + "/.balon.mod.part").c_str(), (folder.path() + "/balon.mod").c_str());
}

// Rewrites `folder`'s balon.mod in place with the test song `song`, as `cp`
// does: emptied, then written in four pieces over `seconds`. Calls `last`
// right before it writes the last piece.
void rewrite_song(const TempFolder& folder, const std::string& song, double seconds,
                  const std::function<void()>& last) {
  const std::string bytes = read_file(kTestDir + "/" + song);
  const int fd = open((folder.path() + "/balon.mod").c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return;
  const size_t piece = (bytes.size() + 3) / 4;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    usleep(static_cast<useconds_t>(seconds * 1e6 / 4));
    if (at + piece >= bytes.size()) last();
    (void)write(fd, bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  close(fd);
}

// The loudest sample of the 30 ms from frame `first` on.
int kick_level(const std::vector<int16_t>& sound, size_t first) {
  int loudest = 0;
  for (size_t i = 2 * first; i < 2 * (first + 1323) && i < sound.size(); ++i) {
    loudest = std::max(loudest, std::abs(int{sound[i]}));
  }
  return loudest;
}

// --- A changed song follows the old one without a stutter ----------------------

struct OutputCase {
  const char* name;
  SoundOutput output;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class ChangedSong : public ::testing::TestWithParam<OutputCase> {};

// The beat song, replaced on disk by the soft beat (the same beat, its
// kicks at half volume) and back, a quarter into each of three passes:
// every kick comes 0.48 s after the last to 2 ms, across the three changed
// ends too, and from each end on the kicks are the other song's. On
// PulseAudio and PipeWire the sink's monitor is recorded; SDL's disk output
// writes the very samples mixed.
TEST_P(ChangedSong, FollowsTheOldSongsLastRowWithoutAStutter) {
  const OutputCase& c = GetParam();
  TempFolder folder;
  lay_out(folder, "beat.mod");
  constexpr int kRate = 25;
  constexpr size_t kFrames = 16 * kRate;
  // The passes are counted in the sound heard, from the song's first kick,
  // so that however late the output starts, each change comes a quarter
  // into its pass: the song, mixed up to half a second ahead of what is
  // heard, is still in that pass, more than a second before its end.
  const auto changer = [&folder](const Heard& heard, const std::atomic<bool>& over) {
    size_t first = 0;  // the first kick's frame
    for (bool kicked = false; !over && !kicked;) {
      const std::vector<int16_t> sound = heard.samples();
      const auto kick = std::find_if(sound.begin(), sound.end(), [](int16_t sample) {
        return std::abs(int{sample}) > kKickLevel;
      });
      kicked = kick != sound.end();
      if (kicked) {
        first = static_cast<size_t>(kick - sound.begin()) / 2;
      } else {
        usleep(10000);
      }
    }
    for (int pass = 0; pass < 3 && !over; ++pass) {
      const auto due = first + static_cast<size_t>((pass + 0.25) * kBeatSongSeconds * kSoundRate);
      while (!over && heard.frames() < due) usleep(10000);
      if (!over) replace_song(folder, pass % 2 == 0 ? "beat-soft.mod" : "beat.mod");
    }
  };
  const PlayedRun played =
      play_on(c.output, intro_options({}, folder.path(), kRate, kFrames), folder.path(), changer);
  if (!played.skipped.empty()) GTEST_SKIP() << played.skipped;
  ASSERT_TRUE(played.started) << c.name << " did not start";
  ASSERT_EQ(played.run.exit_status, 0) << played.run.err;
  EXPECT_EQ(played.run.err.find("Music stopped"), std::string::npos) << played.run.err;

  const std::vector<size_t> beats = heard_kicks(played.sound);
  ASSERT_GE(beats.size(), 26u) << "three passes and more";
  const std::string off = kicks_off(beats, kBeatTolerance);
  EXPECT_EQ(off, "") << beats.size() << " kicks heard, every 0.48 s due:\n" << off;
  // The first kick is the song's first row, so an end brings every eighth:
  // each pass is one song's, loud, soft, loud, soft.
  std::string songs;
  for (size_t i = 1; i < beats.size(); ++i) {
    const bool loud = kick_level(played.sound, beats[i]) > kLoudKick;
    const bool due_loud = (i / 8) % 2 == 0;
    if (loud != due_loud) {
      songs += "  kick " + std::to_string(i) + " is the " + (loud ? "loud" : "soft") + " song's\n";
    }
  }
  EXPECT_EQ(songs, "") << "each pass is the song on disk at its start:\n" << songs;
}

INSTANTIATE_TEST_SUITE_P(Outputs, ChangedSong,
                         ::testing::Values(OutputCase{"PulseAudio", SoundOutput::kPulseAudio},
                                           OutputCase{"PipeWire", SoundOutput::kPipeWire},
                                           OutputCase{"SdlDisk", SoundOutput::kSdlDisk}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- A copy in progress ------------------------------------------------------------

// The beat that starts again after every kick (an end every 0.48 s),
// rewritten in place ten times, each time over half a second (so across an
// end): emptied, then written in four pieces, as `cp` does, by turns the
// soft and the loud one. The music never stops, every kick comes 0.48 s
// after the last, and each new song is heard from an end after its copy is
// done, never before.
TEST(CopyInProgress, NeverStopsTheMusic) {
  TempFolder folder;
  lay_out(folder, "beat-jump.mod");
  const std::string file = folder.path() + "/sound.raw";
  constexpr int kRate = 25;
  constexpr size_t kFrames = 14 * kRate;
  constexpr size_t kCopies = 10;
  ProgramOptions o = intro_options(
      {"PULSE_SERVER=unix:/nonexistent", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file},
      folder.path(), kRate, kFrames);
  // The frames of sound written so far.
  const auto written = [&file] {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) / 4 : 0;
  };
  // The sound written when each copy's last piece came, and when the copy
  // was done: the new song cannot be heard before the first, and is due
  // within a second of the second.
  std::vector<size_t> before_last(kCopies), done(kCopies);
  std::thread copier;
  std::atomic<bool> over{false};
  o.act_at = 1;
  o.act = [&](int) {
    copier = std::thread([&] {
      for (size_t copy = 0; copy < kCopies && !over; ++copy) {
        // A copy every 1.2 s of the sound, from its first second on.
        const auto start = static_cast<size_t>((1 + 1.2 * static_cast<double>(copy)) * kSoundRate);
        while (!over && written() < start) usleep(10000);
        rewrite_song(folder, copy % 2 == 0 ? "beat-jump-soft.mod" : "beat-jump.mod", 0.5,
                     [&] { before_last[copy] = written(); });
        done[copy] = written();
      }
    });
  };
  const ProgramRun run = run_program(o);
  over = true;
  if (copier.joinable()) copier.join();
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err.find("Music stopped"), std::string::npos) << run.err;
  const std::vector<int16_t> sound = samples_of(read_file(file));
  const std::vector<size_t> beats = onsets(sound, kKickLevel, kQuietBefore);
  ASSERT_GE(beats.size(), 25u);
  std::string off;
  for (size_t i = 1; i < beats.size(); ++i) {
    if (beats[i] - beats[i - 1] != kBeatFrames) {
      off += "  kick " + std::to_string(i) + " came " +
             std::to_string(static_cast<double>(beats[i] - beats[i - 1]) / kSoundRate) +
             " s after the last\n";
    }
  }
  EXPECT_EQ(off, "") << off;
  // Where the kicks turn from one song to the other: once a copy, after it.
  std::vector<size_t> turns;
  for (size_t i = 1; i < beats.size(); ++i) {
    if ((kick_level(sound, beats[i]) > kLoudKick) !=
        (kick_level(sound, beats[i - 1]) > kLoudKick)) {
      turns.push_back(beats[i]);
    }
  }
  ASSERT_EQ(turns.size(), kCopies) << "the songs heard turn at other times";
  for (size_t copy = 0; copy < kCopies; ++copy) {
    EXPECT_GE(turns[copy], before_last[copy]) << "copy " << copy << " heard before it was done";
    EXPECT_LT(turns[copy], done[copy] + kSoundRate) << "copy " << copy << " heard late";
  }
}

// --- A sound server that comes back ------------------------------------------

struct ServerCase {
  const char* name;
  bool pipewire;
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

class ServerThatComesBack : public ::testing::TestWithParam<ServerCase> {};

// A sound server killed two seconds in and started again three seconds
// later in its place, as a desktop restarts it: the music stops with one
// line, and is back within five seconds of the new server's start, with one
// line, and sounds without a gap from then on.
TEST_P(ServerThatComesBack, GetsTheMusicBack) {
  const ServerCase& c = GetParam();
  std::unique_ptr<SoundServer> server;
  if (c.pipewire) {
    if (!installed("pipewire pipewire-pulse wireplumber dbus-daemon parec pactl")) {
      GTEST_SKIP() << "pipewire is not installed";
    }
    server = SoundServer::pipewire(0);
  } else {
    if (!installed("pulseaudio parec pactl")) GTEST_SKIP() << "pulseaudio is not installed";
    server = SoundServer::pulseaudio();
  }
  ASSERT_TRUE(server->ready()) << c.name << " did not start";
  TempFolder folder;
  folder.copy_in(kBinDir, "KUVOlogo.txt");
  folder.copy_in(kBinDir, "balon.mod");
  constexpr int kRate = 25;
  constexpr size_t kFrames = 16 * kRate;
  ProgramOptions o = intro_options(server->environment(), folder.path(), kRate, kFrames);
  std::thread restarter;
  std::unique_ptr<Recorder> recorder;
  SoundClock::time_point restarted{};
  std::atomic<bool> back{false};
  o.act_at = 1;
  o.act = [&](int) {
    restarter = std::thread([&] {
      // Two seconds after the intro's stream plays (half a minute at most).
      for (int look = 0; look < 300 && server->queued_seconds() < 0; ++look) usleep(100000);
      usleep(2000000);
      server->kill_sound();
      usleep(3000000);
      restarted = SoundClock::now();
      if (!server->start_sound_again()) return;
      recorder = std::make_unique<Recorder>(*server, restarted);
      back = recorder->wait_until_flowing();
    });
  };
  const SoundClock::time_point launched = SoundClock::now();
  const ProgramRun run = run_program(o);
  if (restarter.joinable()) restarter.join();
  ASSERT_TRUE(back) << "the new server records nothing";
  const std::vector<SoundWindow> windows = recorder->log().windows();
  recorder.reset();
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<double> arrived = frame_arrivals(run, kFrames);
  ASSERT_EQ(arrived.size(), kFrames);
  // The last frame, in seconds from the new server's start.
  const double last_frame = seconds_between(restarted, launched) + arrived.back();
  EXPECT_EQ(run.err.rfind("Music stopped: the sound output failed, reason: ", 0), 0u) << run.err;
  EXPECT_EQ(last_line(run.err), "Music resumed\n") << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  const auto first = std::find_if(windows.begin(), windows.end(),
                                  [](const SoundWindow& w) { return w.loudest > kQuiet; });
  ASSERT_NE(first, windows.end()) << "the music did not come back";
  EXPECT_LT(first->arrived, 5.0) << "seconds from the new server's start";
  const std::vector<double> silent = silent_windows_from_first_sound(windows, last_frame - 0.1);
  EXPECT_TRUE(silent.empty()) << silent.size() << " silent 10 ms windows once it was back";
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerThatComesBack,
                         ::testing::Values(ServerCase{"PulseAudio", false},
                                           ServerCase{"PipeWire", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- An end with SDL's output at full speed ---------------------------------------

// SDL's disk output mixing as fast as it can (a song's end every few
// milliseconds), balon.mod replaced by text half a second in: the music
// stops with one line at an end once the text has held still for two
// seconds, and the intro ends right after its last frame, five runs out of
// five: the output is paused before the library closes it, so SDL's thread
// and the player never wait for each other.
TEST(FailedReloadAtFullSpeed, EndsOnTime) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    TempFolder folder;
    lay_out(folder, "beat.mod");
    constexpr int kRate = 50;
    constexpr size_t kFrames = 250;
    ProgramOptions o = intro_options({"PULSE_SERVER=unix:/nonexistent", "SDL_AUDIODRIVER=disk",
                                      "SDL_DISKAUDIODELAY=0", "SDL_DISKAUDIOFILE=/dev/null"},
                                     folder.path(), kRate, kFrames);
    std::thread changer;
    o.act_at = 1;
    o.act = [&](int) {
      changer = std::thread([&] {
        usleep(500000);
        folder.write(".balon.mod.part", "Just some text.\n");
        std::rename((folder.path() + "/.balon.mod.part").c_str(),
                    (folder.path() + "/balon.mod").c_str());
      });
    };
    const SoundClock::time_point launched = SoundClock::now();
    const ProgramRun run = run_program(o);
    const double ended = seconds_between(launched, SoundClock::now());
    if (changer.joinable()) changer.join();
    ASSERT_EQ(run.exit_status, 0) << attempt << "\n" << run.err;
    EXPECT_EQ(last_line(run.err),
              "Music stopped: could not load module again, reason: Module format not "
              "recognized\n")
        << attempt;
    const std::vector<double> arrived = frame_arrivals(run, kFrames);
    ASSERT_EQ(arrived.size(), kFrames) << attempt;
    // A player that hangs is given up on after a second.
    EXPECT_LT(ended - arrived.back(), 0.8) << attempt << ": ended late";
  }
}

}  // namespace
