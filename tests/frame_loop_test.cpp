// Tests of start-up and the logo's and the badge's motion over the frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/dialogue.h"
#include "driver/intro.h"
#include "driver/scene.h"
#include "tests/process.h"
#include "tests/test_support.h"
#include "toolkit/text.h"

namespace {

// Offsets that push every line of the grid and every character of the
// scrollers off the canvas, so that only the logo and the badge remain.
const int32_t kFarAway[] = {100000};

class FrameLoop : public ::testing::Test {
 protected:
  void SetUp() override { logo_path_ = folder_.path() + "/logo.txt"; }
  void TearDown() override { intro_release(); }

  // Prepares a screen of `width` x `height` with `logo` as the logo text and,
  // unless `whole_scene`, only the logo and the badge visible.
  void prepare(int32_t width, int32_t height, const char* logo, bool whole_scene = false) {
    ASSERT_TRUE(file_write_all(logo, logo_path_.c_str()));
    screen_width = width;
    screen_height = height;
    ASSERT_TRUE(intro_prepare(logo_path_.c_str(), stderr));
    if (whole_scene) return;
    for (CycleCursor* cursor : {dot_grid->row_wave_cursor, dot_grid->col_wave_cursor,
                                upper_scroller->wave_y_cursor, bottom_scroller->wave_y_cursor}) {
      cursor_init(cursor, kFarAway, 4, 1, 1);
    }
  }

  // Composes the next frame after presenting and advancing `frames` frames.
  void compose_frame(int frames) {
    FILE* sink = std::fopen("/dev/null", "w");
    for (int k = 0; k < frames; ++k) {
      intro_compose();
      canvas_present(screen, sink);
      intro_advance();
    }
    std::fclose(sink);
    intro_compose();
  }

  // The text of row `y` of the screen.
  std::string row(int y) const {
    std::string all = picture(screen);
    return all.substr(static_cast<size_t>(y) * (static_cast<size_t>(screen->width) + 1),
                      static_cast<size_t>(screen->width));
  }

