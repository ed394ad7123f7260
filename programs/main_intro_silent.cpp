// main_intro_silent.cpp - `intro-silent`: the intro without music.
#include "driver/intro.h"
#include "driver/options.h"
#include "toolkit/clock.h"

// Parses the options, then gives intro_run two terminal colours and a plain clock sleep as the
// frame wait; any other status ends the process.
int main(int argc, char* argv[]) {
  Options options{};
  const int status = intro_begin(argc, argv, &options);
  if (status != kOptionsRun) return status;
  constexpr IntroVariant kSilent = {"\33[35m", "\33[31m", clock_sleep_until};
  return intro_run(kSilent, options);
}
