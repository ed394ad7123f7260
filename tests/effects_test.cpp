// Tests of the wave scroller, the line grid and the star field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "effects/line_grid.h"
#include "effects/star_field.h"
#include "effects/wave_scroller.h"
#include "tests/test_support.h"

namespace {

struct ScrollerDeleter {
  void operator()(WaveScroller* s) const { scroller_free(s); }
};
struct GridDeleter {
  void operator()(LineGrid* g) const { grid_free(g); }
};
struct StarFieldDeleter {
  void operator()(StarField* f) const { starfield_free(f); }
};
using ScrollerPtr = std::unique_ptr<WaveScroller, ScrollerDeleter>;
using GridPtr = std::unique_ptr<LineGrid, GridDeleter>;
using StarFieldPtr = std::unique_ptr<StarField, StarFieldDeleter>;

const int32_t kZeros[4] = {};

void flatten(WaveScroller* scroller) {
  cursor_init(scroller->wave_x_cursor, kZeros, 4, 4, 1);
  cursor_init(scroller->wave_y_cursor, kZeros, 4, 4, 1);
}

TEST(Effects, ConstructorsNeedACanvas) {
  Canvas* const saved = current_canvas;
  current_canvas = nullptr;
  EXPECT_EQ(scroller_new(), nullptr);
  EXPECT_EQ(grid_new(), nullptr);
  current_canvas = saved;
}

TEST(Scroller, StaysOnTheCanvasItWasMadeOn) {
  CanvasPtr first = make_canvas(12, 1);
  ScrollerPtr scroller(scroller_new());
  ASSERT_NE(scroller, nullptr);
  CanvasPtr later = make_canvas(12, 1);
  flatten(scroller.get());
  scroller_draw(scroller.get());
  EXPECT_EQ(picture(first.get()), "A waved scro");
  EXPECT_EQ(picture(later.get()), "............");
}

// Rows 6 to 14 of an 80 x 25 canvas after a new scroller on row 10 was
// drawn: each character of the default text moved by the default column and
// row offsets of its index. Where the column offset rises, the cell between
// two characters keeps what was there; where it falls, the later character
// covers the earlier one (index 10's 'r' on index 9's 'c', row 14).
const char* const kWaveRows[] = {
    "......................e.x.t... .A...............................................",
    "..................t .t............ .w.a.................x.t... .A. .............",
    "................ul.....................v.e..........t.e.............wa..........",
    "................a.........................d......t. ...................ve.......",
    "A..............f........................... ....l........................d......",
    ".. ............e............................c.au..........................s.....",
    "....w.a........d.............................ef............................l....",
    "........ve.d...s.............................d.............................d....",
    "............ srl................................................................",
};

// A picture of 80 columns: `blank_above` rows of dots, then rows
// `first` to `last` of kWaveRows, then dots down to row 24.
std::string wave_picture(int blank_above, int first, int last) {
  std::string text;
  int row = 0;
  auto add = [&text, &row](const std::string& line) {
    if (row++ > 0) text += '\n';
    text += line;
  };
  for (int i = 0; i < blank_above; ++i) add(std::string(80, '.'));
  for (int i = first; i <= last; ++i) add(kWaveRows[i]);
  while (row < 25) add(std::string(80, '.'));
  return text;
}

TEST(Scroller, DrawsEachCharacterOnItsWave) {
  CanvasPtr canvas = make_canvas(80, 25);
  ScrollerPtr scroller(scroller_new());
  scroller->y = 10;
  scroller_draw(scroller.get());
  EXPECT_EQ(picture(canvas.get()), wave_picture(6, 0, 8));
}

// On row 0 the characters the row wave lifts are dropped; the rest of the
// line is the same as on any other row.
TEST(Scroller, RowZeroDropsTheLiftedCharacters) {
  CanvasPtr canvas = make_canvas(80, 25);
  ScrollerPtr scroller(scroller_new());
  scroller_draw(scroller.get());
  EXPECT_EQ(picture(canvas.get()), wave_picture(0, 4, 8));
}

TEST(Scroller, DrawingTwiceGivesTheSamePictureAndMovesNothing) {
  CanvasPtr canvas = make_canvas(80, 25);
  ScrollerPtr scroller(scroller_new());
  scroller->y = 12;
  scroller->text_cursor->position = 5;
  scroller->wave_x_cursor->position = 7;
  scroller->wave_y_cursor->position = 100;
  scroller_draw(scroller.get());
  const std::string first = picture(canvas.get());
  canvas_fill(canvas.get(), '.');
  scroller_draw(scroller.get());
  EXPECT_EQ(picture(canvas.get()), first);
  EXPECT_EQ(scroller->text_cursor->position, 5);
  EXPECT_EQ(scroller->wave_x_cursor->position, 7);
  EXPECT_EQ(scroller->wave_y_cursor->position, 100);
}

// Cursors that do not walk their tables one element a column: each column
// takes the elements the cursors reach step by step, from where they stand,
// and the cursors themselves stay where they were.
TEST(Scroller, CursorsOfAnyStepTakeTheirElementsColumnByColumn) {
  static const int32_t kRows[] = {-1, 0, 1};
  static const int32_t kColumns[] = {0, 1, 2};
  struct Case {
    const char* name;
    int32_t text_step;
    const int32_t* rows;  // row offsets: 3 elements, or 4 zeros
    int32_t rows_step;
    const int32_t* columns;  // column offsets: 3 elements, or 4 zeros
    int32_t columns_step;
    const char* expected;
  } const cases[] = {
      // Characters 0, 2, 4, ... of "A waved scroll's default text. ".
      {"text two at a time", 2, kZeros, 1, kZeros, 1, "..........\nAwvdsrl' e\n.........."},
      // Characters 0, 30, 29, 28, ...: the text backwards from its first.
      {"text backwards", -1, kZeros, 1, kZeros, 1, "..........\nA .txet tl\n.........."},
      // Row offsets -1, 1, 0, -1, 1, 0, ...
      {"row wave two at a time", 1, kRows, 2, kZeros, 1, "A..a..d..c\n..w..e..s.\n. ..v.. .."},
      // Column offsets 0, 2, 1, 0, 2, 1, ...: three characters land on each
      // of columns 3, 6 and 9, and the last of them stays.
      {"column wave backwards", 1, kZeros, 1, kColumns, -1, "..........\nA..a..d..c\n.........."},
  };
  for (const Case& c : cases) {
    CanvasPtr canvas = make_canvas(10, 3);
    ScrollerPtr scroller(scroller_new());
    ASSERT_NE(scroller, nullptr);
    scroller->y = 1;
    scroller->text_cursor->step = c.text_step;
    cursor_init(scroller->wave_y_cursor, c.rows, 4, c.rows == kZeros ? 4 : 3, c.rows_step);
    cursor_init(scroller->wave_x_cursor, c.columns, 4, c.columns == kZeros ? 4 : 3, c.columns_step);
    scroller_draw(scroller.get());
    EXPECT_EQ(picture(canvas.get()), c.expected) << c.name;
    EXPECT_EQ(scroller->text_cursor->position, 0) << c.name;
    EXPECT_EQ(scroller->wave_x_cursor->position, 0) << c.name;
    EXPECT_EQ(scroller->wave_y_cursor->position, 0) << c.name;
  }
}

TEST(Scroller, StepsArePacedByTheFrameCount) {
  struct Case {
    int32_t frame;
    bool text, wave_x, wave_y;
  } const cases[] = {
      {0, true, true, true},    {12, true, true, true},  {6, false, true, true},
      {4, true, false, true},   {9, false, true, false}, {1, false, false, false},
      {-3, false, true, false}, {-4, true, false, true},
  };
  for (const Case& c : cases) {
    CanvasPtr canvas = make_canvas(80, 25);
    ScrollerPtr scroller(scroller_new());
    canvas->frame_count = c.frame;
    scroller_step(scroller.get());
    EXPECT_EQ(scroller->text_cursor->position, c.text ? 1 : 0) << "frame " << c.frame;
    EXPECT_EQ(scroller->wave_x_cursor->position, c.wave_x ? 1 : 0) << "frame " << c.frame;
    EXPECT_EQ(scroller->wave_y_cursor->position, c.wave_y ? 1 : 0) << "frame " << c.frame;
  }
}

TEST(Scroller, FlatWavesGiveAFlatRepeatingLine) {
  CanvasPtr canvas = make_canvas(80, 3);
  ScrollerPtr scroller(scroller_new());
  flatten(scroller.get());
  scroller->y = 1;
  scroller_draw(scroller.get());
  const std::string text = scroll_default_text;
  EXPECT_EQ(picture(canvas.get()), std::string(80, '.') + "\n" + text + text + text.substr(0, 18) +
                                       "\n" + std::string(80, '.'));
}

TEST(Scroller, FlatLineStartsAtItsColumn) {
  CanvasPtr canvas = make_canvas(12, 2);
  ScrollerPtr scroller(scroller_new());
  flatten(scroller.get());
  scroller->x = 5;
  scroller->y = 1;
  scroller_draw(scroller.get());
  EXPECT_EQ(picture(canvas.get()), "............\n.....A waved");
  scroller->x = -3;
  canvas_fill(canvas.get(), '.');
  scroller_draw(scroller.get());
  EXPECT_EQ(picture(canvas.get()), "............\naved scro...");
}

TEST(Scroller, NarrowCanvasShowsTextFromTheCursorOn) {
  CanvasPtr canvas = make_canvas(10, 1);
  ScrollerPtr scroller(scroller_new());
  flatten(scroller.get());
  scroller->text_cursor->position = 25;
  scroller_draw(scroller.get());
  EXPECT_EQ(picture(canvas.get()), "text. A wa");
}

TEST(Scroller, WidenedCanvasIsFilledToItsNewWidth) {
  CanvasPtr canvas = make_canvas(10, 1);
  ScrollerPtr scroller(scroller_new());
  flatten(scroller.get());
  ASSERT_TRUE(canvas_resize(canvas.get(), 40, 1));
  scroller_draw(scroller.get());
  EXPECT_EQ(picture(canvas.get()), "A waved scroll's default text. A waved s");
}

// The picture of a lattice of '-' lines on `rows` and '|' lines in `cols`
// on a canvas of `width` x `height` spaces, the horizontal lines reaching
// `reach_x` columns and the vertical ones `reach_y` rows, the vertical lines
// over the horizontal ones.
std::string lattice(int width, int height, int reach_x, int reach_y, const std::set<int>& rows,
                    const std::set<int>& cols) {
  std::string text;
  for (int y = 0; y < height; ++y) {
    if (y > 0) text += '\n';
    for (int x = 0; x < width; ++x) {
      char c = ' ';
      if (rows.contains(y) && x < reach_x) c = '-';
      if (cols.contains(x) && y < reach_y) c = '|';
      text += c;
    }
  }
  return text;
}

// A new grid on 80 x 25, after a number of steps: the lines lie at 4k plus
// the next entries of the default tables, which come round again after 38
// steps. Drawing moves nothing, so a draw before the steps changes nothing
// and a second draw gives the same picture.
TEST(Grid, DrawsTheDefaultLatticeMovedOneEntryPerStep) {
  const std::set<int> rows0 = {0, 5, 10, 15, 20, 24};
  const std::set<int> cols0 = {0,  6,  12, 17, 22, 27, 31, 36, 40, 44,
                               48, 52, 56, 59, 63, 66, 69, 72, 74, 76};
  const std::set<int> rows1 = {1, 6, 11, 16, 20};
  const std::set<int> cols1 = {2,  8,  13, 18, 23, 27, 32, 36, 40, 44,
                               48, 52, 55, 59, 62, 65, 68, 70, 72, 74};
  struct Case {
    int steps;
    const std::set<int>& rows;
    const std::set<int>& cols;
  } const cases[] = {{0, rows0, cols0}, {1, rows1, cols1}, {38, rows0, cols0}, {39, rows1, cols1}};
  for (const Case& c : cases) {
    CanvasPtr canvas = make_canvas(80, 25, ' ');
    GridPtr grid(grid_new());
    ASSERT_NE(grid, nullptr);
    grid_draw(grid.get());
    for (int i = 0; i < c.steps; ++i) grid_step(grid.get());
    for (int draw = 1; draw <= 2; ++draw) {
      canvas_fill(canvas.get(), ' ');
      grid_draw(grid.get());
      EXPECT_EQ(picture(canvas.get()), lattice(80, 25, 80, 25, c.rows, c.cols))
          << c.steps << " steps, draw " << draw;
    }
  }
}

TEST(Grid, LineCountFollowsTheCanvasAndReachFollowsTheOldSize) {
  CanvasPtr canvas = make_canvas(8, 6, ' ');
  GridPtr grid(grid_new());
  cursor_init(grid->row_wave_cursor, kZeros, 4, 4, 1);
  cursor_init(grid->col_wave_cursor, kZeros, 4, 4, 1);
  ASSERT_TRUE(canvas_resize(canvas.get(), 14, 10));
  grid_draw(grid.get());
  EXPECT_EQ(picture(canvas.get()), lattice(14, 10, 8, 6, {0, 4, 8}, {0, 4, 8, 12}));
}

// One horizontal line for every fourth row below the height: 24 rows have
// six (the last on row 20), 25 rows seven (the last on row 24).
TEST(Grid, HorizontalLinesEveryFourthRow) {
  struct Case {
    int height;
    std::set<int> rows;
  } const cases[] = {{24, {0, 4, 8, 12, 16, 20}}, {25, {0, 4, 8, 12, 16, 20, 24}}};
  for (const Case& c : cases) {
    CanvasPtr canvas = make_canvas(3, c.height, ' ');
    GridPtr grid(grid_new());
    cursor_init(grid->row_wave_cursor, kZeros, 4, 4, 1);
    cursor_init(grid->col_wave_cursor, kZeros, 4, 4, 1);
    grid_draw(grid.get());
    EXPECT_EQ(picture(canvas.get()), lattice(3, c.height, 3, c.height, c.rows, {0}))
        << c.height << " rows";
  }
}

TEST(StarField, NewFieldBurstsFromTheCentre) {
  std::srand(7);
  StarFieldPtr field(starfield_new());
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(field->count, 10);
  CanvasPtr canvas = make_canvas(80, 25);
  starfield_draw(field.get(), canvas.get());
  for (int i = 0; i < 80 * 25; ++i) {
    EXPECT_EQ(canvas->cells[i], i == 40 + 12 * 80 ? '*' : '.') << "cell " << i;
  }
  starfield_move(field.get());
  for (int i = 0; i < 10; ++i) {
    const StarParticle& star = field->particles[i];
    EXPECT_GE(star.x >> 16, 38);
    EXPECT_LE(star.x >> 16, 41);
    EXPECT_GE(star.y >> 16, 10);
    EXPECT_LE(star.y >> 16, 13);
  }
}

// Where the stars are after `moves` moves of a new field of `count` stars
// made right after srand(seed).
std::vector<StarParticle> stars_after(unsigned seed, int32_t count, int moves) {
  std::srand(seed);
  StarFieldPtr field(starfield_new());
  starfield_set_count(field.get(), count);
  for (int i = 0; i < moves; ++i) starfield_move(field.get());
  return {field->particles, field->particles + field->count};
}

TEST(StarField, SameSeedGivesTheSameStars) {
  const std::vector<StarParticle> first = stars_after(1234, 50, 100);
  const std::vector<StarParticle> again = stars_after(1234, 50, 100);
  ASSERT_EQ(first.size(), 50u);
  ASSERT_EQ(again.size(), 50u);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].x, again[i].x) << "star " << i;
    EXPECT_EQ(first[i].y, again[i].y) << "star " << i;
    EXPECT_EQ(first[i].vx, again[i].vx) << "star " << i;
    EXPECT_EQ(first[i].vy, again[i].vy) << "star " << i;
  }
}

