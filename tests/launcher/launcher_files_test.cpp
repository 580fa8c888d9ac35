// Desktop pickers against fake kdialog and zenity programs that the test writes into a folder of
// its own and puts alone on PATH. Each fake logs its arguments, one per line, and answers as told
// by a file beside it: what to print, its exit status, or to die by a signal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_files.h"

namespace fs = std::filesystem;

namespace {

// A file that doesn't exist gives an empty string, not an error, so the log of a picker that never
// ran reads as "".
std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each test gets a fresh folder and a clean environment. PATH and the two desktop variables belong
// to the whole process, so they are put back afterwards; otherwise one test's desktop would choose
// the picker in the next.
class Pickers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/psx_pickers.XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (const char* v : {"PATH", "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP"}) {
      const char* old = getenv(v);
      // The value is copied because setenv may invalidate what getenv returned. The flag keeps an
      // unset variable apart from an empty one, so TearDown can restore either exactly.
      saved_.push_back({v, old ? std::string(old) : std::string(), old != nullptr});
    }
    // With this folder alone on PATH no real picker can be found. It also means the fakes can use
    // only shell builtins such as echo, printf, kill and exit.
    setenv("PATH", dir_.c_str(), 1);
    unsetenv("XDG_SESSION_DESKTOP");
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.set)
        setenv(s.name, s.value.c_str(), 1);
      else
        unsetenv(s.name);
    }
    fs::remove_all(dir_);
  }

  // A fake picker: logs "<name>" then each argument on its own line into <name>.log, then does
  // what <name>.do says: "print TEXT", "exit N" or "kill".
  void install(const std::string& name, const std::string& action) {
    // Installing a name again replaces its answer but leaves its log, which the script only
    // appends to. Within one test the log therefore gathers the calls from every install, and
    // ran() stays true once the program has run.
    fs::path script = dir_ / name;
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before anything tries to run it.
    std::ofstream(script) << "#!/bin/sh\n"
                             "d=\"${0%/*}\"\n"
                             "{ echo \""
                          << name << "\"; for a in \"$@\"; do echo \"$a\"; done; } >> \"$d/" << name
                          << ".log\"\n"
                             ". \"$d/"
                          << name << ".do\"\n";
    chmod(script.c_str(), 0755);
    // The script sources this text instead of starting it as a program, so "exit 1" sets the
    // picker's own status and "kill -9 $$" kills the picker itself.
    std::ofstream(dir_ / (name + ".do")) << action << "\n";
  }
  std::string log(const std::string& name) { return slurp(dir_ / (name + ".log")); }
  // The script logs before it acts, so a run that exits with an error or is killed still counts as
  // having run.
  bool ran(const std::string& name) { return fs::exists(dir_ / (name + ".log")); }

  fs::path dir_;
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved_;
};

const char* const kDiscFilters[] = {"*.bin", "*.cue"};

TEST_F(Pickers, NoPickerProgram) {
  // Filled beforehand so the check below proves that a failed call empties the buffer.
  char out[64] = "stale";
  EXPECT_FALSE(launcher_native_file_picker_available());
  EXPECT_EQ(launcher_try_pick_file("t", kDiscFilters, 2, "Discs", out, sizeof(out)), -1);
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(launcher_pick_folder("t", out, sizeof(out)));
  EXPECT_EQ(launcher_try_pick_file("t", kDiscFilters, 2, "Discs", nullptr, 64), -1);
  EXPECT_EQ(launcher_try_pick_file("t", kDiscFilters, 2, "Discs", out, 0), -1);
}

