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
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/program_output.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
constexpr size_t kFrame = 80 * 25;
constexpr int kRate = 44100;
constexpr int kWindowSamples = kRate / 100;  // 10 ms
constexpr int kQuiet = 64;                   // the loudest sample of a silent window

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

bool installed(const char* commands) {
  return std::system(
             ("for c in " + std::string(commands) + "; do command -v $c >/dev/null || exit 1; done")
                 .c_str()) == 0;
}

bool wait_for_file(const std::string& path, double seconds) {
  struct stat info {};
  for (int i = 0; i < seconds * 100; ++i) {
    if (stat(path.c_str(), &info) == 0) return true;
    usleep(10000);
  }
  return false;
}

// A sound server of the test's own, in a private runtime folder, with a
// null sink; ended with the object.
class SoundServer {
 public:
  // PulseAudio itself.
  static std::unique_ptr<SoundServer> pulseaudio() {
    auto server = std::unique_ptr<SoundServer>(new SoundServer("null.monitor"));
    server->daemons_.push_back(std::make_unique<Background>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                 "--use-pid-file=no", "-L", "module-null-sink", "-L",
                                 "module-native-protocol-unix"},
        server->environment_));
    server->ready_ = wait_for_file(server->socket(), 10) && server->monitor_delivers();
    return server;
  }

  // PipeWire with its session manager and its PulseAudio side, as a
  // current desktop runs it; `quantum` 0 keeps its own audio cycle.
  static std::unique_ptr<SoundServer> pipewire(int quantum) {
    auto server = std::unique_ptr<SoundServer>(new SoundServer(""));
    const std::string& run = server->runtime_.path();
    const auto start = [&server](std::vector<std::string> argv) {
      server->daemons_.push_back(std::make_unique<Background>(argv, server->environment_));
    };
    start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
           "--address=unix:path=" + run + "/bus"});
    server->ready_ = wait_for_file(run + "/bus", 10);
    start({"pipewire"});
    server->ready_ = server->ready_ && wait_for_file(run + "/pipewire-0", 10);
    start({"wireplumber"});
    start({"pipewire-pulse"});
    server->ready_ = server->ready_ && wait_for_file(server->socket(), 10);
    // The null sink comes once the session manager has made it.
    for (int i = 0; i < 100 && server->ready_; ++i) {
      if (server->run_command("pactl get-default-sink 2>/dev/null | grep -q .")) break;
      usleep(100000);
    }
    server->monitor_ = "@DEFAULT_MONITOR@";
    server->ready_ = server->ready_ && server->monitor_delivers();
    if (quantum != 0) {
      server->run_command("pw-metadata -n settings 0 clock.force-quantum " +
                          std::to_string(quantum) + " >/dev/null");
    }
    return server;
  }

  ~SoundServer() {
    while (!daemons_.empty()) daemons_.pop_back();
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ready() const { return ready_; }
  const std::vector<std::string>& environment() const { return environment_; }
  const std::string& monitor() const { return monitor_; }
  // The server's first process: PulseAudio's, or PipeWire's bus.
  int pid() const { return daemons_.front()->pid(); }

 private:
  explicit SoundServer(std::string monitor) : monitor_(std::move(monitor)) {
    chmod(runtime_.path().c_str(), 0700);
    const std::string& run = runtime_.path();
    for (const char* folder : {"/config", "/state", "/data"}) mkdir((run + folder).c_str(), 0700);
    environment_ = {"XDG_RUNTIME_DIR=" + run,
                    "HOME=" + run,
                    "XDG_CONFIG_HOME=" + run + "/config",
                    "XDG_STATE_HOME=" + run + "/state",
                    "XDG_DATA_HOME=" + run + "/data",
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + run + "/bus",
                    "PULSE_SERVER=unix:" + socket()};
  }

  std::string socket() const { return runtime_.path() + "/pulse/native"; }

  // Whether a recording of the monitor delivers a tenth of a second of sound:
  // a server just started may take the connection before its sink is there,
  // and a recorder then fails. Asked again for up to half a minute.
  bool monitor_delivers() const {
    const std::string probe = "timeout 3 parec -d " + monitor_ +
                              " --format=s16le --rate=44100 --channels=2 2>/dev/null"
                              " | head -c 17640 | wc -c | grep -qx 17640";
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (run_command(probe)) return true;
      usleep(200000);
    }
    return false;
  }

  bool run_command(const std::string& command) const {
    std::string line;
    for (const std::string& entry : environment_) line += entry + " ";
    return std::system(("env " + line + command).c_str()) == 0;
  }

  TempFolder runtime_;
  std::string monitor_;
  std::vector<std::string> environment_;
  std::vector<std::unique_ptr<Background>> daemons_;  // ended in reverse order of start
  bool ready_ = false;
};

