// `intro` against sound outputs that keep time of their own, the way sound
// cards do: a card whose crystal runs a little fast or slow against the
// system's clock, behind PulseAudio and behind the program's own ALSA
// output, ALSA through a sound server, and the song's restarts timed on
// each kind of output. What is judged is the sound that came out, sample by
// sample where the output keeps no clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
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

void PrintTo(const CardCase& card_case, std::ostream* out) { *out << card_case.name; }

// How long the intro plays on the card, and when it is looked at: the
// memory and the server's queue at kEarly and kLate seconds after the
// banner. Left to the clock's pace, a card 5 % fast ran dry five to ten
// seconds in, as tried; a queue not bounded by the card is too long from
// the first seconds on.
constexpr int kCardRate = 25;
constexpr size_t kCardFrames = 16 * kCardRate;
constexpr double kEarly = 4;
constexpr double kLate = 14.5;
// The most the intro's memory may grow from kEarly to kLate: the mixed
// sound kept (176 KB a second) would be many times more.
constexpr long kGrowthKib = 512;

// What a run of `intro` on a card showed.
struct CardRun {
  ProgramRun run;
  double launched = 0;  // seconds from the card's origin to the start
  long early_kib = -1, late_kib = -1;
  double early_queued = -1, late_queued = -1;  // in the server, in seconds
};

// Plays `o` (kCardFrames at kCardRate) while the card drains, looking at
// the intro's memory and at what `server` holds queued for it.
CardRun play_on_card(ProgramOptions o, SoundClock::time_point origin, const SoundServer& server) {
  CardRun card_run;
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
      // The most queued of a few looks over half a second: the queue
      // moves by a device's period as the card takes its sound.
      const auto most_queued = [&] {
        double most = -1;
        for (int look = 0; look < 5 && !over; ++look) {
          most = std::max(most, server.queued_seconds());
          usleep(100000);
        }
        return most;
      };
      if (wait_until(kEarly)) {
        card_run.early_kib = resident_kib(pid);
        card_run.early_queued = most_queued();
      }
      if (wait_until(kLate)) {
        card_run.late_kib = resident_kib(pid);
        card_run.late_queued = most_queued();
      }
    });
  };
  card_run.launched = seconds_between(origin, SoundClock::now());
  card_run.run = run_program(o);
  over = true;
  if (watcher.joinable()) watcher.join();
  return card_run;
}

const CardCase kCards[] = {{"Fast", 1.05}, {"Slow", 0.95}};

// Plays the song on a PulseAudio server whose sound card runs as
// `card_case` says: through the program's own PulseAudio output or, with
// `through_alsa`, through its own ALSA output on ALSA's PulseAudio plugin.
// The music follows the card: a fast card never runs dry (no silent 10 ms
// from the second second on; the song's bass never rests), and a slow one
// never has more sound queued for it than a second, nor more and more of
// it (it would pile up), nor does the intro hold more in memory as the
// seconds go.
void sound_follows_the_card(const CardCase& card_case, bool through_alsa) {
  TempFolder folder;
  lay_out(folder, kBinDir, "balon.mod");
  const SoundClock::time_point origin = SoundClock::now();
  const std::string fifo = folder.path() + "/card";
  FifoCard card(fifo, card_case.factor, origin);
  const auto server = SoundServer::pulseaudio_into(fifo);
  ASSERT_TRUE(server->ready()) << "pulseaudio did not start";
  std::vector<std::string> environment = server->environment();
  if (through_alsa) {
    server->route_alsa_here(false);
    environment = only_alsa(environment);
  }
  const CardRun card_run = play_on_card(
      intro_options(environment, folder.path(), kCardRate, kCardFrames), origin, *server);
  const ProgramRun& run = card_run.run;
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<double> arrived = frame_arrivals(run, kCardFrames);
  ASSERT_EQ(arrived.size(), kCardFrames);
  EXPECT_NEAR(card.drained_of_due(card_run.launched + arrived.back()), 1.0, 0.01)
      << "the card did not keep its rate";
  const std::vector<double> silent =
      silent_windows(card.log().windows(), card_run.launched + arrived.front() + 2,
                     card_run.launched + arrived.back());
  EXPECT_TRUE(silent.empty()) << silent.size() << " silent 10 ms windows, the first "
                              << silent.front() - card_run.launched << " s after the start";
  ASSERT_GT(card_run.early_kib, 0);
  ASSERT_GT(card_run.late_kib, 0);
  EXPECT_LE(card_run.late_kib - card_run.early_kib, kGrowthKib)
      << "resident " << card_run.early_kib << " KiB at " << kEarly << " s, " << card_run.late_kib
      << " KiB at " << kLate << " s";
  EXPECT_GE(card_run.early_queued, 0) << "no stream of the intro's at " << kEarly << " s";
  EXPECT_GE(card_run.late_queued, 0) << "no stream of the intro's at " << kLate << " s";
  // A bounded queue stays under a second whatever the server adds, and does
  // not grow: sound piling up for a card 5 % slow would add half a second
  // from kEarly to kLate.
  EXPECT_LT(card_run.late_queued, 1.0) << "queued in the server at " << kLate << " s";
  EXPECT_LT(card_run.late_queued - card_run.early_queued, 0.25)
      << "queued in the server: " << card_run.early_queued << " s at " << kEarly << " s, "
      << card_run.late_queued << " s at " << kLate << " s";
}

