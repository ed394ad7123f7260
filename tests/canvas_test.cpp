// Tests of the canvas: sizing, clipping, the runs, the box, lines, printing.
#include "toolkit/canvas.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

// Checks the canvas through what it stores and what it prints. The tests build a canvas, usually a
// few cells wide, draw on it, and compare either its cells, their text form from picture (rows
// joined by newlines), or the bytes that presented captures. Table tests make a fresh canvas for
// each case, so one case's drawing cannot hide another's error. The line tests at the end go
// through line_cells, which turns a drawn line back into an ordered list of cells that can be
// checked for gaps and compared between directions.
TEST(Canvas, NewIsEightyByTwentyFiveSpacesAndCurrent) {
  CanvasPtr canvas(canvas_new());
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas.get(), current_canvas);
  EXPECT_EQ(canvas->width, 80);
  EXPECT_EQ(canvas->height, 25);
  EXPECT_EQ(canvas->frame_count, 0);
  // 80 x 25 gives 2000 cells, and 32 is the space. The assertion stops at the first wrong cell,
  // which avoids thousands of messages.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(canvas->cells[i], 32) << "cell " << i;
}

TEST(Canvas, ResizeClearsToSpacesAndKeepsFrameCount) {
  CanvasPtr canvas(canvas_new());
  canvas->frame_count = 7;
  // Fills the old picture with something other than spaces, so a cell that the resize left
  // uncleared would show up below.
  canvas_fill(canvas.get(), 'x');
  ASSERT_TRUE(canvas_resize(canvas.get(), 40, 24));
  EXPECT_EQ(canvas->width, 40);
  EXPECT_EQ(canvas->height, 24);
  EXPECT_EQ(canvas->frame_count, 7);
  // The resize works on the same record, so the global pointer to the current canvas must still
  // hold.
  EXPECT_EQ(current_canvas, canvas.get());
  // 40 x 24 gives 960 cells, fewer than the 2000 before; all of them must be spaces again.
  for (int i = 0; i < 960; ++i) ASSERT_EQ(canvas->cells[i], 32) << "cell " << i;
}

TEST(Canvas, ResizeRefusesImpossibleSizesAndKeepsThePicture) {
  // Each side is tried negative, then two products too large for an int32_t: 65536 x 32768 is
  // 2147483648, one more than INT32_MAX, and INT32_MAX x 2 is about twice the limit.
  struct Case {
    int32_t width, height;
  } const cases[] = {{-1, 5}, {5, -1}, {65536, 32768}, {INT32_MAX, 2}};
  for (const Case& c : cases) {
    CanvasPtr canvas = make_canvas(3, 2, 'k');
    EXPECT_FALSE(canvas_resize(canvas.get(), c.width, c.height)) << c.width << " x " << c.height;
    EXPECT_EQ(canvas->width, 3);
    EXPECT_EQ(canvas->height, 2);
    // A refused resize must leave the cells alone as well as the sizes, so the caller can go on
    // drawing on the old picture.
    EXPECT_EQ(picture(canvas.get()), "kkk\nkkk");
  }
}

TEST(Canvas, PutCharOutsideChangesNothing) {
  CanvasPtr canvas = make_canvas(4, 3);
  // The first positions past each edge of a 4 x 3 canvas, then extremes. With cells at x + y *
  // width, an unchecked (4, 0) would land on cell 4, the start of the second row, and INT32_MAX
  // rows would overflow the product.
  const struct {
    int32_t x, y;
  } outside[] = {{4, 0}, {-1, 0}, {0, 3}, {0, -1}, {INT32_MIN, 1}, {1, INT32_MAX}};
  for (auto p : outside) canvas_put_char(canvas.get(), p.x, p.y, '#');
  EXPECT_EQ(picture(canvas.get()), "....\n....\n....");
  // The opposite corners, (3, 2) and (0, 0), are the outermost positions inside, so a check that
  // is one too strict fails here.
  canvas_put_char(canvas.get(), 3, 2, '#');
  canvas_put_char(canvas.get(), 0, 0, '#');
  EXPECT_EQ(picture(canvas.get()), "#...\n....\n...#");
}