// The server's monitor, recorded while the object lives: the loudest
// sample of each 10 ms window, with the time at which the window arrived.
class Recorder {
 public:
  Recorder(const SoundServer& server, Clock::time_point origin) : origin_(origin) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      for (const std::string& entry : server.environment()) {
        putenv(const_cast<char*>(entry.c_str()));
      }
      execlp("parec", "parec", "-d", server.monitor().c_str(), "--format=s16le", "--rate=44100",
             "--channels=2", "--latency-msec=20", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    reader_ = std::thread([this] { read_all(); });
  }
  ~Recorder() {
    kill(pid_, SIGTERM);
    reader_.join();
    close(fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Waits until the server delivers what it plays: a server just started
  // takes a while to, and a sound played before would seem late.
  bool wait_until_flowing() {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(20),
                             [this] { return windows_.size() >= 20; });
  }

  struct Window {
    double arrived;  // seconds since the origin
    int loudest;
  };
  std::vector<Window> windows() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return windows_;
  }

 private:
  void read_all() {
    std::string pending;
    char buffer[8192];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      const double now = seconds_between(origin_, Clock::now());
      pending.append(buffer, static_cast<size_t>(got));
      constexpr size_t kWindowBytes = kWindowSamples * 4;
      size_t used = 0;
      const std::lock_guard<std::mutex> lock(mutex_);
      for (; used + kWindowBytes <= pending.size(); used += kWindowBytes) {
        int loudest = 0;
        for (size_t i = used; i < used + kWindowBytes; i += 2) {
          loudest = std::max(loudest, std::abs(int{sample_at(pending.data() + i)}));
        }
        windows_.push_back({now, loudest});
      }
      arrived_.notify_all();
      pending.erase(0, used);
    }
  }

  Clock::time_point origin_;
  int pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Window> windows_;
};

// When each frame of a run of `intro -s 80x25 -n frames` had arrived, in
// seconds since the start.
std::vector<double> frame_arrivals(const ProgramRun& run, size_t frames) {
  std::vector<double> arrived;
  if (run.out.size() < frames * kFrame) return arrived;
  const size_t banner = run.out.size() - frames * kFrame;
  for (size_t frame = 1; frame <= frames; ++frame) {
    arrived.push_back(run.arrival_of(banner + frame * kFrame - 1));
  }
  return arrived;
}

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
  ProgramOptions o;
  o.program = kBinDir + "/intro";
  o.folder = folder;
  o.arguments = {"-s", "80x25", "-r", std::to_string(rate), "-n", std::to_string(frames)};
  o.environment = server.environment();
  o.out_limit = 1000 + frames * kFrame;
  o.time_limit_ms = static_cast<int>(frames * 2000 / static_cast<size_t>(rate)) + 20000;
  return o;
}

class Servers : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.copy_in(kBinDir, "KUVOlogo.txt");
    folder_.copy_in(kBinDir, "balon.mod");
  }

  // Plays `seconds` at each rate on `server` and checks the frames and the
  // sound: the frames keep their rate and their beat, and the song sounds
  // from the first frame on without a silent 10 ms.
  void frames_and_sound_hold(const SoundServer& server, const std::vector<int>& rates,
                             double seconds) {
    for (int rate : rates) {
      const auto frames = static_cast<size_t>(seconds * rate);
      const Clock::time_point start = Clock::now();
      ProgramRun run;
      std::vector<Recorder::Window> windows;
      {
        Recorder recorder(server, start);
        ASSERT_TRUE(recorder.wait_until_flowing()) << "the server's monitor records nothing";
        const double launched = seconds_between(start, Clock::now());
        run = run_program(intro(server, folder_.path(), rate, frames));
        usleep(300000);
        windows = recorder.windows();
        for (Recorder::Window& window : windows) window.arrived -= launched;
      }
      ASSERT_EQ(run.exit_status, 0) << rate << " fps\n" << run.err;
      const std::vector<double> arrived = frame_arrivals(run, frames);
      ASSERT_EQ(arrived.size(), frames) << rate << " fps";
      const FrameTiming timing = frame_timing(arrived, rate);
      EXPECT_NEAR(timing.rate, rate, rate * 0.02) << rate << " fps";
      // A busy machine delays a frame now and then, as it does the silent
      // program's; a wait on the sound would delay a quarter of them.
      EXPECT_LE(timing.uneven, frames / 20) << rate << " fps, the longest wait " << timing.longest;

      const auto loud = [](const Recorder::Window& w) { return w.loudest > kQuiet; };
      const auto first = std::find_if(windows.begin(), windows.end(), loud);
      ASSERT_NE(first, windows.end()) << rate << " fps: nothing was heard\n" << run.err;
      EXPECT_LT(first->arrived - arrived.front(), 0.5) << rate << " fps: the sound came late";
      // Up to the last frame the song sounds all the time: its bass never
      // rests.
      const double end = arrived.back() - 0.1;
      int silent = 0;
      for (auto at = first; at != windows.end() && at->arrived < end; ++at) {
        if (!loud(*at)) ++silent;
      }
      EXPECT_EQ(silent, 0) << rate << " fps: silent 10 ms windows";
    }
  }

  TempFolder folder_;
};

