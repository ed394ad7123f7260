// Tests of whole writes against what no real descriptor here can be made to
// do: a write that takes no byte and reports no error. The program links a
// `write` of its own in place of the C library's; every other descriptor's
// writes go to the system unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "toolkit/fd_stream.h"

namespace {

// The descriptor whose writes take nothing (-1: none), and how many such
// writes were made. Past kPatience of them a write fails with EIO instead,
// so that a writer that would ask for ever ends with the wrong reason.
std::atomic<int> writes_take_nothing{-1};
std::atomic<int> writes_that_took_nothing{0};
constexpr int kPatience = 1000;

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  if (fd == writes_take_nothing) {
    if (++writes_that_took_nothing > kPatience) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  return syscall(SYS_write, fd, bytes, size);
}

namespace {

// A descriptor of its own whose every write takes nothing, for one test.
class NothingTaken : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    writes_that_took_nothing = 0;
    writes_take_nothing = fd_;
  }
  void TearDown() override {
    writes_take_nothing = -1;
    close(fd_);
  }
  int fd_ = -1;
};

// Asked once, not again: the write fails for good, with ENOSPC.
TEST_F(NothingTaken, WriteAllFailsAtOnce) {
  errno = 0;
  EXPECT_FALSE(fd_write_all(fd_, "some bytes", 10));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(writes_that_took_nothing, 1);
}

// A stream over such a descriptor keeps the reason and fails from then on.
TEST_F(NothingTaken, StreamKeepsTheReason) {
  FdStream* out = fdstream_open_writer(fd_, 4096);
  ASSERT_NE(out, nullptr);
  std::fputs("a frame", out->file);
  EXPECT_NE(std::fflush(out->file), 0);
  EXPECT_NE(std::ferror(out->file), 0);
  EXPECT_EQ(out->error, ENOSPC);
  std::fputs("the next frame", out->file);
  EXPECT_NE(std::fflush(out->file), 0);
  EXPECT_EQ(writes_that_took_nothing, 1);
  fdstream_close(out);
}

}  // namespace
