// End-to-end tests: the real programs, answers on a pipe, frames read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/dialogue_texts.h"
#include "tests/process.h"
#include "tests/program_output.h"

namespace {

const std::string kBinDir = INTRO_BIN_DIR;
const std::string kFramesDir = INTRO_SOURCE_DIR "/tests/frames";

using texts::banner;

// Answers for a custom size and a frame rate with no wait between frames.
std::string answers(int width, int height) {
  return "5\n" + std::to_string(width) + "\n" + std::to_string(height) + "\n5\n2000000\n";
}

// What the dialogue prints for those answers, up to the first frame.
std::string dialogue_for_answers(const char* title, const char* hint) {
  return banner(title, hint) + texts::kScreenMenu + texts::kWidthPrompt + texts::kHeightPrompt +
         texts::kRateMenu + texts::kRatePrompt;
}

struct Program {
  const char* name;
  const char* title_colour;
  const char* hint_colour;
};
const Program kPrograms[] = {
    {"intro-silent", "\33[35m", "\33[31m"},
    {"intro", "\33[33m", "\33[34m"},
};

// `err` without the lines of the music's reports (music/music.h) of an
// output or a module it could not use: those of a player that may still be
// loading when the program writes its own lines.
std::string without_music_reports(const std::string& err) {
  std::string rest;
  for (size_t start = 0; start < err.size();) {
    const size_t end = err.find('\n', start);
    const size_t next = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(start, next - start);
    const bool music = line.rfind("Could not initialize sound\n", 0) == 0 ||
                       line.rfind("Reason: ", 0) == 0 ||
                       line.rfind("Could not load module, reason: ", 0) == 0;
    if (!music) rest += line;
    start = next;
  }
  return rest;
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override { folder_.copy_in(kBinDir, "KUVOlogo.txt"); }

  ProgramOptions options(const char* program, const std::string& input) const {
    ProgramOptions o;
    o.program = kBinDir + "/" + program;
    o.folder = folder_.path();
    o.input = input;
    return o;
  }

  TempFolder folder_;
};

TEST_F(Programs, PrintBannerDialogueAndWholeFrames) {
  const int width = 80, height = 25, frames = 5;
  for (const Program& p : kPrograms) {
    const std::string prefix = dialogue_for_answers(p.title_colour, p.hint_colour);
    ProgramOptions o = options(p.name, answers(width, height));
    o.out_limit = prefix.size() + static_cast<size_t>(frames * width * height);
    const ProgramRun run = run_program(o);
    ASSERT_EQ(run.out.size(), o.out_limit) << p.name << "\n" << run.err;
    EXPECT_EQ(run.out.substr(0, prefix.size()), prefix) << p.name;
    for (int k = 0; k < frames; ++k) {
      const std::string frame =
          run.out.substr(prefix.size() + static_cast<size_t>(k * width * height),
                         static_cast<size_t>(width * height));
      ASSERT_EQ(misplaced_newline(frame, width), std::string::npos) << p.name << " frame " << k;
      EXPECT_EQ(frame.find('\33'), std::string::npos) << p.name << " frame " << k;
    }
    EXPECT_TRUE(run.stopped) << p.name;
  }
}

// Input that ends before both answers are given, or a standard input that
// is closed: the dialogue shows exactly what it asked so far, then the
// program says why it ends, with status 1.
TEST_F(Programs, EndOfInputEndsTheDialogueWithStatusOne) {
  using texts::kRateMenu;
  using texts::kScreenMenu;
  const struct {
    const char* input;
    bool closed;
    std::string asked;
  } cases[] = {
      {"", false, kScreenMenu},
      {"", true, kScreenMenu},
      {"1\n", false, kScreenMenu + kRateMenu},
      {"5\n80\n", false, kScreenMenu + texts::kWidthPrompt + texts::kHeightPrompt},
      {"x\n\n", false, kScreenMenu + kScreenMenu + kScreenMenu},
      {"4\n5\n", false, kScreenMenu + kRateMenu + texts::kRatePrompt},
  };
  for (const Program& p : kPrograms) {
    for (const auto& c : cases) {
      ProgramOptions o = options(p.name, c.input);
      o.close_in = c.closed;
      const ProgramRun run = run_program(o);
      const std::string name = std::string(p.name) + " '" + c.input + (c.closed ? "' closed" : "'");
      EXPECT_FALSE(run.stopped) << name;
      EXPECT_EQ(run.exit_status, 1) << name;
      EXPECT_EQ(run.out, banner(p.title_colour, p.hint_colour) + c.asked) << name;
      // The dialogue's line, on a line of its own after the prompt, and from
      // `intro` the music's report of the missing module, which comes
      // before the banner unless the player is slow to load: in either
      // order.
      EXPECT_EQ(without_music_reports(run.err),
                std::string(1, '\n').append(p.name).append(
                    ": standard input ended before the setup was complete\n"))
          << name << "\n"
          << run.err;
    }
  }
}

// Standard input that cannot be read at all: the program says why.
TEST_F(Programs, StandardInputThatIsADirectoryIsReported) {
  for (const Program& p : kPrograms) {
    ProgramOptions o = options(p.name, "");
    o.in_file = "/";
    const ProgramRun run = run_program(o);
    EXPECT_EQ(run.exit_status, 1) << p.name;
    EXPECT_EQ(last_line(run.err),
              std::string(p.name) + ": cannot read standard input: Is a directory\n")
        << run.err;
  }
}

// Answers that come late to a non-blocking standard input (one another
// program made non-blocking) are waited for.
TEST_F(Programs, LateAnswersOnANonBlockingInputAreWaitedFor) {
  for (const Program& p : kPrograms) {
    const std::string prefix = dialogue_for_answers(p.title_colour, p.hint_colour);
    ProgramOptions o = options(p.name, answers(80, 25));
    o.in_nonblocking = true;
    // Once it waits for the first answer.
    o.input_after = (banner(p.title_colour, p.hint_colour) + texts::kScreenMenu).size();
    o.out_limit = prefix.size() + 5 * 2000;
    const ProgramRun run = run_program(o);
    EXPECT_EQ(run.out.size(), o.out_limit) << p.name << "\n" << run.err;
    EXPECT_EQ(run.out.substr(0, prefix.size()), prefix) << p.name;
  }
}

// A closed standard output: nothing the program opens later takes its
// place, and the first write fails with status 1.
TEST_F(Programs, ClosedStandardOutputEndsWithStatusOne) {
  for (const Program& p : kPrograms) {
    ProgramOptions o = options(p.name, answers(80, 25));
    o.close_out = true;
    const std::string sound = folder_.path() + "/sound.raw";
    o.environment = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound};
    const ProgramRun run = run_program(o);
    EXPECT_FALSE(run.stopped) << p.name;
    EXPECT_EQ(run.exit_status, 1) << p.name;
    EXPECT_EQ(last_line(run.err),
              std::string(p.name) + ": cannot write to standard output: Bad file descriptor\n")
        << run.err;
    EXPECT_EQ(read_file(sound).find("Quorvin"), std::string::npos) << p.name;
  }
}

