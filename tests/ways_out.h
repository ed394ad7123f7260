// ways_out.h - a run of `intro`, or of a program built as it is, to one of
// its ways out, taken by the test as a user takes it, and the end timed from
// there: the frame count, `q` in place on a terminal, a reader of standard
// output that goes away, SIGTERM. Meanwhile the test brings the sound
// output into a state of its choosing, and acts again as the process ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "tests/process.h"

enum class WayOut { kFrameCount, kQuit, kFailedWrite, kTerminate };

// The way out's name, for the names of tests and their messages.
const char* way_out_name(WayOut way);
void PrintTo(WayOut way, std::ostream* os);

// The longest a way out may take to end the process: the second that the
// music's stop waits for a player blocked in its output, and half a second
// more for a busy machine; twice as long under the sanitizers, whose exit
// does work of its own (ThreadSanitizer's waits a second more while a
// thread left behind still runs, to see what it does meanwhile).
#if defined(INTRO_SANITIZED) || defined(INTRO_TSAN)
constexpr double kWayOutSeconds = 3.0;
#else
constexpr double kWayOutSeconds = 1.5;
#endif

// What the test does during a run. Each step runs on a thread of its own,
// while the frames are read on.
struct WayOutSteps {
  // Once this frame has come, `state` is called with the program's id: it
  // brings the output's state (or waits for it) and says whether it came.
  size_t state_frame = 25;
  std::function<bool(int pid)> state;
  // Once this frame has come and `state` has returned, the way out is taken.
  // With kFrameCount the program is given it as its frame count and takes
  // the way out by itself: the test takes its last frame as the way out.
  size_t way_out_frame = 75;
  // Called right after the way out, with the program's id.
  std::function<void(int pid)> as_it_ends;
};

struct WayOutRun {
  ProgramRun run;           // its status, the signal that ended it, its standard error
  std::string shown;        // what it wrote to standard output
  bool state_came = false;  // `state` said so
  double took = -1;         // seconds from the way out to the end; -1: the way out was not reached
};

// Runs the program of `o` (in its folder, with its environment and its
// arguments, after which -s 80x25 -r 25 and what the way out needs) to the
// way out `way`, through `steps`. Its standard output is a FIFO that the
// test reads, or, for `q`, a terminal that it reads and types on, in place.
WayOutRun run_to_way_out(ProgramOptions o, WayOut way, const WayOutSteps& steps);

// Checks that `r` ended as `way` ends `intro`, within kWayOutSeconds of it:
// status 0 after the frame count and `q` (with the terminal given back), 1
// after a failed write, SIGTERM by SIGTERM; and that standard error holds
// `music_errors` (the music's lines, which come before the way out) and
// then what the way out writes, nothing else.
void expect_way_out(const WayOutRun& r, WayOut way, const std::string& music_errors);
