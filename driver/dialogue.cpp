// dialogue.cpp - the banner, the two menus and the number prompts.
#include "driver/dialogue.h"

#include <limits>

namespace {

constexpr int32_t kNoNumber = 0;  // what a rejected number reads as

struct MenuEntry {
  const char* line;
  int32_t first;   // width, or the frame rate
  int32_t second;  // height; unused for the frame rate
};

// Entries 1 to 4 are presets; entry 5 asks for custom numbers.
struct Menu {
  const char* heading;
  MenuEntry entries[5];
};

constexpr Menu kScreenMenu = {
    "\nSelect your screen:\n",
    {{"[1] 80x25 Linux, MS-DOS\n", 80, 25},
     {"[2] 80x50 little font\n", 80, 50},
     {"[3] 80x24 xterm, rxvt\n", 80, 24},
     {"[4] 40x24 low res\n", 40, 24},
     {"[5] other resolution\n", 0, 0}},
};

constexpr Menu kFrameRateMenu = {
    "Select frames per second:\n",
    {{"[1] 10 fps\n", 10, 0},
     {"[2] 20 fps\n", 20, 0},
     {"[3] 25 fps\n", 25, 0},
     {"[4] 50 fps\n", 50, 0},
     {"[5] other fps\n", 0, 0}},
};

// Reads and drops characters up to and including the next newline. Returns
// false if the input ends first.
bool skip_line(FILE* in) {
  for (;;) {
    const int c = std::getc(in);
    if (c == EOF) return false;
    if (c == '\n') return true;
  }
}

// Shows the menu until the first character of an answer line is '1' to '5';
// returns that choice as 1 to 5, or 0 when the input ends.
int ask_menu(FILE* in, FILE* out, const Menu& menu) {
  for (;;) {
    std::fputs(menu.heading, out);
    for (const MenuEntry& entry : menu.entries) std::fputs(entry.line, out);
    std::fputs("?", out);
    std::fflush(out);
    const int choice = std::getc(in);
    if (choice == EOF) return 0;
    if (choice != '\n' && !skip_line(in)) return 0;
    if (choice >= '1' && choice <= '5') return choice - '0';
  }
}

// Reads one line as a decimal number. Digits from the start of the line
// count; the first other character ends them and the rest of the line is
// dropped. A line that does not start with a digit, or whose digits go beyond
// the signed 32-bit range, reads as kNoNumber. Returns false when the input
// ends first.
bool read_number(FILE* in, int32_t* value) {
  constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
  int64_t number = 0;
  bool too_large = false;
  int c = std::getc(in);
  while (c >= '0' && c <= '9') {
    if (!too_large) {
      number = number * 10 + (c - '0');
      too_large = number > kLimit;
    }
    c = std::getc(in);
  }
  if (c == EOF) return false;
  if (c != '\n' && !skip_line(in)) return false;
  *value = too_large ? kNoNumber : static_cast<int32_t>(number);
  return true;
}

// Prompts until a number that `accept` takes is given; kNoNumber is never
// taken. Returns false when the input ends first.
template <typename Accept>
bool ask_number(FILE* in, FILE* out, const char* prompt, const char* error, Accept accept,
                int32_t* value) {
  for (;;) {
    std::fputs(prompt, out);
    std::fflush(out);
    int32_t number = kNoNumber;
    if (!read_number(in, &number)) return false;
    if (number != kNoNumber && accept(number)) {
      *value = number;
      return true;
    }
    std::fputs(error, out);
  }
}

}  // namespace

void dialogue_print_banner(FILE* out, const char* title_colour, const char* hint_colour) {
  std::fprintf(out,
               "%sQuorvin Demo.\n"
               "A text-mode intro by KUVO, first shown on 2026-12-15.\33[0m\n\n",
               title_colour);
  std::fprintf(out, "%sTo end intro press Ctrl-c.\33[0m\n\n", hint_colour);
  std::fflush(out);
}

bool dialogue_ask_screen(FILE* in, FILE* out) {
  const int choice = ask_menu(in, out, kScreenMenu);
  if (choice == 0) return false;
  int32_t width = kScreenMenu.entries[choice - 1].first;
  int32_t height = kScreenMenu.entries[choice - 1].second;
  if (choice == 5) {
    const auto width_fits = [](int32_t w) { return screen_size_acceptable(w, 1); };
    if (!ask_number(in, out, "Width (columns) ?", "Wrong width.\n", width_fits, &width))
      return false;
    const auto size_fits = [width](int32_t h) { return screen_size_acceptable(width, h); };
    if (!ask_number(in, out, "Height (lines) ?", "Wrong height.\n", size_fits, &height))
      return false;
  }
  screen_width = width;
  screen_height = height;
  return true;
}

bool dialogue_ask_frame_rate(FILE* in, FILE* out) {
  const int choice = ask_menu(in, out, kFrameRateMenu);
  if (choice == 0) return false;
  int32_t rate = kFrameRateMenu.entries[choice - 1].first;
  const auto rate_fits = [](int32_t r) { return frame_rate_acceptable(r); };
  if (choice == 5 &&
      !ask_number(in, out, "Frames per second (fps) ?", "Wrong fps.\n", rate_fits, &rate))
    return false;
  frames_per_second = rate;
  return true;
}
