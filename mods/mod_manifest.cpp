// The manifest.toml reader, first half: the package's own keys, targets, dependencies,
// conflicts, features, options, resources and constraints. The second half (patches, overlays,
// plugins, derived discs) is mod_manifest_payloads.cpp.
//
// Every check throws with its fixed message and the first one ends the read; read_manifest
// catches everything at the top and prefixes the manifest path. Three ways of reading a key:
// required (missing or mistyped ends the read with the TOML library's text), optional strict
// (absent gives the default, mistyped ends the read) and fallback (absent or mistyped gives the
// default). Keys that hold a flag are the exception to the last rule: a flag written with
// another type is refused with the key named, since reading it as false would quietly turn an
// author's "on" into "off".
#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <utility>

#include "mods/mod_manifest_read.h"
#include "mods/mod_package_rules.h"
#include "mods/toml_error_text.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

// ---- Key readers ----------------------------------------------------------------------------

void manifest_fail(const std::string& message) {
  // Ends the read at the first failed check: the throw unwinds to the catch in read_manifest.
  // Callers count on control not coming back, since several of them dereference a pointer right
  // after a null test that ends here.
  throw std::runtime_error(message);
}

// Null means the key is absent; the type of a present value is not looked at here. The result
// points into the given table, so it is valid only as long as that table lives.
const toml::value* manifest_key(const toml::value& table, const char* key) {
  if (!table.contains(key)) return nullptr;
  return &table.at(key);
}

std::string required_string(const toml::value& table, const char* key) {
  // toml::find throws for a missing key as well as for a wrong type, so neither case needs a test
  // of its own here.
  return toml::find<std::string>(table, key);
}

int64_t required_integer(const toml::value& table, const char* key) {
  return toml::find<int64_t>(table, key);
}

bool required_flag(const toml::value& table, const char* key) {
  return toml::find<bool>(table, key);
}

// The fallback stands in for an absent key, not for an empty text: an option with group = "" keeps
// the empty group instead of getting "General". A number under the key makes as_string throw.
std::string strict_string(const toml::value& table, const char* key, const char* fallback) {
  const toml::value* v = manifest_key(table, key);
  return v ? v->as_string() : std::string(fallback);
}

int64_t strict_integer(const toml::value& table, const char* key, int64_t fallback) {
  const toml::value* v = manifest_key(table, key);
  return v ? v->as_integer() : fallback;
}

std::string fallback_string(const toml::value& table, const char* key, const char* fallback) {
  const toml::value* v = manifest_key(table, key);
  return v && v->is_string() ? v->as_string() : std::string(fallback);
}

// There is no conversion between number types. A step written as 2.0 is a TOML float, so
// is_integer is false and the caller gets its fallback of 1.
int64_t fallback_integer(const toml::value& table, const char* key, int64_t fallback) {
  const toml::value* v = manifest_key(table, key);
  return v && v->is_integer() ? v->as_integer() : fallback;
}

// The owner goes into the message alone, as in: feature key "hidden" must be true or false.
bool flag_value(const toml::value& table, const char* key, bool fallback, const char* owner) {
  const toml::value* v = manifest_key(table, key);
  if (!v) return fallback;
  if (!v->is_boolean())
    manifest_fail(std::string(owner) + " key \"" + key + "\" must be true or false");
  return v->as_boolean();
}

// Null stands for an absent key, while a key holding an empty array gives a non-null pointer to no
// entries; read_features depends on that difference.
const toml::array* table_array(const toml::value& doc, const char* key) {
  const toml::value* v = manifest_key(doc, key);
  if (!v) return nullptr;
  const toml::array& entries = v->as_array();
  // as_table is called for its throw and the result is dropped. All entries are checked before a
  // caller sees the first, so a stray non-table entry is reported ahead of mistakes inside earlier
  // entries.
  for (const toml::value& entry : entries) entry.as_table();
  return &entries;
}

// The key is appended straight to the message, so callers end it with a separator. With two
// unknown keys "zeta" and "alpha" the report names "alpha".
void refuse_unknown_keys(const toml::value& table, const std::set<std::string>& known,
                         const std::string& message) {
  std::set<std::string> keys;  // byte order, so the report does not depend on hashing
  for (const auto& kv : table.as_table()) keys.insert(kv.first);
  for (const std::string& key : keys)
    if (!known.count(key)) manifest_fail(message + key);
}

