// cycle_cursor.cpp - the cyclic cursor over texts and offset tables.
#include "toolkit/cycle_cursor.h"

#include <cstdlib>

namespace {

// The table of a cursor fresh from cursor_new: two 32-bit zeros. It is shared
// and never written, so nothing has to release it when a cursor is rebound.
constexpr int32_t kZeroOffsets[2] = {0, 0};

}  // namespace

CycleCursor* cursor_new() {
  auto* cursor = static_cast<CycleCursor*>(std::calloc(1, sizeof(CycleCursor)));
  if (cursor == nullptr) return nullptr;
  cursor->element_size = 4;
  cursor->count = 1;
  cursor->data = reinterpret_cast<const unsigned char*>(kZeroOffsets);
  cursor->position = 0;
  cursor->step = 1;
  return cursor;
}

void cursor_free(CycleCursor* cursor) { std::free(cursor); }

void cursor_init(CycleCursor* cursor, const void* data, int32_t element_size,
                 int32_t count, int32_t step) {
  cursor->data = static_cast<const unsigned char*>(data);
  cursor->element_size = element_size;
  cursor->count = count;
  cursor->step = step;
  cursor->position = 0;
}

void cursor_step(CycleCursor* cursor) {
  const int32_t count = cursor->count;
  if (count < 1) return;
  // Taken in 64 bits, so no step can overflow. A step smaller than the table
  // needs one subtraction or addition; any other is reduced by one division,
  // which gives the same non-negative remainder.
  int64_t position = static_cast<int64_t>(cursor->position) + cursor->step;
  if (position >= count) {
    position -= count;
  } else if (position < 0) {
    position += count;
  }
  if (position < 0 || position >= count) {
    position %= count;
    if (position < 0) position += count;
  }
  cursor->position = static_cast<int32_t>(position);
}
