// music.cpp - glue between the frame loop and libmikmod.
#include "music/music.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "driver/dialogue.h"

MODULE* song = nullptr;

namespace {

constexpr char kModuleFile[] = "balon.mod";
constexpr int kMaxVoices = 4;
constexpr BOOL kCurious = 0;  // take in nothing beyond the song's declared end
constexpr int32_t kSliceUs = 100000;

// How far the mixed song may run ahead of the clock, in 1/1024 s: enough to
// bridge one slice plus the time a frame takes to build and print.
constexpr int64_t kLeadTicks = 256;
// The most updates one service step makes, whatever the output.
constexpr int kMaxUpdatesPerService = 64;

// Monotonic time in 1/1024 s since the song began to be serviced; -1 before
// its first service step.
int64_t song_clock_origin = -1;

int64_t clock_ticks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1024 + now.tv_nsec * 1024 / 1000000000;
}

void start_song() {
  song_clock_origin = -1;
  Player_Start(song);
}

// Mixes the next part of the song: as many updates as bring the song's own
// time (sngtime, 1/1024 s) level with the clock since it began playing, plus
// a small lead, and none while it is that far ahead. Outputs that mix a
// small fixed amount per update (a sound server's blocking writes) so keep
// the song's tempo at any frame rate without ever blocking the frame; an
// update that does not move the song on (an output that mixes on a thread of
// its own) ends the service step.
void update_song() {
  const int64_t now = clock_ticks();
  if (song_clock_origin < 0) song_clock_origin = now - int64_t{song->sngtime};
  const int64_t due = now - song_clock_origin + kLeadTicks;
  for (int updates = 0; updates < kMaxUpdatesPerService && int64_t{song->sngtime} < due;
       ++updates) {
    const ULONG before = song->sngtime;
    MikMod_Update();
    if (song->sngtime == before) break;
  }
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
  std::fprintf(stderr, "Could not load module, reason: %s\n",
               MikMod_strerror(MikMod_errno));
}

void music_wait() {
  const int32_t period = frame_period_us;
  const int32_t slice = period >= kSliceUs ? kSliceUs : period;
  for (int32_t remaining = period; remaining > 0; remaining -= slice) {
    usleep(static_cast<useconds_t>(slice));
    if (song == nullptr) continue;
    if (Player_Active()) {
      update_song();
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
