// Tests of the display: which bytes go around the frames, plain and in
// place, and which signal actions it sets and puts back.
#include "driver/display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "tests/terminal.h"
#include "tests/test_support.h"
#include "toolkit/fd_stream.h"

namespace {

// Written by a test after the display's bytes: what the terminal shows
// before it is all the display wrote.
const std::string kMarker = "|end|";

// The display's bytes on `terminal`, up to the marker, which is left out.
std::string shown_before_marker(const Terminal& terminal) {
  if (write(terminal.fd(), kMarker.data(), kMarker.size()) !=
      static_cast<ssize_t>(kMarker.size())) {
    std::abort();
  }
  const std::string bytes = terminal.read_until(kMarker);
  return bytes.substr(0, bytes.size() - kMarker.size());
}

// A stream that takes nothing: every write fails, as on a device that
// refuses bytes for good.
ssize_t refuse(void*, const char*, size_t) { return -1; }

// The in-place frame of `canvas` as display_present writes it.
std::string in_place_frame(Canvas* canvas, bool cleared) {
  return std::string(display_frame_start) + (cleared ? display_clear_bytes : "") +
         display_home_bytes + presented(canvas).substr(1) + display_frame_end;
}

TEST(Display, InPlaceOnlyWhenAskedOnATerminal) {
  const Terminal terminal(80, 25);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int null = open("/dev/null", O_WRONLY);
  char path[] = "/tmp/intro-display-XXXXXX";
  const int file = mkstemp(path);
  unlink(path);
  struct Case {
    const char* name;
    int fd;
    bool asked, in_place;
  } const cases[] = {
      {"terminal", terminal.fd(), true, true}, {"terminal, not asked", terminal.fd(), false, false},
      {"pipe", ends[1], true, false},          {"/dev/null", null, true, false},
      {"regular file", file, true, false},     {"closed descriptor", 1000, true, false},
  };
  for (const Case& c : cases) {
    Display display{};
    display_init(&display, c.fd, c.asked);
    EXPECT_EQ(display.in_place, c.in_place) << c.name;
  }
  for (int fd : {ends[0], ends[1], null, file}) close(fd);
}

// Plain, the frames are canvas_present's bytes and nothing else, and no
// signal action changes.
TEST(Display, PlainFramesAreThePresentedFramesAlone) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FdStream* out = fdstream_open_writer(ends[1], 65536);
  ASSERT_NE(out, nullptr);
  CanvasPtr canvas = make_canvas(9, 4);
  fill_by_position(canvas.get());
  const std::string frame = presented(canvas.get());
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);

  Display display{};
  display_init(&display, ends[1], true);  // asked, but a pipe is no terminal
  display_watch(&display);
  struct sigaction watched {};
  sigaction(SIGINT, nullptr, &watched);
  EXPECT_EQ(watched.sa_handler, before.sa_handler);
  display_take(&display, out->file);
  display_present(&display, canvas.get());
  display_redraw(&display);
  display_present(&display, canvas.get());
  display_give_back(&display);
  fdstream_close(out);
  close(ends[1]);

  std::string bytes(4 * frame.size(), '\0');
  ASSERT_EQ(read(ends[0], bytes.data(), bytes.size()), static_cast<ssize_t>(2 * frame.size()));
  bytes.resize(2 * frame.size());
  close(ends[0]);
  EXPECT_EQ(bytes, frame + frame);
}

// In place: the screen taken, each frame from the top-left corner without
// its first newline within the marks, a cleared screen after
// display_redraw, the terminal given back once.
TEST(Display, InPlaceFramesComeWithinTheirMarks) {
  const Terminal terminal(9, 4);
  FdStream* out = fdstream_open_writer(terminal.fd(), 65536);
  ASSERT_NE(out, nullptr);
  CanvasPtr canvas = make_canvas(9, 4);
  fill_by_position(canvas.get());

  Display display{};
  display_init(&display, terminal.fd(), true);
  display_take(&display, out->file);
  std::fputs("no frame yet", out->file);  // flushed with the first frame, after the take
  display_present(&display, canvas.get());
  const std::string first = in_place_frame(canvas.get(), false);
  canvas_fill(canvas.get(), '#');
  display_present(&display, canvas.get());
  const std::string second = in_place_frame(canvas.get(), false);
  display_redraw(&display);
  canvas_fill(canvas.get(), '%');
  display_present(&display, canvas.get());
  const std::string third = in_place_frame(canvas.get(), true);
  display_give_back(&display);
  display_give_back(&display);
  EXPECT_EQ(canvas->frame_count, 6);  // three presented here, three by in_place_frame

  EXPECT_EQ(shown_before_marker(terminal), std::string(display_take_bytes) + "no frame yet" +
                                               first + second + third + display_give_back_bytes);
  fdstream_close(out);
}

// A stream that failed leaves the terminal's descriptor to give it back.
TEST(Display, TerminalIsGivenBackAfterTheStreamFailed) {
  const Terminal terminal(9, 4);
  FILE* failing = fopencookie(nullptr, "w", {nullptr, refuse, nullptr, nullptr});
  ASSERT_NE(failing, nullptr);
  CanvasPtr canvas = make_canvas(9, 4);
  Display display{};
  display_init(&display, terminal.fd(), true);
  display_take(&display, failing);
  display_present(&display, canvas.get());
  EXPECT_TRUE(std::ferror(failing));
  display_give_back(&display);
  EXPECT_EQ(shown_before_marker(terminal),
            std::string(display_take_bytes) + display_give_back_bytes);
  std::fclose(failing);
}

// In place, display_watch replaces the actions of the signals that end or
// stop the process and of SIGCONT, but not of one that is ignored; the
// terminal given back, every action is as it was.
TEST(Display, WatchKeepsIgnoredSignalsAndGivingBackPutsActionsBack) {
  const Terminal terminal(9, 4);
  struct Case {
    int signal;
    void (*before)(int);
    bool replaced;
  } const cases[] = {
      {SIGINT, SIG_DFL, true},  {SIGTERM, SIG_DFL, true}, {SIGHUP, SIG_DFL, true},
      {SIGQUIT, SIG_DFL, true}, {SIGTSTP, SIG_DFL, true}, {SIGCONT, SIG_DFL, true},
      {SIGINT, SIG_IGN, false}, {SIGHUP, SIG_IGN, false}, {SIGTSTP, SIG_IGN, false},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::string(strsignal(c.signal)) + (c.before == SIG_IGN ? ", ignored" : ", by default");
    struct sigaction set {};
    set.sa_handler = c.before;
    struct sigaction kept {};
    sigaction(c.signal, &set, &kept);
    Display display{};
    display_init(&display, terminal.fd(), true);
    display_watch(&display);
    struct sigaction watched {};
    sigaction(c.signal, nullptr, &watched);
    EXPECT_EQ(watched.sa_handler != c.before, c.replaced) << name;
    display_give_back(&display);
    struct sigaction after {};
    sigaction(c.signal, nullptr, &after);
    EXPECT_EQ(after.sa_handler, c.before) << name;
    sigaction(c.signal, &kept, nullptr);
  }
}

}  // namespace
