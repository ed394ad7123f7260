// fd_stream.cpp - descriptor transfers that wait instead of losing bytes.
#include "toolkit/fd_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Waits until `fd` is ready for `events`. Returns false, with errno set, when
// it cannot even be waited for.
bool wait_until_ready(int fd, short events) {
  pollfd ready = {fd, events, 0};
  while (poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

ssize_t write_to_stream(void* cookie, const char* bytes, size_t size) {
  auto* stream = static_cast<FdStream*>(cookie);
  if (stream->error != 0) return 0;
  if (!fd_write_all(stream->fd, bytes, size)) {
    stream->error = errno != 0 ? errno : EIO;
    return 0;  // less than asked: the stream sets its error indicator
  }
  return static_cast<ssize_t>(size);
}

ssize_t read_from_stream(void* cookie, char* bytes, size_t size) {
  auto* stream = static_cast<FdStream*>(cookie);
  const ssize_t got = fd_read_some(stream->fd, bytes, size);
  if (got < 0) stream->error = errno != 0 ? errno : EIO;
  return got;
}

// The descriptor belongs to the caller; fdstream_close releases the record.
int keep_descriptor(void*) { return 0; }

FdStream* open_stream(int fd, const char* mode, cookie_io_functions_t functions) {
  auto* stream = static_cast<FdStream*>(std::calloc(1, sizeof(FdStream)));
  if (stream == nullptr) return nullptr;
  stream->fd = fd;
  stream->file = fopencookie(stream, mode, functions);
  if (stream->file == nullptr) {
    std::free(stream);
    return nullptr;
  }
  return stream;
}

}  // namespace

bool fd_write_all(int fd, const void* bytes, size_t size) {
  const auto* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = write(fd, next, size);
    if (written > 0) {
      next += written;
      size -= static_cast<size_t>(written);
    } else if (written == 0) {
      // Nothing taken and no reason given: asking again would only loop.
      // Taken as a device with no room left, as coreutils' full_write does.
      errno = ENOSPC;
      return false;
    } else if (errno == EAGAIN) {
      if (!wait_until_ready(fd, POLLOUT)) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

ssize_t fd_read_some(int fd, void* bytes, size_t size) {
  for (;;) {
    const ssize_t got = read(fd, bytes, size);
    if (got >= 0) return got;
    if (errno == EAGAIN) {
      if (!wait_until_ready(fd, POLLIN)) return -1;
    } else if (errno != EINTR) {
      return -1;
    }
  }
}

FdStream* fdstream_open_writer(int fd, size_t buffer_size) {
  FdStream* stream = open_stream(fd, "w", {nullptr, write_to_stream, nullptr, keep_descriptor});
  if (stream == nullptr) return nullptr;
  // A buffer of our own, since stdio would pick its own size for a null
  // one; set before the stream's first use, as stdio requires.
  stream->buffer = static_cast<char*>(std::malloc(buffer_size));
  if (stream->buffer == nullptr ||
      std::setvbuf(stream->file, stream->buffer, _IOFBF, buffer_size) != 0) {
    fdstream_close(stream);
    return nullptr;
  }
  return stream;
}

FdStream* fdstream_open_reader(int fd) {
  return open_stream(fd, "r", {read_from_stream, nullptr, nullptr, keep_descriptor});
}

void fdstream_close(FdStream* stream) {
  if (stream == nullptr) return;
  std::fclose(stream->file);
  std::free(stream->buffer);
  std::free(stream);
}
