// Runs every manifest case of fixtures/manifests (see mod_test_files.h for the case format) and
// checks that together they meet each of the reader's fixed messages, in the order the reader
// checks them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mod_test_files.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;

namespace {

std::string flag(bool v) {
  return v ? "true" : "false";
}

// The separator goes in front of an item when its index is above zero, so an empty list gives an
// empty string and a single item stands without a separator; "a" and "b" with ";" become "a;b".
// The callback must return std::string, because the separator is a plain C string and two of those
// cannot be added.
template <typename T, typename F>
std::string joined(const std::vector<T>& items, const char* sep, F render) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + render(items[i]);
  return out;
}

// The map iterates in key order, so the text does not depend on the order of the conditions in the
// manifest: mode=b and fast=true come out as "[fast=true,mode=b]". No conditions give "[]".
std::string conditions_text(const std::map<std::string, std::string>& c) {
  std::string out = "[";
  for (const auto& [k, v] : c) out += (out.size() > 1 ? "," : "") + k + "=" + v;
  return out + "]";
}

// A value outside the three enumerators reaches the final return and shows as "?" in the compared
// text, so a target added to the enum needs a case here before fixtures can name it.
const char* target_name(ModPatchTarget t) {
  switch (t) {
    case ModPatchTarget::main_exe:
      return "main_exe";
    case ModPatchTarget::disc_raw:
      return "disc_raw";
    case ModPatchTarget::disc_user:
      return "disc_user";
  }
  return "?";
}

const char* encoding_name(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8:
      return "u8";
    case ModValueEncoding::u16le:
      return "u16le";
    case ModValueEncoding::u32le:
      return "u32le";
    case ModValueEncoding::mips_lui_ori_u32:
      return "mips_lui_ori_u32";
  }
  return "?";
}

// The enumerator's number is the index, so the names must stay in the order of the enum and cover
// it fully; an enumerator past the last name would read beyond the array.
const char* op_name(ModIntegerPredicateOp op) {
  static const char* const names[] = {"eq", "ne", "lt", "le", "gt", "ge"};
  return names[int(op)];
}

// Indexed by enumerator like op_name, with the same demand on the order and length of the list.
const char* type_name(ModOptionType t) {
  static const char* const names[] = {"boolean", "choice", "integer"};
  return names[int(t)];
}

// The fixed parts come first, then one of three replacement forms, then the order, then the
// optional conditions. Fixtures compare this text as a whole, so a change of separator or order
// here means a change in the patches they expect.
std::string patch_text(const ModPatch& p) {
  std::string out = p.feature + "|" + target_name(p.target) + "|" + std::to_string(p.offset) + "|" +
                    hex_bytes(p.expected) + "|";
  // The forms are told apart by which member is filled: an option name marks replace_from, a
  // non-empty field list marks sparse fields, and what remains is a literal. The reader refuses a
  // patch with more than one form, so the order of these tests does not hide data.
  if (!p.replace_from_option.empty()) {
    out += "from=" + p.replace_from_option + "," + encoding_name(p.replace_from_encoding) + "," +
           std::to_string(p.replace_from_offset) + "," + std::to_string(p.replace_from_addend) +
           ",omit=" + flag(p.omit_when_default);
  } else if (!p.fields.empty()) {
    out += "fields=[" +
           joined(p.fields, ";",
                  [](const ModPatchField& f) {
                    std::string s = std::to_string(f.offset) + ":";
                    if (!f.replace.empty()) return s + "=" + hex_bytes(f.replace);
                    return s + f.option + "," + encoding_name(f.encoding) + "," +
                           std::to_string(f.addend);
                  }) +
           "]";
  } else {
    out += hex_bytes(p.replace);
  }
  out += "|order=" + std::to_string(p.order);
  if (!p.conditions.empty())
    out += "|when=" + p.when_option + ":" + p.when_value + "|if=" + conditions_text(p.conditions);
  if (p.has_when_integer)
    out += "|int=" + p.when_integer_option + "," + op_name(p.when_integer_op) + "," +
           std::to_string(p.when_integer_value);
  return out;
}

