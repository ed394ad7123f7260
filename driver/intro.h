// intro.h - start-up and the frame loop, shared by `intro` and `intro-silent`.
//
// intro_run is the whole program after the command line has been read and
// the music has (or has not) been started: banner, dialogue (the questions
// the command line has not answered), canvas, logo, scene, then one frame
// after another, each composed in the canvas, printed to standard output and
// followed by one wait, which ends at the frame's place in a fixed schedule
// of one frame period per frame (driver/schedule.h): the time the frame took
// comes off its wait. It ends when the process is killed (Ctrl-C), when the
// dialogue's input ends or cannot be read, when start-up fails, when
// standard output fails for good, after the frames the command line asked
// for, or, in place, when `q` is pressed.
//
// The frames reach standard output through the display (driver/display.h):
// plain lines that scroll, or, with --in-place on a terminal, drawn in place
// on the alternate screen. The terminal is taken after the banner, the
// dialogue and start-up (the screen, the keyboard when standard input is
// the same terminal, the lines written on standard error when it is) and
// given back on every way out.
//
// Standard input and output are read and written through fd_stream, which
// waits for a slow or non-blocking descriptor instead of losing bytes, so
// every frame arrives whole. intro_run makes the two streams as it starts
// and closes them as it returns.
//
// A frame k (counting from 0) shows the logo centred and moved by
// logo_swing_x[k mod 98] columns and logo_swing_y[k mod 78] rows, the dotted
// grid over it, the badge over both at row badge_y + badge_bob_y[k mod 58],
// and the two scrollers over everything.
//
// The logo is read once and made safe to print (logo_clean): a frame holds
// no control character but its newlines, C1 controls included, whatever
// bytes the logo file has.
//
// With `--size auto` the screen follows the terminal: between two frames
// the loop reads the terminal's size (driver/window.h: a size taken while
// the intro was stopped or in the background comes with no SIGWINCH, so
// none is waited for) and, when it is new, gives the screen that size
// (intro_resize) from the next frame on. Resizing set up again what depends
// on the size: the canvas, the logo's and the badge's places around the new
// centre, the scrollers' rows and the grid's spans. What the animation has
// reached goes on: the three table indices, the scrollers' text and waves,
// the grid's waves and the canvas's frame_count. So the frames after a
// resize are those that a run at the new size would have shown at the same
// frame numbers. A size that the screen rule refuses, or whose cells cannot
// be allocated, leaves the old size in place, silently, since a message
// would land in the picture. A size given in numbers never changes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/options.h"
#include "toolkit/canvas.h"

// What differs between the two programs.
struct IntroVariant {
  const char* title_colour;         // SGR sequence of the banner's title block
  const char* hint_colour;          // SGR sequence of the Ctrl-c line
  void (*wait_until)(int64_t due);  // the frame wait: returns when the monotonic
                                    // clock reaches `due` (microseconds)
};

// Motion tables, each with its entry count.
extern const int32_t logo_swing_x[];  // logo columns, -33 to 33
extern const int32_t logo_swing_x_count;
extern const int32_t logo_swing_y[];  // logo rows, -12 to 12
extern const int32_t logo_swing_y_count;
extern const int32_t badge_bob_y[];  // badge rows, -9 to 9
extern const int32_t badge_bob_y_count;

// The three-line badge, 18 columns at its widest.
extern const char badge[];

// The name of the logo file, looked up as driver/data_search.h says, and the
// most bytes a logo may have.
extern const char logo_file_name[];
extern const int32_t kLogoLimitBytes;

// State held for the whole run.
extern Canvas* screen;  // the one canvas, also current_canvas
extern char* logo_text;
extern int32_t logo_width;   // longest newline-ended line of logo_text
extern int32_t logo_height;  // newlines of logo_text plus one
extern int32_t badge_x;      // screen width / 2 - half the badge's widest line
extern int32_t badge_y;      // screen height / 2
extern int32_t badge_bob_index;
extern int32_t logo_swing_x_index;
extern int32_t logo_swing_y_index;

