// Tests of the wave scroller, the line grid and the star field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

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

char cell(const Canvas* canvas, int x, int y) {
  return static_cast<char>(canvas->cells[x + y * canvas->width]);
}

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

TEST(Scroller, NewScrollerCopiesTheCanvasAndStartsAtZero) {
  CanvasPtr canvas = make_canvas(80, 25);
  ScrollerPtr scroller(scroller_new());
  ASSERT_NE(scroller, nullptr);
  EXPECT_EQ(scroller->canvas, canvas.get());
  EXPECT_EQ(scroller->width, 80);
  EXPECT_EQ(scroller->height, 25);
  EXPECT_EQ(scroller->x, 0);
  EXPECT_EQ(scroller->y, 0);
  EXPECT_EQ(scroller->text_cursor->count, 31);
  EXPECT_EQ(scroller->text_cursor->element_size, 1);
  EXPECT_EQ(scroller->wave_x_cursor->count, 30);
  EXPECT_EQ(scroller->wave_y_cursor->count, 118);
  for (const CycleCursor* c :
       {scroller->text_cursor, scroller->wave_x_cursor, scroller->wave_y_cursor}) {
    EXPECT_EQ(c->position, 0);
    EXPECT_EQ(c->step, 1);
  }
}

TEST(Scroller, DrawsEachCharacterOnItsWave) {
  CanvasPtr canvas = make_canvas(80, 25);
  ScrollerPtr scroller(scroller_new());
  scroller->y = 10;
  scroller_draw(scroller.get());
  struct {
    int x, y;
    char ch;
  } const expected[] = {{0, 10, 'A'}, {2, 11, ' '}, {4, 12, 'w'}, {6, 12, 'a'}, {14, 14, 'r'}};
  for (auto e : expected) EXPECT_EQ(cell(canvas.get(), e.x, e.y), e.ch) << e.x << "," << e.y;
  // Where the column offset rises the cell between two characters keeps
  // what was there.
  EXPECT_EQ(cell(canvas.get(), 1, 10), '.');
  EXPECT_EQ(cell(canvas.get(), 1, 11), '.');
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
  EXPECT_EQ(scroller->width, 10);
}

TEST(Scroller, RowZeroDropsTheLiftedCharacters) {
  CanvasPtr canvas = make_canvas(80, 25);
  ScrollerPtr scroller(scroller_new());
  scroller_draw(scroller.get());
  // Index 0 has row offset 0: drawn. Index 20 has -1: dropped.
  EXPECT_EQ(cell(canvas.get(), 0, 0), 'A');
  int drawn = 0;
  for (int i = 0; i < 80 * 25; ++i) drawn += canvas->cells[i] != '.';
  EXPECT_GT(drawn, 20);
  EXPECT_LT(drawn, 80);
}

// The picture the default grid should give, from the rows of its horizontal
// lines and the columns of its vertical lines.
std::string lattice(int width, int height, int reach_x, int reach_y, std::set<int> rows,
                    std::set<int> cols) {
  std::string text;
  for (int y = 0; y < height; ++y) {
    if (y > 0) text += '\n';
    for (int x = 0; x < width; ++x) {
      char c = ' ';
      if (rows.count(y) != 0 && x < reach_x) c = '-';
      if (cols.count(x) != 0 && y < reach_y) c = '|';
      text += c;
    }
  }
  return text;
}

TEST(Grid, DrawsTheDefaultLatticeAndMovesItByOneEntryPerStep) {
  CanvasPtr canvas = make_canvas(80, 25, ' ');
  GridPtr grid(grid_new());
  ASSERT_NE(grid, nullptr);
  grid_draw(grid.get());
  EXPECT_EQ(picture(canvas.get()), lattice(80, 25, 80, 25, {0, 5, 10, 15, 20, 24},
                                           {0,  6,  12, 17, 22, 27, 31, 36, 40, 44,
                                            48, 52, 56, 59, 63, 66, 69, 72, 74, 76}));
  canvas_fill(canvas.get(), ' ');
  grid_draw(grid.get());
  EXPECT_EQ(picture(canvas.get()), lattice(80, 25, 80, 25, {0, 5, 10, 15, 20, 24},
                                           {0,  6,  12, 17, 22, 27, 31, 36, 40, 44,
                                            48, 52, 56, 59, 63, 66, 69, 72, 74, 76}));
  grid_step(grid.get());
  canvas_fill(canvas.get(), ' ');
  grid_draw(grid.get());
  EXPECT_EQ(picture(canvas.get()),
            lattice(80, 25, 80, 25, {1, 6, 11, 16, 20}, {2,  8,  13, 18, 23, 27, 32, 36, 40, 44,
                                                         48, 52, 55, 59, 62, 65, 68, 70, 72, 74}));
}

TEST(Grid, LineCountFollowsTheCanvasAndReachFollowsTheOldSize) {
  CanvasPtr canvas = make_canvas(8, 6, ' ');
  GridPtr grid(grid_new());
  cursor_init(grid->row_wave_cursor, kZeros, 4, 4, 1);
  cursor_init(grid->col_wave_cursor, kZeros, 4, 4, 1);
  ASSERT_TRUE(canvas_resize(canvas.get(), 14, 10));
  grid_draw(grid.get());
  EXPECT_EQ(picture(canvas.get()), lattice(14, 10, 8, 6, {0, 4, 8}, {0, 4, 8, 12}));

  CanvasPtr rows24 = make_canvas(3, 24, ' ');
  GridPtr grid24(grid_new());
  int steps_before = grid24->row_wave_cursor->position;
  grid_draw(grid24.get());
  EXPECT_EQ(grid24->row_wave_cursor->position, steps_before);
  cursor_init(grid24->row_wave_cursor, kZeros, 4, 4, 1);
  grid24->vline_char = ' ';
  canvas_fill(rows24.get(), ' ');
  grid_draw(grid24.get());
  int lines = 0;
  for (int y = 0; y < 24; ++y) lines += cell(rows24.get(), 1, y) == '-';
  EXPECT_EQ(lines, 6);
}

TEST(StarField, NewFieldBurstsFromTheCentre) {
  std::srand(7);
  StarFieldPtr field(starfield_new());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->width, 80);
  EXPECT_EQ(field->height, 25);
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

TEST(StarField, SameSeedGivesTheSameStarsFromFourRandsEach) {
  std::srand(1234);
  StarFieldPtr first(starfield_new());
  const int after_first = std::rand();
  std::srand(1234);
  int expected[4];
  for (int& value : expected) value = std::rand();
  std::srand(1234);
  StarFieldPtr second(starfield_new());
  EXPECT_EQ(std::rand(), after_first);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(first->particles[i].vx, second->particles[i].vx);
    EXPECT_EQ(first->particles[i].vy, second->particles[i].vy);
  }
  const int vx = expected[0] & 0x1FFFF;
  const int vy = expected[2] & 0x1FFFF;
  EXPECT_EQ(first->particles[0].vx, (expected[1] & 1) != 0 ? -vx : vx);
  EXPECT_EQ(first->particles[0].vy, (expected[3] & 1) != 0 ? -vy : vy);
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
