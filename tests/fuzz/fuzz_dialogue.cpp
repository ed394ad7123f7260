// Fuzz target: any bytes on the dialogue's input. The dialogue must end, and
// when it is answered it must have chosen a usable size and rate.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "driver/dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  FILE* in =
      size == 0 ? std::fopen("/dev/null", "r") : fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (in == nullptr) return 0;
  screen_width = screen_height = frames_per_second = -1;
  if (dialogue_ask_screen(in, sink)) {
    if (screen_width < 1 || screen_height < 1 ||
        int64_t{screen_width} * screen_height > std::numeric_limits<int32_t>::max()) {
      std::abort();
    }
    if (dialogue_ask_frame_rate(in, sink) && frames_per_second < 1) std::abort();
  } else if (screen_width != -1 || screen_height != -1) {
    std::abort();  // an unanswered dialogue sets nothing
  }
  std::fclose(in);
  return 0;
}
