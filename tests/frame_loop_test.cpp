// Tests of start-up and the logo's and the badge's motion over the frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/intro.h"
#include "driver/scene.h"
#include "driver/settings.h"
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

  // The character in cell (x, y) of the screen.
  static char shown(int x, int y) {
    return static_cast<char>(screen->cells[x + y * screen->width]);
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

TEST_F(FrameLoop, LogoSwingsAroundTheCentre) {
  // Frame 98 * 78 finds both tables back at their first entries.
  struct Case {
    int frame;
    int column, row;  // where the logo's first character is drawn
  } const cases[] = {
      {0, 30, 10},  {1, 33, 11},  {2, 36, 12},  {50, 27, 0},       {77, -2, 9},
      {78, -2, 10}, {97, 27, 22}, {98, 30, 22}, {98 * 78, 30, 10},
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

// A screen of spaces, `width` x `height`, with the badge's three lines at
// column `x`, row `y`, clipped at the screen's edges.
std::string screen_with_badge(int width, int height, int x, int y) {
  const std::string lines[] = {" /~~~~~~~~~~~~~~\\", "(      KUVO      )", " \\______________/"};
  std::vector<std::string> rows(static_cast<size_t>(height),
                                std::string(static_cast<size_t>(width), ' '));
  for (int line = 0; line < 3; ++line) {
    const int row = y + line;
    if (row < 0 || row >= height) continue;
    for (size_t i = 0; i < lines[line].size(); ++i) {
      const int column = x + static_cast<int>(i);
      if (column >= 0 && column < width) {
        rows[static_cast<size_t>(row)][static_cast<size_t>(column)] = lines[line][i];
      }
    }
  }
  std::string all;
  for (const std::string& r : rows) all += (all.empty() ? "" : "\n") + r;
  return all;
}

TEST_F(FrameLoop, BadgeBobsAroundTheMiddleRow) {
  struct Case {
    int32_t width, height;
    int frame;
    int column, row;  // of the badge's first line
  } const cases[] = {
      {80, 25, 0, 31, 12},  {80, 25, 13, 31, 21}, {80, 25, 42, 31, 3},
      {80, 25, 57, 31, 11}, {80, 25, 58, 31, 12}, {80, 25, 98 * 78, 31, 4},
      {80, 50, 0, 31, 25},  {40, 24, 0, 11, 12},  {10, 24, 0, -4, 12},
  };
  for (const Case& c : cases) {
    prepare(c.width, c.height, "");
    compose_frame(c.frame);
    EXPECT_EQ(picture(screen), screen_with_badge(c.width, c.height, c.column, c.row))
        << c.width << "x" << c.height << " frame " << c.frame;
    intro_release();
  }
}

TEST_F(FrameLoop, LogoLargerThanTheScreenIsClipped) {
  std::string big;
  for (int i = 0; i < 40; ++i) big += std::string(120, static_cast<char>('A' + i % 26)) + "\n";
  prepare(20, 6, big.c_str());
  compose_frame(0);
  // Centred on 20 x 6: its first character at column 10 - 60, row 3 - 20,
  // so row 0 shows its line 17, all 'R'; the badge covers it from row 3.
  EXPECT_EQ(picture(screen),
            "RRRRRRRRRRRRRRRRRRRR\n"
            "SSSSSSSSSSSSSSSSSSSS\n"
            "TTTTTTTTTTTTTTTTTTTT\n"
            "U /~~~~~~~~~~~~~~\\UU\n"
            "V(      KUVO      )V\n"
            "W \\______________/WW");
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

// Frame k shows the message from its character k / 4 on: the bottom
// scroller flat on the last row, the upper one on its base row moved by the
// row wave, which moves one entry every second frame; the two show the same
// character in every column.
TEST_F(Scene, ScrollersCarryTheMessageOnTheirRows) {
  struct Case {
    int32_t width, height, upper, bottom;
  } const cases[] = {
      {80, 25, 18, 24}, {80, 50, 37, 49}, {80, 24, 18, 23}, {40, 24, 18, 23},
      {80, 4, 3, 3},    {80, 1, 0, 0},    {3, 75, 56, 74},
  };
  const std::string message = scroll_message;
  const auto n = static_cast<int>(message.size());
  for (const Case& c : cases) {
    prepare(c.width, c.height, "", true);
    FILE* sink = std::fopen("/dev/null", "w");
    for (int frame = 0; frame < 520; ++frame) {
      intro_compose();
      for (int i = 0; i < c.width; ++i) {
        const char ch = message[static_cast<size_t>((frame / 4 + i) % n)];
        const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  " frame " + std::to_string(frame) + " column " +
                                  std::to_string(i);
        ASSERT_EQ(shown(i, c.bottom), ch) << where;
        const int upper = c.upper + scroll_wave_y[(frame / 2 + i) % scroll_wave_y_count];
        if (upper >= 0 && upper < c.height) {
          ASSERT_EQ(shown(i, upper), ch) << where << " row " << upper;
        }
      }
      canvas_present(screen, sink);
      intro_advance();
    }
    std::fclose(sink);
    intro_release();
  }
}

// Between the message's end and its start lie 101 and 100 spaces: on a
// screen 201 columns wide the bottom row is blank for the four frames of
// one position of the text, and on a wider one never. Every character it
// shows is printable, and the quit hint passes by.
TEST_F(Scene, MessagePassesThenLeavesTheLineBlank) {
  for (int32_t width : {201, 202}) {
    prepare(width, 5, "", true);
    const int32_t n = text_length(scroll_message);
    int blank_frames = 0;
    bool hint_seen = false;
    FILE* sink = std::fopen("/dev/null", "w");
    for (int frame = 0; frame < 4 * n; ++frame) {
      intro_compose();
      const std::string bottom = row(4);
      for (char ch : bottom) ASSERT_TRUE(ch >= 32 && ch < 127) << "frame " << frame;
      blank_frames += bottom == std::string(static_cast<size_t>(width), ' ') ? 1 : 0;
      hint_seen = hint_seen || bottom.find("Press Ctrl-C to leave the intro.") != std::string::npos;
      canvas_present(screen, sink);
      intro_advance();
    }
    std::fclose(sink);
    EXPECT_EQ(blank_frames, width <= 201 ? 4 : 0) << width << " columns";
    EXPECT_TRUE(hint_seen) << width << " columns";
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
    canvas_present(screen, sink);
    intro_advance();
  }
  std::fclose(sink);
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
