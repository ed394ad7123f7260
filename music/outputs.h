// outputs.h - the music's own sound outputs for PulseAudio and ALSA, which
// play at the pace of the sound card's clock.
//
// The library's own outputs for these two are not used: its PulseAudio
// output leaves the server's buffer at its default of about two seconds, so
// its writes never wait and only the system clock could pace the player,
// which drifts from the card's crystal; it also drops what the server holds
// whenever the library stops the output. Its ALSA output writes without
// blocking and retries at once when the device is full, which keeps a core
// busy. These two instead:
//   - keep at most outputs_queued_us of sound queued in the server or the
//     device, and block in their update until there is room: so the card,
//     whatever its clock, paces the player, never runs dry and is never
//     overfilled;
//   - leave the device playing when the library stops and starts the output
//     (as it does whenever a module is loaded): a new song follows the last
//     one without a cut;
//   - on a write that fails for good (the server died, the device was
//     unplugged) stop mixing and keep the reason (outputs_failure).
// Everything else (the mixing, the samples, the voices) is the library's
// software mixer, as in the library's outputs.
//
// Each record is made from the library's record of the same name, so that
// the library's automatic choice, its order and its names stay the same;
// outputs_make is called once before they are registered. Their calls come
// from the one thread that drives the library (under the library's lock).
#pragma once

#include <mikmod.h>

#include <cstdint>

// The most sound the outputs keep queued ahead of what the card plays.
constexpr int64_t outputs_queued_us = 500000;

// The two outputs, filled in by outputs_make.
extern MDRIVER output_pulseaudio;
extern MDRIVER output_alsa;

// Fills in output_pulseaudio from `pulseaudio` and output_alsa from `alsa`
// (the library's records): their names, their presence checks and the
// software mixer's calls, with starts, stops, updates and ends of their own.
void outputs_make(const MDRIVER& pulseaudio, const MDRIVER& alsa);

// Whether `output` is one of the two: one whose update blocks until the card
// has room.
[[nodiscard]] bool outputs_own(const MDRIVER* output);

// Why the output in use stopped for good while playing ("Connection
// terminated", "Input/output error"), or null while it plays. Read by the
// thread that drives the library.
[[nodiscard]] const char* outputs_failure();
