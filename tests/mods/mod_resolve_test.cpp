// Resolution of a selection into a plan: scenarios of packages written to a scratch mods folder,
// a selection, the game id and hashes, each with the exact error lines, diagnostics and plan
// text it must give; then the plan records, byte names and the plugin registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "mod_test_files.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "mods/mod_resolve_steps.h"
#include "mods/mod_selection_rules.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;

namespace {

const std::string kGame = "TEST-001";
// Digests made up of one repeated digit, with the 64 hex digits of a SHA-256. resolve takes the
// hashes of the executable and the disc as arguments, so no image with these hashes has to exist.
const std::string kDisc(64, 'd');
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// One package as a scenario describes it, before it becomes files on disk. head and body are apart
// because TOML needs top-level keys before the first table header: head goes in front of the
// target, body behind it. Scenarios use designated initialisers, so the order of the fields has to
// stay as it is.
struct Package {
  std::string id{};
  std::string head{};  // top-level keys
  std::string body{};  // tables after the target
  std::vector<std::pair<std::string, std::string>> files{};
  // Without an executable or disc hash the target fits any image, so a scenario that is not about
  // targets can leave the hashes empty.
  std::string target = "[[target]]\ngame_id = \"" + kGame + "\"\n";
  std::string version = "1.0.0";
};

// The version also names the package's folder in install(), so the manifest and its path agree.
std::string manifest_text(const Package& p) {
  return "format_version = 5\nid = \"" + p.id + "\"\nversion = \"" + p.version + "\"\nname = \"" +
         p.id + "\"\n" + p.head + p.target + p.body;
}

// What a scenario may do after the scan: choose, edit packages in memory, register resolvers.
using Setup = std::function<void(ModPackageManager& store, const fs::path& root)>;

// One row of the table that the Scenarios test runs. A row expects either errors or a text: when
// errors is not empty, the text is not looked at. An empty exe or disc stands for a hash that is
// not known, and a target that asks for that hash then does not fit.
struct Scenario {
  std::string name{};
  std::vector<Package> packages{};
  Setup setup{};
  std::vector<std::string> errors{};       // {root} stands for the mods folder
  std::vector<std::string> diagnostics{};  // "resource package/feature other_package/other_feature"
  std::string text{};                      // the plan text when no error is expected
  std::string exe{};
  std::string disc{};
  std::string game = kGame;
};

// The ids are captured by value because the setup runs long after this call has returned. Indexing
// selections creates the entry, so the package is enabled with no version chosen.
Setup enable(std::vector<std::string> ids) {
  return [ids](ModPackageManager& store, const fs::path&) {
    for (const std::string& id : ids) store.selections[id].enabled = true;
  };
}

// Enables first and then runs the other setup, so that one finds the entries in place and can
// change them.
Setup enable_and(std::vector<std::string> ids, Setup more) {
  return [ids, more](ModPackageManager& store, const fs::path& root) {
    enable(ids)(store, root);
    more(store, root);
  };
}

// Takes the first version of the package, which is the only one, since scenarios install one
// version of each id. at() throws if the id was not installed.
ModPackage& installed(ModPackageManager& store, const std::string& id) {
  return store.packages.at(id).begin()->second;
}

// Changes the default in memory after the scan, which lets a value reach the resolver that the
// option's range rules out, such as 256 where max is 255, or "07" in place of 7.
Setup legacy_default(const std::string& value) {
  return enable_and({"a"}, [value](ModPackageManager& store, const fs::path&) {
    installed(store, "a").options.at(0).default_value = value;
  });
}

// The ASSERT leaves only this helper, so the caller has to look at HasFatalFailure if it wants to
// stop. trunc matters to the scenario that overwrites a payload already installed.
void put_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// The hash that manifests state for a payload comes from the function that also makes a plan's
// fingerprint.
std::string sha(const std::string& bytes) {
  return fingerprint_text(std::string_view(bytes));
}

// With an empty range the version key is left out, and then it is enough that the package is
// enabled. A range adds a second way to fail: version 1.0.0 does not meet ">=2.0.0".
std::string dependency(const std::string& id, const std::string& range = "") {
  return "[[dependency]]\nid = \"" + id + "\"\n" +
         (range.empty() ? "" : "version = \"" + range + "\"\n");
}

// On by default, unlike its namesake in the provider tests, so a feature-style package takes part
// in a plan without any setup.
std::string feature(const std::string& id, bool on = true) {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id +
         "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n";
}

// The form is the line that says what to write: replace, fields or replace_from. No feature is
// named, so such a patch belongs to "legacy". Lines in extra have to bring their own line breaks.
std::string main_patch(const std::string& address, const std::string& expected,
                       const std::string& form, const std::string& extra = "") {
  return "[[patch]]\ntarget = \"main_exe\"\naddress = " + address + "\nexpected = \"" + expected +
         "\"\n" + form + "\n" + extra;
}

// Packages a and b, each with one patch at the same address.
std::vector<Package> rival_patches(const std::string& guard_a, const std::string& form_a,
                                   const std::string& guard_b, const std::string& form_b) {
  // Both guards and both forms can differ, which is enough to build the four outcomes: one shared
  // write, a clash of written bytes, writes side by side, and guards that contradict each other.
  return {{.id = "a", .body = main_patch("0x80010000", guard_a, form_a)},
          {.id = "b", .body = main_patch("0x80010000", guard_b, form_b)}};
}

// The range holds the min, max and default lines together. An empty feature id leaves the key out,
// which makes it an option of a legacy package.
std::string integer_option(const std::string& id, const std::string& range,
                           const std::string& feature_id = "") {
  return "[[option]]\n" + (feature_id.empty() ? "" : "feature = \"" + feature_id + "\"\n") +
         "id = \"" + id + "\"\nlabel = \"" + id + "\"\ntype = \"integer\"\n" + range + "\n";
}

// The payload is used here only for its hash. The file itself comes from Package::files, so a
// scenario can make the two disagree.
std::string overlay(const std::string& feature_id, const std::string& target, int offset,
                    const std::string& file, const std::string& payload,
                    const std::string& extra = "") {
  return "[[overlay]]\nfeature = \"" + feature_id + "\"\ntarget = \"" + target +
         "\"\noffset = " + std::to_string(offset) + "\nfile = \"" + file + "\"\nsha256 = \"" +
         sha(payload) + "\"\n" + extra;
}

const std::string kDiscTarget =
    "[[target]]\ngame_id = \"" + kGame + "\"\ndisc_sha256 = \"" + kDisc + "\"\n";

const std::string kLegacyOn = "feature:legacy=enabled\n";

// A feature-style package for one disc image, as overlays require.
Package disc_package(const std::string& id, const std::string& body,
                     std::vector<std::pair<std::string, std::string>> files) {
  // Sets the target to the one disc hash, so a scenario that uses it also has to pass kDisc as its
  // disc, or the package would not fit.
  return {.id = id, .body = body, .files = std::move(files), .target = kDiscTarget};
}

// A LUI $1,0x8001 / ORI $1,$1,0 pair, as it lies in memory.
const std::string kLuiOri = "0180013c00002134";

// A well-formed write: guard and replacement have one byte each, and the target stays at its
// default, main_exe. In plan text it reads "main_exe@80010000:00>01:a:legacy" for package a and
// value 1.
ModResolution::Write whole_write(const std::string& package, uint8_t value) {
  ModResolution::Write w;
  w.offset = 0x80010000;
  w.expected = {0};
  w.replace = {value};
  w.package = package;
  w.feature = "legacy";
  return w;
}

// Registers under "x", the name after "builtin:" in the manifests. The registry belongs to the
// process and keeps the first entry for a name, so the Scenarios test empties it after each row;
// otherwise the next resolver called "x" would be refused.
Setup builtin(ModBuiltinResolver resolver) {
  return [resolver](ModPackageManager& store, const fs::path&) {
    store.selections["a"].enabled = true;
    mod_register_builtin_resolver("x", resolver);
  };
}

std::vector<Scenario> scenarios() {
  // A boolean takes true or false, so the stored text "yes" in the constraint scenario has to be
  // reported as an invalid value.
  const std::string flag_option =
      "[[option]]\nfeature = \"main\"\nid = \"flag\"\nlabel = \"Flag\"\ntype = \"boolean\"\n";
  // The overlay at disc_user offset 14 covers bytes 14 to 17, and the patch at offset 16 writes ab
  // cd to bytes 16 and 17. The payload's third and fourth bytes are also ab cd, so both agree and
  // both stay in the plan.
  const std::string payload_ok = std::string("\x11\x22\xab\xcd", 4);
  // Differs from the other payload in the last byte only. At offset 14 that byte lands on 17, or
  // 0x11, where the patch writes cd, hence the clash at 0x11-0x12. In the overlay scenario it
  // starts at 18, where its 11 meets the ab of the payload that starts at 16, hence 0x12-0x13.
  const std::string payload_bad = std::string("\x11\x22\xab\xce", 4);
  // The offset is decimal here and hexadecimal in the plan text, where 16 appears as "@10".
  const std::string disc_user_write =
      "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 16\nexpected = \"0000\"\n"
      "replace = \"abcd\"\n";
  // A derived disc is allowed to legacy packages only, so the body that uses it declares no
  // feature. Used twice in one package it must be refused, with the package named twice: "a, a".
  const std::string derived = "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
                              kHashA + "\"\noutput_size = 1234\noutput_sha256 = \"" + kHashB +
                              "\"\n";
  const std::string sparse_v = "fields = [{ option = \"v\", encoding = \"u8\" }]";
  // The manifest allows 0 to 255, exactly what one byte holds. legacy_default then pushes the
  // value to 256 and to -1, one step past either end, and the encoder has to refuse both and not
  // wrap them round.
  const Package u8_field{.id = "a",
                         .body = integer_option("v", "min = 0\nmax = 255\ndefault = 0") +
                                 main_patch("0x80010000", "00", sparse_v)};
  // The two patches differ only in omit_when_default. At the default 5 the first disappears, and
  // the second is still written as 05>05, although that changes nothing. With 9 stored, both
  // appear as 05>09.
  const Package replace_from_pair{
      .id = "a",
      .body =
          integer_option("v", "min = 0\nmax = 255\ndefault = 5") +
          main_patch("0x80010000", "05",
                     "replace_from = { option = \"v\", encoding = \"u8\", "
                     "omit_when_default = true }") +
          main_patch("0x80010010", "05", "replace_from = { option = \"v\", encoding = \"u8\" }")};
  // Both patches apply to the value 7; a text that only reads as 7 must apply neither.
  const Package when_integer_pair{
      .id = "a",
      .body = integer_option("v", "min = 0\nmax = 10\ndefault = 0") +
              main_patch("0x80010000", "00", "replace = \"01\"",
                         "when_integer = { option = \"v\", op = \"eq\", value = 7 }\n") +
              main_patch("0x80010010", "00", "replace = \"02\"",
                         "when_integer = { option = \"v\", op = \"ne\", value = 5 }\n")};
  // The fixture's SetUp registers psx.pgxp, so this plugin is available, while "psx.none" in a
  // scenario below is not.
  const std::string plugin_f1 = "[[plugin]]\nfeature = \"f1\"\nid = \"psx.pgxp\"\n";

  // The MIPS row works out like this: the default 2147553844 is 0x80011234. The guard already
  // loads 0x8001 as the high half, so those bytes are not written. Only the low half, 0x1234, goes
  // into the second instruction, at offset 4 with its low byte first, which gives "4=3412". The
  // rows on patch order show that equal orders keep the order of the manifest: 1 first, then the
  // two with 5 as written.
  return {
      {.name = "no packages", .text = "source_disc=\n"},
      {.name = "removed selected version, even while disabled",
       .packages = {{.id = "a"}, {.id = "b"}},
       .setup =
           [](ModPackageManager& store, const fs::path&) {
             // Names a version that was never installed. The error must come even though the
             // package is disabled, and b, which has no selection at all, must not be reported.
             store.selections["a"].version = "2.0.0";
             store.selections["a"].enabled = false;
           },
       .errors = {"selected package/version is not installed: a"}},
      {.name = "targets",
       .packages = {{.id = "exe",
                     .target = "[[target]]\ngame_id = \"" + kGame + "\"\nexe_sha256 = \"" + kHashA +
                               "\"\n"},
                    {.id = "other", .target = "[[target]]\ngame_id = \"OTHER\"\n"},
                    {.id = "star", .target = "[[target]]\ngame_id = \"*\"\n"}},
       .setup = enable({"exe", "other", "star"}),
       .errors = {"package does not target this game/image: exe",
                  "package does not target this game/image: other"}},
      {.name = "every target kind fits",
       .packages = {{.id = "exe",
                     .target = "[[target]]\ngame_id = \"" + kGame + "\"\nexe_sha256 = \"" + kHashA +
                               "\"\n"},
                    {.id = "star", .target = "[[target]]\ngame_id = \"*\"\n"}},
       .setup = enable({"exe", "star"}),
       .text = "source_disc=\nexe@1.0.0\n" + kLegacyOn + "star@1.0.0\n" + kLegacyOn,
       .exe = kHashA},
      {.name = "dependencies come first, sorted by id",
       .packages = {{.id = "a", .body = dependency("x") + dependency("b")},
                    {.id = "b"},
                    {.id = "x", .body = dependency("b")}},
       .setup = enable({"a", "b", "x"}),
       .text = "source_disc=\nb@1.0.0\n" + kLegacyOn + "x@1.0.0\n" + kLegacyOn + "a@1.0.0\n" +
               kLegacyOn},
      {.name = "missing and out-of-range dependencies",
       .packages = {{.id = "a", .body = dependency("c") + dependency("b", ">=2.0.0")}, {.id = "b"}},
       .setup = enable({"a", "b"}),
       .errors = {"a requires enabled package c", "a requires b >=2.0.0"}},
      {.name = "dependency cycle",
       .packages = {{.id = "a", .body = dependency("b")}, {.id = "b", .body = dependency("a")}},
       .setup = enable({"a", "b"}),
       .errors = {"dependency cycle includes a"}},
      {.name = "mutual conflicts",
       .packages = {{.id = "a", .head = "conflicts = [\"b\"]\n"},
                    {.id = "b", .head = "conflicts = [\"a\"]\n"}},
       .setup = enable({"a", "b"}),
       .errors = {"a conflicts with b", "b conflicts with a"}},
      {.name = "constraint and stored option value",
       .packages = {{.id = "a",
                     .body = feature("main") +
                             integer_option("lo", "min = 0\nmax = 10\ndefault = 1", "main") +
                             integer_option("hi", "min = 0\nmax = 10\ndefault = 2", "main") +
                             flag_option +
                             "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n"
                             "direction = \"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n"}},
       .setup =
           [](ModPackageManager& store, const fs::path&) {
             // lo is stored as 5 while hi keeps its default 2, so the rule that lo may not exceed
             // hi fails. "yes" breaks the flag as well; both errors are expected, the constraint
             // first.
             store.selections["a"].features["main"].values = {{"lo", "5"}, {"flag", "yes"}};
           },
       .errors = {"a/main: lo must be less than or equal to hi", "a/main: invalid value for flag"}},
      {.name = "unregistered built-in resolver",
       .packages = {{.id = "a", .head = "resolver = \"builtin:x\"\n"}},
       .setup = enable({"a"}),
       .errors = {"a: built-in resolver is unavailable: x"}},
      {.name = "built-in resolver writes are merged",
       .packages = {{.id = "a", .head = "resolver = \"builtin:x\"\n"}},
       .setup = builtin([](const ModPackage& p, const ModSelection&,
                           const ModBuiltinResolverContext& context,
                           std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
         // Writes only if the package is found in both maps of the context, so a context that was
         // not filled in shows as a missing write in the plan text.
         if (context.packages->count(p.id) && context.selections->count(p.id))
           writes.push_back(whole_write(p.id, 1));
         return true;
       }),
       .text = "source_disc=\na@1.0.0\n" + kLegacyOn + "main_exe@80010000:00>01:a:legacy\n"},
      {.name = "built-in resolver emits an invalid write",
       .packages = {{.id = "a", .head = "resolver = \"builtin:x\"\n"}},
       .setup =
           builtin([](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext&,
                      std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
             ModResolution::Write w = whole_write(p.id, 1);
             // The replacement now has two bytes for a guard of one. The resolver still returns
             // true, so the check of its writes has to catch this, and the error names package and
             // feature.
             w.replace.push_back(2);
             writes.push_back(w);
             return true;
           }),
       .errors = {"a/legacy: resolver emitted invalid write"}},
      {.name = "built-in resolver fails silently",
       .packages = {{.id = "a", .head = "resolver = \"builtin:x\"\n"}},
       .setup = builtin([](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                           std::vector<ModResolution::Write>&,
                           std::vector<std::string>&) { return false; }),
       .errors = {"a: built-in resolver failed"}},
      {.name = "identical patches give one write",
       .packages = rival_patches("00000000", "replace = \"01000000\"", "00000000",
                                 "replace = \"01000000\""),
       .setup = enable({"a", "b"}),
       .text = "source_disc=\na@1.0.0\n" + kLegacyOn + "b@1.0.0\n" + kLegacyOn +
               "main_exe@80010000:00000000>01000000:a:legacy\n"},
      {.name = "same guard, other bytes",
       .packages = rival_patches("0000000000000000", "replace = \"1111111122222222\"",
                                 "0000000000000000", "replace = \"1111111133333333\""),
       .setup = enable({"a", "b"}),
       .errors = {"b/legacy collides at main_exe:0x80010004-0x80010005 with a/legacy"},
       .diagnostics = {"main_exe:0x80010004-0x80010005 b/legacy a/legacy"}},
      {.name = "sparse writes on other bytes of one guard coexist",
       .packages = rival_patches("0001020304050607", "fields = [{ offset = 2, replace = \"aa\" }]",
                                 "0001020304050607", "fields = [{ offset = 5, replace = \"bb\" }]"),
       .setup = enable({"a", "b"}),
       .text = "source_disc=\na@1.0.0\n" + kLegacyOn + "b@1.0.0\n" + kLegacyOn +
               "sparse_main_exe@80010000:guard=0001020304050607:owned=2=aa,:a:legacy\n"
               "sparse_main_exe@80010000:guard=0001020304050607:owned=5=bb,:b:legacy\n"},
      {.name = "guards that differ where neither writes",
       .packages = rival_patches("0001020304050607", "fields = [{ offset = 2, replace = \"aa\" }]",
                                 "0001020304050608", "fields = [{ offset = 5, replace = \"bb\" }]"),
       .setup = enable({"a", "b"}),
       .errors = {"b/legacy has an incompatible guard at main_exe:0x80010007-0x80010008 with "
                  "a/legacy"},
       .diagnostics = {"main_exe:0x80010007-0x80010008 b/legacy a/legacy"}},
      {.name = "MIPS field keeps an unchanged high half",
       .packages = {{.id = "a",
                     .body = integer_option("addr",
                                            "min = 2147549184\nmax = 2147614719\n"
                                            "default = 2147553844") +
                             main_patch("0x80010000", kLuiOri,
                                        "fields = [{ option = \"addr\", encoding = "
                                        "\"mips_lui_ori_u32\" }]")}},
       .setup = enable({"a"}),
       .text = "source_disc=\na@1.0.0\n" + kLegacyOn + "feature:legacy:addr=2147553844\n" +
               "sparse_main_exe@80010000:guard=" + kLuiOri + ":owned=4=3412,:a:legacy\n"},
      {.name = "u8 field value 256",
       .packages = {u8_field},
       .setup = legacy_default("256"),
       .errors = {"a/legacy: could not encode sparse field option v"}},
      {.name = "u8 field value -1",
       .packages = {u8_field},
       .setup = legacy_default("-1"),
       .errors = {"a/legacy: could not encode sparse field option v"}},
      {.name = "replace_from value out of range",
       .packages = {{.id = "a",
                     .body = integer_option("v", "min = 0\nmax = 255\ndefault = 0") +
                             main_patch("0x80010000", "00",
                                        "replace_from = { option = \"v\", encoding = \"u8\" }")}},
       .setup = legacy_default("256"),
       .errors = {"a/legacy: could not encode replace_from option v"}},
      {.name = "replace_from at the default",
       .packages = {replace_from_pair},
       .setup = enable({"a"}),
       .text = "source_disc=\na@1.0.0\n" + kLegacyOn + "feature:legacy:v=5\n" +
               "main_exe@80010010:05>05:a:legacy\n"},
      {.name = "replace_from away from the default",
       .packages = {replace_from_pair},
       .setup = enable_and({"a"}, [](ModPackageManager& store,
                                     const fs::path&) { store.selections["a"].values["v"] = "9"; }),
       .text = "source_disc=\na@1.0.0\n" + kLegacyOn + "feature:legacy:v=9\n" +
               "main_exe@80010000:05>09:a:legacy\nmain_exe@80010010:05>09:a:legacy\n"},
      {.name = "07 never passes when_integer",
       .packages = {when_integer_pair},
       .setup = legacy_default("07"),
       .text = "source_disc=\na@1.0.0\n" + kLegacyOn + "feature:legacy:v=07\n"},
      {.name = "7 passes when_integer",
       .packages = {when_integer_pair},
       .setup = legacy_default("7"),
       .text = "source_disc=\na@1.0.0\n" + kLegacyOn + "feature:legacy:v=7\n" +
               "main_exe@80010000:00>01:a:legacy\nmain_exe@80010010:00>02:a:legacy\n"},
      {.name = "patch order 5, 1, 5",
       .packages = {{.id = "a",
                     .body = main_patch("0x80010000", "00", "replace = \"0a\"", "order = 5\n") +
                             main_patch("0x80010010", "00", "replace = \"0b\"", "order = 1\n") +
                             main_patch("0x80010020", "00", "replace = \"0c\"", "order = 5\n")}},
       .setup = enable({"a"}),
       .text = "source_disc=\na@1.0.0\n" + kLegacyOn +
               "main_exe@80010010:00>0b:a:legacy\nmain_exe@80010000:00>0a:a:legacy\n"
               "main_exe@80010020:00>0c:a:legacy\n"},
      {.name = "payload edited after installation",
       .packages = {disc_package(
           "a", feature("main") + overlay("main", "disc_raw", 0, "payload.bin", payload_ok),
           {{"payload.bin", payload_ok}})},
       .setup =
           [payload_bad](ModPackageManager&, const fs::path& root) {
             // Has the same length as the installed payload, so only the hash can tell that the
             // file changed after the scan.
             put_file(root / "packages/a/1.0.0/payload.bin", payload_bad);
           },
       .errors = {"a/main: overlay payload changed after installation"},
       .disc = kDisc},
      {.name = "payload removed after installation",
       .packages = {disc_package(
           "a", feature("main") + overlay("main", "disc_raw", 0, "payload.bin", payload_ok),
           {{"payload.bin", payload_ok}})},
       .setup = [](ModPackageManager&,
                   const fs::path& root) { fs::remove(root / "packages/a/1.0.0/payload.bin"); },
       .errors = {"a/main: cannot open {root}/packages/a/1.0.0/payload.bin"},
       .disc = kDisc},
      {.name = "disc_user write and an agreeing overlay",
       .packages = {disc_package("a",
                                 feature("main") + feature("over") + disc_user_write +
                                     overlay("over", "disc_user", 14, "payload.bin", payload_ok),
                                 {{"payload.bin", payload_ok}})},
       .text = "source_disc=" + kDisc +
               "\na@1.0.0\nfeature:main=enabled\nfeature:over=enabled\n"
               "disc_user@10:0000>abcd:a:main\n"
               "disc_user_overlay@e:" +
               sha(payload_ok) + "::a:over\n",
       .disc = kDisc},
      {.name = "disc_user write and a disagreeing overlay",
       .packages = {disc_package("a",
                                 feature("main") + feature("over") + disc_user_write +
                                     overlay("over", "disc_user", 14, "payload.bin", payload_bad),
                                 {{"payload.bin", payload_bad}})},
       .errors = {"a/over collides at disc_user:0x11-0x12 with a/main"},
       .diagnostics = {"disc_user:0x11-0x12 a/over a/main"},
       .disc = kDisc},
      {.name = "a main_exe write never meets an overlay",
       .packages = {disc_package("a",
                                 feature("main") + feature("over") +
                                     "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\n"
                                     "address = 16\nexpected = \"0000\"\nreplace = \"abcd\"\n" +
                                     overlay("over", "disc_user", 14, "payload.bin", payload_bad),
                                 {{"payload.bin", payload_bad}})},
       .text = "source_disc=" + kDisc +
               "\na@1.0.0\nfeature:main=enabled\nfeature:over=enabled\n"
               "main_exe@10:0000>abcd:a:main\n"
               "disc_user_overlay@e:" +
               sha(payload_bad) + "::a:over\n",
       .disc = kDisc},
      {.name = "overlays: the same payload twice, and another over it",
       .packages = {disc_package(
                        "a",
                        feature("main") + overlay("main", "disc_raw", 16, "one.bin", payload_ok),
                        {{"one.bin", payload_ok}}),
                    disc_package("b",
                                 feature("main") +
                                     overlay("main", "disc_raw", 16, "one.bin", payload_ok) +
                                     overlay("main", "disc_raw", 18, "two.bin", payload_bad),
                                 {{"one.bin", payload_ok}, {"two.bin", payload_bad}})},
       .errors = {"b/main collides at disc_raw:0x12-0x13 with a/main"},
       .diagnostics = {"disc_raw:0x12-0x13 b/main a/main"},
       .disc = kDisc},
      {.name = "overlay when_feature on a package that is not active",
       .packages = {disc_package("a",
                                 feature("main") +
                                     overlay("main", "disc_raw", 0, "one.bin", payload_ok,
                                             "when_feature = { package = \"zz\", feature = \"f\", "
                                             "enabled = false }\n") +
                                     overlay("main", "disc_raw", 64, "one.bin", payload_ok,
                                             "when_feature = { package = \"zz\", feature = \"f\", "
                                             "enabled = true }\n"),
                                 {{"one.bin", payload_ok}})},
       .text = "source_disc=" + kDisc + "\na@1.0.0\nfeature:main=enabled\ndisc_raw_overlay@0:" +
               sha(payload_ok) + "::a:main\n",
       .disc = kDisc},
      {.name = "one plugin id from two features",
       .packages = {{.id = "a",
                     .body = feature("f1") + feature("f2") + plugin_f1 +
                             "[[plugin]]\nfeature = \"f2\"\nid = \"psx.pgxp\"\n"}},
       .errors = {"a/f2 collides at plugin:psx.pgxp with a/f1"},
       .diagnostics = {"plugin:psx.pgxp a/f2 a/f1"}},
      {.name = "one plugin id twice from one feature",
       .packages = {{.id = "a", .body = feature("f1") + plugin_f1 + plugin_f1}},
       .text = "source_disc=\na@1.0.0\nfeature:f1=enabled\nplugin:psx.pgxp:a:f1\n"},
      {.name = "unregistered plugin",
       .packages = {{.id = "a",
                     .body = feature("f1") + "[[plugin]]\nfeature = \"f1\"\nid = \"psx.none\"\n"}},
       .errors = {"a/f1: trusted plugin is unavailable: psx.none"}},
      {.name = "legacy package with two derived discs",
       .packages = {{.id = "a", .body = derived + derived, .files = {{"disc.vcdiff", "x"}}}},
       .setup = enable({"a"}),
       .errors = {"more than one derived-disc provider is active: a, a"}},
      {.name = "one derived disc",
       .packages = {{.id = "a", .body = derived, .files = {{"disc.vcdiff", "x"}}}},
       .setup = enable({"a"}),
       .text = "source_disc=\na@1.0.0\n" + kLegacyOn + "derived_disc:vcdiff:" + kHashA +
               ":1234:" + kHashB + ":a\n"},
      {.name = "required resource not chosen",
       .packages = {{.id = "a",
                     .body = feature("main") +
                             "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\n"
                             "required = true\n"}},
       .errors = {"a/main: required resource not selected: art"}},
      {.name = "chosen resource",
       .packages = {{.id = "a",
                     .body = feature("main") +
                             "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\n"
                             "required = true\n"}},
       .setup =
           [](ModPackageManager& store, const fs::path&) {
             // No such file is made by the scenario. The path only has to be chosen to satisfy
             // "required", and it goes into the plan text as it stands.
             store.selections["a"].features["main"].resources["art"] = "/pictures/art.png";
           },
       .text = "source_disc=\na@1.0.0\nfeature:main=enabled\n"
               "resource:a:main:art=/pictures/art.png\n"},
  };
}

// The temporary folder has another name in each run, so expected errors carry the placeholder and
// get the real path just before they are compared.
std::string replace_root(std::string text, const std::string& root) {
  const std::string key = "{root}";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
    text.replace(at, key.size(), root);
  return text;
}

// A plan that fails keeps its errors and diagnostics but nothing that could be applied. Those two
// lists are left out here, because callers compare them on their own.
void expect_no_plan(const ModResolution& plan) {
  EXPECT_FALSE(plan.ok);
  EXPECT_TRUE(plan.fingerprint.empty());
  EXPECT_TRUE(plan.order.empty());
  EXPECT_TRUE(plan.writes.empty());
  EXPECT_TRUE(plan.overlays.empty());
  EXPECT_TRUE(plan.derived_discs.empty());
  EXPECT_TRUE(plan.plugins.empty());
  EXPECT_TRUE(plan.resources.empty());
}

// Plugins and built-in resolvers are registered for the whole process, so the fixture clears both
// before and after each test. Otherwise the result would depend on which tests ran earlier.
class ModResolve : public ::testing::Test {
 protected:
  void SetUp() override {
    mod_clear_plugins_for_tests();
    mod_clear_builtin_resolvers_for_tests();
    // Has to follow the clearing, since a second registration of the same id is refused and the
    // ASSERT would fail.
    ASSERT_TRUE(mod_register_activation_plugin("psx.pgxp", [] {}));
  }
  void TearDown() override {
    mod_clear_plugins_for_tests();
    mod_clear_builtin_resolvers_for_tests();
  }

