// main_silent.cpp - `intro-silent`: the intro without music.
#include <unistd.h>

#include "driver/intro.h"
#include "driver/settings.h"

namespace {

// The frame wait: a plain sleep of one period (none for a period of 0).
void sleep_one_period() {
  if (frame_period_us > 0) usleep(static_cast<useconds_t>(frame_period_us));
}

}  // namespace

int main() {
  constexpr IntroVariant kSilent = {"\33[35m", "\33[31m", sleep_one_period};
  return intro_run(kSilent);
}
