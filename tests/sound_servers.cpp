/*
 * Starts real sound servers, plays a program into them and takes down what comes out, so that
 * tests can judge silences and beats. Commands and clients reach a server through one list of
 * environment entries that point into its private folder. Sound flows from parec or a FIFO through
 * a reader thread into a mutex-guarded log, which stamps 10 ms windows with their arrival while
 * the test reads copies. A server has to report ready before it is recorded, and the recording has
 * to flow before the program starts. The helpers at both ends turn frames, windows and samples
 * into times, gaps and errors.
 */
#include "tests/sound_servers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "tests/program_output.h"

double seconds_between(SoundClock::time_point from, SoundClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The names are pasted unquoted into a shell loop that exits 1 at the first one `command -v` does
// not find, so they must be plain words. An empty list counts as installed.
bool installed(const char* commands) {
  return std::system(
             ("for c in " + std::string(commands) + "; do command -v $c >/dev/null || exit 1; done")
                 .c_str()) == 0;
}

ProgramOptions intro_options(const std::vector<std::string>& environment, const std::string& folder,
                             int rate, size_t frames) {
  ProgramOptions o;
  o.program = std::string(INTRO_BIN_DIR) + "/intro";
  o.folder = folder;
  o.arguments = {"-s", "80x25", "-r", std::to_string(rate), "-n", std::to_string(frames)};
  o.environment = environment;
  // The 1000 bytes on top leave room for what the program prints ahead of its frames.
  o.out_limit = 1000 + frames * kScreen;
  // Twice the playing time in milliseconds, plus 20 s for a slow start: 600 frames at 60 a second
  // give 20000 + 20000 ms. `rate` must be above zero, as it divides here.
  o.time_limit_ms = static_cast<int>(frames * 2000 / static_cast<size_t>(rate)) + 20000;
  return o;
}

std::vector<double> frame_arrivals(const ProgramRun& run, size_t frames) {
  std::vector<double> arrived;
  if (run.out.size() < frames * kScreen) return arrived;
  // The frames are taken to be the tail of the output, so whatever precedes the last `frames`
  // screens is the banner, however long it is.
  const size_t banner = run.out.size() - frames * kScreen;
  for (size_t frame = 1; frame <= frames; ++frame) {
    // A frame has arrived when its last byte has: with a banner of 100 bytes, frame 1 ends at byte
    // 2099 and frame 2 at byte 4099.
    arrived.push_back(run.arrival_of(banner + frame * kScreen - 1));
  }
  return arrived;
}

std::vector<double> silent_windows(const std::vector<SoundWindow>& windows, double from,
                                   double to) {
  std::vector<double> silent;
  for (const SoundWindow& window : windows) {
    // Both ends of the time span count, and a window exactly as loud as kQuiet is still silent.
    if (window.arrived >= from && window.arrived <= to && window.loudest <= kQuiet) {
      silent.push_back(window.arrived);
    }
  }
  return silent;
}

std::vector<double> silent_windows_from_first_sound(const std::vector<SoundWindow>& windows,
                                                    double to) {
  const auto first = std::find_if(windows.begin(), windows.end(),
                                  [](const SoundWindow& w) { return w.loudest > kQuiet; });
  // Without a loud window `first` is the end, the copy is empty and so is the result: a run that
  // stayed silent throughout shows no gaps here.
  return silent_windows(std::vector<SoundWindow>(first, windows.end()), 0, to);
}

std::vector<std::string> only_alsa(std::vector<std::string> environment) {
  for (const char* entry : {"PULSE_SERVER=unix:/nonexistent", "SDL_AUDIODRIVER=nonexistent",
                            "ALSOFT_DRIVERS=nonexistent"}) {
    environment.emplace_back(entry);
  }
  return environment;
}

std::vector<size_t> silent_runs_from_first_sound(const std::vector<SoundWindow>& windows,
                                                 double to) {
  std::vector<size_t> runs;
  const auto first = std::find_if(windows.begin(), windows.end(),
                                  [](const SoundWindow& w) { return w.loudest > kQuiet; });
  size_t run = 0;
  // Windows are logged in order of arrival, so the first one past `to` ends the search. Loudness
  // 500, 10, 20, 700, 5 gives the runs 2 and 1.
  for (auto window = first; window != windows.end() && window->arrived <= to; ++window) {
    if (window->loudest <= kQuiet) {
      ++run;
    } else if (run > 0) {
      runs.push_back(run);
      run = 0;
    }
  }
  // A gap still open at `to` or at the end of the log counts too, with the length it has reached.
  if (run > 0) runs.push_back(run);
  return runs;
}

// --- SoundServer ------------------------------------------------------------

namespace {

// How long a server may take to start on a busy machine, in seconds.
constexpr double kStartSeconds = 30;

}  // namespace

SoundServer::SoundServer(std::string monitor) : monitor_(std::move(monitor)) {
  // XDG_RUNTIME_DIR is meant to be open to its owner alone, and sound servers may refuse a folder
  // with wider rights.
  chmod(runtime_.path().c_str(), 0700);
  const std::string& run = runtime_.path();
  for (const char* folder : {"/config", "/state", "/data"}) mkdir((run + folder).c_str(), 0700);
  // These entries serve the daemons, the shell commands and the test's clients alike. run_command
  // and command_output paste them unquoted into a shell line, so the folder's path must hold no
  // space or other character special to the shell.
  environment_ = {"XDG_RUNTIME_DIR=" + run,
                  "HOME=" + run,
                  "XDG_CONFIG_HOME=" + run + "/config",
                  "XDG_STATE_HOME=" + run + "/state",
                  "XDG_DATA_HOME=" + run + "/data",
                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + run + "/bus",
                  "PULSE_SERVER=unix:" + socket()};
}

// Popping from the back ends the daemons in reverse order of start, an order the vector's own
// destructor does not promise. The folder is declared before them and so outlives them. Slots
// emptied by kill_sound pop without effect.
SoundServer::~SoundServer() {
  while (!daemons_.empty()) daemons_.pop_back();
}

std::unique_ptr<SoundServer> SoundServer::pulseaudio_with_sink(const std::string& sink,
                                                               const std::string& monitor) {
  auto server = std::unique_ptr<SoundServer>(new SoundServer(monitor));
  // `-n` skips the default script, so just the two modules named here load. The idle time of -1
  // keeps the server from quitting while no client is connected. `sink` is one argument, a
  // module's name with its settings.
  server->start_daemon({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                        "--use-pid-file=no", "-L", sink, "-L", "module-native-protocol-unix"},
                       true);
  // The socket's file shows that the server has come up, not that its sink delivers; the callers
  // test further.
  server->ready_ = wait_for_file(server->socket(), kStartSeconds);
  return server;
}

std::unique_ptr<SoundServer> SoundServer::pulseaudio() {
  auto server = pulseaudio_with_sink("module-null-sink", "null.monitor");
  server->ready_ = server->ready_ && server->monitor_delivers();
  return server;
}

std::unique_ptr<SoundServer> SoundServer::pulseaudio_into(const std::string& fifo) {
  auto server = pulseaudio_with_sink(
      "module-pipe-sink file=" + fifo + " format=s16le rate=44100 channels=2", "");
  // Ready once it answers: its sink plays only as fast as the FIFO drains.
  const SoundClock::time_point start = SoundClock::now();
  while (server->ready_ && seconds_between(start, SoundClock::now()) < kStartSeconds) {
    if (server->run_command("pactl info >/dev/null 2>&1")) return server;
    usleep(100000);
  }
  // Reached when the socket did not appear or pactl got no answer in time. The server is returned
  // all the same, so callers must ask ready().
  server->ready_ = false;
  return server;
}

// Brings the parts up in order of need: the bus, PipeWire's own socket, then the session manager
// and the PulseAudio side, which connect to both. Once one wait has failed, `ready_` stays false
// and the later waits are skipped.
std::unique_ptr<SoundServer> SoundServer::pipewire(int quantum) {
  auto server = std::unique_ptr<SoundServer>(new SoundServer(""));
  const std::string& run = server->runtime_.path();
  // Not marked as a sound daemon, so kill_sound leaves the bus running. As the first daemon
  // started it is also the one pid() names.
  server->start_daemon({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                        "--address=unix:path=" + run + "/bus"},
                       false);
  server->ready_ = wait_for_file(run + "/bus", kStartSeconds);
  server->start_daemon({"pipewire"}, true);
  server->ready_ = server->ready_ && wait_for_file(run + "/pipewire-0", kStartSeconds);
  server->start_daemon({"wireplumber"}, true);
  server->start_daemon({"pipewire-pulse"}, true);
  server->ready_ = server->ready_ && wait_for_file(server->socket(), kStartSeconds);
  // The null sink comes once the session manager has made it.
  const SoundClock::time_point started = SoundClock::now();
  while (server->ready_ && seconds_between(started, SoundClock::now()) < kStartSeconds) {
    if (server->run_command("pactl get-default-sink 2>/dev/null | grep -q .")) break;
    usleep(100000);
  }
  // The sink's name is not known in advance, so the server is left to resolve this one to the
  // default sink's monitor. It must be set before monitor_delivers, which records from it.
  server->monitor_ = "@DEFAULT_MONITOR@";
  server->ready_ = server->ready_ && server->monitor_delivers();
  // Set last, when PipeWire is up to take it; 0 leaves the cycle to PipeWire.
  if (quantum != 0) {
    server->run_command("pw-metadata -n settings 0 clock.force-quantum " + std::to_string(quantum) +
                        " >/dev/null");
  }
  return server;
}

void SoundServer::start_daemon(const std::vector<std::string>& argv, bool sound) {
  // The size before the push is the slot the daemon is about to get, so this must come first. With
  // PipeWire the bus is 0 and the sound daemons are 1, 2 and 3.
  if (sound) sound_daemons_.emplace_back(daemons_.size(), argv);
  daemons_.push_back(std::make_unique<Background>(argv, environment_));
}

void SoundServer::kill_sound() {
  // SIGKILL gives them no chance to tidy up, and all are struck before the first is reaped. The
  // slots are then empty until start_sound_again fills them: no second kill_sound may come
  // between, nor a pid() with PulseAudio, whose only daemon sits in slot 0.
  for (const auto& daemon : sound_daemons_) kill(daemons_[daemon.first]->pid(), SIGKILL);
  // Reaped; what they leave behind goes, so that a new start is seen.
  for (const auto& daemon : sound_daemons_) daemons_[daemon.first].reset();
  std::remove(socket().c_str());
  std::remove((runtime_.path() + "/pipewire-0").c_str());
}

bool SoundServer::start_sound_again() {
  for (const auto& daemon : sound_daemons_) {
    // Each daemon returns to its old slot with its old arguments, so the destructor's order still
    // holds and clients find the same addresses.
    daemons_[daemon.first] = std::make_unique<Background>(daemon.second, environment_);
    // The session manager and the PulseAudio side come next in the list and connect to this
    // socket, so it has to exist before they start.
    if (daemon.second.front() == "pipewire" &&
        !wait_for_file(runtime_.path() + "/pipewire-0", kStartSeconds)) {
      return false;
    }
  }
  if (!wait_for_file(socket(), kStartSeconds)) return false;
  const SoundClock::time_point started = SoundClock::now();
  while (seconds_between(started, SoundClock::now()) < kStartSeconds) {
    // As at the first start, the sink may be named before its monitor
    // delivers, and a recorder started then fails.
    if (run_command("pactl get-default-sink 2>/dev/null | grep -q .")) return monitor_delivers();
    usleep(100000);
  }
  return false;
}

// Whether a recording of the monitor delivers a tenth of a second of sound:
// a server just started may take the connection before its sink is there,
// and a recorder then fails. Asked again for up to half a minute.
bool SoundServer::monitor_delivers() const {
  // A tenth of a second is 44100 * 4 / 10 = 17640 bytes. `head` stops there, and `grep -x` fails
  // the pipeline when fewer came. `timeout` ends a parec that connects but gets no sound, so one
  // attempt takes about three seconds at most.
  const std::string probe = "timeout 3 parec -d " + monitor_ +
                            " --format=s16le --rate=44100 --channels=2 2>/dev/null"
                            " | head -c 17640 | wc -c | grep -qx 17640";
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (run_command(probe)) return true;
    usleep(200000);
  }
  return false;
}

