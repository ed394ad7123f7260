// Tests of the text measures.
#include "toolkit/text.h"

#include <gtest/gtest.h>

namespace {

// Only a line ended by a newline counts towards the longest, so the unended "cdef" leaves 2. A
// carriage return counts as a byte of its line. The line count is newlines plus one.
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

}  // namespace
