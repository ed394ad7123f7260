// Tests of the streams over descriptors: every byte arrives, whatever the
// descriptor, and only a failure for good stops them.
#include "toolkit/fd_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "tests/test_support.h"
#include "toolkit/canvas.h"

namespace {

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int ends[2];
    if (pipe(ends) != 0) std::abort();
    read_end = ends[0];
    write_end = ends[1];
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  void close_write_end() {
    close(write_end);
    write_end = -1;
  }
};

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Frame k of `size` bytes: a newline, then the letter of k over and over.
std::string frame(int k, size_t size) {
  return "\n" + std::string(size - 1, static_cast<char>('a' + k % 26));
}

// Reads everything until the end, in small pieces with pauses between them:
// a slow reader, which keeps the pipe full for the writer.
std::string read_slowly(int fd) {
  std::string all;
  char piece[1000];
  for (ssize_t got; (got = read(fd, piece, sizeof piece)) != 0;) {
    if (got > 0) all.append(piece, static_cast<size_t>(got));
    usleep(200);
  }
  return all;
}

void expect_frames(const std::string& received, int frames, size_t size) {
  ASSERT_EQ(received.size(), static_cast<size_t>(frames) * size);
  for (int k = 0; k < frames; ++k) {
    ASSERT_EQ(received.substr(static_cast<size_t>(k) * size, size), frame(k, size))
        << "frame " << k;
  }
}

TEST(FdStream, EveryFrameArrivesWholeThroughANonBlockingPipe) {
  constexpr int kFrames = 40;
  constexpr size_t kFrameSize = 12000;  // 200 x 60
  Pipe pipe;
  set_nonblocking(pipe.write_end);
  std::string received;
  std::thread reader([&] { received = read_slowly(pipe.read_end); });
  FdStream* out = fdstream_open_writer(pipe.write_end, 64 * 1024);
  ASSERT_NE(out, nullptr);
  for (int k = 0; k < kFrames; ++k) {
    const std::string bytes = frame(k, kFrameSize);
    std::fwrite(bytes.data(), 1, bytes.size(), out->file);
    std::fflush(out->file);
  }
  EXPECT_EQ(out->error, 0);
  EXPECT_EQ(std::ferror(out->file), 0);
  fdstream_close(out);
  pipe.close_write_end();
  reader.join();
  expect_frames(received, kFrames, kFrameSize);
}

// The write system calls this thread has made so far, as the kernel counts
// them; -1 when it does not tell.
long long writes_made() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long long count = 0;
  while (io >> key >> count) {
    if (key == "syscw:") return count;
  }
  return -1;
}

// Everything the pipe holds now, without waiting for more.
std::string read_what_is_there(int fd) {
  set_nonblocking(fd);
  std::string all;
  char piece[65536];
  for (ssize_t got; (got = read(fd, piece, sizeof piece)) > 0;) {
    all.append(piece, static_cast<size_t>(got));
  }
  return all;
}

// A presented frame has left the stream when canvas_present returns, in one
// write when the stream's buffer holds it (all frames here but the first
// span several of the pieces the canvas gathers a frame in), and in as few
// writes of at most a buffer each when it does not.
TEST(FdStream, PresentedFrameLeavesAtOnceInOneWritePerBuffer) {
  ASSERT_GE(writes_made(), 0) << "the kernel does not count this thread's writes";
  struct Case {
    int32_t width, height;
    size_t buffer;
    long long writes;
  } const cases[] = {
      {80, 25, 64 * 1024, 1}, {97, 61, 64 * 1024, 1},   {200, 60, 64 * 1024, 1},
      {200, 60, 12000, 1},    {200, 100, 16 * 1024, 2}, {300, 200, 16 * 1024, 4},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height) +
                             ", a buffer of " + std::to_string(c.buffer);
    CanvasPtr canvas = make_canvas(c.width, c.height);
    fill_by_position(canvas.get());
    const std::string frame = presented(canvas.get());
    Pipe pipe;
    // Room for the whole frame, so that it leaves with no reader yet.
    ASSERT_GE(fcntl(pipe.write_end, F_SETPIPE_SZ, 1 << 20), static_cast<int>(frame.size()));
    FdStream* out = fdstream_open_writer(pipe.write_end, c.buffer);
    ASSERT_NE(out, nullptr);
    const long long before = writes_made();
    canvas_present(canvas.get(), out->file);
    const long long writes = writes_made() - before;
    EXPECT_EQ(read_what_is_there(pipe.read_end), frame) << name;
    EXPECT_EQ(writes, c.writes) << name;
    fdstream_close(out);
  }
}

