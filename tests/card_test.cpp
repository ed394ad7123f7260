// `intro` against sound outputs that keep time of their own, the way sound
// cards do: a card whose crystal runs a little fast or slow against the
// system's clock, ALSA through a sound server, and the song's restarts
// timed on each kind of output. What is judged is the sound that came out,
// sample by sample where the output keeps no clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/program_output.h"
#include "tests/sound_servers.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
const std::string kTestDir = INTRO_TEST_DIR;

// The resident memory of process `pid` in KiB, or -1 when it is gone.
long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// A folder with the logo and `song` as balon.mod, from `song_folder`.
void lay_out(const TempFolder& folder, const std::string& song_folder, const std::string& song) {
  folder.copy_in(kBinDir, "KUVOlogo.txt");
  folder.copy_in(song_folder, song, "balon.mod");
}

// --- A card with a crystal of its own ------------------------------------------

struct CardCase {
  const char* name;
  double factor;  // the card's rate against the system's clock
};

class CardClock : public ::testing::TestWithParam<CardCase> {};

// Half a minute of the song on a PulseAudio server whose sound card runs
// 5 % fast or slow. The music follows the card: a fast card never runs dry
// (no silent 10 ms from the second second on; the song's bass never rests),
// and a slow one never has more sound queued for it than a second (it would
// pile up), nor does the intro hold more in memory as the seconds go.
TEST_P(CardClock, SoundFollowsTheCardNeitherRunningDryNorPilingUp) {
  if (!installed("pulseaudio pactl")) GTEST_SKIP() << "pulseaudio is not installed";
  const CardCase& card_case = GetParam();
  TempFolder folder;
  lay_out(folder, kBinDir, "balon.mod");
  const SoundClock::time_point origin = SoundClock::now();
  const std::string fifo = folder.path() + "/card";
  FifoCard card(fifo, card_case.factor, origin);
  const auto server = SoundServer::pulseaudio_into(fifo);
  ASSERT_TRUE(server->ready()) << "pulseaudio did not start";

  constexpr int kRate = 25;
  constexpr size_t kFrames = 30 * kRate;
  ProgramOptions o = intro_options(server->environment(), folder.path(), kRate, kFrames);
  // Looked at 10 s and 28 s after the banner, while the intro plays.
  long early_kib = -1, late_kib = -1;
  double queued = -1;
  std::atomic<bool> over{false};
  std::thread watcher;
  o.act_at = 1;
  o.act = [&](int pid) {
    watcher = std::thread([&, pid] {
      const SoundClock::time_point banner = SoundClock::now();
      const auto wait_until = [&](double seconds) {
        while (!over && seconds_between(banner, SoundClock::now()) < seconds) usleep(50000);
        return !over;
      };
      if (wait_until(10)) early_kib = resident_kib(pid);
      if (wait_until(28)) {
        late_kib = resident_kib(pid);
        queued = server->queued_seconds();
      }
    });
  };
  const double launched = seconds_between(origin, SoundClock::now());
  const ProgramRun run = run_program(o);
  over = true;
  if (watcher.joinable()) watcher.join();

  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<double> arrived = frame_arrivals(run, kFrames);
  ASSERT_EQ(arrived.size(), kFrames);
  EXPECT_NEAR(card.drained_of_due(launched + arrived.back()), 1.0, 0.01)
      << "the card did not keep its rate";
  const std::vector<double> silent = silent_windows(
      card.log().windows(), launched + arrived.front() + 2, launched + arrived.back());
  EXPECT_TRUE(silent.empty()) << silent.size() << " silent 10 ms windows, the first "
                              << silent.front() - launched << " s after the start";
  ASSERT_GT(early_kib, 0);
  ASSERT_GT(late_kib, 0);
  EXPECT_LE(late_kib - early_kib, 1024)
      << "resident " << early_kib << " KiB at 10 s, " << late_kib << " KiB at 28 s";
  EXPECT_GE(queued, 0) << "no stream of the intro's at 28 s";
  // Sound piling up for a card 5 % slow would be a second and a half by
  // then; a bounded queue stays under a second whatever the server adds.
  EXPECT_LT(queued, 1.0) << "queued in the server at 28 s";
}

