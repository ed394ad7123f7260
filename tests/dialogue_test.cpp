// Tests of the banner and the setup dialogue, driven through in-memory streams.
#include "driver/dialogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/settings.h"
#include "tests/dialogue_texts.h"

namespace {

using texts::kRateMenu;
using texts::kScreenMenu;
// Feeds typed answers to the screen and frame rate questions and compares three things: whether
// the question was answered, the settings left in the globals, and every byte shown. The helper
// run() turns a string into the input stream and collects the output in memory, and the expected
// output is pieced together from the shared texts. The settings are global, so each case first
// sets them to -1, a value no accepted answer gives, to tell a stored answer from an untouched
// one.
const std::string& kWidth = texts::kWidthPrompt;
const std::string& kHeight = texts::kHeightPrompt;
const std::string& kRate = texts::kRatePrompt;

struct Outcome {
  bool answered;
  std::string shown;
};

// Runs one dialogue step with `input` on its input stream.
Outcome run(bool (*ask)(FILE*, FILE*), const std::string& input) {
  // fmemopen takes a writable buffer, so the input is copied; the copy has to live until the
  // stream is closed.
  std::string bytes = input;
  // Some C libraries refuse a zero-length fmemopen, so empty input reads /dev/null, which is at
  // its end at once.
  FILE* in =
      bytes.empty() ? std::fopen("/dev/null", "r") : fmemopen(bytes.data(), bytes.size(), "r");
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  // ASSERT macros return without a value, which a function returning an Outcome cannot do.
  if (in == nullptr || out == nullptr) std::abort();
  const bool answered = ask(in, out);
  std::fclose(in);
  // The buffer and size of open_memstream are only up to date after a flush or close, so the
  // stream is closed before they are read. The buffer is then the caller's to free.
  std::fclose(out);
  Outcome outcome{answered, std::string(buffer, size)};
  std::free(buffer);
  return outcome;
}

std::string repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

TEST(Dialogue, BannerInTheColoursOfEachProgram) {
  struct Case {
    const char* program;
    const char* title_colour;
    const char* hint_colour;
  } const cases[] = {{"intro", "\33[33m", "\33[34m"}, {"intro-silent", "\33[35m", "\33[31m"}};
  // The program's name only labels a failure; the colours are what the banner is given.
  for (const Case& c : cases) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    dialogue_print_banner(out, c.title_colour, c.hint_colour);
    std::fclose(out);
    const std::string shown(buffer, size);
    std::free(buffer);
    EXPECT_EQ(shown, texts::banner(c.title_colour, c.hint_colour)) << c.program;
  }
}

// Each expected text counts the prompts: four invalid menu answers and a good one show the menu
// five times, while a wrong width or height repeats just its own prompt. The five rejected widths
// include an empty line and " 80", as a leading space is no digit. In the last case 65536 x 32768
// is 2^31, one more than a signed 32-bit count holds, and 32767 lines fit.
TEST(Dialogue, ScreenAnswers) {
  struct Case {
    const char* name;
    std::string input;
    int32_t width, height;
    std::string shown;
  } const cases[] = {
      {"preset 1", "1\n", 80, 25, kScreenMenu},
      {"preset 2", "2\n", 80, 50, kScreenMenu},
      {"preset 3", "3\n", 80, 24, kScreenMenu},
      {"preset 4", "4\n", 40, 24, kScreenMenu},
      {"only the first character counts", "12\n", 80, 25, kScreenMenu},
      {"invalid answers show the whole menu again", "\n0\n6\nx\n3\n", 80, 24,
       repeat(kScreenMenu, 5)},
      {"custom size", "5\n100\n40\n", 100, 40, kScreenMenu + kWidth + kHeight},
      {"digits end at the first other character", "5\n12ab\n007\n", 12, 7,
       kScreenMenu + kWidth + kHeight},
      {"rejected widths", "5\n0\n-3\nabc\n\n 80\n80\n25\n", 80, 25,
       kScreenMenu + repeat(kWidth + "Wrong width.\n", 5) + kWidth + kHeight},
      {"rejected height asks the height again", "5\n80\n0\n25\n", 80, 25,
       kScreenMenu + kWidth + kHeight + "Wrong height.\n" + kHeight},
      {"width beyond 32 bits", "5\n2147483648\n99999999999999999999\n80\n25\n", 80, 25,
       kScreenMenu + repeat(kWidth + "Wrong width.\n", 2) + kWidth + kHeight},
      {"largest width", "5\n2147483647\n1\n", 2147483647, 1, kScreenMenu + kWidth + kHeight},
      {"too many cells", "5\n65536\n32768\n32767\n", 65536, 32767,
       kScreenMenu + kWidth + kHeight + "Wrong height.\n" + kHeight},
  };
  for (const Case& c : cases) {
    screen_width = -1;
    screen_height = -1;
    const Outcome outcome = run(dialogue_ask_screen, c.input);
    EXPECT_TRUE(outcome.answered) << c.name;
    EXPECT_EQ(screen_width, c.width) << c.name;
    EXPECT_EQ(screen_height, c.height) << c.name;
    EXPECT_EQ(outcome.shown, c.shown) << c.name;
  }
}

