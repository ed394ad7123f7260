// Tests of loading whole files: regular files only, read to their end, with
// a limit, and never a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/process.h"
#include "toolkit/text.h"

namespace {

// Checks whole-file loading against real entries in a temporary folder. A test typically creates
// an entry, builds its path and hands it to file_load with a byte limit, then compares the
// returned bytes, size and failure with what it put there. A load that succeeds gives a buffer the
// test must free; a refused one gives a null pointer, a failure kind and a text for it. googletest
// builds a new fixture for each test, so the tests share no files.
class FileLoad : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return folder_.path() + "/" + name; }
  TempFolder folder_;
};

TEST_F(FileLoad, RegularFilesLoadWholeUpToTheLimit) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t limit;
  } const cases[] = {
      {"text", "line one\nline two\n", 100},
      {"empty", "", 100},
      {"NUL bytes inside", std::string("ab\0cd", 5), 100},
      {"exactly the limit", std::string(10, 'x'), 10},
      {"larger than a first guess", std::string(70000, 'y'), 1 << 20},
  };
  for (const Case& c : cases) {
    folder_.write("file", c.bytes);
    const FileData data = file_load(path("file").c_str(), c.limit);
    ASSERT_NE(data.bytes, nullptr) << c.name;
    EXPECT_EQ(data.failure, FileFailure::kNone) << c.name;
    // Built from the size, not from the terminator: "ab\0cd" has to compare as 5 bytes, where a
    // plain C string would stop after 2.
    EXPECT_EQ(std::string(data.bytes, static_cast<size_t>(data.size)), c.bytes) << c.name;
    EXPECT_EQ(data.bytes[data.size], '\0') << c.name;
    EXPECT_STREQ(file_failure_text(data), "") << c.name;
    std::free(data.bytes);
  }
}

// A file of /proc tells a size of 0 but has content: it is read to its end.
TEST_F(FileLoad, ProcFileIsReadToItsEnd) {
  const FileData data = file_load("/proc/self/status", 1 << 20);
  ASSERT_NE(data.bytes, nullptr);
  EXPECT_NE(std::string(data.bytes).find("Name:"), std::string::npos);
  std::free(data.bytes);
}

TEST_F(FileLoad, AnythingElseIsRefusedWithAReasonAndAtOnce) {
  // Opening a FIFO for reading in blocking mode waits for a writer, so a loader that did so would
  // hang here.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);  // nobody writes to it
  folder_.write("eleven", std::string(11, 'z'));
  folder_.write("sparse", "");
  // Sets the length to 2^30 bytes without writing data, so the file passes its 2^20 limit by size
  // alone.
  ASSERT_EQ(truncate(path("sparse").c_str(), 1 << 30), 0);
  struct Case {
    std::string path;
    int32_t limit;
    FileFailure failure;
    const char* text;
  } const cases[] = {
      {path("missing"), 100, FileFailure::kSystem, "No such file or directory"},
      {folder_.path(), 100, FileFailure::kSystem, "Is a directory"},
      {path("fifo"), 100, FileFailure::kNotRegular, "not a regular file"},
      {"/dev/zero", 100, FileFailure::kNotRegular, "not a regular file"},
      {path("eleven"), 10, FileFailure::kTooLarge, "too large"},
      {path("sparse"), 1 << 20, FileFailure::kTooLarge, "too large"},
  };
  for (const Case& c : cases) {
    const FileData data = file_load(c.path.c_str(), c.limit);
    EXPECT_EQ(data.bytes, nullptr) << c.path;
    EXPECT_EQ(data.failure, c.failure) << c.path;
    EXPECT_STREQ(file_failure_text(data), c.text) << c.path;
  }
}

TEST_F(FileLoad, ReadAllGivesATextOrTheSystemsReason) {
  folder_.write("logo", "ab\ncd\n");
  char* text = file_read_all(path("logo").c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "ab\ncd\n");
  std::free(text);
  errno = 0;
  EXPECT_EQ(file_read_all("/dev/zero"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
