// The launcher's mod provider through its table, as the launcher calls it: the table's layout and
// refusals from C, then listings, changes and commits on a mods folder each test makes, with a
// package installed from a .rizudu and commits against the demo disc.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <toml.hpp>
#include <vector>

#include "mod_provider_c_side.h"
#include "mod_test_files.h"
#include "mod_zip_writer.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;

namespace {

// Hands out the provider by reference, so tests call a slot as p.slot(...). ModProviderTable
// checks that two calls of mod_runtime_launcher_provider give the same pointer, so the fixture's p
// and a later table() mean the same table.
const TrelvikLauncherCModProvider& table() {
  return *mod_runtime_launcher_provider();
}

// Reads game.id from the demo's own TOML, so the target written into the manifests and the id
// given to mod_runtime_initialize are the same text. toml::find throws when a key is missing,
// which ends the test that asked.
std::string demo_game_id() {
  const toml::value config = toml::parse(PSX_DEMO_GAME_TOML_BUILD);
  return toml::find<std::string>(config, "game", "id");
}

// "[[target]]" for the demo, any executable and any disc.
std::string head(const std::string& id, const std::string& version = "1.0.0") {
  // TOML wants top-level keys before the first table header, so the package's own keys come first
  // and the target last. The text ends inside that target table: whatever a caller appends has to
  // open with its own [[...]] header, or its keys would land in the target.
  return "format_version = 5\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"" + demo_game_id() + "\"\n";
}

// Off by default, so a listed package starts with enabled 0 until a test turns the feature on. The
// collision test passes true to have both rivals active from the start.
std::string feature(const std::string& id, bool on = false) {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id +
         "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n";
}

// A feature's byte at the demo's entry point.
std::string entry_patch(const std::string& feature_id, const std::string& replace) {
  // The guard is the single byte 00 and replace is one byte too, so two such patches meet on
  // exactly one address. With "01" from one package and "02" from another, the clash is reported
  // as 0x80010000-0x80010001, where the end is exclusive.
  return "[[patch]]\nfeature = \"" + feature_id +
         "\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\nreplace = \"" +
         replace + "\"\n";
}

// It names no feature, which ties the option to the package itself; the provider then offers it
// both through the package slots and under the feature id "legacy". The default is "a", so reading
// back "b" proves a stored choice, and "c" serves as a value that must be refused.
const std::string kModeOption =
    "[[option]]\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
    "choice = [{ value = \"a\", label = \"Plain\" }, { value = \"b\", label = \"Bold\" }]\n";

// A legacy package with one choice option.
std::string legacy_package(const std::string& id) {
  // Leaving out every [[feature]] table is what makes the package a legacy one.
  return head(id) + kModeOption;
}

// A feature-style package: "main" with an integer option that a boolean switches off, and a
// folder and a file resource.
std::string feature_package(const std::string& id, const std::string& version = "1.0.0") {
  // The order of the tables matters, since tests fetch by index: option 0 is "off" and option 1 is
  // "level", resource 0 is "art" and resource 1 is "tune". The level accepts 1, 3, 5, 7 and 9,
  // counted from min in steps of 2. The tune gives no format, so that reading it back as "file"
  // checks the default.
  return head(id, version) + feature("main") +
         "[[option]]\nfeature = \"main\"\nid = \"off\"\nlabel = \"Off\"\ntype = \"boolean\"\n"
         "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
         "min = 1\nmax = 9\nstep = 2\ndefault = 3\ndisabled_by = \"off\"\n"
         "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Artwork\"\n"
         "format = \"folder\"\nfile_patterns = \"*.png\"\nrequired = true\n"
         "[[resource]]\nfeature = \"main\"\nid = \"tune\"\nlabel = \"Tune\"\n";
}

// Fills a record with a byte that no test expects, so a slot that writes only part of it, or
// writes after refusing the call, leaves visible traces. Setting raw bytes requires Record to be a
// plain C struct, as the launcher's records are.
template <typename Record>
Record pattern() {
  Record r;
  std::memset(&r, 0xA5, sizeof r);
  return r;
}

// Checks that a fixed-size text ends within its array and that only zeros follow the end. For N =
// 4, the bytes 'a', 0, 0, 0 pass, while 'a', 0, 0xA5, 0 fail at index 2, where a leftover of
// pattern() shows.
template <std::size_t N>
bool zero_after_text(const char (&text)[N]) {
  const std::size_t len = strnlen(text, N);
  // strnlen gives N when there is no terminator in the array, so a text that fills its field
  // completely is a failure and not an empty tail.
  if (len == N) return false;
  for (std::size_t i = len; i < N; ++i)
    if (text[i]) return false;
  return true;
}

// Each test gets its own temporary mods folder, while the runtime behind the table is shared by
// the whole process. SetUp starts that runtime on the still empty folder, so a test that writes
// packages or state files by hand calls start() again to have them read.
class ModProvider : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // The runtime started on this test's mods folder, as the front end starts it.
  void start() {
    std::string error;
    // The third argument is the demo's entry address, the same one that a test later passes to
    // mod_runtime_on_dispatch to play the game's start. A failed ASSERT leaves only start(), not
    // the test that called it.
    ASSERT_TRUE(mod_runtime_initialize(mods, demo_game_id(), 0x80010000, PSX_DEMO_EXE, &error))
        << error;
  }