// The logo's text made safe to print, in a new buffer that the caller
// releases with free(); null when memory runs out. `text` is read up to its
// first NUL, which so still ends the logo. Columns are counted in bytes from
// 0 at the start of each line, as the canvas counts them.
//
// The text is read as UTF-8 when it is well-formed UTF-8 as a whole (up to
// the NUL; strictly: no overlong form, no surrogate, nothing above
// U+10FFFF), otherwise as 8-bit text (Latin-1 and the like). That decides
// what a C1 control is, the characters U+0080 to U+009F that a terminal may
// act on as it acts on ESC sequences (0x9B is a CSI). Of the bytes:
//  - a carriage return right before a newline is dropped: CRLF reads as LF;
//  - a TAB becomes spaces up to the next column that is a multiple of 8
//    (at least one space), as a terminal's tab stops would place the text;
//  - every other byte below 32 (a lone carriage return, ESC, ...) and 127
//    become one space each, so a line keeps its width;
//  - read as UTF-8, each of U+0080 to U+009F (0xC2 and a byte from 128 to
//    159) becomes two spaces, one per byte, so a line keeps its width;
//  - read as 8 bits, each byte from 128 to 159 becomes one space;
//  - newlines, the bytes 32 to 126 and every other byte from 128 up stay as
//    they are: UTF-8 characters whole, those with later bytes from 128 to
//    159 too (U+201C is E2 80 9C), and Latin-1 letters.
// A text without control characters comes back byte for byte. Bytes from
// 128 up count one column each: a UTF-8 logo's lines, whose characters take
// two to four bytes, look shorter on a UTF-8 terminal than they are measured.
// Linear in the text's length; the one allocation is the result.
[[nodiscard]] char* logo_clean(const char* text);

// Start-up after the dialogue: makes the canvas at screen_width x
// screen_height, reads the logo from `logo_path`, cleans it (logo_clean) and
// measures the cleaned text, makes the scene objects, places the badge and
// sets the indices to 0. The logo must be a regular file of at most
// kLogoLimitBytes. On failure writes one line naming what failed and why to
// `err` and returns false; a canvas that cannot be made is named with its
// size and the reason: the screen rule's (screen_size_explain, "too many
// cells") or "out of memory".
[[nodiscard]] bool intro_prepare(const char* logo_path, FILE* err);

// What intro_resize did.
enum class ScreenChange {
  kResized,      // the canvas and the scene have the new size
  kSame,         // the screen had that size already: nothing was done
  kRefused,      // screen_size_acceptable refuses it: the old size stays
  kOutOfMemory,  // its cells could not be allocated: the old canvas stays
};

// Gives the prepared screen `width` x `height` between two frames: the
// canvas's cells made again (the one allocation, and only for a new size),
// screen_width and screen_height, badge_x and badge_y, and the scene's rows
// and spans (scene_fit), all as intro_prepare sets them for that size. The
// table indices, the scene's cursors and the canvas's frame_count stay.
[[nodiscard]] ScreenChange intro_resize(int32_t width, int32_t height);

// Composes the present frame in `screen`: clear, logo, grid, badge,
// scrollers. Moves nothing.
void intro_compose();

// Advances every animation by one frame, after the frame was presented.
void intro_advance();

// Releases what intro_prepare made (for tests; the programs never do).
void intro_release();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later (a sound output's file, a library's pipe)
// takes its place. A closed standard input so reads as empty (the dialogue
// ends at once), a closed standard output refuses every write (the first one
// fails: status 1), a closed standard error swallows what is written to it.
// Called first thing by intro_begin.
void intro_fill_standard_descriptors();

// The start of both programs, first thing in main: the standard descriptors
// filled, the largest screen fitted to the machine's memory
// (settings_fit_machine), the command line read into `options`, and, for
// --in-place on a terminal, the display's signal handlers installed
// (display_watch), before the music can change any signal action. Returns
// kOptionsRun when the intro is to run, otherwise the exit status: 2 after a
// usage error, already reported; after --help or --version, 0 once their
// text is flushed whole to standard output, and 1 when it cannot be written
// (a full disk, a closed pipe), reported on standard error as a frame that
// cannot be written is: "PROGRAM: cannot write to standard output: REASON".
[[nodiscard]] int intro_begin(int argc, char* argv[], Options* options);

// The whole program with the command line's `options`; returns the exit
// status: 0 once options.frame_limit frames are printed (the last one is
// followed by no wait) or, in place, once `q` was pressed (read before each
// frame), otherwise only on failure. In place, the screen is
// taken once start-up has succeeded and given back before it returns, and
// before a failure of standard output is reported. With
// options.follow_terminal it reads the terminal's size once more after the dialogue (a resize while
// it asked counts) and follows every later resize as said above.
int intro_run(const IntroVariant& variant, const Options& options);
