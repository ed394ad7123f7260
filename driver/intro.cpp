// intro.cpp - start-up sequence and the frame loop.
#include "driver/intro.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "driver/data_search.h"
#include "driver/dialogue.h"
#include "driver/display.h"
#include "driver/scene.h"
#include "driver/schedule.h"
#include "driver/window.h"
#include "toolkit/clock.h"
#include "toolkit/fd_stream.h"
#include "toolkit/file.h"
#include "toolkit/text.h"

const int32_t logo_swing_x[] = {
    0,   3,   6,   8,   10,  12,  14,  16,  18,  20,  22,  23,  25,  26,  28,  29,  30,
    31,  31,  32,  32,  32,  33,  33,  33,  33,  33,  33,  32,  32,  32,  31,  31,  30,
    29,  28,  26,  25,  23,  22,  20,  18,  16,  14,  12,  10,  8,   6,   3,   0,   -3,
    -6,  -8,  -10, -12, -14, -16, -18, -20, -22, -23, -25, -26, -28, -29, -30, -31, -31,
    -32, -32, -32, -33, -33, -33, -33, -33, -33, -32, -32, -32, -31, -31, -30, -29, -28,
    -26, -25, -23, -22, -20, -18, -16, -14, -12, -10, -8,  -6,  -3,
};
const int32_t logo_swing_x_count = sizeof logo_swing_x / sizeof logo_swing_x[0];

// Entries 35 to 38 (4, 2, 3, 1) and 74 to 77 (-4, -2, -3, -1) are not in
// order on purpose: the logo hitches once on its way up and once on its way
// down.
const int32_t logo_swing_y[] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   8,   9,   10,  10,  11,  11,  11,
    12,  12,  12,  12,  12,  12,  12,  12,  11,  11,  11,  10,  10,  9,   8,   8,
    7,   6,   5,   4,   2,   3,   1,   0,   -1,  -2,  -3,  -4,  -5,  -6,  -7,  -8,
    -8,  -9,  -10, -10, -11, -11, -11, -12, -12, -12, -12, -12, -12, -12, -12, -11,
    -11, -11, -10, -10, -9,  -8,  -8,  -7,  -6,  -5,  -4,  -2,  -3,  -1,
};
const int32_t logo_swing_y_count = sizeof logo_swing_y / sizeof logo_swing_y[0];

const int32_t badge_bob_y[] = {
    0,  1,  2,  3,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  9,  9,  8,  8,  7,
    7,  6,  6,  5,  5,  4,  3,  2,  1,  0,  -1, -2, -3, -4, -5, -5, -6, -6, -7, -7,
    -8, -8, -9, -9, -9, -9, -8, -8, -7, -7, -6, -6, -5, -5, -4, -3, -2, -1,
};
const int32_t badge_bob_y_count = sizeof badge_bob_y / sizeof badge_bob_y[0];

constexpr char badge[] =
    " /~~~~~~~~~~~~~~\\\n"
    "(      KUVO      )\n"
    " \\______________/";

const char logo_file_name[] = "KUVOlogo.txt";
const int32_t kLogoLimitBytes = 1024 * 1024;

Canvas* screen = nullptr;
char* logo_text = nullptr;
int32_t logo_width = 0;
int32_t logo_height = 0;
int32_t badge_x = 0;
int32_t badge_y = 0;
int32_t badge_bob_index = 0;
int32_t logo_swing_x_index = 0;
int32_t logo_swing_y_index = 0;

namespace {

// How the frames reach standard output: set up by intro_begin (plain until
// then), taken and given back by intro_run.
Display display{};

// The standard output's buffer: frames up to this size (200 x 60 and far
// beyond) leave in one write; larger ones in pieces of this size.
constexpr size_t kOutputBufferBytes = size_t{64} * 1024;

// The width of the widest line of `text`, in bytes.
constexpr int32_t widest_line(const char* text) {
  int32_t widest = 0;
  int32_t width = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    width = *p == '\n' ? 0 : width + 1;
    widest = std::max(widest, width);
  }
  return widest;
}

// The badge's left edge lies half its width left of the screen's middle
// column, so that the badge is centred.
constexpr int32_t kBadgeHalfWidth = widest_line(badge) / 2;

