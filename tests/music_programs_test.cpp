// End-to-end tests of `intro`'s music: the real program, the real library,
// its SDL output steered from the environment (into nothing, or into a file).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
const std::string kTestDir = INTRO_TEST_DIR;
constexpr int kFrame = 80 * 25;
constexpr size_t kDialogueBytes = 1000;  // more than the banner and the menus

// 80 x 25 at 10 frames a second.
const char kTenFramesASecond[] = "1\n1\n";

class MusicPrograms : public ::testing::Test {
 protected:
  void SetUp() override { folder_.copy_in(kBinDir, "KUVOlogo.txt"); }

  // Runs `intro` until it has printed `frames` frames, then interrupts it.
  ProgramRun run_intro(int frames, std::vector<std::string> environment) const {
    ProgramOptions o;
    o.program = kBinDir + "/intro";
    o.folder = folder_.path();
    o.input = kTenFramesASecond;
    o.out_limit = kDialogueBytes + static_cast<size_t>(frames) * kFrame;
    o.stop_signal = SIGINT;
    o.time_limit_ms = 30000;
    o.environment = std::move(environment);
    return run_program(o);
  }

  std::string capture_path() const { return folder_.path() + "/sound.raw"; }

  // The captured sound: signed 16-bit stereo samples at 44100 Hz.
  std::vector<int16_t> captured() const {
    const std::string raw = read_file(capture_path());
    std::vector<int16_t> samples(raw.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                        static_cast<uint8_t>(raw[2 * i + 1]) << 8);
    }
    return samples;
  }

  std::vector<std::string> disk_output() const {
    return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture_path()};
  }

  TempFolder folder_;
};

// The loudest sample between two times, in seconds.
int peak(const std::vector<int16_t>& samples, double from, double to) {
  const auto first = static_cast<size_t>(from * 44100) * 2;
  const auto last = std::min(samples.size(), static_cast<size_t>(to * 44100) * 2);
  int loudest = 0;
  for (size_t i = first; i < last; ++i) loudest = std::max(loudest, std::abs(int{samples[i]}));
  return loudest;
}

// The last line of a text that ends with a newline, newline included.
std::string last_line(const std::string& text) {
  if (text.size() < 2) return text;
  const size_t before = text.rfind('\n', text.size() - 2);
  return before == std::string::npos ? text : text.substr(before + 1);
}

