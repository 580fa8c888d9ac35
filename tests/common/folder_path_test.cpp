// Paths a file keeps relative to the folder it lies in: written relative when they lie inside
// it (also when one side is spelled through a link), kept absolute outside, and read back from
// that folder whatever the working folder is, while an absolute path of an older file stands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/folder_path.h"
#include "test_files.h"

namespace fs = std::filesystem;
using config_test::TempDir;

namespace {

// The working folder for one block, put back after it.
struct InFolder {
  explicit InFolder(const fs::path& dir) : was(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(was); }
  fs::path was;
};

}  // namespace

TEST(FolderPath, WrittenRelativeOnlyInsideTheFolder) {
  TempDir top;
  top.write("bin/demo.bin", "disc");
  top.write("bin/cards/card1.mcd", "card");
  top.write("away/mine.bin", "disc");
  const fs::path bin = top.path() / "bin";
  // The folder reached through a link, as a program started through a linked folder sees it.
  fs::create_symlink(bin, top.path() / "linked");
  fs::create_symlink(top.path() / "away" / "mine.bin", bin / "linked_disc.bin");

  struct Case {
    const char* what;
    fs::path path, folder, written;
  };
  const std::vector<Case> cases = {
      {"a file inside", bin / "demo.bin", bin, "demo.bin"},
      {"spelled with ./ as argv[0] gives it", top.path() / "." / "bin" / "./card1.mcd", bin / ".", "card1.mcd"},
      {"a sub-folder", bin / "cards" / "card1.mcd", bin, "cards/card1.mcd"},
      {"the folder itself", bin / ".", bin, "."},
      {"outside: absolute as chosen", top.path() / "away" / "mine.bin", bin, top.path() / "away" / "mine.bin"},
      {"a name that only starts like the folder", top.path() / "bin2" / "x.bin", bin, top.path() / "bin2" / "x.bin"},
      {"the folder through a link", bin / "demo.bin", top.path() / "linked", "demo.bin"},
      {"the path through a link", top.path() / "linked" / "demo.bin", bin, "demo.bin"},
      {"a link inside leading out stays a name inside", bin / "linked_disc.bin", bin, "linked_disc.bin"},
      {"no folder", bin / "demo.bin", "", bin / "demo.bin"},
      {"no path", "", bin, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(folder_path_to_write(c.path, c.folder), c.written);
  }

  // A relative path meant the working folder: inside the folder it is made relative to it,
  // outside it is kept as the absolute place it named.
  InFolder in(top.path());
  EXPECT_EQ(folder_path_to_write("bin/demo.bin", bin), fs::path("demo.bin"));
  EXPECT_EQ(folder_path_to_write("away/mine.bin", bin), fs::canonical(top.path() / "away" / "mine.bin"));
}

TEST(FolderPath, ReadFromTheFolderNotTheWorkingFolder) {
  TempDir top, elsewhere;
  const fs::path bin = top.path() / "bin";
  struct Case {
    fs::path text, folder, read;
  };
  const std::vector<Case> cases = {
      {"demo.bin", bin, bin / "demo.bin"},
      {"saves", bin / ".", bin / "saves"},
      {".", bin, bin},
      {"cards/./card1.mcd", bin, bin / "cards" / "card1.mcd"},
      {"/old/place/bin/./card1.mcd", bin, "/old/place/bin/./card1.mcd"},  // an older file: as it is
      {"", bin, ""},
      {"demo.bin", "", "demo.bin"},
  };
  InFolder in(elsewhere.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.string());
    EXPECT_EQ(folder_path_read(c.text, c.folder), c.read);
  }
  // What was written comes back to the same place.
  EXPECT_EQ(folder_path_read(folder_path_to_write(bin / "cards" / "a.mcd", bin), bin), bin / "cards" / "a.mcd");
}
