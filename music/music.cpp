// music.cpp - glue between the frame loop and libmikmod.
#include "music/music.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "driver/settings.h"

MODULE* song = nullptr;

namespace {

constexpr char kModuleFile[] = "balon.mod";
constexpr int kMaxVoices = 4;
constexpr BOOL kCurious = 0;  // take in nothing beyond the song's declared end
constexpr int32_t kSliceUs = 100000;
// The longest slice once the output has made the player wait: a sound
// server that takes its data in steps about as long as a full slice needs
// serving more often than that, or its buffer runs dry between two steps.
constexpr int32_t kPacedSliceUs = 50000;

// How far ahead of the clock the song is mixed, in 1/1024 s: enough to
// bridge one slice plus the time a frame takes to build and print.
constexpr int64_t kLeadTicks = 256;
// A service step that takes this long (microseconds) waited for room in the
// output; the wait is given back by the following sleeps.
constexpr int64_t kWaitedUs = 2000;
// After a wait, the song is kept this far above the level the output took,
// in 1/1024 s (about one update), so it keeps asking for as much as it holds.
constexpr int64_t kProbeTicks = 24;
// The most updates one service step makes, whatever the output.
constexpr int kMaxUpdatesPerService = 64;

// Song time is measured against the clock from here, in 1/1024 s: the clock
// time at which the song began to be serviced, less the song time it had
// then. -1 before the song's first service step.
int64_t song_clock_origin = -1;

// Microseconds that service steps spent waiting for the output and that the
// next sleeps, in this frame or the next, leave out.
int64_t waited_us = 0;

// Set once an update has waited for room: the output paces the player.
bool output_paces = false;

int64_t clock_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

int64_t us_to_ticks(int64_t us) { return us * 1024 / 1000000; }

void start_song() {
  song_clock_origin = -1;
  Player_Start(song);
}

// Mixes the next part of the song: as many updates as bring the song's own
// time (sngtime, 1/1024 s) up to the clock since it began plus a lead, and
// none while it is that far ahead. So an output that mixes a small fixed
// amount per update (a sound server's blocking writes) keeps the song at its
// own tempo whatever the frame rate. An update that does not move the song
// on (an output that mixes on a thread of its own) ends the step.
//
// An update that has to wait for room finds the output full: the song is
// then as far ahead as the output takes, and from here on it is kept one
// update above that level, so the output stays full. Returns the
// microseconds the step waited, 0 when it did not wait.
int64_t update_song() {
  const int64_t now = us_to_ticks(clock_us());
  if (song_clock_origin < 0) song_clock_origin = now - int64_t{song->sngtime};
  const int64_t due = now - song_clock_origin + kLeadTicks;
  for (int updates = 0; updates < kMaxUpdatesPerService && int64_t{song->sngtime} < due;
       ++updates) {
    const ULONG before = song->sngtime;
    const int64_t started = clock_us();
    MikMod_Update();
    const int64_t ended = clock_us();
    if (song->sngtime == before) break;
    if (ended - started >= kWaitedUs) {
      output_paces = true;
      song_clock_origin = us_to_ticks(ended) - int64_t{song->sngtime} + kLeadTicks - kProbeTicks;
      return ended - started;
    }
  }
  return 0;
}

// Ends the played-out module and starts it again from the file, so a file
// replaced on disk plays from here on. A failed reload leaves the intro
// silent, without a word.
void restart_song() {
  Player_Stop();
  Player_Free(song);
  song = Player_Load(kModuleFile, kMaxVoices, kCurious);
  if (song != nullptr) start_song();
}

}  // namespace

void music_start() {
  song_clock_origin = -1;
  waited_us = 0;
  output_paces = false;
  MikMod_RegisterAllDrivers();
  MikMod_RegisterAllLoaders();
  md_mode |= DMODE_SOFT_MUSIC;
  const bool ready = MikMod_Init("") == 0;
  // Some outputs take over SIGINT and SIGTERM, even when they fail to open.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (!ready) {
    std::fprintf(stderr, "Could not initialize sound\n");
    std::fprintf(stderr, "Reason: %s\n", MikMod_strerror(MikMod_errno));
    return;
  }
  song = Player_Load(kModuleFile, kMaxVoices, kCurious);
  if (song != nullptr) {
    start_song();
    return;
  }
  std::fprintf(stderr, "Could not load module, reason: %s\n", MikMod_strerror(MikMod_errno));
}

void music_wait() {
  const int32_t period = frame_period_us;
  const int32_t longest = output_paces ? kPacedSliceUs : kSliceUs;
  const int32_t slice = period >= longest ? longest : period;
  for (int32_t remaining = period; remaining > 0; remaining -= slice) {
    // Time an output made the player wait has passed already: the frame
    // keeps its period.
    const int64_t given_back = waited_us < slice ? waited_us : slice;
    waited_us -= given_back;
    if (slice > given_back) usleep(static_cast<useconds_t>(slice - given_back));
    if (song == nullptr) continue;
    if (Player_Active()) {
      waited_us += update_song();
    } else {
      restart_song();
    }
  }
}

void music_stop() {
  if (song != nullptr) {
    Player_Stop();
    Player_Free(song);
  }
  MikMod_Exit();
}
