// Every way out of `intro` while its sound server has stopped answering, as
// a hung desktop session's does: a server of the test's own stopped by
// SIGSTOP a second into the run, so that the player is soon blocked in a
// write that does not return. PulseAudio left stopped, with the module file
// changed while it is, and continued or killed as the process ends; and
// PipeWire with its daemon stopped. Each run ends within a second and a half
// of its way out, by its own status, with nothing on standard error but what
// the way out writes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

#include "tests/process.h"
#include "tests/sound_servers.h"
#include "tests/ways_out.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;

// What becomes of the stopped server.
enum class Fate {
  kStopped,         // it stays stopped until the process has ended
  kStoppedNewSong,  // so, and the module file changes while it is
  kContinued,       // it goes on as the process ends
  kKilled,          // it dies as the process ends
};

struct FateCase {
  Fate fate;
  const char* name;
};

const FateCase kFates[] = {
    {Fate::kStopped, "Stopped"},
    {Fate::kStoppedNewSong, "StoppedWhileTheModuleChanges"},
    {Fate::kContinued, "ContinuedAsTheProcessEnds"},
    {Fate::kKilled, "KilledAsTheProcessEnds"},
};

void PrintTo(const FateCase& c, std::ostream* os) { *os << c.name; }

const WayOut kWays[] = {WayOut::kFrameCount, WayOut::kQuit, WayOut::kFailedWrite,
                        WayOut::kTerminate};

// When, after the way out, the process ends once it has waited for its
// player: the moment the server goes on or dies "as the process ends".
constexpr useconds_t kAsItEndsUs = 1000000;

// The process of the server's daemon `name` (as /proc names its command),
// found by the server's private runtime folder in its environment; -1 when
// there is none.
int daemon_pid(const SoundServer& server, const std::string& name) {
  // Appended, not '\0' + ..., which GCC 12 warns of wrongly.
  std::string runtime(1, '\0');
  runtime += "XDG_RUNTIME_DIR=" + server.home();
  runtime += '\0';
  DIR* const processes = opendir("/proc");
  if (processes == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = readdir(processes)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string folder = "/proc/" + std::to_string(pid);
    if (read_file(folder + "/comm") != name + "\n") continue;
    // NAME=VALUE entries, each ended by a NUL.
    std::string environment(1, '\0');
    environment += read_file(folder + "/environ");
    if (environment.find(runtime) != std::string::npos) {
      found = pid;
      break;
    }
  }
  closedir(processes);
  return found;
}

// Runs `intro` on `server` to `way`, the daemon `stopped` stopped at the
// 25th frame (a second in), and checks how it ended.
void run_with_stopped_server(const SoundServer& server, int stopped, WayOut way, Fate fate) {
  TempFolder folder;
  folder.copy_in(kBinDir, "KUVOlogo.txt");
  folder.copy_in(kBinDir, "balon.mod");
  ProgramOptions o;
  o.program = kBinDir + "/intro";
  o.folder = folder.path();
  o.environment = server.environment();
  WayOutSteps steps;
  steps.state = [&](int) {
    if (kill(stopped, SIGSTOP) != 0) return false;
    // Replaced whole, the same bytes under a new stamp: the song's watcher
    // sees a change and waits for the library's lock, which the blocked
    // write holds.
    if (fate == Fate::kStoppedNewSong) folder.copy_in(kBinDir, "balon.mod");
    return true;
  };
  if (fate == Fate::kContinued || fate == Fate::kKilled) {
    steps.as_it_ends = [&](int) {
      usleep(kAsItEndsUs);
      kill(stopped, fate == Fate::kContinued ? SIGCONT : SIGKILL);
    };
  }
  const WayOutRun r = run_to_way_out(o, way, steps);
  kill(stopped, SIGCONT);  // so that the server can be ended
  EXPECT_TRUE(r.state_came) << "the server could not be stopped";
  expect_way_out(r, way, "");
}

class PulseAudioStopped : public ::testing::TestWithParam<std::tuple<WayOut, FateCase>> {};

TEST_P(PulseAudioStopped, EveryWayOutEndsWithinASecondAndAHalf) {
  if (!installed("pulseaudio pactl")) GTEST_SKIP() << "pulseaudio is not installed";
  const auto server = SoundServer::pulseaudio();
  ASSERT_TRUE(server->ready()) << "pulseaudio did not start";
  run_with_stopped_server(*server, server->pid(), std::get<0>(GetParam()),
                          std::get<1>(GetParam()).fate);
}

std::string pulseaudio_case(const testing::TestParamInfo<PulseAudioStopped::ParamType>& info) {
  return std::string(way_out_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(WaysOut, PulseAudioStopped,
                         testing::Combine(testing::ValuesIn(kWays), testing::ValuesIn(kFates)),
                         pulseaudio_case);

class PipeWireDaemonStopped : public ::testing::TestWithParam<WayOut> {};

TEST_P(PipeWireDaemonStopped, EveryWayOutEndsWithinASecondAndAHalf) {
  if (!installed("pipewire pipewire-pulse wireplumber dbus-daemon parec")) {
    GTEST_SKIP() << "pipewire is not installed";
  }
  const auto server = SoundServer::pipewire(0);
  ASSERT_TRUE(server->ready()) << "pipewire did not start";
  const int daemon = daemon_pid(*server, "pipewire");
  ASSERT_GT(daemon, 0) << "pipewire's daemon was not found";
  run_with_stopped_server(*server, daemon, GetParam(), Fate::kStopped);
}

std::string pipewire_case(const testing::TestParamInfo<WayOut>& info) {
  return way_out_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, PipeWireDaemonStopped, testing::ValuesIn(kWays), pipewire_case);

}  // namespace
