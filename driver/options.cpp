// options.cpp - reading the command line with getopt_long.
#include "driver/options.h"

#include <getopt.h>
#include <sys/ioctl.h>

#include <cstdarg>
#include <cstring>
#include <limits>

#include "driver/data_search.h"
#include "driver/settings.h"

#ifndef INTRO_VERSION
#error "INTRO_VERSION must give the version"
#endif

const char options_version[] = INTRO_VERSION;

namespace {

// Starts with '+': stop at the first operand instead of reordering argv;
// then ':': a missing value is told apart from an unknown option.
constexpr char kShortOptions[] = "+:s:r:n:d:hV";

constexpr option kLongOptions[] = {
    {"size", required_argument, nullptr, 's'},
    {"fps", required_argument, nullptr, 'r'},
    {"frames", required_argument, nullptr, 'n'},
    {"data", required_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// The last part of argv[0], or "intro" when there is none.
const char* program_name(int argc, char* argv[]) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "intro";
  const char* slash = std::strrchr(argv[0], '/');
  return slash != nullptr ? slash + 1 : argv[0];
}

// Reports a usage error: the program's name, `what` (a format filled from
// the rest), then the hint. Returns the exit status, 2.
__attribute__((format(printf, 3, 4))) int usage_error(FILE* err, const char* program,
                                                      const char* what, ...) {
  std::fprintf(err, "%s: ", program);
  va_list values;
  va_start(values, what);
  std::vfprintf(err, what, values);
  va_end(values);
  std::fprintf(err, "\nTry '%s --help' for more information.\n", program);
  return 2;
}

// Reads the decimal digits from `text` up to `end` into `value`, or -1 into
// it when the number is above `limit`. Returns false when there is no digit
// or anything besides digits.
bool read_digits(const char* text, const char* end, int64_t limit, int64_t* value) {
  if (text == end) return false;
  int64_t number = 0;
  for (const char* c = text; c != end; ++c) {
    if (*c < '0' || *c > '9') return false;
    const int digit = *c - '0';
    if (number >= 0) number = number > (limit - digit) / 10 ? -1 : number * 10 + digit;
  }
  *value = number;
  return true;
}

bool read_count(const char* text, int64_t limit, int64_t* value) {
  return read_digits(text, text + std::strlen(text), limit, value);
}

// The size of the terminal on `fd` into `options`; false with a reason when
// there is none.
bool read_terminal_size(int fd, Options* options, const char** reason) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) {
    *reason = "standard output is not a terminal";
    return false;
  }
  if (size.ws_col == 0 || size.ws_row == 0) {
    *reason = "the terminal does not tell its size";
    return false;
  }
  options->screen_width = size.ws_col;
  options->screen_height = size.ws_row;
  return true;
}

// Sets the screen from the text of --size; returns 0, or the exit status of
// the error it reported.
int take_size(Options* options, const char* text, int terminal_fd, FILE* err, const char* program) {
  if (std::strcmp(text, "auto") == 0) {
    const char* reason = nullptr;
    if (!read_terminal_size(terminal_fd, options, &reason)) {
      return usage_error(err, program, "--size auto: %s", reason);
    }
    return 0;
  }
  const char* x = std::strchr(text, 'x');
  int64_t width = 0, height = 0;
  if (x == nullptr || !read_digits(text, x, kMaxInt32, &width) ||
      !read_count(x + 1, kMaxInt32, &height)) {
    return usage_error(err, program, "invalid screen size '%s': give WIDTHxHEIGHT or auto", text);
  }
  if (!screen_size_acceptable(width, height)) {
    const char* reason =
        width == 0 || height == 0 ? "the width and the height start at 1" : "too many cells";
    return usage_error(err, program, "invalid screen size '%s': %s", text, reason);
  }
  options->screen_width = static_cast<int32_t>(width);
  options->screen_height = static_cast<int32_t>(height);
  return 0;
}