// Clients find the file because environment() makes this folder their HOME. The `!` replaces
// ALSA's own default instead of adding to it. The ctl device gets no underrun setting, as it
// carries no stream.
void SoundServer::route_alsa_here(bool report_underruns) const {
  const std::string device = " { type pulse; server \"unix:" + socket() + "\"" +
                             (report_underruns ? "; handle_underrun true" : "") + " }\n";
  replace_file(
      home() + "/.asoundrc",
      "pcm.!default" + device + "ctl.!default { type pulse; server \"unix:" + socket() + "\" }\n");
}

// True when the shell line ends with status 0, which for a pipeline is its last command's. `env`
// covers just the first command of a pipeline, so the one that talks to the server has to stand
// first.
bool SoundServer::run_command(const std::string& command) const {
  std::string line;
  for (const std::string& entry : environment_) line += entry + " ";
  return std::system(("env " + line + command).c_str()) == 0;
}

// Gives what the command wrote to its standard output, whatever its exit status; empty also when
// the pipe could not be opened.
std::string SoundServer::command_output(const std::string& command) const {
  std::string line;
  for (const std::string& entry : environment_) line += entry + " ";
  FILE* pipe = popen(("env " + line + command).c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

double SoundServer::queued_seconds() const {
  std::istringstream listing(command_output("pactl list sink-inputs 2>/dev/null"));
  double most = -1;
  std::string line;
  const std::string key = "Buffer Latency: ";
  while (std::getline(listing, line)) {
    const size_t at = line.find(key);
    // pactl gives microseconds: "Buffer Latency: 25000 usec" reads as 25000, since atof stops at
    // the unit, and becomes 0.025 s. With no such line, as when pactl fails, -1 stands.
    if (at != std::string::npos)
      most = std::max(most, std::atof(line.c_str() + at + key.size()) / 1e6);
  }
  return most;
}

// --- SoundLog -----------------------------------------------------------------

void SoundLog::add(const char* bytes, size_t size) {
  // Taken once per call, so windows completed by the same read share one time. A window whose
  // bytes came in two reads gets the time of the second.
  const double now = seconds_between(origin_, SoundClock::now());
  // 441 frames of 4 bytes, 1764 bytes to a window.
  constexpr size_t kWindowBytes = kSoundRate / 100 * 4;
  const std::lock_guard<std::mutex> lock(mutex_);
  // Bytes already cut into windows; what lies beyond is the rest of an earlier read. A first read
  // of 5000 bytes makes two windows and leaves 1472 bytes, which the next read completes.
  size_t used = windows_.size() * kWindowBytes;
  raw_.append(bytes, size);
  for (; used + kWindowBytes <= raw_.size(); used += kWindowBytes) {
    windows_.push_back({now, loudest_sample(std::string_view(raw_).substr(used, kWindowBytes))});
  }
  arrived_.notify_all();
}

// Returns at once when enough windows are there, and false when the time runs out first. The wait
// gives up the mutex meanwhile, or add() could not get in.
bool SoundLog::wait_for(size_t windows, double seconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [this, windows] { return windows_.size() >= windows; });
}

// A copy, so that the caller can walk it while the reader thread goes on adding.
std::vector<SoundWindow> SoundLog::windows() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return windows_;
}