TEST_F(Pickers, ExactCommandLines) {
  install("zenity", "printf '/games/disc.cue\\r\\n'");
  install("kdialog", "printf '/games/disc.cue\\n'");
  char out[256];
  ASSERT_EQ(launcher_try_pick_file("Pick a disc", kDiscFilters, 2, "Discs", out, sizeof(out)), 1);
  EXPECT_STREQ(out, "/games/disc.cue");  // CR and LF dropped
  // A null title falls back to a default, as an empty one does in the next call. Without a
  // description the filter is the bare patterns, with no "name | " in front.
  ASSERT_TRUE(launcher_pick_save_file(nullptr, kDiscFilters, 2, nullptr, out, sizeof(out)));
  ASSERT_TRUE(launcher_pick_folder("", out, sizeof(out)));
  ASSERT_TRUE(launcher_pick_rom(out, sizeof(out)));
  // The whole log is compared, so the order of the four calls counts, and so does the absence of
  // extra arguments: only the last call adds "All files".
  EXPECT_EQ(log("zenity"),
            "zenity\n--file-selection\n--title=Pick a disc\n--file-filter=Discs | *.bin *.cue\n"
            "zenity\n--file-selection\n--save\n--confirm-overwrite\n--title=Save "
            "file\n--file-filter=*.bin *.cue\n"
            "zenity\n--file-selection\n--directory\n--title=Select folder\n"
            "zenity\n--file-selection\n--title=Select game "
            "file\n--file-filter=*\n--file-filter=All files | *\n");
  EXPECT_FALSE(ran("kdialog"));  // no KDE desktop: zenity first, and its answers are final

  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  ASSERT_EQ(launcher_try_pick_file("Pick a disc", kDiscFilters, 2, "Discs", out, sizeof(out)), 1);
  ASSERT_TRUE(launcher_pick_save_file("Save", kDiscFilters, 2, nullptr, out, sizeof(out)));
  ASSERT_TRUE(launcher_pick_folder(nullptr, out, sizeof(out)));
  // kdialog takes the patterns before the description, the reverse of zenity, and a start folder,
  // here ".".
  EXPECT_EQ(log("kdialog"),
            "kdialog\n--getopenfilename\n.\n*.bin *.cue | Discs\n--title\nPick a disc\n"
            "kdialog\n--getsavefilename\n.\n*.bin *.cue\n--title\nSave\n"
            "kdialog\n--getexistingdirectory\n.\n--title\nSelect folder\n");
}

TEST_F(Pickers, DesktopPreference) {
  struct Case {
    const char* session;
    const char* current;
    const char* answered_by;
  } cases[] = {
      {"gnome", "KDE", "zenity"},  // the session variable wins when it is set
      {"", "KDE", "kdialog"},      // an empty one does not count
      {nullptr, "plasma", "kdialog"},
      {nullptr, "x-LxQt", "kdialog"},
      {"ubuntu:kde", nullptr, "kdialog"},
      {nullptr, nullptr, "zenity"},
  };
  install("zenity", "printf '/z.cue'");
  install("kdialog", "printf '/k.cue'");
  for (const Case& c : cases) {
    // Variables set for one row would last into the next, so a null has to unset them.
    if (c.session)
      setenv("XDG_SESSION_DESKTOP", c.session, 1);
    else
      unsetenv("XDG_SESSION_DESKTOP");
    if (c.current)
      setenv("XDG_CURRENT_DESKTOP", c.current, 1);
    else
      unsetenv("XDG_CURRENT_DESKTOP");
    char out[64];
    ASSERT_EQ(launcher_try_pick_file(nullptr, kDiscFilters, 2, nullptr, out, sizeof(out)), 1);
    EXPECT_STREQ(out, std::string(c.answered_by) == "zenity" ? "/z.cue" : "/k.cue")
        << (c.session ? c.session : "-") << " / " << (c.current ? c.current : "-");
  }
}

// The extension is compared without regard to case and only at the end of the file name: a dot in
// a folder name doesn't count, nor does .cue followed by .bak. A refused file gives 0, the same
// result as a cancel, plus a message on stderr.
TEST_F(Pickers, ExtensionCheck) {
  struct Case {
    const char* picked;
    int result;
  } cases[] = {
      {"/games/disc.BIN", 1}, {"/games/disc.Cue", 1}, {"/games/disc.iso", 0},
      {"/games/disc", 0},     {"/games.bin/disc", 0}, {"/games/disc.cue.bak", 0},
  };
  for (const Case& c : cases) {
    // The path serves as printf's format inside single quotes, so a row must not contain a percent
    // sign or a quote.
    install("zenity", std::string("printf '") + c.picked + "'");
    char out[128];
    testing::internal::CaptureStderr();
    int r = launcher_try_pick_file("Choose", kDiscFilters, 2, "Discs", out, sizeof(out));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result) << c.picked;
    if (c.result == 1) {
      EXPECT_STREQ(out, c.picked);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_STREQ(out, "") << c.picked;
      EXPECT_NE(err.find("Choose: That file type is not allowed for this picker.\n"
                         "Please choose a file matching the filter (for PlayStation discs, select "
                         "the .cue sheet)."),
                std::string::npos)
          << err;
    }
  }
  // "*.*" lets through even a name without a dot.
  const char* const any[] = {"*.*"};
  install("zenity", "printf '/games/README'");
  char out[64];
  EXPECT_EQ(launcher_try_pick_file("t", any, 1, nullptr, out, sizeof(out)), 1);
}

