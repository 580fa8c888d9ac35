// The manifest reader's entry point: how it reports, what it starts from, and the package
// model's value semantics. The schema itself is covered by the fixture cases.
#include <gtest/gtest.h>

#include "mod_test_files.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;

namespace {

// Without a [[feature]] table the reader supplies one feature named after the package, which
// CopiesAreIndependent relies on when it indexes features[0]. The text ends inside the [[target]]
// table, so keys appended to it land there until another header follows.
const char kMinimal[] =
    "format_version = 1\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n"
    "[[target]]\ngame_id = \"G\"\n";

// A format_version of 0 lies outside the versions 1 to 5 that the fuzz run demands of an accepted
// package, so an unread package does not pass for a read one.
TEST(ModManifest, DefaultPackage) {
  const ModPackage p;
  EXPECT_EQ(p.format_version, 0);
  EXPECT_EQ(p.resolver, "declarative");
  EXPECT_EQ(p.save_compatibility, "shared");
  EXPECT_TRUE(p.id.empty());
  EXPECT_TRUE(p.root.empty());
  EXPECT_TRUE(p.targets.empty());
  EXPECT_TRUE(p.features.empty());
}

// Changes a plain member, an element inside a list and a whole list, so storage shared at one of
// these depths would show in the source.
TEST(ModManifest, CopiesAreIndependent) {
  mods_test::TempDir dir;
  ModPackage source;
  ASSERT_TRUE(
      ModPackageManager::read_manifest(dir.write("manifest.toml", kMinimal), source, nullptr));
  ModPackage copy = source;
  copy.name = "changed";
  copy.features[0].name = "changed";
  copy.targets.clear();
  EXPECT_EQ(source.name, "P");
  EXPECT_EQ(source.features[0].name, "P");
  EXPECT_EQ(source.targets.size(), 1u);
}

// The manifest also lacks a target, but the name is checked earlier, so the empty name is what
// gets reported.
TEST(ModManifest, FailureNamesTheManifestPath) {
  mods_test::TempDir dir;
  const fs::path path = dir.write(
      "p/manifest.toml", "format_version = 1\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"\"\n");
  ModPackage p;
  std::string error;
  EXPECT_FALSE(ModPackageManager::read_manifest(path, p, &error));
  EXPECT_EQ(error, path.string() + ": package name is empty");
  // A null error pointer is allowed.
  EXPECT_FALSE(ModPackageManager::read_manifest(path, p, nullptr));
}

// Members that the manifest does not set are filled first, so that leftovers from an earlier read
// would be seen. The error text must survive a successful read.
TEST(ModManifest, EveryReadStartsFromADefaultPackage) {
  mods_test::TempDir dir;
  ModPackage p;
  p.license = "stale";
  p.options.resize(3);
  p.resolver = "builtin:old";
  std::string error = "kept";
  ASSERT_TRUE(ModPackageManager::read_manifest(dir.write("x/manifest.toml", kMinimal), p, &error));
  EXPECT_EQ(error, "kept");
  EXPECT_TRUE(p.license.empty());
  EXPECT_TRUE(p.options.empty());
  EXPECT_EQ(p.resolver, "declarative");
  EXPECT_EQ(p.root, dir.path() / "x");
}

TEST(ModManifest, UnreadableFilesAreRefusedWithTheLibrarysText) {
  mods_test::TempDir dir;
  // A directory under the manifest's name exists as a path but cannot be read as a file, which
  // must be reported like a missing one.
  fs::create_directories(dir.path() / "folder" / "manifest.toml");
  const struct {
    fs::path path;
    const char* contains;
  } cases[] = {
      {dir.path() / "missing" / "manifest.toml", "error opening file"},
      {dir.path() / "folder" / "manifest.toml", "error opening file"},
      {dir.write("bad/manifest.toml", "format_version = \n"), ""},
  };
  for (const auto& c : cases) {
    ModPackage p;
    std::string error;
    EXPECT_FALSE(ModPackageManager::read_manifest(c.path, p, &error)) << c.path;
    EXPECT_EQ(error.rfind(c.path.string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.contains), std::string::npos) << error;
  }
}

// The library's reports come in one line with the line of the manifest they are about, so that
// they fit the launcher's status line and one line of standard error.
TEST(ModManifest, LibraryReportsAreOneLineNamingTheManifestLine) {
  mods_test::TempDir dir;
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"format_version = \n", "line 1, `format_version =`: bad format: unknown value appeared"},
      {"format_version = 1\nid = 5\n",
       "line 2, `id = 5`: expected a string, not an integer"},
      {"format_version = 1\nid = [\"a\"]\n",
       "line 2, `id = [\"a\"]`: expected a string, not an array"},
      {"format_version = 1.5\n",
       "line 1, `format_version = 1.5`: expected an integer, not a floating-point number"},
      {"format_version = 1\nversion = \"1.0.0\"\n",
       "line 1: key \"id\" not found (at the top-level table)"},
      {"format_version = 1\nid = \"unterminated\n",
       "line 2, `id = \"unterminated`: invalid string format (expected \")"},
      {"garbage garbage\n", "line 1, `garbage garbage`: invalid key value separator `=` (expected =)"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.write("m/manifest.toml", c.text);
    ModPackage p;
    std::string error;
    EXPECT_FALSE(ModPackageManager::read_manifest(path, p, &error)) << c.text;
    // Whole messages are compared, so these texts pin the library's wording and may need to change
    // along with the library.
    EXPECT_EQ(error, path.string() + ": " + c.message) << c.text;
  }
}