TEST(Canvas, CharactersAreStoredSignExtendedCellsUnchanged) {
  CanvasPtr canvas = make_canvas(3, 2);
  canvas_put_char(canvas.get(), 0, 0, static_cast<char>(0xE9));
  // 0xE9 is 233, and as a signed char 233 - 256 = -23, the value that the wider cell keeps.
  EXPECT_EQ(canvas->cells[0], -23);
  canvas_put_cell(canvas.get(), 1, 0, 321);
  EXPECT_EQ(canvas->cells[1], 321);
  // Printing keeps a cell's low byte: -23 gives 0xE9 again, and 321 = 256 + 65 gives 'A'. The
  // literal is split because A is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(presented(canvas.get()),
            "\n\xE9"
            "A\n..");
}

TEST(Canvas, PresentWritesWidthTimesHeightBytesWithoutLastColumn) {
  CanvasPtr canvas = make_canvas(3, 2);
  // Fills all three columns, so the missing 3 and 6 in the output show that the last column is
  // dropped.
  canvas_put_text(canvas.get(), 0, 0, "123\n456");
  canvas->frame_count = 41;
  EXPECT_EQ(presented(canvas.get()), "\n12\n45");
  EXPECT_EQ(canvas->frame_count, 42);
  // Each row is a newline and width - 1 characters, here 1 + 2 bytes, so two rows make 3 x 2 = 6.
  // This second call also counts a frame, which takes the count from 42 to 43.
  EXPECT_EQ(presented(canvas.get()).size(), 6u);
  EXPECT_EQ(canvas->frame_count, 43);
}

// A frame that spans several of the pieces canvas_present gathers it in,
// of an odd size whose rows end at no piece's end, with a cell of its own
// at every position: every byte in its place, across the pieces' seams too.
TEST(Canvas, PresentOfAFrameOfSeveralPiecesHasEveryByteInPlace) {
  constexpr int kWidth = 97, kHeight = 61;
  // The frame is 97 x 61 = 5917 bytes. Should the piece size grow to that or beyond, the build
  // stops here, since the test would no longer cross a seam.
  static_assert(size_t{kWidth * kHeight} > kCanvasPieceBytes, "a frame of several pieces");
  CanvasPtr canvas = make_canvas(kWidth, kHeight);
  fill_by_position(canvas.get());
  std::string expected;
  for (int y = 0; y < kHeight; ++y) {
    expected += '\n';
    for (int x = 0; x < kWidth - 1; ++x) expected += byte_at_position(x, y);
  }
  const std::string frame = presented(canvas.get());
  ASSERT_EQ(frame.size(), expected.size());
  for (size_t i = 0; i < frame.size(); ++i) {
    // A printed row has kWidth bytes, its newline included, so the quotient is the row and a
    // remainder of 0 is the newline.
    ASSERT_EQ(frame[i], expected[i])
        << "byte " << i << ": line " << i / kWidth << ", byte " << i % kWidth << " of it";
  }
}

// canvas_print from any byte on gives the rest of canvas_present's frame,
// across the pieces' seams too, leaves it in the stream's buffer until the
// caller flushes, and counts the frame even when it puts nothing.
TEST(Canvas, PrintFromAnyByteIsTheRestOfTheFrameUnflushed) {
  constexpr int kWidth = 97, kHeight = 61;
  constexpr size_t kFrame = size_t{kWidth * kHeight};
  CanvasPtr canvas = make_canvas(kWidth, kHeight);
  fill_by_position(canvas.get());
  const std::string whole = presented(canvas.get());
  // Starts around the edges where an offset can slip: the last byte of the first row (96), the
  // newline of the second (97), either side of a piece's end, the frame's last byte (5916), and
  // its end and beyond (5917, 5922), where nothing is left to print.
  const size_t froms[] = {0,
                          1,
                          kWidth - 1,
                          kWidth,
                          kWidth + 1,
                          kCanvasPieceBytes - 1,
                          kCanvasPieceBytes + 1,
                          kFrame - 1,
                          kFrame,
                          kFrame + 5};
  for (size_t from : froms) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    // The marks on both sides show that the print neither disturbs what the stream already holds
    // nor adds anything after the frame.
    std::fputs("<", stream);
    const int32_t count = canvas->frame_count;
    canvas_print(canvas.get(), stream, from);
    // open_memstream updates size only on a flush or close, so 0 here means the bytes are still in
    // the stream's buffer.
    EXPECT_EQ(size, 0u) << "from " << from << ": flushed";
    std::fputs(">", stream);
    // Only after the close are buffer and size final; the buffer then belongs to the test, which
    // frees it.
    std::fclose(stream);
    const std::string printed(buffer, size);
    std::free(buffer);
    std::string expected(1, '<');
    // std::string's append throws when the start lies past the end of the source, as 5922 does, so
    // those cases expect just the two marks.
    if (from < kFrame) expected.append(whole, from);
    expected.push_back('>');
    EXPECT_EQ(printed, expected) << "from " << from;
    EXPECT_EQ(canvas->frame_count, count + 1) << "from " << from;
  }
}

