// dialogue.h - the banner and the setup dialogue on the terminal.
//
// The dialogue asks for a screen size and a frame rate, one menu each, and
// stores the answers in the settings (driver/settings.h): screen_width,
// screen_height and frames_per_second. It leaves frame_period_us to the
// caller. A menu answer is the first
// character of its line; the rest of the line is thrown away. Numbers are
// plain decimal digits; the first other character ends them.
//
// Every function reads from `in` and writes to `out`, so the whole dialogue
// runs the same on the terminal and on in-memory streams.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/settings.h"

// Prints the title block in `title_colour` and the Ctrl-c line in
// `hint_colour` (ANSI select-graphic-rendition sequences).
void dialogue_print_banner(FILE* out, const char* title_colour, const char* hint_colour);

// Asks for the screen size until the answer is valid and sets screen_width
// and screen_height. A custom size is accepted only when every cell of it can
// be counted in a signed 32-bit value; a height that makes too many cells is
// answered with "Wrong height.\n" like a height of 0. Returns false, with
// the settings unchanged, when the input ends before a valid answer.
[[nodiscard]] bool dialogue_ask_screen(FILE* in, FILE* out);

// Asks for the frame rate until the answer is valid and sets
// frames_per_second. Returns false when the input ends first.
[[nodiscard]] bool dialogue_ask_frame_rate(FILE* in, FILE* out);
