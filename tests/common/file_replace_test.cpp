// The whole-file replacement: what lands where (plain paths, links, chains of links), the mode
// kept, every refusal leaving the old file and the folder as they were, a write cut short, the
// leftovers of dead writers; and the regular-file open that never waits on a FIFO.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/file_open.h"
#include "common/file_replace.h"
#include "test_files.h"

namespace fs = std::filesystem;
using config_test::list_dir;
using config_test::read_text;
using config_test::TempDir;

namespace {

unsigned mode_of(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// A process id no process has: a child that has already been reaped.
long dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return long(pid);
}

// Every entry below `dir` in order, with the bytes of the regular files (links are not followed).
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(e.path(), ec);
    out.push_back(e.path().string() + (fs::is_regular_file(st) ? ":" + read_text(e.path()) : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Where the new bytes land and what the path is afterwards.
TEST(FileReplace, WritesTheFileOrTheTargetOfItsLinkAndKeepsTheMode) {
  struct Case {
    const char* name;
    // Makes the case's files; returns the path given to the writer.
    std::function<fs::path(const TempDir&)> make;
    const char* lands;  // the file that must hold the new bytes
    unsigned mode;      // its mode afterwards (0: whatever the umask gives a new file)
    std::vector<const char*> links;  // paths that must still be links afterwards
  };
  const std::vector<Case> cases = {
      {"a new file", [](const TempDir& d) { return d.path() / "new.bin"; }, "new.bin", 0, {}},
      {"an existing file of mode 0600",
       [](const TempDir& d) {
         const fs::path p = d.write("card.mcd", "old");
         chmod(p.c_str(), 0600);
         return p;
       },
       "card.mcd", 0600, {}},
      {"an existing file of mode 0755",
       [](const TempDir& d) {
         const fs::path p = d.write("run.sh", "old");
         chmod(p.c_str(), 0755);
         return p;
       },
       "run.sh", 0755, {}},
      {"a relative link into another folder",
       [](const TempDir& d) {
         const fs::path target = d.write("store/mine.mcd", "old");
         chmod(target.c_str(), 0640);
         fs::create_directories(d.path() / "cards");
         fs::create_symlink("../store/mine.mcd", d.path() / "cards" / "card1.mcd");
         return d.path() / "cards" / "card1.mcd";
       },
       "store/mine.mcd", 0640, {"cards/card1.mcd"}},
      {"a chain of two links",
       [](const TempDir& d) {
         d.write("real/settings.toml", "old");
         fs::create_symlink(d.path() / "real" / "settings.toml", d.path() / "middle.toml");
         fs::create_symlink("middle.toml", d.path() / "settings.toml");
         return d.path() / "settings.toml";
       },
       "real/settings.toml", 0, {"settings.toml", "middle.toml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = c.make(dir);
    char error[512] = "untouched";
    ASSERT_EQ(file_replace(path.c_str(), "new bytes", 9, error, sizeof error), FILE_REPLACE_OK) << error;
    EXPECT_STREQ(error, "");
    EXPECT_EQ(read_text(dir.path() / c.lands), "new bytes");
    if (c.mode) {
      EXPECT_EQ(mode_of(dir.path() / c.lands), c.mode);
    }
    for (const char* link : c.links) EXPECT_TRUE(fs::is_symlink(dir.path() / link)) << link;
    // No temporary file is left anywhere.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path()))
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    // The check names the file a replacement lands in.
    char target[4096];
    EXPECT_EQ(file_replace_check(path.c_str(), target, sizeof target, nullptr, 0), FILE_REPLACE_OK);
    EXPECT_EQ(fs::path(target), fs::canonical(dir.path() / c.lands));
  }
}

// Everything that must not be replaced: nothing changes and nothing is created, and the
// reason is in words.
TEST(FileReplace, RefusesWhatItMustNotReplaceAndLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    std::function<fs::path(const TempDir&)> make;
    int result;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a read-only file",
       [](const TempDir& d) {
         const fs::path p = d.write("card.mcd", "old");
         chmod(p.c_str(), 0444);
         return p;
       },
       FILE_REPLACE_READ_ONLY, "card.mcd is read-only"},
      {"a link to a read-only file",
       [](const TempDir& d) {
         const fs::path p = d.write("store/card.mcd", "old");
         chmod(p.c_str(), 0400);
         fs::create_symlink("store/card.mcd", d.path() / "link.mcd");
         return d.path() / "link.mcd";
       },
       FILE_REPLACE_READ_ONLY, "store/card.mcd is read-only"},
      {"a directory",
       [](const TempDir& d) {
         fs::create_directories(d.path() / "slot1.state" / "inside");
         return d.path() / "slot1.state";
       },
       FILE_REPLACE_NOT_REGULAR, "slot1.state is a directory"},
      {"a FIFO",
       [](const TempDir& d) {
         mkfifo((d.path() / "card.mcd").c_str(), 0644);
         return d.path() / "card.mcd";
       },
       FILE_REPLACE_NOT_REGULAR, "card.mcd is a FIFO"},
      {"a link to a device", [](const TempDir& d) {
         fs::create_symlink("/dev/null", d.path() / "card.mcd");
         return d.path() / "card.mcd";
       },
       FILE_REPLACE_NOT_REGULAR, "/dev/null is a character device"},
      {"a dangling link",
       [](const TempDir& d) {
         fs::create_symlink("gone/card.mcd", d.path() / "card.mcd");
         return d.path() / "card.mcd";
       },
       FILE_REPLACE_DANGLING_LINK, "card.mcd is a link to gone/card.mcd, which does not exist"},
      {"a link loop",
       [](const TempDir& d) {
         fs::create_symlink("b.toml", d.path() / "a.toml");
         fs::create_symlink("a.toml", d.path() / "b.toml");
         return d.path() / "a.toml";
       },
       FILE_REPLACE_LINK_LOOP, "a.toml is a link that loops and never reaches a file"},
      {"a folder that does not exist", [](const TempDir& d) { return d.path() / "no" / "such.mcd"; },
       FILE_REPLACE_FAILED, "cannot create a temporary file in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = c.make(dir);
    const std::vector<std::string> before = listing(dir.path());
    char error[512] = "";
    EXPECT_EQ(file_replace(path.c_str(), "new", 3, error, sizeof error), c.result);
    EXPECT_NE(std::string(error).find(c.says), std::string::npos) << error;
    // The check meets the same refusal (a missing folder only shows when writing).
    char target[4096];
    if (c.result != FILE_REPLACE_FAILED) {
      EXPECT_EQ(file_replace_check(path.c_str(), target, sizeof target, nullptr, 0), c.result);
    }
    EXPECT_EQ(listing(dir.path()), before);
  }
}

// A write that fails part-way (the disk full) leaves the old file whole and no temporary file;
// pieces are written in order.
TEST(FileReplace, AWriteCutShortLeavesTheOldFileAndPiecesComeInOrder) {
  TempDir dir;
  const fs::path path = dir.write("card.mcd", std::string(1000, 'o'));
  {
    config_test::FileSizeLimit limit(4096);
    const std::string big(8192, 'n');
    char error[512] = "";
    EXPECT_EQ(file_replace(path.c_str(), big.data(), big.size(), error, sizeof error), FILE_REPLACE_FAILED);
    EXPECT_NE(std::string(error).find("cannot write "), std::string::npos) << error;
  }
  EXPECT_EQ(read_text(path), std::string(1000, 'o'));
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"card.mcd"});

  const FileReplacePart parts[] = {{"head|", 5}, {nullptr, 0}, {"body|", 5}, {"tail", 4}};
  ASSERT_EQ(file_replace_parts(path.c_str(), parts, 4, nullptr, 0), FILE_REPLACE_OK);
  EXPECT_EQ(read_text(path), "head|body|tail");
  ASSERT_EQ(file_replace(path.c_str(), "", 0, nullptr, 0), FILE_REPLACE_OK);
  EXPECT_EQ(read_text(path), "");
}

// Temporary files of writers that are gone are removed beside the target; those of running
// processes, and names that only look alike, stay.
TEST(FileReplace, RemovesOnlyTheLeftoversOfDeadWriters) {
  TempDir dir;
  dir.write("store/card1.mcd", "card");
  fs::create_symlink("store/card1.mcd", dir.path() / "card1.mcd");
  const std::string dead = std::to_string(dead_pid());
  const std::string self = std::to_string(long(getpid()));
  const std::vector<std::pair<std::string, bool>> leftovers = {
      {"card1.mcd." + dead + ".tmp", true},
      {"card1.mcd." + dead + "-3.tmp", true},
      {"card1.mcd." + self + ".tmp", false},  // this process may be writing it
      {"card1.mcd.1.tmp", false},             // pid 1 always runs
      {"card1.mcd.x.tmp", false},
      {"card1.mcd." + dead + ".tmp.keep", false},
      {"card2.mcd." + dead + ".tmp", false},
  };
  for (const auto& [name, gone] : leftovers) dir.write("store/" + name, "part");
  dir.write("card1.mcd." + dead + ".tmp", "beside the link, not the target");
  EXPECT_EQ(file_replace_remove_stale((dir.path() / "card1.mcd").c_str()), 2);
  for (const auto& [name, gone] : leftovers) EXPECT_EQ(fs::exists(dir.path() / "store" / name), !gone) << name;
  EXPECT_TRUE(fs::exists(dir.path() / ("card1.mcd." + dead + ".tmp")));
  EXPECT_EQ(read_text(dir.path() / "store" / "card1.mcd"), "card");
}

// What stands at a path the user named, opened without waiting on it.
TEST(FileOpen, KeepsOnlyRegularFilesAndSaysWhatStandsThere) {
  struct Case {
    const char* name;
    std::function<fs::path(const TempDir&)> make;
    int result;
    std::string why;  // "" for a file that opens
  };
  const std::vector<Case> cases = {
      {"a file", [](const TempDir& d) { return d.write("game.toml", "[game]\n"); }, FILE_OPEN_OK, ""},
      {"a link to a file",
       [](const TempDir& d) {
         d.write("real.toml", "[game]\n");
         fs::create_symlink("real.toml", d.path() / "game.toml");
         return d.path() / "game.toml";
       },
       FILE_OPEN_OK, ""},
      {"nothing", [](const TempDir& d) { return d.path() / "game.toml"; }, FILE_OPEN_MISSING, "does not exist"},
      {"a directory",
       [](const TempDir& d) {
         fs::create_directories(d.path() / "game.toml");
         return d.path() / "game.toml";
       },
       FILE_OPEN_NOT_REGULAR, "is a directory"},
      {"a FIFO without a writer",
       [](const TempDir& d) {
         mkfifo((d.path() / "game.iso").c_str(), 0644);
         return d.path() / "game.iso";
       },
       FILE_OPEN_NOT_REGULAR, "is a FIFO"},
      {"a character device", [](const TempDir&) { return fs::path("/dev/zero"); }, FILE_OPEN_NOT_REGULAR,
       "is a character device"},
      {"a dangling link",
       [](const TempDir& d) {
         fs::create_symlink("elsewhere/game.toml", d.path() / "game.toml");
         return d.path() / "game.toml";
       },
       FILE_OPEN_DANGLING_LINK, "is a link to elsewhere/game.toml, which does not exist"},
      {"a link loop",
       [](const TempDir& d) {
         fs::create_symlink("game.toml", d.path() / "game.toml");
         return d.path() / "game.toml";
       },
       FILE_OPEN_FAILED, "is a link that loops and never reaches a file"},
      {"an empty path", [](const TempDir&) { return fs::path(); }, FILE_OPEN_MISSING, "is an empty path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = c.make(dir);
    char why[512] = "untouched";
    int fd = 99;
    EXPECT_EQ(file_open_regular(path.c_str(), &fd, why, sizeof why), c.result);
    EXPECT_EQ(std::string(why), c.why);
    if (c.result == FILE_OPEN_OK) {
      char buf[8] = {};
      EXPECT_EQ(read(fd, buf, 7), 7);  // blocking reads again, from the start
      EXPECT_STREQ(buf, "[game]\n");
      close(fd);
    } else {
      EXPECT_EQ(fd, -1);
    }
    int result = 1;
    FILE* f = file_fopen_regular(path.c_str(), &result, nullptr, 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(f != nullptr, c.result == FILE_OPEN_OK);
    if (f) fclose(f);
    EXPECT_EQ(file_check_regular(path.c_str(), nullptr, 0), c.result);
  }
}
