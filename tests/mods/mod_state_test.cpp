// The selection file state.toml: the exact text written, values that round-trip, the readers of
// formats 1 and 2 with their refusals, and a failed publication that keeps the old file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "mod_test_files.h"
#include "mods/mod_packages.h"
#include "mods/mod_selection_rules.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;

namespace {

ModPackage legacy_package_of(const std::string& id) {
  ModPackage p;
  p.id = id;
  p.version = "1.0.0";
  ModFeature legacy;
  legacy.id = "legacy";
  legacy.legacy = true;
  p.features.push_back(legacy);
  return p;
}

ModPackage feature_package_of(const std::string& id) {
  ModPackage p;
  p.id = id;
  p.version = "1.0.0";
  ModFeature f;
  f.id = "f";
  f.default_enabled = true;
  ModFeature g;
  g.id = "g";
  p.features = {f, g};
  return p;
}

bool load(ModPackageManager& store, const std::string& text, std::string* error) {
  std::FILE* f = std::fopen((store.root / "state.toml").c_str(), "wb");
  if (!f) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return store.load_state(error);
}

TEST(ModState, WritesTheExactLayout) {
  mods_test::TempDir dir;
  ModPackageManager store(dir.path() / "mods");
  store.packages["old"]["1.0.0"] = legacy_package_of("old");
  store.packages["new"]["1.0.0"] = feature_package_of("new");
  store.selections["old"].enabled = true;
  store.selections["old"].values = {{"fast", "true"}, {"x.y", "2"}};
  store.selections["new"].version = "1.0.0";
  store.selections["new"].enabled = true;  // not written for a feature-style package
  // Not chosen: written with the manifest's default (on).
  store.selections["new"].features["f"] = {false, false, {{"mode", "slow"}}, {{"music", "/m"}}};
  store.selections["new"].features["g"] = {true, true, {}, {}};
  store.selections["ghost"].version = "2.0.0";  // not installed: its choice is kept whole
  store.selections["ghost"].enabled = true;
  store.selections["ghost"].features["h"] = {false, false, {}, {}};

  std::string error;
  ASSERT_TRUE(store.save_state(&error)) << error;
  EXPECT_EQ(mods_test::read_text(store.root / "state.toml"),
            "format_version = 2\n"
            "\n[[package]]\nid = \"ghost\"\nversion = \"2.0.0\"\nenabled = true\n"
            "\n[[package]]\nid = \"new\"\nversion = \"1.0.0\"\n"
            "\n[[package]]\nid = \"old\"\nenabled = true\n"
            "[package.values]\nfast = \"true\"\n\"x.y\" = \"2\"\n"
            "\n[[feature]]\npackage_id = \"ghost\"\nid = \"h\"\nenabled = false\n"
            "\n[[feature]]\npackage_id = \"new\"\nid = \"f\"\nenabled = true\n"
            "[feature.values]\nmode = \"slow\"\n[feature.resources]\nmusic = \"/m\"\n"
            "\n[[feature]]\npackage_id = \"new\"\nid = \"g\"\nenabled = true\n");
  EXPECT_TRUE(mods_test::leftover_temp_files(store.root).empty());

  // Read back, the default-state feature is an explicit choice and the dotted id one key.
  ModPackageManager again(store.root);
  ASSERT_TRUE(again.load_state(&error)) << error;
  EXPECT_TRUE(again.selections["new"].features["f"].enabled);
  EXPECT_TRUE(again.selections["new"].features["f"].enabled_explicit);
  EXPECT_EQ(again.selections["old"].values, store.selections["old"].values);
  EXPECT_EQ(again.selections["ghost"].version, "2.0.0");
  EXPECT_TRUE(again.selections["ghost"].enabled);
}

// A package the scan could not load keeps every line the player's choice had: it may be fixed
// and read again, and its kind is not known meanwhile. So does a package that is not installed
// at all: installing it brings the choice back.
TEST(ModState, APackageThatFailedToLoadKeepsItsSelectionLines) {
  mods_test::TempDir dir;
  ModPackageManager store(dir.path() / "mods");
  dir.write("mods/packages/broken/1.0.0/manifest.toml", "format_version = 99\n");
  dir.write("mods/packages/misplaced/2.0/manifest.toml",
            "format_version = 1\nid = \"misplaced\"\nversion = \"2.0.0\"\nname = \"M\"\n"
            "[[target]]\ngame_id = \"G\"\n");
  auto state = [](const char* gone) {
    return std::string("format_version = 2\n") +
           "\n[[package]]\nid = \"broken\"\nenabled = true\n[package.values]\nlevel = \"3\"\n" +
           "\n[[package]]\nid = \"gone\"\n" + gone +
           "\n[[package]]\nid = \"misplaced\"\nversion = \"2.0\"\nenabled = true\n" +
           "\n[[feature]]\npackage_id = \"broken\"\nid = \"main\"\nenabled = true\n";
  };
  dir.write("mods/state.toml", state("enabled = true\n"));
  std::string error;
  ASSERT_TRUE(store.scan(&error)) << error;
  ASSERT_EQ(store.invalid.size(), 2u);
  ASSERT_TRUE(store.load_state(&error)) << error;
  ASSERT_TRUE(store.save_state(&error)) << error;
  EXPECT_EQ(mods_test::read_text(store.root / "state.toml"), state("enabled = true\n"));
}

// Whatever stands where a version's manifest belongs, and a package that is not installed: the
// version is listed as one that could not be loaded (with what stands there), and the player's
// choice of the package (switched on, its values, its features) comes back from a save whole.
TEST(ModState, ChoicesOfPackagesThatCannotBeUsedAreKeptWhole) {
  const std::string lines =
      "format_version = 2\n\n[[package]]\nid = \"pkg\"\nenabled = true\n[package.values]\n"
      "level = \"3\"\n\n[[feature]]\npackage_id = \"pkg\"\nid = \"main\"\nenabled = true\n"
      "[feature.values]\nspeed = \"2\"\n";
  const struct {
    const char* what;
    std::function<void(const fs::path& manifest)> make;  // null: nothing of it is installed
    const char* problem;
  } cases[] = {
      {"a link that loops", [](const fs::path& m) { fs::create_symlink("manifest.toml", m); },
       "error opening file (it is a link that loops and never reaches a file)"},
      {"a folder", [](const fs::path& m) { fs::create_directory(m); },
       "error opening file (it is a directory)"},
      {"a FIFO", [](const fs::path& m) { ASSERT_EQ(mkfifo(m.c_str(), 0644), 0); },
       "error opening file (it is a FIFO)"},
      {"a link to nothing", [](const fs::path& m) { fs::create_symlink("gone.toml", m); },
       "error opening file (it is a link to gone.toml, which does not exist)"},
      {"not installed", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mods_test::TempDir dir;
    ModPackageManager store(dir.path() / "mods");
    const fs::path version = store.root / "packages" / "pkg" / "1.0.0";
    if (c.make) {
      fs::create_directories(version);
      c.make(version / "manifest.toml");
    }
    dir.write("mods/state.toml", lines);
    std::string error;
    ASSERT_TRUE(store.scan(&error)) << error;
    if (c.problem) {
      ASSERT_EQ(store.invalid.size(), 1u);
      EXPECT_EQ(store.invalid[0].id, "pkg");
      EXPECT_EQ(store.invalid[0].version, "1.0.0");
      EXPECT_EQ(store.invalid[0].problem, c.problem);
    } else {
      EXPECT_TRUE(store.invalid.empty());
    }
    ASSERT_TRUE(store.load_state(&error)) << error;
    const std::vector<ModKeptSelection> kept = store.kept_selections();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, "pkg");
    EXPECT_EQ(kept[0].failed_to_load, c.problem != nullptr);
    ASSERT_TRUE(store.save_state(&error)) << error;
    EXPECT_EQ(mods_test::read_text(store.root / "state.toml"), lines);
  }
}

TEST(ModState, EveryValueRoundTrips) {
  EXPECT_EQ(quote_toml("a\nb\"c\\d\x01\te\r\x7f"), "\"a\\nb\\\"c\\\\d\\u0001\te\\r\\u007F\"");
  mods_test::TempDir dir;
  ModPackageManager store(dir.path());
  store.packages["old"]["1.0.0"] = legacy_package_of("old");
  const std::string awkward[] = {
      "line\nfeed",
      "a \"quote\"",
      "back\\slash",
      std::string("nul\0byte", 8),
      "bell\x07",
      "esc\x1b[0m",
      "del\x7f",
      "tab\there",
      "cr\r\n",
      "caf\xc3\xa9",
      "",
  };
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < std::size(awkward); ++i) values["v" + std::to_string(i)] = awkward[i];
  values["dotted.id"] = "x";
  store.selections["old"].values = values;
  store.selections["new"].features["f"] = {true, true, values, {{"disk", awkward[0]}}};

