// `intro` against real sound servers started here: PulseAudio, and PipeWire
// through its PulseAudio side, each playing into a null sink whose monitor
// is recorded. The frames must keep their rate whatever the server does
// (its buffer, its cycle, a stop, its death), and the song must sound
// without gaps from the first frame on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/program_output.h"
#include "tests/sound_servers.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
constexpr int kQuiet = 64;  // the loudest sample of a silent window

using Clock = SoundClock;

// What the frames of a run show: their rate from the first to the last, and
// how many of the waits between two of them lie outside half a period to
// one and a half periods and 20 ms.
struct FrameTiming {
  double rate = 0;
  size_t uneven = 0;
  double longest = 0;
};

FrameTiming frame_timing(const std::vector<double>& arrived, int rate) {
  FrameTiming timing;
  if (arrived.size() < 2) return timing;
  const double period = 1.0 / rate;
  timing.rate = static_cast<double>(arrived.size() - 1) / (arrived.back() - arrived.front());
  for (size_t i = 1; i < arrived.size(); ++i) {
    const double wait = arrived[i] - arrived[i - 1];
    timing.longest = std::max(timing.longest, wait);
    if (wait < period / 2 || wait > 1.5 * period + 0.020) ++timing.uneven;
  }
  return timing;
}

// `intro` at 80 x 25 for `frames` frames at `rate`, on `server`.
ProgramOptions intro(const SoundServer& server, const std::string& folder, int rate,
                     size_t frames) {
  return intro_options(server.environment(), folder, rate, frames);
}

class Servers : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.copy_in(kBinDir, "KUVOlogo.txt");
    folder_.copy_in(kBinDir, "balon.mod");
  }

  // Plays `seconds` at `rate` on `server` and checks the frames and the
  // sound: the frames keep their rate and their beat, and the song sounds
  // from the first frame on without a silent 10 ms.
  void frames_and_sound_hold(const SoundServer& server, int rate, double seconds) {
    const auto frames = static_cast<size_t>(seconds * rate);
    const Clock::time_point start = Clock::now();
    ProgramRun run;
    std::vector<SoundWindow> windows;
    {
      Recorder recorder(server, start);
      ASSERT_TRUE(recorder.wait_until_flowing()) << "the server's monitor records nothing";
      const double launched = seconds_between(start, Clock::now());
      run = run_program(intro(server, folder_.path(), rate, frames));
      windows = recorder.log().windows();
      for (SoundWindow& window : windows) window.arrived -= launched;
    }
    ASSERT_EQ(run.exit_status, 0) << rate << " fps\n" << run.err;
    const std::vector<double> arrived = frame_arrivals(run, frames);
    ASSERT_EQ(arrived.size(), frames) << rate << " fps";
    const FrameTiming timing = frame_timing(arrived, rate);
    EXPECT_NEAR(timing.rate, rate, rate * 0.02) << rate << " fps";
    // A busy machine delays a frame now and then, as it does the silent
    // program's; a wait on the sound would delay a quarter of them.
    EXPECT_LE(timing.uneven, frames / 20) << rate << " fps, the longest wait " << timing.longest;

    const auto loud = [](const SoundWindow& w) { return w.loudest > kQuiet; };
    const auto first = std::find_if(windows.begin(), windows.end(), loud);
    ASSERT_NE(first, windows.end()) << rate << " fps: nothing was heard\n" << run.err;
    EXPECT_LT(first->arrived - arrived.front(), 0.5) << rate << " fps: the sound came late";
    // Up to the last frame the song sounds all the time: its bass never
    // rests.
    const std::vector<double> silent =
        silent_windows_from_first_sound(windows, arrived.back() - 0.1);
    const std::vector<size_t> gaps = silent_runs_from_first_sound(windows, arrived.back() - 0.1);
    const size_t longest = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    EXPECT_TRUE(silent.empty()) << rate << " fps: " << silent.size() << " silent 10 ms windows in "
                                << gaps.size() << " gaps, the longest " << longest
                                << " windows, the first at "
                                << (silent.empty() ? 0.0 : silent.front()) << " s, from "
                                << first->arrived << " s to " << arrived.back() << " s";
  }

  TempFolder folder_;
};

struct RateCase {
  const char* name;
  int rate;  // frames a second
};

void PrintTo(const RateCase& rate_case, std::ostream* out) { *out << rate_case.name; }

class PulseAudioServer : public Servers, public ::testing::WithParamInterface<RateCase> {};

// Six seconds at each rate, each on a server of its own.
TEST_P(PulseAudioServer, FramesAndSoundHold) {
  if (!installed("pulseaudio parec")) GTEST_SKIP() << "pulseaudio is not installed";
  const auto server = SoundServer::pulseaudio();
  ASSERT_TRUE(server->ready()) << "pulseaudio did not start";
  frames_and_sound_hold(*server, GetParam().rate, 6);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseAudioServer,
                         ::testing::Values(RateCase{"Fps10", 10}, RateCase{"Fps25", 25},
                                           RateCase{"Fps50", 50}),
                         [](const auto& test) { return std::string(test.param.name); });