  // Writes the packages below root/packages, scans them and checks that every one was read.
  static void install(ModPackageManager& store, const fs::path& root,
                      const std::vector<Package>& packages) {
    // The store was made without a folder, so the root has to be set before the scan below.
    store.set_root(root);
    for (const Package& p : packages) {
      const fs::path dir = root / "packages" / p.id / p.version;
      fs::create_directories(dir);
      // The payloads are written before the manifest, so the files that it names are in place when
      // it is read a few lines later.
      for (const auto& [name, content] : p.files) put_file(dir / name, content);
      put_file(dir / "manifest.toml", manifest_text(p));
      ModPackage read;
      std::string error;
      // Reading each manifest directly gives the exact reason if a scenario's own text is wrong,
      // with the package at hand.
      ASSERT_TRUE(ModPackageManager::read_manifest(dir / "manifest.toml", read, &error)) << error;
    }
    std::string error;
    ASSERT_TRUE(store.scan(&error)) << error;
    // The store is keyed by package id, so this count holds only while each id appears once in the
    // list.
    ASSERT_EQ(store.packages.size(), packages.size());
  }
};

TEST_F(ModResolve, Scenarios) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    // Folder and store are new for each row, so no selection or file carries over to the next one.
    mods_test::TempDir dir;
    ModPackageManager store;
    install(store, dir.path(), s.packages);
    // An ASSERT inside install() ends only that function. Going on with packages that were not
    // read would bury the real cause under errors that follow from it.
    if (HasFatalFailure()) return;
    if (s.setup) s.setup(store, dir.path());
    const ModResolution plan = store.resolve(s.game, s.exe, s.disc);