  std::string error;
  ASSERT_TRUE(store.save_state(&error)) << error;
  ModPackageManager again(dir.path());
  ASSERT_TRUE(again.load_state(&error)) << error;
  EXPECT_EQ(again.selections["old"].values, values);
  EXPECT_EQ(again.selections["new"].features["f"].values, values);
  EXPECT_EQ(again.selections["new"].features["f"].resources.at("disk"), awkward[0]);

  // A key that only a quoted key can hold, read from a file, is written back quoted.
  again.packages = store.packages;
  ASSERT_TRUE(load(again,
                   "format_version = 2\n[[package]]\nid = \"old\"\n"
                   "[package.values]\n\"two words\" = \"x\"\n",
                   &error))
      << error;
  ASSERT_TRUE(again.save_state(&error)) << error;
  ModPackageManager third(dir.path());
  ASSERT_TRUE(third.load_state(&error)) << error;
  EXPECT_EQ(third.selections["old"].values.at("two words"), "x");
}

TEST(ModState, ReadsBothFormats) {
  mods_test::TempDir dir;
  ModPackageManager store(dir.path());
  std::string error;
  ASSERT_TRUE(store.load_state(&error));  // no file: nothing chosen
  EXPECT_TRUE(store.selections.empty());

  ASSERT_TRUE(load(store,
                   "format_version = 1\n"
                   "[[package]]\nid = \"a\"\nversion = \"1.0.0\"\n"
                   "[package.values]\nflag = true\ncount = 12\nneg = -3\nname = \"n\"\n"
                   "[[package]]\nid = \"b\"\n"
                   "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n",
                   &error))
      << error;
  ASSERT_EQ(store.selections.size(), 2u);
  const ModSelection& a = store.selections["a"];
  EXPECT_FALSE(a.enabled);
  EXPECT_EQ(a.version, "1.0.0");
  EXPECT_EQ(a.values, (std::map<std::string, std::string>{
                          {"count", "12"}, {"flag", "true"}, {"name", "n"}, {"neg", "-3"}}));
  EXPECT_TRUE(a.features.empty());  // format 1 has no features
  EXPECT_FALSE(store.selections["b"].enabled);

  ASSERT_TRUE(load(store,
                   "format_version = 2\n"
                   "[[feature]]\npackage_id = \"c\"\nid = \"f\"\nenabled = false\n"
                   "[feature.values]\nx = 1\n[feature.resources]\nrom = \"/r.bin\"\n"
                   "[[feature]]\npackage_id = \"c\"\nid = \"f\"\nenabled = true\n",
                   &error))
      << error;
  ASSERT_EQ(store.selections.size(), 1u);  // the file replaces the selection
  const ModFeatureSelection& f = store.selections["c"].features["f"];
  EXPECT_TRUE(f.enabled);  // the later entry replaces the earlier
  EXPECT_TRUE(f.enabled_explicit);
  EXPECT_TRUE(f.values.empty());
}

