// make_module - composes the intro's music and writes it as a 4-channel
// ProTracker module ("M.K."), from nothing but integer arithmetic, so the
// output is the same byte for byte on every run and every machine.
//
//   make_module OUT.mod           the song, about 85 seconds
//   make_module --short OUT.mod   a two-second song of two kicks, for tests
//   make_module --beat OUT.mod    a 3.84-second song of eight evenly spaced
//                                 kicks, for tests that time its restarts
//   make_module --beat-loop OUT.mod   the same beat, its first four rows
//                                 repeated by a pattern loop (E6x)
//   make_module --beat-jump OUT.mod   the same beat, one kick long: a
//                                 position jump back to the start (B00)
//                                 after each kick
//   --soft before OUT.mod plays a beat song's kicks at half volume, so that
//   a test can tell one beat song from another by ear.
//   --size BYTES before OUT.mod pads the file with zero bytes after the
//   module, to that size: a module as large as a file may be, for tests
//   that measure what a large file costs.
//   --noise-padding with --size fills that size with a sample instead: a
//   last instrument, never played, of quiet noise, which the library's
//   loader reads and converts like any other, for tests that measure what
//   loading a large module costs. A ProTracker sample holds 128 KiB at
//   most, so the song is then written as an extended module (XM,
//   FastTracker 2's format, on its linear frequency table): the same notes,
//   samples, effects and tempo, each sample panned as the channel it plays
//   on is in a ProTracker module. The beat songs and the short one sound
//   the same to the sample as their ProTracker modules.
//
// The tune: A minor, four chords a pattern (Am F C G), a kick-and-snare
// channel, a triangle bass, saw-wave chords played as arpeggios and a square
// lead. All samples are synthesised here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// --- Samples ------------------------------------------------------------------

struct Sample {
  const char* name;
  std::vector<int8_t> data;
  int volume;  // 0 to 64
  bool loop;   // loops over the whole sample when set
};

constexpr int kCycle = 32;  // one cycle of a tone: C-2 then sounds near 259 Hz

Sample square_wave() {
  Sample s{"square lead", {}, 36, true};
  for (int i = 0; i < kCycle; ++i) s.data.push_back(i < kCycle / 2 ? 90 : -90);
  return s;
}

Sample triangle_wave() {
  Sample s{"triangle bass", {}, 64, true};
  for (int i = 0; i < kCycle; ++i) {
    const int rise = i < kCycle / 2 ? i : kCycle - i;  // 0..16..1
    s.data.push_back(static_cast<int8_t>(rise * 15 - 120));
  }
  return s;
}

Sample saw_wave() {
  Sample s{"saw chords", {}, 26, true};
  for (int i = 0; i < kCycle; ++i) s.data.push_back(static_cast<int8_t>(i * 7 - 110));
  return s;
}

// Deterministic noise from a 32-bit linear congruential generator.
struct Noise {
  uint32_t state = 20261215u;
  int next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>(state >> 24) - 128;
  }
};

Sample snare_drum() {
  Sample s{"noise snare", {}, 50, false};
  Noise noise;
  const int length = 3000;
  for (int i = 0; i < length; ++i) {
    const int envelope = (length - i) * 256 / length;  // linear decay
    s.data.push_back(static_cast<int8_t>(noise.next() * envelope * envelope / 65536));
  }
  return s;
}

Sample kick_drum() {
  Sample s{"sweep kick", {}, 64, false};
  // A triangle whose half period grows from 4 to 40 samples: a falling thump.
  const int length = 2400;
  int phase = 0, half = 4, value = 0, dir = 1;
  for (int i = 0; i < length; ++i) {
    const int envelope = (length - i) * 127 / length;
    s.data.push_back(static_cast<int8_t>(value * envelope / 127));
    value += dir * 2 * 120 / half;
    if (++phase >= half) {
      phase = 0;
      dir = -dir;
      value = dir > 0 ? -120 : 120;
      if (half < 40) half += 1;
    }
  }
  return s;
}

Sample hat() {
  Sample s{"noise hat", {}, 20, false};
  Noise noise;
  noise.state = 77u;
  const int length = 600;
  for (int i = 0; i < length; ++i) {
    s.data.push_back(static_cast<int8_t>(noise.next() * (length - i) / length));
  }
  return s;
}

