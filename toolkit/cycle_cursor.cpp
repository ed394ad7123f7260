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

CycleCursor* cursor_new_over(const void* data, int32_t element_size, int32_t count, int32_t step) {
  CycleCursor* cursor = cursor_new();
  if (cursor != nullptr) cursor_init(cursor, data, element_size, count, step);
  return cursor;
}

void cursor_free(CycleCursor* cursor) { std::free(cursor); }

void cursor_init(CycleCursor* cursor, const void* data, int32_t element_size, int32_t count,
                 int32_t step) {
  cursor->data = static_cast<const unsigned char*>(data);
  cursor->element_size = element_size;
  cursor->count = count;
  cursor->step = step;
  cursor->position = 0;
}
