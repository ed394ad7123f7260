// Tests of the display: which bytes go around the frames, plain and in
// place, and which signal actions it sets and puts back.
#include "driver/display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
    display_init(&display, c.fd, -1, -1, c.asked);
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
  display_init(&display, ends[1], -1, -1, true);  // asked, but a pipe is no terminal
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
  display_init(&display, terminal.fd(), -1, -1, true);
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
  display_init(&display, terminal.fd(), -1, -1, true);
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
      {SIGINT, SIG_DFL, true},   {SIGTERM, SIG_DFL, true}, {SIGHUP, SIG_DFL, true},
      {SIGQUIT, SIG_DFL, true},  {SIGABRT, SIG_DFL, true}, {SIGTSTP, SIG_DFL, true},
      {SIGCONT, SIG_DFL, true},  {SIGINT, SIG_IGN, false}, {SIGHUP, SIG_IGN, false},
      {SIGTSTP, SIG_IGN, false},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::string(strsignal(c.signal)) + (c.before == SIG_IGN ? ", ignored" : ", by default");
    struct sigaction set {};
    set.sa_handler = c.before;
    struct sigaction kept {};
    sigaction(c.signal, &set, &kept);
    Display display{};
    display_init(&display, terminal.fd(), -1, -1, true);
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

// In place, standard input and error are the display's only when each is
// the terminal the frames go to; plain, neither is.
TEST(Display, KeyboardAndStandardErrorOnlyWhenTheyAreTheSameTerminal) {
  const Terminal terminal(80, 25);
  const Terminal other(80, 25);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int same = dup(terminal.fd());  // another descriptor of the same terminal
  struct Case {
    const char* name;
    int fd;
    bool asked, kept;
  } const cases[] = {
      {"the same terminal", same, true, true},
      {"the same terminal, in place not asked", same, false, false},
      {"another terminal", other.fd(), true, false},
      {"a pipe", ends[0], true, false},
      {"a closed descriptor", 1000, true, false},
  };
  for (const Case& c : cases) {
    Display display{};
    display_init(&display, terminal.fd(), c.fd, c.fd, c.asked);
    EXPECT_EQ(display.keyboard_fd, c.kept ? c.fd : -1) << c.name;
    EXPECT_EQ(display.error_fd, c.kept ? c.fd : -1) << c.name;
  }
  for (int fd : {ends[0], ends[1], same}) close(fd);
}

// Waits up to ten seconds for `fd` to have something to read.
bool readable(int fd) {
  pollfd ready = {fd, POLLIN, 0};
  return poll(&ready, 1, 10000) == 1;
}

// While the screen is taken the keyboard's echo and line editing are off,
// the keys that send signals and XON/XOFF stay; the keys are read and
// dropped, `q` among them asks to quit; the terminal given back has its
// modes as found, and no key is left for the next program.
TEST(Display, KeyboardIsTheDisplaysWhileTheScreenIsTaken) {
  const Terminal terminal(9, 4);
  terminal.cook();
  const std::string before = terminal.modes();
  const int keyboard = dup(terminal.fd());
  FdStream* out = fdstream_open_writer(terminal.fd(), 65536);
  ASSERT_NE(out, nullptr);
  Display display{};
  display_init(&display, terminal.fd(), keyboard, -1, true);
  EXPECT_FALSE(display_quit_pressed(&display));  // not taken yet: nothing read
  display_take(&display, out->file);

  termios taken{};
  ASSERT_EQ(tcgetattr(keyboard, &taken), 0);
  EXPECT_EQ(taken.c_lflag & (ICANON | ECHO | ECHONL), 0u);
  EXPECT_NE(taken.c_lflag & ISIG, 0u);
  EXPECT_NE(taken.c_iflag & IXON, 0u);
  terminal.type("abc\r");
  ASSERT_TRUE(readable(keyboard));
  EXPECT_FALSE(display_quit_pressed(&display));
  EXPECT_EQ(terminal.unread_input(), 0);  // read, and dropped
  terminal.type("xqz");
  ASSERT_TRUE(readable(keyboard));
  EXPECT_TRUE(display_quit_pressed(&display));
  terminal.type("left over\r");
  ASSERT_TRUE(readable(keyboard));
  display_give_back(&display);
  EXPECT_EQ(terminal.modes(), before);
  EXPECT_EQ(terminal.unread_input(), 0);
  EXPECT_FALSE(display_quit_pressed(&display));
  fdstream_close(out);
  close(keyboard);
}