    std::vector<std::string> errors;
    for (const std::string& e : s.errors) errors.push_back(replace_root(e, dir.path().string()));
    // Compares the whole list, so the wording, the order and the number of errors are all fixed.
    EXPECT_EQ(plan.errors, errors);
    std::vector<std::string> diagnostics;
    for (const ModResolution::Diagnostic& d : plan.diagnostics) {
      diagnostics.push_back(d.resource + " " + d.package + "/" + d.feature + " " + d.other_package +
                            "/" + d.other_feature);
      // Diagnostics are the structured form of some errors, so the message of each has to appear
      // among the plan's error lines. The reverse does not hold: a missing dependency, for one,
      // gives an error and no diagnostic.
      EXPECT_NE(std::find(plan.errors.begin(), plan.errors.end(), d.message), plan.errors.end())
          << d.message;
    }
    EXPECT_EQ(diagnostics, s.diagnostics);
    // Branches on what the row expects and not on plan.ok, so a plan that wrongly succeeds is
    // caught by expect_no_plan.
    if (errors.empty()) {
      EXPECT_TRUE(plan.ok);
      EXPECT_EQ(plan_text(plan, store.selections, s.disc), s.text);
      // The fingerprint is the hash of exactly this text. Whatever changes the text therefore
      // changes the fingerprint, and nothing outside the text can.
      EXPECT_EQ(plan.fingerprint, fingerprint_text(std::string_view(s.text)));
    } else {
      expect_no_plan(plan);
    }
    // TearDown runs only once, after all the rows, so the resolver of this row has to be removed
    // here.
    mod_clear_builtin_resolvers_for_tests();
  }
}

