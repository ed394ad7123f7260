// Tests of the text measures and the whole-file utilities.
#include "toolkit/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "tests/process.h"

namespace {

TEST(Text, Measures) {
  struct Case {
    const char* text;
    int32_t longest, lines, length;
  } const cases[] = {
      {"", 0, 1, 0},
      {"xyz", 0, 1, 3},
      {"ab\ncdef", 2, 2, 7},
      {"ab\ncdef\n", 4, 3, 8},
      {"12345\n123456789\n12\n", 9, 4, 19},
      {"ab\r\ncd\r\n", 3, 3, 8},
      {"\n\n", 0, 3, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_longest_line(c.text), c.longest) << '"' << c.text << '"';
    EXPECT_EQ(text_line_count(c.text), c.lines) << '"' << c.text << '"';
    EXPECT_EQ(text_length(c.text), c.length) << '"' << c.text << '"';
  }
}

// A fresh folder for the file tests, removed with its files afterwards.
class Files : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return folder_.path() + "/" + name; }
  TempFolder folder_;
};

TEST_F(Files, WriteThenReadGivesTheTextBack) {
  const std::string file = path("logo.txt");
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
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read[0], '\0');
  std::free(read);
}

TEST_F(Files, ReadKeepsBytesAfterANulAndTerminates) {
  const std::string file = path("nul");
  FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite("ab\0cd", 1, 5, out);
  std::fclose(out);
  char* read = file_read_all(file.c_str());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::string(read, 6), std::string("ab\0cd\0", 6));
  EXPECT_EQ(text_length(read), 2);
  std::free(read);
}

TEST_F(Files, FailuresAreReportedWithTheSystemsReason) {
  const std::string missing = path("missing.txt");
  errno = 0;
  EXPECT_EQ(file_size(missing.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(file_read_all(missing.c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);

  errno = 0;
  EXPECT_EQ(file_read_all(folder_.path().c_str()), nullptr);
  EXPECT_EQ(errno, EISDIR);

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

TEST(FileErrors, WriteToAFullDeviceFails) {
  errno = 0;
  EXPECT_FALSE(file_write_all("some bytes", "/dev/full"));
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