// While the screen is taken, what is written on standard error (when it
// is the same terminal) is held: once the terminal is given back it comes
// after the give-back sequence, in order; from then on it goes straight
// to the terminal again.
TEST(Display, StandardErrorIsHeldUntilTheTerminalIsGivenBack) {
  const Terminal terminal(9, 4);
  const int error = dup(terminal.fd());
  FdStream* out = fdstream_open_writer(terminal.fd(), 65536);
  ASSERT_NE(out, nullptr);
  CanvasPtr canvas = make_canvas(9, 4);
  Display display{};
  display_init(&display, terminal.fd(), -1, error, true);
  display_take(&display, out->file);
  auto say = [error](const std::string& line) {
    ASSERT_EQ(write(error, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  say("first line\n");
  display_present(&display, canvas.get());
  const std::string frame = in_place_frame(canvas.get(), false);
  say("second line\n");
  display_give_back(&display);
  EXPECT_EQ(shown_before_marker(terminal), std::string(display_take_bytes) + frame +
                                               display_give_back_bytes +
                                               "first line\nsecond line\n");
  say("after\n");
  EXPECT_EQ(shown_before_marker(terminal), "after\n");
  fdstream_close(out);
  close(error);
}

// An ending signal's handler never waits on the terminal past its quarter
// of a second, even where a slow terminal has a little room left, less
// than the handler has to write. Here the terminal (output processing on,
// as on every terminal a shell runs in) was filled by small writes, then
// read a little; the handler has the give-back and far more of standard
// error, held while the screen was taken, to write. It writes what the
// terminal takes, the give-back first, gives up on the rest, and the
// process ends by the signal, at once.
TEST(Display, HandlerGivesUpOnATerminalWithLittleRoomLeft) {
  int controller = -1;
  int terminal = -1;
  termios modes{};
  cfmakeraw(&modes);
  modes.c_oflag |= OPOST;
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, &modes, nullptr), 0);
  int full[2], go[2];
  ASSERT_EQ(pipe(full), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(controller);
    dup2(terminal, 2);  // standard error on the terminal too
    FILE* const stream = fdopen(dup(terminal), "w");
    if (stream == nullptr) _exit(126);
    Display display{};
    display_init(&display, terminal, -1, 2, true);
    display_watch(&display);
    display_take(&display, stream);
    const std::string line = std::string(999, 'x') + "\n";
    for (int k = 0; k < 400; ++k) {  // 400 kB, held while the screen is taken
      if (write(2, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(126);
    }
    // The terminal filled by small writes, as frames a few bytes at a time.
    const int filler = open(ttyname(terminal), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    while (write(filler, "frames.", 7) > 0) {
    }
    char byte = 'f';
    if (write(full[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(126);
    raise(SIGTERM);
    _exit(125);  // not reached
  }
  close(terminal);
  char byte = 0;
  ASSERT_EQ(read(full[0], &byte, 1), 1);
  // The terminal reads a little.
  char taken[4000];
  for (size_t got = 0; got < sizeof taken;) {
    const ssize_t read_now = read(controller, taken, sizeof taken - got);
    ASSERT_GT(read_now, 0);
    got += static_cast<size_t>(read_now);
  }
  usleep(100000);
  ASSERT_EQ(write(go[1], &byte, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    usleep(10000);
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  for (int fd : {full[0], full[1], go[0], go[1]}) close(fd);
  EXPECT_EQ(ended, child) << "the handler waited for the terminal";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_LT(took, 5.0);
  // After what was there before, the give-back.
  std::string shown;
  char buffer[4096];
  for (pollfd ready = {controller, POLLIN, 0};
       shown.find(display_give_back_bytes) == std::string::npos && poll(&ready, 1, 2000) == 1;) {
    const ssize_t got = read(controller, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_NE(shown.find(display_give_back_bytes), std::string::npos) << "not given back";
  close(controller);
}

}  // namespace