// A slow reader of a non-blocking standard output: every frame arrives
// whole, none shifted.
TEST_F(Programs, EveryFrameArrivesWholeThroughANonBlockingOutput) {
  const int width = 200, height = 60, frames = 95;
  const size_t frame_size = static_cast<size_t>(width * height);
  for (const Program& p : kPrograms) {
    const std::string prefix = dialogue_for_answers(p.title_colour, p.hint_colour);
    ProgramOptions o = options(p.name, answers(width, height));
    o.out_nonblocking = true;
    o.read_chunk = 4096;
    o.read_pause_us = 300;
    o.out_limit = prefix.size() + frames * frame_size;
    o.time_limit_ms = 60000;
    const ProgramRun run = run_program(o);
    ASSERT_EQ(run.out.size(), o.out_limit) << p.name << "\n" << run.err;
    EXPECT_EQ(run.out.substr(0, prefix.size()), prefix) << p.name;
    const size_t misplaced = misplaced_newline(std::string_view(run.out).substr(prefix.size()),
                                               static_cast<size_t>(width));
    ASSERT_EQ(misplaced, std::string::npos) << p.name << " frame " << misplaced / frame_size;
  }
}

// A logo that is not a regular file, or too large, or missing: the program
// names the file and the reason at once, with status 1, before any frame.
// (A FIFO would otherwise hang it for good, a device read as nothing.) A
// logo found in the current directory is named by its bare name, one found
// through --data by its whole path; a missing one, found nowhere, by its
// bare name after the places looked in.
TEST_F(Programs, LogoThatCannotBeReadIsReported) {
  struct Case {
    const char* name;
    void (*arrange)(const std::string& logo);
    bool found;  // an entry of that name is there
    const char* reason;
  } const cases[] = {
      {"missing", [](const std::string&) {}, false, "No such file or directory"},
      {"a directory", [](const std::string& logo) { mkdir(logo.c_str(), 0755); }, true,
       "Is a directory"},
      {"a FIFO", [](const std::string& logo) { mkfifo(logo.c_str(), 0644); }, true,
       "not a regular file"},
      {"a device", [](const std::string& logo) { symlink("/dev/zero", logo.c_str()); }, true,
       "not a regular file"},
      {"over 1 MiB",
       [](const std::string& logo) {
         FILE* file = std::fopen(logo.c_str(), "w");
         for (int line = 0; line < 20000; ++line) std::fputs(std::string(99, 'x').c_str(), file);
         std::fclose(file);
       },
       true, "too large for a logo (more than 1048576 bytes)"},
  };
  for (const Case& c : cases) {
    for (const bool through_data : {false, true}) {
      for (const Program& p : kPrograms) {
        const std::string name =
            std::string(c.name) + (through_data ? " in --data " : " here ") + p.name;
        TempFolder current, data;
        const TempFolder& holding = through_data ? data : current;
        c.arrange(holding.path() + "/KUVOlogo.txt");
        ProgramOptions o = options(p.name, answers(80, 25));
        o.folder = current.path();
        if (through_data) o.arguments = {"--data", data.path()};
        const std::string named =
            through_data && c.found ? data.path() + "/KUVOlogo.txt" : "KUVOlogo.txt";
        const ProgramRun run = run_program(o);
        EXPECT_FALSE(run.stopped) << name;
        EXPECT_EQ(run.exit_status, 1) << name;
        EXPECT_EQ(last_line(run.err), std::string(p.name) + ": " + named + ": " + c.reason + "\n")
            << name << ": " << run.err;
        EXPECT_EQ(run.out, dialogue_for_answers(p.title_colour, p.hint_colour)) << name;
      }
    }
  }
}

