// main_music.cpp - `intro`: the intro with its music.
#include "driver/intro.h"
#include "music/music.h"

int main() {
  intro_fill_standard_descriptors();
  music_start();
  constexpr IntroVariant kWithMusic = {"\33[33m", "\33[34m", music_wait};
  return intro_run(kWithMusic);
}
