// Tests of the whole-file utilities: loading regular files only, read to
// their end, with a limit, and never a hang; reading, writing and sizes.
#include "toolkit/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/process.h"
#include "toolkit/text.h"

namespace {

// A fresh folder for the file tests, removed with its files afterwards.
class Files : public ::testing::Test {
 protected:
  // The result is a temporary: path(...).c_str() is valid only until the end of the full
  // expression, so tests that use a path in several statements keep the string.
  std::string path(const char* name) const { return folder_.path() + "/" + name; }
  TempFolder folder_;
};
// Adds nothing to the fixture; it gives the loading tests a suite name of their own.
class FileLoad : public Files {};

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
    // The limit is inclusive: 10 bytes load under a limit of 10, while the refusal test below has
    // 11 bytes fail under the same limit.
    const FileData data = file_load(path("file").c_str(), c.limit);
    ASSERT_NE(data.bytes, nullptr) << c.name;
    EXPECT_EQ(data.failure, FileFailure::kNone) << c.name;
    EXPECT_EQ(std::string(data.bytes, static_cast<size_t>(data.size)), c.bytes) << c.name;
    // The terminator lies just past the counted bytes, so the buffer holds size + 1; for the empty
    // file it is bytes[0].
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
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);  // nobody writes to it
  folder_.write("eleven", std::string(11, 'z'));
  folder_.write("sparse", "");
  // Extends the empty file to 2^30 bytes, 1024 times its limit of 2^20, without storing that much
  // data.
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
    // A refusal leaves no buffer, so this loop has nothing to free.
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
  // Cleared first, so that the EINVAL checked below cannot be left over from an earlier call.
  errno = 0;
  EXPECT_EQ(file_read_all("/dev/zero"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(Files, WriteThenReadGivesTheTextBack) {
  const std::string file = path("logo.txt");
  // CRLF, a byte above 127 and a control byte must all survive unchanged. The text is 25 bytes
  // long, and sizeof counts 26 with its NUL, hence the - 1 below.
  const char text[] = "line one\r\nline two\n\xE9\x01 end";
  ASSERT_TRUE(file_write_all(text, file.c_str()));
  EXPECT_EQ(file_size(file.c_str()), static_cast<int32_t>(sizeof text - 1));
  char* read = file_read_all(file.c_str());
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read, text);
  std::free(read);
}

TEST_F(Files, ReadingAnEmptyFileGivesTheEmptyText) {
  const std::string file = path("empty");
  ASSERT_TRUE(file_write_all("", file.c_str()));
  EXPECT_EQ(file_size(file.c_str()), 0);
  char* read = file_read_all(file.c_str());
  // An empty file is a success: a buffer holding just the terminator, not the null pointer that
  // stands for failure.
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read[0], '\0');
  std::free(read);
}

TEST_F(Files, ReadKeepsBytesAfterANulAndTerminates) {
  const std::string file = path("nul");
  // Written with stdio because file_write_all takes a C string without a length, which cannot
  // carry a NUL inside.
  FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite("ab\0cd", 1, 5, out);
  std::fclose(out);
  char* read = file_read_all(file.c_str());
  ASSERT_NE(read, nullptr);
  // Compares 6 bytes, the file's 5 and the added terminator, whereas text_length stops at the
  // first NUL and gives 2.
  EXPECT_EQ(std::string(read, 6), std::string("ab\0cd\0", 6));
  EXPECT_EQ(text_length(read), 2);
  std::free(read);
}

TEST_F(Files, FailuresAreReportedWithTheSystemsReason) {
  const std::string missing = path("missing.txt");
  errno = 0;
  // Failure is -1 because 0 is a valid size, that of an empty file.
  EXPECT_EQ(file_size(missing.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(file_read_all(missing.c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);

  errno = 0;
  EXPECT_EQ(file_read_all(folder_.path().c_str()), nullptr);
  EXPECT_EQ(errno, EISDIR);

  // The parent folders do not exist, and writing must fail rather than create them.
  const std::string nowhere = path("no/such/folder.txt");
  errno = 0;
  EXPECT_FALSE(file_write_all("x", nowhere.c_str()));
  EXPECT_EQ(errno, ENOENT);
}

// The largest size told is 2^31 - 2 bytes; from 2^31 - 1 on, a file is too
// large, for its size and for reading it whole (sparse files: nothing is
// read).
TEST_F(Files, SizesFromTwoToTheThirtyFirstLessOneAreTooLarge) {
  const std::string file = path("sparse");
  ASSERT_TRUE(file_write_all("", file.c_str()));
  // At 2147483646 bytes, the size plus a terminator still fits in int32_t; the next truncate adds
  // the one byte that is refused.
  ASSERT_EQ(truncate(file.c_str(), INT32_MAX - 1), 0);
  EXPECT_EQ(file_size(file.c_str()), INT32_MAX - 1);
  ASSERT_EQ(truncate(file.c_str(), INT32_MAX), 0);
  errno = 0;
  EXPECT_EQ(file_size(file.c_str()), -1);
  EXPECT_EQ(errno, EFBIG);
  errno = 0;
  EXPECT_EQ(file_read_all(file.c_str()), nullptr);
  EXPECT_EQ(errno, EFBIG);
}

// Opening /dev/full succeeds and writing to it gives ENOSPC. With buffered output so short a text
// may fail only at the flush or close, so the result has to cover those too.
TEST(FileErrors, WriteToAFullDeviceFails) {
  errno = 0;
  EXPECT_FALSE(file_write_all("some bytes", "/dev/full"));
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