constexpr char kTab = '\t';
constexpr char kCarriageReturn = '\r';
constexpr int64_t kTabStop = 8;

// UTF-8 writes U+0080 to U+009F, the C1 controls, as this lead byte and a
// second byte from 128 to 159; an 8-bit text has them as those bytes alone.
constexpr unsigned char kC1Lead = 0xC2;

// Whether `byte` is 128 to 159: a C1 control read as 8 bits, or the second
// byte of one written in UTF-8.
constexpr bool is_c1_byte(char byte) {
  const auto code = static_cast<unsigned char>(byte);
  return code >= 0x80 && code <= 0x9F;
}

// Whether `text`, up to its NUL, is well-formed UTF-8: every sequence one of
// Unicode's well-formed byte sequences, so no stray or missing continuation
// byte, no overlong form, no surrogate (U+D800 to U+DFFF) and nothing above
// U+10FFFF. One pass; the NUL ends a sequence cut short as any byte below
// 128 does.
bool is_utf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned lead = *p++;
    if (lead < 0x80) continue;
    int more = 0;                      // continuation bytes after the lead
    unsigned low = 0x80, high = 0xBF;  // the first one's range
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;   // below: overlong
      if (lead == 0xED) high = 0x9F;  // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;   // below: overlong
      if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
    } else {
      return false;  // a continuation byte, 0xC0 or 0xC1 (overlong), 0xF5 and up
    }
    for (; more > 0; --more, ++p, low = 0x80, high = 0xBF) {
      if (*p < low || *p > high) return false;
    }
  }
  return true;
}

// Hands each byte of the cleaned logo to `put`, in order (logo_clean); `utf8`
// tells how the text is read, as is_utf8 found it.
template <typename Put>
void clean_logo_bytes(const char* text, bool utf8, Put put) {
  int64_t column = 0;  // of the next byte on its line
  for (const char* p = text; *p != '\0'; ++p) {
    const char byte = *p;
    if (byte == '\n') {
      put('\n');
      column = 0;
    } else if (byte == kCarriageReturn && p[1] == '\n') {
      // dropped: the newline comes next
    } else if (byte == kTab) {
      for (const int64_t stop = (column / kTabStop + 1) * kTabStop; column < stop; ++column) {
        put(' ');
      }
    } else if (utf8 && static_cast<unsigned char>(byte) == kC1Lead && is_c1_byte(p[1])) {
      // A C1 control in UTF-8: a space for each of its two bytes.
      put(' ');
      put(' ');
      column += 2;
      ++p;
    } else {
      const auto code = static_cast<unsigned char>(byte);
      const bool control = code < 32 || code == 127 || (!utf8 && is_c1_byte(byte));
      put(control ? ' ' : byte);
      ++column;
    }
  }
}

// The terminal's size on standard output, when it tells one.
bool read_terminal_size(WindowSize* size) {
  const char* reason = nullptr;
  return window_read_size(STDOUT_FILENO, size, &reason);
}

// Adds one to a table index and wraps it at the table's count.
void advance_index(int32_t* index, int32_t count) {
  if (++*index >= count) *index = 0;
}

// Writes one line "PROGRAM: what: reason" to `err`.
void report(FILE* err, const char* what, const char* reason) {
  std::fprintf(err, "%s: %s: %s\n", options_program_name, what, reason);
}

// Sets the screen and the frame rate from the command line, asking for each
// that it does not give. Returns false when the input ends first.
bool choose_settings(const Options& options, FILE* in, FILE* out) {
  if (options.screen_width != 0) {
    screen_width = options.screen_width;
    screen_height = options.screen_height;
  } else if (!dialogue_ask_screen(in, out)) {
    return false;
  }
  if (options.frames_per_second != 0) {
    frames_per_second = options.frames_per_second;
    return true;
  }
  return dialogue_ask_frame_rate(in, out);
}