TEST_F(ModResolve, EmptyStoreFingerprint) {
  const ModPackageManager store;
  const ModResolution plan = store.resolve(kGame, "", "");
  EXPECT_TRUE(plan.ok);
  EXPECT_TRUE(plan.errors.empty());
  // The digest of the text "source_disc=\n", which the first scenario expects for an empty store.
  // Written out in full, it also notices a change to the hash itself or to the text format, which
  // a comparison with fingerprint_text would miss.
  EXPECT_EQ(plan.fingerprint, "21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b");
}

TEST_F(ModResolve, LoadOrderPointsIntoTheStore) {
  mods_test::TempDir dir;
  ModPackageManager store;
  // By id the order would be a, b, x. Since a needs both others and x needs b, the only order that
  // puts each dependency first is b, x, a.
  install(store, dir.path(),
          {{.id = "a", .body = dependency("x") + dependency("b")},
           {.id = "b"},
           {.id = "x", .body = dependency("b")}});
  enable({"a", "b", "x"})(store, dir.path());
  const ModResolution plan = store.resolve(kGame, "", "");
  ASSERT_EQ(plan.order.size(), 3u);
  // Compares addresses and not contents: the plan points at the store's own packages, so the store
  // has to outlive the plan and keep those entries.
  EXPECT_EQ(plan.order[0], &installed(store, "b"));
  EXPECT_EQ(plan.order[1], &installed(store, "x"));
  EXPECT_EQ(plan.order[2], &installed(store, "a"));

  // A copy is independent of its source but points at the same store objects.
  ModResolution copy = plan;
  copy.errors.push_back("changed");
  // Shortens only the copy's list of pointers. The original must still have its three entries, and
  // the first pointer must be the same in both.
  copy.order.pop_back();
  EXPECT_TRUE(plan.errors.empty());
  ASSERT_EQ(plan.order.size(), 3u);
  EXPECT_EQ(copy.order[0], plan.order[0]);
}

