// Tests of where the data files are found: three folders in a fixed order.
#include "driver/data_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/options.h"
#include "tests/process.h"

namespace {

// Three folders, "given", "current" and "installed", in a fresh folder; the
// test runs in "current" and goes back where it was at the end.
class DataSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"given", "current", "installed"}) {
      ASSERT_EQ(mkdir(folder_path(folder).c_str(), 0755), 0);
    }
    char* here = getcwd(nullptr, 0);
    ASSERT_NE(here, nullptr);
    previous_ = here;
    std::free(here);
    ASSERT_EQ(chdir(folder_path("current").c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_.c_str()), 0); }

  std::string folder_path(const std::string& folder) const { return root_.path() + "/" + folder; }
  void put_logo(const std::string& folder) const {
    root_.write(folder + "/KUVOlogo.txt", "logo in " + folder + "\n");
  }

  TempFolder root_;
  std::string previous_;
};

TEST_F(DataSearchTest, FirstFolderHoldingTheFileWins) {
  struct Case {
    const char* name;
    bool with_given;         // --data given
    const char* holding[3];  // folders that hold the logo
    const char* found;       // the folder expected, "" for the current one
  } const cases[] = {
      {"only installed", false, {"installed"}, "installed"},
      {"current before installed", false, {"current", "installed"}, ""},
      {"given before current", true, {"given", "current", "installed"}, "given"},
      {"given without it", true, {"current", "installed"}, ""},
      {"given and installed", true, {"given", "installed"}, "given"},
      {"installed after an empty given", true, {"installed"}, "installed"},
  };
  for (const Case& c : cases) {
    for (const char* folder : {"given", "current", "installed"}) {
      std::remove((folder_path(folder) + "/KUVOlogo.txt").c_str());
    }
    for (const char* folder : c.holding) {
      if (folder != nullptr) put_logo(folder);
    }
    const std::string given = folder_path("given");
    const std::string installed = folder_path("installed");
    DataSearch search{};
    data_search_init(&search, c.with_given ? given.c_str() : nullptr, installed.c_str());
    char path[kDataPathMax];
    ASSERT_TRUE(data_search_find(&search, "KUVOlogo.txt", path, sizeof path)) << c.name;
    const std::string expected =
        c.found[0] == '\0' ? std::string("KUVOlogo.txt") : folder_path(c.found) + "/KUVOlogo.txt";
    EXPECT_EQ(path, expected) << c.name;
    EXPECT_EQ(read_file(path), std::string("logo in ") + (c.found[0] ? c.found : "current") + "\n")
        << c.name;
  }
}

TEST_F(DataSearchTest, AnEntryThatCannotBeReadStillWins) {
  ASSERT_EQ(mkdir((folder_path("current") + "/KUVOlogo.txt").c_str(), 0755), 0);
  put_logo("installed");
  const std::string installed = folder_path("installed");
  DataSearch search{};
  data_search_init(&search, nullptr, installed.c_str());
  char path[kDataPathMax];
  ASSERT_TRUE(data_search_find(&search, "KUVOlogo.txt", path, sizeof path));
  EXPECT_STREQ(path, "KUVOlogo.txt");
}

TEST_F(DataSearchTest, NowhereGivesTheBareNameAndTheMessageNamesEveryPlace) {
  const std::string given = folder_path("given");
  const std::string installed = folder_path("installed");
  DataSearch search{};
  data_search_init(&search, given.c_str(), installed.c_str());
  char path[kDataPathMax];
  EXPECT_FALSE(data_search_find(&search, "balon.mod", path, sizeof path));
  EXPECT_STREQ(path, "balon.mod");

  char* bytes = nullptr;
  size_t size = 0;
  FILE* err = open_memstream(&bytes, &size);
  data_search_report_missing(&search, "balon.mod", err);
  std::fclose(err);
  const std::string message(bytes, size);
  std::free(bytes);
  EXPECT_EQ(message, std::string(options_program_name) + ": balon.mod is in none of: " + given +
                         ", the current directory (" + folder_path("current") + "), " + installed +
                         "\n");
}

// The given folder's path does not fit, and what would fit of it names a
// file that is there: the folder is passed over all the same, and the file
// is never taken for the logo.
TEST_F(DataSearchTest, AFolderWhosePathDoesNotFitIsPassedOver) {
  put_logo("given");
  put_logo("installed");
  // Room for the installed folder's path, not for the longer given one.
  const std::string given = folder_path("given") + "/../given";
  const std::string installed = folder_path("installed");
  const size_t room = installed.size() + sizeof "/KUVOlogo.txt";
  const std::string given_logo = given + "/KUVOlogo.txt";
  ASSERT_LT(room, given_logo.size() + 1);
  const std::string cut = given_logo.substr(0, room - 1);  // what fits, with the NUL
  ASSERT_EQ(cut.rfind(given + "/", 0), 0u) << "the cut must fall within the file's name";
  root_.write("given/" + cut.substr(given.size() + 1), "not the logo\n");
  DataSearch search{};
  data_search_init(&search, given.c_str(), installed.c_str());
  char path[kDataPathMax];
  ASSERT_TRUE(data_search_find(&search, "KUVOlogo.txt", path, room));
  EXPECT_EQ(path, installed + "/KUVOlogo.txt");
}

}  // namespace
