// Tests of the command line: a table of command lines and what each gives,
// and the size rule it shares with the dialogue.
#include "driver/options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/settings.h"
#include "tests/cells_limit.h"
#include "tests/terminal.h"

namespace {

struct Parsed {
  int status;
  Options options;          // data_folder pointed into the arguments, which are gone
  std::string data_folder;  // what it pointed to, or "(null)"
  std::string out;
  std::string err;
};

// The argv[0] of the parses, which live as long as the test program does:
// options_program_name points into the last one parsed.
char installed_path[] = "/usr/games/intro-silent";
char empty_name[] = "";
char bare_name[] = "intro-silent";
char relative_path[] = "./games/kuvo-demo";

// Parses `arguments` as the command line of `intro-silent` (or of `argv0`),
// with `terminal` as the terminal that --size auto asks.
Parsed parse(const std::vector<std::string>& arguments, int terminal,
             char* argv0 = installed_path) {
  std::vector<std::string> strings = arguments;
  std::vector<char*> argv = {argv0};
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  char *out_bytes = nullptr, *err_bytes = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE* out = open_memstream(&out_bytes, &out_size);
  FILE* err = open_memstream(&err_bytes, &err_size);
  Parsed parsed{};
  parsed.options.screen_width = -1;  // must be reset by the parse
  parsed.status = options_parse(&parsed.options, static_cast<int>(argv.size() - 1), argv.data(),
                                terminal, out, err);
  std::fclose(out);
  std::fclose(err);
  parsed.data_folder =
      parsed.options.data_folder != nullptr ? parsed.options.data_folder : "(null)";
  parsed.options.data_folder = nullptr;
  parsed.out.assign(out_bytes, out_size);
  parsed.err.assign(err_bytes, err_size);
  std::free(out_bytes);
  std::free(err_bytes);
  return parsed;
}

const std::string kHint = "Try 'intro-silent --help' for more information.\n";

TEST(Options, ValidCommandLines) {
  const Terminal terminal(132, 43);
  struct Case {
    std::vector<std::string> arguments;
    int32_t width, height, rate;
    int64_t frames;
    const char* data;       // the --data folder, "(null)" when none
    bool follow = false;    // the screen follows the terminal
    bool in_place = false;  // frames drawn in place
  } const cases[] = {
      {{}, 0, 0, 0, 0, "(null)"},
      {{"-s", "80x25"}, 80, 25, 0, 0, "(null)"},
      {{"--size=100x40"}, 100, 40, 0, 0, "(null)"},
      {{"--size", "007x5"}, 7, 5, 0, 0, "(null)"},
      {{"-s2147483647x1"}, 2147483647, 1, 0, 0, "(null)"},
      {{"-s", "65536x32767"}, 65536, 32767, 0, 0, "(null)"},
      {{"--size", "auto"}, 132, 43, 0, 0, "(null)", true},
      {{"-s", "auto", "-s", "40x24"}, 40, 24, 0, 0, "(null)"},
      {{"-s", "40x24", "-s", "auto"}, 132, 43, 0, 0, "(null)", true},
      {{"-r", "25"}, 0, 0, 25, 0, "(null)"},
      {{"--fps=2147483647"}, 0, 0, 2147483647, 0, "(null)"},
      {{"-n", "1"}, 0, 0, 0, 1, "(null)"},
      {{"-n", "200"}, 0, 0, 0, 200, "(null)"},
      {{"--frames", "9223372036854775807"}, 0, 0, 0, INT64_MAX, "(null)"},
      {{"-d", "/srv/intro"}, 0, 0, 0, 0, "/srv/intro"},
      {{"--data=here"}, 0, 0, 0, 0, "here"},
      {{"-s", "80x25", "-r", "50", "-n", "200"}, 80, 25, 50, 200, "(null)"},
      {{"--si=17x5", "--fp", "10", "--fr=3"}, 17, 5, 10, 3, "(null)"},
      {{"-r", "50", "--"}, 0, 0, 50, 0, "(null)"},
      {{"-i"}, 0, 0, 0, 0, "(null)", false, true},
      {{"--in-place", "-s", "auto"}, 132, 43, 0, 0, "(null)", true, true},
      {{"--in", "-i", "-r25", "-in", "5"}, 0, 0, 25, 5, "(null)", false, true},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.arguments);
    const Parsed parsed = parse(c.arguments, terminal.fd());
    EXPECT_EQ(parsed.status, kOptionsRun) << name << "\n" << parsed.err;
    EXPECT_EQ(parsed.options.screen_width, c.width) << name;
    EXPECT_EQ(parsed.options.screen_height, c.height) << name;
    EXPECT_EQ(parsed.options.frames_per_second, c.rate) << name;
    EXPECT_EQ(parsed.options.frame_limit, c.frames) << name;
    EXPECT_EQ(parsed.data_folder, c.data) << name;
    EXPECT_EQ(parsed.options.follow_terminal, c.follow) << name;
    EXPECT_EQ(parsed.options.in_place, c.in_place) << name;
    EXPECT_EQ(parsed.out + parsed.err, "") << name;
  }
}

