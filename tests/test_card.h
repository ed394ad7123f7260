// test_card.h - a sound card of the tests' own for ALSA: an I/O plugin
// (test_card.cpp, built as the module ALSA loads for `type test_card`)
// that plays at once whatever it is given, and that a test makes behave
// as a card can: held by another program, run dry, suspended, or gone.
// The test reaches its state through the same loaded module
// (test_card_state).
#pragma once

#include <atomic>
#include <string>

struct TestCardState {
  // Another program holds the card: an open that may not wait is refused
  // at once (EBUSY), as the kernel refuses it; one that may waits
  // `held_wait_ms` for the card to be freed, then is refused all the same.
  std::atomic<bool> held{false};
  std::atomic<int> held_wait_ms{10000};
  // The trouble the next write meets, once: the device ran dry (EPIPE),
  // was suspended (ESTRPIPE); or, while `gone`, every write and every open
  // fails for good (ENODEV), as an unplugged card's do.
  std::atomic<bool> run_dry{false};
  std::atomic<bool> suspend{false};
  std::atomic<bool> gone{false};
  // What the card has seen: handles open now, and frames played.
  std::atomic<int> open_handles{0};
  std::atomic<long> frames_played{0};
};

// The ALSA configuration of a default device on the card built at
// `plugin` (the module's path).
inline std::string test_card_asoundrc(const std::string& plugin) {
  return "pcm_type.test_card { lib \"" + plugin + "\" }\npcm.!default { type test_card }\n";
}
