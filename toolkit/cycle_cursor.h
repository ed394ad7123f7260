// cycle_cursor.h - walks a table of equal-sized elements round and round.
//
// A CycleCursor holds the index of the current element of a table and a
// signed step; cursor_step adds the step and wraps the index back into
// [0, count). It deals in addresses and element sizes only: texts are walked
// with 1-byte elements, offset tables with 4-byte signed 32-bit elements, and
// the caller reads the element at cursor_current with the width it bound.
//
// Invariants: `position` is in [0, count) after cursor_init and every
// cursor_step, provided `count` >= 1. The effects never move their cursors
// when they draw: they walk copies of them. Only their step operations step
// the cursors themselves.
//
// Ownership: the holder of the cursor (an effect, or whoever put the cursor
// into one) releases it with cursor_free. The cursor never owns the table it
// walks: static tables and the scene's texts outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct CycleCursor {
  int32_t element_size;       // bytes per element: 1 for a text, 4 for offsets
  int32_t count;              // elements in the table, at least 1
  int32_t position;           // index of the current element
  int32_t step;               // added to position by cursor_step; any sign
  const unsigned char* data;  // element 0 of the table (not owned)
};

// Makes a cursor that is usable at once: element size 4, count 1, step 1,
// position 0, over a shared table of 32-bit zeros, so it reads offset 0
// forever. Returns null when memory runs out.
[[nodiscard]] CycleCursor* cursor_new();

// Makes a cursor bound to a table at once: cursor_new, then cursor_init.
// Returns null when memory runs out.
[[nodiscard]] CycleCursor* cursor_new_over(const void* data, int32_t element_size, int32_t count,
                                           int32_t step);

// Releases the cursor record alone; the table it walks is untouched.
void cursor_free(CycleCursor* cursor);

// Binds the cursor to `count` elements of `element_size` bytes at `data`,
// with `step`, and starts again at element 0. Nothing is released.
void cursor_init(CycleCursor* cursor, const void* data, int32_t element_size, int32_t count,
                 int32_t step);

// Adds the step to the position and wraps it into [0, count): the
// non-negative remainder of the sum, for any step of either sign. A cursor
// whose count is below 1 has no element to move to and stays where it is.
// Inline: the effects step their cursors once per drawn column or line.
inline void cursor_step(CycleCursor* cursor) {
  const int32_t count = cursor->count;
  if (count < 1) return;
  const auto table = static_cast<uint32_t>(count);
  const auto step = static_cast<uint32_t>(cursor->step);
  if (step < table) {
    // The steps the scene uses, 0 <= step < count: one subtraction at most
    // (in unsigned arithmetic, which cannot overflow for these values).
    uint32_t position = static_cast<uint32_t>(cursor->position) + step;
    if (position >= table) position -= table;
    cursor->position = static_cast<int32_t>(position);
    return;
  }
  // Any other step, negative or larger than the table: the non-negative
  // remainder of the sum, taken in 64 bits.
  int64_t position = (int64_t{cursor->position} + cursor->step) % count;
  if (position < 0) position += count;
  cursor->position = static_cast<int32_t>(position);
}

// Address of the current element: data + position * element_size.
inline const unsigned char* cursor_current(const CycleCursor* cursor) {
  return cursor->data + static_cast<std::ptrdiff_t>(cursor->position) * cursor->element_size;
}

// The current element of a text cursor, as a character.
inline char cursor_current_char(const CycleCursor* cursor) {
  return static_cast<char>(*cursor_current(cursor));
}

// The current element of an offset-table cursor, as a signed 32-bit value.
inline int32_t cursor_current_offset(const CycleCursor* cursor) {
  int32_t value;
  std::memcpy(&value, cursor_current(cursor), sizeof value);
  return value;
}
