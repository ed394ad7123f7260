// canvas.cpp - the character frame buffer: sizing, clipped drawing, printing.
#include "toolkit/canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

Canvas* current_canvas = nullptr;

namespace {

constexpr int32_t kSpace = 32;

// One cell in 16.16 fixed point, and the half cell with which every walk of
// canvas_line starts so that it rounds halfway positions up.
constexpr int64_t kOne = 65536;
constexpr int64_t kHalf = 32768;

int32_t cell_of(char ch) { return static_cast<signed char>(ch); }

// Address of cell (x, y), which the caller has clipped to the canvas.
int32_t* cell_at(Canvas* canvas, int64_t x, int64_t y) {
  return canvas->cells + y * canvas->width + x;
}

bool on_canvas(const Canvas* canvas, int32_t x, int32_t y) {
  return x >= 0 && x < canvas->width && y >= 0 && y < canvas->height;
}

// The least significant byte of each of `count` cells. The two ranges never
// overlap, which lets the compiler narrow many cells at a time.
void narrow_cells(unsigned char* __restrict bytes, const int32_t* __restrict cells, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(cells[i]);
}

// Cell row or column of a 16.16 accumulator: the floor of acc / 65536.
int64_t fixed_to_cell(int64_t acc) { return acc >> 16; }

// Walks a line along its major axis from `major_from` to `major_to` (both
// included, stepping by `dir` = +1 or -1), with the minor coordinate starting
// at `minor_from` and moving `slope` (16.16) per major step. Only the major
// positions in [0, major_limit) are visited; their accumulator is computed
// directly, which gives the same value as adding `slope` step by step.
template <typename Put>
void walk_line(int64_t major_from, int64_t major_to, int dir, int64_t minor_from, int64_t slope,
               int64_t major_limit, Put put) {
  int64_t first = major_from;
  int64_t last = major_to;
  if (dir > 0) {
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, major_limit - 1);
    if (first > last) return;
  } else {
    first = std::min<int64_t>(first, major_limit - 1);
    last = std::max<int64_t>(last, 0);
    if (first < last) return;
  }
  int64_t steps_done = (first - major_from) * dir;
  int64_t acc = minor_from * kOne + kHalf + steps_done * slope;
  for (int64_t major = first;; major += dir) {
    put(major, fixed_to_cell(acc));
    if (major == last) break;
    acc += slope;
  }
}

}  // namespace

Canvas* canvas_new() {
  auto* canvas = static_cast<Canvas*>(std::calloc(1, sizeof(Canvas)));
  if (canvas == nullptr) return nullptr;
  if (!canvas_resize(canvas, 80, 25)) {
    std::free(canvas);
    return nullptr;
  }
  current_canvas = canvas;
  return canvas;
}

bool canvas_resize(Canvas* canvas, int32_t width, int32_t height) {
  if (width < 0 || height < 0) return false;
  int64_t count = static_cast<int64_t>(width) * height;
  if (count > std::numeric_limits<int32_t>::max()) return false;
  int32_t* cells = nullptr;
  if (count > 0) {
    cells = static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t)));
    if (cells == nullptr) return false;
  }
  std::free(canvas->cells);
  canvas->cells = cells;
  canvas->width = width;
  canvas->height = height;
  canvas_fill(canvas, kSpace);
  return true;
}

void canvas_free(Canvas* canvas) {
  if (canvas == nullptr) return;
  if (current_canvas == canvas) current_canvas = nullptr;
  std::free(canvas->cells);
  std::free(canvas);
}

void canvas_fill(Canvas* canvas, int32_t value) {
  std::fill(canvas->cells, cell_at(canvas, 0, canvas->height), value);
}

void canvas_put_cell(Canvas* canvas, int32_t x, int32_t y, int32_t value) {
  if (on_canvas(canvas, x, y)) *cell_at(canvas, x, y) = value;
}

void canvas_put_char(Canvas* canvas, int32_t x, int32_t y, char ch) {
  canvas_put_cell(canvas, x, y, cell_of(ch));
}

void canvas_put_text(Canvas* canvas, int32_t x, int32_t y, const char* text) {
  // Line by line: each line's part that lies on the canvas is copied, the
  // rest is skipped. Rows and columns are carried in 64 bits, so a text
  // placed near the ends of the 32-bit range cannot overflow.
  int64_t row = y;
  const char* line = text;
  for (;;) {
    const char* end = strchrnul(line, '\n');
    if (row >= 0 && row < canvas->height) {
      const int64_t first = std::max<int64_t>(x, 0);
      const int64_t last = std::min<int64_t>(x + (end - line), canvas->width);  // exclusive
      int32_t* cell = cell_at(canvas, 0, row);
      for (int64_t column = first; column < last; ++column) {
        cell[column] = cell_of(line[column - x]);
      }
    }
    if (*end == '\0') return;
    line = end + 1;
    ++row;
  }
}

