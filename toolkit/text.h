// text.h - measures of NUL-terminated texts.
//
// A text is a sequence of bytes ended by a NUL byte; the newline byte (10)
// separates lines and no other byte is special, so a carriage return counts
// as an ordinary character of its line. Lengths are signed 32-bit byte
// counts. Reading and writing whole files is toolkit/file.h.
#pragma once

#include <cstdint>

// Length of the longest line that is ended by a newline. A last line with no
// newline after it is not measured: "ab\ncdef" gives 2, "ab\ncdef\n" gives 4,
// and a text without any newline gives 0.
int32_t text_longest_line(const char* text);

// Number of newline bytes plus one, whatever the text ends with: "" gives 1,
// "a\nb\n" gives 3.
int32_t text_line_count(const char* text);

// Number of bytes before the terminating NUL.
int32_t text_length(const char* text);
