// file.h - whole files read into memory and written from a text.
//
// A file is loaded whole, in one buffer ended by a NUL byte, so that it can
// be used as a text (toolkit/text.h). Sizes are signed 32-bit byte counts.
#pragma once

#include <cstdint>

// Size of the file at `path` in bytes, measured by seeking to its end.
// Returns -1 with errno set when the file cannot be opened, is a directory
// (EISDIR), or is 2^31 - 1 bytes or larger (EFBIG). The programs do not use
// it; it stays part of the toolkit.
[[nodiscard]] int32_t file_size(const char* path);

// Why a file could not be loaded.
enum class FileFailure {
  kNone,        // it was loaded
  kSystem,      // the system refused: `error` holds errno
  kNotRegular,  // a FIFO, a device, a socket: nothing to read whole
  kTooLarge,    // more bytes than the limit
};

// A whole file in memory.
struct FileData {
  char* bytes;          // `size` bytes and a NUL after them; the caller frees it; null on failure
  int32_t size;         // bytes read
  FileFailure failure;  // kNone when `bytes` is set
  int error;            // errno, for kSystem
};

// Loads the whole regular file at `path`, at most `limit` bytes (0 <= limit
// < 2^31 - 1). The file is opened once, without blocking, so a FIFO can
// never hold the caller up; it must be a regular file, and it is read to
// its very end whatever size the system reports, so files of /proc load
// whole. A directory fails with the system's EISDIR. Never fails silently:
// every failure is in `failure` (and `error`).
[[nodiscard]] FileData file_load(const char* path, int32_t limit);

// What went wrong with a load, in words for the user: the system's own
// text, "not a regular file", or "too large". "" when nothing did.
const char* file_failure_text(const FileData& data);

// Reads the whole regular file at `path` into a new buffer of size + 1
// bytes, the last of them 0, so the result is always a NUL-terminated text.
// The caller owns the buffer and releases it with free(). Returns null with
// errno set when the file cannot be opened or read, is not a regular file
// (EINVAL; EISDIR for a directory), or is 2^31 - 1 bytes or larger (EFBIG),
// or memory runs out. The programs load files with file_load; they do not
// use this, which stays part of the toolkit.
[[nodiscard]] char* file_read_all(const char* path);

// Writes the bytes of `text` (without its NUL) to the file at `path`,
// creating it or emptying an existing one. Returns false with errno set when
// the file cannot be created or written completely. The programs do not use
// it; it stays part of the toolkit.
[[nodiscard]] bool file_write_all(const char* text, const char* path);