TEST_F(Servers, PulseAudioFramesAndSoundHold) {
  if (!installed("pulseaudio parec")) GTEST_SKIP() << "pulseaudio is not installed";
  const auto server = SoundServer::pulseaudio();
  ASSERT_TRUE(server->ready()) << "pulseaudio did not start";
  frames_and_sound_hold(*server, {10, 25, 50}, 6);
}

// PipeWire at its own cycle, and at a long one as some users set: the
// frames do not follow the server's cycle.
TEST_F(Servers, PipeWireFramesAndSoundHold) {
  if (!installed("pipewire pipewire-pulse wireplumber dbus-daemon parec pw-metadata")) {
    GTEST_SKIP() << "pipewire is not installed";
  }
  for (int quantum : {0, 4096}) {
    const auto server = SoundServer::pipewire(quantum);
    ASSERT_TRUE(server->ready()) << "pipewire did not start";
    SCOPED_TRACE("quantum " + std::to_string(quantum));
    frames_and_sound_hold(*server, {25}, 6);
  }
}

// A server stopped for three seconds (kill -STOP), or killed: the frames go
// on at their rate all through, and `intro` lives on. Once a stopped server
// goes on, so does the sound.
TEST_F(Servers, StoppedOrKilledServerHoldsUpNoFrame) {
  if (!installed("pulseaudio parec")) GTEST_SKIP() << "pulseaudio is not installed";
  for (const int signal : {SIGSTOP, SIGKILL}) {
    const auto server = SoundServer::pulseaudio();
    ASSERT_TRUE(server->ready()) << "pulseaudio did not start";
    constexpr int kRateHere = 25;
    constexpr size_t kFrames = 175;  // seven seconds: two, three stopped, two more
    const Clock::time_point start = Clock::now();
    std::atomic<double> acted{-1};
    std::atomic<double> continued{-1};
    std::thread actor;
    ProgramRun run;
    std::vector<Recorder::Window> windows;
    {
      Recorder recorder(*server, start);
      ASSERT_TRUE(recorder.wait_until_flowing()) << "the server's monitor records nothing";
      ProgramOptions o = intro(*server, folder_.path(), kRateHere, kFrames);
      o.act_at = 50 * kFrame;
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
      actor.join();
      usleep(300000);
      windows = recorder.windows();
      acted = acted - launched;
      if (continued >= 0) continued = continued - launched;
      for (Recorder::Window& window : windows) window.arrived -= launched;
    }
    const char* name = signal == SIGSTOP ? "stopped" : "killed";
    ASSERT_EQ(run.exit_status, 0) << name << "\n" << run.err;
    const std::vector<double> arrived = frame_arrivals(run, kFrames);
    ASSERT_EQ(arrived.size(), kFrames) << name;
    const auto in_the_stop = std::count_if(
        arrived.begin(), arrived.end(), [&](double at) { return at > acted && at <= acted + 3.0; });
    EXPECT_GE(in_the_stop, 3 * kRateHere * 8 / 10) << name;
    if (signal == SIGSTOP) {
      // The sound after the stop: what the server held comes at once, then
      // the song goes on.
      const bool heard = std::any_of(windows.begin(), windows.end(), [&](const auto& w) {
        return w.arrived > continued + 0.2 && w.arrived <= continued + 1.0 && w.loudest > kQuiet;
      });
      EXPECT_TRUE(heard) << "no sound within a second of the server going on";
    }
  }
}

}  // namespace