TEST(Canvas, PresentOfOneColumnIsOnlyNewlines) {
  CanvasPtr canvas = make_canvas(1, 4);
  // With the last column dropped, a row of width 1 keeps only its newline: four rows, four bytes.
  EXPECT_EQ(presented(canvas.get()), "\n\n\n\n");
  CanvasPtr single = make_canvas(1, 1);
  EXPECT_EQ(presented(single.get()), "\n");
}

TEST(Canvas, FrameCountWrapsInsteadOfOverflowing) {
  CanvasPtr canvas = make_canvas(2, 1);
  canvas->frame_count = INT32_MAX;
  presented(canvas.get());
  // Adding one to INT32_MAX in signed arithmetic is undefined behaviour, so the count has to wrap
  // by other means to reach INT32_MIN.
  EXPECT_EQ(canvas->frame_count, INT32_MIN);
}

TEST(Canvas, PutTextStartsEachLineAtTheStartColumnAndClips) {
  // On a 5 x 3 canvas, "ab\ncd" at x = -1 loses a and c: the second line starts at -1 again, not
  // at column 0. At y = -1 the line "gone" falls above the canvas, yet still moves "kept" down to
  // row 0.
  struct Case {
    const char* name;
    int32_t x, y;
    const char* text;
    const char* expected;
  } const cases[] = {
      {"left edge", -1, 0, "ab\ncd", "b....\nd....\n....."},
      {"right edge", 3, 1, "xyz\nuv", ".....\n...xy\n...uv"},
      {"below", 0, 2, "top\nlost", ".....\n.....\ntop.."},
      {"above", 1, -1, "gone\nkept", ".kept\n.....\n....."},
      {"spaces and CR are opaque", 0, 0, "a \rb", "a \rb.\n.....\n....."},
      {"empty", 2, 2, "", ".....\n.....\n....."},
  };
  for (const Case& c : cases) {
    CanvasPtr canvas = make_canvas(5, 3);
    canvas_put_text(canvas.get(), c.x, c.y, c.text);
    EXPECT_EQ(picture(canvas.get()), c.expected) << c.name;
  }
}

// A text is not read past the line on the canvas's last row: what follows
// it here lies on a page that cannot be read, with no NUL before it.
TEST(Canvas, PutTextReadsNoFurtherThanTheLastRow) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Two adjoining pages, the second then closed to all access, so reading a single byte beyond the
  // first ends the test with a fault.
  void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto* bytes = static_cast<char*>(pages);
  ASSERT_EQ(mprotect(bytes + page, page, PROT_NONE), 0);
  const std::string shown = "ab\ncd\nef\n";  // the first page ends here
  // Places the nine bytes so that the final newline is the last readable one.
  char* text = bytes + page - shown.size();
  std::copy(shown.begin(), shown.end(), text);
  CanvasPtr canvas = make_canvas(3, 2);
  canvas_put_text(canvas.get(), 0, 0, text);
  EXPECT_EQ(picture(canvas.get()), "ab.\ncd.");
  // One row up, "ab" falls above and "ef" lands on the last row, so reading must stop at the
  // newline that ends the page. Column 0 keeps a and c from the first drawing, hence "acd" and
  // "cef".
  canvas_put_text(canvas.get(), 1, -1, text);
  EXPECT_EQ(picture(canvas.get()), "acd\ncef");
  munmap(pages, 2 * page);
}

