// test_card.cpp - the tests' sound card for ALSA (test_card.h), an I/O
// plugin: its pointer follows every write at once, so a write never waits
// for room; the troubles a test asks for come from the write, as a
// driver's do.
#include "tests/test_card.h"

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" {
// Found by the tests with dlsym in this module.
__attribute__((visibility("default"))) TestCardState test_card_state;
}

namespace {

struct Card {
  snd_pcm_ioplug_t io;  // first: the plugin's callbacks are given a pointer to it
  int poll_fd;
};

Card* card_of(snd_pcm_ioplug_t* io) { return static_cast<Card*>(io->private_data); }

int card_start(snd_pcm_ioplug_t*) { return 0; }
int card_stop(snd_pcm_ioplug_t*) { return 0; }
int card_prepare(snd_pcm_ioplug_t*) { return 0; }

// Awake again, the card goes on where it was.
int card_resume(snd_pcm_ioplug_t* io) {
  return snd_pcm_ioplug_set_state(io, SND_PCM_STATE_RUNNING);
}

// Everything written has been played.
snd_pcm_sframes_t card_pointer(snd_pcm_ioplug_t* io) {
  return static_cast<snd_pcm_sframes_t>(io->appl_ptr % io->buffer_size);
}

snd_pcm_sframes_t card_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t*,
                                snd_pcm_uframes_t, snd_pcm_uframes_t size) {
  TestCardState& state = test_card_state;
  if (state.gone) {
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
    return -ENODEV;
  }
  if (state.run_dry.exchange(false)) {
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
    return -EPIPE;
  }
  if (state.suspend.exchange(false)) {
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SUSPENDED);
    return -ESTRPIPE;
  }
  state.frames_played += static_cast<long>(size);
  return static_cast<snd_pcm_sframes_t>(size);
}

int card_close(snd_pcm_ioplug_t* io) {
  Card* const card = card_of(io);
  close(card->poll_fd);
  delete card;
  --test_card_state.open_handles;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t callbacks{};
  callbacks.start = card_start;
  callbacks.stop = card_stop;
  callbacks.pointer = card_pointer;
  callbacks.transfer = card_transfer;
  callbacks.close = card_close;
  callbacks.prepare = card_prepare;
  callbacks.resume = card_resume;
  return callbacks;
}();

// What the card takes: interleaved frames of 8 or 16 bits or floats, one or
// two channels, at any usual rate.
int set_layouts(snd_pcm_ioplug_t* io) {
  const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_FLOAT_LE};
  int error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
  if (error == 0) error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 3, formats);
  if (error == 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
  if (error == 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
  if (error == 0) {
    error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
  }
  if (error == 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  return error;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) SND_PCM_PLUGIN_DEFINE_FUNC(test_card) {
  (void)root;
  (void)conf;
  TestCardState& state = test_card_state;
  if (state.gone) return -ENODEV;
  if (state.held) {
    if ((mode & SND_PCM_NONBLOCK) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(state.held_wait_ms.load()));
    }
    return -EBUSY;
  }
  auto* card = new Card{};
  card->poll_fd = eventfd(0, EFD_CLOEXEC);  // always writable: the card always has room
  card->io.version = SND_PCM_IOPLUG_VERSION;
  card->io.name = "The tests' sound card";
  card->io.poll_fd = card->poll_fd;
  card->io.poll_events = POLLOUT;
  card->io.callback = &kCallbacks;
  card->io.private_data = card;
  int error = snd_pcm_ioplug_create(&card->io, name, stream, mode);
  if (error < 0) {
    close(card->poll_fd);
    delete card;
    return error;
  }
  ++state.open_handles;
  error = set_layouts(&card->io);
  if (error < 0) {
    snd_pcm_ioplug_delete(&card->io);  // closes it (card_close)
    return error;
  }
  *pcmp = card->io.pcm;
  return 0;
}

__attribute__((visibility("default"))) SND_PCM_PLUGIN_SYMBOL(test_card)

}  // extern "C"