TEST(ModManifest, UnknownKeysAreIgnoredOutsideTheClosedTables) {
  mods_test::TempDir dir;
  // The first key has to precede the minimal text to be top-level; "note" falls into its open
  // [[target]] table and "comment" into the patch. None of the three may stop the read or lose the
  // patch.
  const std::string text = std::string("extra = 1\n") + kMinimal + "note = \"x\"\n" +
                           "[[patch]]\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                           "replace = \"11\"\ncomment = \"ignored\"\n";
  ModPackage p;
  std::string error;
  ASSERT_TRUE(ModPackageManager::read_manifest(dir.write("manifest.toml", text), p, &error))
      << error;
  EXPECT_EQ(p.patches.size(), 1u);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The TOML library nests recursively; past 64 levels the reader refuses the text before it.
TEST(ModManifest, NestingIsBoundedBeforeParsing) {
  const std::string refused =
      "manifest nests tables, arrays and inline tables deeper than 64 levels";
  // The pairs stand on both sides of the limit, with the key x taking one level: 63 brackets make
  // 64 and are let through, 64 make 65 and are refused. The dotted case puts 7 key parts in each
  // of 10 inline tables, 70 together, though it has just 10 opening braces.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"x = " + repeat("[", 63) + repeat("]", 63) + "\n", true},
      {"x = " + repeat("[", 64) + repeat("]", 64) + "\n", false},
      {"x = " + repeat("{a=", 63) + "1" + repeat("}", 63) + "\n", true},
      {"x = " + repeat("{a=", 64) + "1" + repeat("}", 64) + "\n", false},
      {repeat("a.", 63) + "a = 1\n", true},
      {repeat("a.", 64) + "a = 1\n", false},
      {"[" + repeat("t.", 64) + "t]\n", false},
      // Dotted keys inside inline tables add up.
      {"x = " + repeat("{ a.a.a.a.a.a.a = ", 10) + "1" + repeat("}", 10) + "\n", false},
      // Brackets inside strings and comments do not count.
      {"x = \"" + repeat("[", 100) + "\"\ny = '''" + repeat("{", 100) + "'''\n# " +
           repeat("[", 100) + "\n",
       true},
  };
  mods_test::TempDir dir;
  for (const auto& c : cases) {
    ModPackage p;
    std::string error;
    // The minimal text comes after the case's own, so that a key under test stands at the top
    // level.
    const fs::path path = dir.write("manifest.toml", c.text + kMinimal);
    const bool ok = ModPackageManager::read_manifest(path, p, &error);
    if (c.ok) {
      // Passing the nesting check does not promise that the manifest reads, so a shallow case is
      // merely required not to fail for this reason.
      EXPECT_EQ(error.find(refused), std::string::npos) << c.text.substr(0, 80) << ": " << error;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, path.string() + ": " + refused) << c.text.substr(0, 80);
    }
  }
}

}  // namespace