size_t SoundLog::window_count() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return windows_.size();
}

std::vector<int16_t> SoundLog::samples() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return samples_of(raw_);
}

// Counts the unfinished window's bytes too, so it may be ahead of window_count().
size_t SoundLog::bytes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return raw_.size();
}

// --- Recorder -----------------------------------------------------------------

Recorder::Recorder(const SoundServer& server, SoundClock::time_point origin) : log_(origin) {
  int out[2];
  // Closed on exec, so that no other program the test runs meanwhile holds it.
  if (pipe2(out, O_CLOEXEC) != 0) std::abort();
  pid_ = fork();
  if (pid_ == 0) {
    process_default_signals();
    // The copy on descriptor 1 does not inherit close-on-exec, so parec keeps it while both ends
    // from pipe2 close at the exec.
    dup2(out[1], 1);
    for (const std::string& entry : server.environment()) {
      // putenv keeps the pointer instead of copying the text. That holds here because the child
      // has its own copy of the server's strings until the exec.
      putenv(const_cast<char*>(entry.c_str()));
    }
    // The short latency asks for sound in small pieces; large ones would give many windows the
    // same arrival time.
    execlp("parec", "parec", "-d", server.monitor().c_str(), "--format=s16le", "--rate=44100",
           "--channels=2", "--latency-msec=20", static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers inherited from the test. The pipe then ends
    // without sound and wait_until_flowing() returns false.
    _exit(127);
  }
  // While the parent held the writing end, read() would not see the end of the pipe after parec is
  // gone, and the destructor's join would hang.
  close(out[1]);
  fd_ = out[0];
  reader_ = std::thread([this] { read_all(); });
}

// The order matters: ending parec closes the pipe's last writer, which lets the reader finish;
// only after the join may the descriptor be closed.
Recorder::~Recorder() {
  kill(pid_, SIGTERM);
  reader_.join();
  close(fd_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

void Recorder::read_all() {
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) return;
    log_.add(buffer, static_cast<size_t>(got));
  }
}

// --- FifoCard -----------------------------------------------------------------

FifoCard::FifoCard(const std::string& fifo, double factor, SoundClock::time_point origin)
    : log_(origin), factor_(factor), origin_(origin) {
  // Fails without harm when the FIFO already exists; the open below decides.
  mkfifo(fifo.c_str(), 0600);
  // Open before its writer, and never blocking: it reads as ended until the
  // server opens the FIFO, and as empty when the server falls behind.
  fd_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd_ < 0) std::abort();
  drainer_ = std::thread([this] { drain(); });
}