// Each velocity is under two cells (131072) on either axis, of either sign:
// among a thousand new stars every quarter of directions and both speeds
// below and above one cell occur.
TEST(StarField, VelocitiesAreUnderTwoCellsInEveryDirection) {
  const std::vector<StarParticle> stars = stars_after(99, 1000, 0);
  std::set<std::pair<bool, bool>> quarters;
  bool slow = false;
  bool fast = false;
  for (const StarParticle& star : stars) {
    for (int32_t v : {star.vx, star.vy}) {
      ASSERT_LT(std::abs(v), 131072);
      slow = slow || std::abs(v) < 65536;
      fast = fast || std::abs(v) >= 65536;
    }
    quarters.insert({star.vx < 0, star.vy < 0});
  }
  EXPECT_EQ(quarters.size(), 4u);
  EXPECT_TRUE(slow);
  EXPECT_TRUE(fast);
}

TEST(StarField, StarsLeavingTheRectangleAreRespawned) {
  struct Case {
    int32_t x, y;
    bool respawned;
  } const cases[] = {
      {0, 12 << 16, false},       {-1, 12 << 16, true},        {79 << 16, 12 << 16, false},
      {80 << 16, 12 << 16, true}, {40 << 16, 24 << 16, false}, {40 << 16, 25 << 16, true},
      {40 << 16, -1, true},
  };
  for (const Case& c : cases) {
    StarFieldPtr field(starfield_new());
    StarParticle& star = field->particles[0];
    star = {c.x, c.y, 0, 0};
    starfield_move(field.get());
    if (c.respawned) {
      EXPECT_EQ(star.x, 40 << 16) << c.x << "," << c.y;
      EXPECT_EQ(star.y, 12 << 16) << c.x << "," << c.y;
    } else {
      EXPECT_EQ(star.x, c.x);
      EXPECT_EQ(star.y, c.y);
    }
  }
}

