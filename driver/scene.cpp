// scene.cpp - the message, the flat wave and the three scene objects.
#include "driver/scene.h"

#include <array>
#include <string_view>

#include "toolkit/cycle_cursor.h"
#include "toolkit/text.h"

namespace {

// The message's pieces, in the order they scroll past. Long pieces are
// written as several adjacent literals.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
constexpr std::string_view kPieces[] = {
    R"(KUVO #KV-0117: "Quorvin" demo.)",
    "Date: 20261215",
    "This little intro shows how to make a useful, portable program. It is "
    "written in an object-oriented way and uses only the standard abilities "
    "of its language to put graphics on screen like a movie. It uses no "
    "curses nor any other graphics library. This makes its code most "
    "portable. Enjoy it!!!",
    "Press Ctrl-C to leave the intro.",
    "Visit the KUVO group: https://example.org",
    "Email: intro@example.org",
    "Greetings go to: scene.org, pouet.net, demozoo.org, the Debian project, "
    "the GNU project, the MikMod team, the OpenMPT crew, the Linux kernel "
    "devs,...",
    "Universal Declaration of Human Rights, 1948-12-10, by the UN General "
    "Assembly: Art. 18: Everyone has the right to freedom of thought, "
    "conscience and religion; this right includes freedom to change his "
    "religion or belief, and freedom, either alone or in community with "
    "others and in public or private, to manifest his religion or belief in "
    "teaching, practice, worship and observance.",
    "Code, logo and music: the KUVO crew, that is Rasterhound, Null Vector "
    "and Paper Moth, typing in a cold kitchen. Thanks for watching, and see "
    "you soon!",
};
// NOLINTEND(bugprone-suspicious-missing-comma)
constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

// Blank runs of the layout: before the first piece, between two pieces (one
// shorter run after the seventh), after the last.
constexpr size_t kLeadingSpaces = 100;
constexpr size_t kSpacesBetween = 21;
constexpr size_t kShorterRunAfter = 7;  // pieces 7 and 8 stand 20 apart
constexpr size_t kTrailingSpaces = 101;

constexpr size_t spaces_after(size_t piece) {
  if (piece + 1 == kPieceCount) return kTrailingSpaces;
  return piece + 1 == kShorterRunAfter ? kSpacesBetween - 1 : kSpacesBetween;
}

constexpr size_t message_length() {
  size_t length = kLeadingSpaces;
  for (size_t i = 0; i < kPieceCount; ++i) length += kPieces[i].size() + spaces_after(i);
  return length;
}

// The laid-out message, built at compile time, NUL-terminated.
constexpr std::array<char, message_length() + 1> lay_out_message() {
  std::array<char, message_length() + 1> text{};
  size_t at = 0;
  for (size_t n = 0; n < kLeadingSpaces; ++n) text[at++] = ' ';
  for (size_t i = 0; i < kPieceCount; ++i) {
    for (char c : kPieces[i]) text[at++] = c;
    for (size_t n = 0; n < spaces_after(i); ++n) text[at++] = ' ';
  }
  text[at] = '\0';
  return text;
}

constexpr auto kMessage = lay_out_message();

// Puts a new cursor over `data` into `*field`, releasing the one it held.
bool replace_cursor(CycleCursor** field, const void* data, int32_t element_size, int32_t count) {
  CycleCursor* cursor = cursor_new_over(data, element_size, count, 1);
  if (cursor == nullptr) return false;
  cursor_free(*field);
  *field = cursor;
  return true;
}

// A scroller of the message with no sideways wave; `flat` also takes away
// its row wave. scene_fit puts it on its row.
WaveScroller* message_scroller(bool flat) {
  WaveScroller* scroller = scroller_new();
  if (scroller == nullptr) return nullptr;
  const bool made =
      replace_cursor(&scroller->wave_x_cursor, flat_wave, 4, flat_wave_count) &&
      (!flat || replace_cursor(&scroller->wave_y_cursor, flat_wave, 4, flat_wave_count)) &&
      replace_cursor(&scroller->text_cursor, scroll_message, 1, text_length(scroll_message));
  if (!made) {
    scroller_free(scroller);
    return nullptr;
  }
  return scroller;
}

}  // namespace

const char* const scroll_message = kMessage.data();

const int32_t flat_wave[160] = {};
const int32_t flat_wave_count = sizeof flat_wave / sizeof flat_wave[0];

WaveScroller* upper_scroller = nullptr;
WaveScroller* bottom_scroller = nullptr;
LineGrid* dot_grid = nullptr;

bool scene_make() {
  if (current_canvas == nullptr) return false;
  upper_scroller = message_scroller(false);
  if (upper_scroller != nullptr) bottom_scroller = message_scroller(true);
  if (bottom_scroller != nullptr) dot_grid = grid_new();
  if (dot_grid == nullptr) {
    scene_free();
    return false;
  }
  dot_grid->hline_char = '.';
  dot_grid->vline_char = '.';
  scene_fit();
  return true;
}

void scene_fit() {
  const Canvas* canvas = dot_grid->canvas;
  const int32_t width = canvas->width;
  const int32_t height = canvas->height;
  upper_scroller->y = static_cast<int32_t>(int64_t{height} * 3 / 4);
  bottom_scroller->y = height - 1;
  for (WaveScroller* scroller : {upper_scroller, bottom_scroller}) {
    scroller->width = width;
    scroller->height = height;
  }
  dot_grid->width = width;
  dot_grid->height = height;
}

void scene_free() {
  scroller_free(upper_scroller);
  scroller_free(bottom_scroller);
  grid_free(dot_grid);
  upper_scroller = nullptr;
  bottom_scroller = nullptr;
  dot_grid = nullptr;
}
