// Tests of the cyclic cursor.
#include "toolkit/cycle_cursor.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

// Checks a cursor that walks a table in a circle: new cursors, wrapping by positive, negative and
// huge steps, rebinding, freeing and empty tables. Each test makes a cursor, binds it to a table
// that must outlive its use, then steps it and compares the position or the element read. The
// deleter here lets a unique_ptr hand the cursor to cursor_free, so it is released even when an
// ASSERT leaves the test early.
struct CursorDeleter {
  void operator()(CycleCursor* cursor) const { cursor_free(cursor); }
};
using CursorPtr = std::unique_ptr<CycleCursor, CursorDeleter>;

TEST(Cursor, NewCursorReadsZeroForEver) {
  CursorPtr cursor(cursor_new());
  ASSERT_NE(cursor, nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cursor->position, 0) << "after " << i << " steps";
    EXPECT_EQ(cursor_current_offset(cursor.get()), 0) << "after " << i << " steps";
    cursor_step(cursor.get());
  }
}

// Only the position is compared, so the table can be all zeros. A negative sum wraps upwards: 10 -
// 65 = -55, and adding 60 gives 5.
TEST(Cursor, StepWrapsIntoTheTable) {
  static const int32_t table[30] = {};
  struct Case {
    int32_t count, position, step, expected;
  } const cases[] = {
      {30, 29, 1, 0},         {30, 0, -1, 29},        {30, 10, 65, 15}, {30, 10, -65, 5},
      {30, 10, 30, 10},       {30, 10, 0, 10},        {1, 0, 7, 0},     {1, 0, -7, 0},
      {30, 29, INT32_MAX, 6}, {30, 0, INT32_MIN, 22}, {30, 29, 29, 28}, {30, 0, -30, 0},
  };
  // INT32_MAX leaves 7 over 30, so from 29 it lands on 36 - 30 = 6; INT32_MIN leaves -8, so from 0
  // it lands on 22. Adding such a step to the position in 32 bits could overflow.
  for (const Case& c : cases) {
    CursorPtr cursor(cursor_new());
    cursor_init(cursor.get(), table, 4, c.count, c.step);
    // Set after cursor_init, which puts the position back to 0.
    cursor->position = c.position;
    cursor_step(cursor.get());
    EXPECT_EQ(cursor->position, c.expected)
        << "count " << c.count << " position " << c.position << " step " << c.step;
  }
}

TEST(Cursor, TextComesBackToItsFirstByteAfterItsLength) {
  static const char text[] = "0123456789012345678901234567890";  // 31 bytes
  CursorPtr cursor(cursor_new());
  cursor_init(cursor.get(), text, 1, 31, 1);
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(cursor_current_char(cursor.get()), text[i]);
    cursor_step(cursor.get());
  }
  // Compares addresses, since the text's last byte is a '0' like its first and the character alone
  // could not tell them apart.
  EXPECT_EQ(cursor_current(cursor.get()), reinterpret_cast<const unsigned char*>(text));
}

TEST(Cursor, WalksOffsetsBackwardsWithANegativeStep) {
  static const int32_t table[] = {5, -6, 7};
  CursorPtr cursor(cursor_new_over(table, 4, 3, -1));
  ASSERT_NE(cursor, nullptr);
  // Step -1 visits positions 0, 2, 1 and 0 again.
  for (int32_t expected : {5, 7, -6, 5}) {
    EXPECT_EQ(cursor_current_offset(cursor.get()), expected);
    cursor_step(cursor.get());
  }
}

TEST(Cursor, RebindingStartsAgainAtTheFirstElement) {
  static const int32_t table[] = {1, 2, 3};
  CursorPtr cursor(cursor_new());
  cursor_init(cursor.get(), table, 4, 3, 1);
  cursor_step(cursor.get());
  cursor_step(cursor.get());
  cursor_init(cursor.get(), table, 4, 3, 1);
  EXPECT_EQ(cursor->position, 0);
  EXPECT_EQ(cursor_current_offset(cursor.get()), 1);
}

// The table lives on the heap, so a cursor_free that released or wrote it
// would show as a double free or a changed table (and under the sanitizers
// as a use after free).
TEST(Cursor, FreeLeavesTheTableForOtherCursors) {
  const std::vector<int32_t> kept = {3, 1, 4, 1, 5, 9, 2, 6};
  std::vector<int32_t> table = kept;
  // A plain pointer, because this cursor is freed halfway through while the second goes on reading
  // the same table.
  CycleCursor* first = cursor_new_over(table.data(), 4, 8, 3);
  CursorPtr second(cursor_new_over(table.data(), 4, 8, 1));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  cursor_step(first);
  cursor_free(first);
  for (int32_t expected : kept) {
    EXPECT_EQ(cursor_current_offset(second.get()), expected);
    cursor_step(second.get());
  }
  EXPECT_EQ(table, kept);
}

TEST(Cursor, EmptyOrNegativeCountNeverMoves) {
  // A count of 0 would make a remainder by the count a division by zero, so the step has to leave
  // the position alone.
  static const int32_t table[1] = {};
  for (int32_t count : {0, -3}) {
    CursorPtr cursor(cursor_new());
    cursor_init(cursor.get(), table, 4, count, 1);
    cursor_step(cursor.get());
    EXPECT_EQ(cursor->position, 0) << "count " << count;
  }
}

}  // namespace
