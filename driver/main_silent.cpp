// main_silent.cpp - `intro-silent`: the intro without music.
#include <unistd.h>

#include "driver/intro.h"
#include "driver/options.h"
#include "driver/schedule.h"
#include "driver/settings.h"

int main(int argc, char* argv[]) {
  intro_fill_standard_descriptors();
  // Goes before options_parse, so that --size is checked against the limit fitted to this machine.
  settings_fit_machine();
  Options options{};
  const int status = options_parse(&options, argc, argv, STDOUT_FILENO, stdout, stderr);
  // kOptionsRun is -1, so 0 (--help) and 2 (usage error) end the program here.
  if (status != kOptionsRun) return status;
  constexpr IntroVariant kSilent = {"\33[35m", "\33[31m", schedule_sleep_until};
  return intro_run(kSilent, options);
}