INSTANTIATE_TEST_SUITE_P(Cards, CardClock,
                         ::testing::Values(CardCase{"Fast", 1.05}, CardCase{"Slow", 0.95}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Seamless restarts --------------------------------------------------------

enum class Output { kPulseAudio, kPipeWire, kSdlDisk };

struct LoopCase {
  const char* name;
  Output output;
};

class SeamlessLoop : public ::testing::TestWithParam<LoopCase> {};

constexpr size_t kBeatFrames = 21168;   // 0.48 s: the beat song's kicks, apart
constexpr size_t kBeatTolerance = 441;  // 10 ms
constexpr int kKickLevel = 1000;        // a kick's first sample is louder
constexpr size_t kQuietBefore = 4410;   // 100 ms of quiet before every kick

// The loudest sample of the frames from `first` to `first + count`.
int loudest_between(const std::vector<int16_t>& sound, size_t first, size_t count) {
  int loudest = 0;
  for (size_t i = 2 * first; i < 2 * (first + count) && i < sound.size(); ++i) {
    loudest = std::max(loudest, std::abs(int{sound[i]}));
  }
  return loudest;
}

// The beat song (a kick every 0.48 s, 3.84 s long) for 23 seconds, five
// restarts: every interval between two kicks, those across a restart in
// particular, is the song's own to 10 ms, and each kick sounds whole for
// its first 30 ms. On PulseAudio and PipeWire the sink's monitor is
// recorded; SDL's disk output writes the very samples mixed, no clock
// involved.
TEST_P(SeamlessLoop, BeatKeepsItsIntervalAcrossRestarts) {
  const LoopCase& loop_case = GetParam();
  TempFolder folder;
  lay_out(folder, kTestDir, "beat.mod");
  constexpr int kRate = 25;
  constexpr size_t kFrames = 23 * kRate;
  std::unique_ptr<SoundServer> server;
  if (loop_case.output == Output::kPulseAudio) {
    if (!installed("pulseaudio parec")) GTEST_SKIP() << "pulseaudio is not installed";
    server = SoundServer::pulseaudio();
  } else if (loop_case.output == Output::kPipeWire) {
    if (!installed("pipewire pipewire-pulse wireplumber dbus-daemon parec")) {
      GTEST_SKIP() << "pipewire is not installed";
    }
    server = SoundServer::pipewire(0);
  }
  ProgramRun run;
  std::vector<int16_t> sound;
  if (server) {
    ASSERT_TRUE(server->ready()) << loop_case.name << " did not start";
    Recorder recorder(*server, SoundClock::now());
    ASSERT_TRUE(recorder.wait_until_flowing()) << "the server's monitor records nothing";
    run = run_program(intro_options(server->environment(), folder.path(), kRate, kFrames));
    usleep(300000);
    sound = recorder.log().samples();
  } else {
    const std::string file = folder.path() + "/sound.raw";
    run = run_program(intro_options(
        {"PULSE_SERVER=unix:/nonexistent", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file},
        folder.path(), kRate, kFrames));
    sound = samples_of(read_file(file));
  }
  ASSERT_EQ(run.exit_status, 0) << run.err;

  const std::vector<size_t> beats = onsets(sound, kKickLevel, kQuietBefore);
  // The first kick is the song's first row, so a restart brings every
  // eighth. From the second kick on: the first may come as the output starts.
  // Up to a second and a half before the recording's end: as the intro ends,
  // what the server still holds (half a second) is dropped, and the kicks
  // there may be cut short.
  const size_t kept = sound.size() / 2;
  const size_t heard_until = kept - std::min(kept, size_t{kSoundRate} * 3 / 2);
  const auto judged = static_cast<size_t>(
      std::count_if(beats.begin(), beats.end(), [&](size_t at) { return at < heard_until; }));
  ASSERT_GE(judged, 41u) << "five times through the song, of " << beats.size() << " kicks";
  std::string off;
  // PipeWire now and then puts one of its cycles of silence between two
  // kicks on a busy machine, wherever they fall (the output before this
  // one's showed it too, away from restarts): there the intervals across a
  // restart are judged, elsewhere every one.
  const bool restarts_only = loop_case.output == Output::kPipeWire;
  for (size_t i = 2; i < judged; ++i) {
    const auto error = static_cast<long>(beats[i] - beats[i - 1]) - static_cast<long>(kBeatFrames);
    const double at = static_cast<double>(beats[i]) / kSoundRate;
    const bool restart = i % 8 == 0;
    if ((restart || !restarts_only) && static_cast<size_t>(std::labs(error)) > kBeatTolerance) {
      off += "  the kick at " + std::to_string(at) + " s" + (restart ? ", a restart," : "") +
             " came " + std::to_string(static_cast<double>(error) * 1000 / kSoundRate) +
             " ms off\n";
    }
    for (size_t window = 0; window < 3; ++window) {
      if (loudest_between(sound, beats[i] + window * 441, 441) <= kQuiet) {
        off += "  the kick at " + std::to_string(at) + " s falls silent\n";
      }
    }
  }
  EXPECT_EQ(off, "") << beats.size() << " kicks heard, every 0.48 s due:\n" << off;
}

INSTANTIATE_TEST_SUITE_P(Outputs, SeamlessLoop,
                         ::testing::Values(LoopCase{"PulseAudio", Output::kPulseAudio},
                                           LoopCase{"PipeWire", Output::kPipeWire},
                                           LoopCase{"SdlDisk", Output::kSdlDisk}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- ALSA through a sound server ----------------------------------------------

bool alsa_pulse_plugin_installed() {
  return std::system("ls /usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so >/dev/null 2>&1") == 0;
}

// The ALSA output (the program's own, in libmikmod's place) on ALSA's
// PulseAudio plugin (a device that refuses sound when it is full): ten
// seconds sound without a gap, and the
// intro spends no more than twice the processor time it spends on
// PulseAudio's own output for the same run: the output waits for room
// rather than asking again and again.
TEST(AlsaThroughPulseAudio, SoundsWithoutGapsAndWaitsForRoom) {
  if (!installed("pulseaudio parec")) GTEST_SKIP() << "pulseaudio is not installed";
  if (!alsa_pulse_plugin_installed()) {
    GTEST_SKIP() << "ALSA's PulseAudio plugin (libasound2-plugins) is not installed";
  }
  const auto server = SoundServer::pulseaudio();
  ASSERT_TRUE(server->ready()) << "pulseaudio did not start";
  const std::string device = " { type pulse; server \"unix:" + server->socket() + "\" }\n";
  {
    std::ofstream asoundrc(server->home() + "/.asoundrc");
    asoundrc << "pcm.!default" << device << "ctl.!default" << device;
  }
  TempFolder folder;
  lay_out(folder, kBinDir, "balon.mod");
  constexpr int kRate = 25;
  constexpr size_t kFrames = 10 * kRate;
  const ProgramOptions on_pulseaudio =
      intro_options(server->environment(), folder.path(), kRate, kFrames);
  ProgramOptions on_alsa = on_pulseaudio;
  for (const char* entry : {"PULSE_SERVER=unix:/nonexistent", "SDL_AUDIODRIVER=nonexistent",
                            "ALSOFT_DRIVERS=nonexistent"}) {
    on_alsa.environment.emplace_back(entry);
  }
  const ProgramRun pulseaudio = run_program(on_pulseaudio);
  ASSERT_EQ(pulseaudio.exit_status, 0) << pulseaudio.err;

  const SoundClock::time_point origin = SoundClock::now();
  ProgramRun alsa;
  std::vector<SoundWindow> windows;
  double launched = 0;
  {
    Recorder recorder(*server, origin);
    ASSERT_TRUE(recorder.wait_until_flowing()) << "the server's monitor records nothing";
    launched = seconds_between(origin, SoundClock::now());
    alsa = run_program(on_alsa);
    windows = recorder.log().windows();
  }
  ASSERT_EQ(alsa.exit_status, 0) << alsa.err;
  EXPECT_EQ(alsa.err, "");
  const std::vector<double> arrived = frame_arrivals(alsa, kFrames);
  ASSERT_EQ(arrived.size(), kFrames);
  const auto first = std::find_if(windows.begin(), windows.end(),
                                  [&](const SoundWindow& w) { return w.loudest > kQuiet; });
  ASSERT_NE(first, windows.end()) << "nothing was heard";
  EXPECT_LT(first->arrived - launched - arrived.front(), 0.5) << "the sound came late";
  EXPECT_TRUE(silent_windows_from_first_sound(windows, launched + arrived.back() - 0.1).empty())
      << "silent 10 ms windows";
  // Both take about a tenth of a second here, of which reading ALSA's
  // configuration and a busy machine move a few hundredths either way; an
  // output that asks again and again at once takes seconds.
  EXPECT_LE(alsa.cpu_seconds, 2 * pulseaudio.cpu_seconds + 0.1)
      << "processor seconds: ALSA " << alsa.cpu_seconds << ", PulseAudio "
      << pulseaudio.cpu_seconds;
}

}  // namespace
