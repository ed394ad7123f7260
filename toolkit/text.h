// text.h - measures of NUL-terminated texts, and whole-file reading and writing.
//
// A text is a sequence of bytes ended by a NUL byte; the newline byte (10)
// separates lines and no other byte is special, so a carriage return counts
// as an ordinary character of its line. Lengths and sizes are signed 32-bit
// byte counts.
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

// Size of the file at `path` in bytes, measured by seeking to its end.
// Returns -1 with errno set when the file cannot be opened, is a directory
// (EISDIR), or is 2 GiB or larger (EFBIG).
[[nodiscard]] int32_t file_size(const char* path);

// Reads the whole file at `path` into a new buffer of size + 1 bytes, the
// last of them 0, so the result is always a NUL-terminated text; if fewer
// bytes arrive than the size promised, the rest stays zero. The caller owns
// the buffer and releases it with free(). Returns null with errno set when
// the file cannot be measured, opened or read, or memory runs out.
[[nodiscard]] char* file_read_all(const char* path);

// Writes the bytes of `text` (without its NUL) to the file at `path`,
// creating it or emptying an existing one. Returns false with errno set when
// the file cannot be created or written completely.
[[nodiscard]] bool file_write_all(const char* text, const char* path);
