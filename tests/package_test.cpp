// The Debian package: made with cpack from this build, checked by lintian,
// unpacked, and its programs run from another folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/dialogue_texts.h"
#include "tests/in_place_bytes.h"
#include "tests/process.h"
#include "tests/terminal.h"
#include "tests/terminal_job.h"

namespace {

const std::string kFramesDir = INTRO_SOURCE_DIR "/tests/frames";
const std::string kInstalledData = "/usr/share/games/intro";
const std::vector<std::string> kOneFrame = {"-s", "80x25", "-r", "2000000", "-n", "1"};

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Runs a shell command; true when it exits with status 0.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The package, made once for all the tests here, and unpacked with dpkg -x.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::string(INTRO_INSTALL_PREFIX) != "/usr") return;
    work_ = std::make_unique<TempFolder>();
    const std::string& work = work_->path();
    const std::string cpack = std::string(INTRO_CPACK) +
                              " --config " INTRO_BUILD_DIR "/CPackConfig.cmake -B " + work + " > " +
                              work + "/cpack.log 2>&1";
    if (!shell(cpack)) return;
    if (!shell("ls " + work + "/intro_*.deb > " + work + "/deb.txt")) return;
    deb_ = read_file(work + "/deb.txt");
    if (!deb_.empty() && deb_.back() == '\n') deb_.pop_back();
    root_ = work + "/root";
    if (!shell("dpkg -x " + deb_ + " " + root_)) root_.clear();
  }
  static void TearDownTestSuite() { work_.reset(); }

  void SetUp() override {
    if (std::string(INTRO_INSTALL_PREFIX) != "/usr") {
      GTEST_SKIP() << "this build is configured for " INTRO_INSTALL_PREFIX
                      "; the package is made from a build for /usr (make package)";
    }
    ASSERT_FALSE(deb_.empty()) << read_file(work_->path() + "/cpack.log");
    ASSERT_FALSE(root_.empty()) << "dpkg -x " << deb_ << " failed";
  }

  // Runs an installed program in `folder` with `arguments`.
  static ProgramRun run_installed(const std::string& program, std::vector<std::string> arguments,
                                  const std::string& folder) {
    ProgramOptions o;
    o.program = root_ + "/usr/games/" + program;
    o.arguments = std::move(arguments);
    o.folder = folder;
    o.environment = {"SDL_AUDIODRIVER=dummy"};
    return run_program(o);
  }

  static std::unique_ptr<TempFolder> work_;
  static std::string deb_;   // the package file
  static std::string root_;  // where it is unpacked
};

std::unique_ptr<TempFolder> Package::work_;
std::string Package::deb_;
std::string Package::root_;

TEST_F(Package, LintianReportsNoErrorAndNoWarning) {
  if (!shell("command -v lintian > /dev/null")) {
    GTEST_SKIP() << "lintian is not installed (apt-get install lintian, or make deps)";
  }
  const std::string report = work_->path() + "/lintian.txt";
  const bool passed = shell("lintian --fail-on error,warning " + deb_ + " > " + report + " 2>&1");
  const std::string findings = read_file(report);
  EXPECT_TRUE(passed) << findings;
  EXPECT_EQ(findings.find("\nE: "), std::string::npos) << findings;
  EXPECT_EQ(findings.find("\nW: "), std::string::npos) << findings;
}

