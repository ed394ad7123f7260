// Tests of start-up and the logo's and the badge's motion over the frames.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/intro.h"
#include "driver/scene.h"
#include "driver/settings.h"
#include "tests/cells_limit.h"
#include "tests/process.h"
#include "tests/test_support.h"
#include "toolkit/file.h"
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

  // Composes, presents and advances `frames` frames, as the frame loop does.
  static void play(int frames) {
    FILE* sink = std::fopen("/dev/null", "w");
    for (int k = 0; k < frames; ++k) {
      intro_compose();
      canvas_present(screen, sink);
      intro_advance();
    }
    std::fclose(sink);
  }

  // Composes the next frame after presenting and advancing `frames` frames.
  static void compose_frame(int frames) {
    play(frames);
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

// A logo that cannot be read is named in one line by the path it was looked
// up at, whole, and the reason.
TEST_F(FrameLoop, LogoThatCannotBeReadIsReportedWithItsPathAndReason) {
  const std::string logo = folder_.path() + "/KUVOlogo.txt";
  struct Case {
    const char* name;
    bool directory;  // a directory of the logo's name, else nothing there
    const char* reason;
  } const cases[] = {
      {"missing", false, "No such file or directory"},
      {"a directory", true, "Is a directory"},
  };
  for (const Case& c : cases) {
    if (c.directory) {
      ASSERT_EQ(mkdir(logo.c_str(), 0755), 0) << c.name;
    }
    screen_width = 80;
    screen_height = 25;
    char* buffer = nullptr;
    size_t size = 0;
    FILE* err = open_memstream(&buffer, &size);
    EXPECT_FALSE(intro_prepare(logo.c_str(), err)) << c.name;
    std::fclose(err);
    const std::string message(buffer, size);
    std::free(buffer);
    EXPECT_EQ(message, std::string(options_program_name) + ": " + logo + ": " + c.reason + "\n")
        << c.name;
    intro_release();
  }
}

// What start-up says when the canvas cannot be made: the size and the true
// reason, the screen rule's or the memory's.
TEST_F(FrameLoop, CanvasThatCannotBeMadeIsReportedWithTheReason) {
  ASSERT_TRUE(file_write_all(kLogo, logo_path_.c_str()));
  struct Case {
    int32_t width, height;
    int64_t limit;  // the most cells a screen may have
    const char* message;
  } const cases[] = {
      {65535, 65535, 2147483647, "cannot make a canvas of 65535 x 65535 cells: too many cells\n"},
      {40, 26, 1000,
       "cannot make a canvas of 40 x 26 cells: too many cells (this machine's memory allows "
       "1000)\n"},
      {0, 25, 2147483647,
       "cannot make a canvas of 0 x 25 cells: the width and the height start at 1\n"},
  };
  for (const Case& c : cases) {
    const CellsLimit limit(c.limit);
    screen_width = c.width;
    screen_height = c.height;
    char* buffer = nullptr;
    size_t size = 0;
    FILE* err = open_memstream(&buffer, &size);
    EXPECT_FALSE(intro_prepare(logo_path_.c_str(), err));
    std::fclose(err);
    const std::string message(buffer, size);
    std::free(buffer);
    EXPECT_EQ(message, std::string(options_program_name) + ": " + c.message);
    intro_release();
  }
}

// logo_clean of `text` (up to its first NUL), as a string.
std::string cleaned(const std::string& text) {
  char* bytes = logo_clean(text.c_str());
  if (bytes == nullptr) {
    ADD_FAILURE() << "out of memory";
    return "";
  }
  std::string result = bytes;
  std::free(bytes);
  return result;
}

// The logo's text as it is drawn, made from the file's bytes: no control
// byte but the newline is left, and a text without any comes back as it is.
TEST(Logo, ControlBytesAreCleaned) {
  struct Case {
    const char* name;
    std::string text;
    std::string cleaned;
  } const cases[] = {
      {"plain", "  <LOGO>\n  |  |\n", "  <LOGO>\n  |  |\n"},
      {"empty", "", ""},
      {"UTF-8 from U+00A0 up stays", "caf\xC3\xA9 \xC2\xA0\xF0\x9F\x98\x80\n",
       "caf\xC3\xA9 \xC2\xA0\xF0\x9F\x98\x80\n"},
      {"8-bit bytes from 160 up stay", "caf\xE9 \xA0\xFF\n", "caf\xE9 \xA0\xFF\n"},
      {"CRLF reads as LF", "ab\r\ncd\r\n", "ab\ncd\n"},
      {"a CR before CRLF", "ab\r\r\n", "ab \n"},
      {"a lone CR", "ab\rcd\n\r", "ab cd\n "},
      {"TAB at column 0", "\tx\n", "        x\n"},
      {"TAB at column 3", "abc\tx", "abc     x"},
      {"TAB at column 7", "1234567\tx", "1234567 x"},
      {"TAB at column 8", "12345678\tx", "12345678        x"},
      {"two TABs", "a\t\tb", "a" + std::string(15, ' ') + "b"},
      {"columns restart on each line", "1234567890\n\tx", "1234567890\n        x"},
      {"a byte from 128 up is a column", "\xC3\xA9\tx", "\xC3\xA9      x"},
      {"a cleaned byte is a column", "\x1b\tx", "        x"},
      {"ESC sequences", "\x1b[31mred\x1b[0m\n\x1b]0;title\x07\n", " [31mred [0m\n ]0;title \n"},
      {"every other byte below 32, and 127",
       std::string("\x01\x02\x03\x04\x05\x06\x07\x08|\x0b\x0c\x0e\x0f|\x10\x11\x12\x13\x14\x15"
                   "\x16\x17|\x18\x19\x1a\x1c\x1d\x1e\x1f\x7f|\n"),
       "        |    |        |        |\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleaned(c.text), c.cleaned) << c.name;
}

// The C1 controls, U+0080 to U+009F, which a terminal may take for the
// start of a control sequence (0x9B is a CSI), leave as spaces, read as the
// text is written: in well-formed UTF-8 the two bytes of each become two
// spaces and every letter stays whole, even where one of its bytes is from
// 128 to 159; in any other text each byte from 128 to 159 becomes a space
// and the other bytes stay, Latin-1 letters among them.
TEST(Logo, C1ControlsAreCleanedAsTheTextIsWritten) {
  struct Case {
    const char* name;
    std::string text;
    std::string cleaned;
  } const cases[] = {
      {"UTF-8: U+0080, U+009B and U+009F", "a\xC2\x80|\xC2\x9B[31m|\xC2\x9F\n", "a  |  [31m|  \n"},
      {"UTF-8: U+009D begins a title",
       "\xC2\x9D"
       "0;title\xC2\x9C",
       "  0;title  "},
      {"UTF-8: letters whose later bytes are 128 to 159 stay",
       "\xE2\x80\x9Cq\xE2\x80\x9D \xC4\x80\xC5\x9B \xF0\x9F\x98\x80 caf\xC3\xA9\xC2\x85",
       "\xE2\x80\x9Cq\xE2\x80\x9D \xC4\x80\xC5\x9B \xF0\x9F\x98\x80 caf\xC3\xA9  "},
      {"UTF-8: the edges U+D7FF, U+E000, U+10FFFF are well-formed",
       "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\xC2\x9B",
       "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF  "},
      {"UTF-8: a C1 control's two columns come before a TAB", "\xC2\x9B\tx", "        x"},
      {"UTF-8 up to the NUL: what follows it does not count", std::string("\xC2\x9B\n\0\xFF", 5),
       "  \n"},
      {"8-bit: 0x9B and 0x85", "\x9B[31mred\x85\n", " [31mred \n"},
      {"8-bit: every byte from 128 to 159", "\x80\x81\x8F\x90\x9E\x9F|", "      |"},
      {"8-bit: Latin-1 letters stay", "caf\xE9 na\xEFve \x9B", "caf\xE9 na\xEFve  "},
      {"8-bit: a stray byte makes a UTF-8 C1 control two bytes", "\xC2\x9B\xE9", "\xC2 \xE9"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleaned(c.text), c.cleaned) << c.name;
}

// A text is read as UTF-8 only when all of it is well-formed, strictly: one
// sequence that is not makes the whole text 8-bit. Each such sequence comes
// after a left quotation mark, U+201C, whose last two bytes (0x80 0x9C) are
// part of a letter in UTF-8 and two C1 controls in 8-bit text.
TEST(Logo, OneMalformedSequenceMakesTheTextEightBit) {
  const std::string quote = "\xE2\x80\x9C";
  ASSERT_EQ(cleaned(quote), quote);
  struct Case {
    const char* name;
    std::string sequence;
    std::string cleaned;  // of the sequence, read as 8 bits
  } const cases[] = {
      {"a continuation byte alone", "\xA9", "\xA9"},
      {"a 0xC0 lead (overlong)", "\xC0\xAF", "\xC0\xAF"},
      {"a 0xC1 lead (overlong)", "\xC1\x9B", "\xC1 "},
      {"an overlong three-byte form", "\xE0\x9F\xBF", "\xE0 \xBF"},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", "\xF0 \xBF\xBF"},
      {"a surrogate, U+D800", "\xED\xA0\x80", "\xED\xA0 "},
      {"a surrogate, U+DFFF", "\xED\xBF\xBF", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xF4   "},
      {"a 0xF5 lead", "\xF5\x80\x80\x80", "\xF5   "},
      {"a 0xFF byte", "\xFF", "\xFF"},
      {"cut short by the end", "\xF0\x9F\x98", "\xF0  "},
      {"cut short by a newline", "\xE2\x80\n", "\xE2 \n"},
      {"cut short by a NUL", std::string("\xC4\0\x80", 3), "\xC4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleaned(quote + c.sequence), "\xE2  " + c.cleaned) << c.name;
  }
}

// The logo is measured as it is drawn, after the cleaning: a TAB counts the
// columns it stands for, a dropped CR none. A NUL still ends its text.
TEST_F(FrameLoop, LogoIsMeasuredAfterItsCleaning) {
  struct Case {
    const char* name;
    std::string file;
    int32_t width, height;
    std::string text;
  } const cases[] = {
      {"TABs", "\tab\nx\t\n", 10, 3, "        ab\nx       \n"},
      {"CRLF", "abcd\r\nab\r\n", 4, 3, "abcd\nab\n"},
      {"ESC", "\x1b[1mab\x1b[0m\n", 10, 2, " [1mab [0m\n"},
      {"C1 in UTF-8",
       "\xC2\x9B"
       "1mab\n",
       6, 2, "  1mab\n"},
      {"C1 in 8-bit",
       "\x9B"
       "1mab\xE9\n",
       6, 2, " 1mab\xE9\n"},
      {"a NUL ends it", std::string("ab\n\tabcdef") + '\0' + "\t\t\t\n", 2, 2,
       "ab\n        abcdef"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder.path() + "/logo.txt";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.file.data(), 1, c.file.size(), file);
    std::fclose(file);
    screen_width = 80;
    screen_height = 25;
    ASSERT_TRUE(intro_prepare(path.c_str(), stderr)) << c.name;
    EXPECT_EQ(logo_width, c.width) << c.name;
    EXPECT_EQ(logo_height, c.height) << c.name;
    EXPECT_EQ(std::string(logo_text), c.text) << c.name;
    intro_release();
  }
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

// The screen given a new size between two frames, as a resized terminal
// does with --size auto.
using Resize = FrameLoop;

// The frames after a resize are those that a run at the new size shows at
// the same frame numbers: the places are set up again for the new size,
// and the animation goes on from where it was.
TEST_F(Resize, FramesGoOnAtTheNewSize) {
  struct Case {
    int32_t width, height;                           // at the start
    std::vector<std::pair<int32_t, int32_t>> sizes;  // taken one a frame from frame `at` on
    int at;
    int compared;  // the frame compared
  } const cases[] = {
      {80, 25, {{100, 40}}, 5, 300},
      {100, 40, {{17, 5}}, 97, 250},
      {40, 24, {{201, 60}}, 1, 1200},
      {80, 25, {{1, 1}}, 0, 10},
      {80, 25, {{120, 40}, {30, 7}, {80, 24}}, 50, 700},
  };
  for (const Case& c : cases) {
    const auto [width, height] = c.sizes.back();
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                             std::to_string(width) + "x" + std::to_string(height);
    prepare(width, height, kLogo, true);
    compose_frame(c.compared);
    const std::string expected = picture(screen);
    intro_release();

    prepare(c.width, c.height, kLogo, true);
    play(c.at);
    for (const auto& [w, h] : c.sizes) {
      ASSERT_EQ(intro_resize(w, h), ScreenChange::kResized) << name;
      play(1);
    }
    compose_frame(c.compared - c.at - static_cast<int>(c.sizes.size()));
    EXPECT_EQ(screen_width, width) << name;
    EXPECT_EQ(screen_height, height) << name;
    EXPECT_EQ(picture(screen), expected) << name << "\nshown:\n"
                                         << picture(screen) << "\nexpected:\n"
                                         << expected;
    intro_release();
  }
}

// A size that the screen rule refuses, or the size the screen has already,
// changes nothing and allocates nothing.
TEST_F(Resize, RefusedOrSameSizeChangesNothing) {
  struct Case {
    int32_t width, height;
    int64_t limit;  // the most cells a screen may have
    ScreenChange change;
  } const cases[] = {
      {80, 25, 2147483647, ScreenChange::kSame},
      {80, 25, 1000, ScreenChange::kSame},
      {0, 25, 2147483647, ScreenChange::kRefused},
      {80, 0, 2147483647, ScreenChange::kRefused},
      {65535, 65535, 2147483647, ScreenChange::kRefused},
      {100, 40, 1000, ScreenChange::kRefused},
  };
  for (const Case& c : cases) {
    prepare(80, 25, kLogo, true);
    play(7);
    intro_compose();
    const std::string before = picture(screen);
    const int32_t* cells = screen->cells;
    {
      const CellsLimit limit(c.limit);
      EXPECT_EQ(intro_resize(c.width, c.height), c.change) << c.width << "x" << c.height;
    }
    EXPECT_EQ(screen->cells, cells) << c.width << "x" << c.height;
    EXPECT_EQ(screen_width, 80);
    EXPECT_EQ(screen_height, 25);
    intro_compose();
    EXPECT_EQ(picture(screen), before) << c.width << "x" << c.height;
    intro_release();
  }
}

}  // namespace
