// fd_stream.h - standard input and output that never lose a byte.
//
// A descriptor may be shared with another program that made it non-blocking,
// a reader may be slow, a signal may interrupt a transfer. The C library's
// own streams give up on such a descriptor and drop what they buffered; the
// operations here carry on instead: writes loop over partial writes, retry
// when interrupted and wait with poll for room; reads wait with poll for
// input. Only a failure for good (a closed pipe with SIGPIPE ignored, a full
// disk, a descriptor that cannot be read or written at all) ends them, and
// that failure is kept with its reason.
//
// An FdStream wraps a descriptor as a stdio FILE, so the dialogue and
// canvas_present write to it like to any stream. It neither owns nor closes
// the descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

struct FdStream {
  FILE* file;    // the stream to read or write through
  int fd;        // the descriptor under it (not owned)
  int error;     // errno of the failure that stopped it; 0 while all is well
  char* buffer;  // a writer's buffer (owned); null for a reader
};

// --- Whole transfers ----------------------------------------------------------

// Writes all `size` bytes to `fd`. Returns true when every byte went out;
// false, with errno set, when the descriptor failed for good. A write that
// takes no byte and reports no error is such a failure (ENOSPC): it is not
// tried again.
[[nodiscard]] bool fd_write_all(int fd, const void* bytes, size_t size);

// Reads at most `size` bytes (size > 0) from `fd`, waiting until some input
// or the end of it is there. Returns the count read, 0 at the end of input,
// or -1 with errno set when the descriptor cannot be read.
[[nodiscard]] ssize_t fd_read_some(int fd, void* bytes, size_t size);

// --- Streams ------------------------------------------------------------------

// A fully buffered stream that writes to `fd` through fd_write_all, in
// pieces of at most `buffer_size` bytes (a frame smaller than that leaves
// in one write when the stream is flushed after it). The first failure is
// kept in `error`, the stream's error indicator is set (ferror) and every
// later write fails at once. Returns null when memory runs out.
[[nodiscard]] FdStream* fdstream_open_writer(int fd, size_t buffer_size);

// A stream that reads from `fd` through fd_read_some. A read failure is
// kept in `error` and shows as the stream's error indicator (ferror); the
// end of input shows as its end-of-file indicator (feof). Returns null when
// memory runs out.
[[nodiscard]] FdStream* fdstream_open_reader(int fd);

// Closes the stream (flushing what a writer still holds) and releases the
// record; the descriptor stays open. Does nothing with null.
void fdstream_close(FdStream* stream);
