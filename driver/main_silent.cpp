// main_silent.cpp - `intro-silent`: the intro without music.
#include "driver/intro.h"
#include "driver/schedule.h"

int main() {
  intro_fill_standard_descriptors();
  constexpr IntroVariant kSilent = {"\33[35m", "\33[31m", schedule_sleep_until};
  return intro_run(kSilent);
}