FifoCard::~FifoCard() {
  // The drainer looks at this flag once a period, so the join takes about 10 ms. The descriptor is
  // closed after it, when no read can still use it.
  draining_ = false;
  drainer_.join();
  close(fd_);
}

double FifoCard::drained_of_due(double until) const {
  const double first = first_byte_;
  // No byte has come yet, or none was due by `until`; this also keeps the divisor below above
  // zero.
  if (first < 0 || until <= first) return 0;
  const std::vector<SoundWindow> windows = log_.windows();
  const auto drained = std::count_if(windows.begin(), windows.end(),
                                     [until](const SoundWindow& w) { return w.arrived <= until; });
  // Whole windows as bytes, over the bytes due. From a first byte at 2 s until 12 s at factor 1,
  // 1000 windows are due; 990 give 0.99.
  return static_cast<double>(drained) * kSoundRate / 100 * 4 /
         ((until - first) * factor_ * kSoundBytesPerSecond);
}

void FifoCard::drain() {
  constexpr size_t kPeriodBytes = kSoundRate / 100 * 4;  // 10 ms
  // The factor shortens the period, not the amount: at 1.01 a 10 ms piece is due about every 9.9
  // ms.
  const auto period = std::chrono::duration_cast<SoundClock::duration>(
      std::chrono::duration<double>(0.010 / factor_));
  SoundClock::time_point deadline = SoundClock::now();
  size_t due = 0, drained = 0;
  char buffer[65536];
  while (draining_) {
    // Counted from the last deadline, not from the wake-up, so delays do not add up. After a late
    // one the next sleeps return at once until the missed periods are made up.
    deadline += period;
    std::this_thread::sleep_until(deadline);
    // Until its first byte the card waits for the server; from then on its
    // crystal runs.
    if (drained > 0) due += kPeriodBytes;
    // Asks for all that is still owed, so `drained` cannot pass `due`. If one period finds the
    // FIFO empty, the next asks for 3528 bytes instead of 1764.
    const size_t want = drained == 0 ? kPeriodBytes : std::min(due - drained, sizeof buffer);
    if (want == 0) continue;
    const ssize_t got = read(fd_, buffer, want);
    // 0 means no writer has the FIFO open, -1 mostly that it is empty. Either way `due` keeps what
    // it has, and the shortfall carries over.
    if (got <= 0) continue;
    if (drained == 0) {
      // The crystal starts with the first byte: its periods count from now,
      // not from a deadline this thread may have fallen behind while it
      // waited for the server (on a busy machine), which would otherwise
      // be caught up at once, out of the FIFO's fill, as sound played
      // before the first byte.
      const SoundClock::time_point first = SoundClock::now();
      deadline = first;
      first_byte_ = seconds_between(origin_, first);
      // Nothing is owed at the start, even when the first read was short: after 1000 bytes the
      // next period makes 2764 due and asks for 1764.
      due = static_cast<size_t>(got);
    }
    drained += static_cast<size_t>(got);
    log_.add(buffer, static_cast<size_t>(got));
  }
}

