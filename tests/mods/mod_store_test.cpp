// The package store's scan of <mods>/packages/<id>/<version>.
#include <gtest/gtest.h>

#include "mod_test_files.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;

namespace {

std::string manifest(const std::string& id, const std::string& version) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
         "\"\nname = \"N\"\n[[target]]\ngame_id = \"G\"\n";
}

TEST(ModStore, ScanWithoutPackagesFolderIsEmpty) {
  mods_test::TempDir dir;
  ModPackageManager store(dir.path());
  std::string error = "kept";
  EXPECT_TRUE(store.scan(&error));
  EXPECT_TRUE(store.packages.empty());
  EXPECT_EQ(error, "kept");
}

TEST(ModStore, ScanKeepsEveryGoodVersionAndSkipsTheRest) {
  mods_test::TempDir dir;
  dir.write("packages/a/1.9.0/manifest.toml", manifest("a", "1.9.0"));
  dir.write("packages/a/1.10.0/manifest.toml", manifest("a", "1.10.0"));
  dir.write("packages/a/notes.txt", "a file beside the versions");
  dir.write("packages/readme.txt", "a file beside the packages");
  fs::create_directories(dir.path() / "packages/a/2.0.0");            // no manifest
  dir.write("packages/a/3.0.0/manifest.toml", "not toml");            // unreadable manifest
  dir.write("packages/b/1.0/manifest.toml", manifest("b", "1.0.0"));  // misnamed folder
  dir.write("packages/c/0.1.0/manifest.toml", manifest("c", "0.1.0"));
  fs::create_directory_symlink(dir.path() / "packages/c", dir.path() / "packages/linked");

  ModPackageManager store(dir.path());
  std::string error;
  ASSERT_TRUE(store.scan(&error)) << error;
  ASSERT_EQ(store.packages.size(), 2u);
  ASSERT_EQ(store.packages["a"].size(), 2u);
  EXPECT_EQ(store.packages["a"].count("1.9.0"), 1u);
  EXPECT_EQ(store.packages["a"].count("1.10.0"), 1u);
  EXPECT_EQ(store.packages["a"]["1.10.0"].root, dir.path() / "packages/a/1.10.0");
  // The misnamed version is skipped; the scan goes on to the packages after it.
  EXPECT_EQ(store.packages.count("b"), 0u);
  EXPECT_EQ(store.packages.count("c"), 1u);
  // The link is followed, and its manifest's id does not match the link's name.
  EXPECT_EQ(store.packages.count("linked"), 0u);

  store.set_root(dir.path() / "elsewhere");
  EXPECT_TRUE(store.packages.empty());
}

}  // namespace