TEST(Canvas, RunsAndBoxesClipAndTakeEitherOrder) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to a plain function pointer and each case can
    // carry its own drawing calls.
    void (*draw)(Canvas*);
    const char* expected;
  } const cases[] = {
      {"hline 5..2", [](Canvas* c) { canvas_hline(c, 5, 2, 1, '#'); },
       "........\n..####..\n........\n........\n........\n........"},
      {"hline -3..100", [](Canvas* c) { canvas_hline(c, -3, 100, 0, '#'); },
       "########\n........\n........\n........\n........\n........"},
      {"hline 8..9 and -4..-1",
       [](Canvas* c) {
         // Four runs wholly outside the 8 x 6 canvas: right of column 7, left of column 0, above
         // row 0 and below row 5. Clipping only one end of a run would leave a mark.
         canvas_hline(c, 8, 9, 0, '#');
         canvas_hline(c, -4, -1, 2, '#');
         canvas_hline(c, 0, 7, -1, '#');
         canvas_hline(c, 0, 7, 6, '#');
       },
       "........\n........\n........\n........\n........\n........"},
      {"vline -3..2", [](Canvas* c) { canvas_vline(c, -3, 2, 0, '#'); },
       "#.......\n#.......\n#.......\n........\n........\n........"},
      {"vline 20..4 at 7", [](Canvas* c) { canvas_vline(c, 20, 4, 7, '#'); },
       "........\n........\n........\n........\n.......#\n.......#"},
      {"vline off the sides",
       [](Canvas* c) {
         // canvas_vline takes its two rows first and the column last: columns -1 and 8 are just
         // off the sides, and rows 6 to 9 are below the last row.
         canvas_vline(c, 0, 5, -1, '#');
         canvas_vline(c, 0, 5, 8, '#');
         canvas_vline(c, 6, 9, 3, '#');
       },
       "........\n........\n........\n........\n........\n........"},
      {"box 5,3..2,1", [](Canvas* c) { canvas_box(c, 5, 3, 2, 1, '#'); },
       "........\n..####..\n..####..\n..####..\n........\n........"},
      {"box -2,-2..3,1", [](Canvas* c) { canvas_box(c, -2, -2, 3, 1, '#'); },
       "####....\n####....\n........\n........\n........\n........"},
      {"box left of the canvas", [](Canvas* c) { canvas_box(c, -5, 0, -1, 3, '#'); },
       "........\n........\n........\n........\n........\n........"},
      {"box 6,2..12,2", [](Canvas* c) { canvas_box(c, 6, 2, 12, 2, '#'); },
       "........\n........\n......##\n........\n........\n........"},
      {"box beyond the bottom", [](Canvas* c) { canvas_box(c, 1, 4, 2, 40, '#'); },
       "........\n........\n........\n........\n.##.....\n.##....."},
  };
  for (const Case& c : cases) {
    CanvasPtr canvas = make_canvas(8, 6);
    c.draw(canvas.get());
    EXPECT_EQ(picture(canvas.get()), c.expected) << c.name;
  }
}

TEST(Canvas, LinesWalkTheLongerAxisInFixedPoint) {
  // The minor coordinate is rounded to the nearest cell, halves towards the larger value: from (0,
  // 0) to (4, 2) the rows are 0, 0.5, 1, 1.5, 2, drawn as 0, 1, 1, 2, 2. The huge lines span
  // 4000000000 columns or more than that in rows, differences that do not fit an int32_t.
  struct Case {
    const char* name;
    int32_t x1, y1, x2, y2;
    const char* expected;
  } const cases[] = {
      {"shallow down", 0, 0, 4, 2, "#.......\n.##.....\n...##...\n........\n........\n........"},
      {"shallow down, reversed", 4, 2, 0, 0,
       "#.......\n.##.....\n...##...\n........\n........\n........"},
      {"shallow up", 0, 2, 4, 0, "....#...\n..##....\n##......\n........\n........\n........"},
      {"steep down", 0, 0, 2, 4, "#.......\n.#......\n.#......\n..#.....\n..#.....\n........"},
      {"steep up", 0, 4, 2, 0, "..#.....\n..#.....\n.#......\n.#......\n#.......\n........"},
      {"steep up, reversed", 2, 0, 0, 4,
       "..#.....\n..#.....\n.#......\n.#......\n#.......\n........"},
      {"clipped on the left and top", -3, -1, 3, 2,
       "........\n##......\n..##....\n........\n........\n........"},
      {"horizontal", 5, 3, 1, 3, "........\n........\n........\n.#####..\n........\n........"},
      {"vertical", 2, 4, 2, 0, "..#.....\n..#.....\n..#.....\n..#.....\n..#.....\n........"},
      {"point", 3, 3, 3, 3, "........\n........\n........\n...#....\n........\n........"},
      {"diagonal down", 0, 0, 3, 3, "#.......\n.#......\n..#.....\n...#....\n........\n........"},
      {"diagonal up", 0, 3, 3, 0, "...#....\n..#.....\n.#......\n#.......\n........\n........"},
      {"huge horizontal", -2000000000, 1, 2000000000, 1,
       "........\n########\n........\n........\n........\n........"},
      {"huge diagonal", -2000000000, -2000000000, 2000000000, 2000000000,
       "#.......\n.#......\n..#.....\n...#....\n....#...\n.....#.."},
      {"huge vertical", 6, INT32_MIN, 6, INT32_MAX,
       "......#.\n......#.\n......#.\n......#.\n......#.\n......#."},
      {"left of the canvas", -5, 0, -1, 3,
       "........\n........\n........\n........\n........\n........"},
      {"above the canvas", 0, -3, 5, -1,
       "........\n........\n........\n........\n........\n........"},
      {"right of the canvas", 8, 0, 10, 5,
       "........\n........\n........\n........\n........\n........"},
  };
  for (const Case& c : cases) {
    CanvasPtr canvas = make_canvas(8, 6);
    canvas_line(canvas.get(), c.x1, c.y1, c.x2, c.y2, '#');
    EXPECT_EQ(picture(canvas.get()), c.expected) << c.name;
  }
}

