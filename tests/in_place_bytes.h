// in_place_bytes.h - the sequences of the display in place (driver/display.h),
// written out here rather than taken from the display, so that a change of
// them shows as a failure of the tests that read a terminal.
#pragma once

#include <string>
#include <string_view>

namespace in_place {

// The screen taken: the alternate screen, the cursor hidden, bracketed paste on.
inline const std::string kTake = "\33[?1049h\33[?25l\33[?2004h";
// The terminal given back: a frame's mark ended, bracketed paste off, the
// normal screen, the cursor shown.
inline const std::string kGiveBack = "\33[?2026l\33[?2004l\33[?1049l\33[?25h";
// The marks around each frame.
inline const std::string kFrameStart = "\33[?2026h";
inline const std::string kFrameEnd = "\33[?2026l";

// The takes (T) and give-backs (G) of the terminal in `bytes`, in order:
// what a run in place did with it, whatever the kernel dropped of the
// frames (a typed Ctrl-C or Ctrl-Z throws away the output not read yet).
inline std::string takes_and_give_backs(std::string_view bytes) {
  std::string events;
  for (size_t at = bytes.find('\33'); at != std::string_view::npos;
       at = bytes.find('\33', at + 1)) {
    if (bytes.substr(at, kTake.size()) == kTake) events += 'T';
    if (bytes.substr(at, kGiveBack.size()) == kGiveBack) events += 'G';
  }
  return events;
}

}  // namespace in_place