std::atomic<int> interruptions{0};
void count_interruption(int) { ++interruptions; }

// Signals whose handlers do not restart system calls cut writes short or
// make them fail with EINTR: the writer carries on.
TEST(FdStream, InterruptedWritesCarryOn) {
  struct sigaction action {};
  action.sa_handler = count_interruption;  // no SA_RESTART
  struct sigaction previous {};
  sigaction(SIGUSR1, &action, &previous);
  constexpr int kFrames = 30;
  constexpr size_t kFrameSize = 100000;  // larger than the pipe
  Pipe pipe;
  std::string received;
  std::thread reader([&] { received = read_slowly(pipe.read_end); });
  const pthread_t writer_thread = pthread_self();
  std::atomic<bool> writing{true};
  std::thread interrupter([&] {
    while (writing) {
      pthread_kill(writer_thread, SIGUSR1);
      usleep(300);
    }
  });
  bool all_written = true;
  for (int k = 0; k < kFrames; ++k) {
    const std::string bytes = frame(k, kFrameSize);
    all_written = all_written && fd_write_all(pipe.write_end, bytes.data(), bytes.size());
  }
  writing = false;
  interrupter.join();
  pipe.close_write_end();
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(all_written);
  EXPECT_GT(interruptions.load(), 0);
  expect_frames(received, kFrames, kFrameSize);
}

TEST(FdStream, WriterThatFailsForGoodKeepsTheReason) {
  struct Case {
    const char* name;
    int fd;
    int error;
  };
  std::signal(SIGPIPE, SIG_IGN);
  Pipe closed;
  close(closed.read_end);
  closed.read_end = -1;
  const int full = open("/dev/full", O_WRONLY);
  const int read_only = open("/dev/null", O_RDONLY);
  const Case cases[] = {
      {"a pipe nobody reads", closed.write_end, EPIPE},
      {"a full device", full, ENOSPC},
      {"a descriptor open for reading only", read_only, EBADF},
  };
  for (const Case& c : cases) {
    FdStream* out = fdstream_open_writer(c.fd, 4096);
    ASSERT_NE(out, nullptr);
    std::fputs("some bytes", out->file);
    EXPECT_NE(std::fflush(out->file), 0) << c.name;
    EXPECT_NE(std::ferror(out->file), 0) << c.name;
    EXPECT_EQ(out->error, c.error) << c.name;
    fdstream_close(out);
  }
  close(full);
  close(read_only);
  std::signal(SIGPIPE, SIG_DFL);
}

// Whether thread `tid` of this process waits in poll, as the kernel tells.
bool waits_in_poll(pid_t tid) {
  std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(call >> number)) return false;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// Answers that come late to a non-blocking standard input are waited for,
// not taken for its end: they come once the reader has found the pipe
// empty and waits for it (ten seconds at most).
TEST(FdStream, ReaderWaitsForLateInput) {
  Pipe pipe;
  set_nonblocking(pipe.read_end);
  const pid_t reader = gettid();
  std::thread late_writer([&] {
    for (int i = 0; i < 10000 && !waits_in_poll(reader); ++i) usleep(1000);
    EXPECT_TRUE(fd_write_all(pipe.write_end, "1\n", 2));
    pipe.close_write_end();
  });
  FdStream* in = fdstream_open_reader(pipe.read_end);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(std::getc(in->file), '1');
  EXPECT_EQ(std::getc(in->file), '\n');
  EXPECT_EQ(std::getc(in->file), EOF);
  EXPECT_NE(std::feof(in->file), 0);
  EXPECT_EQ(in->error, 0);
  fdstream_close(in);
  late_writer.join();
}

TEST(FdStream, ReaderOfADirectoryKeepsTheReason) {
  const int folder = open("/", O_RDONLY | O_DIRECTORY);
  FdStream* in = fdstream_open_reader(folder);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(std::getc(in->file), EOF);
  EXPECT_NE(std::ferror(in->file), 0);
  EXPECT_EQ(in->error, EISDIR);
  fdstream_close(in);
  close(folder);
}

}  // namespace
