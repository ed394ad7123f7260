// dialogue_texts.h - what the banner and the setup dialogue print, byte for
// byte, kept once for the unit tests and the end-to-end tests alike.
#pragma once

#include <string>

namespace texts {

inline const std::string kScreenMenu =
    "\nSelect your screen:\n"
    "[1] 80x25 Linux, MS-DOS\n"
    "[2] 80x50 little font\n"
    "[3] 80x24 xterm, rxvt\n"
    "[4] 40x24 low res\n"
    "[5] other resolution\n"
    "?";
inline const std::string kRateMenu =
    "Select frames per second:\n"
    "[1] 10 fps\n"
    "[2] 20 fps\n"
    "[3] 25 fps\n"
    "[4] 50 fps\n"
    "[5] other fps\n"
    "?";
inline const std::string kWidthPrompt = "Width (columns) ?";
inline const std::string kHeightPrompt = "Height (lines) ?";
inline const std::string kRatePrompt = "Frames per second (fps) ?";

// The banner in the given colours (ANSI select-graphic-rendition sequences).
inline std::string banner(const std::string& title_colour, const std::string& hint_colour) {
  return title_colour +
         "Quorvin Demo.\nA text-mode intro by KUVO, first shown on 2026-12-15.\33[0m\n\n" +
         hint_colour + "To end intro press Ctrl-c.\33[0m\n\n";
}

}  // namespace texts
