// canvas.cpp - the character frame buffer: sizing, clipped drawing, printing.
#include "toolkit/canvas.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

Canvas* current_canvas = nullptr;

namespace {

// One cell in 16.16 fixed point, and the half cell with which every walk of
// canvas_line starts so that it rounds halfway positions up.
constexpr int64_t kOne = 65536;
constexpr int64_t kHalf = 32768;

// Address of cell (x, y), which the caller has clipped to the canvas.
int32_t* cell_at(Canvas* canvas, int64_t x, int64_t y) {
  return canvas->cells + y * canvas->width + x;
}

bool on_canvas(const Canvas* canvas, int32_t x, int32_t y) {
  return x >= 0 && x < canvas->width && y >= 0 && y < canvas->height;
}

// Calls `block(at, size)` for blocks of cells that together cover [0, count):
// long runs in blocks of 64 cells, shorter ones in blocks of 16, and runs of
// fewer than 16 cell by cell. A run's last block ends exactly at `count`, so
// it may overlap the block before it; every helper below stores values that
// depend on the position alone, so doing part of a run twice is exact.
// `size` is a compile-time constant: each block's loop has a fixed trip
// count, which the compiler turns into straight vector code with no loop
// and no scalar tail.
template <typename Block>
[[gnu::always_inline]] inline void in_blocks(size_t count, Block block) {
  auto cover = [count, &block](auto size) {
    for (size_t at = 0; at + size < count; at += size) block(at, size);
    block(count - size, size);
  };
  if (count >= 64) {
    cover(std::integral_constant<size_t, 64>{});
  } else if (count >= 16) {
    cover(std::integral_constant<size_t, 16>{});
  } else {
    for (size_t at = 0; at < count; ++at) block(at, std::integral_constant<size_t, 1>{});
  }
}

// The bulk helpers are built twice, for the architecture's baseline and for
// AVX2 (twice the width), and the loader picks the one the processor runs.
// Not under ThreadSanitizer: the loader calls the picking function before
// the sanitizer's runtime is set up, and its instrumented code then crashes
// before main.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define INTRO_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define INTRO_CLONES
#endif

// GCC would also vectorise the loop over a run's blocks, behind run-time
// overlap checks that cost more than they save on the short lines of a text;
// each block is still vectorised on its own.
#if defined(__GNUC__) && !defined(__clang__)
#define INTRO_BLOCKS_ONLY __attribute__((optimize("no-tree-loop-vectorize")))
#else
#define INTRO_BLOCKS_ONLY
#endif

// Stores `value` in `count` cells.
INTRO_CLONES void fill_cells(int32_t* cells, size_t count, int32_t value) {
  in_blocks(count, [cells, value](size_t at, auto size) {
    for (size_t i = 0; i < size; ++i) cells[at + i] = value;
  });
}

// The least significant byte of each of `size` cells; the two ranges never
// overlap, which lets the compiler narrow many cells at a time.
template <size_t size>
void narrow_block(unsigned char* __restrict bytes, const int32_t* __restrict cells) {
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(cells[i]);
}

// The least significant byte of each of `count` cells.
INTRO_CLONES void narrow_cells(unsigned char* bytes, const int32_t* cells, size_t count) {
  in_blocks(count, [bytes, cells](size_t at, auto size) {
    narrow_block<decltype(size)::value>(bytes + at, cells + at);
  });
}

// Each of `size` text bytes, sign-extended, into as many cells.
template <size_t size>
void widen_block(int32_t* __restrict cells, const char* __restrict text) {
  for (size_t i = 0; i < size; ++i) cells[i] = canvas_cell_of(text[i]);
}

// Each of `count` text bytes, sign-extended, into as many cells.
INTRO_CLONES INTRO_BLOCKS_ONLY void widen_text(int32_t* cells, const char* text, size_t count) {
  in_blocks(count, [cells, text](size_t at, auto size) {
    widen_block<decltype(size)::value>(cells + at, text + at);
  });
}

// Stores `value` in `rows` cells, `stride` cells apart, from `top` down:
// eight a pass, since a grid draws many short columns each frame. Every cell
// is indexed from `top`, so no pointer is ever made past the last row. Kept
// out of line so that the loop keeps its registers wherever it is called.
[[gnu::noinline]] void store_column(int32_t* top, std::ptrdiff_t stride, std::ptrdiff_t rows,
                                    int32_t value) {
  std::ptrdiff_t row = 0;
  for (; row + 8 <= rows; row += 8) {
    for (std::ptrdiff_t i = 0; i < 8; ++i) top[(row + i) * stride] = value;
  }
  for (; row < rows; ++row) top[row * stride] = value;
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
  canvas_fill(canvas, kCanvasSpace);
  return true;
}

void canvas_free(Canvas* canvas) {
  if (canvas == nullptr) return;
  if (current_canvas == canvas) current_canvas = nullptr;
  std::free(canvas->cells);
  std::free(canvas);
}

void canvas_fill(Canvas* canvas, int32_t value) {
  fill_cells(canvas->cells,
             static_cast<size_t>(canvas->width) * static_cast<size_t>(canvas->height), value);
}

void canvas_put_cell(Canvas* canvas, int32_t x, int32_t y, int32_t value) {
  if (on_canvas(canvas, x, y)) *cell_at(canvas, x, y) = value;
}

void canvas_put_char(Canvas* canvas, int32_t x, int32_t y, char ch) {
  canvas_put_cell(canvas, x, y, canvas_cell_of(ch));
}

void canvas_put_text(Canvas* canvas, int32_t x, int32_t y, const char* text) {
  // Line by line: each line's part that lies on the canvas is copied, the
  // rest is skipped, and the walk ends at the canvas's last row, since no
  // line after it can show. Rows and columns are carried in 64 bits, so a
  // text placed near the ends of the 32-bit range cannot overflow.
  int64_t row = y;
  const char* line = text;
  for (; row < canvas->height; ++row) {
    const char* end = strchrnul(line, '\n');
    if (row >= 0) {
      const int64_t first = std::max<int64_t>(x, 0);
      const int64_t last = std::min<int64_t>(x + (end - line), canvas->width);  // exclusive
      if (first < last) {
        widen_text(cell_at(canvas, first, row), line + (first - x),
                   static_cast<size_t>(last - first));
      }
    }
    if (*end == '\0') return;
    line = end + 1;
  }
}

void canvas_hline(Canvas* canvas, int32_t x1, int32_t x2, int32_t y, char ch) {
  if (x1 > x2) std::swap(x1, x2);
  if (y < 0 || y >= canvas->height || x1 >= canvas->width || x2 < 0) return;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, canvas->width - 1);
  fill_cells(cell_at(canvas, x1, y), static_cast<size_t>(x2 - x1) + 1, canvas_cell_of(ch));
}

