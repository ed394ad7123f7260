// The pictures of docs/effects.md: made again by tools/effect_pictures from
// the real code, they are the page's, byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/process.h"

namespace {

const std::string kPage = INTRO_SOURCE_DIR "/docs/effects.md";
const std::string kTool = INTRO_BUILD_DIR "/tools/effect_pictures";
const std::string kMarker = "<!-- picture: ";

// The pictures of a page, by name: the fenced block right after each marker
// line "<!-- picture: NAME -->", fences included; a marker with no block
// after it maps to "".
std::map<std::string, std::string> pictures_of(const std::string& page) {
  std::map<std::string, std::string> pictures;
  for (size_t at = page.find(kMarker); at != std::string::npos; at = page.find(kMarker, at + 1)) {
    if (at != 0 && page[at - 1] != '\n') continue;
    const size_t name_end = page.find(" -->\n", at);
    if (name_end == std::string::npos) break;
    const std::string name = page.substr(at + kMarker.size(), name_end - at - kMarker.size());
    const size_t start = name_end + 5;
    std::string block;
    if (page.compare(start, 8, "```text\n") == 0) {
      const size_t end = page.find("\n```\n", start);
      if (end != std::string::npos) block = page.substr(start, end + 5 - start);
    }
    EXPECT_EQ(pictures.count(name), 0U) << "two pictures named " << name;
    pictures[name] = block;
  }
  return pictures;
}

ProgramRun run_tool(const std::vector<std::string>& arguments) {
  ProgramOptions o;
  o.program = kTool;
  o.arguments = arguments;
  o.folder = INTRO_BUILD_DIR;
  o.out_limit = size_t{1} << 24;
  return run_program(o);
}

TEST(Docs, PicturesMatchTheGuide) {
  const ProgramRun run = run_tool({});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::map<std::string, std::string> made = pictures_of(run.out);
  const std::map<std::string, std::string> written = pictures_of(read_file(kPage));
  ASSERT_FALSE(made.empty()) << run.out;
  for (const auto& [name, picture] : made) {
    const auto page = written.find(name);
    if (page == written.end()) {
      ADD_FAILURE() << "docs/effects.md has no picture " << name << "; the code draws:\n"
                    << picture;
      continue;
    }
    EXPECT_EQ(page->second, picture)
        << "the picture " << name << " of docs/effects.md is not what the code draws now "
        << "(build/tools/effect_pictures --update docs/effects.md writes it in)";
  }
  for (const auto& entry : written) {
    EXPECT_EQ(made.count(entry.first), 1U)
        << "docs/effects.md shows a picture " << entry.first << " that the tool does not make";
  }
}

// --update writes every picture back into a page whose pictures are stale
// or missing, and leaves the rest of the page as it was.
TEST(Docs, UpdateWritesThePicturesIntoThePage) {
  const std::string page = read_file(kPage);
  const size_t grid = page.find(kMarker + "grid-frames -->\n```text\n");
  ASSERT_NE(grid, std::string::npos);
  std::string stale = page;
  stale[page.find('|', grid) + 1] = '#';  // a cell of the picture changed
  const size_t star = stale.find(kMarker + "star-burst -->\n");
  ASSERT_NE(star, std::string::npos);
  const size_t star_block = star + kMarker.size() + std::string("star-burst -->\n").size();
  stale.erase(star_block, stale.find("\n```\n", star_block) + 5 - star_block);  // no block
  ASSERT_NE(stale, page);
  TempFolder folder;
  folder.write("effects.md", stale);
  const ProgramRun run = run_tool({"--update", folder.path() + "/effects.md"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(folder.path() + "/effects.md"), page);
}

// A page without one of the pictures' markers is refused, and left alone.
TEST(Docs, UpdateRefusesAPageWithoutAMarker) {
  std::string page = read_file(kPage);
  const size_t badge = page.find(kMarker + "badge-bob -->");
  ASSERT_NE(badge, std::string::npos);
  page.replace(badge, kMarker.size(), "<!-- drawing: ");
  TempFolder folder;
  folder.write("effects.md", page);
  const ProgramRun run = run_tool({"--update", folder.path() + "/effects.md"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("<!-- picture: badge-bob -->"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(folder.path() + "/effects.md"), page);
}

}  // namespace
