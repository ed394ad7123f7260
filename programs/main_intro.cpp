// main_intro.cpp - `intro`: the intro with its music.
#include "driver/data_search.h"
#include "driver/intro.h"
#include "driver/options.h"
#include "music/music.h"

namespace {

// Where the module was found; the music reads it again at every restart.
char module_path[kDataPathMax];

}  // namespace

int main(int argc, char* argv[]) {
  Options options{};
  const int status = intro_begin(argc, argv, &options);
  if (status != kOptionsRun) return status;
  DataSearch search{};
  data_search_init(&search, options.data_folder, data_install_folder);
  data_search_find(&search, "balon.mod", module_path, sizeof module_path);
  music_module_path = module_path;
  music_start();
  constexpr IntroVariant kWithMusic = {"\33[33m", "\33[34m", music_wait};
  const int result = intro_run(kWithMusic, options);
  music_stop();
  return result;
}