// A file of /proc tells a size of 0 but has content: the logo is read to its
// end, and the frames are those of a regular file with the same bytes.
TEST_F(Programs, LogoFromProcIsReadWhole) {
  const Program& p = kPrograms[0];
  const std::string prefix = dialogue_for_answers(p.title_colour, p.hint_colour);
  const std::string content = read_file("/proc/version");
  ASSERT_FALSE(content.empty());
  ProgramOptions o = options(p.name, answers(80, 25));
  o.out_limit = prefix.size() + 30 * 2000;
  folder_.write("KUVOlogo.txt", content);
  const ProgramRun regular = run_program(o);
  std::remove((folder_.path() + "/KUVOlogo.txt").c_str());
  ASSERT_EQ(symlink("/proc/version", (folder_.path() + "/KUVOlogo.txt").c_str()), 0);
  const ProgramRun from_proc = run_program(o);
  ASSERT_EQ(regular.out.size(), o.out_limit) << regular.err;
  EXPECT_EQ(from_proc.out, regular.out) << from_proc.err;
}

TEST_F(Programs, OutputThatFailsForGoodEndsWithStatusOne) {
  for (const Program& p : kPrograms) {
    ProgramOptions closed = options(p.name, answers(80, 25));
    closed.ignore_sigpipe = true;
    closed.close_out_at_limit = true;
    closed.out_limit = 10000;
    ProgramRun run = run_program(closed);
    EXPECT_FALSE(run.stopped) << p.name;
    EXPECT_EQ(run.exit_status, 1) << p.name;
    EXPECT_NE(run.err.find("Broken pipe"), std::string::npos) << run.err;

    ProgramOptions full = options(p.name, answers(80, 25));
    full.out_file = "/dev/full";
    run = run_program(full);
    EXPECT_FALSE(run.stopped) << p.name;
    EXPECT_EQ(run.exit_status, 1) << p.name;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  }
}

TEST_F(Programs, ClosedPipeEndsByTheDefaultSigpipe) {
  for (const Program& p : kPrograms) {
    ProgramOptions o = options(p.name, answers(80, 25));
    o.close_out_at_limit = true;
    o.out_limit = 10000;
    const ProgramRun run = run_program(o);
    EXPECT_FALSE(run.stopped) << p.name;
    EXPECT_EQ(run.end_signal, SIGPIPE) << p.name;
  }
}