// --- The beat test songs ----------------------------------------------------------

namespace {

// run_program(options), with `beside` on a thread of its own meanwhile.
ProgramRun run_beside(const ProgramOptions& options, const Heard& heard, const BesideARun& beside) {
  if (!beside) return run_program(options);
  std::atomic<bool> over{false};
  // Starts before the program does. `beside` has to return soon after `over` turns true, as the
  // join waits for it without limit.
  std::thread side([&] { beside(heard, over); });
  ProgramRun run = run_program(options);
  over = true;
  side.join();
  return run;
}

}  // namespace

PlayedRun play_on(SoundOutput output, ProgramOptions options, const std::string& folder,
                  const BesideARun& beside) {
  PlayedRun played;
  std::unique_ptr<SoundServer> server;
  if (output == SoundOutput::kPulseAudio) {
    if (!installed("pulseaudio parec")) {
      played.skipped = "pulseaudio is not installed";
      return played;
    }
    server = SoundServer::pulseaudio();
  } else if (output == SoundOutput::kPipeWire) {
    if (!installed("pipewire pipewire-pulse wireplumber dbus-daemon parec")) {
      played.skipped = "pipewire is not installed";
      return played;
    }
    server = SoundServer::pipewire(0);
  }
  // No server was made, so this is SDL's disk output.
  if (!server) {
    const std::string file = folder + "/sound.raw";
    for (const char* entry : {"PULSE_SERVER=unix:/nonexistent", "SDL_AUDIODRIVER=disk"}) {
      options.environment.emplace_back(entry);
    }
    options.environment.push_back("SDL_DISKAUDIOFILE=" + file);
    const Heard heard = {
        [&file] { return samples_of(read_file(file)); },
        [&file] {
          struct stat info {};
          // Four bytes to a stereo frame, and 0 until SDL has made the file.
          return stat(file.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) / 4 : 0;
        }};
    played.run = run_beside(options, heard, beside);
    played.sound = samples_of(read_file(file));
    return played;
  }
  played.started = server->ready();
  if (!played.started) return played;
  // Declared after the server and so destroyed before it: parec is ended while its server still
  // runs.
  Recorder recorder(*server, SoundClock::now());
  played.started = recorder.wait_until_flowing();
  if (!played.started) return played;
  // Added once the recording flows, so the program's first sound cannot come before the recorder
  // is listening.
  options.environment.insert(options.environment.begin(), server->environment().begin(),
                             server->environment().end());
  const Heard heard = {[&recorder] { return recorder.log().samples(); },
                       [&recorder] { return recorder.log().bytes() / 4; }};
  played.run = run_beside(options, heard, beside);
  // What was played up to the end has come once the monitor has delivered
  // a little more.
  recorder.wait_for_more(0.3);
  played.sound = recorder.log().samples();
  return played;
}