// Every feature's state and option value is part of the text, also of features that are off.
TEST_F(ModResolve, OptionOfADisabledFeatureChangesTheFingerprint) {
  mods_test::TempDir dir;
  ModPackageManager store;
  install(store, dir.path(),
          {{.id = "a",
            .body = feature("main") + feature("extra", false) +
                    integer_option("level", "min = 0\nmax = 9\ndefault = 1", "extra")}});
  const ModResolution before = store.resolve(kGame, "", "");
  std::string error;
  // The feature "extra" stays off, so no patch or plugin can account for a different plan; only
  // the option's line in the text goes from 1 to 2.
  ASSERT_TRUE(store.set_feature_option("a", "extra", "level", "2", &error)) << error;
  const ModResolution after = store.resolve(kGame, "", "");
  ASSERT_TRUE(before.ok);
  ASSERT_TRUE(after.ok);
  EXPECT_NE(before.fingerprint, after.fingerprint);
  EXPECT_EQ(plan_text(after, store.selections, ""),
            "source_disc=\na@1.0.0\nfeature:main=enabled\nfeature:extra=disabled\n"
            "feature:extra:level=2\n");
}

TEST_F(ModResolve, ConditionsMatch) {
  // Built in memory without a manifest, with only the fields that the lookup of an option needs.
  ModPackage p;
  ModFeature main;
  main.id = "main";
  p.features.push_back(main);
  ModOption level;
  level.feature = "main";
  level.id = "level";
  level.type = ModOptionType::integer;
  level.max = 9;
  level.default_value = "1";
  p.options.push_back(level);
  ModSelection s;
  // With no conditions there is nothing that could fail, so the answer is true.
  EXPECT_TRUE(conditions_match(p, s, "main", {}));
  // Nothing is stored yet, so the option counts with its default "1", which is not "2".
  EXPECT_FALSE(conditions_match(p, s, "main", {{"level", "2"}}));
  s.features["main"].values["level"] = "2";
  EXPECT_TRUE(conditions_match(p, s, "main", {{"level", "2"}}));
  // "02" reads as the number 2 but is another text, and it must not match, just as "07" does not
  // pass when_integer in the scenarios.
  s.features["main"].values["level"] = "02";
  EXPECT_FALSE(conditions_match(p, s, "main", {{"level", "2"}}));
}

