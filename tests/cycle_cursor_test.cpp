// Tests of the cyclic cursor.
#include "toolkit/cycle_cursor.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace {

struct CursorDeleter {
  void operator()(CycleCursor* cursor) const { cursor_free(cursor); }
};
using CursorPtr = std::unique_ptr<CycleCursor, CursorDeleter>;

TEST(Cursor, NewCursorReadsZeroForEver) {
  CursorPtr cursor(cursor_new());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->element_size, 4);
  EXPECT_EQ(cursor->count, 1);
  EXPECT_EQ(cursor->step, 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cursor->position, 0);
    EXPECT_EQ(cursor_current_offset(cursor.get()), 0);
    cursor_step(cursor.get());
  }
}

TEST(Cursor, StepWrapsIntoTheTable) {
  static const int32_t table[30] = {};
  struct Case {
    int32_t count, position, step, expected;
  } const cases[] = {
      {30, 29, 1, 0},         {30, 0, -1, 29},        {30, 10, 65, 15}, {30, 10, -65, 5},
      {30, 10, 30, 10},       {30, 10, 0, 10},        {1, 0, 7, 0},     {1, 0, -7, 0},
      {30, 29, INT32_MAX, 6}, {30, 0, INT32_MIN, 22}, {30, 29, 29, 28}, {30, 0, -30, 0},
  };
  for (const Case& c : cases) {
    CursorPtr cursor(cursor_new());
    cursor_init(cursor.get(), table, 4, c.count, c.step);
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
  EXPECT_EQ(cursor_current(cursor.get()), reinterpret_cast<const unsigned char*>(text));
}

TEST(Cursor, ReadsOffsetsAtItsPosition) {
  static const int32_t table[] = {5, -6, 7};
  CursorPtr cursor(cursor_new());
  cursor_init(cursor.get(), table, 4, 3, -1);
  EXPECT_EQ(cursor_current_offset(cursor.get()), 5);
  cursor_step(cursor.get());
  EXPECT_EQ(cursor_current_offset(cursor.get()), 7);
  cursor_step(cursor.get());
  EXPECT_EQ(cursor_current_offset(cursor.get()), -6);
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

TEST(Cursor, FreeLeavesTheTableForOtherCursors) {
  static const char text[] = "abc";
  CycleCursor* first = cursor_new();
  CursorPtr second(cursor_new());
  cursor_init(first, text, 1, 3, 1);
  cursor_init(second.get(), text, 1, 3, 2);
  cursor_free(first);
  cursor_step(second.get());
  EXPECT_EQ(cursor_current_char(second.get()), 'c');
}

TEST(Cursor, EmptyOrNegativeCountNeverMoves) {
  static const int32_t table[1] = {};
  for (int32_t count : {0, -3}) {
    CursorPtr cursor(cursor_new());
    cursor_init(cursor.get(), table, 4, count, 1);
    cursor_step(cursor.get());
    EXPECT_EQ(cursor->position, 0) << "count " << count;
  }
}

}  // namespace