// The frame loop, on the prepared screen and the taken display, until
// options.frame_limit frames are printed or `q` is pressed (0 is returned),
// or `out` fails for good (its errno is returned). The keys are read before
// each frame, after the wait, so `q` ends it within a frame period. With
// --size auto, `terminal` is the terminal's size as last read.
// Allocates nothing, unless the terminal's size changes (intro_resize).
int play_frames(const IntroVariant& variant, const Options& options, const FdStream& out,
                WindowSize terminal) {
  FrameSchedule schedule{};
  schedule_start(&schedule, frame_period_us);
  for (int64_t printed = 0;;) {
    if (display_quit_pressed(&display)) return 0;
    // A size the terminal took while the intro was stopped or in the
    // background came with no SIGWINCH: it is read each frame.
    if (options.follow_terminal && window_take_new_size(STDOUT_FILENO, &terminal)) {
      display_redraw(&display);
      (void)intro_resize(terminal.columns, terminal.rows);  // a failure keeps the old size
    }
    intro_compose();
    display_present(&display, screen);
    // The writer waits out slow readers and interruptions; what stops it
    // (a closed pipe, a full disk) will not get better.
    if (out.error != 0) return out.error;
    if (++printed == options.frame_limit) return 0;
    variant.wait_until(schedule_next(&schedule, clock_now_us()));
    intro_advance();
  }
}