std::vector<size_t> heard_kicks(const std::vector<int16_t>& sound) {
  std::vector<size_t> kicks = onsets(sound, kKickLevel, kQuietBefore);
  const size_t kept = sound.size() / 2;
  // Frames less 66150, one and a half seconds: 10 s of sound keeps kicks before frame 374850. The
  // min stops the unsigned difference from wrapping, so shorter sound gives 0 and no kicks.
  const size_t heard_until = kept - std::min(kept, size_t{kSoundRate} * 3 / 2);
  kicks.erase(
      std::find_if(kicks.begin(), kicks.end(), [&](size_t at) { return at >= heard_until; }),
      kicks.end());
  return kicks;
}

std::string kicks_off(const std::vector<size_t>& kicks, size_t tolerance) {
  std::string off;
  // Starts with the step from the second kick to the third, so the first kick's place does not
  // matter. Fewer than three kicks give an empty text, so callers need to check the count as well.
  for (size_t i = 2; i < kicks.size(); ++i) {
    // Signed, as a kick may come early. A step of 21609 frames is 441 too long, reported as 10 ms.
    // One misplaced kick can give two lines, one for the step to it and one for the step after.
    const auto error = static_cast<long>(kicks[i] - kicks[i - 1]) - static_cast<long>(kBeatFrames);
    // With eight kicks to a pass, indexes 8, 16 and so on open a new pass. A kick missing from the
    // list shifts this mark for those after it.
    const bool end = i % 8 == 0;
    if (static_cast<size_t>(std::labs(error)) > tolerance) {
      off += "  the kick at " + std::to_string(static_cast<double>(kicks[i]) / kSoundRate) + " s" +
             (end ? ", after an end," : "") + " came " +
             std::to_string(static_cast<double>(error) * 1000 / kSoundRate) + " ms off\n";
    }
  }
  return off;
}
