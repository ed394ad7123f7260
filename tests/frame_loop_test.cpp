// Tests of start-up and the logo's and the badge's motion over the frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/dialogue.h"
#include "driver/intro.h"
#include "driver/scene.h"
#include "tests/test_support.h"
#include "toolkit/text.h"

namespace {

// Offsets that push every line of the grid and every character of the
// scrollers off the canvas, so that only the logo and the badge remain.
const int32_t kFarAway[] = {100000};

class FrameLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/intro-loop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    logo_path_ = dir_ + "/logo.txt";
  }
  void TearDown() override {
    intro_release();
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Prepares a screen of `width` x `height` with `logo` as the logo text and
  // only the logo and the badge visible.
  void prepare(int32_t width, int32_t height, const char* logo) {
    ASSERT_TRUE(file_write_all(logo, logo_path_.c_str()));
    screen_width = width;
    screen_height = height;
    ASSERT_TRUE(intro_prepare(logo_path_.c_str(), stderr));
    for (CycleCursor* cursor : {dot_grid->row_wave_cursor, dot_grid->col_wave_cursor,
                                upper_scroller->wave_y_cursor,
                                bottom_scroller->wave_y_cursor}) {
      cursor_init(cursor, kFarAway, 4, 1, 1);
    }
  }

  // Composes frame `frame`, presenting and advancing the ones before it.
  void compose_frame(int frame) {
    FILE* sink = std::fopen("/dev/null", "w");
    for (int k = 0; k < frame; ++k) {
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

  std::string dir_;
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
    EXPECT_EQ(row(c.row).substr(from, first.size()), first)
        << "frame " << c.frame << "\n" << picture(screen);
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
  const std::string missing = dir_ + "/KUVOlogo.txt";
  EXPECT_FALSE(intro_prepare(missing.c_str(), err));
  std::fclose(err);
  const std::string message(buffer, size);
  std::free(buffer);
  EXPECT_NE(message.find("KUVOlogo.txt: No such file or directory\n"), std::string::npos)
      << message;
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
}

}  // namespace
