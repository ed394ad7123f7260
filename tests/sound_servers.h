// sound_servers.h - real sound outputs for the end-to-end tests, each ended
// with its object: sound servers of the test's own in private folders
// (PulseAudio with a null sink, PulseAudio whose only sink is a FIFO that a
// card drains at a rate of its own, PipeWire as a desktop runs it), a
// recorder of a server's monitor, and the card that drains the FIFO.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/process.h"

using SoundClock = std::chrono::steady_clock;

double seconds_between(SoundClock::time_point from, SoundClock::time_point to);

// Whether every command named (separated by spaces) is on the PATH.
bool installed(const char* commands);

// Sound of 44.1 kHz, signed 16-bit stereo: bytes a second.
constexpr int kSoundRate = 44100;
constexpr double kSoundBytesPerSecond = kSoundRate * 4.0;
// The loudest sample of a silent 10 ms window, at most.
constexpr int kQuiet = 64;
// The screen of the runs here: 80 x 25, a frame of this many bytes.
constexpr size_t kScreen = 80 * 25;

// `environment` with entries that leave `intro` no output but ALSA: no
// PulseAudio server, no SDL or OpenAL backend.
std::vector<std::string> only_alsa(std::vector<std::string> environment);

// `intro -s 80x25 -r RATE -n FRAMES` in `folder`, with `environment`
// (a sound server's, say); given time enough for twice its frames.
ProgramOptions intro_options(const std::vector<std::string>& environment, const std::string& folder,
                             int rate, size_t frames);

// When each frame of a run of `intro_options` had arrived, in seconds since
// the start; none when not all of them did.
std::vector<double> frame_arrivals(const ProgramRun& run, size_t frames);

// A sound server of the test's own, in a private runtime folder (mode 700),
// ended with the object; its clients reach it with environment().
class SoundServer {
 public:
  // PulseAudio itself, with a null sink.
  static std::unique_ptr<SoundServer> pulseaudio();
  // PulseAudio whose only sink writes into the FIFO `fifo` (made here when
  // it is not there): the sound card is whoever drains the FIFO.
  static std::unique_ptr<SoundServer> pulseaudio_into(const std::string& fifo);
  // PipeWire with its session manager and its PulseAudio side, as a
  // current desktop runs it; `quantum` 0 keeps its own audio cycle.
  static std::unique_ptr<SoundServer> pipewire(int quantum);

  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ready() const { return ready_; }
  const std::vector<std::string>& environment() const { return environment_; }
  const std::string& monitor() const { return monitor_; }
  // Its private folder, also its clients' HOME.
  const std::string& home() const { return runtime_.path(); }
  // Its PulseAudio socket.
  std::string socket() const { return runtime_.path() + "/pulse/native"; }
  // The server's first process: PulseAudio's, or PipeWire's bus.
  int pid() const { return daemons_.front()->pid(); }
  // Kills the server's sound daemons (PulseAudio; or PipeWire, its session
  // manager and its PulseAudio side, its bus left running), as a crash does:
  // every client's connection ends.
  void kill_sound();
  // Starts them again in the same folders, as a desktop restarts its sound
  // server; returns once the PulseAudio socket answers, the sink is there
  // and its monitor delivers (true), or after half a minute (false).
  bool start_sound_again();
  // The most sound that any client's stream has queued in the server, in
  // seconds (PulseAudio's "Buffer Latency"), or -1 when no stream plays.
  double queued_seconds() const;
  // Makes ALSA's default device, for the clients that take environment(),
  // this server through ALSA's PulseAudio plugin (libasound2-plugins); with
  // `report_underruns` the device tells of a stream that ran dry, as a
  // sound card does, by failing the next write (EPIPE).
  void route_alsa_here(bool report_underruns) const;

 private:
  explicit SoundServer(std::string monitor);
  static std::unique_ptr<SoundServer> pulseaudio_with_sink(const std::string& sink,
                                                           const std::string& monitor);
  bool monitor_delivers() const;
  bool run_command(const std::string& command) const;
  std::string command_output(const std::string& command) const;

  TempFolder runtime_;
  std::string monitor_;
  std::vector<std::string> environment_;
  std::vector<std::unique_ptr<Background>> daemons_;  // ended in reverse order of start
  // The sound daemons among them: their place there, and how each is started.
  std::vector<std::pair<size_t, std::vector<std::string>>> sound_daemons_;
  // Starts the daemon of argv, one of the sound daemons when `sound`.
  void start_daemon(const std::vector<std::string>& argv, bool sound);
  bool ready_ = false;
};

// The loudest sample of a 10 ms window, and when the window arrived.
struct SoundWindow {
  double arrived;  // seconds since the origin
  int loudest;
};

// Sound as it arrives, kept whole and cut into 10 ms windows; filled by a
// reader thread, read by the test.
class SoundLog {
 public:
  explicit SoundLog(SoundClock::time_point origin) : origin_(origin) {}
  void add(const char* bytes, size_t size);
  // Waits up to `seconds` until `windows` windows have come.
  bool wait_for(size_t windows, double seconds) const;
  std::vector<SoundWindow> windows() const;
  size_t window_count() const;
  // Every sample so far, interleaved stereo.
  std::vector<int16_t> samples() const;
  size_t bytes() const;