TEST_F(Programs, InterruptAndTerminateEndByTheSignal) {
  for (const Program& p : kPrograms) {
    for (int signal : {SIGINT, SIGTERM}) {
      ProgramOptions o = options(p.name, "1\n1\n");  // 80 x 25 at 10 frames a second
      o.out_limit = 3000;
      o.stop_signal = signal;
      const ProgramRun run = run_program(o);
      EXPECT_TRUE(run.stopped) << p.name;
      EXPECT_EQ(run.end_signal, signal) << p.name << " " << strsignal(signal);
    }
  }
}

// Whole frames, byte for byte, against the frames kept in tests/frames.
TEST_F(Programs, FramesMatchTheKeptFrames) {
  struct Case {
    int width, height;
    std::vector<int> frames;
  } const cases[] = {
      {80, 25, {0, 1, 88, 400}},
      {40, 24, {0, 250}},
      {17, 5, {0, 3}},
      {100, 40, {1000}},
      // 5,676 bytes, more than one of the pieces canvas_present gathers.
      {132, 43, {500}},
  };
  for (const Case& c : cases) {
    const size_t frame_size = static_cast<size_t>(c.width * c.height);
    for (const Program& p : kPrograms) {
      const std::string prefix = dialogue_for_answers(p.title_colour, p.hint_colour);
      ProgramOptions o = options(p.name, answers(c.width, c.height));
      o.out_limit = prefix.size() + (static_cast<size_t>(c.frames.back()) + 1) * frame_size;
      const ProgramRun run = run_program(o);
      ASSERT_EQ(run.out.size(), o.out_limit) << p.name << "\n" << run.err;
      for (int k : c.frames) {
        char name[64];
        std::snprintf(name, sizeof name, "/%dx%d-frame%04d.txt", c.width, c.height, k);
        const std::string kept = read_file(kFramesDir + name);
        ASSERT_EQ(kept.size(), frame_size) << name;
        const std::string shown =
            run.out.substr(prefix.size() + static_cast<size_t>(k) * frame_size, frame_size);
        EXPECT_EQ(shown, kept) << p.name << " " << name << "\nshown:" << shown << "\nkept:" << kept;
      }
    }
  }
}

// Odd screens and awkward logos: every frame still has its exact size and
// shape, and nothing crashes (the sanitized build runs this too).
TEST_F(Programs, OddSizesAndAwkwardLogosGiveWholeFrames) {
  std::string big;
  for (int i = 0; i < 60; ++i) big += std::string(300, static_cast<char>('a' + i % 26)) + "\n";
  const struct {
    const char* name;
    std::string logo;
  } logos[] = {
      {"empty", ""},
      {"no final newline", "line one\nline two"},
      {"CRLF", "one\r\ntwo\r\n"},
      {"bytes above 127", "\xE9\xFF\x80 caf\xC3\xA9\n\xFE\n"},
      {"a NUL inside", std::string("before\n\0after\n", 14)},
      {"larger than the screen", big},
  };
  const struct { int width, height; } sizes[] = {{1, 1}, {2, 1}, {1, 7}, {17, 5}, {1000, 3}};
  constexpr int kFrames = 120;
  for (const auto& logo : logos) {
    folder_.write("KUVOlogo.txt", logo.logo);
    for (const auto& size : sizes) {
      const auto frame_size = static_cast<size_t>(size.width * size.height);
      const Program& p = kPrograms[0];
      const std::string prefix = dialogue_for_answers(p.title_colour, p.hint_colour);
      ProgramOptions o = options(p.name, answers(size.width, size.height));
      o.out_limit = prefix.size() + kFrames * frame_size;
      const ProgramRun run = run_program(o);
      ASSERT_EQ(run.out.size(), o.out_limit)
          << logo.name << " " << size.width << "x" << size.height << "\n"
          << run.err;
      const std::string frames = run.out.substr(prefix.size());
      ASSERT_EQ(misplaced_newline(frames, static_cast<size_t>(size.width)), std::string::npos)
          << logo.name << " " << size.width << "x" << size.height;
      EXPECT_EQ(frames.find('\0'), std::string::npos) << logo.name;
      EXPECT_EQ(frames.find("after"), std::string::npos) << logo.name;
    }
  }
}