TEST(ModPlan, DefaultPlanIsEmpty) {
  const ModResolution plan;
  EXPECT_FALSE(plan.ok);
  EXPECT_TRUE(plan.fingerprint.empty());
  // Checked here because expect_no_plan leaves out errors and diagnostics. Note that a plan with
  // no errors is not ok by itself: ok starts as false and has to be set.
  EXPECT_TRUE(plan.errors.empty());
  EXPECT_TRUE(plan.diagnostics.empty());
  expect_no_plan(plan);
  const ModResolution::Write w;
  EXPECT_EQ(w.target, ModPatchTarget::main_exe);
  EXPECT_EQ(w.offset, 0u);
  EXPECT_EQ(ModResolution::DerivedDisc().output_size, 0u);
}

// The text gives the byte's address and the one after it in hexadecimal, without leading zeros: 16
// becomes 0x10-0x11, and 0xffff ends at 0x10000. The last case casts 7, which is none of the three
// targets used here, and expects it to be shown as disc_user.
TEST(ModPlan, ByteResource) {
  const struct {
    int32_t target;
    uint64_t address;
    const char* text;
  } cases[] = {
      {1, 16, "disc_raw:0x10-0x11"},
      {1, 0, "disc_raw:0x0-0x1"},
      {0, 0x80010004, "main_exe:0x80010004-0x80010005"},
      {2, 0xffff, "disc_user:0xffff-0x10000"},
      {7, 1, "disc_user:0x1-0x2"},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_resource(ModPatchTarget(c.target), c.address), c.text);
}

