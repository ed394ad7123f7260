// display.h - how the frames reach the terminal: plain lines that scroll, or
// drawn in place on the terminal's alternate screen (--in-place).
//
// Plain, each frame is canvas_present's bytes and nothing else: the
// terminal's scrolling pushes the previous frame up, into its scrollback.
//
// In place, the frames are drawn on the alternate screen, which has no
// scrollback, with the cursor hidden, each from the top-left corner:
//
//   taking the screen       ESC[?1049h ESC[?25l ESC[?2004h
//   each frame              ESC[?2026h [ESC[2J] ESC[H frame ESC[?2026l
//   giving it back          ESC[?2026l ESC[?2004l ESC[?1049l ESC[?25h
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
// While the screen is taken the whole terminal is the intro's, as a
// full-screen program holds it:
//  - The keyboard, when standard input is the same terminal: its echo and
//    line editing are off (ICANON, ECHO and ECHONL; the keys that send
//    signals, Ctrl-C, Ctrl-Z and Ctrl-\, act as always), and the keys
//    typed are read and dropped (display_quit_pressed), so that none shows
//    in the picture or reaches the shell afterwards. The modes are put back
//    as they were found each time the terminal is given back, the keys not
//    read yet dropped first. A standard input that is no terminal, or
//    another one, is left alone (/dev/tty, the process's own terminal under
//    a name of its own, is the same terminal). Keys are read only once poll
//    says they are there, so that no read waits, whatever the modes.
//  - Standard error, when it is the same terminal: what is written on it
//    (the music's messages, from its own thread, at any moment) would land
//    on the alternate screen and vanish with the next frame. So descriptor
//    2 points at an anonymous file of the display's own while the screen is
//    taken; when the terminal is given back it points back, and what the
//    file got is written after the give-back sequence, on the normal
//    screen, in order and each byte once. A standard error that is not the
//    terminal (a file, a pipe) gets its lines at once.
//
// The terminal is given back on every way out once the screen is taken:
// the frames asked for were printed, `q` was pressed, output failed
// (display_give_back), or a signal came. For that, in place, display_watch
// installs handlers of SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGABRT that
// give the terminal back and then end the process by the signal's own
// default action, raised again, so the exit status is what it was; of SIGTSTP
// (Ctrl-Z), which gives the terminal back, then stops the process as the
// default action would (unless a SIGCONT came meanwhile: the process then
// goes on; the kernel drops a pending SIGCONT when a stop signal is sent,
// so SIGTTIN is kept pending and blocked in the display's thread as a mark
// that any SIGCONT drops), and takes it again when the process goes on in
// the terminal's foreground; and of SIGCONT, which takes it again after a stop, when the
// process is in the foreground. A handler that runs in another thread than
// the one that called display_watch (a thread that calls abort(), say)
// sends its signal on to that thread, where handlers run only between two
// changes of the display's state: the terminal is given back there, once,
// with every held line, the other thread's included; once an ending signal
// has come nothing takes the terminal again. After `bg` the frames go on
// without being drawn (and standard error is written at once), and the
// terminal is taken again at the first frame after `fg` (which sends no
// SIGCONT to a job that runs). A signal that was ignored when
// display_watch ran stays ignored. While the shell has the terminal
// (after Ctrl-Z and `bg`) the frames' descriptor points at /dev/null, so
// that the rest of a frame the stop cut short lands nowhere; the display
// then writes on its own descriptor: the terminal opened again, or
// /dev/tty where the terminal's permissions keep it closed to this user
// (after su), or else a copy of the frames' descriptor as found. SIGSTOP has no
// handler: the screen stays taken through such a stop, and the SIGCONT that
// ends it sets the keyboard's modes again (the shell may have put its own
// back) and has the next frame clear the screen, or, continued in the
// background, gives the terminal back.
//
// A handler never waits long for the terminal: a terminal whose output is
// stopped (Ctrl-S) or that reads nothing takes no bytes, and a write to it
// would never return. So the sequences and the held messages go out
// through a non-blocking descriptor of the display's own on the terminal,
// and a handler gives up on what the terminal has not taken after a
// quarter of a second (kDisplayHandlerWaitUs): the signal then ends the
// process all the same. An ending signal, and SIGTSTP, first start output
// stopped by Ctrl-S again (XON/XOFF turned off for a moment, which the kernel takes as
// Ctrl-Q), as the kernel does for a typed Ctrl-C: the process ends, and
// the terminal would otherwise stay on the alternate screen once its output
// goes on. Outside the handlers the display waits for the terminal as long
// as it takes, with the handled signals free to come meanwhile. The modes
// are set and put back with TCSANOW, which does not wait for the output to
// drain. The handlers make only async-signal-safe calls (write, read, ppoll,
// pread, dup2, clock_gettime, tcgetattr, tcsetattr, tcflush, tcflow,
// tcgetpgrp, sigaction, sigpending, pthread_sigmask, raise, getpid,
// gettid, tgkill, nanosleep) and allocate nothing.
// Plain, nothing is installed.
//
// Out of the terminal's front means a job that a shell put in the
// background (`&`, `bg`) only when a shell may bring the process's group to
// the front: the group's maker (the parent of its leader) is a shell with
// job control, which ignores SIGTTOU. A group that `timeout` made for
// itself in a script, or one whose leader is gone, is never brought to the
// front: there the frames are drawn in place all the same, as plain ones
// are, with the keyboard left alone (out of the front it cannot be read)
// and every way out giving the terminal back.
//
// One Display at a time is watched; the programs have exactly one. Nothing
// here allocates.
#pragma once