TEST_F(MusicPrograms, MissingModuleIsReportedAndTheIntroRunsOn) {
  const ProgramRun run = run_intro(15, {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(last_line(run.err), "Could not load module, reason: Could not open requested file\n")
      << run.err;
  EXPECT_EQ(run.out.size(), kDialogueBytes + 15 * kFrame);
  EXPECT_EQ(run.end_signal, SIGINT);
}

TEST_F(MusicPrograms, UnknownModuleFormatIsReported) {
  folder_.write("balon.mod", "This is a text file, not a tracker module.\n");
  const ProgramRun run = run_intro(5, {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(last_line(run.err), "Could not load module, reason: Module format not recognized\n")
      << run.err;
  EXPECT_EQ(run.end_signal, SIGINT);
}

TEST_F(MusicPrograms, SoundThatCannotStartIsReportedAndInterruptStillEndsIt) {
  // In the machine's own environment: where no sound output opens, the
  // library says why and the intro runs on silently; the output's own signal
  // handlers must not keep Ctrl-C from ending it.
  folder_.copy_in(kBinDir, "balon.mod");
  const ProgramRun run = run_intro(5, {});
  const size_t failed = run.err.find("Could not initialize sound\nReason: ");
  if (failed != std::string::npos) {
    EXPECT_EQ(last_line(run.err).rfind("Reason: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("Could not load module"), std::string::npos) << run.err;
  }
  EXPECT_EQ(run.out.size(), kDialogueBytes + 5 * kFrame);
  EXPECT_EQ(run.end_signal, SIGINT);
}

TEST_F(MusicPrograms, SongIsHeard) {
  folder_.copy_in(kBinDir, "balon.mod");
  const ProgramRun run = run_intro(20, disk_output());
  EXPECT_EQ(run.end_signal, SIGINT);
  const std::vector<int16_t> sound = captured();
  ASSERT_GT(sound.size(), 44100u * 2) << run.err;  // more than a second
  EXPECT_GT(peak(sound, 0, 1.5), 2000);
}

TEST_F(MusicPrograms, ShortSongStartsAgainAfterItsEnd) {
  // The short song lasts about two seconds, with kicks 0.48 s and 1.44 s
  // into it; four seconds of intro hear it twice.
  folder_.copy_in(kTestDir, "short.mod", "balon.mod");
  const ProgramRun run = run_intro(40, disk_output());
  const std::vector<int16_t> sound = captured();
  ASSERT_GT(sound.size(), static_cast<size_t>(3.5 * 44100 * 2)) << run.err;
  EXPECT_GT(peak(sound, 0.0, 1.5), 2000);
  EXPECT_GT(peak(sound, 1.95, 4.0), 2000);  // the second time through
}

TEST_F(MusicPrograms, InterruptEndsTheIntroWhileTheMusicPlays) {
  folder_.copy_in(kBinDir, "balon.mod");
  for (const char* output : {"SDL_AUDIODRIVER=dummy", "SDL_AUDIODRIVER=disk"}) {
    std::vector<std::string> environment = {output, "SDL_DISKAUDIOFILE=" + capture_path()};
    const ProgramRun run = run_intro(3, environment);
    EXPECT_EQ(run.end_signal, SIGINT) << output << "\n" << run.err;
  }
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

// What happens to "balon.mod" while the short song plays is noticed at its
// end, when the song is loaded again from the file.
TEST_F(MusicPrograms, ModuleChangedWhilePlayingTakesEffectAtTheRestart) {
  const std::string module = folder_.path() + "/balon.mod";
  const struct {
    const char* name;
    std::function<void(const TempFolder&)> change;
    bool heard_after;  // sound after the restart
    bool continuous;   // the full song's steady sound rather than two kicks
  } cases[] = {
      {"removed", [](const TempFolder& f) { std::remove((f.path() + "/balon.mod").c_str()); },
       false, false},
      {"replaced by garbage", [](const TempFolder& f) { f.write("balon.mod", "garbage\n"); }, false,
       false},
      {"replaced by another song", [](const TempFolder& f) { f.copy_in(kBinDir, "balon.mod"); },
       true, true},
  };
  for (const auto& c : cases) {
    folder_.copy_in(kTestDir, "short.mod");
    std::remove(module.c_str());
    ASSERT_EQ(std::rename((folder_.path() + "/short.mod").c_str(), module.c_str()), 0);
    ProgramOptions o;
    o.program = kBinDir + "/intro";
    o.folder = folder_.path();
    o.input = kTenFramesASecond;
    o.out_limit = kDialogueBytes + 40 * kFrame;
    o.stop_signal = SIGINT;
    o.time_limit_ms = 30000;
    o.environment = disk_output();
    o.act_at = kDialogueBytes + 5 * kFrame;
    o.act = [this, &c] { c.change(folder_); };
    const ProgramRun run = run_program(o);
    EXPECT_EQ(run.end_signal, SIGINT) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err.find("Could not"), std::string::npos) << c.name << "\n" << run.err;
    const std::vector<int16_t> sound = captured();
    ASSERT_GT(sound.size(), static_cast<size_t>(3.9 * 44100 * 2)) << c.name;
    EXPECT_GT(peak(sound, 0.0, 1.5), 2000) << c.name;  // the short song, once
    if (c.heard_after) {
      EXPECT_GT(loud_share(sound, 2.4, 3.9, 64), 0.8) << c.name;
    } else {
      EXPECT_LT(peak(sound, 2.2, 3.9), 64) << c.name;
    }
    std::remove(capture_path().c_str());
  }
}

}  // namespace
