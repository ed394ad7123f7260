// wave_scroller.cpp - a text line on a column wave and a row wave.
#include "effects/wave_scroller.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "toolkit/text.h"

const char scroll_default_text[] = "A waved scroll's default text. ";

const int32_t scroll_wave_x[] = {
    0, 1,  2,  3,  4,  4,  5,  5,  5,  5,  4,  4,  3,  2,  1,
    0, -1, -2, -3, -4, -4, -5, -5, -5, -5, -4, -4, -3, -2, -1,
};
const int32_t scroll_wave_x_count = sizeof scroll_wave_x / sizeof scroll_wave_x[0];

const int32_t scroll_wave_y[] = {
    0,  1,  2,  2,  3,  3,  3,  4,  4,  4,  4,  4,  4,  3,  3,  3,  2,  2,  1,  0,  -1, -2, -2, -3,
    -3, -3, -4, -4, -4, -4, -4, -4, -3, -3, -3, -2, -2, -1, 0,  1,  1,  2,  2,  3,  3,  3,  3,  3,
    3,  2,  2,  1,  1,  0,  -1, -1, -2, -2, -3, -3, -3, -3, -3, -3, -2, -2, -1, -1, 0,  1,  1,  2,
    2,  2,  2,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  2,  2,  2,  2,  1,  1,  0,  -1, -1,
    -2, -2, -2, -2, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -2, -2, -2, -2, -1, -1,
};
const int32_t scroll_wave_y_count = sizeof scroll_wave_y / sizeof scroll_wave_y[0];

namespace {

// The 32-bit offset at element `index` of an offset table.
int32_t offset_at(const unsigned char* table, size_t index) {
  int32_t value;
  std::memcpy(&value, table + index * sizeof value, sizeof value);
  return value;
}

// Whether all `count` offsets of `table` equal `value`. Every offset is read,
// with no early exit, so the compiler compares many at a time.
bool offsets_all(const unsigned char* table, size_t count, int32_t value) {
  int32_t differ = 0;
  for (size_t i = 0; i < count; ++i) differ |= offset_at(table, i) ^ value;
  return differ == 0;
}

// The lowest and the highest of `count` offsets of `table`.
struct OffsetRange {
  int32_t low;
  int32_t high;
};
OffsetRange offset_range(const unsigned char* table, size_t count) {
  OffsetRange range = {offset_at(table, 0), offset_at(table, 0)};
  for (size_t i = 1; i < count; ++i) {
    range.low = std::min(range.low, offset_at(table, i));
    range.high = std::max(range.high, offset_at(table, i));
  }
  return range;
}

// Draws `count` consecutive indices of the line in which no cursor wraps:
// index j puts chars[j] in column `column` + j + dx[j], row `row` + dy[j],
// when that cell lies on the canvas. Kept out of line: inlined into the loop
// over the runs, GCC's jump threading tangles its loops so that none of them
// is vectorised any more. Built twice, as the canvas's bulk helpers are
// (toolkit/canvas.cpp), and so not under ThreadSanitizer.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
[[gnu::noinline]] void
draw_run(Canvas* canvas, int64_t column, int64_t row, const char* chars, const unsigned char* dxs,
         const unsigned char* dys, size_t count) {
  const int64_t width = canvas->width;
  const int64_t height = canvas->height;
  if (!offsets_all(dxs, count, 0)) {
    // Any column wave: index by index, in order, since where the offset
    // falls two indices land on one cell and the later one stays.
    for (size_t j = 0; j < count; ++j) {
      const int64_t x = column + static_cast<int64_t>(j) + offset_at(dxs, j);
      const int64_t y = row + offset_at(dys, j);
      if (x >= 0 && x < width && y >= 0 && y < height) {
        canvas->cells[x + y * width] = canvas_cell_of(chars[j]);
      }
    }
    return;
  }
  // No column wave: index j lands in column `column` + j, so no two indices
  // share a cell and their order does not matter. Only the indices whose
  // column lies on the canvas are visited, and the rows are tested once for
  // the whole run where the offsets keep them all on the canvas.
  const int64_t first = std::max<int64_t>(0, -column);
  const int64_t last = std::min(static_cast<int64_t>(count), width - column);  // exclusive
  if (first >= last) return;
  const OffsetRange range = offset_range(dys, count);
  if (row + range.low >= 0 && row + range.high < height) {
    // The index of the cell of index `first` on row `row`, which itself may
    // lie off the canvas; the offsets bring every index back onto it.
    const int64_t base = column + first + row * width;
    if (range.low == range.high) {
      // No row wave either: the run is a stretch of one row, copied whole.
      int32_t* stretch = canvas->cells + (base + range.low * width);
      for (int64_t j = first; j < last; ++j) stretch[j - first] = canvas_cell_of(chars[j]);
      return;
    }
    for (int64_t j = first; j < last; ++j) {
      canvas->cells[base + (j - first) + offset_at(dys, static_cast<size_t>(j)) * width] =
          canvas_cell_of(chars[j]);
    }
    return;
  }
  for (int64_t j = first; j < last; ++j) {
    const int64_t y = row + offset_at(dys, static_cast<size_t>(j));
    if (y >= 0 && y < height) canvas->cells[column + j + y * width] = canvas_cell_of(chars[j]);
  }
}

// Whether a cursor walks its table one element a step, from a position
// inside it, over elements of `element_size` bytes: the cursors that the
// runs of scroller_draw can read in place.
bool walks_one_by_one(const CycleCursor& cursor, int32_t element_size) {
  return cursor.step == 1 && cursor.element_size == element_size && cursor.count >= 1 &&
         cursor.position >= 0 && cursor.position < cursor.count;
}

// Any other cursors: column by column, each stepped as it goes. They are
// walked as copies on the stack, so the scroller's own cursors stay where
// they were.
void draw_column_by_column(const WaveScroller* scroller) {
  CycleCursor text = *scroller->text_cursor;
  CycleCursor wave_x = *scroller->wave_x_cursor;
  CycleCursor wave_y = *scroller->wave_y_cursor;
  Canvas* canvas = scroller->canvas;
  const int32_t width = canvas->width;
  const int32_t height = canvas->height;
  const int64_t x = scroller->x;
  const int64_t y = scroller->y;
  for (int32_t i = 0; i < width; ++i) {
    // Summed in 64 bits: a scroller may be placed anywhere, and a sum beyond
    // the 32-bit range is simply off the canvas.
    const int64_t column = x + i + cursor_current_offset(&wave_x);
    const int64_t row = y + cursor_current_offset(&wave_y);
    if (column >= 0 && column < width && row >= 0 && row < height) {
      canvas_put_char(canvas, static_cast<int32_t>(column), static_cast<int32_t>(row),
                      cursor_current_char(&text));
    }
    cursor_step(&text);
    cursor_step(&wave_x);
    cursor_step(&wave_y);
  }
}

}  // namespace