// The cells a line sets on an 80 x 25 canvas, in the order of their columns
// (of their rows for a steep line).
struct Cell {
  int32_t x, y;
  // The defaulted comparison lets std::find look for a cell and lets whole vectors be compared.
  bool operator==(const Cell&) const = default;
};
std::vector<Cell> line_cells(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  CanvasPtr canvas = make_canvas(80, 25);
  canvas_line(canvas.get(), x1, y1, x2, y2, '#');
  // A line at exactly 45 degrees counts as shallow and is listed by column.
  const bool steep = std::abs(y2 - y1) > std::abs(x2 - x1);
  std::vector<Cell> cells;
  // The outer loop follows the longer axis, so the order comes from the scan and not from the
  // drawing direction; a line and its reverse can then be compared directly.
  for (int32_t major = 0; major < (steep ? 25 : 80); ++major) {
    for (int32_t minor = 0; minor < (steep ? 80 : 25); ++minor) {
      const int32_t x = steep ? minor : major;
      const int32_t y = steep ? major : minor;
      if (canvas->cells[x + y * 80] == '#') cells.push_back({x, y});
    }
  }
  return cells;
}

// Every line between two cells of the canvas, in any direction: an unbroken
// run of one cell per step along its longer axis, from one end to the other,
// and the same cells when drawn the other way round.
TEST(Canvas, LineIsOneUnbrokenRunBetweenItsEndsEitherWay) {
  std::vector<Cell> ends;
  // Columns 0 to 72 by nines and rows 0 to 24 by fours give 63 ends. The far corner (79, 24),
  // which the steps miss, makes 64, so 4096 ordered pairs are drawn, including each point to
  // itself.
  for (int32_t x = 0; x < 80; x += 9) {
    for (int32_t y = 0; y < 25; y += 4) ends.push_back({x, y});
  }
  ends.push_back({79, 24});
  for (const Cell& from : ends) {
    for (const Cell& to : ends) {
      const std::vector<Cell> cells = line_cells(from.x, from.y, to.x, to.y);
      const std::string name = std::to_string(from.x) + "," + std::to_string(from.y) + " to " +
                               std::to_string(to.x) + "," + std::to_string(to.y);
      // From (0, 0) to (9, 4) there are 9 steps and so 10 cells; a point has 0 steps and 1 cell.
      const int32_t steps = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
      ASSERT_EQ(cells.size(), static_cast<size_t>(steps) + 1) << name;
      const auto has = [&cells](Cell c) {
        return std::find(cells.begin(), cells.end(), c) != cells.end();
      };
      EXPECT_TRUE(has(from)) << name;
      EXPECT_TRUE(has(to)) << name;
      for (size_t i = 1; i < cells.size(); ++i) {
        const int32_t gap_x = std::abs(cells[i].x - cells[i - 1].x);
        const int32_t gap_y = std::abs(cells[i].y - cells[i - 1].y);
        // A diagonal step moves both coordinates by one and still counts as unbroken. Together
        // with the exact cell count and both ends present, this rules out gaps and doubled cells.
        ASSERT_TRUE(gap_x <= 1 && gap_y <= 1) << name << ": broken after cell " << i;
      }
      // Rounding that depended on the direction would shift cells at the halves, and the two lists
      // would differ.
      ASSERT_EQ(line_cells(to.x, to.y, from.x, from.y), cells) << name;
    }
  }
}

}  // namespace