// Copies of the kept logo with control bytes that clean into the same text:
// its lines ended by CRLF; its runs of spaces up to a tab stop written as
// TABs (what `unexpand -a` does); every seventh space a control byte (ESC,
// BEL, backspace, form feed, a lone CR, DEL and the like); and all three.
std::string with_crlf(const std::string& logo) {
  std::string out;
  for (char c : logo) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}
std::string with_tabs(const std::string& logo) {
  std::string out;
  size_t line_start = 0;
  while (line_start < logo.size()) {
    const size_t end = logo.find('\n', line_start);
    const std::string line = logo.substr(line_start, end - line_start);
    size_t at = 0;
    for (; at + 8 <= line.size(); at += 8) {
      std::string block = line.substr(at, 8);
      const size_t kept = block.find_last_not_of(' ') + 1;  // 0 when all spaces
      out += block.size() - kept >= 2 ? block.substr(0, kept) + "\t" : block;
    }
    out += line.substr(at) + (end == std::string::npos ? "" : "\n");
    line_start = end == std::string::npos ? logo.size() : end + 1;
  }
  return out;
}
std::string with_control_bytes(const std::string& logo) {
  const char controls[] = {'\33', '\a', '\b', '\f', '\v', '\r', '\x7f', '\x01', '\x1f', '\x0e'};
  std::string out = logo;
  size_t spaces = 0, next = 0;
  for (char& c : out) {
    if (c == ' ' && ++spaces % 7 == 0) c = controls[next++ % sizeof controls];
  }
  return out;
}

// A logo with CRLF line ends, TABs or other control bytes gives exactly the
// frames of the same logo without them: no frame byte is below 32 but the
// newlines, none is 127. (On a terminal a CR would overwrite its row, a TAB
// push the row off its columns, an ESC start a control sequence.)
TEST_F(Programs, ControlBytesOfTheLogoNeverReachTheFrames) {
  const std::string logo = read_file(kBinDir + "/KUVOlogo.txt");
  ASSERT_EQ(logo.find_first_of("\t\r\33"), std::string::npos);
  const struct {
    const char* name;
    std::string logo;
  } cases[] = {
      {"CRLF", with_crlf(logo)},
      {"TABs", with_tabs(logo)},
      {"control bytes", with_control_bytes(logo)},
      {"all three", with_crlf(with_tabs(with_control_bytes(logo)))},
  };
  const int kept[] = {0, 1, 88, 400};
  const Program& p = kPrograms[0];
  const std::string prefix = dialogue_for_answers(p.title_colour, p.hint_colour);
  for (const auto& c : cases) {
    ASSERT_NE(c.logo, logo) << c.name;
    ASSERT_NE(c.logo.find_first_of(c.name[0] == 'T' ? "\t" : "\r\33"), std::string::npos) << c.name;
    folder_.write("KUVOlogo.txt", c.logo);
    ProgramOptions o = options(p.name, answers(80, 25));
    o.out_limit = prefix.size() + 401 * 2000;
    const ProgramRun run = run_program(o);
    ASSERT_EQ(run.out.size(), o.out_limit) << c.name << "\n" << run.err;
    const std::string frames = run.out.substr(prefix.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const auto byte = static_cast<unsigned char>(frames[i]);
      ASSERT_TRUE((byte >= 32 && byte != 127) || (byte == '\n' && i % 80 == 0))
          << c.name << " frame " << i / 2000 << " byte " << i % 2000 << " is " << int{byte};
    }
    for (int k : kept) {
      char name[64];
      std::snprintf(name, sizeof name, "/80x25-frame%04d.txt", k);
      EXPECT_EQ(frames.substr(static_cast<size_t>(k) * 2000, 2000), read_file(kFramesDir + name))
          << c.name << " " << name;
    }
  }
}