// Works only after read_features has set feature_style. In a package without features the entry
// belongs to the "legacy" feature made there, and a "feature" key written in the entry is not
// read.
std::string entry_feature(const ManifestRead& read, const toml::value& entry) {
  return read.feature_style ? required_string(entry, "feature") : std::string("legacy");
}

namespace {

bool http_link(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

// ---- Package keys ---------------------------------------------------------------------------

void read_package_keys(ManifestRead& read, int64_t& format_version) {
  const toml::value& doc = read.doc;
  ModPackage& p = read.package;
  // Kept as the raw 64-bit number for now; check_package_keys tests the range before it is
  // narrowed into the package.
  format_version = required_integer(doc, "format_version");
  p.id = required_string(doc, "id");
  p.version = required_string(doc, "version");
  p.name = required_string(doc, "name");
  p.author = strict_string(doc, "author", "");
  if (const toml::array* links = table_array(doc, "author_link")) {
    std::set<std::string> names;
    for (const toml::value& entry : *links) {
      ModAuthorLink link;
      link.name = required_string(entry, "name");
      link.url = required_string(entry, "url");
      // insert reports false for a name that is already there, so one condition covers both the
      // empty and the repeated name. Names are compared byte for byte.
      if (link.name.empty() || !names.insert(link.name).second)
        manifest_fail("empty or duplicate author link name");
      if (!http_link(link.url)) manifest_fail("author link URL must use http or https");
      p.author_links.push_back(std::move(link));
    }
  }
  p.description = strict_string(doc, "description", "");
  p.license = strict_string(doc, "license", "");
  p.source_name = strict_string(doc, "source_name", "");
  p.source_url = strict_string(doc, "source_url", "");
  if (!p.source_url.empty()) {
    if (!http_link(p.source_url)) manifest_fail("source URL must use http or https");
    if (p.source_name.empty()) p.source_name = "Project page";
  }
  p.resolver = strict_string(doc, "resolver", "declarative");
  p.save_compatibility = strict_string(doc, "save_compatibility", "shared");
}

// Runs after read_package_keys has read all the package keys, so a mistyped license is reported
// ahead of a malformed id. The later readers rely on the format_version stored here for their own
// version checks.
void check_package_keys(ManifestRead& read, int64_t format_version) {
  ModPackage& p = read.package;
  if (format_version < 1 || format_version > 5) manifest_fail("unsupported format_version");
  // The range test has to come first: 4294967297 would narrow to 1 and pass for a supported
  // version.
  p.format_version = int32_t(format_version);
  if (!valid_mod_id(p.id)) manifest_fail("invalid package id");
  if (!parse_semver(p.version).valid) manifest_fail("invalid semantic version");
  if (p.name.empty()) manifest_fail("package name is empty");
  // Either the exact word or the prefix "builtin:" is accepted; the text after the colon is kept
  // as part of the resolver and not examined here.
  if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
    manifest_fail("resolver must be declarative or builtin:<id>");
  if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
    manifest_fail("save_compatibility must be shared or isolated");
}

// ---- Targets, dependencies, conflicts -------------------------------------------------------

void read_targets(ManifestRead& read) {
  if (const toml::array* entries = table_array(read.doc, "target")) {
    for (const toml::value& entry : *entries) {
      ModTarget t;
      t.game_id = required_string(entry, "game_id");
      // Both hashes may be absent at this point. read_overlays comes back to disc_sha256 and
      // demands it on each target once the package has an overlay.
      t.exe_sha256 = strict_string(entry, "exe_sha256", "");
      t.disc_sha256 = strict_string(entry, "disc_sha256", "");
      if (t.game_id.empty()) manifest_fail("target game_id is empty");
      read.package.targets.push_back(std::move(t));
    }
  }
  // Catches a missing key and an empty array alike, as both leave the list empty.
  if (read.package.targets.empty()) manifest_fail("package has no [[target]] entries");
}

void read_dependencies(ManifestRead& read) {
  const toml::array* entries = table_array(read.doc, "dependency");
  if (!entries) return;
  for (const toml::value& entry : *entries) {
    ModRequirement r;
    r.id = required_string(entry, "id");
    // The version requirement is stored as text without being parsed here; an absent key becomes
    // "*".
    r.version = strict_string(entry, "version", "*");
    if (!valid_mod_id(r.id)) manifest_fail("invalid dependency id");
    read.package.dependencies.push_back(std::move(r));
  }
}

void read_conflicts(ManifestRead& read) {
  const toml::value* v = manifest_key(read.doc, "conflicts");
  if (!v) return;
  std::vector<std::string> ids;
  // This key holds plain strings, so table_array does not fit. The types of all elements are
  // checked before the form of any id: in ["Bad Id", 5] the 5 ends the read, not the malformed id.
  for (const toml::value& element : v->as_array()) ids.push_back(element.as_string());
  for (const std::string& id : ids)
    if (!valid_mod_id(id)) manifest_fail("invalid conflict id");
  read.package.conflicts = std::move(ids);
}

// ---- Features -------------------------------------------------------------------------------

void read_features(ManifestRead& read) {
  // Must run after the package keys, which the legacy feature copies, and before the readers of
  // options, resources, constraints and payloads, which look features up and ask for
  // feature_style.
  ModPackage& p = read.package;
  const toml::array* entries = table_array(read.doc, "feature");
  // The presence of the key decides the style, not the number of entries. An empty feature array
  // therefore counts as feature style and is refused at the end of this method.
  read.feature_style = entries != nullptr;
  if (!entries) {
    // A package without features gets this single one, so that entries assigned to "legacy" by
    // entry_feature pass the same find_feature check as those of a feature-style package.
    ModFeature legacy;
    legacy.id = "legacy";
    legacy.name = p.name;
    legacy.author = p.author;
    legacy.description = p.description;
    legacy.legacy = true;
    p.features.push_back(std::move(legacy));
    return;
  }
  std::set<std::string> ids;
  for (const toml::value& entry : *entries) {
    ModFeature f;
    f.id = required_string(entry, "id");
    f.name = required_string(entry, "name");
    f.author = strict_string(entry, "author", "");
    f.description = strict_string(entry, "description", "");
    f.group = strict_string(entry, "group", "General");
    f.default_enabled = flag_value(entry, "default_enabled", false, "feature");
    f.hidden = flag_value(entry, "hidden", false, "feature");
    // The form is tested first, so a malformed id does not enter the set. Ids are unique within
    // this manifest.
    if (!valid_mod_id(f.id) || !ids.insert(f.id).second)
      manifest_fail("invalid or duplicate feature id");
    if (f.name.empty()) manifest_fail("feature name is empty");
    p.features.push_back(std::move(f));
  }
  if (p.features.empty()) manifest_fail("package has no [[feature]] entries");
}

// ---- Options --------------------------------------------------------------------------------

// A boolean option's default: the text "true" or "false", or a TOML boolean.
std::string boolean_default(const toml::value& entry) {
  const toml::value* v = manifest_key(entry, "default");
  if (!v) return "false";
  // The TOML boolean and its quoted text end up as the same stored string, so default = true and
  // default = "true" cannot be told apart later.
  if (v->is_boolean()) return v->as_boolean() ? "true" : "false";
  if (!v->is_string())
    manifest_fail("boolean option key \"default\" must be true or false (a boolean or a string)");
  const std::string text = v->as_string();
  if (text != "true" && text != "false") manifest_fail("boolean default must be true or false");
  return text;
}

// Fills in the type, the fields that go with it and the default. Defaults of all three types are
// stored as text, integers through to_string, so that one default_value member serves them all.
void read_option_value_kind(ModOption& o, const std::string& type, const toml::value& entry) {
  if (type == "boolean") {
    o.type = ModOptionType::boolean;
    o.default_value = boolean_default(entry);
  } else if (type == "choice") {
    o.type = ModOptionType::choice;
    o.default_value = required_string(entry, "default");
    // The choices have to be collected before the default is checked, because valid_option_value
    // is handed the option as built so far. A missing choice array ends the read in toml::find.
    for (const toml::value& c : toml::find(entry, "choice").as_array()) {
      c.as_table();
      ModChoice choice;
      choice.value = required_string(c, "value");
      choice.label = required_string(c, "label");
      o.choices.push_back(std::move(choice));
    }
    if (!valid_option_value(o, o.default_value)) manifest_fail("choice default is not declared");
  } else if (type == "integer") {
    o.type = ModOptionType::integer;
    o.min = required_integer(entry, "min");
    o.max = required_integer(entry, "max");
    o.step = fallback_integer(entry, "step", 1);
    const int64_t def = required_integer(entry, "default");
    // The order of the tests matters: step < 1 is ruled out before the modulo, and def < min
    // before the subtraction. Subtracting as unsigned gives the true distance even where min and
    // def are too far apart for int64_t. With min 0, max 10 and step 3 a default of 9 passes,
    // while 10 leaves a remainder of 1 and is refused.
    const bool bad = o.max < o.min || o.step < 1 || def < o.min || def > o.max ||
                     (uint64_t(def) - uint64_t(o.min)) % uint64_t(o.step) != 0;
    if (bad) manifest_fail("invalid integer bounds/default");
    o.default_value = std::to_string(def);
  } else {
    manifest_fail("unknown option type");
  }
}

void read_options(ManifestRead& read) {
  ModPackage& p = read.package;
  if (const toml::array* entries = table_array(read.doc, "option")) {
    // Keyed by feature and id together, so two features may each have an option with the same id.
    std::set<std::pair<std::string, std::string>> ids;
    for (const toml::value& entry : *entries) {
      ModOption o;
      o.feature = entry_feature(read, entry);
      o.id = required_string(entry, "id");
      o.label = required_string(entry, "label");
      o.description = strict_string(entry, "description", "");
      o.group = strict_string(entry, "group", "General");
      o.disabled_by = strict_string(entry, "disabled_by", "");
      const std::string type = required_string(entry, "type");
      if (!find_feature(p, o.feature)) manifest_fail("option references unknown feature");
      if (!valid_mod_id(o.id) || !ids.insert({o.feature, o.id}).second)
        manifest_fail("invalid or duplicate option id");
      read_option_value_kind(o, type, entry);
      p.options.push_back(std::move(o));
    }
  }
  // A second pass, once all options are stored, so that disabled_by may name an option declared
  // further down. The lookup uses the option's own feature, which keeps the link from reaching
  // into another one.
  for (const ModOption& o : p.options) {
    if (o.disabled_by.empty()) continue;
    if (o.disabled_by == o.id) manifest_fail("option disabled_by references itself");
    const ModOption* by = find_option(p, o.feature, o.disabled_by);
    if (!by || by->type != ModOptionType::boolean)
      manifest_fail("option disabled_by must name a boolean option in the same feature");
  }
}

// ---- Resources ------------------------------------------------------------------------------

void read_resources(ManifestRead& read) {
  ModPackage& p = read.package;
  // table_array returns null for an absent key, so this early return is what allows its result to
  // be dereferenced in the loop below.
  if (!manifest_key(read.doc, "resource")) return;
  // Tested before the entries are read, so an older package hears about its version and not about
  // a detail inside an entry. An empty resource array is refused as well.
  if (p.format_version < 5) manifest_fail("resources require format_version 5");
  std::set<std::pair<std::string, std::string>> ids;
  for (const toml::value& entry : *table_array(read.doc, "resource")) {
    ModResource r;
    r.feature = entry_feature(read, entry);
    r.id = required_string(entry, "id");
    r.label = required_string(entry, "label");
    r.description = fallback_string(entry, "description", "");
    r.file_patterns = fallback_string(entry, "file_patterns", "");
    r.file_description = fallback_string(entry, "file_description", "");
    r.format = fallback_string(entry, "format", "file");
    r.required = flag_value(entry, "required", false, "resource");
    if (!find_feature(p, r.feature)) manifest_fail("resource references unknown feature");
    if (!valid_mod_id(r.id) || !ids.insert({r.feature, r.id}).second)
      manifest_fail("invalid or duplicate resource id");
    if (r.label.empty()) manifest_fail("resource label is empty");
    // "folder" is accepted beside "directory" and stored as written, so code that uses the format
    // has to handle both spellings.
    if (r.format != "file" && r.format != "directory" && r.format != "folder")
      manifest_fail("resource format must be file or directory");
    p.resources.push_back(std::move(r));
  }
}

// ---- Constraints ----------------------------------------------------------------------------

void read_ordered_integer(const ModPackage& p, ModConstraint& c, const toml::value& entry) {
  c.kind = ModConstraintKind::ordered_integer;
  const std::string direction = required_string(entry, "direction");
  std::vector<std::string> ids;
  // The list is read before the direction is judged, so a missing or mistyped options array is
  // reported ahead of an unknown direction.
  for (const toml::value& element : toml::find(entry, "options").as_array())
    ids.push_back(element.as_string());
  if (direction == "nondecreasing")
    c.nonincreasing = false;
  else if (direction == "nonincreasing")
    c.nonincreasing = true;
  else
    manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
  if (ids.size() < 2) manifest_fail("ordered_integer requires at least two options");
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    const ModOption* o = find_option(p, c.feature, id);
    if (!o || o->type != ModOptionType::integer)
      manifest_fail("ordered_integer must reference same-feature integer options");
    if (!seen.insert(id).second) manifest_fail("ordered_integer contains a duplicate option");
  }
  // Has to happen before the check below, which receives the constraint and needs its options
  // filled in; ids must not be used after this.
  c.options = std::move(ids);
  std::string reason;
  // Answers with each option's default in place of a player's setting, so a package whose
  // untouched defaults break its own rule is refused.
  const ModValueLookup defaults = [&](const std::string& id) {
    const ModOption* o = find_option(p, c.feature, id);
    return o ? o->default_value : std::string();
  };
  if (!constraint_satisfied(p, c, defaults, &reason))
    manifest_fail("constraint defaults are invalid: " + reason);
}

void read_requires_feature(const ModPackage& p, ModConstraint& c, const toml::value& entry) {
  c.kind = ModConstraintKind::requires_feature;
  // Stricter than read_constraints, which lets constraints in from version 3; this kind needs 4.
  if (p.format_version < 4) manifest_fail("requires_feature constraints require format_version 4");
  c.requires_feature = required_string(entry, "requires_feature");
  if (!find_feature(p, c.requires_feature))
    manifest_fail("requires_feature references unknown feature");
  c.requires_option = fallback_string(entry, "requires_option", "");
  c.requires_value = fallback_string(entry, "requires_value", "");
  // Both or neither must be set. A mistyped key reads as empty through fallback_string, so
  // requires_value = 5 next to a proper requires_option is refused here.
  if (c.requires_option.empty() != c.requires_value.empty())
    manifest_fail(
        "requires_feature option constraint requires both requires_option and requires_value");
  if (c.requires_option.empty()) return;
  // Looked up in the required feature, not in the feature that owns the constraint.
  const ModOption* o = find_option(p, c.requires_feature, c.requires_option);
  if (!o) manifest_fail("requires_feature references unknown option");
  if (!valid_option_value(*o, c.requires_value))
    manifest_fail("requires_feature references invalid option value");
}

void read_constraints(ManifestRead& read) {
  ModPackage& p = read.package;
  if (!manifest_key(read.doc, "constraint")) return;
  if (p.format_version < 3) manifest_fail("constraints require format_version 3");
  for (const toml::value& entry : *table_array(read.doc, "constraint")) {
    ModConstraint c;
    // Read directly and not through entry_feature, so a package without features must still write
    // feature = "legacy" here.
    c.feature = required_string(entry, "feature");
    const std::string kind = required_string(entry, "kind");
    if (!find_feature(p, c.feature)) manifest_fail("constraint references unknown feature");
    if (kind == "ordered_integer")
      read_ordered_integer(p, c, entry);
    else if (kind == "requires_feature")
      read_requires_feature(p, c, entry);
    else
      manifest_fail("unknown constraint kind");
    p.constraints.push_back(std::move(c));
  }
}

// ---- File -----------------------------------------------------------------------------------

toml::value parse_manifest_file(const fs::path& path) {
  try {
    // Only the nesting error gets the word "manifest" put in front; other parse errors pass
    // through to read_manifest unchanged.
    return parse_mod_toml_file(path);
  } catch (const ModTomlTooDeep& e) {
    manifest_fail(std::string("manifest ") + e.what());
  }
}

}  // namespace

