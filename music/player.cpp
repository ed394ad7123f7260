// player.cpp - the player thread: it opens the output, plays the song at
// the pace the output sets, and opens the output again when it fails.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "music/card.h"
#include "music/music.h"
#include "music/outputs.h"
#include "music/song.h"
#include "toolkit/clock.h"

std::atomic<MODULE*> song{nullptr};

namespace {

// How far ahead of the clock the song is mixed for an output that takes its
// sound at once (a file, a pipe), in microseconds: more than one update of
// any such output, so that a reader that plays it in real time never runs
// dry.
constexpr int64_t kLeadUs = 250000;
// How far ahead of the clock an output paced by the card may take the song
// before its update has waited for the card once: its updates wait long
// before that, so this only keeps an output that stopped waiting from
// racing ahead.
constexpr int64_t kCardLeadUs = 1000000;
// An update that took this long waited for the card: from then on the card
// sets the pace.
constexpr int64_t kHeldUs = 1000;
// The longest sleep of the player: how late at most it notices a stop when
// an output mixes on a thread of its own, and how often it tops up an
// output that fills what room it has and returns.
constexpr int64_t kPollUs = 20000;
// After an output failed for good, the pauses between two tries to open it
// again: from the first to the last, doubling.
constexpr int64_t kFirstRetryUs = 250000;
constexpr int64_t kLastRetryUs = 3000000;
// How long music_start waits for the output and the module, so that their
// messages come before the banner; a slower output does not hold the banner
// up any longer.
constexpr auto kStartWait = std::chrono::milliseconds(500);
// How long music_stop waits for the player to end.
constexpr auto kStopWait = std::chrono::seconds(1);

// The signals whose actions the library must not change.
constexpr int kKeptSignals[] = {SIGINT, SIGTERM, SIGPIPE};

// How many Player records exist (music_player_records).
std::atomic<int> player_records{0};

// What the main thread and the player thread share. The flags are only
// ever set, under `mutex`, and may be read without it. The player never
// holds `mutex` while it calls into the library, so the main thread never
// waits for the sound when it takes it.
struct Player {
  Player() { ++player_records; }
  ~Player() { --player_records; }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  std::mutex mutex;
  std::condition_variable changed;    // a flag below was set
  std::atomic<bool> ready{false};     // the output was opened (or failed to) and the module loaded
  std::atomic<bool> playing{false};   // the first frame's wait has come: mix
  std::atomic<bool> stopping{false};  // music_stop asks the player to end
  std::atomic<bool> ended{false};     // the player has shut the library down and ends
  bool abandoned = false;             // music_stop stopped waiting: the player frees this record
  std::thread thread;
  struct sigaction kept_actions[std::size(kKeptSignals)] = {};  // before the library started
};

// The player of music_start; the main thread's alone.
Player* player = nullptr;
// music_wait has let the player begin; the main thread's alone.
bool player_begun = false;

using PlayerFlag = std::atomic<bool> Player::*;

// Sets one of the player's flags and wakes whoever waits for it.
void player_tell(Player* p, PlayerFlag flag) {
  const std::lock_guard<std::mutex> lock(p->mutex);
  p->*flag = true;
  p->changed.notify_all();
}

// Sleeps until `flag` is set, or `us` microseconds at most when `us` >= 0.
// Returns the flag.
bool player_wait_for(Player* p, PlayerFlag flag, int64_t us = -1) {
  std::unique_lock<std::mutex> lock(p->mutex);
  const auto set = [p, flag] { return (p->*flag).load(); };
  if (us < 0) {
    p->changed.wait(lock, set);
    return true;
  }
  return p->changed.wait_for(lock, std::chrono::microseconds(us), set);
}

// Opens the library's choice of output with the voices every song plays
// on, and puts back the signal actions that it may have changed, whether it
// opened or not. Reports a failure in two lines.
bool open_output(const Player* p) {
  const bool opened = MikMod_Init("") == 0;
  for (size_t i = 0; i < std::size(kKeptSignals); ++i) {
    sigaction(kKeptSignals[i], &p->kept_actions[i], nullptr);
  }
  // Set while the output is not yet playing, so that it pauses nothing.
  const bool voiced = opened && MikMod_SetNumVoices(kSongVoices, -1) == 0;
  if (voiced) return true;
  std::fprintf(stderr, "Could not initialize sound\n");
  if (outputs_server_silent()) {
    std::fprintf(stderr, "Reason: the PulseAudio server did not answer within %d seconds\n",
                 outputs_server_answer_ms / 1000);
  } else {
    std::fprintf(stderr, "Reason: %s\n", MikMod_strerror(MikMod_errno));
  }
  return false;
}

// Starts the song (pausing and resuming an output goes by the lock order of
// music/outputs.h). Reports a failure to start the output in one line and
// returns false.
bool start_song() {
  outputs_hold_threaded(true);
  Player_Start(song.load());
  const bool active = MikMod_Active() != 0;
  outputs_hold_threaded(false);
  if (active) return true;
  MikMod_Lock();
  const int error = MikMod_errno;
  MikMod_Unlock();
  std::fprintf(stderr, "Music stopped: could not start the sound output, reason: %s\n",
               MikMod_strerror(error));
  return false;
}

// Stops the song and pauses the output, as the lock order has it.
void stop_song() {
  outputs_hold_threaded(true);
  Player_Stop();
  outputs_hold_threaded(false);
}

// After our output failed for good: tries to open it again, with a pause
// that doubles between two tries, until it opens (true) or music_stop asks
// the player to end (false). Sleeps between tries; says nothing.
bool wait_for_output(Player* p) {
  for (int64_t pause = kFirstRetryUs;; pause = std::min(2 * pause, kLastRetryUs)) {
    if (player_wait_for(p, &Player::stopping, pause)) return false;
    if (card_reopen()) return true;
  }
}

// Plays the song until music_stop asks the player to end, or the music
// stops for good. The song's time, added up over the songs it switches to,
// is kept from running ahead of the clock's time since the start by more
// than a lead, except where the card paces it (OutputPace). A song that
// falls more than a lead behind the clock (a stalled output, a stopped
// process, an output that failed a while) moves the start instead, so the
// player never rushes to catch up.
void play(Player* p) {
  if (!start_song()) return;
  const OutputPace pace = outputs_pace(md_driver);
  const int64_t lead_us = pace == OutputPace::kCard ? kCardLeadUs : kLeadUs;
  int64_t origin_us = clock_now_us();  // when the songs' time was 0
  int64_t mixed_us = song_time_us();
  while (!p->stopping) {
    SongFailure failure{};
    if (song_stopped(&failure)) {
      std::fprintf(stderr, "Music stopped: could not load module again, reason: %s\n",
                   failure.reason);
      stop_song();
      return;
    }
    if (card_failure() != nullptr) {
      std::fprintf(stderr, "Music stopped: the sound output failed, reason: %s\n", card_failure());
      if (!wait_for_output(p)) return;
      std::fprintf(stderr, "Music resumed\n");
      continue;
    }
    song_yield();
    const int64_t now = clock_now_us();
    if (pace != OutputPace::kRoom) {
      if (mixed_us < now - origin_us - lead_us) origin_us = now - mixed_us;
      const int64_t ahead = mixed_us - (now - origin_us);
      if (ahead >= lead_us) {
        player_wait_for(p, &Player::stopping, std::min(ahead - lead_us + 1, kPollUs));
        continue;
      }
    }
    MikMod_Update();
    const int64_t after = clock_now_us();
    const int64_t then_us = std::exchange(mixed_us, song_time_us());
    if (pace == OutputPace::kCard && after - now >= kHeldUs) {
      origin_us = after - mixed_us;  // the card sets the pace
    } else if (pace == OutputPace::kRoom || mixed_us == then_us) {
      // The output fills what room it has, mixes on a thread of its own, or
      // had no room now.
      player_wait_for(p, &Player::stopping, kPollUs);
    }
  }
}

// The player thread: opens the output, loads the song, waits for the first
// frame, plays until music_stop asks it to end, then shuts the library down.
void run_player(Player* p) {
  const bool opened = open_output(p);
  if (opened) {
    SongFailure failure{};
    song.store(song_load(&failure));
    if (song.load() == nullptr) {
      std::fprintf(stderr, "Could not load module, reason: %s\n", failure.reason);
    }
  }
  player_tell(p, &Player::ready);
  bool play_now = false;
  {
    std::unique_lock<std::mutex> lock(p->mutex);
    p->changed.wait(lock, [p] { return p->playing || p->stopping; });
    play_now = !p->stopping && song.load() != nullptr;
  }
  if (play_now) {
    song_follow(song.load(), SongWatch::kThread);
    play(p);
  }
  player_wait_for(p, &Player::stopping);
  if (opened) {
    song_unfollow();
    stop_song();
    MODULE* const last = song.exchange(nullptr);
    if (last != nullptr) Player_Free(last);
    // The output is paused now (Player_Stop), so SDL's thread no longer
    // takes the library's lock: its device closes without a deadlock.
    MikMod_Exit();
  }
  outputs_release_thread_data();
  bool abandoned = false;
  {
    const std::lock_guard<std::mutex> lock(p->mutex);
    p->ended = true;
    abandoned = p->abandoned;
    p->changed.notify_all();
  }
  if (abandoned) delete p;  // music_stop has stopped waiting for it
}

}  // namespace

