// canvas.h - the character frame buffer that every part of the intro draws on.
//
// A Canvas is a grid of `width` x `height` cells, stored row by row: the cell
// of column x, row y is cells[x + y * width]; (0, 0) is the top-left cell.
// A cell holds a whole 32-bit value; the character operations store a byte
// sign-extended (0xE9 is stored as -23) and canvas_present prints only the
// least significant byte of each cell.
//
// Invariants:
//  - after every successful canvas_resize, `cells` holds exactly
//    width * height values (a canvas of 0 x 0 has no cells);
//  - `frame_count` counts the frames canvas_present and canvas_print have
//    handed to a stream and is changed by nothing else, canvas_resize
//    included;
//  - drawing never fails: every cell that would fall outside the grid is
//    dropped silently, cell by cell.
//
// Ownership: the canvas owns `cells`. `current_canvas` points at the canvas
// made last by canvas_new (it does not own it); the effects bind to it when
// they are made. The intro makes exactly one canvas and never destroys it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct Canvas {
  int32_t width;
  int32_t height;
  int32_t* cells;       // width * height values, row by row
  int32_t frame_count;  // frames printed since the canvas was made
};

// The canvas made last by canvas_new, or null before the first one.
extern Canvas* current_canvas;

// The cell value of a space: what canvas_new and canvas_resize fill a canvas
// with, and what the scene clears it to before each frame.
constexpr int32_t kCanvasSpace = 32;

// canvas_present gathers a frame on the stack in pieces of this many bytes
// and hands them to the stream one after another; a frame larger than this
// spans several pieces.
constexpr size_t kCanvasPieceBytes = 4096;

// --- Life cycle -------------------------------------------------------------

// Makes a zeroed canvas, sizes it to 80 x 25 (every cell a space), makes it
// `current_canvas` and returns it. Returns null, changing nothing, when
// memory runs out.
[[nodiscard]] Canvas* canvas_new();

// Gives the canvas a new size: width * height cells, every one a space; the
// old picture is lost, `frame_count` and `current_canvas` stay. Returns false
// and leaves the canvas exactly as it was when the size is negative, when
// width * height does not fit a signed 32-bit count, or when the cells cannot
// be allocated.
[[nodiscard]] bool canvas_resize(Canvas* canvas, int32_t width, int32_t height);

// Releases the cells and the record, and clears `current_canvas` if it
// pointed here. The intro never calls it; tests and tools do.
void canvas_free(Canvas* canvas);

// --- Drawing ----------------------------------------------------------------
// Characters are single bytes, stored sign-extended. All coordinates are
// signed; ranges given by two ends include both ends, in either order.

// The cell value of the byte `ch`: the byte sign-extended (0xE9 gives -23),
// as every character operation here stores it. Inline: the effects turn
// bytes into cells one at a time in their inner loops.
inline int32_t canvas_cell_of(char ch) { return static_cast<signed char>(ch); }

// Stores `value` in every cell.
void canvas_fill(Canvas* canvas, int32_t value);

// Stores `value` unchanged in cell (x, y) when 0 <= x < width and
// 0 <= y < height; otherwise does nothing.
void canvas_put_cell(Canvas* canvas, int32_t x, int32_t y, int32_t value);

// Stores the byte `ch` sign-extended in cell (x, y), clipped like
// canvas_put_cell.
void canvas_put_char(Canvas* canvas, int32_t x, int32_t y, char ch);

// Draws a NUL-terminated multi-line text with its first byte at (x, y). A
// newline moves to the next row, back to column x; every other byte (spaces
// and carriage returns included) is drawn opaquely. No wrapping: what falls
// outside the canvas is dropped, and the text is not read beyond the line
// on the canvas's last row.
void canvas_put_text(Canvas* canvas, int32_t x, int32_t y, const char* text);

// Horizontal run on row y from column x1 to column x2.
void canvas_hline(Canvas* canvas, int32_t x1, int32_t x2, int32_t y, char ch);

// Vertical run in column x from row y1 to row y2.
void canvas_vline(Canvas* canvas, int32_t y1, int32_t y2, int32_t x, char ch);

// Filled rectangle with corners (x1, y1) and (x2, y2), given in any order.
// The programs do not use it; it stays part of the toolkit.
void canvas_box(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, char ch);

// Straight line from (x1, y1) to (x2, y2). The walk starts at the left end,
// steps one cell at a time along the longer axis and carries the other
// coordinate in 16.16 fixed point (65536 is one cell), starting half a cell
// in, so a position exactly between two cells goes to the larger one. A
// line and its reverse set the same cells. Exact diagonals and horizontal
// lines walk the columns; vertical lines walk the rows; a line from a point
// to itself sets that one cell. Any 32-bit coordinates are accepted: the
// arithmetic is wide enough that nothing overflows, and only the part of the
// walk that can touch the canvas is visited. The programs do not use it; it
// stays part of the toolkit.
void canvas_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, char ch);

// --- Output -----------------------------------------------------------------

// Prints the canvas as one frame of exactly width * height bytes: a newline,
// then every row but the last as its cells of columns 0 to width - 2 and a
// newline, then the last row's columns 0 to width - 2 without a newline.
// The last column is never printed. Only the least significant byte of a cell
// is written, no escape sequence ever; the stream is flushed once, after the
// whole frame, and `frame_count` grows by one. Stream errors are left in
// the stream for the caller (ferror). Needs width >= 1 and height >= 1.
// A stream whose buffer holds a whole frame writes it out in one write.
// Nothing is allocated: the frame goes to the stream in pieces of
// kCanvasPieceBytes gathered on the stack.
void canvas_present(Canvas* canvas, FILE* stream);

// The frame of canvas_present from its byte `from` on (0 is the whole
// frame; 1 leaves out its first newline), put in the stream without
// flushing it, so that the caller can add bytes of its own before the
// flush; `frame_count` grows by one. A `from` at or past the frame's size
// puts nothing in the stream and still counts the frame: a frame composed
// but not shown keeps the count that paces the animation. Allocates
// nothing; needs width >= 1 and height >= 1; stream errors are left in the
// stream (ferror).
void canvas_print(Canvas* canvas, FILE* stream, size_t from);