struct QuantumCase {
  const char* name;
  int quantum;  // PipeWire's audio cycle in samples; 0: its own
};

void PrintTo(const QuantumCase& quantum_case, std::ostream* out) { *out << quantum_case.name; }

class PipeWireServer : public Servers, public ::testing::WithParamInterface<QuantumCase> {};

// PipeWire at its own cycle, and at a long one as some users set: the
// frames do not follow the server's cycle.
TEST_P(PipeWireServer, FramesAndSoundHold) {
  if (!installed("pipewire pipewire-pulse wireplumber dbus-daemon parec pw-metadata")) {
    GTEST_SKIP() << "pipewire is not installed";
  }
  const auto server = SoundServer::pipewire(GetParam().quantum);
  ASSERT_TRUE(server->ready()) << "pipewire did not start";
  frames_and_sound_hold(*server, 25, 6);
}

INSTANTIATE_TEST_SUITE_P(Servers, PipeWireServer,
                         ::testing::Values(QuantumCase{"OwnQuantum", 0},
                                           QuantumCase{"Quantum4096", 4096}),
                         [](const auto& test) { return std::string(test.param.name); });

struct SignalCase {
  const char* name;
  int signal;  // what the server gets
};

void PrintTo(const SignalCase& signal_case, std::ostream* out) { *out << signal_case.name; }

class StoppedOrKilledServer : public Servers, public ::testing::WithParamInterface<SignalCase> {};

// A server stopped for three seconds (kill -STOP), or killed: the frames go
// on at their rate all through, and `intro` lives on. Once a stopped server
// goes on, so does the sound; a killed one is reported in one line.
TEST_P(StoppedOrKilledServer, HoldsUpNoFrame) {
  if (!installed("pulseaudio parec")) GTEST_SKIP() << "pulseaudio is not installed";
  const int signal = GetParam().signal;
  const auto server = SoundServer::pulseaudio();
  ASSERT_TRUE(server->ready()) << "pulseaudio did not start";
  constexpr int kRateHere = 25;
  constexpr size_t kScreens = 175;  // seven seconds: two, three stopped, two more
  const Clock::time_point start = Clock::now();
  std::atomic<double> acted{-1};
  std::atomic<double> continued{-1};
  std::thread actor;
  ProgramRun run;
  std::vector<SoundWindow> windows;
  {
    Recorder recorder(*server, start);
    ASSERT_TRUE(recorder.wait_until_flowing()) << "the server's monitor records nothing";
    ProgramOptions o = intro(*server, folder_.path(), kRateHere, kScreens);
    o.act_at = 50 * kScreen;
    const int pid = server->pid();
    o.act = [&](int) {
      // The reader goes on reading meanwhile.
      actor = std::thread([&, pid] {
        acted = seconds_between(start, Clock::now());
        kill(pid, signal);
        if (signal != SIGSTOP) return;
        usleep(3000000);
        continued = seconds_between(start, Clock::now());
        kill(pid, SIGCONT);
      });
    };
    const double launched = seconds_between(start, Clock::now());
    run = run_program(o);
    if (actor.joinable()) actor.join();
    windows = recorder.log().windows();
    acted = acted - launched;
    if (continued >= 0) continued = continued - launched;
    for (SoundWindow& window : windows) window.arrived -= launched;
  }
  const char* name = GetParam().name;
  ASSERT_EQ(run.exit_status, 0) << name << "\n" << run.err;
  // A server that died is said to, once; one that was stopped is waited for.
  EXPECT_EQ(run.err,
            signal == SIGSTOP
                ? ""
                : "Music stopped: the sound output failed, reason: Connection terminated\n")
      << name;
  const std::vector<double> arrived = frame_arrivals(run, kScreens);
  ASSERT_EQ(arrived.size(), kScreens) << name;
  const auto in_the_stop = std::count_if(
      arrived.begin(), arrived.end(), [&](double at) { return at > acted && at <= acted + 3.0; });
  EXPECT_GE(in_the_stop, 3 * kRateHere * 8 / 10) << name;
  if (signal == SIGSTOP) {
    ASSERT_GE(continued, 0) << "the server was not continued";
    // The sound after the stop: what the server held comes at once, then
    // the song goes on.
    const bool heard = std::any_of(windows.begin(), windows.end(), [&](const auto& w) {
      return w.arrived > continued + 0.2 && w.arrived <= continued + 1.0 && w.loudest > kQuiet;
    });
    EXPECT_TRUE(heard) << "no sound within a second of the server going on";
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedOrKilledServer,
                         ::testing::Values(SignalCase{"Stopped", SIGSTOP},
                                           SignalCase{"Killed", SIGKILL}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
