// data_search.h - where the programs find their data files.
//
// KUVOlogo.txt (and, for `intro`, balon.mod) are looked for in up to three
// folders, in this order: the folder named with --data, when given; the
// current directory; and the data folder that the build was configured to
// install into (data_install_folder). The first folder that holds an entry of
// that name wins, even if it cannot be read: reading it then reports the
// real trouble instead of quietly taking another copy.
//
// Each file is looked for once, at start-up. The logo is then read from the
// path found, once. `intro` hands the module's path to the music
// (music/music.h), which reads the file at that path at start and again at
// every restart of the song; it is not looked for again. When no folder
// holds the module, its path is the bare name, and the music reports the
// failed load itself: only a missing logo is reported by
// data_search_report_missing.
//
// Paths are built in the caller's buffers: nothing here allocates, except
// data_search_report_missing for the current directory's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The installed data folder, fixed when the build is configured: the install
// prefix's share/games/intro, such as /usr/share/games/intro.
extern const char data_install_folder[];

// Room for any path that data_search_find builds.
constexpr size_t kDataPathMax = 4096;

// The folders to search, in order. The current directory is the empty
// string, so that a file found there is named by its bare name, as it always
// was in messages.
struct DataSearch {
  const char* folders[3];
  int32_t count;
};

// Sets the search order: `given` first when it is not null, then the current
// directory, then `installed` (the programs pass data_install_folder). The
// strings are not copied; they must outlive the search.
void data_search_init(DataSearch* search, const char* given, const char* installed);

// Looks for `name` in each folder in turn. Writes the path of the first entry
// found to `path` (`path_size` bytes with its NUL) and returns true; a folder
// whose path would not fit counts as not holding it. When no folder holds it,
// writes the bare name (the current directory's path for it) and returns
// false, so that opening `path` still fails with the reason it always had.
bool data_search_find(const DataSearch* search, const char* name, char* path, size_t path_size);

// Reports on `err` that no folder holds `name`, as one line
// "PROGRAM: NAME is in none of: A, the current directory (CWD), B", PROGRAM
// being options_program_name (driver/options.h).
void data_search_report_missing(const DataSearch* search, const char* name, FILE* err);
