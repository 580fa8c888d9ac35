// The package store's scan of <mods>/packages/<id>/<version> and the removal of a version.
#include <gtest/gtest.h>

#include "mod_test_files.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;

namespace {

// The returned text ends inside the [[target]] table, so extra must open a table of its own, as
// the [[dependency]] block in RemovalStore does; a bare key there would become part of the target.
std::string manifest(const std::string& id, const std::string& version,
                     const std::string& extra = "") {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
         "\"\nname = \"N\"\n[[target]]\ngame_id = \"G\"\n" + extra;
}

TEST(ModStore, ScanWithoutPackagesFolderIsEmpty) {
  mods_test::TempDir dir;
  ModPackageManager store(dir.path());
  // A non-empty start value lets the last check tell an untouched string from one the scan cleared
  // or overwrote.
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
  // Folder and manifest versions must match as text: "1.0" does not equal "1.0.0", so b ends up
  // among the invalid ones.
  dir.write("packages/b/1.0/manifest.toml", manifest("b", "1.0.0"));  // misnamed folder
  dir.write("packages/c/0.1.0/manifest.toml", manifest("c", "0.1.0"));
  // Seen through the link, the folder names give id linked and version 0.1.0, while the manifest
  // read there still says c.
  fs::create_directory_symlink(dir.path() / "packages/c", dir.path() / "packages/linked");

  ModPackageManager store(dir.path());
  std::string error;
  ASSERT_TRUE(store.scan(&error)) << error;
  ASSERT_EQ(store.packages.size(), 2u);
  ASSERT_EQ(store.packages["a"].size(), 2u);
  EXPECT_EQ(store.packages["a"].count("1.9.0"), 1u);
  EXPECT_EQ(store.packages["a"].count("1.10.0"), 1u);
  // root is the version's folder, not the path of its manifest.
  EXPECT_EQ(store.packages["a"]["1.10.0"].root, dir.path() / "packages/a/1.10.0");
  // The misnamed version is skipped; the scan goes on to the packages after it.
  EXPECT_EQ(store.packages.count("b"), 0u);
  EXPECT_EQ(store.packages.count("c"), 1u);
  // The link is followed, and its manifest's id does not match the link's name.
  EXPECT_EQ(store.packages.count("linked"), 0u);

  // What did not load is listed, by id and version, with one line saying why.
  const fs::path pkgs = dir.path() / "packages";
  // The rows are compared by index below, so they follow the order of the scan's own list: a, b,
  // linked. The two loose text files and the empty a/2.0.0 have no row, because a folder without a
  // manifest is skipped without being reported.
  const struct {
    const char* id;
    const char* version;
    fs::path manifest;
    const char* problem;
  } listed[] = {
      {"a", "3.0.0", pkgs / "a/3.0.0/manifest.toml",
       "line 1, `not toml`: invalid key value separator `=` (expected =)"},
      {"b", "1.0", pkgs / "b/1.0/manifest.toml", "package path does not match manifest id/version"},
      {"linked", "0.1.0", pkgs / "linked/0.1.0/manifest.toml",
       "package path does not match manifest id/version"},
  };
  // Fatal on purpose: equal sizes keep the index within both lists in the loop.
  ASSERT_EQ(store.invalid.size(), std::size(listed));
  for (size_t i = 0; i < store.invalid.size(); ++i) {
    EXPECT_EQ(store.invalid[i].id, listed[i].id) << i;
    EXPECT_EQ(store.invalid[i].version, listed[i].version) << i;
    EXPECT_EQ(store.invalid[i].manifest, listed[i].manifest) << i;
    EXPECT_EQ(store.invalid[i].problem, listed[i].problem) << i;
  }
  // If the second scan added to the old list, it would hold six entries instead of three.
  ASSERT_TRUE(store.scan(&error)) << error;
  EXPECT_EQ(store.invalid.size(), std::size(listed)) << "a scan lists them afresh";

  // The new root was never created and no scan follows, so it is set_root itself that empties both
  // containers.
  store.set_root(dir.path() / "elsewhere");
  EXPECT_TRUE(store.packages.empty());
  EXPECT_TRUE(store.invalid.empty());
}

// Installs lib 1.2.0 and 2.0.0 and app 1.0.0, which depends on lib through ^1.0.0.
struct RemovalStore {
  // Must stay above store: members are built in declaration order and store takes its path from
  // dir. Destruction runs the other way, so the folder outlives the store.
  mods_test::TempDir dir;
  ModPackageManager store;
  RemovalStore() : store(dir.path()) {
    dir.write("packages/lib/1.2.0/manifest.toml", manifest("lib", "1.2.0"));
    dir.write("packages/lib/2.0.0/manifest.toml", manifest("lib", "2.0.0"));
    dir.write("packages/app/1.0.0/manifest.toml",
              manifest("app", "1.0.0", "[[dependency]]\nid = \"lib\"\nversion = \"^1.0.0\"\n"));
    std::string error;
    // EXPECT, since the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(store.scan(&error)) << error;
  }
};

TEST(ModStore, RemoveVersionRefusesWhatIsInUse) {
  RemovalStore r;
  std::string error;
  ASSERT_TRUE(r.store.set_enabled("lib", true, &error)) << error;  // newest: 2.0.0
  // app accepts lib from 1.0.0 up to but not including 2.0.0, yet it can be enabled while lib is
  // active at 2.0.0. One lib version is thus active and the other required, so the refusals below
  // have separate causes.
  ASSERT_TRUE(r.store.set_enabled("app", true, &error)) << error;

  struct Case {
    const char* id;
    const char* version;
    const char* message;
  };
  // The third row fixes the order of the checks: 1.5.0 is not installed but lies in app's range,
  // and the requirement is reported first. 3.0.0 lies outside the range, so only its absence is
  // left to report.
  const Case refused[] = {
      {"lib", "2.0.0", "cannot remove an active package version"},
      {"lib", "1.2.0", "cannot remove a version required by app"},
      {"lib", "1.5.0", "cannot remove a version required by app"},  // required, not installed
      {"lib", "3.0.0", "package version is not installed"},
      {"nothing", "1.0.0", "package version is not installed"},
  };
  for (const Case& c : refused) {
    // Cleared for each row, so a message left by the previous row cannot satisfy the check.
    error.clear();
    EXPECT_FALSE(r.store.remove_version(c.id, c.version, &error)) << c.id << " " << c.version;
    EXPECT_EQ(error, c.message) << c.id << " " << c.version;
  }
  // A refused removal must leave both the in-memory list and the files on disk as they were.
  EXPECT_EQ(r.store.packages["lib"].size(), 2u);
  EXPECT_TRUE(fs::exists(r.dir.path() / "packages/lib/1.2.0/manifest.toml"));

  // Once app is off, 1.2.0 is neither selected nor required.
  ASSERT_TRUE(r.store.set_enabled("app", false, &error));
  error = "kept";
  ASSERT_TRUE(r.store.remove_version("lib", "1.2.0", &error));
  EXPECT_EQ(error, "kept");
  EXPECT_FALSE(fs::exists(r.dir.path() / "packages/lib/1.2.0"));
  // The store's own list is updated by the removal, with no new scan in between.
  EXPECT_EQ(r.store.packages["lib"].count("1.2.0"), 0u);
}

TEST(ModStore, RemoveVersionOutsideTheRequiredRangeAndTheLastVersion) {
  RemovalStore r;
  std::string error;
  // Selected before lib is enabled, so that 1.2.0 becomes the active version; without a selection,
  // enabling picks the newest, 2.0.0, which could then not be removed.
  ASSERT_TRUE(r.store.select_version("lib", "1.2.0", &error)) << error;
  ASSERT_TRUE(r.store.set_enabled("lib", true, &error)) << error;
  ASSERT_TRUE(r.store.set_enabled("app", true, &error)) << error;
  // 2.0.0 is installed, not selected, and outside ^1.0.0.
  ASSERT_TRUE(r.store.remove_version("lib", "2.0.0", &error)) << error;
  EXPECT_FALSE(fs::exists(r.dir.path() / "packages/lib/2.0.0"));

  // The only version of app goes with its package id; its selection stays.
  ASSERT_TRUE(r.store.set_enabled("app", false, &error));
  ASSERT_TRUE(r.store.remove_version("app", "1.0.0", &error)) << error;
  EXPECT_EQ(r.store.packages.count("app"), 0u);
  EXPECT_EQ(r.store.selections.count("app"), 1u);
  EXPECT_FALSE(r.store.selections["app"].enabled);

  // A selection naming a removed version makes the package look missing.
  ASSERT_TRUE(r.store.set_enabled("lib", false, &error));
  // Possible because lib is off and app, the package that required it, is already gone. 2.0.0 was
  // removed above, so lib now has no installed version while its selection still names 1.2.0.
  ASSERT_TRUE(r.store.remove_version("lib", "1.2.0", &error)) << error;
  EXPECT_EQ(r.store.selected_package("lib"), nullptr);
  EXPECT_EQ(r.store.selections["lib"].version, "1.2.0");
}

TEST(ModStore, ScanKeepsSelectionsAndSetRootDropsThem) {
  RemovalStore r;
  std::string error;
  ASSERT_TRUE(r.store.set_enabled("lib", true, &error));
  ASSERT_TRUE(r.store.scan(&error)) << error;
  EXPECT_TRUE(r.store.selections["lib"].enabled);
  // The path is the same as before, which shows that the selections are dropped even when the root
  // does not change.
  r.store.set_root(r.dir.path());
  EXPECT_TRUE(r.store.selections.empty());
}

}  // namespace
