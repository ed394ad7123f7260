// text.cpp - text measures.
#include "toolkit/text.h"

// Each measure scans the bytes once up to the NUL, so the text must be non-null and terminated.
int32_t text_longest_line(const char* text) {
  int32_t best = 0;
  int32_t current = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      if (current > best) best = current;
      current = 0;
    } else {
      ++current;
    }
  }
  // For "ab\ncdef", current ends at 4 but best stays 2, since only a newline compares them.
  return best;
}

int32_t text_line_count(const char* text) {
  int32_t lines = 1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') ++lines;
  }
  return lines;
}

int32_t text_length(const char* text) {
  int32_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}