#include <termios.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "toolkit/canvas.h"

// The longest a signal's handler waits for the terminal to take bytes.
constexpr int64_t kDisplayHandlerWaitUs = 250000;

struct Display {
  int fd;           // the terminal's descriptor (standard output); not owned
  int keyboard_fd;  // standard input when it is the same terminal, else -1; not owned
  int error_fd;     // standard error when it is the same terminal, else -1; not owned
  bool in_place;    // frames are drawn in place on the alternate screen
  FILE* stream;     // where the frames go, from display_take on (not owned)
  // Opened by display_take and closed by display_give_back; -1 when none:
  int own_fd;           // the terminal opened again, non-blocking
  int held_fd;          // the anonymous file that holds standard error
  int error_saved_fd;   // standard error as it was found
  int null_fd;          // /dev/null, for the frames while the shell has the terminal
  int frames_saved_fd;  // the frames' descriptor as it was found
  // Only touched with the handled signals blocked, or in their handlers:
  int64_t held_written;               // bytes of held_fd written out to the terminal
  termios modes_found;                // the terminal's modes when the keyboard was taken
  char outbox[128];                   // sequences not yet taken by the terminal
  size_t outbox_start;                // the next byte to write
  size_t outbox_end;                  // past the last byte
  volatile std::sig_atomic_t unsent;  // the outbox holds bytes
  // Set and cleared by display_take, display_give_back and the handlers:
  volatile std::sig_atomic_t wanted;        // between display_take and display_give_back
  volatile std::sig_atomic_t shown;         // the alternate screen is shown now
  volatile std::sig_atomic_t clear;         // the next frame clears the screen first
  volatile std::sig_atomic_t keys_taken;    // the keyboard's modes are the display's
  volatile std::sig_atomic_t error_held;    // descriptor 2 points at held_fd
  volatile std::sig_atomic_t frames_muted;  // `fd` points at null_fd
  volatile std::sig_atomic_t pasting;       // the keys read are inside a paste
  size_t paste_matched;                     // bytes of the next paste marker read so far
  std::atomic<int> ending;  // an ending signal came, in any thread: never taken again
  // Set by display_take: 0 when the process's group is one that no shell
  // will bring to the terminal's front, where it draws all the same.
  volatile std::sig_atomic_t front_may_come;
};

// The three sequences, for what tests the byte stream.
extern const char display_take_bytes[];       // ESC[?1049h ESC[?25l ESC[?2004h
extern const char display_give_back_bytes[];  // ESC[?2026l ESC[?2004l ESC[?1049l ESC[?25h
extern const char display_frame_start[];      // ESC[?2026h
extern const char display_frame_end[];        // ESC[?2026l
extern const char display_clear_bytes[];      // ESC[2J
extern const char display_home_bytes[];       // ESC[H

// Sets up `display` for the frames on `fd`: in place when `in_place_asked`
// and `fd` is a terminal, plain otherwise. In place, `keyboard_fd` and
// `error_fd` (standard input and error) are kept when each is the same
// terminal as `fd` (the same device), and left alone otherwise. Writes
// nothing, opens nothing, installs nothing.
void display_init(Display* display, int fd, int keyboard_fd, int error_fd, bool in_place_asked);

// In place, installs the handlers said above for `display`, which must
// outlive them (until display_give_back); plain, does nothing. Called as the
// program starts, before anything else sets signal actions, so that what
// changes them later and puts them back (the music's sound outputs) puts
// back these. Before display_take a handled signal acts as its default
// action would.
void display_watch(Display* display);

// Begins the frames on `stream`, whose descriptor is the display's: in
// place, writes what the stream holds (the banner, the dialogue), opens the
// display's own descriptors, then takes the terminal (standard error held,
// the keyboard's modes set, the screen taken), or, for a process started in
// the background, leaves that to the first frame once it is in front.
// Writes nothing more when plain. When the terminal cannot be opened again
// the sequences go out on `fd`, a byte at a time once poll says it takes
// one; when no anonymous file can be made standard error is left alone.
void display_take(Display* display, FILE* stream);

// The next frame in place is drawn on a cleared screen (after a resize).
void display_redraw(Display* display);

// Prints the frame that `canvas` holds: plain, canvas_present; in place,
// the frame within its marks, in one flush of the stream, or nothing while
// the process is in the background (after `bg`; the frame is still counted,
// as the animation's pace needs). Back in front, the terminal is taken
// again first. Errors stay in the stream (ferror), as canvas_present leaves
// them.
void display_present(Display* display, Canvas* canvas);

// Reads every key typed since the last call, without waiting, and drops
// them; returns whether `q` was among them. False, and nothing read, while
// the display does not hold the keyboard (plain, standard input not the
// terminal, in the background). A few system calls; allocates nothing.
[[nodiscard]] bool display_quit_pressed(Display* display);

// Ends the frames: in place, gives the terminal back (flushing the stream
// first): the screen, the keyboard's modes, standard error and what it
// held, waiting for the terminal as long as it takes; then puts back the
// signal actions display_watch replaced and closes the display's own
// descriptors. Safe to call when the stream has failed: the sequence goes
// straight to the terminal, and a failure of it is ignored, since nothing
// is left to tell it to. Does nothing when plain, or when called again.
void display_give_back(Display* display);