void print_help(FILE* out, const char* program) {
  std::fprintf(out,
               "Usage: %s [OPTION]...\n"
               "Print the KUVO text-mode intro on standard output, frame after frame,\n"
               "until Ctrl-C. Without options it asks for the screen size and the frame\n"
               "rate on standard input.\n"
               "\n"
               "  -s, --size=WxH    a screen of W columns and H lines; 'auto' takes the\n"
               "                      size of the terminal on standard output\n"
               "  -r, --fps=N       N frames per second\n"
               "  -n, --frames=N    print N frames, then end\n"
               "  -d, --data=DIR    look for the data files in DIR first\n"
               "  -h, --help        print this help and end\n"
               "  -V, --version     print the version and end\n"
               "\n"
               "A size or a rate given here is not asked for. The data files, KUVOlogo.txt\n"
               "and balon.mod (the music of intro), are looked for in DIR, then in the\n"
               "current directory, then in %s.\n"
               "\n"
               "Examples:\n"
               "  intro --size auto --fps 25\n"
               "  intro-silent -s 80x25 -r 50 -n 200 > frames.txt\n",
               program, data_install_folder);
}

// The message for getopt's '?' at argv[optind - 1].
int unknown_option(FILE* err, const char* program, const char* given) {
  if (std::strncmp(given, "--", 2) != 0) {
    return usage_error(err, program, "invalid option -- '%c'", optopt);
  }
  if (optopt != 0) {  // a known long option that takes no value was given one
    return usage_error(err, program, "option '%.*s' doesn't allow an argument",
                       static_cast<int>(std::strcspn(given, "=")), given);
  }
  const size_t length = std::strcspn(given + 2, "=");
  int matches = 0;
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (std::strncmp(o->name, given + 2, length) == 0) ++matches;
  }
  if (matches > 1) return usage_error(err, program, "option '%s' is ambiguous", given);
  return usage_error(err, program, "unrecognized option '%s'", given);
}

}  // namespace

int options_parse(Options* options, int argc, char* argv[], int terminal_fd, FILE* out, FILE* err) {
  *options = Options{};
  const char* program = program_name(argc, argv);
  optind = 0;  // a full reset of getopt's state
  opterr = 0;  // every message is ours
  for (;;) {
    const int index = optind == 0 ? 1 : optind;  // where the next option starts
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    const char* given = argv[optind > index ? optind - 1 : index];
    int64_t value = 0;
    switch (c) {
      case 's': {
        const int status = take_size(options, optarg, terminal_fd, err, program);
        if (status != 0) return status;
        break;
      }
      case 'r':
        if (!read_count(optarg, kMaxInt32, &value) || !frame_rate_acceptable(value)) {
          return usage_error(err, program,
                             "invalid frame rate '%s': give a whole number from 1 to %d", optarg,
                             std::numeric_limits<int32_t>::max());
        }
        options->frames_per_second = static_cast<int32_t>(value);
        break;
      case 'n':
        if (!read_count(optarg, kMaxInt64, &value) || value < 1) {
          return usage_error(err, program,
                             "invalid number of frames '%s': give a whole number from 1 to %lld",
                             optarg, static_cast<long long>(kMaxInt64));
        }
        options->frame_limit = value;
        break;
      case 'd':
        if (optarg[0] == '\0') return usage_error(err, program, "--data: the folder name is empty");
        options->data_folder = optarg;
        break;
      case 'h':
        print_help(out, program);
        return 0;
      case 'V':
        std::fprintf(out, "%s %s\n", program, options_version);
        return 0;
      case ':':
        if (std::strncmp(given, "--", 2) == 0) {
          return usage_error(err, program, "option '%s' requires an argument", given);
        }
        return usage_error(err, program, "option requires an argument -- '%c'", optopt);
      default:
        return unknown_option(err, program, given);
    }
  }
  if (optind < argc) return usage_error(err, program, "extra operand '%s'", argv[optind]);
  return kOptionsRun;
}