// Laid out as a Debian game; both installed programs, run from a folder
// without data: with --data they print the frames asked for; without it they
// look in /usr/share/games/intro, where the package puts the data.
TEST_F(Package, InstalledProgramsRunFromAnotherFolder) {
  for (const char* path :
       {"/usr/games/intro", "/usr/games/intro-silent", "/usr/share/games/intro/KUVOlogo.txt",
        "/usr/share/games/intro/balon.mod", "/usr/share/man/man6/intro.6kuvo.gz",
        "/usr/share/man/man6/intro-silent.6.gz", "/usr/share/doc/intro/copyright",
        "/usr/share/doc/intro/changelog.gz"}) {
    EXPECT_TRUE(exists(root_ + path)) << path;
  }
  EXPECT_NE(read_file(root_ + "/usr/share/doc/intro/copyright").find("MIT"), std::string::npos);
  // No file that an installed package already has (Debian's manpages has an
  // intro(6), for one), or dpkg refuses to install the package.
  const std::string clashes = work_->path() + "/clashes.txt";
  ASSERT_TRUE(shell("cd " + root_ + " && find . ! -type d | sed 's/^[.]//' | while read -r f; do " +
                    "dpkg-query -S \"$f\" 2> /dev/null; done | grep -v '^intro: ' > " + clashes +
                    "; true"));
  EXPECT_EQ(read_file(clashes), "");
  TempFolder elsewhere;
  const std::string kept = read_file(kFramesDir + "/80x25-frame0000.txt");
  const struct {
    const char* name;
    std::string banner;
  } programs[] = {{"intro-silent", texts::banner("\33[35m", "\33[31m")},
                  {"intro", texts::banner("\33[33m", "\33[34m")}};
  for (const auto& p : programs) {
    std::vector<std::string> arguments = kOneFrame;
    arguments.insert(arguments.end(), {"--data", root_ + kInstalledData});
    const ProgramRun run = run_installed(p.name, arguments, elsewhere.path());
    EXPECT_FALSE(run.stopped) << p.name;
    EXPECT_EQ(run.exit_status, 0) << p.name << "\n" << run.err;
    EXPECT_EQ(run.err, "") << p.name;  // `intro` found and played its module too
    EXPECT_EQ(run.out, p.banner + kept) << p.name;

    const ProgramRun bare = run_installed(p.name, kOneFrame, elsewhere.path());
    if (exists(kInstalledData + "/KUVOlogo.txt")) {
      EXPECT_EQ(bare.exit_status, 0) << p.name << " (the package is installed here)";
    } else {
      EXPECT_EQ(bare.exit_status, 1) << p.name;
      EXPECT_NE(bare.err.find("KUVOlogo.txt is in none of: the current directory (" +
                              elsewhere.path() + "), " + kInstalledData + "\n"),
                std::string::npos)
          << p.name << "\n"
          << bare.err;
    }
  }
}

// As installed for real: in a mount namespace whose /usr/share has the
// package's files laid over it, the programs find their data from any
// folder, and a logo in the current directory still comes first.
TEST_F(Package, InstalledProgramsFindTheirDataFromAnyFolder) {
  if (!shell("unshare -rm sh -c 'mount -t overlay overlay -o lowerdir=" + root_ +
             "/usr/share:/usr/share /usr/share && test -f " + kInstalledData +
             "/KUVOlogo.txt' > /dev/null 2>&1")) {
    GTEST_SKIP() << "no mount namespace with an overlay can be made here (unshare -rm)";
  }
  TempFolder empty, own_logo;
  own_logo.write("KUVOlogo.txt", "%%%%%%%%%%%%%%%%\n%%%%%%%%%%%%%%%%\n");
  const std::string kept = read_file(kFramesDir + "/80x25-frame0000.txt");
  for (const char* program : {"intro-silent", "intro"}) {
    for (const TempFolder* folder : {&empty, &own_logo}) {
      std::string command = "mount -t overlay overlay -o lowerdir=" + root_ +
                            "/usr/share:/usr/share /usr/share && exec " + root_ + "/usr/games/" +
                            program;
      for (const std::string& argument : kOneFrame) command += " " + argument;
      ProgramOptions o;
      o.program = "/usr/bin/unshare";
      o.arguments = {"-rm", "sh", "-c", command};
      o.folder = folder->path();
      o.environment = {"SDL_AUDIODRIVER=dummy"};
      const ProgramRun run = run_program(o);
      const bool own = folder == &own_logo;
      EXPECT_EQ(run.exit_status, 0) << program << " own logo " << own << "\n" << run.err;
      ASSERT_GE(run.out.size(), kept.size()) << program;
      const std::string frame = run.out.substr(run.out.size() - kept.size());
      EXPECT_EQ(frame == kept, !own) << program << " own logo " << own << "\n" << frame;
      EXPECT_EQ(frame.find('%') != std::string::npos, own) << program << "\n" << frame;
    }
  }
}

}  // namespace

// The desktop entry and the AppStream metadata that install the intro as a
// terminal game: read from the package's own files, checked by the
// validators that desktop environments and software centres use, and the
// entry's command started as a launcher starts it, in a terminal.
namespace {

const std::string kDesktopEntry = "/usr/share/applications/org.example.intro.desktop";
const std::string kMetainfo = "/usr/share/metainfo/org.example.intro.metainfo.xml";
const std::string kIcon = "/usr/share/icons/hicolor/scalable/apps/org.example.intro.svg";

// The value of `key` in the desktop entry's main group, or "" when absent.
std::string entry_value(const std::string& entry, const std::string& key) {
  const std::string line_start = "\n" + key + "=";
  const size_t at = entry.find(line_start);
  if (at == std::string::npos) return "";
  const size_t start = at + line_start.size();
  return entry.substr(start, entry.find('\n', start) - start);
}

// The words of a command line without quotes, as the entry's Exec is.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : line + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

}  // namespace

