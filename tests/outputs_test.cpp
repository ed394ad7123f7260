// Tests of the music's outputs with the real library: our own PulseAudio
// and ALSA outputs stand in for the library's under the same names, are
// paced by the card as registered, refuse to start where there is nothing
// to play on, and play a song through ALSA's file plugin into a file.
#include "music/outputs.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mikmod.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "music/card.h"
#include "tests/process.h"
#include "tests/test_card.h"

namespace {

const std::string kTestDir = INTRO_TEST_DIR;

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// Points ALSA at an .asoundrc of the test's, in HOME; ALSA keeps what it
// read before until told to read it again.
void use_asoundrc(const TempFolder& home, const std::string& text) {
  home.write(".asoundrc", text);
  setenv("HOME", home.path().c_str(), 1);
  snd_config_update_free_global();
  snd_lib_error_set_handler(quiet_alsa);
}

// Registers the library's loaders unless a test before did: registered
// twice, the library's list of loaders would go round.
void register_loaders() {
  CHAR* const known = MikMod_InfoLoader();
  if (known == nullptr) {
    MikMod_RegisterAllLoaders();
  } else {
    MikMod_free(known);
  }
}

TEST(Outputs, StandInForTheLibrarysUnderTheirNames) {
  card_make(drv_pulseaudio, drv_alsa);
  const struct {
    const MDRIVER& ours;
    const MDRIVER& library;
  } cases[] = {{card_pulseaudio, drv_pulseaudio}, {card_alsa, drv_alsa}};
  for (const auto& c : cases) {
    ASSERT_NE(c.library.Name, nullptr);
    EXPECT_STREQ(c.ours.Name, c.library.Name);
    // The library's presence check and software mixer...
    EXPECT_EQ(c.ours.IsPresent, c.library.IsPresent) << c.ours.Name;
    EXPECT_EQ(c.ours.SampleLoad, c.library.SampleLoad) << c.ours.Name;
    EXPECT_EQ(c.ours.VoicePlay, c.library.VoicePlay) << c.ours.Name;
    // ...with a device of their own.
    EXPECT_NE(c.ours.Init, c.library.Init) << c.ours.Name;
    EXPECT_NE(c.ours.Update, c.library.Update) << c.ours.Name;
    EXPECT_NE(c.ours.PlayStop, c.library.PlayStop) << c.ours.Name;
    EXPECT_EQ(c.ours.next, nullptr) << c.ours.Name;
    EXPECT_TRUE(card_paces(&c.ours)) << c.ours.Name;
  }
  EXPECT_FALSE(card_paces(&drv_sdl));
  EXPECT_FALSE(card_paces(&drv_pulseaudio));
  EXPECT_FALSE(card_paces(nullptr));
}

// The records the library is given for our outputs, the PulseAudio one
// wrapped in a presence check, are paced by the card, as the other outputs
// are not: the player waits for the card's room only on ours.
TEST(Outputs, OursArePacedByTheCardAsRegistered) {
  outputs_register();
  const struct {
    const char* name;
    OutputPace pace;
  } cases[] = {{"PulseAudio", OutputPace::kCard},
               {"ALSA", OutputPace::kCard},
               {"SDL", OutputPace::kRoom},
               {"Open Sound System", OutputPace::kRoom},
               {"Disk writer (raw data)", OutputPace::kClock}};
  for (const auto& c : cases) {
    const MDRIVER* found = nullptr;
    for (int ordinal = 1; MikMod_DriverByOrdinal(ordinal) != nullptr; ++ordinal) {
      const MDRIVER* const output = MikMod_DriverByOrdinal(ordinal);
      if (std::string(output->Name) == c.name) found = output;
    }
    ASSERT_NE(found, nullptr) << c.name << " is not registered";
    EXPECT_EQ(outputs_pace(found), c.pace) << c.name;
  }
}

// With no server to connect to, or no device to open, the output does not
// start, with the library's reason for an output that cannot be opened.
TEST(Outputs, RefuseToStartWithNothingToPlayOn) {
  TempFolder home;
  use_asoundrc(home, "pcm.!default { type hw; card 31 }\n");
  setenv("PULSE_SERVER", "unix:/nonexistent", 1);
  card_make(drv_pulseaudio, drv_alsa);
  for (const MDRIVER* output : {&card_pulseaudio, &card_alsa}) {
    MikMod_errno = 0;
    EXPECT_EQ(output->Init(), 1) << output->Name;
    EXPECT_EQ(MikMod_errno, MMERR_OPENING_AUDIO) << output->Name;
    EXPECT_EQ(card_failure(), nullptr) << output->Name;
  }
}

// The ALSA output, chosen by the library, plays the short song into a file
// through ALSA's file plugin: every update is written whole, and the song
// sounds.
TEST(Outputs, AlsaPlaysASongIntoTheDevice) {
  TempFolder home;
  const std::string sound = home.path() + "/sound.raw";
  use_asoundrc(home, "pcm.!default { type file; slave.pcm \"null\"; file \"" + sound +
                         "\"; format \"raw\" }\n");
  card_make(drv_pulseaudio, drv_alsa);
  MikMod_RegisterDriver(&card_alsa);
  register_loaders();
  // Chosen by its place, whatever else another test registered before it.
  for (int ordinal = 1; MikMod_DriverByOrdinal(ordinal) != nullptr; ++ordinal) {
    if (MikMod_DriverByOrdinal(ordinal) == &card_alsa) md_device = static_cast<UWORD>(ordinal);
  }
  ASSERT_EQ(MikMod_Init(""), 0) << MikMod_strerror(MikMod_errno);
  md_device = 0;
  EXPECT_EQ(md_driver, &card_alsa);
  MODULE* song = Player_Load((kTestDir + "/short.mod").c_str(), 4, 0);
  ASSERT_NE(song, nullptr) << MikMod_strerror(MikMod_errno);
  Player_Start(song);
  EXPECT_NE(MikMod_Active(), 0);
  for (int update = 0; update < 10; ++update) MikMod_Update();
  EXPECT_EQ(card_failure(), nullptr);
  Player_Stop();
  Player_Free(song);
  MikMod_Exit();
  const std::string played = read_file(sound);
  // Ten updates of a fifth of the queue each: two queues' worth of 16-bit
  // stereo at 44100 Hz, or less where the device's period is shorter.
  const auto queue_bytes = static_cast<size_t>(44100 * card_queued_us / 1000000 * 4);
  EXPECT_GE(played.size(), queue_bytes / 2);
  EXPECT_LE(played.size(), 2 * queue_bytes);
  int loudest = 0;
  for (size_t i = 0; i + 1 < played.size(); i += 2) {
    const auto sample = static_cast<int16_t>(static_cast<uint8_t>(played[i]) |
                                             static_cast<uint8_t>(played[i + 1]) << 8);
    loudest = std::max(loudest, std::abs(int{sample}));
  }
  EXPECT_GT(loudest, 2000);
}

// --- The ALSA output on the tests' own card (test_card.h) ------------------------

// The tests' card as ALSA's default device, in a state as new; the state
// is the one of the module ALSA loads.
TestCardState* use_test_card(const TempFolder& home) {
  use_asoundrc(home, test_card_asoundrc(TEST_CARD));
  static void* const module = dlopen(TEST_CARD, RTLD_NOW);
  if (module == nullptr) return nullptr;
  auto* const state = static_cast<TestCardState*>(dlsym(module, "test_card_state"));
  if (state == nullptr) return nullptr;
  state->held = false;
  state->held_wait_ms = 10000;
  state->run_dry = false;
  state->suspend = false;
  state->gone = false;
  state->frames_played = 0;
  return state;
}

// Opens the library on our ALSA output, chosen by its place; returns what
// MikMod_Init returned.
int open_on_our_alsa() {
  card_make(drv_pulseaudio, drv_alsa);
  MikMod_RegisterDriver(&card_alsa);
  register_loaders();
  for (int ordinal = 1; MikMod_DriverByOrdinal(ordinal) != nullptr; ++ordinal) {
    if (MikMod_DriverByOrdinal(ordinal) == &card_alsa) md_device = static_cast<UWORD>(ordinal);
  }
  const int opened = MikMod_Init("");
  md_device = 0;
  return opened;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A card that another program holds is refused at once, with the library's
// reason for an output that cannot be opened: the player does not wait in
// the open for the card to be freed (here, ten seconds), which would hold
// up "Could not initialize sound" and every way out after it.
TEST(Outputs, AlsaCardThatAnotherProgramHoldsIsRefusedAtOnce) {
  TempFolder home;
  TestCardState* const card = use_test_card(home);
  ASSERT_NE(card, nullptr) << dlerror();
  card->held = true;
  MikMod_errno = 0;
  const auto start = std::chrono::steady_clock::now();
  const int opened = open_on_our_alsa();
  const double took = seconds_since(start);
  if (opened == 0) MikMod_Exit();
  EXPECT_NE(opened, 0);
  EXPECT_EQ(MikMod_errno, MMERR_OPENING_AUDIO);
  EXPECT_LT(took, 3.0) << "the open waited for the card";
}

// After the device ran dry (the process stopped a while) or was suspended
// (the machine asleep), the device is set going again and the rest of the
// write is played: every update's sound reaches the card, as many frames
// as without the trouble.
TEST(Outputs, AlsaPlaysTheWholeWriteAfterTheDeviceRanDryOrWasSuspended) {
  enum class Trouble { kNone, kRanDry, kSuspended };
  const struct {
    const char* name;
    Trouble trouble;
  } cases[] = {{"no trouble", Trouble::kNone},
               {"ran dry", Trouble::kRanDry},
               {"suspended", Trouble::kSuspended}};
  long untroubled = -1;
  for (const auto& c : cases) {
    TempFolder home;
    TestCardState* const card = use_test_card(home);
    ASSERT_NE(card, nullptr) << dlerror();
    ASSERT_EQ(open_on_our_alsa(), 0) << c.name << ": " << MikMod_strerror(MikMod_errno);
    MODULE* song = Player_Load((kTestDir + "/short.mod").c_str(), 4, 0);
    ASSERT_NE(song, nullptr) << MikMod_strerror(MikMod_errno);
    Player_Start(song);
    for (int update = 0; update < 10; ++update) {
      if (update == 5) {
        card->run_dry = c.trouble == Trouble::kRanDry;
        card->suspend = c.trouble == Trouble::kSuspended;
      }
      MikMod_Update();
    }
    EXPECT_EQ(card_failure(), nullptr) << c.name;
    EXPECT_FALSE(card->run_dry || card->suspend) << c.name << ": the trouble never came";
    Player_Stop();
    Player_Free(song);
    MikMod_Exit();
    const long played = card->frames_played;
    EXPECT_GT(played, 0) << c.name;
    if (c.trouble == Trouble::kNone) {
      untroubled = played;
    } else {
      EXPECT_EQ(played, untroubled) << c.name << ": frames lost";
    }
  }
}

// An output opened again after it failed for good (the card unplugged,
// then back) closes the device it replaces: one handle open on the card
// however many times it failed, none once the library is shut down.
TEST(Outputs, AlsaOpenedAgainClosesTheDeviceItReplaces) {
  TempFolder home;
  TestCardState* const card = use_test_card(home);
  ASSERT_NE(card, nullptr) << dlerror();
  const int before = card->open_handles;
  ASSERT_EQ(open_on_our_alsa(), 0) << MikMod_strerror(MikMod_errno);
  MODULE* song = Player_Load((kTestDir + "/short.mod").c_str(), 4, 0);
  ASSERT_NE(song, nullptr) << MikMod_strerror(MikMod_errno);
  Player_Start(song);
  MikMod_Update();
  EXPECT_EQ(card->open_handles, before + 1);
  for (int failure = 1; failure <= 3; ++failure) {
    card->gone = true;
    MikMod_Update();
    EXPECT_NE(card_failure(), nullptr) << "failure " << failure;
    EXPECT_FALSE(card_reopen()) << "failure " << failure << ": opened while gone";
    card->gone = false;
    EXPECT_TRUE(card_reopen()) << "failure " << failure;
    EXPECT_EQ(card->open_handles, before + 1) << "failure " << failure;
    const long played = card->frames_played;
    MikMod_Update();
    EXPECT_EQ(card_failure(), nullptr) << "failure " << failure;
    EXPECT_GT(card->frames_played, played) << "failure " << failure << ": silent after";
  }
  Player_Stop();
  Player_Free(song);
  MikMod_Exit();
  EXPECT_EQ(card->open_handles, before);
}

}  // namespace
