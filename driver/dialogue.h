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
// and screen_height. A custom size must pass screen_size_acceptable
// (driver/settings.h): a width that fails it with a height of 1 is answered
// with "Wrong width.\n", a height that fails it with the width given with
// "Wrong height.\n", and the same value is asked again. Returns false, with
// the settings unchanged, when the input ends before a valid answer.
[[nodiscard]] bool dialogue_ask_screen(FILE* in, FILE* out);

// Asks for the frame rate until the answer is valid and sets
// frames_per_second; a custom rate must pass frame_rate_acceptable
// (driver/settings.h), or "Wrong fps.\n" asks again. Returns false when the
// input ends first.
[[nodiscard]] bool dialogue_ask_frame_rate(FILE* in, FILE* out);