// Copies of the kept logo with C1 controls in place of spaces: every
// seventh pair of spaces one of U+0080, U+009B and U+009F in UTF-8 (two
// bytes, two columns); every seventh space one byte 0x9B or 0x85, which
// makes the file 8-bit text.
std::string with_utf8_c1(const std::string& logo) {
  const char* controls[] = {"\xC2\x80", "\xC2\x9B", "\xC2\x9F"};
  std::string out;
  size_t pairs = 0, next = 0;
  for (size_t i = 0; i < logo.size(); ++i) {
    if (logo.compare(i, 2, "  ") == 0 && ++pairs % 7 == 0) {
      out += controls[next++ % 3];
      ++i;
    } else {
      out += logo[i];
    }
  }
  return out;
}
std::string with_8bit_c1(const std::string& logo) {
  std::string out = logo;
  size_t spaces = 0, next = 0;
  for (char& c : out) {
    if (c == ' ' && ++spaces % 7 == 0) c = next++ % 2 == 0 ? '\x9B' : '\x85';
  }
  return out;
}

// Where a terminal would find a C1 control in `frames`: read as UTF-8, the
// two bytes of U+0080 to U+009F; read as 8 bits, any byte from 128 to 159.
// Returns its offset, or std::string::npos when there is none.
size_t c1_control(const std::string& frames, bool utf8) {
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto byte = static_cast<unsigned char>(frames[i]);
    const auto next = static_cast<unsigned char>(i + 1 < frames.size() ? frames[i + 1] : 0);
    if (utf8 ? byte == 0xC2 && next >= 0x80 && next <= 0x9F : byte >= 0x80 && byte <= 0x9F) {
      return i;
    }
  }
  return std::string::npos;
}

// A logo found through --data with C1 controls in it, in UTF-8 or in 8-bit
// text, gives exactly the frames of the same logo with spaces in their
// place: none of them reaches a frame, read as the logo is written, and the
// letters around them (é as C3 A9 and as E9, a quotation mark whose bytes
// 80 and 9C belong to it) come out as they are.
TEST_F(Programs, C1ControlsOfTheLogoNeverReachTheFrames) {
  const std::string logo = read_file(kBinDir + "/KUVOlogo.txt");
  const struct {
    const char* name;
    std::string logo;
    std::string spaced;  // the same logo with spaces for its C1 controls
    bool utf8;           // how the logo is written
    std::string letter;  // a letter that must come out as it is ("": none)
  } cases[] = {
      {"UTF-8 kept logo", with_utf8_c1(logo), logo, true, ""},
      {"UTF-8 letters",
       "caf\xC3\xA9 \xC2\x9B[7m \xE2\x80\x9Cq\xE2\x80\x9D\n\xC2\x9D]0;title\xC2\x9C\n",
       "caf\xC3\xA9   [7m \xE2\x80\x9Cq\xE2\x80\x9D\n  ]0;title  \n", true, "caf\xC3\xA9"},
      {"8-bit kept logo", with_8bit_c1(logo), logo, false, ""},
      {"Latin-1 letters", "caf\xE9 \x9B[7m \x85\n\x9D]0;title\x9C\n",
       "caf\xE9  [7m  \n ]0;title \n", false, "caf\xE9"},
  };
  const Program& p = kPrograms[0];
  const std::string banner = texts::banner(p.title_colour, p.hint_colour);
  const auto run_with_logo = [&](const std::string& text) {
    TempFolder data;
    data.write("KUVOlogo.txt", text);
    ProgramOptions o = options(p.name, "");
    o.arguments = {"-s", "80x25", "-r", "2000000", "-n", "400", "--data", data.path()};
    const ProgramRun run = run_program(o);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return run.out.substr(std::min(banner.size(), run.out.size()));
  };
  for (const auto& c : cases) {
    ASSERT_NE(c1_control(c.logo, c.utf8), std::string::npos) << c.name;
    ASSERT_EQ(c1_control(c.spaced, c.utf8), std::string::npos) << c.name;
    const std::string frames = run_with_logo(c.logo);
    ASSERT_EQ(frames.size(), 400u * 2000) << c.name;
    const size_t control = c1_control(frames, c.utf8);
    EXPECT_EQ(control, std::string::npos)
        << c.name << ": frame " << control / 2000 << " byte " << control % 2000;
    const std::string spaced = run_with_logo(c.spaced);
    ASSERT_EQ(spaced.size(), frames.size()) << c.name;
    const size_t differ = static_cast<size_t>(
        std::mismatch(frames.begin(), frames.end(), spaced.begin()).first - frames.begin());
    EXPECT_EQ(differ, frames.size())
        << c.name << ": frame " << differ / 2000 << " differs from its byte " << differ % 2000;
    EXPECT_NE(frames.find(c.letter), std::string::npos) << c.name;
  }
}