TEST_F(Package, DesktopEntryStartsTheIntroInATerminalFromTheGamesMenu) {
  ASSERT_TRUE(exists(root_ + kDesktopEntry));
  const std::string entry = read_file(root_ + kDesktopEntry);
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0U) << entry;
  EXPECT_EQ(entry_value(entry, "Type"), "Application");
  EXPECT_EQ(entry_value(entry, "Terminal"), "true");
  const std::string categories = ";" + entry_value(entry, "Categories");
  EXPECT_NE(categories.find(";Game;"), std::string::npos) << categories;
  EXPECT_EQ(entry_value(entry, "Icon"), "org.example.intro");
  EXPECT_TRUE(exists(root_ + kIcon)) << kIcon;
  EXPECT_NE(read_file(root_ + kIcon).find("<svg"), std::string::npos);
  const std::vector<std::string> command = words_of(entry_value(entry, "Exec"));
  ASSERT_FALSE(command.empty()) << entry;
  EXPECT_EQ(command[0], "intro");  // found on the PATH, in /usr/games
  EXPECT_EQ(entry_value(entry, "TryExec"), command[0]);
  if (!shell("command -v desktop-file-validate > /dev/null")) {
    GTEST_SKIP() << "desktop-file-validate is not installed (apt-get install desktop-file-utils, "
                    "or make deps)";
  }
  const std::string report = work_->path() + "/desktop-file-validate.txt";
  EXPECT_TRUE(shell("desktop-file-validate " + root_ + kDesktopEntry + " > " + report + " 2>&1"))
      << read_file(report);
  EXPECT_EQ(read_file(report), "");  // not even a hint
}

// The entry's command, in a terminal of 40 x 12 as a launcher opens one:
// it fills the terminal, drawn in place, and `q` ends it with status 0.
TEST_F(Package, DesktopEntrysCommandFillsTheTerminalAndQEndsIt) {
  const std::vector<std::string> command =
      words_of(entry_value(read_file(root_ + kDesktopEntry), "Exec"));
  ASSERT_FALSE(command.empty());
  std::vector<std::string> argv = command;
  argv[0] = root_ + "/usr/games/" + command[0];
  // The package is not installed here: its data is where it was unpacked.
  argv.insert(argv.end(), {"--data", root_ + kInstalledData});
  const Terminal terminal(40, 12);
  terminal.cook();
  TempFolder elsewhere;
  TerminalJob job(terminal, argv, elsewhere.path());
  const std::string start = terminal.read_until(in_place::kTake);
  ASSERT_NE(start.find("To end intro press Ctrl-c."), std::string::npos) << start;
  const std::string frame = terminal.read_until("\33[?2026l");
  const size_t home = frame.find("\33[H");
  ASSERT_NE(home, std::string::npos) << frame;
  // The plain frame of 40 x 12 without its first newline, as in place draws it.
  EXPECT_EQ(frame.size() - (home + 3) - 8, size_t{40 * 12 - 1}) << frame;
  terminal.type("q");
  ASSERT_EQ(job.wait(20000), TerminalJob::State::kEnded);
  EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0) << job.status();
}

TEST_F(Package, MetainfoDescribesTheIntroToSoftwareCentres) {
  ASSERT_TRUE(exists(root_ + kMetainfo));
  const std::string metainfo = read_file(root_ + kMetainfo);
  for (const char* part :
       {"<component type=\"desktop-application\">", "<id>org.example.intro</id>",
        "<launchable type=\"desktop-id\">org.example.intro.desktop</launchable>",
        "<project_license>MIT</project_license>", "<binary>intro</binary>",
        "<binary>intro-silent</binary>", "<release version=\"" INTRO_VERSION "\""}) {
    EXPECT_NE(metainfo.find(part), std::string::npos) << part << "\n" << metainfo;
  }
  if (!shell("command -v appstreamcli > /dev/null")) {
    GTEST_SKIP() << "appstreamcli is not installed (apt-get install appstream, or make deps)";
  }
  // The file alone, pedantic; then the unpacked tree, which also checks that
  // the desktop entry it launches is there.
  const std::string report = work_->path() + "/appstreamcli.txt";
  EXPECT_TRUE(shell("appstreamcli validate --no-net --pedantic " + root_ + kMetainfo + " > " +
                    report + " 2>&1"))
      << read_file(report);
  EXPECT_TRUE(shell("appstreamcli validate-tree --no-net " + root_ + " > " + report + " 2>&1"))
      << read_file(report);
}
