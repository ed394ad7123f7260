// `intro` against a real PulseAudio server with a null sink, started here
// and recorded from its monitor: the song must sound without gaps and at its
// own tempo, and the frames must keep their rate, at every frame rate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/dialogue_texts.h"
#include "tests/process.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
const std::string kTestDir = INTRO_TEST_DIR;
constexpr size_t kFrame = 80 * 25;
constexpr int kRate = 44100;

// The loudness of each 5 ms window of a recording (signed 16-bit stereo).
std::vector<int> envelope(const std::string& raw) {
  constexpr size_t kWindow = kRate / 200;
  std::vector<int> loudness;
  const size_t frames = raw.size() / 4;
  for (size_t start = 0; start + kWindow <= frames; start += kWindow) {
    int loudest = 0;
    for (size_t i = start * 2; i < (start + kWindow) * 2; ++i) {
      const auto sample = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                               static_cast<uint8_t>(raw[2 * i + 1]) << 8);
      loudest = std::max(loudest, std::abs(int{sample}));
    }
    loudness.push_back(loudest);
  }
  return loudness;
}

constexpr double kWindowSeconds = 0.005;

class Pulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the server and its recorder (make deps installs both) every
    // test of the suite is skipped.
    missing_ = std::system("command -v pulseaudio >/dev/null && command -v parec >/dev/null") != 0;
    if (missing_) return;
    runtime_ = new TempFolder();
    chmod(runtime_->path().c_str(), 0700);
    environment_ = {"XDG_RUNTIME_DIR=" + runtime_->path(),
                    "PULSE_SERVER=unix:" + runtime_->path() + "/pulse/native"};
    server_ = new Background({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "-L",
                              "module-null-sink", "-L", "module-native-protocol-unix"},
                             environment_);
    struct stat socket_info {};
    for (int i = 0; i < 500; ++i) {
      if (stat((runtime_->path() + "/pulse/native").c_str(), &socket_info) == 0) break;
      usleep(10000);
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    delete runtime_;
  }

  void SetUp() override {
    if (missing_) GTEST_SKIP() << "pulseaudio or parec is not installed";
    ASSERT_TRUE(server_->running()) << "pulseaudio did not start";
    folder_.copy_in(kBinDir, "KUVOlogo.txt");
  }

  // Runs `intro` for `seconds` at `rate` frames a second while the server's
  // monitor is recorded; returns the run and leaves the recording in
  // recording_.
  ProgramRun play(int rate, double seconds) {
    ProgramRun run;
    const std::string capture = folder_.path() + "/capture.raw";
    {
      Background recorder(
          {"parec", "-d", "null.monitor", "--format=s16le", "--rate=44100", "--channels=2"},
          environment_, capture);
      usleep(300000);
      ProgramOptions o;
      o.program = kBinDir + "/intro";
      o.folder = folder_.path();
      o.input = "1\n5\n" + std::to_string(rate) + "\n";
      o.out_limit = 1000 + static_cast<size_t>(seconds * rate) * kFrame;
      o.time_limit_ms = static_cast<int>(seconds * 2000) + 5000;
      o.environment = environment_;
      run = run_program(o);
      usleep(300000);
    }
    recording_ = envelope(read_file(capture));
    return run;
  }

  static TempFolder* runtime_;
  static Background* server_;
  static std::vector<std::string> environment_;
  static bool missing_;
  TempFolder folder_;
  std::vector<int> recording_;
};

TempFolder* Pulse::runtime_ = nullptr;
Background* Pulse::server_ = nullptr;
std::vector<std::string> Pulse::environment_;
bool Pulse::missing_ = false;

TEST_F(Pulse, SongSoundsAllAlongWhileTheFramesKeepTheirRate) {
  folder_.copy_in(kBinDir, "balon.mod");
  for (int rate : {1, 10, 25, 50}) {
    const double seconds = 6;
    const ProgramRun run = play(rate, seconds);
    // The song's span in the recording: from its first sound to its last.
    const auto loud = [](int level) { return level > 64; };
    const auto first = std::find_if(recording_.begin(), recording_.end(), loud);
    const auto last = std::find_if(recording_.rbegin(), recording_.rend(), loud).base();
    ASSERT_LT(first, last) << rate << " fps: nothing was heard\n" << run.err;
    EXPECT_GT(static_cast<double>(last - first) * kWindowSeconds, seconds - 2) << rate << " fps";
    // The bass sounds all the time, so the song's span should be sound from
    // end to end. Fed once per slice, one update each, it was silent for
    // about three quarters of it. The span is judged from half a second into
    // the sound (the null sink stalls when it starts).
    const auto settled = first + static_cast<long>(0.5 / kWindowSeconds);
    ASSERT_LT(settled, last) << rate << " fps";
    int quiet = 0, longest_quiet = 0, quiet_windows = 0;
    for (auto at = settled; at != last; ++at) {
      quiet = loud(*at) ? 0 : quiet + 1;
      quiet_windows += quiet > 0 ? 1 : 0;
      longest_quiet = std::max(longest_quiet, quiet);
    }
    const double silent = quiet_windows / static_cast<double>(last - settled);
    EXPECT_LT(silent, 0.01) << rate << " fps: silent " << silent * 100 << "% of the song";
    EXPECT_LE(longest_quiet, 2) << rate << " fps: a gap of " << longest_quiet * 5 << " ms";

    // The frames, from the end of the second second on: their period plus the
    // time to build and print each (the wait of the output's start-up stall
    // is given back over the first frames).
    const size_t dialogue = run.out.size() - static_cast<size_t>(seconds * rate) * kFrame;
    const double from = run.arrival_of(dialogue + static_cast<size_t>(2 * rate) * kFrame - 1);
    const double to = run.arrival_of(run.out.size() - 1);
    const double measured = (seconds * rate - 2 * rate) / (to - from);
    if (rate == 1) continue;  // four frames are too few to time
    EXPECT_GT(measured, rate * 0.9) << rate << " fps: frames came at " << measured;
    EXPECT_LT(measured, rate * 1.1) << rate << " fps: frames came at " << measured;
  }
}

// A sound server that stops (kill -STOP) holds the player up, and with it
// the frames. Once it goes on, so do the frames, at their rate: no burst of
// frames that makes up for the stop.
TEST_F(Pulse, FramesGoOnAtTheirRateAfterTheServerWasStopped) {
  folder_.copy_in(kBinDir, "balon.mod");
  const std::string dialogue =
      texts::banner("\33[33m", "\33[34m") + texts::kScreenMenu + texts::kRateMenu;
  ProgramOptions o;
  o.program = kBinDir + "/intro";
  o.folder = folder_.path();
  o.input = "1\n3\n";  // 80 x 25 at 25 frames a second
  o.environment = environment_;
  o.act_at = dialogue.size() + 50 * kFrame;
  const int server = server_->pid();
  o.act = [server](int) {
    kill(server, SIGSTOP);
    usleep(3000000);
    kill(server, SIGCONT);
  };
  o.out_limit = dialogue.size() + 150 * kFrame;
  o.time_limit_ms = 60000;
  const ProgramRun run = run_program(o);
  ASSERT_EQ(run.out.size(), o.out_limit) << run.err;
  ASSERT_EQ(run.out.substr(0, dialogue.size()), dialogue);
  const size_t after = run.frames_between(dialogue.size(), kFrame, run.acted_at, run.acted_at + 1);
  EXPECT_LE(after, 30u);
  EXPECT_GE(after, 10u);
}

}  // namespace