void music_start() {
  song.store(nullptr);
  MikMod_InitThreads();
  outputs_register();
  MikMod_RegisterAllLoaders();
  md_mode |= DMODE_SOFT_MUSIC;
  // SDL's output would take over SIGINT and SIGTERM while it starts (and
  // keep them should its start never return): Ctrl-C must end the intro in
  // every state of the output.
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);

  auto* p = new Player;
  // Some outputs take over SIGINT and SIGTERM even when they fail to open:
  // the actions in force now (the default, or ignored when started under
  // nohup or in the background) are put back once the output is open.
  for (size_t i = 0; i < std::size(kKeptSignals); ++i) {
    sigaction(kKeptSignals[i], nullptr, &p->kept_actions[i]);
  }
  // The player, and every thread started from it (the library's, the song's
  // watcher), block every signal, so that signals reach the main thread.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    p->thread = std::thread(run_player, p);
  } catch (const std::system_error& failure) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    std::fprintf(stderr, "Could not initialize sound\nReason: cannot start the player: %s\n",
                 failure.code().message().c_str());
    delete p;
    return;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  player = p;
  player_begun = false;
  player_wait_for(p, &Player::ready,
                  std::chrono::duration_cast<std::chrono::microseconds>(kStartWait).count());
}

void music_wait(int64_t due_us) {
  if (player != nullptr && !player_begun) {
    player_begun = true;
    player_tell(player, &Player::playing);
  }
  clock_sleep_until(due_us);
}

void music_stop() {
  Player* const p = player;
  if (p == nullptr) return;
  player = nullptr;
  player_tell(p, &Player::stopping);
  std::unique_lock<std::mutex> lock(p->mutex);
  if (p->changed.wait_for(lock, kStopWait, [p] { return p->ended.load(); })) {
    lock.unlock();
    p->thread.join();
    delete p;
    return;
  }
  // Blocked in the output (a stalled sound server): left behind, to end
  // with the process or, should the output go on, by itself, freeing its
  // record then.
  p->abandoned = true;
  p->thread.detach();
}

int music_player_records() { return player_records.load(); }
