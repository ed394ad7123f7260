// options.h - the command line of both programs.
//
//   -s, --size=WxH    a screen of W columns and H rows, or `auto` for the size
//                     of the terminal that standard output is, followed
//                     when the terminal is resized
//   -r, --fps=N       N frames per second, 1 to 2147483647
//   -n, --frames=N    print N frames (1 to 9223372036854775807), then end
//                     with status 0
//   -d, --data=DIR    look for the data files in DIR first
//   -i, --in-place    draw the frames in place on the terminal's alternate
//                     screen (driver/display.h); ignored when standard
//                     output is no terminal
//   -h, --help        usage on standard output, status 0
//   -V, --version     one line on standard output, status 0
//
// A size or a rate given here takes the place of its question in the setup
// dialogue. Values meet the same rules as the dialogue's answers
// (screen_size_acceptable and frame_rate_acceptable, driver/settings.h), but
// a wrong one ends the program instead of being asked again; so does the
// terminal's size for `auto` as options_parse reads it, or a standard
// output that is no terminal. Later sizes of the terminal are the frame
// loop's (driver/intro.h): one that the rule refuses keeps the screen as it
// was, without a word. Numbers are plain decimal digits and nothing else
// (the dialogue takes the digits a line starts with); 0 frames is a usage
// error, like 0 frames a second.
//
// Errors are reported as GNU programs do: one line "PROGRAM: what is wrong"
// and "Try 'PROGRAM --help' for more information." on standard error, exit
// status 2. PROGRAM is options_program_name. When an option comes more than
// once, the last one counts.
#pragma once

#include <cstdint>
#include <cstdio>

// What the command line asks for. A field left at 0 (or null) was not given.
struct Options {
  int32_t screen_width;       // columns; 0: ask in the dialogue
  int32_t screen_height;      // rows; 0 exactly when screen_width is 0
  int32_t frames_per_second;  // 0: ask in the dialogue
  int64_t frame_limit;        // frames to print before ending; 0: no end
  const char* data_folder;    // the --data folder (a string of argv), or null
  bool follow_terminal;       // --size auto: the screen follows the terminal's size
  bool in_place;              // --in-place: frames drawn in place, not scrolled
};

// options_parse's result when the program goes on to run.
constexpr int kOptionsRun = -1;

// The version both programs print.
extern const char options_version[];

// The program's name, which begins every message of both programs: the
// last part of argv[0] as options_parse found it, or "intro" when argv[0] is
// empty or missing, and before options_parse has run. It points into
// argv[0], which must outlive its use, as main's argv does.
extern const char* options_program_name;

// Reads the command line `argv` (`argc` entries, argv[0] the program) into
// `options`, which it first sets to all zero, and sets
// options_program_name from argv[0]. `auto` reads the size of the
// terminal on `terminal_fd` and sets follow_terminal; a later size given in
// numbers clears it again. Returns kOptionsRun when the program should go
// on, or the status to exit with at once: 0 after --help or --version (their
// text written to `out`), 2 after a usage error (reported on `err`). Uses
// getopt_long, which it resets first, so it may be called again; argv is
// never reordered.
[[nodiscard]] int options_parse(Options* options, int argc, char* argv[], int terminal_fd,
                                FILE* out, FILE* err);
