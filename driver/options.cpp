// options.cpp - reading the command line with getopt_long.
#include "driver/options.h"

#include <getopt.h>

#include <cstring>
#include <limits>

#include "driver/data_search.h"
#include "driver/settings.h"
#include "driver/window.h"

#ifndef INTRO_VERSION
#error "INTRO_VERSION must give the version"
#endif

// Turns the command line into an Options record or into an exit status. options_parse drives
// getopt_long and hands what it finds to the helpers: take_size for the screen, read_count for the
// numbers, and unknown_option for what getopt refuses. The helpers report their own errors, ending
// with usage_hint, whose status 2 is passed up unchanged. The first error ends the parse, so a
// caller can rely on the options only after kOptionsRun. Parsing also sets options_program_name,
// and it moves getopt's global state.
const char options_version[] = INTRO_VERSION;

namespace {

// The name of a program whose argv[0] tells none.
constexpr char kNameless[] = "intro";

}  // namespace

// Stands between two unnamed namespaces because the header declares it for other files, while its
// starting value, kNameless, must already be defined above.
const char* options_program_name = kNameless;

namespace {

// Starts with '+': stop at the first operand instead of reordering argv;
// then ':': a missing value is told apart from an unknown option.
constexpr char kShortOptions[] = "+:s:r:n:d:ihV";

// With a null flag, getopt_long returns the last field, so `--fps` and `-r` reach the same case of
// the switch in options_parse. A new option needs its entry here, its letter in kShortOptions, a
// case there and its lines in print_help. The zero entry ends the table both for getopt_long and
// for the loop in unknown_option.
constexpr option kLongOptions[] = {
    {"size", required_argument, nullptr, 's'},
    {"fps", required_argument, nullptr, 'r'},
    {"frames", required_argument, nullptr, 'n'},
    {"data", required_argument, nullptr, 'd'},
    {"in-place", no_argument, nullptr, 'i'},  // no value: a switch
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Held in 64 bits so that take_size can form kMaxInt32 + 1 without overflow.
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// The last part of argv[0], or kNameless when there is none.
const char* program_name(int argc, char* argv[]) {
  // A program can be started with an empty argument list, so argc is checked before argv[0] is
  // touched.
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return kNameless;
  const char* slash = std::strrchr(argv[0], '/');
  return slash != nullptr ? slash + 1 : argv[0];
}

// Writes the hint that ends the report of a usage error, after the line
// that says what is wrong. Returns the exit status, 2.
int usage_hint(FILE* err, const char* program) {
  std::fprintf(err, "Try '%s --help' for more information.\n", program);
  return 2;
}

// Reads the decimal digits from `text` up to `end` into `value`, or -1 into
// it when the number is above `limit`. Returns false when there is no digit
// or anything besides digits.
bool read_digits(const char* text, const char* end, int64_t limit, int64_t* value) {
  // Refuses `--fps=`, and in a size the missing side of `x25` or `80x`.
  if (text == end) return false;
  int64_t number = 0;
  for (const char* c = text; c != end; ++c) {
    if (*c < '0' || *c > '9') return false;
    const int digit = *c - '0';
    // The test comes before the multiplication, so number never passes the limit. With limit
    // 2147483647 and number 214748364, a digit 7 gives (limit - 7) / 10 = 214748364 and is taken;
    // a digit 8 gives 214748363 and turns number into -1. From then on -1 stays, but the loop
    // still checks the remaining characters, so a long number with a letter in it is reported as
    // malformed, not as too large.
    if (number >= 0) number = number > (limit - digit) / 10 ? -1 : number * 10 + digit;
  }
  *value = number;
  return true;
}

// read_digits of the whole of `text`.
bool read_count(const char* text, int64_t limit, int64_t* value) {
  return read_digits(text, text + std::strlen(text), limit, value);
}

// Sets the screen from the text of --size; returns 0, or the exit status of
// the error it reported.
int take_size(Options* options, const char* text, int terminal_fd, FILE* err, const char* program) {
  char reason[96];
  if (std::strcmp(text, "auto") == 0) {
    WindowSize size{};
    const char* missing = nullptr;
    if (!window_read_size(terminal_fd, &size, &missing)) {
      std::fprintf(err, "%s: --size auto: %s\n", program, missing);
      return usage_hint(err, program);
    }
    if (!screen_size_acceptable(size.columns, size.rows)) {
      screen_size_explain(size.columns, size.rows, reason, sizeof reason);
      std::fprintf(err, "%s: --size auto: the terminal is %dx%d: %s\n", program, size.columns,
                   size.rows, reason);
      return usage_hint(err, program);
    }
    // Stored only after both checks, so a refused terminal size never reaches the options.
    options->screen_width = size.columns;
    options->screen_height = size.rows;
    options->follow_terminal = true;
    return 0;
  }
  // Splits at the first `x`: `80x25` gives 80 and 25, while `80x25x3` leaves `25x3` for the
  // height, which read_count refuses because of its letter.
  const char* x = std::strchr(text, 'x');
  int64_t width = 0, height = 0;
  if (x == nullptr || !read_digits(text, x, kMaxInt32, &width) ||
      !read_count(x + 1, kMaxInt32, &height)) {
    std::fprintf(err, "%s: invalid screen size '%s': give WIDTHxHEIGHT or auto\n", program, text);
    return usage_hint(err, program);
  }
  if (!screen_size_acceptable(width, height)) {
    // A number beyond the 32-bit range reads as -1: too large, not too small.
    screen_size_explain(width < 0 ? kMaxInt32 + 1 : width, height < 0 ? kMaxInt32 + 1 : height,
                        reason, sizeof reason);
    std::fprintf(err, "%s: invalid screen size '%s': %s\n", program, text, reason);
    return usage_hint(err, program);
  }
  // read_digits capped both values at kMaxInt32, so the casts lose nothing.
  options->screen_width = static_cast<int32_t>(width);
  options->screen_height = static_cast<int32_t>(height);
  // Undoes an earlier `--size auto`, so that the last size given counts.
  options->follow_terminal = false;
  return 0;
}

void print_help(FILE* out, const char* program) {
  // The values after the text must keep the order of its conversions: program name, largest size,
  // largest rate, largest frame count, data folder. The cast matches %lld on platforms where
  // int64_t is a plain long.
  std::fprintf(out,
               "Usage: %s [OPTION]...\n"
               "Print the KUVO text-mode intro on standard output, frame after frame,\n"
               "until Ctrl-C. Without options it asks for the screen size and the frame\n"
               "rate on standard input.\n"
               "\n"
               "  -s, --size=WxH    a screen of W columns and H lines, both from 1, whose\n"
               "                      cells (4 bytes each) fit in a quarter of the\n"
               "                      memory, %d at most; 'auto' takes the size of\n"
               "                      the terminal on standard output, and follows it\n"
               "                      when the terminal is resized\n"
               "  -r, --fps=N       N frames per second, from 1 to %d\n"
               "  -n, --frames=N    print N frames, then end; N from 1 to\n"
               "                      %lld\n"
               "  -d, --data=DIR    look for the data files in DIR first\n"
               "  -i, --in-place    draw each frame in place on the terminal's alternate\n"
               "                      screen, so that none reaches its scrollback; the\n"
               "                      keys typed meanwhile are dropped and q ends it,\n"
               "                      messages come once the terminal is given back;\n"
               "                      ignored when standard output is no terminal\n"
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
               program, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
               static_cast<long long>(kMaxInt64), data_install_folder);
}

// The message for getopt's '?' at argv[optind - 1].
int unknown_option(FILE* err, const char* program, const char* given) {
  // One argument may hold several short options, as `-iz` does, so the message names the letter in
  // optopt and not the whole argument.
  if (std::strncmp(given, "--", 2) != 0) {
    std::fprintf(err, "%s: invalid option -- '%c'\n", program, optopt);
    return usage_hint(err, program);
  }
  if (optopt != 0) {  // a known long option that takes no value was given one
    // Prints only the part before `=`: `--help=now` is cut to 6 characters, `--help`.
    std::fprintf(err, "%s: option '%.*s' doesn't allow an argument\n", program,
                 static_cast<int>(std::strcspn(given, "=")), given);
    return usage_hint(err, program);
  }
  // getopt_long returns '?' for an ambiguous abbreviation and for an unknown name alike, so the
  // table is searched again to tell them apart. `--f=3` has length 1 and matches both fps and
  // frames, hence ambiguous; `--colour` matches none.
  const size_t length = std::strcspn(given + 2, "=");
  int matches = 0;
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (std::strncmp(o->name, given + 2, length) == 0) ++matches;
  }
  if (matches > 1) {
    std::fprintf(err, "%s: option '%s' is ambiguous\n", program, given);
    return usage_hint(err, program);
  }
  std::fprintf(err, "%s: unrecognized option '%s'\n", program, given);
  return usage_hint(err, program);
}

}  // namespace