// Kept outside the test so that the callbacks can count without capturing anything.
int s_first_calls = 0;
int s_second_calls = 0;

TEST(ModPluginRegistry, Registration) {
  mod_clear_plugins_for_tests();
  // The counters outlive a single run of the test, so a repeated run in the same process has to
  // begin from zero.
  s_first_calls = s_second_calls = 0;
  EXPECT_EQ(psx_mod_register_activation_plugin("psx.pgxp", [] { ++s_first_calls; }), 1);
  // The second registration gives 0 and must not replace the first, which the two counters prove
  // once the plugin is invoked.
  EXPECT_EQ(psx_mod_register_activation_plugin("psx.pgxp", [] { ++s_second_calls; }), 0);
  mod_invoke_activation_plugin("psx.pgxp");
  EXPECT_EQ(s_first_calls, 1);
  EXPECT_EQ(s_second_calls, 0);

  // A VBlank-only identifier is registered; its missing activation callback does nothing.
  EXPECT_EQ(psx_mod_register_vblank_plugin("psx.frame", [] { ++s_second_calls; }), 1);
  EXPECT_TRUE(mod_plugin_registered("psx.frame"));
  // The id is known but has no activation callback. The counter staying at 0 also shows that the
  // VBlank callback is not used in its place.
  mod_invoke_activation_plugin("psx.frame");
  EXPECT_EQ(s_second_calls, 0);
  mod_invoke_vblank_plugin("psx.frame");
  EXPECT_EQ(s_second_calls, 1);
  // An id that was never registered is let pass: the call has to return without doing anything.
  mod_invoke_vblank_plugin("psx.unknown");

  // Two entries exist by now, psx.pgxp and psx.frame. A null id or a null callback has to be
  // refused before an entry is made, so the number may not change.
  const std::size_t entries = registered_plugins().size();
  EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, [] {}), 0);
  EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, [] {}), 0);
  EXPECT_EQ(psx_mod_register_activation_plugin("psx.null", nullptr), 0);
  EXPECT_EQ(registered_plugins().size(), entries);
  EXPECT_FALSE(mod_plugin_registered("psx.null"));

  mod_clear_plugins_for_tests();
  EXPECT_FALSE(mod_plugin_registered("psx.pgxp"));
  EXPECT_FALSE(mod_plugin_registered("psx.frame"));
}

