/* floor.c - the floor of the intro's output path: ready-made frames of the
 * intro's size and format, each handed to the kernel in one write(2), with
 * nothing composed between them. What the intro spends beyond this program's
 * time is what composing and printing its frames costs.
 *
 * Usage: floor WIDTH HEIGHT [FPS]
 * Writes frames to standard output until a write fails (the reader closed
 * the pipe). FPS 0 or no FPS: no wait between frames; otherwise a sleep of
 * 1000000 / FPS microseconds after each frame, as the intro waits. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Writes all `size` bytes; a blocking pipe takes them in one call. */
static int write_frame(const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t done = write(1, bytes, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    bytes += done;
    size -= (size_t)done;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: floor WIDTH HEIGHT [FPS]\n");
    return 2;
  }
  long width = atol(argv[1]);
  long height = atol(argv[2]);
  long fps = argc > 3 ? atol(argv[3]) : 0;
  if (width < 1 || height < 1 || fps < 0) return 2;
  /* One frame in the intro's format (a newline, then width - 1 bytes a
   * row, rows joined by newlines), made once and written again and again. */
  size_t size = (size_t)width * (size_t)height;
  char* frame = malloc(size);
  if (frame == NULL) return 1;
  char* at = frame;
  for (long y = 0; y < height; ++y) {
    *at++ = '\n';
    for (long x = 0; x < width - 1; ++x) *at++ = ((x + y) & 3) == 0 ? '.' : ' ';
  }
  useconds_t period = fps > 0 ? (useconds_t)(1000000 / fps) : 0;
  for (;;) {
    if (write_frame(frame, size) != 0) return 0;
    if (period > 0) usleep(period);
  }
}