  // The version here names only the folder. The manifest text carries its own, so a caller with a
  // version other than 1.0.0 has to give the same one in both places, as the "duo" tests do.
  void write_package(const std::string& id, const std::string& manifest,
                     const std::string& version = "1.0.0") {
    dir.write("mods/packages/" + id + "/" + version + "/manifest.toml", manifest);
  }

  // Makes a string of its own from the slot's text, so a message saved before further calls can be
  // compared with the one after them.
  std::string error() const { return table().error(nullptr); }

  mods_test::TempDir dir;
  // Declared after dir because members are initialised in order of declaration and this path is
  // built from dir.
  const fs::path mods = dir.path() / "mods";
  const TrelvikLauncherCModProvider& p = table();
};

}  // namespace

// The plan a guard turned down at the game's entry in the last run, as its record in the mods
// folder tells the launcher: who and where, until a run applies its plan; a record that does not
// read gets one line and shows nothing.
TEST_F(ModProvider, TheLastRunsRejectedPlanIsShownUntilAPlanApplies) {
  TrelvikLauncherCModDiagnostic d = pattern<TrelvikLauncherCModDiagnostic>();
  EXPECT_EQ(p.rejected_plan_get(nullptr, &d), 0) << "no record, no rejection";
  // The address is decimal in the record and hexadecimal in the message: 2147559232 is 2147549184
  // + 10048, or 0x80010000 + 0x2740, hence 0x80012740. For the feature "legacy" the message names
  // only the package, yet the record's feature field still says "legacy".
  const struct {
    const char* what;
    std::string record;
    const char* message;  // null: the record does not read
    const char* package;
    const char* feature;
  } cases[] = {
      {"a feature's guard",
       "format_version = 1\nfingerprint = \"ab12\"\naddress = 2147559232\npackage = \"demo.title\"\n"
       "feature = \"main\"\n",
       "The guard of package demo.title, feature main found other bytes at 0x80012740, so the game "
       "started without the mods of its plan.",
       "demo.title", "main"},
      {"a legacy package's guard",
       "format_version = 1\nfingerprint = \"ab12\"\naddress = 2147549184\npackage = \"old.one\"\n"
       "feature = \"legacy\"\n",
       "The guard of package old.one found other bytes at 0x80010000, so the game started without "
       "the mods of its plan.",
       "old.one", "legacy"},
      {"an address out of range",
       "format_version = 1\nfingerprint = \"ab12\"\naddress = -1\npackage = \"a\"\nfeature = \"b\"\n",
       nullptr, nullptr, nullptr},
      {"not TOML", "[[[", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("mods/rejected_plan.toml", c.record);
    // The record is read while the runtime starts, so the capture has to be open before start() to
    // catch the line about a record that does not read.
    testing::internal::CaptureStderr();
    start();
    const std::string err = testing::internal::GetCapturedStderr();
    // Filled with the pattern again for each case, so texts left by the case before cannot satisfy
    // these checks.
    d = pattern<TrelvikLauncherCModDiagnostic>();
    if (!c.message) {
      EXPECT_EQ(p.rejected_plan_get(nullptr, &d), 0);
      // rfind with position 0 matches only at the very beginning, so the prefix and path are fixed
      // while the reason in the brackets is left open.
      EXPECT_EQ(err.rfind("psxtrelvik: mods: " + (mods / "rejected_plan.toml").string() + " is not read (", 0), 0u)
          << err;
      continue;
    }
    // A record that reads well is reported through the slot alone and prints nothing.
    EXPECT_EQ(err, "");
    ASSERT_EQ(p.rejected_plan_get(nullptr, &d), 1);
    EXPECT_EQ(d.kind, TRELVIK_MOD_DIAGNOSTIC_PROBLEM);
    EXPECT_EQ(std::string(d.message), c.message);
    EXPECT_EQ(std::string(d.package), c.package);
    EXPECT_EQ(std::string(d.feature), c.feature);
    EXPECT_TRUE(zero_after_text(d.message) && zero_after_text(d.resource));
  }
  EXPECT_EQ(p.rejected_plan_get(nullptr, nullptr), 0);

  // A run whose plan applies at the entry removes the record.
  dir.write("mods/rejected_plan.toml", cases[0].record);
  // The order follows a real run: start() reads the record back, commit makes a plan, and the
  // dispatch at the entry address applies it. The mods folder holds no packages here, so even a
  // plan without writes has to clear the record.
  start();
  ASSERT_EQ(p.commit(nullptr, PSX_DEMO_DISC_CUE), 1) << error();
  mod_runtime_on_dispatch(0x80010000);
  EXPECT_EQ(p.rejected_plan_get(nullptr, &d), 0);
  EXPECT_FALSE(fs::exists(mods / "rejected_plan.toml"));
}

TEST(ModProviderTable, SlotsAndRecordsAsACLauncherSeesThem) {
  // The stream operand after EXPECT_EQ is evaluated only when the check fails, and then why is not
  // null, so printing it is sound on both paths.
  const char* why = mod_provider_c_walk(mod_runtime_launcher_provider());
  EXPECT_EQ(why, nullptr) << why;
  EXPECT_EQ(mod_runtime_launcher_provider(), mod_runtime_launcher_provider());
}

TEST_F(ModProvider, MissingArgumentsGiveZeroAndTouchNothing) {
  // The package, feature and option passed below really exist. Without them a slot could give 0
  // for an unknown id, and the check of null texts and bad indexes would prove nothing.
  write_package("pkg", feature_package("pkg"));
  start();
  // An earlier failure's message must survive the refused calls.
  ASSERT_EQ(p.select(nullptr, "pkg", "9.9.9"), 0);
  const std::string before = error();
  ASSERT_FALSE(before.empty());
  const char* why = mod_provider_c_refusals(&p, "pkg", "main", "level");
  EXPECT_EQ(why, nullptr) << why;
  EXPECT_EQ(error(), before);
}

TEST_F(ModProvider, InstalledArchiveListsItsPackage) {
  std::string name;
  // 200 letters are more than the name field holds. The record is expected to keep the first 127,
  // which leaves one byte for the terminator.
  for (int i = 0; i < 200; ++i) name += char('a' + i % 26);
  std::string manifest = "format_version = 5\nid = \"alpha\"\nversion = \"1.2.0\"\nname = \"" +
                         name +
                         "\"\nauthor = \"Ann\"\ndescription = \"Short\"\nlicense = \"MIT\"\n"
                         "source_name = \"Page\"\nsource_url = \"https://example.org/src\"\n";
  // Eleven links go in and the record takes eight: link0 to link7 are kept in order, link8 to
  // link10 are dropped, and author_link_count says 8.
  for (int i = 0; i < 11; ++i)
    manifest += "[[author_link]]\nname = \"link" + std::to_string(i) +
                "\"\nurl = \"https://example.org/" + std::to_string(i) + "\"\n";
  // The target comes after the author links, and the top-level keys come before both, since a key
  // written after a table header would belong to that table.
  manifest += "[[target]]\ngame_id = \"" + demo_game_id() + "\"\n" + kModeOption;
  const fs::path archive = dir.path() / "alpha.rizudu";
  {
    // The enclosing block ends before install is called, so the stream has been flushed and closed
    // and the archive is complete on disk by then.
    const std::vector<uint8_t> zip = mods_test::make_zip(
        {{.name = "manifest.toml", .data = mods_test::bytes_of(manifest), .deflate = true}});
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
  }

  ASSERT_EQ(p.install(nullptr, archive.c_str()), 1) << error();
  EXPECT_EQ(error(), "");
  EXPECT_TRUE(fs::exists(mods / "packages" / "alpha" / "1.2.0" / "manifest.toml"));
  // There is no start() between the install and this count, so installing alone has to bring the
  // package into the listing.
  ASSERT_EQ(p.package_count(nullptr), 1);

  TrelvikLauncherCModPackage pkg = pattern<TrelvikLauncherCModPackage>();
  // Filled through a call compiled as C, then read here as C++, so a difference in the layout of
  // the record between the two languages would show in the fields below.
  ASSERT_EQ(mod_provider_c_first_package(&p, &pkg), 1);
  EXPECT_STREQ(pkg.id, "alpha");
  EXPECT_STREQ(pkg.version, "1.2.0");
  EXPECT_EQ(std::string(pkg.name), name.substr(0, 127));
  EXPECT_STREQ(pkg.author, "Ann");
  EXPECT_STREQ(pkg.description, "Short");
  EXPECT_STREQ(pkg.license, "MIT");
  EXPECT_STREQ(pkg.source_name, "Page");
  EXPECT_STREQ(pkg.source_url, "https://example.org/src");
  ASSERT_EQ(pkg.author_link_count, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(std::string(pkg.author_links[i].name), "link" + std::to_string(i));
    EXPECT_EQ(std::string(pkg.author_links[i].url), "https://example.org/" + std::to_string(i));
  }
  EXPECT_EQ(pkg.option_count, 1);
  EXPECT_EQ(pkg.enabled, 0);
  EXPECT_EQ(pkg.removable, 1);
  EXPECT_EQ(pkg.has_notice, 0);
  EXPECT_STREQ(pkg.notice, "");
  // The record was zero-filled: nothing of the pattern is left behind any text.
  EXPECT_TRUE(zero_after_text(pkg.description));
  EXPECT_TRUE(zero_after_text(pkg.notice));
  EXPECT_TRUE(zero_after_text(pkg.author_links[0].name));

  // The installed version is the selected one.
  TrelvikLauncherCModVersion ver{};
  ASSERT_EQ(p.version_get(nullptr, "alpha", 0, &ver), 1);
  EXPECT_STREQ(ver.version, "1.2.0");
  EXPECT_EQ(ver.selected, 1);
  // at() throws for a missing id, so this also checks that installing made a selection entry,
  // though nothing was chosen through the select slot.
  EXPECT_EQ(state().manager.selections.at("alpha").version, "1.2.0");
}

// A refused archive is named by its file name in the one line the status line shows, never by
// its folder or the staging folder it was unpacked into.
TEST_F(ModProvider, InstallFailuresNameTheArchive) {
  // Builds the string from a pair of iterators, which keeps the zero bytes that a ZIP contains; a
  // conversion from a C string would stop at the first one.
  const auto write_zip = [&](const std::string& name, const std::string& manifest) {
    const std::vector<uint8_t> zip = mods_test::make_zip(
        {{.name = "manifest.toml", .data = mods_test::bytes_of(manifest), .deflate = true}});
    return dir.write(name, std::string(zip.begin(), zip.end()));
  };
  const fs::path good = write_zip("alpha.rizudu", legacy_package("alpha"));
  // This install has to succeed first: the first case offers the same archive again and expects to
  // hear that the version is already there.
  ASSERT_EQ(p.install(nullptr, good.c_str()), 1) << error();
  // The last case checks how a long file name is cut. Its name has 120 letters and ".rizudu", 127
  // characters in all, and is shown as 93 letters and "...", which makes 96. The typed case gives
  // a number as id, and the message has to quote the line at fault.
  const struct {
    fs::path archive;
    std::string message;
  } cases[] = {
      {good, "alpha.rizudu: package version is already installed"},
      {dir.write("junk.rizudu", std::string(100, 'x')), "junk.rizudu: ZIP end record is missing"},
      {write_zip("typed.rizudu", "format_version = 5\nid = 5\n"),
       "typed.rizudu: manifest.toml line 2, `id = 5`: expected a string, not an integer"},
      {write_zip(std::string(120, 'n') + ".rizudu", "format_version = 99\n"),
       std::string(93, 'n') + "...: manifest.toml line 1: key \"id\" not found (at the top-level table)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.install(nullptr, c.archive.c_str()), 0) << c.message;
    EXPECT_EQ(error(), c.message);
  }
  // A file that cannot be read is named, without the folder it is in.
  const fs::path missing = dir.path() / "missing.rizudu";
  EXPECT_EQ(p.install(nullptr, missing.c_str()), 0);
  // Only what must and must not appear is checked: the file name, no folder, no line break. The
  // reason for the failure may be worded freely.
  EXPECT_NE(error().find("missing.rizudu"), std::string::npos) << error();
  EXPECT_EQ(error().find(dir.path().string()), std::string::npos) << error();
  EXPECT_EQ(error().find('\n'), std::string::npos) << error();
}

TEST_F(ModProvider, VersionsInTextOrderWithTheSelectedOneMarked) {
  write_package("duo", feature_package("duo", "1.9.0"), "1.9.0");
  write_package("duo", feature_package("duo", "1.10.0"), "1.10.0");
  start();
  // The listing order and the choice of the newest differ on purpose. As text, "1.10.0" comes
  // before "1.9.0" because '1' sorts before '9' at the third character; as versions, 1.10.0 is
  // newer because 10 is more than 9.
  ASSERT_EQ(p.version_count(nullptr, "duo"), 2);
  EXPECT_EQ(p.version_count(nullptr, "none"), 0);

  struct Row {
    const char* version;
    int32_t selected, removable;
  };
  // Compares the listing row by row, then asks for the index just past the rows, which must give
  // 0. An ASSERT that fails in here leaves only the lambda, so "when" tells which stage the
  // message belongs to.
  auto check = [&](const std::vector<Row>& rows, const char* when) {
    for (int32_t i = 0; i < int32_t(rows.size()); ++i) {
      TrelvikLauncherCModVersion v{};
      ASSERT_EQ(p.version_get(nullptr, "duo", i, &v), 1) << when;
      EXPECT_STREQ(v.version, rows[size_t(i)].version) << when;
      EXPECT_EQ(v.selected, rows[size_t(i)].selected) << when << " " << v.version;
      EXPECT_EQ(v.removable, rows[size_t(i)].removable) << when << " " << v.version;
    }
    TrelvikLauncherCModVersion past = pattern<TrelvikLauncherCModVersion>();
    EXPECT_EQ(p.version_get(nullptr, "duo", int32_t(rows.size()), &past), 0);
  };
  // Nothing chosen: the newest by version order is the selected one.
  check({{"1.10.0", 1, 1}, {"1.9.0", 0, 1}}, "by default");
  // The version that is both selected and in use cannot be removed, so only 1.10.0 loses its
  // removable mark; 1.9.0 stays removable although it has the same feature.
  ASSERT_EQ(p.feature_enable(nullptr, "duo", "main", 1), 1) << error();
  check({{"1.10.0", 1, 0}, {"1.9.0", 0, 1}}, "with a feature on");
  TrelvikLauncherCModPackage pkg{};
  ASSERT_EQ(p.package_get(nullptr, 0, &pkg), 1);
  EXPECT_EQ(pkg.enabled, 1);
  EXPECT_EQ(pkg.removable, 0);
  ASSERT_EQ(p.select(nullptr, "duo", "1.9.0"), 1) << error();
  // The feature's switch belongs to the package id, so it holds in 1.9.0 too.
  check({{"1.10.0", 0, 1}, {"1.9.0", 1, 0}}, "after choosing 1.9.0");
  ASSERT_EQ(p.feature_enable(nullptr, "duo", "main", 0), 1) << error();
  check({{"1.10.0", 0, 1}, {"1.9.0", 1, 1}}, "with the feature off");
}

TEST_F(ModProvider, SelectionOfARemovedVersionIsCountedButNotListed) {
  write_package("duo", feature_package("duo"));
  write_package("duo", feature_package("duo", "2.0.0"), "2.0.0");
  start();
  ASSERT_EQ(p.select(nullptr, "duo", "1.0.0"), 1) << error();
  // Nothing is switched on, so the selected version may be removed. The selection goes on naming
  // 1.0.0, and the provider must not fall back to 2.0.0: the package still counts, but it has no
  // record, no features and no resources.
  ASSERT_EQ(p.remove(nullptr, "duo", "1.0.0"), 1) << error();
  EXPECT_FALSE(fs::exists(mods / "packages" / "duo" / "1.0.0"));
  EXPECT_EQ(p.package_count(nullptr), 1);
  EXPECT_EQ(p.version_count(nullptr, "duo"), 1);
  TrelvikLauncherCModPackage pkg = pattern<TrelvikLauncherCModPackage>();
  EXPECT_EQ(p.package_get(nullptr, 0, &pkg), 0);
  EXPECT_EQ(p.feature_count(nullptr), 0);
  EXPECT_EQ(p.feature_resource_count(nullptr, "duo", "main"), 0);
  const auto untouched = pattern<TrelvikLauncherCModPackage>();
  // Compares every byte with a fresh pattern, so a slot that zeroes the record before it refuses
  // the call would fail here.
  EXPECT_EQ(std::memcmp(&pkg, &untouched, sizeof pkg), 0);
}

TEST_F(ModProvider, LegacyOptionsThroughTheLegacyFeature) {
  write_package("old", legacy_package("old"));
  start();
  ASSERT_EQ(p.feature_count(nullptr), 1);
  TrelvikLauncherCModFeature f{};
  ASSERT_EQ(p.feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.id, "legacy");
  EXPECT_STREQ(f.package_id, "old");
  EXPECT_EQ(f.option_count, 1);
  EXPECT_EQ(f.enabled, 0);

  ASSERT_EQ(p.feature_set_option(nullptr, "old", "legacy", "mode", "b"), 1) << error();
  ASSERT_EQ(p.feature_enable(nullptr, "old", "legacy", 1), 1) << error();
  // Set through the feature slot, the value has to arrive in the package's own values and not
  // under a feature named "legacy", so both sets of slots share one store.
  EXPECT_EQ(state().manager.selections.at("old").values.at("mode"), "b");
  EXPECT_TRUE(state().manager.selections.at("old").enabled);

  TrelvikLauncherCModOption package_level{}, feature_level{};
  ASSERT_EQ(p.option_get(nullptr, "old", 0, &package_level), 1);
  ASSERT_EQ(p.feature_option_get(nullptr, "old", "legacy", 0, &feature_level), 1);
  // The package slot and the feature slot must describe the option alike. A choice has no number
  // range, for which min and max read 0 and step reads 1.
  for (const TrelvikLauncherCModOption* o : {&package_level, &feature_level}) {
    EXPECT_STREQ(o->id, "mode");
    EXPECT_STREQ(o->value, "b");
    EXPECT_STREQ(o->default_value, "a");
    EXPECT_EQ(o->type, TRELVIK_MOD_OPTION_CHOICE);
    EXPECT_EQ(o->choice_count, 2);
    EXPECT_EQ(o->min, 0);
    EXPECT_EQ(o->max, 0);
    EXPECT_EQ(o->step, 1);
    EXPECT_EQ(o->disabled, 0);
  }
  TrelvikLauncherCModChoice c{}, fc{};
  ASSERT_EQ(p.choice_get(nullptr, "old", "mode", 1, &c), 1);
  ASSERT_EQ(p.feature_choice_get(nullptr, "old", "legacy", "mode", 1, &fc), 1);
  EXPECT_STREQ(c.value, "b");
  EXPECT_STREQ(c.label, "Bold");
  // Both records began zeroed, so comparing all their bytes covers the texts and also what lies
  // behind them.
  EXPECT_EQ(std::memcmp(&c, &fc, sizeof c), 0);
  EXPECT_EQ(p.choice_get(nullptr, "old", "mode", 2, &c), 0);
  ASSERT_EQ(p.feature_get(nullptr, 0, &f), 1);
  EXPECT_EQ(f.enabled, 1);

  // A value the option does not offer is refused with the store's message.
  EXPECT_EQ(p.set_option(nullptr, "old", "mode", "c"), 0);
  EXPECT_EQ(error(), "invalid option value");
  EXPECT_EQ(state().manager.selections.at("old").values.at("mode"), "b");
}

TEST_F(ModProvider, ABooleanSwitchesItsOptionOff) {
  write_package("gate", feature_package("gate"));
  start();
  // Fetches the option anew on each call, since a record is a snapshot that later changes do not
  // update. Index 1 is "level", declared after "off".
  auto level = [&] {
    TrelvikLauncherCModOption o{};
    EXPECT_EQ(p.feature_option_get(nullptr, "gate", "main", 1, &o), 1);
    return o;
  };
  TrelvikLauncherCModOption o = level();
  EXPECT_STREQ(o.id, "level");
  EXPECT_STREQ(o.value, "3");
  EXPECT_EQ(o.type, TRELVIK_MOD_OPTION_INTEGER);
  EXPECT_EQ(o.min, 1);
  EXPECT_EQ(o.max, 9);
  EXPECT_EQ(o.step, 2);
  EXPECT_EQ(o.disabled, 0);

  ASSERT_EQ(p.feature_set_option(nullptr, "gate", "main", "off", "true"), 1) << error();
  // The option is already switched off by now, and the value 7 must still be accepted: disabled is
  // a mark for the launcher and does not lock the stored value.
  ASSERT_EQ(p.feature_set_option(nullptr, "gate", "main", "level", "7"), 1) << error();
  o = level();
  EXPECT_STREQ(o.value, "7");
  EXPECT_EQ(o.disabled, 1);
  ASSERT_EQ(p.feature_set_option(nullptr, "gate", "main", "off", "false"), 1) << error();
  EXPECT_EQ(level().disabled, 0);
  // 4 lies within 1 to 9 but not on a step, since 4 - 1 = 3 is no multiple of 2. The feature slot
  // has its own message, different from the one set_option gives.
  EXPECT_EQ(p.feature_set_option(nullptr, "gate", "main", "level", "4"), 0);
  EXPECT_EQ(error(), "invalid feature option value");
}

TEST_F(ModProvider, ResourceStatusFollowsWhatIsOnDisk) {
  write_package("art", feature_package("art"));
  start();
  ASSERT_EQ(p.feature_resource_count(nullptr, "art", "main"), 2);
  const fs::path folder = dir.path() / "pictures";
  const fs::path tune = dir.path() / "tune.bin";
  fs::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the file is complete before its
  // path is chosen.
  std::ofstream(tune) << "x";

  auto get = [&](int32_t index) {
    TrelvikLauncherCModResource r = pattern<TrelvikLauncherCModResource>();
    EXPECT_EQ(p.feature_resource_get(nullptr, "art", "main", index, &r), 1);
    return r;
  };
  TrelvikLauncherCModResource r = get(0);
  EXPECT_STREQ(r.id, "art");
  EXPECT_STREQ(r.label, "Artwork");
  EXPECT_STREQ(r.format, "folder");
  EXPECT_STREQ(r.file_patterns, "*.png");
  EXPECT_EQ(r.required, 1);
  EXPECT_STREQ(r.path, "");
  EXPECT_STREQ(r.status, "Not selected");
  EXPECT_EQ(r.present, 0);
  EXPECT_STREQ(get(1).format, "file");

  // The store refuses a path of the wrong kind...
  EXPECT_EQ(p.feature_resource_set_path(nullptr, "art", "main", "art", tune.c_str()), 0);
  EXPECT_EQ(error(), "selected resource path is not a directory");
  ASSERT_EQ(p.feature_resource_set_path(nullptr, "art", "main", "art", folder.c_str()), 1);
  ASSERT_EQ(p.feature_resource_set_path(nullptr, "art", "main", "tune", tune.c_str()), 1);
  EXPECT_EQ(error(), "");
  struct Case {
    int32_t index;
    const fs::path* path;
    const char* status;
    int32_t present;
  };
  const Case chosen[] = {{0, &folder, "Selected", 1}, {1, &tune, "Selected", 1}};
  for (const Case& c : chosen) {
    r = get(c.index);
    EXPECT_EQ(fs::path(r.path), *c.path);
    EXPECT_STREQ(r.status, c.status) << r.id;
    EXPECT_EQ(r.present, c.present) << r.id;
  }
  // ...but the chosen folder can become a file afterwards, and the other way round.
  fs::remove_all(folder);
  std::ofstream(folder) << "now a file";
  fs::remove(tune);
  fs::create_directories(tune);
  for (int32_t i = 0; i < 2; ++i) {
    r = get(i);
    EXPECT_STREQ(r.status, "Selected path is missing") << r.id;
    EXPECT_EQ(r.present, 0) << r.id;
  }
}

TEST_F(ModProvider, CollisionsShowAfterACommitAndNameTheOtherParty) {
  // Both features are on by default, so the two packages collide without any choice having been
  // made.
  write_package("a", head("a") + feature("main", true) + entry_patch("main", "01"));
  write_package("b", head("b") + feature("main", true) + entry_patch("main", "02"));
  start();
  // Before a commit there is no disc to resolve against: a change gives an empty preview.
  ASSERT_EQ(p.feature_enable(nullptr, "a", "main", 1), 1) << error();
  EXPECT_EQ(p.diagnostic_count(nullptr, "a", "main"), 0);
  EXPECT_EQ(p.diagnostic_count(nullptr, "b", "main"), 0);

  // The package that comes later in the order is named first: a's byte is already placed when b's
  // is checked.
  const std::string message = "b/main collides at main_exe:0x80010000-0x80010001 with a/main";
  ASSERT_EQ(p.commit(nullptr, PSX_DEMO_DISC_CUE), 0);
  EXPECT_EQ(error(), message);
  // A commit that fails must leave the saved selection alone, so no state file may appear.
  EXPECT_FALSE(fs::exists(mods / "state.toml"));

  struct Party {
    const char* package;
    const char* other;
  };
  // One collision gives a record to each side, and each record names the other party. The message
  // is the same on both sides and is not turned round for a.
  for (const Party& party : {Party{"a", "b"}, Party{"b", "a"}}) {
    ASSERT_EQ(p.diagnostic_count(nullptr, party.package, "main"), 1) << party.package;
    TrelvikLauncherCModDiagnostic d = pattern<TrelvikLauncherCModDiagnostic>();
    ASSERT_EQ(p.diagnostic_get(nullptr, party.package, "main", 0, &d), 1);
    EXPECT_EQ(d.kind, TRELVIK_MOD_DIAGNOSTIC_PROBLEM);
    EXPECT_STREQ(d.resource, "main_exe:0x80010000-0x80010001");
    EXPECT_EQ(d.message, message);
    EXPECT_STREQ(d.package, party.other) << party.package;
    EXPECT_STREQ(d.feature, "main");
    EXPECT_TRUE(zero_after_text(d.feature));
    EXPECT_EQ(p.diagnostic_get(nullptr, party.package, "main", 1, &d), 0);
  }
  EXPECT_EQ(p.diagnostic_count(nullptr, "a", "other"), 0);
  TrelvikLauncherCModFeature f{};
  // Index 1 is b's feature, as the listing runs through the packages in order and each has one
  // feature.
  ASSERT_EQ(p.feature_get(nullptr, 1, &f), 1);
  EXPECT_STREQ(f.package_id, "b");
  EXPECT_EQ(f.has_diagnostic, 1);
  EXPECT_EQ(f.diagnostic, message);

  // A failed install keeps what the launcher shows; the next good change clears the message.
  const fs::path missing = dir.path() / "missing.rizudu";
  EXPECT_EQ(p.install(nullptr, missing.c_str()), 0);
  EXPECT_NE(error(), "");
  EXPECT_NE(error(), message);
  EXPECT_EQ(p.diagnostic_count(nullptr, "a", "main"), 1);
  // Chooses the version in use already. The selection stays the same, but the call succeeds, and
  // success is what clears the error.
  ASSERT_EQ(p.select(nullptr, "a", "1.0.0"), 1);
  EXPECT_EQ(error(), "");
  // After a commit every change is resolved again.
  EXPECT_EQ(p.diagnostic_count(nullptr, "a", "main"), 1);
  ASSERT_EQ(p.feature_enable(nullptr, "b", "main", 0), 1) << error();
  EXPECT_EQ(p.diagnostic_count(nullptr, "a", "main"), 0);
  ASSERT_EQ(p.feature_get(nullptr, 1, &f), 1);
  EXPECT_EQ(f.has_diagnostic, 0);
  EXPECT_STREQ(f.diagnostic, "");

  // A netplay game starts without mods, whatever the selection says.
  ASSERT_EQ(p.feature_enable(nullptr, "b", "main", 1), 1);
  ASSERT_EQ(p.commit(nullptr, PSX_DEMO_DISC_CUE), 0);
  ::testing::internal::CaptureStdout();
  // No disc is given, since nothing is resolved for a session without mods. The result is kept in
  // a variable so that the capture is closed before any check can print.
  const int32_t netplay = p.commit_netplay(nullptr, nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(netplay, 1);
  EXPECT_EQ(error(), "");
  EXPECT_EQ(out, "psxtrelvik: mods cleared for netplay (vanilla session)\n");
  EXPECT_EQ(p.diagnostic_count(nullptr, "a", "main"), 0);
}

TEST_F(ModProvider, ACommitSavesTheSelectionMadeThroughTheSlots) {
  write_package("keep", feature_package("keep"));
  write_package("old", legacy_package("old"));
  start();
  const fs::path folder = dir.path() / "pictures";
  fs::create_directories(folder);
  // The changes cover both kinds of package, and each value differs from its default: level 5 and
  // not 3, mode "b" and not "a", so a state file that lost one would be noticed.
  ASSERT_EQ(p.select(nullptr, "keep", "1.0.0"), 1) << error();
  ASSERT_EQ(p.feature_enable(nullptr, "keep", "main", 1), 1) << error();
  ASSERT_EQ(p.feature_set_option(nullptr, "keep", "main", "level", "5"), 1) << error();
  ASSERT_EQ(p.feature_resource_set_path(nullptr, "keep", "main", "art", folder.c_str()), 1)
      << error();
  ASSERT_EQ(p.enable(nullptr, "old", 1), 1) << error();
  ASSERT_EQ(p.set_option(nullptr, "old", "mode", "b"), 1) << error();
  // Changes alone write nothing.
  EXPECT_FALSE(fs::exists(mods / "state.toml"));

  ASSERT_EQ(p.commit(nullptr, PSX_DEMO_DISC_CUE), 1) << error();
  EXPECT_EQ(error(), "");
  ASSERT_TRUE(fs::exists(mods / "state.toml"));
  EXPECT_TRUE(state().active_plan.ok);

  // A second manager reads the folder afresh, so the values below come from state.toml and not
  // from the runtime's memory.
  ModPackageManager store(mods);
  std::string message;
  ASSERT_TRUE(store.scan(&message)) << message;
  ASSERT_TRUE(store.load_state(&message)) << message;
  const ModSelection& keep = store.selections.at("keep");
  EXPECT_EQ(keep.version, "1.0.0");
  const ModFeatureSelection& main = keep.features.at("main");
  EXPECT_TRUE(main.enabled);
  // Tells a switch the player set from one that merely follows default_enabled, so the state file
  // has to carry the difference.
  EXPECT_TRUE(main.enabled_explicit);
  EXPECT_EQ(main.values.at("level"), "5");
  EXPECT_EQ(fs::path(main.resources.at("art")), folder);
  const ModSelection& old = store.selections.at("old");
  EXPECT_TRUE(old.enabled);
  EXPECT_EQ(old.values.at("mode"), "b");
  // Asks through the store's lookups as well, where the legacy option is reached under the feature
  // id "legacy" although it is saved with the package.
  EXPECT_TRUE(store.feature_enabled("keep", "main"));
  EXPECT_EQ(store.feature_option_value("old", "legacy", "mode"), "b");
}

// Installed versions that do not load: one line each on standard error at start-up, listed
// through the invalid-package slots for the launcher, and the player's lines for them kept in
// state.toml by a commit.
TEST_F(ModProvider, PackagesThatFailToLoadAreListedAndKeepTheirSelection) {
  const std::string derived = "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" +
                              std::string(64, 'a') + "\"\noutput_size = 1\noutput_sha256 = \"" +
                              std::string(64, 'b') + "\"\n";
  // Sorted by id, because the loop below expects entry i of the listing to be case i. The folder,
  // not the manifest, gives the name shown, as "evil" proves with an id of another text. In
  // "outside" the guard has two bytes at 0xFFFFFFFF, so the second would lie at 0x100000000, past
  // 32 bits.
  const struct {
    const char* id;
    std::string manifest;
    const char* problem;
  } cases[] = {
      {"evil", head("../../../evil"), "invalid package id"},
      {"garbage", "this is not a manifest\n",
       "line 1, `this is not a manifest`: invalid key value separator `=` (expected =)"},
      {"mixed", head("mixed") + feature("main") + derived,
       "derived_disc is a legacy conversion artifact and may not be used by feature-style "
       "packages"},
      {"newer", "format_version = 99\nid = \"newer\"\nversion = \"1.0.0\"\nname = \"N\"\n",
       "unsupported format_version"},
      {"outside",
       head("outside") + feature("main") +
           "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0xFFFFFFFF\n"
           "expected = \"0000\"\nreplace = \"0101\"\n",
       "main_exe patch exceeds 32-bit guest address space"},
  };
  for (const auto& c : cases) write_package(c.id, c.manifest);
  write_package("good", legacy_package("good"));
  // The patch file that "mixed" names exists, so what is wrong with it is the mix of a derived
  // disc with a feature and not a missing file.
  dir.write("mods/packages/mixed/1.0.0/d.vcdiff", "patch");
  // Choices for two of the packages that fail. They are compared byte by byte after the commit, so
  // this text also has the exact layout that saving writes.
  const std::string lines =
      "format_version = 2\n\n[[package]]\nid = \"evil\"\nenabled = true\n"
      "[package.values]\nmode = \"b\"\n\n[[package]]\nid = \"garbage\"\nenabled = true\n";
  dir.write("mods/state.toml", lines);
  testing::internal::CaptureStderr();
  start();
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_EQ(p.invalid_package_count(nullptr), int32_t(std::size(cases))) << err;
  EXPECT_EQ(p.package_count(nullptr), 1) << "only the good package is listed";
  std::string expected_err;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const fs::path manifest = mods / "packages" / c.id / "1.0.0" / "manifest.toml";
    TrelvikLauncherCModDiagnostic d = pattern<TrelvikLauncherCModDiagnostic>();
    ASSERT_EQ(p.invalid_package_get(nullptr, int32_t(i), &d), 1) << c.id;
    EXPECT_EQ(d.kind, TRELVIK_MOD_DIAGNOSTIC_PROBLEM) << c.id;
    EXPECT_EQ(std::string(d.message), std::string(c.id) + " 1.0.0: " + c.problem) << c.id;
    EXPECT_EQ(std::string(d.resource), manifest.string()) << c.id;
    EXPECT_EQ(std::string(d.package), c.id) << c.id;
    EXPECT_TRUE(zero_after_text(d.message) && zero_after_text(d.feature)) << c.id;
    // The lines must come in the order of the listing, one for each package, before the single
    // line about the kept choices.
    expected_err += "psxtrelvik: mods: package " + std::string(c.id) + " 1.0.0 could not be loaded: " +
                    c.problem + " (" + manifest.string() + ")\n";
  }
  expected_err += "psxtrelvik: mods: the choices for evil (could not be loaded) and garbage (could "
                  "not be loaded) are kept in " +
                  (mods / "state.toml").string() +
                  "; they apply again once the package is installed or mended\n";
  EXPECT_EQ(err, expected_err);
  TrelvikLauncherCModDiagnostic past = pattern<TrelvikLauncherCModDiagnostic>();
  EXPECT_EQ(p.invalid_package_get(nullptr, int32_t(std::size(cases)), &past), 0);

  // A commit (the launcher's PLAY) keeps the player's lines of the packages that failed.
  ASSERT_EQ(p.commit(nullptr, PSX_DEMO_DISC_CUE), 1) << error();
  // The file must equal what was there before, so the good package, which has no choices, adds no
  // entry of its own.
  EXPECT_EQ(mods_test::read_text(mods / "state.toml"), lines);
}
