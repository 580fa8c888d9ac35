// Names that must stay inside a folder: the text rule, where a name leads once its links are
// followed, and the replacement that never writes through a link at the name.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_inside.h"
#include "test_files.h"

namespace fs = std::filesystem;
using config_test::read_text;
using config_test::TempDir;

namespace {

// A folder "work" with a sub-folder, beside a folder "away"; links in "work" lead into each.
struct Layout {
  TempDir top;
  fs::path work, away;
  Layout() {
    work = top.path() / "work";
    away = top.path() / "away";
    top.write("work/sub/old.txt", "ours");
    top.write("away/theirs.txt", "theirs");
    fs::create_symlink("sub", work / "in");
    fs::create_symlink(away, work / "out");
    fs::create_symlink("../away", work / "up");
    fs::create_symlink(away / "theirs.txt", work / "theirs.txt");
    fs::create_symlink("sub/old.txt", work / "old_link.txt");
    fs::create_symlink("in", work / "in_again");
    fs::create_symlink("loop_b", work / "loop_a");
    fs::create_symlink("loop_a", work / "loop_b");
    fs::create_symlink("gone", work / "dangling");
  }
  std::string real(const fs::path& p) const {
    char r[PATH_MAX];
    return realpath(p.c_str(), r) ? r : "";
  }
};

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    std::error_code ec;
    const bool regular = fs::is_regular_file(fs::symlink_status(e.path(), ec));
    out.push_back(e.path().string() + (regular ? ":" + read_text(e.path()) : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(FileInside, TheTextRule) {
  struct {
    const char* name;
    int ok;
  } cases[] = {{"shot.png", 1},  {"a/b.png", 1}, {"..b", 1}, {"./a", 1},
               {"", 0},          {"/etc/x", 0},  {"\\x", 0}, {"../x", 0},
               {"a/../../x", 0}, {"a//b", 0},    {"C:x", 0}, {"..\\x", 0}};
  for (const auto& c : cases) EXPECT_EQ(file_name_inside(c.name), c.ok) << c.name;
  EXPECT_EQ(file_name_inside(nullptr), 0);
}

TEST(FileInside, ANameLeadsWhereItsLinksLeadAndStaysInsideTheFolder) {
  const Layout l;
  const std::string work = l.real(l.work);
  struct {
    const char* name;
    const char* lands;  // below the folder's real path; null: refused
  } cases[] = {
      {"new.txt", "/new.txt"},
      {"sub/old.txt", "/sub/old.txt"},
      {"in/new.txt", "/sub/new.txt"},
      {"in_again/new.txt", "/sub/new.txt"},
      {"./in/./new.txt", "/sub/new.txt"},
      {"no/such/new.txt", "/no/such/new.txt"},
      {"sub/old.txt/x", "/sub/old.txt/x"},  // no folder there: the write fails, nothing leads out
      {"out/new.txt", nullptr},
      {"up/new.txt", nullptr},
      {"out", nullptr},
      {"theirs.txt", nullptr},
      {"old_link.txt", nullptr},  // a link at the name is never written through
      {"dangling", nullptr},
      {"dangling/x", nullptr},
      {"loop_a/x", nullptr},
      {"../away/x", nullptr},
  };
  for (const auto& c : cases) {
    char out[PATH_MAX] = "left";
    const int r = file_path_inside(l.work.c_str(), c.name, out, sizeof out);
    EXPECT_EQ(r, c.lands ? 1 : 0) << c.name;
    EXPECT_EQ(out, c.lands ? work + c.lands : std::string()) << c.name;
  }
  char small[8];
  EXPECT_EQ(file_path_inside(l.work.c_str(), "new.txt", small, sizeof small), 0) << "does not fit";
  EXPECT_EQ(file_path_inside((l.work / "missing").c_str(), "new.txt", small, sizeof small), 0);
}

TEST(FileInside, TheReplacementWritesInsideOrNothing) {
  const Layout l;
  const std::vector<std::string> away = listing(l.away);
  char error[512];
  for (const char* refused : {"out/new.txt", "theirs.txt", "old_link.txt", "up/x", "/tmp/x"}) {
    EXPECT_EQ(file_replace_inside_bytes(l.work.c_str(), refused, "new", 3, error, sizeof error),
              FILE_REPLACE_OUTSIDE)
        << refused;
    EXPECT_NE(std::string(error).find("is not a name inside"), std::string::npos) << error;
  }
  EXPECT_EQ(listing(l.away), away) << "nothing written outside";
  EXPECT_EQ(read_text(l.work / "sub" / "old.txt"), "ours");
  EXPECT_EQ(file_replace_inside_bytes(l.work.c_str(), "in/old.txt", "new", 3, error, sizeof error),
            FILE_REPLACE_OK);
  EXPECT_EQ(read_text(l.work / "sub" / "old.txt"), "new");
  EXPECT_EQ(file_replace_inside_bytes(l.work.c_str(), "sub", "new", 3, error, sizeof error),
            FILE_REPLACE_NOT_REGULAR);
}

TEST(FileReplaceNoFollow, ALinkAtTheNameIsRefusedAndItsTargetKept) {
  const Layout l;
  char error[512];
  const fs::path link = l.work / "theirs.txt";
  const FileReplacePart part = {"new", 3};
  EXPECT_EQ(file_replace_parts_no_follow(link.c_str(), &part, 1, error, sizeof error),
            FILE_REPLACE_IS_LINK);
  EXPECT_NE(std::string(error).find("is a link"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(l.away / "theirs.txt"), "theirs");
  EXPECT_EQ(
      file_replace_parts_no_follow((l.work / "plain.txt").c_str(), &part, 1, error, sizeof error),
      FILE_REPLACE_OK);
  EXPECT_EQ(read_text(l.work / "plain.txt"), "new");
}