TEST_F(Pickers, CancelIsFinalButAFailureTriesTheOtherProgram) {
  char out[64];
  install("zenity", "exit 1");
  install("kdialog", "printf '/k.cue'");
  EXPECT_EQ(launcher_try_pick_file("t", kDiscFilters, 2, nullptr, out, sizeof(out)), 0);
  EXPECT_FALSE(ran("kdialog"));

  // Killed by a signal counts as failed: kdialog, found but not preferred, runs after it.
  install("zenity", "kill -9 $$");
  EXPECT_EQ(launcher_try_pick_file("t", kDiscFilters, 2, nullptr, out, sizeof(out)), 1);
  EXPECT_STREQ(out, "/k.cue");

  // Now the only program left is the one that gets killed, so the result is -1, not the 0 of a
  // cancel. launcher_pick_file reports that as plain false.
  fs::remove(dir_ / "kdialog");
  EXPECT_EQ(launcher_try_pick_file("t", kDiscFilters, 2, nullptr, out, sizeof(out)), -1);
  EXPECT_FALSE(launcher_pick_file("t", kDiscFilters, 2, nullptr, out, sizeof(out)));

  // Exit status 0 without a path is a cancel too.
  install("zenity", "exit 0");
  EXPECT_EQ(launcher_try_pick_file("t", kDiscFilters, 2, nullptr, out, sizeof(out)), 0);
}

TEST_F(Pickers, OnlyKdialogOutsideKdeStillRuns) {
  install("kdialog", "printf '/k.bin'");
  char out[64];
  EXPECT_TRUE(launcher_native_file_picker_available());
  EXPECT_EQ(launcher_try_pick_file("t", kDiscFilters, 2, nullptr, out, sizeof(out)), 1);
  EXPECT_STREQ(out, "/k.bin");
}

TEST_F(Pickers, ALongPathIsCutAndStillChosen) {
  // The format prints 300 zeros, making a path of 305 characters. The 32-byte buffer keeps the
  // first 31 and the terminator, so the .cue is lost.
  install("zenity", "printf '/%0300d.cue' 0");
  char out[32];
  EXPECT_TRUE(launcher_pick_save_file("t", nullptr, 0, nullptr, out, sizeof(out)));
  EXPECT_EQ(strlen(out), 31u);
  EXPECT_EQ(out[0], '/');
}

TEST_F(Pickers, PatternListIsCutAtTheFirstPatternThatDoesNotFit) {
  install("zenity", "printf '/x.ext0'");
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("*.ext" + std::to_string(i));  // about 8 bytes each
  std::vector<const char*> ptrs;
  // The pointers are taken only once the list is complete, since a growing vector moves its
  // strings and would leave earlier pointers dangling.
  for (const std::string& s : many) ptrs.push_back(s.c_str());
  char out[64];
  launcher_try_pick_file("t", ptrs.data(), static_cast<int>(ptrs.size()), nullptr, out,
                         sizeof(out));
  std::string l = log("zenity");
  size_t at = l.find("--file-filter=");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "--file-filter=". The first ten patterns take 7 characters each with their
  // space and the later ones 8, so 70 + 23 * 8 = 254 reaches past *.ext32, and one character of
  // the next pattern fills the list to 255.
  std::string list = l.substr(at + 14, l.find('\n', at) - at - 14);
  EXPECT_EQ(list.size(), 255u);  // the 256-byte list, full, with the cut piece at its end
  EXPECT_EQ(list.rfind("*.ext0 *.ext1 ", 0), 0u);
}

}  // namespace