void canvas_vline(Canvas* canvas, int32_t y1, int32_t y2, int32_t x, char ch) {
  if (y1 > y2) std::swap(y1, y2);
  if (x < 0 || x >= canvas->width || y1 >= canvas->height || y2 < 0) return;
  y1 = std::max(y1, 0);
  y2 = std::min(y2, canvas->height - 1);
  store_column(cell_at(canvas, x, y1), canvas->width, y2 - y1 + 1, canvas_cell_of(ch));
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
  const int32_t value = canvas_cell_of(ch);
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
  canvas_print(canvas, stream, 0);
  std::fflush(stream);
}

void canvas_print(Canvas* canvas, FILE* stream, size_t from) {
  // A frame is the cells in order, shifted one byte later, with a newline
  // in every byte whose offset is a multiple of the width: byte k is the low
  // byte of cell k - 1, and the bytes at multiples of the width (offset 0,
  // and the place of each row's last cell, never printed) are newlines. So a
  // frame is one long narrowing of the cells, with no row ends to stop at,
  // followed by a newline per row; any byte of it can begin a piece.
  //
  // The frame is gathered a piece at a time on the stack and handed to the
  // stream's buffer with fwrite. Nothing is allocated.
  const auto width = static_cast<size_t>(canvas->width);
  const size_t frame = width * static_cast<size_t>(canvas->height);
  flockfile(stream);
  for (size_t start = from; start < frame;) {
    unsigned char piece[kCanvasPieceBytes];
    const size_t size = std::min(sizeof piece, frame - start);
    if (start == 0) {
      narrow_cells(piece + 1, canvas->cells, size - 1);
    } else {
      narrow_cells(piece, canvas->cells + (start - 1), size);
    }
    for (size_t at = (start + width - 1) / width * width; at < start + size; at += width) {
      piece[at - start] = '\n';
    }
    fwrite_unlocked(piece, 1, size, stream);
    start += size;
  }
  funlockfile(stream);
  // The count wraps instead of overflowing after 2^31 frames.
  canvas->frame_count = static_cast<int32_t>(static_cast<uint32_t>(canvas->frame_count) + 1U);
}
