// data_search.cpp - finding the data files in their folders.
#include "driver/data_search.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "driver/options.h"

#ifndef INTRO_DATA_DIR
#error "INTRO_DATA_DIR must name the installed data folder"
#endif

// Builds candidate paths in the caller's buffer and takes the first that exists; the search and
// the missing-file report walk the same folder list, so the report names places in the order
// tried.
const char data_install_folder[] = INTRO_DATA_DIR;

namespace {

// Writes the path of `name` in `folder` to `path`; false if it does not fit.
bool join_path(const char* folder, const char* name, char* path, size_t path_size) {
  // An empty folder gets no slash, since "/name" would point at the root directory.
  const int length = folder[0] == '\0' ? std::snprintf(path, path_size, "%s", name)
                                       : std::snprintf(path, path_size, "%s/%s", folder, name);
  // The length excludes the NUL, so 4096 characters do not fit in 4096 bytes.
  return length >= 0 && static_cast<size_t>(length) < path_size;
}

}  // namespace

void data_search_init(DataSearch* search, const char* given, const char* installed) {
  search->count = 0;
  if (given != nullptr) search->folders[search->count++] = given;
  search->folders[search->count++] = "";
  search->folders[search->count++] = installed;
}

bool data_search_find(const DataSearch* search, const char* name, char* path, size_t path_size) {
  for (int32_t i = 0; i < search->count; ++i) {
    // The fit is tested first, so a truncated path never reaches access.
    if (join_path(search->folders[i], name, path, path_size) && access(path, F_OK) == 0) {
      return true;
    }
  }
  // Overwrites the last folder's failed path, still in the buffer.
  join_path("", name, path, path_size);
  return false;
}

void data_search_report_missing(const DataSearch* search, const char* name, FILE* err) {
  std::fprintf(err, "%s: %s is in none of: ", options_program_name, name);
  for (int32_t i = 0; i < search->count; ++i) {
    if (i > 0) std::fputs(", ", err);
    if (search->folders[i][0] != '\0') {
      std::fputs(search->folders[i], err);
      continue;
    }
    // With a null buffer getcwd allocates the result, hence the free, which accepts null after a
    // failure.
    char* here = getcwd(nullptr, 0);
    std::fprintf(err, "the current directory (%s)", here != nullptr ? here : "unknown");
    std::free(here);
  }
  std::fputc('\n', err);
}
