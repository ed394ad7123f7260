// Tests of the song (music/song.h) with the real library, mixed by hand
// into memory faster than real time: where its ends are, the new song
// switched in at the very sample of the old song's end, and modules cut
// short named so wherever they are cut.
#include "music/song.h"

#include <gtest/gtest.h>
#include <mikmod.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "music/music.h"
#include "tests/process.h"
#include "tests/program_output.h"

namespace {

const std::string kTestDir = INTRO_TEST_DIR;
constexpr int kFramesPerSecond = 44100;
constexpr size_t kBeatFrames = 21168;  // 0.48 s: the beat songs' kicks, apart

// A sound output of the test's own: each update mixes 1024 frames of 16-bit
// stereo into `mixed`, as fast as it is called.
std::vector<int16_t> mixed;
SBYTE update_buffer[4096];

void capture_update() {
  const ULONG got = VC_WriteBytes(update_buffer, sizeof update_buffer);
  const auto* samples = reinterpret_cast<const int16_t*>(update_buffer);  // NOLINT
  mixed.insert(mixed.end(), samples, samples + got / 2);
}

MDRIVER capture_output() {
  MDRIVER output = drv_nos;
  output.next = nullptr;
  output.Name = "Capture";
  output.Alias = "capture";
  output.Update = capture_update;
  return output;
}
MDRIVER capture = capture_output();

// Puts `bytes` in place of the file at `path` whole: written under another
// name, then renamed over it.
void replace_file(const std::string& path, const std::string& bytes) {
  const std::string part = path + ".part";
  std::FILE* file = std::fopen(part.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(std::fclose(file), 0);
  ASSERT_EQ(std::rename(part.c_str(), path.c_str()), 0);
}

class Song : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.path() + "/balon.mod";
    music_module_path = path_.c_str();
    MikMod_RegisterDriver(&capture);
    // Registered twice, the library's list of loaders would go round.
    static const bool loaders = [] {
      MikMod_RegisterAllLoaders();
      return true;
    }();
    (void)loaders;
    md_device = 0;
    for (int ordinal = 1; MikMod_DriverByOrdinal(ordinal) != nullptr; ++ordinal) {
      if (MikMod_DriverByOrdinal(ordinal) == &capture) md_device = static_cast<UWORD>(ordinal);
    }
    ASSERT_NE(md_device, 0);
    mixed.clear();
  }

  void TearDown() override {
    close();
    music_module_path = "balon.mod";
  }

  // Stops and frees the song and shuts the library down.
  void close() {
    if (playing_ != nullptr) {
      Player_Stop();
      song_unfollow();
      Player_Free(playing_);
    }
    if (open_) MikMod_Exit();
    playing_ = nullptr;
    open_ = false;
    mixed.clear();
  }

  // Opens the library on the capture output and loads the file.
  MODULE* open_and_load(SongFailure* failure) {
    EXPECT_EQ(MikMod_Init(""), 0) << MikMod_strerror(MikMod_errno);
    open_ = true;
    EXPECT_EQ(MikMod_SetNumVoices(kSongVoices, -1), 0);
    return song_load(failure);
  }

  // Loads the file and starts it as the song, its file watched by hand.
  void play(const std::string& file) {
    replace_file(path_, read_file(kTestDir + "/" + file));
    SongFailure failure{};
    playing_ = open_and_load(&failure);
    ASSERT_NE(playing_, nullptr) << failure.reason;
    song_follow(playing_, SongWatch::kByHand);
    Player_Start(playing_);
  }

  // Mixes until `seconds` of sound have been mixed in all.
  static void mix_until(double seconds) {
    for (int update = 0; update < 100000; ++update) {
      if (static_cast<double>(mixed.size()) / 2 >= seconds * kFramesPerSecond) return;
      MikMod_Update();
    }
    FAIL() << "the output mixes nothing: " << md_driver->Name << ", active " << MikMod_Active();
  }

  TempFolder folder_;
  std::string path_;
  MODULE* playing_ = nullptr;
  bool open_ = false;
};