// Installed under a prefix, both programs run from their data folder.
TEST(Install, InstalledProgramsRunFromTheirDataFolder) {
  TempFolder prefix;
  const std::string command = std::string(INTRO_CMAKE) +
                              " --install " INTRO_BUILD_DIR " --prefix " + prefix.path() +
                              " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const Program& p : kPrograms) {
    ProgramOptions o;
    o.program = prefix.path() + "/games/" + p.name;
    o.folder = prefix.path() + "/share/games/intro";
    o.input = answers(40, 10);
    const std::string prefix_bytes = dialogue_for_answers(p.title_colour, p.hint_colour);
    o.out_limit = prefix_bytes.size() + 3 * 400;
    const ProgramRun run = run_program(o);
    EXPECT_EQ(run.out.size(), o.out_limit) << p.name << "\n" << run.err;
    EXPECT_EQ(run.out.substr(0, prefix_bytes.size()), prefix_bytes) << p.name;
  }
  struct stat info {};
  EXPECT_EQ(stat((prefix.path() + "/share/games/intro/balon.mod").c_str(), &info), 0);
  EXPECT_EQ(stat((prefix.path() + "/share/man/man6/intro.6kuvo.gz").c_str(), &info), 0);
  EXPECT_EQ(stat((prefix.path() + "/share/man/man6/intro-silent.6.gz").c_str(), &info), 0);
}

// The logo is read once: taking the file away while the intro runs changes
// no frame.
TEST_F(Programs, LogoRemovedWhileRunningChangesNothing) {
  const Program& p = kPrograms[0];
  const std::string prefix = dialogue_for_answers(p.title_colour, p.hint_colour);
  ProgramOptions o = options(p.name, answers(80, 25));
  o.out_limit = prefix.size() + 300 * 2000;
  const ProgramRun undisturbed = run_program(o);
  const std::string logo = folder_.path() + "/KUVOlogo.txt";
  o.act_at = prefix.size() + 50 * 2000;
  o.act = [&logo](int) { std::remove(logo.c_str()); };
  const ProgramRun disturbed = run_program(o);
  struct stat info {};
  EXPECT_NE(stat(logo.c_str(), &info), 0);
  EXPECT_EQ(disturbed.out, undisturbed.out);
}

// Ctrl-C and SIGTERM end either program by their default action while it
// waits for an answer, too.
TEST_F(Programs, SignalsDuringTheDialogueEndTheProgram) {
  for (const Program& p : kPrograms) {
    for (int signal : {SIGINT, SIGTERM}) {
      ProgramOptions o = options(p.name, "5\n80\n");  // waits for the height
      o.keep_input_open = true;
      // Once the height is asked for, the signal comes.
      o.act_at = (banner(p.title_colour, p.hint_colour) + texts::kScreenMenu + texts::kWidthPrompt +
                  texts::kHeightPrompt)
                     .size();
      o.act = [signal](int pid) { kill(pid, signal); };
      const ProgramRun run = run_program(o);
      EXPECT_FALSE(run.stopped) << p.name;
      EXPECT_EQ(run.end_signal, signal) << p.name << " " << strsignal(signal);
      EXPECT_EQ(run.out.size(), o.act_at) << p.name;
    }
  }
}

// Started with SIGINT ignored (under nohup, or in the background of a
// non-interactive shell), both programs keep it ignored.
TEST_F(Programs, InterruptInheritedAsIgnoredIsIgnored) {
  for (const Program& p : kPrograms) {
    const std::string prefix = dialogue_for_answers(p.title_colour, p.hint_colour);
    ProgramOptions o = options(p.name, answers(80, 25));
    o.ignore_sigint = true;
    o.act_at = prefix.size() + 5 * 2000;
    o.act = [](int pid) { kill(pid, SIGINT); };
    o.out_limit = prefix.size() + 2000 * 2000;  // frames long after the interrupt
    o.stop_signal = SIGTERM;
    const ProgramRun run = run_program(o);
    EXPECT_EQ(run.out.size(), o.out_limit) << p.name << "\n" << run.err;
    EXPECT_EQ(run.end_signal, SIGTERM) << p.name;
  }
}

