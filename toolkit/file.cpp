// file.cpp - whole-file reading and writing.
#include "toolkit/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t kLargestFile = std::numeric_limits<int32_t>::max() - 1;

FileData failed(FileFailure failure, int error) { return {nullptr, 0, failure, error}; }

// Reads `fd` to its end into a buffer that grows as needed, keeping room for
// a NUL after the bytes. More than `limit` bytes fail with kTooLarge.
FileData read_to_end(int fd, int32_t limit, size_t expected) {
  size_t capacity = std::min(expected, static_cast<size_t>(limit)) + 1;
  auto* bytes = static_cast<char*>(std::malloc(capacity + 1));
  if (bytes == nullptr) return failed(FileFailure::kSystem, ENOMEM);
  size_t size = 0;
  for (;;) {
    if (size == capacity) {
      // Full: the file is larger than it said (a /proc file says 0).
      if (capacity > static_cast<size_t>(limit)) {
        std::free(bytes);
        return failed(FileFailure::kTooLarge, EFBIG);
      }
      capacity = std::min(capacity * 2, static_cast<size_t>(limit) + 1);
      auto* larger = static_cast<char*>(std::realloc(bytes, capacity + 1));
      if (larger == nullptr) {
        std::free(bytes);
        return failed(FileFailure::kSystem, ENOMEM);
      }
      bytes = larger;
    }
    const ssize_t got = read(fd, bytes + size, capacity - size);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      std::free(bytes);
      return failed(FileFailure::kSystem, error);
    }
    size += static_cast<size_t>(got);
  }
  bytes[size] = '\0';  // at most `limit` bytes: one more ended in kTooLarge above

  return {bytes, static_cast<int32_t>(size), FileFailure::kNone, 0};
}

}  // namespace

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

FileData file_load(const char* path, int32_t limit) {
  limit = std::clamp(limit, 0, kLargestFile);
  // Without blocking: opening a FIFO for reading would wait for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(FileFailure::kSystem, errno);
  struct stat info {};
  FileData data{};
  if (fstat(fd, &info) != 0) {
    data = failed(FileFailure::kSystem, errno);
  } else if (S_ISDIR(info.st_mode)) {
    data = failed(FileFailure::kSystem, EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    data = failed(FileFailure::kNotRegular, EINVAL);
  } else if (info.st_size > limit) {
    data = failed(FileFailure::kTooLarge, EFBIG);
  } else {
    data = read_to_end(fd, limit, static_cast<size_t>(info.st_size));
  }
  close(fd);
  return data;
}

const char* file_failure_text(const FileData& data) {
  switch (data.failure) {
    case FileFailure::kNone:
      return "";
    case FileFailure::kSystem:
      return std::strerror(data.error);
    case FileFailure::kNotRegular:
      return "not a regular file";
    case FileFailure::kTooLarge:
      return "too large";
  }
  return "";
}

char* file_read_all(const char* path) {
  const FileData data = file_load(path, kLargestFile);
  if (data.bytes == nullptr) errno = data.error;
  return data.bytes;
}

bool file_write_all(const char* text, const char* path) {
  const size_t length = std::strlen(text);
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
