// card.cpp - the music's own PulseAudio and ALSA outputs.
#include "music/card.h"

#include <alsa/asoundlib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cstdlib>

MDRIVER card_pulseaudio;
MDRIVER card_alsa;

namespace {

// How much one update mixes and writes, in microseconds: a fifth of the
// queue, so that the queue is topped up long before it runs low, in few
// enough writes that the player mostly sleeps.
constexpr int64_t kUpdateUs = card_queued_us / 5;

// Why the output stopped for good, or null while it plays. The texts are
// the sound libraries' own, which live as long as the process.
const char* failure = nullptr;

// The sound the library mixes (its md_mode): channels, and bytes a frame.
unsigned channels() { return (md_mode & DMODE_STEREO) != 0 ? 2 : 1; }

size_t frame_bytes() {
  const size_t sample = (md_mode & DMODE_FLOAT) != 0 ? 4 : (md_mode & DMODE_16BITS) != 0 ? 2 : 1;
  return sample * channels();
}

// The buffer one update mixes into.
SBYTE* mix_buffer = nullptr;
ULONG mix_bytes = 0;

bool make_mix_buffer(ULONG bytes) {
  mix_buffer = static_cast<SBYTE*>(std::malloc(bytes));
  mix_bytes = bytes;
  return mix_buffer != nullptr;
}

void free_mix_buffer() {
  std::free(mix_buffer);
  mix_buffer = nullptr;
  mix_bytes = 0;
}

// The software mixer's start and stop: the device goes on playing what it
// holds. A device left without sound meanwhile plays silence (or, ALSA,
// runs through, which the next write mends).
int mixer_start() { return VC_PlayStart(); }
void mixer_stop() { VC_PlayStop(); }

// Starts an output: its server or device (`open`, which sets MikMod_errno
// when it fails), the mix buffer of one update (`update_bytes`, asked once
// it is open), and the software mixer.
int start_output(bool (*open)(), void (*close)(), ULONG (*update_bytes)()) {
  failure = nullptr;
  if (!open()) return 1;
  if (!make_mix_buffer(update_bytes())) {
    close();
    MikMod_errno = MMERR_OUT_OF_MEMORY;
    return 1;
  }
  return VC_Init();
}

void end_output(void (*close)()) {
  close();
  free_mix_buffer();
  VC_Exit();
}

// --- PulseAudio ------------------------------------------------------------------

pa_simple* stream = nullptr;

pa_sample_spec stream_layout() {
  pa_sample_spec layout{};
  layout.format = (md_mode & DMODE_FLOAT) != 0    ? PA_SAMPLE_FLOAT32NE
                  : (md_mode & DMODE_16BITS) != 0 ? PA_SAMPLE_S16NE
                                                  : PA_SAMPLE_U8;
  layout.rate = md_mixfreq;
  layout.channels = static_cast<uint8_t>(channels());
  return layout;
}

bool open_stream() {
  const pa_sample_spec layout = stream_layout();
  // The server holds no more than the queue: its writes block once it is
  // full, and the card's clock so sets the pace. The rest are the server's
  // defaults.
  pa_buffer_attr buffer{};
  buffer.maxlength = static_cast<uint32_t>(-1);
  buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(card_queued_us, &layout));
  buffer.prebuf = static_cast<uint32_t>(-1);
  buffer.minreq = static_cast<uint32_t>(-1);
  buffer.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  stream = pa_simple_new(nullptr, "intro", PA_STREAM_PLAYBACK, nullptr, "music", &layout, nullptr,
                         &buffer, &error);
  if (stream != nullptr) return true;
  MikMod_errno = MMERR_OPENING_AUDIO;
  return false;
}

void close_stream() {
  if (stream == nullptr) return;
  // What the server still holds is dropped: the music ends now. A server
  // that went away refuses, which changes nothing.
  pa_simple_flush(stream, nullptr);
  pa_simple_free(stream);
  stream = nullptr;
}

ULONG stream_update_bytes() {
  const pa_sample_spec layout = stream_layout();
  return static_cast<ULONG>(pa_usec_to_bytes(kUpdateUs, &layout));
}

int pulseaudio_start() { return start_output(open_stream, close_stream, stream_update_bytes); }

void pulseaudio_end() { end_output(close_stream); }

// Writes `bytes` of the mix buffer; waits while the server is full.
void pulseaudio_write(ULONG bytes) {
  int error = 0;
  if (pa_simple_write(stream, mix_buffer, bytes, &error) < 0) failure = pa_strerror(error);
}

void pulseaudio_update() {
  if (failure == nullptr) pulseaudio_write(VC_WriteBytes(mix_buffer, mix_bytes));
}

// A paused player still feeds the server, with silence, so that the pace
// holds.
void pulseaudio_pause() {
  if (failure == nullptr) pulseaudio_write(VC_SilenceBytes(mix_buffer, mix_bytes));
}

// --- ALSA ------------------------------------------------------------------------