// Every field of a package as "name = text" pairs, in the forms the fixtures expect.
std::map<std::string, std::string> describe(const ModPackage& p) {
  // The names become the keys that a case's expectations are looked up under. Targets, features,
  // options and patches get one key per element, so a case can state a single one; the remaining
  // lists are joined into one string and must be stated whole.
  std::map<std::string, std::string> d;
  d["format_version"] = std::to_string(p.format_version);
  d["id"] = p.id;
  d["version"] = p.version;
  d["name"] = p.name;
  d["author"] = p.author;
  d["author_links"] =
      joined(p.author_links, ";", [](const ModAuthorLink& l) { return l.name + "=" + l.url; });
  d["description"] = p.description;
  d["license"] = p.license;
  d["source_name"] = p.source_name;
  d["source_url"] = p.source_url;
  d["resolver"] = p.resolver;
  d["save_compatibility"] = p.save_compatibility;
  d["root"] = p.root.string();
  for (std::size_t i = 0; i < p.targets.size(); ++i)
    d["targets[" + std::to_string(i) + "]"] =
        p.targets[i].game_id + "|" + p.targets[i].exe_sha256 + "|" + p.targets[i].disc_sha256;
  d["dependencies"] =
      joined(p.dependencies, ";", [](const ModRequirement& r) { return r.id + "@" + r.version; });
  d["conflicts"] = joined(p.conflicts, ";", [](const std::string& s) { return s; });
  // An index past the end has no key, and an element that a case does not name goes unchecked; the
  // count is what lets a case notice a surplus feature.
  d["features.size"] = std::to_string(p.features.size());
  for (std::size_t i = 0; i < p.features.size(); ++i) {
    const ModFeature& f = p.features[i];
    d["features[" + std::to_string(i) + "]"] =
        f.id + "|" + f.name + "|" + f.author + "|" + f.description + "|" + f.group +
        "|default_enabled=" + flag(f.default_enabled) + "|hidden=" + flag(f.hidden) +
        "|legacy=" + flag(f.legacy);
  }
  d["options.size"] = std::to_string(p.options.size());
  for (std::size_t i = 0; i < p.options.size(); ++i) {
    const ModOption& o = p.options[i];
    d["options[" + std::to_string(i) + "]"] =
        o.feature + "/" + o.id + "|" + o.label + "|" + o.description + "|" + o.group + "|" +
        type_name(o.type) + "|" + o.default_value + "|" + std::to_string(o.min) + ".." +
        std::to_string(o.max) + "/" + std::to_string(o.step) + "|[" +
        joined(o.choices, ",", [](const ModChoice& c) { return c.value + "=" + c.label; }) + "]|" +
        o.disabled_by;
  }
  d["resources"] = joined(p.resources, ";", [](const ModResource& r) {
    return r.feature + "/" + r.id + "|" + r.label + "|" + r.description + "|" + r.file_patterns +
           "|" + r.file_description + "|" + r.format + "|required=" + flag(r.required);
  });
  // Both kinds print the members of both, so an ordered_integer entry shows the requires_feature
  // parts too, with whatever the reader left there, and a requires_feature entry still shows "up"
  // or "down".
  d["constraints"] = joined(p.constraints, ";", [](const ModConstraint& c) {
    return c.feature + "/" +
           (c.kind == ModConstraintKind::ordered_integer ? "ordered_integer" : "requires_feature") +
           "/" + (c.nonincreasing ? "down" : "up") + "/[" +
           joined(c.options, ",", [](const std::string& s) { return s; }) + "]/" +
           c.requires_feature + "|" + c.requires_option + "|" + c.requires_value;
  });
  d["patches.size"] = std::to_string(p.patches.size());
  for (std::size_t i = 0; i < p.patches.size(); ++i)
    d["patches[" + std::to_string(i) + "]"] = patch_text(p.patches[i]);
  d["overlays.size"] = std::to_string(p.overlays.size());
  // The last part is "-" for an overlay without a feature predicate, which keeps it apart from a
  // predicate that asks for a disabled feature, such as "pkg/main=false".
  d["overlays"] = joined(p.overlays, ";", [](const ModOverlay& o) {
    const ModOverlay::FeaturePredicate& w = o.when_feature;
    return o.feature + "|" + target_name(o.target) + "|" + std::to_string(o.offset) + "|" +
           o.file.string() + "|" + o.sha256 + "|" + o.expected_sha256 + "|" +
           std::to_string(o.size) + "|order=" + std::to_string(o.order) +
           "|if=" + conditions_text(o.conditions) +
           "|when=" + (w.present ? w.package + "/" + w.feature + "=" + flag(w.enabled) : "-");
  });
  d["plugins"] = joined(p.plugins, ";", [](const ModPlugin& pl) {
    return pl.feature + "/" + pl.id + "/order=" + std::to_string(pl.order) +
           "/if=" + conditions_text(pl.conditions);
  });
  d["derived_discs"] = joined(p.derived_discs, ";", [](const ModDerivedDisc& dd) {
    return dd.kind + "|" + dd.patch.string() + "|" + dd.patch_sha256 + "|" +
           std::to_string(dd.output_size) + "|" + dd.output_sha256 + "|" + dd.when_option + "|" +
           dd.when_value + "|" + conditions_text(dd.conditions);
  });
  return d;
}