// On a machine whose memory holds fewer cells than a 32-bit count (here a
// limit of 1000 cells), a width too wide for even one row is refused like a
// width of 0, a height that makes too many cells like a height of 0.
TEST(Dialogue, ScreenTooLargeForTheMachineIsAskedAgain) {
  // The limit is global, so it is put back right after the run, before the checks, and later tests
  // see the old value.
  const int64_t saved = screen_cells_limit;
  screen_cells_limit = 1000;
  // 1001 columns exceed the limit in a single row; 40 x 26 = 1040 is too many as well, while 40 x
  // 25 = 1000 meets the limit exactly and is accepted.
  const Outcome outcome = run(dialogue_ask_screen, "5\n1001\n40\n26\n25\n");
  screen_cells_limit = saved;
  EXPECT_TRUE(outcome.answered);
  EXPECT_EQ(screen_width, 40);
  EXPECT_EQ(screen_height, 25);
  EXPECT_EQ(outcome.shown, kScreenMenu + kWidth + "Wrong width.\n" + kWidth + kHeight +
                               "Wrong height.\n" + kHeight);
}

// As with the screen, a wrong menu answer brings the menu back, but a wrong custom rate asks only
// for the rate again: 0 and x each cost one more prompt before 1 is taken.
TEST(Dialogue, FrameRateAnswers) {
  struct Case {
    std::string input;
    int32_t rate;
    std::string shown;
  } const cases[] = {
      {"1\n", 10, kRateMenu},
      {"2\n", 20, kRateMenu},
      {"3\n", 25, kRateMenu},
      {"4\n", 50, kRateMenu},
      {"9\n4\n", 50, kRateMenu + kRateMenu},
      {"5\n30\n", 30, kRateMenu + kRate},
      {"5\n2000000\n", 2000000, kRateMenu + kRate},
      {"5\n0\nx\n1\n", 1, kRateMenu + repeat(kRate + "Wrong fps.\n", 2) + kRate},
  };
  for (const Case& c : cases) {
    frames_per_second = -1;
    const Outcome outcome = run(dialogue_ask_frame_rate, c.input);
    EXPECT_TRUE(outcome.answered) << c.input;
    EXPECT_EQ(frames_per_second, c.rate) << c.input;
    EXPECT_EQ(outcome.shown, c.shown) << c.input;
  }
}

TEST(Dialogue, EndOfInputEndsTheDialogue) {
  // An answer counts only once its newline has come, so "1" and "5\n80\n2" both end unanswered.
  const char* const screen_inputs[] = {"",      "x\n",     "1",      "5\n",
                                       "5\n80", "5\n80\n", "5\n0\n", "5\n80\n2"};
  for (const char* input : screen_inputs) {
    screen_width = -1;
    screen_height = -1;
    EXPECT_FALSE(run(dialogue_ask_screen, input).answered) << '"' << input << '"';
    // After "5\n80\n" the width was accepted but the height never came, and the width must still
    // be -1: neither is stored until both are known.
    EXPECT_EQ(screen_width, -1) << '"' << input << '"';
    EXPECT_EQ(screen_height, -1) << '"' << input << '"';
  }
  const char* const rate_inputs[] = {"", "7\n", "5\n", "5\n0\n", "5\n25"};
  for (const char* input : rate_inputs) {
    frames_per_second = -1;
    EXPECT_FALSE(run(dialogue_ask_frame_rate, input).answered) << '"' << input << '"';
    EXPECT_EQ(frames_per_second, -1) << '"' << input << '"';
  }
}

}  // namespace
