// Tests of the music's outputs with the real library: our own PulseAudio
// and ALSA outputs stand in for the library's under the same names, are
// paced by the card as registered, refuse to start where there is nothing
// to play on, and play a song through ALSA's file plugin into a file.
#include "music/outputs.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <mikmod.h>

#include <cstdlib>
#include <string>

#include "music/card.h"
#include "tests/process.h"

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
  MikMod_RegisterAllLoaders();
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

}  // namespace