enum SampleNumber { kLead = 1, kBass, kSaw, kSnare, kKick, kHat };

// --- Notes and patterns ------------------------------------------------------------

// Amiga periods of octaves 1 to 3, C to B.
constexpr int kPeriods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

// "A-2", "C#3": note name, sharp or dash, octave 1 to 3.
int period_of(const char* note) {
  static const char kNames[] = "C-C#D-D#E-F-F#G-G#A-A#B-";
  for (int i = 0; i < 12; ++i) {
    if (note[0] == kNames[2 * i] && note[1] == kNames[2 * i + 1]) {
      return kPeriods[(note[2] - '1') * 12 + i];
    }
  }
  std::fprintf(stderr, "make_module: bad note %s\n", note);
  return 0;
}

struct Cell {
  int sample = 0, period = 0, effect = 0, param = 0;
};

constexpr int kRows = 64;
constexpr int kChannels = 4;
struct Pattern {
  Cell cell[kRows][kChannels];
};

void put(Pattern& p, int row, int channel, int sample, const char* note, int effect = 0,
         int param = 0) {
  p.cell[row][channel] = {sample, note ? period_of(note) : 0, effect, param};
}

// The four chords of every pattern, 16 rows each: root for the bass (octave 1),
// root for the arpeggio (octave 2) and the arpeggio's two steps above it.
struct Chord {
  const char* bass;
  const char* root;
  int arpeggio;
};
constexpr Chord kChords[4] = {
    {"A-1", "A-2", 0x37},  // A minor
    {"F-1", "F-2", 0x47},  // F major
    {"C-1", "C-2", 0x47},  // C major
    {"G-1", "G-2", 0x47},  // G major
};

enum Part : unsigned { kDrums = 1, kBassLine = 2, kArps = 4, kLeadA = 8, kLeadB = 16, kFade = 32 };

// Two lead melodies over the four bars, one token per row: a note, or "..."
// to let the last one sound.
const char* const kMelodyA[4] = {
    "E-3 ... ... ... C-3 ... D-3 ... E-3 ... ... ... G-3 ... E-3 ... ",
    "F-3 ... ... ... E-3 ... C-3 ... A-2 ... ... ... C-3 ... ... ... ",
    "G-3 ... ... ... E-3 ... G-3 ... C-3 ... ... ... E-3 ... D-3 ... ",
    "D-3 ... ... ... B-2 ... ... ... G-2 ... A-2 ... B-2 ... D-3 ... ",
};
const char* const kMelodyB[4] = {
    "A-3 ... G-3 ... E-3 ... ... ... C-3 ... D-3 ... E-3 ... ... ... ",
    "A-3 ... ... ... G-3 ... F-3 ... E-3 ... ... ... C-3 ... ... ... ",
    "E-3 ... G-3 ... C-3 ... ... ... G-3 ... A-3 ... G-3 ... E-3 ... ",
    "D-3 ... ... ... G-3 ... ... ... B-2 ... ... ... ... ... ... ... ",
};

void lay_melody(Pattern& p, const char* const bars[4]) {
  for (int bar = 0; bar < 4; ++bar) {
    for (int step = 0; step < 16; ++step) {
      const char* token = bars[bar] + step * 4;
      if (token[0] != '.') {
        char note[4] = {token[0], token[1], token[2], 0};
        put(p, bar * 16 + step, 3, kLead, note);
      }
    }
  }
}

