// card.h - the music's own sound outputs for PulseAudio and ALSA, which
// play at the pace of the sound card's clock.
//
// The library's own outputs for these two are not used: its PulseAudio
// output leaves the server's buffer at its default of about two seconds, so
// its writes never wait and only the system clock could pace the player,
// which drifts from the card's crystal; it also drops what the server holds
// whenever the library stops the output. Its ALSA output writes without
// blocking and retries at once when the device is full, which keeps a core
// busy. These two instead:
//   - keep at most card_queued_us of sound queued in the server or the
//     device, and block in their update until there is room: so the card,
//     whatever its clock, paces the player, never runs dry and is never
//     overfilled;
//   - leave the device playing when the library stops and starts the output:
//     a song loaded while another plays takes nothing away from it;
//   - recover a device that ran dry or was suspended (the process stopped
//     by Ctrl-Z, the machine asleep) and go on;
//   - on a write that fails for good (the server died, the device was
//     unplugged) stop writing and keep the reason (card_failure), until the
//     player opens the device again (card_reopen).
// Everything else (the mixing, the samples, the voices) is the library's
// software mixer, as in the library's outputs.
//
// Each record is made from the library's record of the same name, so that
// the library's automatic choice, its order and its names stay the same;
// card_make is called once before they are registered. Their calls come
// from the one thread that drives the library (under the library's lock).
#pragma once

#include <mikmod.h>

#include <cstdint>

// The most sound the outputs keep queued ahead of what the card plays.
constexpr int64_t card_queued_us = 500000;

// The two outputs, filled in by card_make.
extern MDRIVER card_pulseaudio;
extern MDRIVER card_alsa;

// Fills in card_pulseaudio from `pulseaudio` and card_alsa from `alsa` (the
// library's records): their names, their presence checks and the software
// mixer's calls, with starts, stops, updates and ends of their own. A build
// of the library without one of them has a nameless stub there, which
// registration passes over: so is ours.
void card_make(const MDRIVER& pulseaudio, const MDRIVER& alsa);

// Whether `output` plays through one of the two: one whose update blocks
// until the card has room. Known by its update, so that a copy of the record
// with other calls around it (a presence check, say) counts too.
[[nodiscard]] bool card_paces(const MDRIVER* output);

// Why the output in use stopped for good while playing ("Connection
// terminated", "No such device"), or null while it plays. Read by the thread
// that drives the library.
[[nodiscard]] const char* card_failure();

// After a failure, opens the server or the device of the output in use
// again, with the same sound layout; the library's mixer and the song are
// left as they are. Returns true, and clears the failure, once it plays
// again; false while it cannot be opened. Called by the thread that drives
// the library; may wait as long as a connection to the server does.
[[nodiscard]] bool card_reopen();