// Each wrong command line: status 2, one line saying what is wrong and the
// hint, nothing on standard output.
TEST(Options, UsageErrors) {
  const Terminal sizeless(0, 0);
  const Terminal huge(65535, 65535);
  const Terminal narrow(0, 24);
  struct Case {
    std::vector<std::string> arguments;
    const char* line;
    int terminal = -1;  // the terminal --size auto asks; -1: none
  } const cases[] = {
      {{"-x"}, "invalid option -- 'x'"},
      {{"--colour"}, "unrecognized option '--colour'"},
      {{"--f", "5"}, "option '--f' is ambiguous"},
      {{"-s"}, "option requires an argument -- 's'"},
      {{"--fps"}, "option '--fps' requires an argument"},
      {{"--help=yes"}, "option '--help' doesn't allow an argument"},
      {{"--in-place=yes"}, "option '--in-place' doesn't allow an argument"},
      {{"-i5"}, "invalid option -- '5'"},
      {{"stray"}, "extra operand 'stray'"},
      {{"-s", "80x25", "stray", "-r", "5"}, "extra operand 'stray'"},
      {{"--", "-s"}, "extra operand '-s'"},
      {{"-s", "80"}, "invalid screen size '80': give WIDTHxHEIGHT or auto"},
      {{"-s", "80x"}, "invalid screen size '80x': give WIDTHxHEIGHT or auto"},
      {{"-s", "x25"}, "invalid screen size 'x25': give WIDTHxHEIGHT or auto"},
      {{"-s", "80x25x2"}, "invalid screen size '80x25x2': give WIDTHxHEIGHT or auto"},
      {{"-s", "-80x25"}, "invalid screen size '-80x25': give WIDTHxHEIGHT or auto"},
      {{"-s", " 80x25"}, "invalid screen size ' 80x25': give WIDTHxHEIGHT or auto"},
      {{"-s", "80X25"}, "invalid screen size '80X25': give WIDTHxHEIGHT or auto"},
      {{"-s", "0x25"}, "invalid screen size '0x25': the width and the height start at 1"},
      {{"-s", "80x0"}, "invalid screen size '80x0': the width and the height start at 1"},
      {{"-s", "65536x32768"}, "invalid screen size '65536x32768': too many cells"},
      {{"-s", "2147483648x1"}, "invalid screen size '2147483648x1': too many cells"},
      {{"-s", "1x99999999999999999999999"},
       "invalid screen size '1x99999999999999999999999': too many cells"},
      {{"-s", "auto"}, "--size auto: standard output is not a terminal"},
      {{"-s", "auto"}, "--size auto: the terminal does not tell its size", sizeless.fd()},
      {{"-s", "auto"}, "--size auto: the terminal does not tell its size", narrow.fd()},
      // The terminal's size meets the rule of a size given in numbers.
      {{"-s", "65535x65535"}, "invalid screen size '65535x65535': too many cells"},
      {{"-s", "auto"}, "--size auto: the terminal is 65535x65535: too many cells", huge.fd()},
      {{"-r", "0"}, "invalid frame rate '0': give a whole number from 1 to 2147483647"},
      {{"-r", "2147483648"},
       "invalid frame rate '2147483648': give a whole number from 1 to 2147483647"},
      {{"-r", "25fps"}, "invalid frame rate '25fps': give a whole number from 1 to 2147483647"},
      {{"-r", ""}, "invalid frame rate '': give a whole number from 1 to 2147483647"},
      {{"-n", "0"},
       "invalid number of frames '0': give a whole number from 1 to 9223372036854775807"},
      {{"-n", "-1"},
       "invalid number of frames '-1': give a whole number from 1 to 9223372036854775807"},
      {{"-n", "9223372036854775808"},
       "invalid number of frames '9223372036854775808': give a whole number from 1 to "
       "9223372036854775807"},
      {{"--data="}, "--data: the folder name is empty"},
      // The first error counts, even before --help.
      {{"-r", "0", "--help"}, "invalid frame rate '0': give a whole number from 1 to 2147483647"},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.arguments);
    const Parsed parsed = parse(c.arguments, c.terminal);
    EXPECT_EQ(parsed.status, 2) << name;
    EXPECT_EQ(parsed.err, std::string("intro-silent: ") + c.line + "\n" + kHint) << name;
    EXPECT_EQ(parsed.out, "") << name;
  }
}