Pattern compose(unsigned parts) {
  Pattern p{};
  for (int bar = 0; bar < 4; ++bar) {
    const Chord& chord = kChords[bar];
    const int top = bar * 16;
    if (parts & kDrums) {
      for (int step = 0; step < 16; step += 2) {
        const int row = top + step;
        if (step == 0 || step == 8 || step == 10) {
          put(p, row, 0, kKick, "C-2");
        } else if (step == 4 || step == 12) {
          put(p, row, 0, kSnare, "C-2");
        } else {
          put(p, row, 0, kHat, "C-3");
        }
      }
    }
    if (parts & kBassLine) {
      for (int step = 0; step < 16; step += 2) {
        // Octave jumps on the off-beats give the bass its bounce.
        char note[4];
        std::memcpy(note, chord.bass, 4);
        if (step % 4 == 2) note[2] = '2';
        put(p, top + step, 1, kBass, note);
      }
    }
    if (parts & kArps) {
      put(p, top, 2, kSaw, chord.root, 0x0, chord.arpeggio);
      for (int step = 1; step < 16; ++step) p.cell[top + step][2] = {0, 0, 0x0, chord.arpeggio};
    }
  }
  if (parts & kLeadA) lay_melody(p, kMelodyA);
  if (parts & kLeadB) lay_melody(p, kMelodyB);
  if (parts & kFade) {
    // The last pattern fades every channel out with volume slides.
    for (int row = 16; row < kRows; ++row) {
      for (int ch = 0; ch < kChannels; ++ch) {
        if (p.cell[row][ch].effect == 0 && p.cell[row][ch].param == 0) p.cell[row][ch].effect = 0xA;
        if (p.cell[row][ch].effect == 0xA) p.cell[row][ch].param = 0x01;
      }
    }
  }
  return p;
}

// --- The file -----------------------------------------------------------------------

