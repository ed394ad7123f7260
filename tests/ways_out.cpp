#include "tests/ways_out.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "tests/dialogue_texts.h"
#include "tests/in_place_bytes.h"
#include "tests/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// A frame of 80 x 25, and the banner of `intro` before the frames.
constexpr size_t kFrameBytes = size_t{80} * 25;
const std::string kBanner = texts::banner("\33[33m", "\33[34m");
using in_place::kFrameEnd;
using in_place::kGiveBack;

// How long the test waits for what it reads, at most.
constexpr int kReadWaitMs = 20000;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Appends what `fd` delivers to `into` until it holds `size` bytes (false
// when the program ends or stops writing first), or to its end when `size`
// is npos.
bool read_to(int fd, std::string* into, size_t size) {
  char buffer[65536];
  while (into->size() < size) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, kReadWaitMs) <= 0) return false;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// The program's standard output as the test reads it: a FIFO of plain
// frames, or a terminal with the frames in place.
class Screen {
 public:
  explicit Screen(const std::string& folder, bool in_place) {
    if (in_place) {
      terminal_ = std::make_unique<Terminal>(80, 25);
      return;
    }
    fifo_ = folder + "/frames";
    if (mkfifo(fifo_.c_str(), 0600) != 0) std::abort();
    // Opened without waiting for the writer, so that the program's open of
    // it does not wait either; then read with waits.
    fd_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) std::abort();
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  ~Screen() { close_reader(); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void give_to(ProgramOptions* o) const {
    if (terminal_ != nullptr) {
      o->in_file = terminal_->name();
      o->out_file = terminal_->name();
    } else {
      o->out_file = fifo_;
    }
  }

  // Reads until the banner and `frames` frames have come.
  bool read_frames(size_t frames) {
    if (terminal_ == nullptr) return read_to(fd_, &shown_, kBanner.size() + frames * kFrameBytes);
    if (frames_ == 0) shown_ += terminal_->read(kBanner.size());
    for (; frames_ < frames; ++frames_) {
      const std::string frame = terminal_->read_until(kFrameEnd);
      shown_ += frame;
      if (frame.size() < kFrameEnd.size() ||
          frame.compare(frame.size() - kFrameEnd.size(), kFrameEnd.size(), kFrameEnd) != 0) {
        return false;
      }
    }
    return true;
  }

  // Reads what comes until the program has ended (in place: until the
  // terminal is given back).
  void read_rest() {
    if (terminal_ != nullptr) {
      shown_ += terminal_->read_until(kGiveBack);
    } else if (fd_ >= 0) {
      (void)read_to(fd_, &shown_, std::string::npos);
    }
  }

  void type(const std::string& keys) const { terminal_->type(keys); }

  // Takes the reader away: the program's next write fails.
  void close_reader() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  const std::string& shown() const { return shown_; }

 private:
  std::unique_ptr<Terminal> terminal_;
  std::string fifo_;
  int fd_ = -1;
  std::string shown_;
  size_t frames_ = 0;
};

}  // namespace

const char* way_out_name(WayOut way) {
  switch (way) {
    case WayOut::kFrameCount:
      return "FrameCount";
    case WayOut::kQuit:
      return "QInPlace";
    case WayOut::kFailedWrite:
      return "FailedWrite";
    case WayOut::kTerminate:
      return "Sigterm";
  }
  return "";
}

void PrintTo(WayOut way, std::ostream* os) { *os << way_out_name(way); }

WayOutRun run_to_way_out(ProgramOptions o, WayOut way, const WayOutSteps& steps) {
  o.arguments.insert(o.arguments.end(), {"-s", "80x25", "-r", "25"});
  if (way == WayOut::kFrameCount) {
    o.arguments.insert(o.arguments.end(), {"-n", std::to_string(steps.way_out_frame)});
  }
  if (way == WayOut::kQuit) o.arguments.emplace_back("-i");
  // A reader that goes away is then a failed write, reported, rather than
  // SIGPIPE.
  o.ignore_sigpipe = way == WayOut::kFailedWrite;
  o.time_limit_ms = 20000 + static_cast<int>(steps.way_out_frame) * 40;
  Screen screen(o.folder, way == WayOut::kQuit);
  screen.give_to(&o);
  std::atomic<int> pid{0};
  o.act_at = 0;  // at once: standard output is not the pipe that run_program reads
  o.act = [&pid](int started) { pid = started; };

  WayOutRun result;
  Clock::time_point ended{};
  std::thread program([&result, &o, &ended] {
    result.run = run_program(o);
    ended = Clock::now();
  });
  while (pid == 0) usleep(1000);

  std::thread state;
  std::thread end_step;
  bool reached = screen.read_frames(steps.state_frame);
  if (reached && steps.state) {
    state = std::thread([&result, &steps, &pid] { result.state_came = steps.state(pid); });
  }
  reached = reached && screen.read_frames(steps.way_out_frame);
  if (state.joinable()) state.join();
  Clock::time_point way_out{};
  if (reached) {
    switch (way) {
      case WayOut::kFrameCount:
        break;  // the last frame has come
      case WayOut::kQuit:
        screen.type("q");
        break;
      case WayOut::kFailedWrite:
        screen.close_reader();
        break;
      case WayOut::kTerminate:
        kill(pid, SIGTERM);
        break;
    }
    way_out = Clock::now();
    if (steps.as_it_ends) end_step = std::thread(steps.as_it_ends, static_cast<int>(pid));
  }
  screen.read_rest();
  program.join();
  if (end_step.joinable()) end_step.join();
  result.shown = screen.shown();
  if (reached) result.took = seconds_between(way_out, ended);
  return result;
}

void expect_way_out(const WayOutRun& r, WayOut way, const std::string& music_errors) {
  ASSERT_GE(r.took, 0) << "the way out was not reached: " << r.shown.size()
                       << " bytes of output; standard error:\n"
                       << r.run.err;
  std::printf("ended %.3f s after the way out\n", r.took);
  EXPECT_FALSE(r.run.stopped) << "it did not end: the test ended it";
  EXPECT_LE(r.took, kWayOutSeconds) << "it ended " << r.took << " s after the way out";
  std::string errors = music_errors;
  switch (way) {
    case WayOut::kFrameCount:
    case WayOut::kQuit:
      EXPECT_EQ(r.run.end_signal, 0);
      EXPECT_EQ(r.run.exit_status, 0);
      break;
    case WayOut::kFailedWrite:
      EXPECT_EQ(r.run.end_signal, 0);
      EXPECT_EQ(r.run.exit_status, 1);
      errors += "intro: cannot write to standard output: Broken pipe\n";
      break;
    case WayOut::kTerminate:
      EXPECT_EQ(r.run.end_signal, SIGTERM);
      break;
  }
  EXPECT_EQ(r.run.err, errors);
  if (way == WayOut::kQuit) {
    const std::string& shown = r.shown;
    EXPECT_TRUE(shown.size() >= kGiveBack.size() &&
                shown.compare(shown.size() - kGiveBack.size(), kGiveBack.size(), kGiveBack) == 0)
        << "the terminal was not given back";
  }
}