// The program's name, in every message, is the last part of argv[0], or
// "intro" when argv[0] is empty or missing; it stays after the parse, for
// the messages that come later.
TEST(Options, ProgramNameIsTheLastPartOfArgvZero) {
  const struct {
    char* argv0;
    const char* name;
  } cases[] = {
      {installed_path, "intro-silent"},
      {empty_name, "intro"},
      {bare_name, "intro-silent"},
      {relative_path, "kuvo-demo"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse({"-r", "0"}, -1, c.argv0);
    EXPECT_EQ(parsed.status, 2) << c.argv0;
    EXPECT_STREQ(options_program_name, c.name) << c.argv0;
    EXPECT_EQ(parsed.err, std::string(c.name) +
                              ": invalid frame rate '0': give a whole number from 1 to "
                              "2147483647\nTry '" +
                              c.name + " --help' for more information.\n")
        << c.argv0;
  }
  char* no_arguments[] = {nullptr};
  Options options{};
  EXPECT_EQ(options_parse(&options, 0, no_arguments, -1, stdout, stderr), kOptionsRun);
  EXPECT_STREQ(options_program_name, "intro");
}

TEST(Options, AutoSizeNeedsATerminal) {
  // Standard output of a test is no terminal; /dev/null is none either.
  const int null_fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  const Parsed parsed = parse({"--size=auto"}, null_fd);
  close(null_fd);
  EXPECT_EQ(parsed.status, 2);
  EXPECT_EQ(parsed.err, "intro-silent: --size auto: standard output is not a terminal\n" + kHint);
}

TEST(Options, HelpAndVersionGoToStandardOutput) {
  for (const char* option : {"-h", "--help", "--he"}) {
    const Parsed parsed = parse({option, "stray"}, -1);
    EXPECT_EQ(parsed.status, 0) << option;
    EXPECT_EQ(parsed.out.rfind("Usage: intro-silent [OPTION]...\n", 0), 0u) << parsed.out;
    // Every option, with the range of every number that the parse takes.
    for (const char* mention :
         {"--size=WxH", "both from 1", "2147483647 at most", "auto", "resized", "--fps=N",
          "from 1 to 2147483647", "--frames=N", "N from 1 to\n", "9223372036854775807",
          "--data=DIR", "--in-place", "alternate\n", "scrollback", "no terminal", "--help",
          "--version", "intro --size auto --fps 25",
          "intro-silent -s 80x25 -r 50 -n 200 > frames.txt"}) {
      EXPECT_NE(parsed.out.find(mention), std::string::npos) << mention;
    }
    EXPECT_EQ(parsed.err, "") << option;
  }
  for (const char* option : {"-V", "--version"}) {
    const Parsed parsed = parse({option}, -1);
    EXPECT_EQ(parsed.status, 0) << option;
    EXPECT_EQ(parsed.out, std::string("intro-silent ") + options_version + "\n") << option;
    EXPECT_EQ(parsed.err, "") << option;
  }
}

// The one rule for a custom screen size, which the dialogue follows as well.
TEST(Settings, ScreenSizeRule) {
  struct Case {
    int64_t width, height;
    bool acceptable;
  } const cases[] = {
      {1, 1, true},           {80, 25, true},         {2147483647, 1, true},
      {1, 2147483647, true},  {65536, 32767, true},   {0, 25, false},
      {80, 0, false},         {-1, -1, false},        {65536, 32768, false},
      {2147483648, 1, false}, {1, 2147483648, false}, {INT64_MAX, INT64_MAX, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screen_size_acceptable(c.width, c.height), c.acceptable)
        << c.width << " x " << c.height;
  }
  EXPECT_FALSE(frame_rate_acceptable(0));
  EXPECT_TRUE(frame_rate_acceptable(1));
  EXPECT_TRUE(frame_rate_acceptable(2147483647));
  EXPECT_FALSE(frame_rate_acceptable(2147483648));
}

// On a machine whose memory holds fewer cells than a 32-bit count, a screen
// is refused once its canvas would take more than a quarter of the memory.
TEST(Settings, ScreenSizeFitsTheMachine) {
  {
    const CellsLimit limit(1000);
    EXPECT_TRUE(screen_size_acceptable(40, 25));
    EXPECT_TRUE(screen_size_acceptable(1000, 1));
    EXPECT_FALSE(screen_size_acceptable(40, 26));
    EXPECT_FALSE(screen_size_acceptable(1001, 1));
    const Parsed parsed = parse({"-s", "100x20"}, -1);
    EXPECT_EQ(parsed.status, 2);
    EXPECT_EQ(parsed.err,
              "intro-silent: invalid screen size '100x20': too many cells (this machine's "
              "memory allows 1000)\nTry 'intro-silent --help' for more information.\n");
    const Terminal terminal(100, 20);
    const Parsed automatic = parse({"--size", "auto"}, terminal.fd());
    EXPECT_EQ(automatic.status, 2);
    EXPECT_EQ(automatic.err,
              "intro-silent: --size auto: the terminal is 100x20: too many cells (this "
              "machine's memory allows 1000)\nTry 'intro-silent --help' for more information.\n");
  }
  const CellsLimit restore(screen_cells_limit);
  settings_fit_machine();
  const int64_t memory = sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE);
  EXPECT_GE(screen_cells_limit, 80 * 25);
  EXPECT_LE(screen_cells_limit, 2147483647);
  EXPECT_LE(screen_cells_limit * 4, memory / 4);
}

}  // namespace