void put_word(Bytes& out, int value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

void put_text(Bytes& out, const char* text, size_t size) {
  const size_t length = std::strlen(text);
  for (size_t i = 0; i < size; ++i) out.push_back(i < length ? static_cast<uint8_t>(text[i]) : 0);
}

Bytes module_bytes(const char* title, const std::vector<Sample>& samples,
                   const std::vector<Pattern>& patterns, const std::vector<int>& order) {
  Bytes out;
  put_text(out, title, 20);
  for (size_t i = 0; i < 31; ++i) {
    if (i < samples.size()) {
      const Sample& s = samples[i];
      const int words = static_cast<int>(s.data.size() / 2);
      put_text(out, s.name, 22);
      put_word(out, words);
      out.push_back(0);  // finetune
      out.push_back(static_cast<uint8_t>(s.volume));
      put_word(out, 0);                   // loop start, words
      put_word(out, s.loop ? words : 1);  // loop length, words (1: none)
    } else {
      put_text(out, "", 22);
      put_word(out, 0);
      out.push_back(0);
      out.push_back(0);
      put_word(out, 0);
      put_word(out, 1);
    }
  }
  out.push_back(static_cast<uint8_t>(order.size()));
  out.push_back(127);  // restart byte, unused by ProTracker
  for (size_t i = 0; i < 128; ++i)
    out.push_back(i < order.size() ? static_cast<uint8_t>(order[i]) : 0);
  put_text(out, "M.K.", 4);
  for (const Pattern& p : patterns) {
    for (const auto& row : p.cell) {
      for (const Cell& c : row) {
        out.push_back(static_cast<uint8_t>((c.sample & 0xF0) | (c.period >> 8)));
        out.push_back(static_cast<uint8_t>(c.period & 0xFF));
        out.push_back(static_cast<uint8_t>(((c.sample & 0x0F) << 4) | c.effect));
        out.push_back(static_cast<uint8_t>(c.param));
      }
    }
  }
  for (const Sample& s : samples) {
    for (int8_t v : s.data) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// --- The same song as an extended module -------------------------------------------

void put_le16(Bytes& out, int value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void put_le32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The extended module's note (1 is C-0) for an Amiga period of the table:
// ProTracker's C-1 is FastTracker's C-3.
int xm_note(int period) {
  for (int i = 0; i < 36; ++i) {
    if (kPeriods[i] == period) return i + 37;
  }
  return 0;
}

// An instrument of one sample, with no envelopes: its 263-byte header, the
// sample's 40-byte header, then the sample as differences from one byte to
// the next.
void put_instrument(Bytes& out, const char* name, const std::vector<int8_t>& data, int volume,
                    bool loop, int panning) {
  const size_t header = out.size();
  put_le32(out, 263);
  put_text(out, name, 22);
  out.push_back(0);             // type
  put_le16(out, 1);             // samples
  put_le32(out, 40);            // the sample header's size
  out.resize(header + 263, 0);  // the one sample for every note, no envelopes, no vibrato
  const auto length = static_cast<uint32_t>(data.size());
  put_le32(out, length);
  put_le32(out, 0);                  // loop start
  put_le32(out, loop ? length : 0);  // loop length
  out.push_back(static_cast<uint8_t>(volume));
  out.push_back(0);             // finetune
  out.push_back(loop ? 1 : 0);  // forward loop, 8-bit
  out.push_back(static_cast<uint8_t>(panning));
  out.push_back(0);  // relative note
  out.push_back(0);
  put_text(out, name, 22);
  int8_t last = 0;
  for (int8_t v : data) {
    out.push_back(static_cast<uint8_t>(v - last));
    last = v;
  }
}

// The song as an extended module of 4 channels, its instruments the
// samples in order, then one never played that fills the file to `size`
// bytes with quiet noise (none when the rest takes `size` already).
Bytes xm_bytes(const char* title, const std::vector<Sample>& samples,
               const std::vector<Pattern>& patterns, const std::vector<int>& order, size_t size) {
  Bytes out;
  put_text(out, "Extended Module: ", 17);
  put_text(out, title, 20);
  out.push_back(0x1A);
  put_text(out, "make_module", 20);
  put_le16(out, 0x0104);  // version
  put_le32(out, 276);     // the header's size from here
  put_le16(out, static_cast<int>(order.size()));
  put_le16(out, 0);  // restart position
  put_le16(out, kChannels);
  put_le16(out, static_cast<int>(patterns.size()));
  put_le16(out, static_cast<int>(samples.size()) + 1);
  put_le16(out, 1);    // flags: the linear frequency table
  put_le16(out, 6);    // ticks a row
  put_le16(out, 125);  // tempo
  for (size_t i = 0; i < 256; ++i) {
    out.push_back(i < order.size() ? static_cast<uint8_t>(order[i]) : 0);
  }
  // Each sample panned where the library sounds the ProTracker channel it
  // plays on: a quarter of the way from the left for the first and last
  // channels, from the right for the two between; those never played in
  // the middle.
  std::vector<int> panning(samples.size() + 1, 128);
  for (const Pattern& p : patterns) {
    put_le32(out, 9);  // the pattern header's size
    out.push_back(0);  // packing
    put_le16(out, kRows);
    put_le16(out, kRows * kChannels * 5);
    for (const auto& row : p.cell) {
      for (int ch = 0; ch < kChannels; ++ch) {
        const Cell& c = row[ch];
        out.push_back(static_cast<uint8_t>(xm_note(c.period)));
        out.push_back(static_cast<uint8_t>(c.sample));
        out.push_back(0);  // volume column
        out.push_back(static_cast<uint8_t>(c.effect));
        out.push_back(static_cast<uint8_t>(c.param));
        if (c.sample > 0) panning[static_cast<size_t>(c.sample)] = ch == 0 || ch == 3 ? 64 : 191;
      }
    }
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    put_instrument(out, s.name, s.data, s.volume, s.loop, panning[i + 1]);
  }
  const size_t headers = 263 + 40;
  std::vector<int8_t> noise;
  if (size > out.size() + headers) {
    Noise source;
    source.state = 4242u;
    noise.resize(size - out.size() - headers);
    for (int8_t& v : noise) v = static_cast<int8_t>(source.next() / 32);  // -4 to 3
  }
  put_instrument(out, "unused noise", noise, 64, false, 128);
  return out;
}

// A song: its title, patterns and order list, on all the samples.
struct Song {
  const char* title;
  std::vector<Pattern> patterns;
  std::vector<int> order;
};

std::vector<Sample> all_samples() {
  return {square_wave(), triangle_wave(), saw_wave(), snare_drum(), kick_drum(), hat()};
}

Song full_song() {
  const std::vector<Pattern> patterns = {
      compose(kDrums | kBassLine),                   // 0: beat and bass
      compose(kDrums | kBassLine | kArps),           // 1: chords join
      compose(kDrums | kBassLine | kArps | kLeadA),  // 2: first melody
      compose(kDrums | kBassLine | kArps | kLeadB),  // 3: second melody
      compose(kArps | kLeadA | kBassLine),           // 4: breakdown, no drums
      compose(kArps | kLeadB | kBassLine | kFade),   // 5: fade out
  };
  return {"quorvin by kuvo", patterns, {0, 1, 2, 3, 2, 3, 4, 1, 2, 3, 5}};
}

Song short_song() {
  // Two kicks, on rows 4 and 12 (0.96 s apart at the song's tempo, and clear
  // of the song's first moments), then a pattern break past the last order
  // after row 15: about two seconds, with onsets that a test can time.
  Pattern p{};
  put(p, 4, 0, kKick, "C-2");
  put(p, 12, 0, kKick, "C-2");
  p.cell[15][1].effect = 0xD;
  return {"quorvin test", {p}, {0}};
}

// The beat songs' kick, on channel 0 of `row`: at full volume, or at half
// (C20) with --soft.
bool soft_kicks = false;

void beat_kick(Pattern& p, int row) {
  if (soft_kicks) {
    put(p, row, 0, kKick, "C-3", 0xC, 0x20);
  } else {
    put(p, row, 0, kKick, "C-3");
  }
}

Song beat_song() {
  // A kick every 4 rows from row 0, each followed by silence: at 6 ticks of
  // 20 ms a row, a beat every 0.48 s (21,168 samples at 44.1 kHz). A pattern
  // break past the last order after row 31 ends the song at 3.84 s, eight
  // beats, so that a seamless restart keeps the beat, the first kick coming
  // 0.48 s after the last. Played an octave up, the kick's sound lasts about
  // 0.15 s: a third of a second of silence comes before every beat.
  Pattern p{};
  for (int row = 0; row < 32; row += 4) beat_kick(p, row);
  p.cell[31][1].effect = 0xD;
  return {"quorvin beat", {p}, {0}};
}

Song beat_loop_song() {
  // The beat's first four rows, a kick and three rows of silence, played
  // seven times by a pattern loop (E60 on row 0, E66 on row 3), then rows 4
  // to 7 with the eighth kick and a pattern break past the last order after
  // row 7: the same 32 rows, eight beats and 3.84 s as the beat song.
  Pattern p{};
  beat_kick(p, 0);
  beat_kick(p, 4);
  p.cell[0][1].effect = 0xE;
  p.cell[0][1].param = 0x60;
  p.cell[3][1].effect = 0xE;
  p.cell[3][1].param = 0x66;
  p.cell[7][1].effect = 0xD;
  return {"quorvin beat loop", {p}, {0}};
}

Song beat_jump_song() {
  // One kick and three rows of silence, then a position jump back to the
  // first position (B00): the song starts again every 0.48 s.
  Pattern p{};
  beat_kick(p, 0);
  p.cell[3][1].effect = 0xB;
  p.cell[3][1].param = 0x00;
  return {"quorvin beat jump", {p}, {0}};
}

}  // namespace

int main(int argc, char** argv) {
  long size = 0;
  bool noise_padding = false;
  const char* kind = nullptr;
  bool usable = argc >= 2;
  for (int i = 1; i + 1 < argc && usable; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 2 < argc) {
      size = std::strtol(argv[++i], nullptr, 10);
      usable = size >= 0;
    } else if (std::strcmp(argv[i], "--soft") == 0) {
      soft_kicks = true;
    } else if (std::strcmp(argv[i], "--noise-padding") == 0) {
      noise_padding = true;
    } else if (kind == nullptr) {
      kind = argv[i];
    } else {
      usable = false;
    }
  }
  Song (*const song)() = kind == nullptr                         ? full_song
                         : std::strcmp(kind, "--short") == 0     ? short_song
                         : std::strcmp(kind, "--beat") == 0      ? beat_song
                         : std::strcmp(kind, "--beat-loop") == 0 ? beat_loop_song
                         : std::strcmp(kind, "--beat-jump") == 0 ? beat_jump_song
                                                                 : nullptr;
  if (!usable || song == nullptr) {
    std::fprintf(stderr,
                 "usage: make_module [--short | --beat | --beat-loop | --beat-jump] [--soft] "
                 "[--size BYTES [--noise-padding]] OUT.mod\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  const Song chosen = song();
  Bytes bytes = noise_padding
                    ? xm_bytes(chosen.title, all_samples(), chosen.patterns, chosen.order,
                               static_cast<size_t>(size))
                    : module_bytes(chosen.title, all_samples(), chosen.patterns, chosen.order);
  if (static_cast<size_t>(size) > bytes.size()) bytes.resize(static_cast<size_t>(size), 0);
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror(path);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(path);
    return 1;
  }
  return 0;
}