WaveScroller* scroller_new() {
  Canvas* canvas = current_canvas;
  if (canvas == nullptr) return nullptr;
  auto* scroller = static_cast<WaveScroller*>(std::calloc(1, sizeof(WaveScroller)));
  if (scroller == nullptr) return nullptr;
  scroller->canvas = canvas;
  scroller->width = canvas->width;
  scroller->height = canvas->height;
  scroller->x = 0;
  scroller->y = 0;
  scroller->text_cursor =
      cursor_new_over(scroll_default_text, 1, text_length(scroll_default_text), 1);
  scroller->wave_x_cursor = cursor_new_over(scroll_wave_x, 4, scroll_wave_x_count, 1);
  scroller->wave_y_cursor = cursor_new_over(scroll_wave_y, 4, scroll_wave_y_count, 1);
  if (scroller->text_cursor == nullptr || scroller->wave_x_cursor == nullptr ||
      scroller->wave_y_cursor == nullptr) {
    scroller_free(scroller);
    return nullptr;
  }
  return scroller;
}

void scroller_draw(WaveScroller* scroller) {
  const CycleCursor text = *scroller->text_cursor;
  const CycleCursor wave_x = *scroller->wave_x_cursor;
  const CycleCursor wave_y = *scroller->wave_y_cursor;
  if (!walks_one_by_one(text, 1) || !walks_one_by_one(wave_x, 4) || !walks_one_by_one(wave_y, 4)) {
    draw_column_by_column(scroller);
    return;
  }
  // Each cursor walks its table straight on, one element a column, until it
  // reaches the table's end and starts again at element 0. Between two such
  // wraps of any of the three, the line is one run whose text and offsets
  // lie side by side in the tables; the runs are drawn in order, reading the
  // tables in place. The cursors themselves are only read.
  Canvas* canvas = scroller->canvas;
  const int64_t width = canvas->width;
  const auto* chars = reinterpret_cast<const char*>(text.data);
  int64_t t = text.position;
  int64_t p = wave_x.position;
  int64_t q = wave_y.position;
  for (int64_t i = 0; i < width;) {
    const int64_t count =
        std::min(std::min(width - i, text.count - t), std::min(wave_x.count - p, wave_y.count - q));
    draw_run(canvas, scroller->x + i, scroller->y, chars + t, wave_x.data + p * 4,
             wave_y.data + q * 4, static_cast<size_t>(count));
    i += count;
    t = t + count == text.count ? 0 : t + count;
    p = p + count == wave_x.count ? 0 : p + count;
    q = q + count == wave_y.count ? 0 : q + count;
  }
}

void scroller_step(WaveScroller* scroller) {
  const int32_t frame = scroller->canvas->frame_count;
  if ((frame & 3) == 0) cursor_step(scroller->text_cursor);
  if (frame % 3 == 0) cursor_step(scroller->wave_x_cursor);
  if ((frame & 1) == 0) cursor_step(scroller->wave_y_cursor);
}

void scroller_free(WaveScroller* scroller) {
  if (scroller == nullptr) return;
  cursor_free(scroller->text_cursor);
  cursor_free(scroller->wave_x_cursor);
  cursor_free(scroller->wave_y_cursor);
  std::free(scroller);
}