TEST(ModState, RefusesBadFiles) {
  mods_test::TempDir dir;
  ModPackageManager store(dir.path());
  const std::string path = (dir.path() / "state.toml").string();
  const std::string pkg = "format_version = 2\n[[package]]\nid = ";
  const std::string feat = "format_version = 2\n[[feature]]\npackage_id = \"p\"\n";
  struct Case {
    std::string text;
    const char* message;
    bool exact;
  };
  const Case cases[] = {
      {"format_version = 3\n", "unsupported state format_version", true},
      {"format_version = 0\n", "unsupported state format_version", true},
      {pkg + "\"Caps\"\n", "invalid state package id", true},
      {pkg + "\".dot\"\n", "invalid state package id", true},
      {pkg + "\"a\"\n[package.values]\nx = 1.5\n", "state option values must be scalar", true},
      {pkg + "\"a\"\n[package.values]\nx = [1]\n", "state option values must be scalar", true},
      {feat + "id = \"F\"\nenabled = true\n", "invalid state feature identity", true},
      {feat + "id = \"f\"\nenabled = true\n[feature.values]\nx = 1.5\n",
       "state feature option values must be scalar", true},
      {feat + "id = \"f\"\nenabled = true\n[feature.resources]\n\"Bad\" = \"/x\"\n",
       "invalid state feature resource id", true},
      {feat + "id = \"f\"\nenabled = true\n[feature.resources]\nrom = 3\n",
       "state feature resource paths must be strings", true},
      // Deep enough to run the TOML library out of stack: refused before it parses.
      {"a = " + std::string(10000, '[') + std::string(10000, ']') + "\n",
       "nests tables, arrays and inline tables deeper than 64 levels", true},
      {"format_version = 2\n" + [] {
         std::string t;
         for (int i = 0; i < 10000; ++i) t += "{a=";
         return "x = " + t + "1" + std::string(10000, '}') + "\n";
       }(),
       "nests tables, arrays and inline tables deeper than 64 levels", true},
      {feat + "id = \"f\"\n", "enabled", false},  // the TOML library names the missing key
      {"format_version = 2\nid = \n", "", false},
      {"package = 1\n", "format_version", false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(load(store, c.text, &error)) << c.text;
    if (c.exact) {
      EXPECT_EQ(error, path + ": " + c.message) << c.text;
    } else {
      EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
  // Entries read before the error stay.
  std::string error;
  EXPECT_FALSE(load(store, pkg + "\"a\"\n[[package]]\nid = \"B\"\n", &error));
  EXPECT_EQ(store.selections.count("a"), 1u);
}

// A FIFO, a folder or a link to nothing as state.toml is refused at once with what stands
// there, and stays.
TEST(ModState, WhatIsNoFileIsRefusedAtOnce) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* says;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "it is a FIFO"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a directory"},
      {"a link to nothing", [](const fs::path& p) { fs::create_symlink("gone.toml", p); },
       "which does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mods_test::TempDir dir;
    ModPackageManager store(dir.path());
    const fs::path path = dir.path() / "state.toml";
    c.make(path);
    std::string error;
    EXPECT_FALSE(store.load_state(&error));
    EXPECT_EQ(error.rfind(path.string() + ": error opening file (", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
  }
}

TEST(ModState, AFailedPublicationKeepsTheOldFile) {
  mods_test::TempDir dir;
  ModPackageManager store(dir.path());
  store.selections["a"].version = "1.0.0";
  // A folder where the file goes: the rename cannot replace it, and it must not be deleted
  // to make room.
  fs::create_directory(dir.path() / "state.toml");
  std::string error;
  EXPECT_FALSE(store.save_state(&error));
  EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
  EXPECT_TRUE(fs::is_directory(dir.path() / "state.toml"));
  EXPECT_TRUE(mods_test::leftover_temp_files(dir.path()).empty());

  // An existing file is replaced whole.
  fs::remove(dir.path() / "state.toml");
  dir.write("state.toml", "format_version = 2\n[[package]]\nid = \"old\"\n");
  ASSERT_TRUE(store.save_state(&error)) << error;
  ModPackageManager again(dir.path());
  ASSERT_TRUE(again.load_state(&error)) << error;
  EXPECT_EQ(again.selections.size(), 1u);
  EXPECT_EQ(again.selections.count("a"), 1u);

  // The mods folder is created when missing; a file in its way is reported.
  ModPackageManager fresh(dir.path() / "new/mods");
  ASSERT_TRUE(fresh.save_state(&error)) << error;
  EXPECT_TRUE(fs::exists(dir.path() / "new/mods/state.toml"));
  dir.write("blocker", "x");
  ModPackageManager blocked(dir.path() / "blocker/mods");
  EXPECT_FALSE(blocked.save_state(&error));
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

}  // namespace