// intro_run with its standard streams: the dialogue reads from `in`; the
// banner, the dialogue and the frames go to `out`.
int run_with_streams(const IntroVariant& variant, const Options& options, const FdStream& in,
                     const FdStream& out) {
  dialogue_print_banner(out.file, variant.title_colour, variant.hint_colour);
  const bool answered = !std::ferror(out.file) && choose_settings(options, in.file, out.file);
  if (!answered) {
    if (out.error != 0) {
      report(stderr, "cannot write to standard output", std::strerror(out.error));
    } else if (in.error != 0) {
      report(stderr, "cannot read standard input", std::strerror(in.error));
    } else {
      std::fprintf(stderr, "\n%s: standard input ended before the setup was complete\n",
                   options_program_name);
    }
    return EXIT_FAILURE;
  }
  WindowSize terminal{};
  if (options.follow_terminal) {
    // The terminal may have been resized while the dialogue asked.
    if (read_terminal_size(&terminal) && screen_size_acceptable(terminal.columns, terminal.rows)) {
      screen_width = terminal.columns;
      screen_height = terminal.rows;
    }
  }
  frame_period_us = static_cast<int32_t>(kMicrosPerSecond / frames_per_second);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  DataSearch search{};
  data_search_init(&search, options.data_folder, data_install_folder);
  char logo_path[kDataPathMax];
  // A logo found nowhere: every place looked in, then the reason as always.
  if (!data_search_find(&search, logo_file_name, logo_path, sizeof logo_path)) {
    data_search_report_missing(&search, logo_file_name, stderr);
  }
  if (!intro_prepare(logo_path, stderr)) return EXIT_FAILURE;

  display_take(&display, out.file);
  const int failure = play_frames(variant, options, out, terminal);
  display_give_back(&display);
  if (failure != 0) {
    report(stderr, "cannot write to standard output", std::strerror(failure));
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace

char* logo_clean(const char* text) {
  const bool utf8 = is_utf8(text);
  size_t size = 0;
  clean_logo_bytes(text, utf8, [&size](char) { ++size; });
  auto* cleaned = static_cast<char*>(std::malloc(size + 1));
  if (cleaned == nullptr) return nullptr;
  size_t at = 0;
  clean_logo_bytes(text, utf8, [cleaned, &at](char byte) { cleaned[at++] = byte; });
  cleaned[at] = '\0';
  return cleaned;
}

bool intro_prepare(const char* logo_path, FILE* err) {
  screen = canvas_new();
  char reason[96];
  screen_size_explain(screen_width, screen_height, reason, sizeof reason);  // "" when acceptable
  if (reason[0] == '\0' &&
      (screen == nullptr || !canvas_resize(screen, screen_width, screen_height))) {
    std::snprintf(reason, sizeof reason, "out of memory");
  }
  if (reason[0] != '\0') {
    std::fprintf(err, "%s: cannot make a canvas of %d x %d cells: %s\n", options_program_name,
                 screen_width, screen_height, reason);
    return false;
  }
  const FileData logo = file_load(logo_path, kLogoLimitBytes);
  if (logo.bytes == nullptr) {
    if (logo.failure == FileFailure::kTooLarge) {
      std::fprintf(err, "%s: %s: too large for a logo (more than %d bytes)\n", options_program_name,
                   logo_path, kLogoLimitBytes);
    } else {
      report(err, logo_path, file_failure_text(logo));
    }
    return false;
  }
  logo_text = logo_clean(logo.bytes);
  std::free(logo.bytes);
  if (logo_text == nullptr) {
    report(err, logo_path, std::strerror(ENOMEM));
    return false;
  }
  logo_width = text_longest_line(logo_text);
  logo_height = text_line_count(logo_text);
  if (!scene_make()) {
    report(err, "cannot make the scene", std::strerror(ENOMEM));
    return false;
  }
  badge_x = screen->width / 2 - kBadgeHalfWidth;
  badge_y = screen->height / 2;
  badge_bob_index = 0;
  logo_swing_x_index = 0;
  logo_swing_y_index = 0;
  return true;
}

ScreenChange intro_resize(int32_t width, int32_t height) {
  if (width == screen->width && height == screen->height) return ScreenChange::kSame;
  if (!screen_size_acceptable(width, height)) return ScreenChange::kRefused;
  if (!canvas_resize(screen, width, height)) return ScreenChange::kOutOfMemory;
  screen_width = width;
  screen_height = height;
  scene_fit();
  badge_x = screen->width / 2 - kBadgeHalfWidth;
  badge_y = screen->height / 2;
  return ScreenChange::kResized;
}

void intro_compose() {
  const int32_t width = screen->width;
  const int32_t height = screen->height;
  canvas_fill(screen, kCanvasSpace);
  canvas_put_text(screen, width / 2 - logo_width / 2 + logo_swing_x[logo_swing_x_index],
                  height / 2 - logo_height / 2 + logo_swing_y[logo_swing_y_index], logo_text);
  grid_draw(dot_grid);
  canvas_put_text(screen, badge_x, badge_y + badge_bob_y[badge_bob_index], badge);
  scroller_draw(upper_scroller);
  scroller_draw(bottom_scroller);
}

void intro_advance() {
  advance_index(&badge_bob_index, badge_bob_y_count);
  advance_index(&logo_swing_x_index, logo_swing_x_count);
  advance_index(&logo_swing_y_index, logo_swing_y_count);
  scroller_step(upper_scroller);
  scroller_step(bottom_scroller);
  grid_step(dot_grid);
}

void intro_release() {
  scene_free();
  std::free(logo_text);
  logo_text = nullptr;
  canvas_free(screen);
  screen = nullptr;
}

void intro_fill_standard_descriptors() {
  const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as the ones below it are open.
    const int opened = open("/dev/null", modes[fd]);  // NOLINT(android-cloexec-open)
    if (opened > fd) close(opened);
  }
}

int intro_begin(int argc, char* argv[], Options* options) {
  intro_fill_standard_descriptors();
  settings_fit_machine();
  const int status = options_parse(options, argc, argv, STDOUT_FILENO, stdout, stderr);
  if (status == kOptionsRun) {
    display_init(&display, STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO, options->in_place);
    display_watch(&display);
    return status;
  }
  if (status != EXIT_SUCCESS) return status;
  // --help or --version: their text sits in stdout's buffer, so a full disk
  // or a closed pipe shows only when it is flushed; errno is the write's.
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return EXIT_SUCCESS;
  report(stderr, "cannot write to standard output", std::strerror(errno != 0 ? errno : EIO));
  return EXIT_FAILURE;
}

int intro_run(const IntroVariant& variant, const Options& options) {
  FdStream* in = fdstream_open_reader(STDIN_FILENO);
  FdStream* out = fdstream_open_writer(STDOUT_FILENO, kOutputBufferBytes);
  int status = EXIT_FAILURE;
  if (in == nullptr || out == nullptr) {
    report(stderr, "cannot set up standard input and output", std::strerror(ENOMEM));
  } else {
    status = run_with_streams(variant, options, *in, *out);
  }
  // Closing writes what `out` may still hold, as the exit would.
  fdstream_close(in);
  fdstream_close(out);
  return status;
}