TEST(ModPluginRegistry, Identifiers) {
  mod_clear_plugins_for_tests();
  // The longest id has 96 characters; 97 are refused. A dot may not stand first or last but may be
  // doubled in the middle, and capitals and slashes are not accepted.
  const struct {
    std::string id;
    bool ok;
  } cases[] = {
      {"psx.pgxp", true},
      {"psx.cd-speed", true},
      {"a..b", true},
      {std::string(96, 'a'), true},
      {std::string(97, 'a'), false},
      {"", false},
      {".psx", false},
      {"psx.", false},
      {"Psx", false},
      {"psx/pgxp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mod_register_activation_plugin(c.id, [] {}), c.ok) << c.id;
    // A refused id must not be found afterwards either, so the result of the call and the state of
    // the registry have to agree.
    EXPECT_EQ(mod_plugin_registered(c.id), c.ok) << c.id;
  }
  mod_clear_plugins_for_tests();
}

TEST(ModPluginRegistry, BuiltinResolvers) {
  mod_clear_builtin_resolvers_for_tests();
  // The two resolvers differ only in what they return, which is how the call further down tells
  // which of them was kept.
  const ModBuiltinResolver first =
      [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
         std::vector<ModResolution::Write>&, std::vector<std::string>&) { return true; };
  const ModBuiltinResolver second =
      [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
         std::vector<ModResolution::Write>&, std::vector<std::string>&) { return false; };
  EXPECT_TRUE(mod_register_builtin_resolver("x", first));
  EXPECT_FALSE(mod_register_builtin_resolver("x", second));
  // Refused for its capital letter, as plugin ids are. The next line has a good name but an empty
  // function, which could not be called later.
  EXPECT_FALSE(mod_register_builtin_resolver("Bad", first));
  EXPECT_FALSE(mod_register_builtin_resolver("y", ModBuiltinResolver()));
  ASSERT_EQ(builtin_resolvers().size(), 1u);
  std::vector<ModResolution::Write> writes;
  std::vector<std::string> errors;
  // The resolver looks at none of its arguments, so empty ones will do. The result true means the
  // entry is still the first one, not the one refused under the same name.
  EXPECT_TRUE(builtin_resolvers().at("x")(ModPackage(), ModSelection(), {}, writes, errors));
  mod_clear_builtin_resolvers_for_tests();
  EXPECT_TRUE(builtin_resolvers().empty());
}

}  // namespace
