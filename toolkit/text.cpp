// text.cpp - text measures and whole-file reading and writing.
#include "toolkit/text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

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

int32_t file_size(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return -1;
  // A directory opens for reading on Linux but has no size to speak of.
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return -1;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  const int saved_errno = errno;
  std::fclose(file);
  if (size < 0) {
    errno = saved_errno;
    return -1;
  }
  if (size > std::numeric_limits<int32_t>::max() - 1) {
    errno = EFBIG;
    return -1;
  }
  return static_cast<int32_t>(size);
}

char* file_read_all(const char* path) {
  const int32_t size = file_size(path);
  if (size < 0) return nullptr;
  auto* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
  if (buffer == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::free(buffer);
    return nullptr;
  }
  std::fread(buffer, 1, static_cast<size_t>(size), file);
  const bool failed = std::ferror(file) != 0;
  const int saved_errno = errno;
  std::fclose(file);
  if (failed) {
    std::free(buffer);
    errno = saved_errno != 0 ? saved_errno : EIO;
    return nullptr;
  }
  return buffer;
}

bool file_write_all(const char* text, const char* path) {
  const auto length = static_cast<size_t>(text_length(text));
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(text, 1, length, file) == length;
  int saved_errno = errno;
  if (std::fclose(file) != 0 && ok) {  // a full disk may show only here
    ok = false;
    saved_errno = errno;
  }
  if (!ok) errno = saved_errno != 0 ? saved_errno : EIO;
  return ok;
}