// Puts the real directory in for each {root} in a fixture's text, which cannot know the temporary
// path beforehand. Text without the key comes back unchanged.
std::string substitute(std::string text, const fs::path& root) {
  const std::string key = "{root}";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
    text.replace(at, key.size(), root.string());
  return text;
}

// The reader's fixed messages in the order it checks them. Entries ending in ": " or " for "
// are followed by a name in the real message.
const std::vector<std::string>& fixed_messages() {
  // The position in this list is data: the coverage test compares indices, so a new message
  // belongs where the reader checks it, and needs a fixture that meets it or that test fails. Two
  // entries span two lines as adjacent literals; a comma between the halves would make the second
  // half an entry of its own that no fixture meets.
  static const std::vector<std::string> messages = {
      "empty or duplicate author link name",
      "author link URL must use http or https",
      "source URL must use http or https",
      "unsupported format_version",
      "invalid package id",
      "invalid semantic version",
      "package name is empty",
      "resolver must be declarative or builtin:<id>",
      "save_compatibility must be shared or isolated",
      "target game_id is empty",
      "package has no [[target]] entries",
      "invalid dependency id",
      "invalid conflict id",
      "feature key \"default_enabled\" must be true or false",
      "feature key \"hidden\" must be true or false",
      "invalid or duplicate feature id",
      "feature name is empty",
      "package has no [[feature]] entries",
      "option references unknown feature",
      "invalid or duplicate option id",
      "boolean option key \"default\" must be true or false (a boolean or a string)",
      "boolean default must be true or false",
      "choice default is not declared",
      "invalid integer bounds/default",
      "unknown option type",
      "option disabled_by references itself",
      "option disabled_by must name a boolean option in the same feature",
      "resources require format_version 5",
      "resource key \"required\" must be true or false",
      "resource references unknown feature",
      "invalid or duplicate resource id",
      "resource label is empty",
      "resource format must be file or directory",
      "constraints require format_version 3",
      "constraint references unknown feature",
      "ordered_integer direction must be nondecreasing or nonincreasing",
      "ordered_integer requires at least two options",
      "ordered_integer must reference same-feature integer options",
      "ordered_integer contains a duplicate option",
      "constraint defaults are invalid: ",
      "requires_feature constraints require format_version 4",
      "requires_feature references unknown feature",
      "requires_feature option constraint requires both requires_option and requires_value",
      "requires_feature references unknown option",
      "requires_feature references invalid option value",
      "unknown constraint kind",
      "patch references unknown feature",
      "patch target must be main_exe, disc_raw, or disc_user",
      "patch address is negative",
      "patch offset is negative",
      "patch expected must be non-empty hex",
      "patch requires exactly one of replace, replace_from, or fields",
      "patch expected/replace must be equal-length non-empty hex",
      "replace_from requires format_version 2",
      "replace_from has unknown field: ",
      "replace_from offset must not be negative",
      "replace_from key \"omit_when_default\" must be true or false",
      "replace_from encoding is unsupported",
      "typed MIPS encodings and omit_when_default require format_version 3",
      "replace_from must reference a same-feature integer option",
      "replace_from value exceeds expected byte range",
      "replace_from option range/addend does not fit encoding",
      "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at "
      "offset zero without an addend",
      "typed MIPS encoding guard is not a linked LUI/ORI register pair",
      "sparse patch fields require format_version 4",
      "sparse patch fields must not be empty",
      "sparse patch field has unknown field: ",
      "sparse patch field offset must not be negative",
      "sparse patch field requires exactly one of literal replace or option encoding",
      "sparse patch literal field must be non-empty hex",
      "sparse dynamic field requires option and encoding",
      "sparse dynamic field encoding is unsupported",
      "sparse dynamic field must reference a same-feature integer option",
      "sparse dynamic field option range/addend does not fit encoding",
      "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an "
      "addend",
      "sparse patch field exceeds expected guard",
      "sparse patch fields overlap",
      "disc patch may not cross a sector boundary",
      "main_exe patch exceeds 32-bit guest address space",
      "disc patch LBA exceeds runtime index range",
      "patch condition requires both when_option and when_value",
      "patch has conflicting conditions for ",
      "patch references unknown option",
      "patch condition has invalid option value",
      "when_integer requires format_version 4",
      "when_integer has unknown field: ",
      "when_integer op must be eq, ne, lt, le, gt, or ge",
      "when_integer must reference a same-feature integer option",
      "when_integer value is outside option bounds",
      "when_integer equality value is not selectable",
      "disc overlays require explicit [[feature]] ownership",
      "overlay references unknown feature",
      "overlay target must be disc_raw or disc_user",
      "overlay offset is negative",
      "overlay file path is unsafe",
      "overlay hashes must be lowercase SHA-256",
      "cannot open ",
      "overlay payload is empty",
      "overlay payload checksum failed",
      "overlay references unknown option",
      "overlay when_feature requires format_version 4",
      "overlay when_feature has unknown field: ",
      "overlay when_feature references an invalid id",
      "feature disc overlays require an exact disc_sha256 on every [[target]]",
      "plugins require explicit [[feature]] ownership",
      "plugins require format_version 5",
      "plugin references unknown feature",
      "invalid plugin id",
      "plugin condition has invalid option value",
      "derived_disc is a legacy conversion artifact and may not be used by feature-style packages",
      "derived_disc kind must be vcdiff",
      "derived_disc patch path is unsafe",
      "derived_disc hashes must be lowercase SHA-256",
      "derived_disc output_size must be positive",
      "derived_disc references unknown option",
      "derived_disc patch asset is missing: ",
  };
  return messages;
}