// The median time between two frames, of frames 1 to `frames` - 1.
double median_period(const ProgramRun& run, size_t first_frame, size_t frame_size, size_t frames) {
  std::vector<double> periods;
  for (size_t k = 1; k < frames; ++k) {
    periods.push_back(run.arrival_of(first_frame + (k + 1) * frame_size - 1) -
                      run.arrival_of(first_frame + k * frame_size - 1));
  }
  std::sort(periods.begin(), periods.end());
  return periods[periods.size() / 2];
}

// Any rate, 7 frames a second included, comes out as asked.
TEST_F(Programs, FramesComeAtTheChosenRate) {
  for (const Program& p : kPrograms) {
    const std::string prefix = dialogue_for_answers(p.title_colour, p.hint_colour);
    ProgramOptions o = options(p.name, "5\n80\n25\n5\n7\n");
    o.out_limit = prefix.size() + 16 * 2000;
    const ProgramRun run = run_program(o);
    ASSERT_EQ(run.out.size(), o.out_limit) << p.name << "\n" << run.err;
    const double period = median_period(run, prefix.size(), 2000, 16);
    EXPECT_GT(period, 0.125) << p.name;  // 1/7 s is 0.143 s
    EXPECT_LT(period, 0.165) << p.name;
  }
}

// Stopped (Ctrl-Z) for two seconds, then continued: the frames go on at the
// chosen rate, not in a burst that makes up for the stop.
TEST_F(Programs, NoBurstOfFramesAfterAStop) {
  for (const Program& p : kPrograms) {
    const std::string prefix = dialogue_for_answers(p.title_colour, p.hint_colour);
    ProgramOptions o = options(p.name, "1\n3\n");  // 80 x 25 at 25 frames a second
    o.act_at = prefix.size() + 10 * 2000;
    o.act = [](int pid) {
      kill(pid, SIGSTOP);
      usleep(2000000);
      kill(pid, SIGCONT);
    };
    o.out_limit = prefix.size() + 80 * 2000;
    o.time_limit_ms = 30000;
    const ProgramRun run = run_program(o);
    ASSERT_EQ(run.out.size(), o.out_limit) << p.name << "\n" << run.err;
    const size_t after = run.frames_between(prefix.size(), 2000, run.acted_at, run.acted_at + 1);
    EXPECT_LE(after, 28u) << p.name;
    EXPECT_GE(after, 10u) << p.name;
  }
}

// A size the dialogue accepts but whose cells cannot be had: the program
// says which size, and ends with status 1 before any frame. (Not under the
// sanitizers, which need a large address space of their own.)
TEST_F(Programs, CanvasThatCannotBeAllocatedIsReported) {
#ifdef INTRO_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  for (const Program& p : kPrograms) {
    ProgramOptions o = options(p.name, answers(30000, 10000));  // 1.2 GB of cells
    o.address_space_limit = size_t{1} << 30;
    const ProgramRun run = run_program(o);
    EXPECT_EQ(run.exit_status, 1) << p.name << "\n" << run.err;
    EXPECT_NE(run.err.find("cannot make a canvas of 30000 x 10000 cells: out of memory"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.size(), dialogue_for_answers(p.title_colour, p.hint_colour).size());
  }
}

// A screen whose canvas (4 bytes a cell) would take more than a quarter of
// the machine's memory is refused like an impossible one and asked again:
// 2147483647 x 1 is 8 GiB of cells.
TEST_F(Programs, ScreenTooLargeForTheMachineIsAskedAgain) {
  const int64_t memory = sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE);
  if (memory / 4 >= int64_t{2147483647} * 4) GTEST_SKIP() << "this machine holds such a canvas";
  for (const Program& p : kPrograms) {
    ProgramOptions o = options(p.name, "5\n2147483647\n80\n25\n5\n2000000\n");
    const std::string prefix = banner(p.title_colour, p.hint_colour) + texts::kScreenMenu +
                               texts::kWidthPrompt + "Wrong width.\n" + texts::kWidthPrompt +
                               texts::kHeightPrompt + texts::kRateMenu + texts::kRatePrompt;
    o.out_limit = prefix.size() + 3 * 2000;
    const ProgramRun run = run_program(o);
    EXPECT_EQ(run.out.size(), o.out_limit) << p.name << "\n" << run.err;
    EXPECT_EQ(run.out.substr(0, prefix.size()), prefix) << p.name;
  }
}

}  // namespace