class CardClock : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardClock, SoundFollowsTheCardNeitherRunningDryNorPilingUp) {
  if (!installed("pulseaudio pactl")) GTEST_SKIP() << "pulseaudio is not installed";
  sound_follows_the_card(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardClock, ::testing::ValuesIn(kCards),
                         [](const auto& test) { return std::string(test.param.name); });

bool alsa_pulse_plugin_installed() {
  return std::system("ls /usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so >/dev/null 2>&1") == 0;
}

class AlsaCardClock : public ::testing::TestWithParam<CardCase> {};

// The same through the program's own ALSA output: ALSA's PulseAudio plugin
// is a device that refuses sound once it holds what was asked for, as a
// card's buffer does, with the card behind it.
TEST_P(AlsaCardClock, SoundFollowsTheCardNeitherRunningDryNorPilingUp) {
  if (!installed("pulseaudio pactl")) GTEST_SKIP() << "pulseaudio is not installed";
  if (!alsa_pulse_plugin_installed()) {
    GTEST_SKIP() << "ALSA's PulseAudio plugin (libasound2-plugins) is not installed";
  }
  sound_follows_the_card(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Cards, AlsaCardClock, ::testing::ValuesIn(kCards),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Seamless restarts --------------------------------------------------------

struct LoopCase {
  const char* name;
  SoundOutput output;
};

void PrintTo(const LoopCase& loop_case, std::ostream* out) { *out << loop_case.name; }

class SeamlessLoop : public ::testing::TestWithParam<LoopCase> {};

constexpr size_t kBeatTolerance = 441;  // 10 ms

// The loudest sample of the frames from `first` to `first + count`.
int loudest_between(const std::vector<int16_t>& sound, size_t first, size_t count) {
  int loudest = 0;
  for (size_t i = 2 * first; i < 2 * (first + count) && i < sound.size(); ++i) {
    loudest = std::max(loudest, std::abs(int{sound[i]}));
  }
  return loudest;
}

// The beat song (a kick every 0.48 s, 3.84 s long) for 11 seconds, two
// restarts judged (a gap or an overlap at a restart shows at the first):
// every interval between two kicks, those across a restart in particular,
// is the song's own to 10 ms, and each kick sounds whole for its first
// 30 ms. On PulseAudio and PipeWire the sink's monitor is recorded; SDL's
// disk output writes the very samples mixed, no clock involved.
TEST_P(SeamlessLoop, BeatKeepsItsIntervalAcrossRestarts) {
  const LoopCase& loop_case = GetParam();
  TempFolder folder;
  lay_out(folder, kTestDir, "beat.mod");
  constexpr int kRate = 25;
  constexpr size_t kFrames = 11 * kRate;
  const PlayedRun played =
      play_on(loop_case.output, intro_options({}, folder.path(), kRate, kFrames), folder.path());
  if (!played.skipped.empty()) GTEST_SKIP() << played.skipped;
  ASSERT_TRUE(played.started) << loop_case.name << " did not start";
  ASSERT_EQ(played.run.exit_status, 0) << played.run.err;

  const std::vector<size_t> beats = heard_kicks(played.sound);
  ASSERT_GE(beats.size(), 17u) << "two restarts";
  std::string off = kicks_off(beats, kBeatTolerance);
  for (size_t i = 2; i < beats.size(); ++i) {
    for (size_t window = 0; window < 3; ++window) {
      if (loudest_between(played.sound, beats[i] + window * 441, 441) <= kQuiet) {
        off += "  the kick at " + std::to_string(static_cast<double>(beats[i]) / kSoundRate) +
               " s falls silent\n";
      }
    }
  }
  EXPECT_EQ(off, "") << beats.size() << " kicks heard, every 0.48 s due:\n" << off;
}

INSTANTIATE_TEST_SUITE_P(Outputs, SeamlessLoop,
                         ::testing::Values(LoopCase{"PulseAudio", SoundOutput::kPulseAudio},
                                           LoopCase{"PipeWire", SoundOutput::kPipeWire},
                                           LoopCase{"SdlDisk", SoundOutput::kSdlDisk}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- ALSA through a sound server ----------------------------------------------

// The ALSA output (the program's own, in libmikmod's place) on ALSA's
// PulseAudio plugin (a device that refuses sound when it is full): ten
// seconds sound without a gap, and the intro spends no more than twice the
// processor time it spends on PulseAudio's own output for the same run: the
// output waits for room rather than asking again and again. The two runs
// play at once, each on a server of its own.
TEST(AlsaThroughPulseAudio, SoundsWithoutGapsAndWaitsForRoom) {
  if (!installed("pulseaudio parec")) GTEST_SKIP() << "pulseaudio is not installed";
  if (!alsa_pulse_plugin_installed()) {
    GTEST_SKIP() << "ALSA's PulseAudio plugin (libasound2-plugins) is not installed";
  }
  const auto server = SoundServer::pulseaudio();
  const auto other_server = SoundServer::pulseaudio();
  ASSERT_TRUE(server->ready()) << "pulseaudio did not start";
  ASSERT_TRUE(other_server->ready()) << "pulseaudio did not start";
  server->route_alsa_here(false);
  TempFolder folder;
  lay_out(folder, kBinDir, "balon.mod");
  constexpr int kRate = 25;
  constexpr size_t kFrames = 10 * kRate;
  const ProgramOptions on_pulseaudio =
      intro_options(other_server->environment(), folder.path(), kRate, kFrames);
  const ProgramOptions on_alsa =
      intro_options(only_alsa(server->environment()), folder.path(), kRate, kFrames);

  const SoundClock::time_point origin = SoundClock::now();
  ProgramRun alsa, pulseaudio;
  std::vector<SoundWindow> windows;
  double launched = 0;
  {
    Recorder recorder(*server, origin);
    ASSERT_TRUE(recorder.wait_until_flowing()) << "the server's monitor records nothing";
    std::thread beside([&] { pulseaudio = run_program(on_pulseaudio); });
    launched = seconds_between(origin, SoundClock::now());
    alsa = run_program(on_alsa);
    beside.join();
    windows = recorder.log().windows();
  }
  ASSERT_EQ(pulseaudio.exit_status, 0) << pulseaudio.err;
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

// Stopped (Ctrl-Z, or the machine suspended) while it plays on ALSA, the
// intro finds its device run dry when it goes on: the device is set going
// again and the music plays on, without a word. The device here is ALSA's
// PulseAudio plugin told to report a stream that ran dry, as a sound card
// does (the next write fails with EPIPE).
TEST(AlsaThroughPulseAudio, StopAndContinueKeepTheMusicPlaying) {
  if (!installed("pulseaudio parec")) GTEST_SKIP() << "pulseaudio is not installed";
  if (!alsa_pulse_plugin_installed()) {
    GTEST_SKIP() << "ALSA's PulseAudio plugin (libasound2-plugins) is not installed";
  }
  const auto server = SoundServer::pulseaudio();
  ASSERT_TRUE(server->ready()) << "pulseaudio did not start";
  server->route_alsa_here(true);
  TempFolder folder;
  lay_out(folder, kBinDir, "balon.mod");
  constexpr int kRate = 25;
  constexpr size_t kFrames = 6 * kRate;  // two seconds, the stop, four seconds more
  constexpr double kStopSeconds = 1.5;   // three times what the device holds
  ProgramOptions o = intro_options(only_alsa(server->environment()), folder.path(), kRate, kFrames);
  const SoundClock::time_point origin = SoundClock::now();
  std::atomic<double> continued{-1};  // seconds since the origin
  std::thread actor;
  o.act_at = 1000 + 2 * kRate * kScreen;
  o.act = [&](int pid) {
    actor = std::thread([&, pid] {
      kill(pid, SIGSTOP);
      usleep(static_cast<useconds_t>(kStopSeconds * 1e6));
      continued = seconds_between(origin, SoundClock::now());
      kill(pid, SIGCONT);
    });
  };
  ProgramRun run;
  std::vector<SoundWindow> windows;
  double launched = 0;
  {
    Recorder recorder(*server, origin);
    ASSERT_TRUE(recorder.wait_until_flowing()) << "the server's monitor records nothing";
    launched = seconds_between(origin, SoundClock::now());
    run = run_program(o);
    if (actor.joinable()) actor.join();
    windows = recorder.log().windows();
  }
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "the music did not go on";
  ASSERT_GE(continued, 0) << "the intro was not stopped";
  const std::vector<double> arrived = frame_arrivals(run, kFrames);
  ASSERT_EQ(arrived.size(), kFrames);
  const double last_frame = launched + arrived.back();
  ASSERT_GT(last_frame, continued + 1.5);
  // Sound before the stop, a device run dry in it, and sound again from
  // half a second after the intro went on up to its last frame.
  const auto loud_between = [&](double from, double to) {
    return std::count_if(windows.begin(), windows.end(), [&](const SoundWindow& w) {
      return w.arrived > from && w.arrived <= to && w.loudest > kQuiet;
    });
  };
  EXPECT_GT(loud_between(launched, continued - kStopSeconds), 0) << "no sound before the stop";
  EXPECT_FALSE(silent_windows(windows, continued - kStopSeconds + 0.7, continued).empty())
      << "the device did not run dry in the stop";
  const std::vector<double> silent = silent_windows(windows, continued + 0.5, last_frame - 0.1);
  EXPECT_TRUE(silent.empty()) << silent.size() << " silent 10 ms windows after the intro went on,"
                              << " the first " << (silent.empty() ? 0 : silent.front() - continued)
                              << " s after";
  EXPECT_GT(loud_between(continued + 0.5, last_frame), 0) << "no sound after the stop";
}

}  // namespace