bool ModPackageManager::read_manifest(const fs::path& manifest_path, ModPackage& package,
                                      std::string* error) {
  try {
    // Parsed before the package is reset, so a file that does not parse leaves the caller's
    // package as it was. A failure in a later step leaves it partly filled, and it must not be
    // used when the result is false.
    const toml::value doc = parse_manifest_file(manifest_path);
    package = ModPackage();
    // feature_style starts as false and is settled by read_features.
    ManifestRead read{doc, package, false};
    int64_t format_version = 0;
    read_package_keys(read, format_version);
    package.root = manifest_path.parent_path();
    check_package_keys(read, format_version);
    // The order of these calls carries data: features come before whatever names a feature,
    // options before the constraints, patches and conditions that name an option, and targets
    // before the overlays that check their disc hashes. The package root set above is needed by
    // overlays and derived discs.
    read_targets(read);
    read_dependencies(read);
    read_conflicts(read);
    read_features(read);
    read_options(read);
    read_resources(read);
    read_constraints(read);
    read_patches(read);
    read_overlays(read);
    read_plugins(read);
    read_derived_discs(read);
    return true;
  } catch (const std::exception& e) {
    // The error pointer may be null; the caller then learns of the failure from the return value
    // alone.
    if (error) *error = manifest_path.string() + ": " + toml_error_line(e.what());
    return false;
  }
}

}  // namespace PSXTrelvikV4