  TempFolder folder_;
  std::string logo_path_;
};

// Three newline-ended lines, the longest 20 columns.
const char kLogo[] = "<-------LOGO------->\n|  small  |\n<-------END-------->\n";

TEST_F(FrameLoop, StartUpMeasuresTheLogoAndPlacesTheBadge) {
  prepare(80, 25, kLogo);
  EXPECT_EQ(screen, current_canvas);
  EXPECT_EQ(screen->width, 80);
  EXPECT_EQ(screen->height, 25);
  EXPECT_EQ(logo_width, 20);
  EXPECT_EQ(logo_height, 4);
  EXPECT_EQ(badge_x, 31);
  EXPECT_EQ(badge_y, 12);
}

TEST_F(FrameLoop, LogoSwingsAroundTheCentre) {
  struct Case {
    int frame;
    int column, row;  // where the logo's first character is drawn
  } const cases[] = {
      {0, 30, 10}, {1, 33, 11}, {2, 36, 12}, {50, 27, 0}, {98, 30, 22}, {78, -2, 10},
  };
  for (const Case& c : cases) {
    prepare(80, 25, kLogo);
    compose_frame(c.frame);
    // A logo left of the screen shows only its part from column 0 on.
    const auto skipped = static_cast<size_t>(c.column < 0 ? -c.column : 0);
    const auto from = static_cast<size_t>(c.column < 0 ? 0 : c.column);
    const std::string first = std::string("<-------LOGO------->").substr(skipped);
    const std::string second = std::string("|  small  |").substr(skipped);
    EXPECT_EQ(row(c.row).substr(from, first.size()), first) << "frame " << c.frame << "\n"
                                                            << picture(screen);
    EXPECT_EQ(row(c.row + 1).substr(from, second.size()), second) << "frame " << c.frame;
    intro_release();
  }
}

TEST_F(FrameLoop, BadgeBobsOverTheLogo) {
  struct Case {
    int32_t width, height;
    int frame;
    int row;
    const char* line;  // the badge's middle line as the row shows it
  } const cases[] = {
      {80, 25, 0, 12 + 1, "(      KUVO      )"},
      {80, 25, 13, 12 + 9 + 1, "(      KUVO      )"},
      {80, 25, 42, 12 - 9 + 1, "(      KUVO      )"},
      {80, 25, 57, 12 - 1 + 1, "(      KUVO      )"},
      {80, 25, 58, 12 + 1, "(      KUVO      )"},
      {80, 50, 0, 25 + 1, "(      KUVO      )"},
      {40, 24, 0, 12 + 1, "(      KUVO      )"},
  };
  for (const Case& c : cases) {
    prepare(c.width, c.height, "");
    compose_frame(c.frame);
    const int column = c.width / 2 - 9;
    EXPECT_EQ(row(c.row).substr(static_cast<size_t>(column), 18), c.line)
        << c.width << "x" << c.height << " frame " << c.frame << "\n"
        << picture(screen);
    EXPECT_EQ(row(c.row - 1).substr(static_cast<size_t>(column), 17), " /~~~~~~~~~~~~~~\\");
    intro_release();
  }
}

TEST_F(FrameLoop, BadgeIsClippedOnANarrowScreen) {
  prepare(10, 24, "");
  EXPECT_EQ(badge_x, -4);
  compose_frame(0);
  EXPECT_EQ(row(12), "~~~~~~~~~~");
  EXPECT_EQ(row(13), "   KUVO   ");
  EXPECT_EQ(row(14), "__________");
}

TEST_F(FrameLoop, IndicesWrapAtTheirTableCounts) {
  prepare(80, 25, kLogo);
  compose_frame(0);
  for (int frame = 1; frame <= 98 * 78; ++frame) {
    intro_advance();
    ASSERT_EQ(badge_bob_index, frame % 58);
    ASSERT_EQ(logo_swing_x_index, frame % 98);
    ASSERT_EQ(logo_swing_y_index, frame % 78);
  }
}

TEST_F(FrameLoop, LogoLargerThanTheScreenIsClipped) {
  std::string big;
  for (int i = 0; i < 40; ++i) big += std::string(120, static_cast<char>('A' + i % 26)) + "\n";
  prepare(20, 6, big.c_str());
  compose_frame(0);
  // Centred: column 10 - 60, row 3 - 20; row 0 shows logo line 17, all 'R'
  // except where the badge covers it.
  EXPECT_EQ(row(0), std::string(20, 'R'));
}

TEST_F(FrameLoop, MissingLogoIsReportedWithItsNameAndReason) {
  screen_width = 80;
  screen_height = 25;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* err = open_memstream(&buffer, &size);
  const std::string missing = folder_.path() + "/KUVOlogo.txt";
  EXPECT_FALSE(intro_prepare(missing.c_str(), err));
  std::fclose(err);
  const std::string message(buffer, size);
  std::free(buffer);
  EXPECT_NE(message.find("KUVOlogo.txt: No such file or directory\n"), std::string::npos)
      << message;
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
}

// The scene objects, made by start-up and animated by the frame loop.
using Scene = FrameLoop;

TEST_F(Scene, MessageIsLaidOutAsOneLineOfPrintableCharacters) {
  const std::string message = scroll_message;
  ASSERT_EQ(message.size(), 1483u);
  EXPECT_EQ(message.find_first_not_of(' '), 100u);
  EXPECT_EQ(message.size() - 1 - message.find_last_not_of(' '), 101u);
  for (char c : message) ASSERT_TRUE(c >= 32 && c < 127) << static_cast<int>(c);
  EXPECT_EQ(message.substr(100, 30), R"(KUVO #KV-0117: "Quorvin" demo.)");
  EXPECT_NE(message.find(std::string(21, ' ') + "Press Ctrl-C to leave the intro." +
                         std::string(21, ' ')),
            std::string::npos);
  // Nine pieces: eight runs of blanks between them, the seventh 20 long.
  std::vector<size_t> runs;
  size_t at = 100;
  while (true) {
    const size_t gap = message.find("  ", at);
    if (gap == std::string::npos || message.find_first_not_of(' ', gap) == std::string::npos) break;
    const size_t next = message.find_first_not_of(' ', gap);
    runs.push_back(next - gap);
    at = next;
  }
  EXPECT_EQ(runs, (std::vector<size_t>{21, 21, 21, 21, 21, 21, 20, 21}));
}

TEST_F(Scene, ObjectsAreSetUpOnTheirRows) {
  struct Case {
    int32_t width, height, upper, bottom;
  } const cases[] = {
      {80, 25, 18, 24}, {80, 50, 37, 49}, {80, 24, 18, 23}, {40, 24, 18, 23},
      {80, 4, 3, 3},    {80, 1, 0, 0},    {3, 75, 56, 74},
  };
  for (const Case& c : cases) {
    prepare(c.width, c.height, "", true);
    EXPECT_EQ(upper_scroller->y, c.upper) << c.width << "x" << c.height;
    EXPECT_EQ(bottom_scroller->y, c.bottom) << c.width << "x" << c.height;
    EXPECT_EQ(upper_scroller->wave_y_cursor->data,
              reinterpret_cast<const unsigned char*>(scroll_wave_y));
    EXPECT_EQ(upper_scroller->wave_x_cursor->data,
              reinterpret_cast<const unsigned char*>(flat_wave));
    EXPECT_EQ(bottom_scroller->wave_y_cursor->data,
              reinterpret_cast<const unsigned char*>(flat_wave));
    EXPECT_NE(bottom_scroller->wave_x_cursor, upper_scroller->wave_x_cursor);
    EXPECT_NE(bottom_scroller->wave_x_cursor, bottom_scroller->wave_y_cursor);
    EXPECT_EQ(upper_scroller->text_cursor->count, 1483);
    EXPECT_EQ(dot_grid->hline_char, '.');
    EXPECT_EQ(dot_grid->vline_char, '.');
    EXPECT_EQ(dot_grid->width, c.width);
    intro_release();
  }
}

TEST_F(Scene, BottomRowStaysBlankUntilTheMessageArrives) {
  prepare(80, 25, "", true);
  FILE* sink = std::fopen("/dev/null", "w");
  for (int frame = 0; frame <= 88; ++frame) {
    intro_compose();
    const std::string bottom = row(24);
    if (frame < 88) {
      ASSERT_EQ(bottom.substr(0, 79), std::string(79, ' ')) << "frame " << frame;
    } else {
      EXPECT_EQ(bottom.substr(0, 79), std::string(78, ' ') + "K") << "frame " << frame;
    }
    EXPECT_EQ(upper_scroller->text_cursor->position, frame / 4);
    canvas_present(screen, sink);
    intro_advance();
  }
  std::fclose(sink);
}

TEST_F(Scene, BothScrollersShowTheSameCharacterInEveryColumn) {
  prepare(80, 25, "", true);
  compose_frame(500);
  const CycleCursor* wave = upper_scroller->wave_y_cursor;
  for (int i = 0; i < 80; ++i) {
    const int dy = scroll_wave_y[(wave->position + i) % scroll_wave_y_count];
    EXPECT_EQ(row(18 + dy)[static_cast<size_t>(i)], row(24)[static_cast<size_t>(i)])
        << "column " << i;
  }
  EXPECT_NE(row(24).find_first_not_of(' '), std::string::npos);
}

TEST_F(Scene, GridIsDottedOnly) {
  prepare(80, 25, "", true);
  for (int frame = 0; frame < 60; ++frame) {
    compose_frame(frame == 0 ? 0 : 1);
    const std::string all = picture(screen);
    ASSERT_EQ(all.find_first_of("-|"), std::string::npos) << "frame " << frame;
  }
}

TEST_F(Scene, MessageStartsAgainAfterItsLastCharacter) {
  prepare(40, 5, "", true);
  const int32_t n = upper_scroller->text_cursor->count;
  FILE* sink = std::fopen("/dev/null", "w");
  for (int frame = 0; frame < 4 * n; ++frame) {
    canvas_present(screen, sink);
    intro_advance();
  }
  std::fclose(sink);
  EXPECT_EQ(upper_scroller->text_cursor->position, 0);
  EXPECT_EQ(bottom_scroller->text_cursor->position, 0);
}

}  // namespace