// Index of the fixed message a case's message is, or -1.
int message_index(const std::string& error) {
  const std::vector<std::string>& messages = fixed_messages();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string& m = messages[i];
    // An entry that ends in a space is open-ended and matches as a prefix, so "cannot open "
    // accepts whatever path follows, while the others must be equal in full. The size test keeps
    // the subtraction from wrapping for an entry shorter than two characters.
    const bool named = m.size() >= 2 && (m.substr(m.size() - 2) == ": " || m.back() == ' ');
    if (error == m || (named && error.rfind(m, 0) == 0)) return int(i);
  }
  return -1;
}

// The fixtures are loaded on the first call and both tests then share them. The coverage test
// relies on the order in which they were loaded.
const std::vector<mods_test::ManifestCase>& cases() {
  static const std::vector<mods_test::ManifestCase> all =
      mods_test::load_manifest_cases(PSX_MOD_FIXTURES);
  return all;
}

TEST(ModManifestFixtures, EveryCaseReadsAsItSays) {
  // Without this a wrong fixture path would leave the loop with nothing to run and the test would
  // pass.
  ASSERT_GT(cases().size(), 100u) << "fixtures missing from " << PSX_MOD_FIXTURES;
  // One case per call, so that a failed assertion ends only its own case.
  auto run = [](const mods_test::ManifestCase& c) {
    mods_test::TempDir dir;
    const fs::path manifest = mods_test::stage_case(c, dir.path());
    const fs::path root = manifest.parent_path();
    ModPackage package;
    // The marker shows whether the reader touches the message on success, which it must not.
    std::string error = "untouched";
    const bool ok = ModPackageManager::read_manifest(manifest, package, &error);
    if (c.has_error) {
      ASSERT_FALSE(ok) << "read although the case expects: " << c.error;
      // The message must begin with the manifest's path; that part is cut off because fixtures
      // hold the text after it. The check ends the case on failure, since the cut means nothing
      // without the prefix.
      const std::string prefix = manifest.string() + ": ";
      ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
      const std::string message = error.substr(prefix.size());
      // Exact cases may use {root} and must match in full; the others name a part of the message
      // and are searched for as written, without substitution.
      if (c.error_exact)
        EXPECT_EQ(message, substitute(c.error, root));
      else
        EXPECT_NE(message.find(c.error), std::string::npos) << message;
      return;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(error, "untouched");
    // With no expectations the loop below would check nothing and the case would pass unnoticed.
    EXPECT_FALSE(c.expects.empty()) << "a case that reads must say what it reads";
    const std::map<std::string, std::string> fields = describe(package);
    for (const auto& [name, value] : c.expects) {
      const auto it = fields.find(name);
      // A misspelled field name has to end the case here, because the next line dereferences the
      // iterator.
      ASSERT_NE(it, fields.end()) << "no field " << name;
      EXPECT_EQ(it->second, substitute(value, root)) << name;
    }
  };
  for (const mods_test::ManifestCase& c : cases()) {
    SCOPED_TRACE(c.file + ": " + c.name);
    run(c);
  }
}

// Walks the cases in load order with a high-water mark over the message list. Suppose the cases
// meet entries 3, 4, 4 and 6: the order holds, and the final loop reports the entries left unseen,
// here 0, 1, 2, 5 and those after 6. A case for entry 5 after the one for 6 would fail the order
// check.
TEST(ModManifestFixtures, CoverEveryFixedMessageInCheckingOrder) {
  const std::vector<std::string>& messages = fixed_messages();
  std::vector<bool> seen(messages.size(), false);
  int last = -1;
  std::string last_case;
  for (const mods_test::ManifestCase& c : cases()) {
    // A partial message cannot be assigned to one entry for certain, so loose cases neither count
    // as coverage nor affect the order.
    if (!c.has_error || !c.error_exact) continue;
    // The error is looked up as the fixture wrote it, with {root} not yet filled in; an open-ended
    // entry accepts that, since just its beginning is compared.
    const int index = message_index(c.error);
    ASSERT_GE(index, 0) << c.file << ": " << c.name << ": not a fixed message: " << c.error;
    EXPECT_GE(index, last) << c.file << ": " << c.name << " comes after " << last_case
                           << " but the reader checks it first";
    // The maximum keeps the mark from moving back after a misplaced case, so later cases are still
    // measured against the furthest entry reached.
    last = std::max(last, index);
    last_case = c.name;
    seen[std::size_t(index)] = true;
  }
  for (std::size_t i = 0; i < messages.size(); ++i)
    EXPECT_TRUE(seen[i]) << "no fixture meets: " << messages[i];
}

}  // namespace