TEST(StarField, StillStarStaysForGood) {
  StarFieldPtr field(starfield_new());
  field->particles[3].vx = 0;
  field->particles[3].vy = 0;
  for (int i = 0; i < 200; ++i) starfield_move(field.get());
  EXPECT_EQ(field->particles[3].x, 40 << 16);
  EXPECT_EQ(field->particles[3].y, 12 << 16);
}

TEST(StarField, NoStarsAndBadArguments) {
  StarFieldPtr field(starfield_new());
  CanvasPtr canvas = make_canvas(4, 4);
  for (int32_t count : {0, -5}) {
    starfield_set_count(field.get(), count);
    EXPECT_EQ(field->count, 0);
    EXPECT_EQ(field->particles, nullptr);
    starfield_move(field.get());
    starfield_draw(field.get(), canvas.get());
    EXPECT_EQ(picture(canvas.get()), "....\n....\n....\n....");
  }
  starfield_set_count(field.get(), 2);
  std::srand(99);
  const int next = std::rand();
  std::srand(99);
  const StarParticle before = field->particles[1];
  for (int32_t index : {-1, 2, 1000}) starfield_respawn(field.get(), index);
  EXPECT_EQ(std::rand(), next);  // no random number was drawn
  EXPECT_EQ(field->particles[1].vx, before.vx);
}

TEST(StarField, SmallCanvasShowsOnlyTheStarsOnIt) {
  StarFieldPtr field(starfield_new());
  starfield_set_count(field.get(), 3);
  field->particles[0] = {1 << 16, 1 << 16, 0, 0};
  field->particles[1] = {5 << 16, 1 << 16, 0, 0};
  field->particles[2] = {40 << 16, 12 << 16, 0, 0};
  CanvasPtr canvas = make_canvas(6, 2);
  starfield_draw(field.get(), canvas.get());
  EXPECT_EQ(picture(canvas.get()), "......\n.*...*");
}

}  // namespace