// The song ends where its order list starts again: the beat song (32 rows,
// its pattern broken after the last), the same beat with its first rows
// repeated by a pattern loop, which is no end, and the beat that jumps back
// to its start after every kick, which is. Ending changes nothing of the
// sound: the kicks keep their interval to the sample.
TEST_F(Song, EndsAreWhereTheOrderListStartsAgain) {
  const struct {
    const char* file;
    double seconds_per_end;
  } cases[] = {{"beat.mod", 3.84}, {"beat-loop.mod", 3.84}, {"beat-jump.mod", 0.48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    play(c.file);
    mix_until(8.0);
    EXPECT_EQ(song_ends(), static_cast<long>(8.0 / c.seconds_per_end));
    const std::vector<size_t> kicks = onsets(mixed, 1000, 4410);
    ASSERT_GE(kicks.size(), 16u);
    for (size_t i = 1; i < kicks.size(); ++i) {
      EXPECT_EQ(kicks[i] - kicks[i - 1], kBeatFrames) << "kick " << i;
    }
    close();
  }
}

// A file replaced while the song plays is loaded ahead (the watcher's look,
// here by hand) and becomes the song at the old song's end, at the very
// sample: the beat goes on, every kick 0.48 s after the last, through the
// end where the other song begins. The new song plays in the same record.
TEST_F(Song, ChangedSongFollowsTheOldSongsLastRowToTheSample) {
  play("beat.mod");
  mix_until(1.0);
  std::string other = read_file(kTestDir + "/beat.mod");
  other[0] = 'Q';  // its title
  replace_file(path_, other);
  song_look();  // sees the change
  song_look();  // reads and loads it, as it has held still for a look
  EXPECT_EQ(std::string(playing_->songname), "quorvin beat") << "switched before the end";
  mix_until(5.0);
  EXPECT_EQ(song_ends(), 1);
  EXPECT_EQ(std::string(playing_->songname), "Quorvin beat");
  song_look();  // frees the old song
  mix_until(9.0);
  const std::vector<size_t> kicks = onsets(mixed, 1000, 4410);
  ASSERT_GE(kicks.size(), 18u);
  for (size_t i = 1; i < kicks.size(); ++i) {
    EXPECT_EQ(kicks[i] - kicks[i - 1], kBeatFrames) << "kick " << i;
  }
}

// At an end, a file that is there but cannot be played (here a module
// caught in its first bytes, where no loader knows it yet) lets the song
// play on until it has held still for two seconds; then the music stops at
// the next end, for the reason its read gave. A missing file stops it at
// the first end.
TEST_F(Song, UnplayableFileStopsTheMusicOnceItHasHeldStill) {
  const std::string whole = read_file(kTestDir + "/beat.mod");
  const struct {
    const char* name;
    bool removed;  // otherwise the module's first 500 bytes
    bool waited_for;
    const char* reason;
  } cases[] = {
      {"caught in its first bytes", false, true, "Module format not recognized"},
      {"removed", true, false, "Could not open requested file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    play("beat.mod");
    mix_until(1.0);
    if (c.removed) {
      ASSERT_EQ(std::remove(path_.c_str()), 0);
    } else {
      replace_file(path_, whole.substr(0, 500));
    }
    song_look();  // sees the change
    song_look();  // reads it
    mix_until(5.0);
    EXPECT_EQ(song_ends(), 1);
    SongFailure failure{};
    EXPECT_EQ(song_stopped(&failure), !c.waited_for);
    if (c.waited_for) {
      usleep(2000000);
      song_look();
      mix_until(9.0);
      EXPECT_EQ(song_ends(), 2);
      EXPECT_TRUE(song_stopped(&failure));
    }
    EXPECT_EQ(std::string(failure.reason), c.reason);
    close();
  }
}

// A module cut short is named so wherever it is cut, its sample data
// included, and not played in part; the whole module loads.
TEST_F(Song, CutModulesAreNamedWhereverTheyAreCut) {
  const std::string whole = read_file(kTestDir + "/beat.mod");
  const struct {
    const char* name;
    size_t size;
    const char* reason;  // null: it loads
  } cases[] = {
      {"whole", whole.size(), nullptr},
      {"cut by one byte", whole.size() - 1, "the file ends before the module does"},
      {"cut inside the last sample", whole.size() - 300, "the file ends before the module does"},
      {"cut inside the patterns", 1084 + 500, "the file ends before the module does"},
      {"empty", 0, "empty file"},
  };
  ASSERT_EQ(MikMod_Init(""), 0) << MikMod_strerror(MikMod_errno);
  open_ = true;
  ASSERT_EQ(MikMod_SetNumVoices(kSongVoices, -1), 0);
  for (const auto& c : cases) {
    replace_file(path_, whole.substr(0, c.size));
    SongFailure failure{};
    MODULE* const module = song_load(&failure);
    if (c.reason == nullptr) {
      EXPECT_NE(module, nullptr) << c.name << ": " << failure.reason;
    } else {
      EXPECT_EQ(module, nullptr) << c.name;
      EXPECT_EQ(std::string(failure.reason), path_ + ": " + c.reason) << c.name;
    }
    if (module != nullptr) Player_Free(module);
  }
}

// An extended module (XM) of two channels and one pattern of one row that
// plays its one sample: `samples` of a tone, 8-bit or 16-bit, stored as
// the format has it, each sample the difference from the one before.
std::string extended_module(bool sixteen_bits, size_t samples) {
  std::string out;
  const auto put = [&out](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  const auto text = [&out](const char* words, size_t size) {
    const size_t start = out.size();
    out += words;
    out.resize(start + size, '\0');
  };
  text("Extended Module: ", 17);
  text("cut test", 20);
  out.push_back('\x1A');
  text("song_test", 20);
  put(0x0104, 2);                      // version
  put(276, 4);                         // the header's size from here
  put(1, 2);                           // positions
  put(0, 2);                           // restart position
  put(2, 2);                           // channels
  put(1, 2);                           // patterns
  put(1, 2);                           // instruments
  put(1, 2);                           // the linear frequency table
  put(6, 2);                           // ticks a row
  put(125, 2);                         // tempo
  out.resize(out.size() + 256, '\0');  // the order list: pattern 0
  put(9, 4);                           // the pattern header's size
  out.push_back('\0');                 // packing
  put(1, 2);                           // rows
  put(10, 2);                          // the pattern's bytes
  for (const int cell : {49, 1, 0, 0, 0, 0, 0, 0, 0, 0}) out.push_back(static_cast<char>(cell));
  const size_t instrument = out.size();
  put(263, 4);
  text("tone", 22);
  out.push_back('\0');  // type
  put(1, 2);            // samples
  put(40, 4);           // the sample header's size
  out.resize(instrument + 263, '\0');
  const size_t bytes = samples * (sixteen_bits ? 2 : 1);
  put(static_cast<uint32_t>(bytes), 4);
  put(0, 4);              // loop start
  put(0, 4);              // loop length
  out.push_back('\x40');  // volume
  out.push_back('\0');    // finetune
  out.push_back(sixteen_bits ? '\x10' : '\0');
  out.push_back('\x80');  // panning
  out.push_back('\0');    // relative note
  out.push_back('\0');
  text("tone", 22);
  int last = 0;
  for (size_t i = 0; i < samples; ++i) {
    const int value = i % 64 < 32 ? 8000 : -8000;
    const int step = value - last;
    last = value;
    if (sixteen_bits) {
      put(static_cast<uint32_t>(step) & 0xFFFF, 2);
    } else {
      out.push_back(static_cast<char>(step / 256));
    }
  }
  return out;
}

// A module cut by one byte is named so in every format the library reads
// it by: a ProTracker module's 8-bit samples are taken by the block, an
// extended module's a value at a time, 16-bit ones a byte at a time, the
// last byte of the file too. The whole modules load.
TEST_F(Song, ModulesCutByOneByteAreNamedSoInEveryFormat) {
  const struct {
    const char* name;
    std::string whole;
  } cases[] = {
      {"ProTracker, 8-bit samples", read_file(kTestDir + "/beat.mod")},
      {"extended, 8-bit samples", extended_module(false, 1000)},
      {"extended, 16-bit samples", extended_module(true, 1000)},
  };
  ASSERT_EQ(MikMod_Init(""), 0) << MikMod_strerror(MikMod_errno);
  open_ = true;
  ASSERT_EQ(MikMod_SetNumVoices(kSongVoices, -1), 0);
  for (const auto& c : cases) {
    for (const bool cut : {false, true}) {
      const std::string name = std::string(c.name) + (cut ? ", cut by one byte" : ", whole");
      replace_file(path_, c.whole.substr(0, c.whole.size() - (cut ? 1 : 0)));
      SongFailure failure{};
      MODULE* const module = song_load(&failure);
      if (cut) {
        EXPECT_EQ(module, nullptr) << name;
        EXPECT_EQ(std::string(failure.reason), path_ + ": the file ends before the module does")
            << name;
      } else {
        EXPECT_NE(module, nullptr) << name << ": " << failure.reason;
      }
      if (module != nullptr) Player_Free(module);
    }
  }
}

}  // namespace