int options_parse(Options* options, int argc, char* argv[], int terminal_fd, FILE* out, FILE* err) {
  *options = Options{};
  options_program_name = program_name(argc, argv);
  const char* program = options_program_name;
  optind = 0;  // a full reset of getopt's state
  opterr = 0;  // every message is ours
  for (;;) {
    const int index = optind == 0 ? 1 : optind;  // where the next option starts
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    // optind moves on only when an argument is used up. Within `-iV` it stays put after `i`, so
    // the argument is the one at index; otherwise it is the one just before the new optind.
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
          std::fprintf(err, "%s: invalid frame rate '%s': give a whole number from 1 to %d\n",
                       program, optarg, std::numeric_limits<int32_t>::max());
          return usage_hint(err, program);
        }
        options->frames_per_second = static_cast<int32_t>(value);
        break;
      case 'n':
        // The lower bound catches 0 and also the -1 that read_count gives for a number above
        // kMaxInt64.
        if (!read_count(optarg, kMaxInt64, &value) || value < 1) {
          std::fprintf(err,
                       "%s: invalid number of frames '%s': give a whole number from 1 to %lld\n",
                       program, optarg, static_cast<long long>(kMaxInt64));
          return usage_hint(err, program);
        }
        options->frame_limit = value;
        break;
      case 'd':
        if (optarg[0] == '\0') {
          std::fprintf(err, "%s: --data: the folder name is empty\n", program);
          return usage_hint(err, program);
        }
        // Keeps the pointer into argv without copying, so argv must outlive the options.
        options->data_folder = optarg;
        break;
      case 'i':
        options->in_place = true;
        break;
      case 'h':
        // Acts as soon as it is reached: `-h -r 0` prints the help, while `-r 0 -h` reports the
        // rate.
        print_help(out, program);
        return 0;
      case 'V':
        std::fprintf(out, "%s %s\n", program, options_version);
        return 0;
      case ':':
        // A long option lacking its value has no `=`, so the argument can be printed as typed.
        if (std::strncmp(given, "--", 2) == 0) {
          std::fprintf(err, "%s: option '%s' requires an argument\n", program, given);
          return usage_hint(err, program);
        }
        std::fprintf(err, "%s: option requires an argument -- '%c'\n", program, optopt);
        return usage_hint(err, program);
      default:
        return unknown_option(err, program, given);
    }
  }
  // Parsing stops at the first operand or after `--`. `intro --` passes, but `intro x -h` is
  // refused for `x` without reading `-h`.
  if (optind < argc) {
    std::fprintf(err, "%s: extra operand '%s'\n", program, argv[optind]);
    return usage_hint(err, program);
  }
  return kOptionsRun;
}