void canvas_hline(Canvas* canvas, int32_t x1, int32_t x2, int32_t y, char ch) {
  if (x1 > x2) std::swap(x1, x2);
  if (y < 0 || y >= canvas->height || x1 >= canvas->width || x2 < 0) return;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, canvas->width - 1);
  std::fill(cell_at(canvas, x1, y), cell_at(canvas, x2 + 1, y), cell_of(ch));
}

void canvas_vline(Canvas* canvas, int32_t y1, int32_t y2, int32_t x, char ch) {
  if (y1 > y2) std::swap(y1, y2);
  if (x < 0 || x >= canvas->width || y1 >= canvas->height || y2 < 0) return;
  y1 = std::max(y1, 0);
  y2 = std::min(y2, canvas->height - 1);
  const int32_t value = cell_of(ch);
  // The pointer moves only between cells of the run, never past the last.
  int32_t* cell = cell_at(canvas, x, y1);
  *cell = value;
  for (int32_t y = y1; y < y2; ++y) {
    cell += canvas->width;
    *cell = value;
  }
}

void canvas_box(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, char ch) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x2 < 0 || x1 >= canvas->width || y2 < 0 || y1 >= canvas->height) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  y2 = std::min(y2, canvas->height - 1);
  for (int32_t y = y1; y <= y2; ++y) canvas_hline(canvas, x1, x2, y, ch);
}

void canvas_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, char ch) {
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  if (x2 < 0 || x1 >= canvas->width) return;
  if (y1 < 0 && y2 < 0) return;
  if (y1 >= canvas->height && y2 >= canvas->height) return;

  const int64_t dx = static_cast<int64_t>(x2) - x1;  // never negative
  const int64_t dy = static_cast<int64_t>(y2) - y1;
  const int64_t steep = dy < 0 ? -dy : dy;
  const int32_t value = cell_of(ch);
  auto put = [canvas, value](int64_t x, int64_t y) {
    if (x >= 0 && x < canvas->width && y >= 0 && y < canvas->height) {
      *cell_at(canvas, x, y) = value;
    }
  };

  // The number of steps along the longer axis; 0 for a single point.
  const int64_t steps = std::max(dx, steep);
  if (steps == 0) {
    put(x1, y1);
  } else if (dx >= steep) {
    // Shallow lines, horizontal lines and exact diagonals walk the columns.
    walk_line(x1, x2, +1, y1, dy * kOne / steps, canvas->width,
              [&put](int64_t x, int64_t y) { put(x, y); });
  } else {
    // Steep and vertical lines walk the rows, down or up from the left end.
    const int dir = dy > 0 ? +1 : -1;
    walk_line(y1, y2, dir, x1, dx * kOne / steps, canvas->height,
              [&put](int64_t y, int64_t x) { put(x, y); });
  }
}

void canvas_present(Canvas* canvas, FILE* stream) {
  const int32_t width = canvas->width;
  const int32_t height = canvas->height;
  // The frame's bytes, newlines included, are gathered in a chunk on the
  // stack and handed to the stream's buffer a chunk at a time (a small frame
  // in one go); the stream is flushed once, after the whole frame. Nothing
  // is allocated.
  unsigned char chunk[4096];
  size_t used = 0;
  auto make_room = [&chunk, &used, stream] {
    if (used == sizeof chunk) {
      fwrite_unlocked(chunk, 1, used, stream);
      used = 0;
    }
  };
  flockfile(stream);
  for (int32_t y = 0; y < height; ++y) {
    make_room();
    chunk[used++] = '\n';
    const int32_t* row = cell_at(canvas, 0, y);
    for (int32_t done = 0; done < width - 1;) {
      make_room();
      const auto count = std::min(static_cast<size_t>(width - 1 - done), sizeof chunk - used);
      narrow_cells(chunk + used, row + done, count);
      used += count;
      done += static_cast<int32_t>(count);
    }
  }
  fwrite_unlocked(chunk, 1, used, stream);
  funlockfile(stream);
  std::fflush(stream);
  // The count wraps instead of overflowing after 2^31 frames.
  canvas->frame_count = static_cast<int32_t>(static_cast<uint32_t>(canvas->frame_count) + 1U);
}