snd_pcm_t* device = nullptr;

bool open_device() {
  // Opened without waiting, so that a device another program holds is
  // refused at once; its writes then wait for room.
  if (snd_pcm_open(&device, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    device = nullptr;
    MikMod_errno = MMERR_OPENING_AUDIO;
    return false;
  }
  const snd_pcm_format_t format = (md_mode & DMODE_FLOAT) != 0    ? SND_PCM_FORMAT_FLOAT
                                  : (md_mode & DMODE_16BITS) != 0 ? SND_PCM_FORMAT_S16
                                                                  : SND_PCM_FORMAT_U8;
  if (snd_pcm_nonblock(device, 0) == 0 &&
      snd_pcm_set_params(device, format, SND_PCM_ACCESS_RW_INTERLEAVED, channels(), md_mixfreq, 1,
                         static_cast<unsigned>(card_queued_us)) == 0) {
    return true;
  }
  snd_pcm_close(device);
  device = nullptr;
  MikMod_errno = MMERR_ALSA_SETPARAMS;
  return false;
}

void close_device() {
  if (device == nullptr) return;
  snd_pcm_drop(device);
  snd_pcm_close(device);
  device = nullptr;
}

// One update: a fifth of the queue, or the device's period if that is
// shorter, so that each write fits what the device takes at a time.
ULONG device_update_bytes() {
  snd_pcm_uframes_t buffer_frames = 0;
  snd_pcm_uframes_t period_frames = 0;
  const auto update_frames = static_cast<snd_pcm_uframes_t>(md_mixfreq * kUpdateUs / 1000000);
  if (snd_pcm_get_params(device, &buffer_frames, &period_frames) != 0) {
    period_frames = update_frames;
  }
  return static_cast<ULONG>(std::min(period_frames, update_frames) * frame_bytes());
}

int alsa_start() { return start_output(open_device, close_device, device_update_bytes); }

void alsa_end() { end_output(close_device); }

// Writes `bytes` of the mix buffer; waits while the device is full. A
// device that ran dry or was suspended is set going again; any other
// failure ends the output.
void alsa_write(ULONG bytes) {
  const size_t frame = frame_bytes();
  snd_pcm_uframes_t left = bytes / frame;
  const SBYTE* at = mix_buffer;
  while (left > 0) {
    const snd_pcm_sframes_t wrote = snd_pcm_writei(device, at, left);
    if (wrote < 0) {
      const int error = snd_pcm_recover(device, static_cast<int>(wrote), 1);
      if (error < 0) {
        failure = snd_strerror(error);
        return;
      }
      continue;
    }
    left -= static_cast<snd_pcm_uframes_t>(wrote);
    at += static_cast<size_t>(wrote) * frame;
  }
}

void alsa_update() {
  if (failure == nullptr) alsa_write(VC_WriteBytes(mix_buffer, mix_bytes));
}

void alsa_pause() {
  if (failure == nullptr) alsa_write(VC_SilenceBytes(mix_buffer, mix_bytes));
}

// --- Both --------------------------------------------------------------------------

// The server or device of the output in use, opened and closed again.
struct Connection {
  bool (*open)();
  void (*close)();
};
const Connection kPulseAudio = {open_stream, close_stream};
const Connection kAlsa = {open_device, close_device};
const Connection* in_use = nullptr;

int pulseaudio_init() {
  in_use = &kPulseAudio;
  return pulseaudio_start();
}

int alsa_init() {
  in_use = &kAlsa;
  return alsa_start();
}

// The library's reset of an output: its server or device opened again, the
// mixer and its samples left as they are.
int reset_connection() {
  if (in_use == nullptr) return 1;
  in_use->close();
  failure = nullptr;
  return in_use->open() ? 0 : 1;
}

// `library`'s record with the calls of an output of our own.
MDRIVER own_output(const MDRIVER& library, int (*start)(), void (*end)(), void (*update)(),
                   void (*pause)()) {
  MDRIVER output = library;
  output.next = nullptr;
  output.Init = start;
  output.Exit = end;
  output.Reset = reset_connection;
  output.PlayStart = mixer_start;
  output.PlayStop = mixer_stop;
  output.Update = update;
  output.Pause = pause;
  return output;
}

}  // namespace

void card_make(const MDRIVER& pulseaudio, const MDRIVER& alsa) {
  card_pulseaudio = pulseaudio.Name == nullptr
                        ? pulseaudio
                        : own_output(pulseaudio, pulseaudio_init, pulseaudio_end, pulseaudio_update,
                                     pulseaudio_pause);
  card_alsa =
      alsa.Name == nullptr ? alsa : own_output(alsa, alsa_init, alsa_end, alsa_update, alsa_pause);
}

bool card_paces(const MDRIVER* output) {
  return output != nullptr && output->Name != nullptr &&
         (output->Update == pulseaudio_update || output->Update == alsa_update);
}

const char* card_failure() { return failure; }

bool card_reopen() { return reset_connection() == 0; }