 private:
  SoundClock::time_point origin_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::string raw_;
  std::vector<SoundWindow> windows_;
};

// When the silent windows of `windows` arrived, of those that arrived
// between `from` and `to`.
std::vector<double> silent_windows(const std::vector<SoundWindow>& windows, double from, double to);

// When the silent windows of `windows` arrived, from the first loud one on,
// up to those that arrived by `to`. Counted by their place, not their time:
// the windows of one read share its time, and the quiet before the first
// sound may come in the same read.
std::vector<double> silent_windows_from_first_sound(const std::vector<SoundWindow>& windows,
                                                    double to);

// The gaps in `windows` from the first loud window on, up to the windows
// that arrived by `to`: how many silent windows each run of them holds, in
// order. Counted by their place, as silent_windows_from_first_sound.
std::vector<size_t> silent_runs_from_first_sound(const std::vector<SoundWindow>& windows,
                                                 double to);

// The server's monitor, recorded while the object lives.
class Recorder {
 public:
  Recorder(const SoundServer& server, SoundClock::time_point origin);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Waits until the server delivers what it plays: a server just started
  // takes a while to, and a sound played before would seem late.
  bool wait_until_flowing() { return log_.wait_for(20, 20); }
  // Waits until `seconds` more of sound have come than have now (a monitor
  // delivers all the time, silence too): what was played until now has
  // come by then. False when they do not come within ten seconds more.
  bool wait_for_more(double seconds) {
    return log_.wait_for(log_.window_count() + static_cast<size_t>(seconds * 100), seconds + 10);
  }
  const SoundLog& log() const { return log_; }

 private:
  void read_all();

  SoundLog log_;
  int pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
};

// A sound card with a crystal of its own: drains a FIFO at `factor` times
// 176,400 bytes a second by the steady clock, 10 ms of sound at a time on
// absolute deadlines (catching up after a late wake-up, as a card's
// pointer moves on whatever its driver does), from the object's start to
// its end. What it drained is logged. A PulseAudio pipe sink writes only
// while a stream plays: the card's clock starts with its first byte.
class FifoCard {
 public:
  FifoCard(const std::string& fifo, double factor, SoundClock::time_point origin);
  ~FifoCard();
  FifoCard(const FifoCard&) = delete;
  FifoCard& operator=(const FifoCard&) = delete;

  const SoundLog& log() const { return log_; }
  // The bytes drained from the first byte until `until` (seconds since the
  // origin), of those a card of its rate had played by then.
  double drained_of_due(double until) const;

 private:
  void drain();

  SoundLog log_;
  double factor_;
  int fd_ = -1;
  std::atomic<bool> draining_{true};
  std::atomic<double> first_byte_{-1};  // seconds since the origin
  SoundClock::time_point origin_;
  std::thread drainer_;
};

// --- The beat test songs ----------------------------------------------------------

// The beat songs of the tests (make_module --beat and its kin) play a kick
// every 0.48 s, eight to a pass of 3.84 s, the first on the song's first
// row, each after a third of a second of quiet.
constexpr size_t kBeatFrames = 21168;  // 0.48 s
constexpr int kKickLevel = 1000;       // a kick's first sample is louder
constexpr size_t kQuietBefore = 4410;  // 100 ms of quiet before every kick

// Where a beat test's sound goes: a sound server's sink, its monitor
// recorded, or SDL's disk output, which writes the very samples mixed, no
// clock involved.
enum class SoundOutput { kPulseAudio, kPipeWire, kSdlDisk };

// What a run of `intro` played.
struct PlayedRun {
  std::string skipped;  // why the run was not made: the output is not installed
  bool started = true;  // the output's server started
  ProgramRun run;
  std::vector<int16_t> sound;
};

// What has been heard of a run of play_on so far, from before its start:
// every sample, and how many frames of them.
struct Heard {
  std::function<std::vector<int16_t>()> samples;
  std::function<size_t()> frames;
};

// What a test does beside a run of play_on, on a thread of its own from
// the start of the run: given what has been heard, and told by `over` that
// the run has ended.
using BesideARun = std::function<void(const Heard& heard, const std::atomic<bool>& over)>;

// Runs `options` (intro_options's) with its sound on `output`, the
// environment put in for it: a server of its own, recorded from before the
// start until a little after the end, or SDL's disk output into the file
// sound.raw of `folder`; `beside`, when given, meanwhile.
PlayedRun play_on(SoundOutput output, ProgramOptions options, const std::string& folder,
                  const BesideARun& beside = nullptr);

// The kicks heard in `sound` (where each begins, in frames), up to a second
// and a half before its end, where a server drops what it still holds as the
// intro ends.
std::vector<size_t> heard_kicks(const std::vector<int16_t>& sound);

// A line for each kick of `kicks` that comes more than `tolerance` frames off
// 0.48 s after the one before, from the third kick on (the first may come as
// the output starts). Empty when every kick keeps the beat.
std::string kicks_off(const std::vector<size_t>& kicks, size_t tolerance);
