// display.h - how the frames reach the terminal: plain lines that scroll, or
// drawn in place on the terminal's alternate screen (--in-place).
//
// Plain, each frame is canvas_present's bytes and nothing else: the
// terminal's scrolling pushes the previous frame up, into its scrollback.
//
// In place, the frames are drawn on the alternate screen, which has no
// scrollback, with the cursor hidden, each from the top-left corner:
//
//   taking the screen       ESC[?1049h ESC[?25l
//   each frame              ESC[?2026h [ESC[2J] ESC[H frame ESC[?2026l
//   giving it back          ESC[?2026l ESC[?1049l ESC[?25h
//
// The frame is canvas_present's frame without its first byte. A plain frame
// begins with a newline, which steps off the previous frame's last row and
// so scrolls a full screen by one row; its last row ends without one. Drawn
// from the top-left corner, that first newline would push the frame one row
// down and a frame of the terminal's height would scroll the screen, so it
// is left out: every other byte is the plain frame's, in order, and a frame
// of the terminal's size fills it exactly, with nothing scrolled. ESC[2J
// (clear the screen) comes before the frames that follow a resize or a
// return from the shell (Ctrl-Z and `fg`), so that no piece of what was
// there stays beside the new frame. The marks of synchronized output (DEC
// private mode 2026) let a terminal that knows them show each frame whole;
// others ignore them. Giving the screen back always ends such a mark, in
// case a frame was cut short.
//
// In place needs standard output to be a terminal; on anything else (a
// file, a pipe) the option is ignored and the frames are plain, so that
// `intro -i > file` keeps the frames a file can use.
//
// The terminal is given back on every way out once the screen is taken:
// the frames asked for were printed, output failed (display_give_back), or
// a signal came. For that, in place, display_watch installs handlers of
// SIGINT, SIGTERM, SIGHUP and SIGQUIT that give the terminal back with
// write(2) on the descriptor and then end the process by the signal's own
// default action, raised again, so the exit status is what it was; of
// SIGTSTP (Ctrl-Z), which gives the terminal back, then stops the process
// as the default action would, and takes the screen again when the process
// goes on in the terminal's foreground; and of SIGCONT, which takes the
// screen again after a stop, when the process is in the foreground. After
// `bg` the frames go on without being drawn, and the screen is taken again
// at the first frame after `fg` (which sends no SIGCONT to a job that
// runs). A signal that was ignored when display_watch ran stays ignored.
// The handlers make only async-signal-safe calls (write, poll, sigaction,
// pthread_sigmask, raise, tcgetpgrp) and allocate nothing. Plain, nothing
// is installed.
//
// One Display at a time is watched; the programs have exactly one. Nothing
// here allocates.
#pragma once

#include <csignal>
#include <cstdio>

#include "toolkit/canvas.h"

struct Display {
  int fd;         // the terminal's descriptor (standard output); not owned
  bool in_place;  // frames are drawn in place on the alternate screen
  FILE* stream;   // where the frames go, from display_take on (not owned)
  // Set and cleared by display_take, display_give_back and the handlers:
  volatile std::sig_atomic_t wanted;  // between display_take and display_give_back
  volatile std::sig_atomic_t shown;   // the alternate screen is shown now
  volatile std::sig_atomic_t clear;   // the next frame clears the screen first
};

// The three sequences, for what tests the byte stream.
extern const char display_take_bytes[];       // ESC[?1049h ESC[?25l
extern const char display_give_back_bytes[];  // ESC[?2026l ESC[?1049l ESC[?25h
extern const char display_frame_start[];      // ESC[?2026h
extern const char display_frame_end[];        // ESC[?2026l
extern const char display_clear_bytes[];      // ESC[2J
extern const char display_home_bytes[];       // ESC[H

// Sets up `display` for the frames on `fd`: in place when `in_place_asked`
// and `fd` is a terminal, plain otherwise. Writes nothing, installs nothing.
void display_init(Display* display, int fd, bool in_place_asked);

// In place, installs the handlers said above for `display`, which must
// outlive them (until display_give_back); plain, does nothing. Called as the
// program starts, before anything else sets signal actions, so that what
// changes them later and puts them back (the music's sound outputs) puts
// back these. Before display_take a handled signal acts as its default
// action would.
void display_watch(Display* display);

// Begins the frames on `stream`, whose descriptor is the display's: in
// place, writes what the stream holds (the banner, the dialogue), then
// takes the screen, or, for a process started in the background, leaves
// that to the first frame once it is in front. Writes nothing more when
// plain.
void display_take(Display* display, FILE* stream);

// The next frame in place is drawn on a cleared screen (after a resize).
void display_redraw(Display* display);

// Prints the frame that `canvas` holds: plain, canvas_present; in place,
// the frame within its marks, in one flush of the stream, or nothing while
// the process is in the background (after `bg`; the frame is still counted,
// as the animation's pace needs). Back in front, the screen is taken again
// first. Errors stay in the stream
// (ferror), as canvas_present leaves them.
void display_present(Display* display, Canvas* canvas);

// Ends the frames: in place, gives the screen back (flushing the stream
// first) and puts back the signal actions display_watch replaced. Safe to
// call when the stream has failed: the sequence goes straight to the
// descriptor, and a failure of it is ignored, since nothing is left to tell
// it to. Does nothing when plain, or when called again.
void display_give_back(Display* display);
