// The selection model: which version of each package the player uses, and the effective state,
// option values and resource paths of its features. Every answer is the player's choice where
// one was made and the manifest's default otherwise. Changes that can break a requirement or a
// constraint are made on a copy of the package's selection and stored only when the copy holds.
#include <system_error>

#include "mods/mod_package_rules.h"
#include "mods/mod_selection_rules.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

namespace {

// Returns false so that a caller can report and leave in one return statement. A null error only
// drops the message.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// The id alone is not enough: a resource is matched by feature and id together. The pointer goes
// into package.resources and is good only while that vector stays unchanged.
const ModResource* find_resource(const ModPackage& package, std::string_view feature_id,
                                 std::string_view resource_id) {
  for (const ModResource& r : package.resources)
    if (r.feature == feature_id && r.id == resource_id) return &r;
  return nullptr;
}

}  // namespace

const ModSelection& selection_or_none(const std::map<std::string, ModSelection>& selections,
                                      const std::string& package_id) {
  // One shared empty selection stands in for a missing entry, so a query can hold a reference
  // without adding the package to the map, as operator[] would; an added entry would then be
  // written out by save_state.
  static const ModSelection kNone;
  const auto it = selections.find(package_id);
  return it == selections.end() ? kNone : it->second;
}

const ModPackage* find_selected(const ModPackageMap& packages, const std::string& package_id,
                                const std::string& version) {
  const auto it = packages.find(package_id);
  if (it == packages.end() || it->second.empty()) return nullptr;
  if (version.empty()) {
    const ModPackage* newest = nullptr;
    // The map is ordered by version text, where 0.10.0 comes before 0.9.0, so its last entry need
    // not be the newest. Each key is therefore compared as a semantic version, and on a tie the
    // earlier key stays.
    for (const auto& [key, package] : it->second)
      if (!newest || compare_semver(key, newest->version) > 0) newest = &package;
    return newest;
  }
  // A named version that is not installed gives null, with no fall back to the newest. The
  // player's choice then stays in force and kept_selections can report it.
  const auto v = it->second.find(version);
  return v == it->second.end() ? nullptr : &v->second;
}

bool legacy_package(const ModPackage& package) {
  // The size test must come first, since front() on an empty feature list is undefined.
  return package.features.size() == 1 && package.features.front().legacy;
}

bool effective_feature_enabled(const ModFeature& feature, const ModSelection& selection) {
  // A legacy feature has no entry of its own in selection.features; its switch is the
  // package-level one that set_enabled writes.
  if (feature.legacy) return selection.enabled;
  const auto it = selection.features.find(feature.id);
  // An entry can exist only because an option or a resource path was set. Its enabled flag counts
  // only when enabled_explicit says that the player chose it; otherwise the manifest decides.
  if (it != selection.features.end() && it->second.enabled_explicit) return it->second.enabled;
  return feature.default_enabled;
}

const ModFeatureSelection* find_feature_selection(const ModPackage& package,
                                                  const ModSelection& selection,
                                                  std::string_view feature_id) {
  const ModFeature* feature = find_feature(package, feature_id);
  // Null covers an unknown feature, a legacy one and one without an entry. Legacy choices live in
  // the package-level fields, so callers have to look there themselves.
  if (!feature || feature->legacy) return nullptr;
  const auto it = selection.features.find(std::string(feature_id));
  return it == selection.features.end() ? nullptr : &it->second;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
  for (const ModFeature& f : package.features)
    if (effective_feature_enabled(f, selection)) return true;
  return false;
}

std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   std::string_view feature_id, std::string_view option_id) {
  const ModFeature* feature = find_feature(package, feature_id);
  // Legacy values are kept in selection.values, all others under their feature. Either way a
  // missing value falls through to the manifest's default below.
  if (feature && feature->legacy) {
    const auto it = selection.values.find(std::string(option_id));
    if (it != selection.values.end()) return it->second;
  } else if (const ModFeatureSelection* chosen =
                 find_feature_selection(package, selection, feature_id)) {
    const auto it = chosen->values.find(std::string(option_id));
    if (it != chosen->values.end()) return it->second;
  }
  // An option that is not declared and has no stored value reads as an empty string, which a
  // caller cannot tell from an empty default.
  const ModOption* option = find_option(package, feature_id, option_id);
  return option ? option->default_value : std::string();
}

bool conditions_match(const ModPackage& package, const ModSelection& selection,
                      std::string_view feature_id,
                      const std::map<std::string, std::string>& conditions) {
  // All conditions must hold, and they are read through the effective value, so an option the
  // player never touched can match by its default.
  for (const auto& [option_id, value] : conditions)
    if (effective_option_value(package, selection, feature_id, option_id) != value) return false;
  return true;
}

fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                 std::string_view feature_id, std::string_view resource_id) {
  const ModFeatureSelection* chosen = find_feature_selection(package, selection, feature_id);
  // Resources have no manifest default here: an empty path means that none was chosen. The path is
  // not looked up on disk again, so the file may have gone since it was set.
  if (!chosen) return fs::path();
  const auto it = chosen->resources.find(std::string(resource_id));
  return it == chosen->resources.end() ? fs::path() : fs::path(it->second);
}

bool version_satisfies(std::string_view version, std::string_view range) {
  if (range.empty() || range == "*") return true;
  // The two-character operators must be tested before the one-character ones. Otherwise ">=1.2.0"
  // would be taken as ">" and leave "=1.2.0" to be compared as a version.
  if (range.starts_with(">=")) return compare_semver(version, range.substr(2)) >= 0;
  if (range.starts_with("<=")) return compare_semver(version, range.substr(2)) <= 0;
  if (range.starts_with(">")) return compare_semver(version, range.substr(1)) > 0;
  if (range.starts_with("<")) return compare_semver(version, range.substr(1)) < 0;
  if (range.starts_with("^")) {
    // Only the major number is kept, also below 1.0.0: ^0.2.0 takes 0.9.1.
    const SemanticVersion floor = parse_semver(range.substr(1));
    // With ^1.2.0, 1.4.0 passes, 1.1.9 fails as older and 2.0.0 fails on the major number. If
    // either text does not parse, the answer is false.
    const SemanticVersion v = parse_semver(version);
    return floor.valid && v.valid && floor.major == v.major &&
           compare_semver(version, range.substr(1)) >= 0;
  }
  // Without an operator the texts must be equal character for character; no semantic comparison is
  // made.
  return version == range;
}

// ---- Queries ----------------------------------------------------------------------------

const ModPackage* ModPackageManager::selected_package(const std::string& package_id) const {
  // A package without an entry, or with an empty version in it, follows the newest installed
  // version, so the answer can change when another version is added.
  return find_selected(packages, package_id, selection_or_none(selections, package_id).version);
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const {
  const ModPackage* package = selected_package(package_id);
  return package ? find_feature(*package, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& package_id,
                                        const std::string& feature_id) const {
  const ModFeature* feature = selected_feature(package_id, feature_id);
  // An unknown package, version or feature counts as disabled.
  return feature && effective_feature_enabled(*feature, selection_or_none(selections, package_id));
}

std::string ModPackageManager::feature_option_value(const std::string& package_id,
                                                    const std::string& feature_id,
                                                    const std::string& option_id) const {
  const ModPackage* package = selected_package(package_id);
  if (!package) return std::string();
  return effective_option_value(*package, selection_or_none(selections, package_id), feature_id,
                                option_id);
}

fs::path ModPackageManager::feature_resource_path(const std::string& package_id,
                                                  const std::string& feature_id,
                                                  const std::string& resource_id) const {
  const ModPackage* package = selected_package(package_id);
  if (!package) return fs::path();
  return effective_resource_path(*package, selection_or_none(selections, package_id), feature_id,
                                 resource_id);
}

// ---- Changes ----------------------------------------------------------------------------

bool ModPackageManager::set_enabled(const std::string& package_id, bool enabled,
                                    std::string* error) {
  // Tested apart from the selected version so that the message tells an unknown package from one
  // whose chosen version is absent.
  if (!packages.count(package_id)) return fail(error, "package is not installed");
  const ModPackage* package = selected_package(package_id);
  if (!package) return fail(error, "package/version is not installed");
  if (!legacy_package(*package))
    return fail(error, "feature-style packages must be enabled per feature");
  // Reached only after every check, because operator[] creates the entry on the first choice. A
  // new entry leaves the version empty and so still follows the newest.
  selections[package_id].enabled = enabled;
  return true;
}

bool ModPackageManager::select_version(const std::string& package_id, const std::string& version,
                                       std::string* error) {
  const auto it = packages.find(package_id);
  if (it == packages.end() || !it->second.count(version))
    return fail(error, "package version is not installed");
  // Only the version changes. Option values and feature choices stay under their ids and are
  // looked up in the newly selected package from now on.
  selections[package_id].version = version;
  return true;
}

bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id,
                                   const std::string& value, std::string* error) {
  const ModPackage* package = selected_package(package_id);
  if (!package) return fail(error, "package/version is not installed");
  if (!legacy_package(*package))
    return fail(error, "feature-style package options must name a feature");
  // A legacy package has exactly one feature, so front() names the owner of all the options a
  // caller may set here.
  const ModOption* option = find_option(*package, package->features.front().id, option_id);
  if (!option) return fail(error, "unknown package option");
  if (!valid_option_value(*option, value)) return fail(error, "invalid option value");
  // Stored at package level because effective_option_value reads legacy values from there and not
  // from a feature entry.
  selections[package_id].values[option_id] = value;
  return true;
}

namespace {

// Cascades the requirements of the changed copy and checks the package's constraints on it.
bool settle_selection(const std::string& package_id, const ModPackage& package, ModSelection& copy,
                      bool cascade, std::string* error) {
  // The cascade runs before the constraints, so they judge the selection as it would be stored,
  // with the dependent features already off.
  if (cascade) cascade_unsatisfied_feature_requirements(package, copy);
  std::string feature, message;
  if (!package_constraints_satisfied(package, copy, &feature, &message))
    return fail(error, package_id + "/" + feature + ": " + message);
  return true;
}

}  // namespace

// Enabling a feature brings the features it requires along; disabling it also switches off those
// that depend on it. If B requires A, enabling B turns A on, and disabling A turns B off.
bool ModPackageManager::set_feature_enabled(const std::string& package_id,
                                            const std::string& feature_id, bool enabled,
                                            std::string* error) {
  const ModPackage* package = selected_package(package_id);
  const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
  if (!feature || feature->legacy) return fail(error, "unknown package feature");
  ModSelection copy = selections[package_id];
  if (enabled) {
    // The set starts empty for each request, as it only guards this one walk through the
    // requirements against cycles.
    std::set<std::string> visiting;
    if (!apply_feature_requirements(*package, copy, feature_id, visiting, error)) return false;
  }
  ModFeatureSelection& entry = copy.features[feature_id];
  entry.enabled = enabled;
  // Without this mark effective_feature_enabled would ignore the flag and go on using the
  // manifest's default.
  entry.enabled_explicit = true;
  // The cascade is asked for only when disabling, since that can take away what another feature
  // needs; enabling has just applied its own requirements.
  if (!settle_selection(package_id, *package, copy, !enabled, error)) return false;
  selections[package_id] = std::move(copy);
  return true;
}

bool ModPackageManager::set_feature_option(const std::string& package_id,
                                           const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error) {
  const ModPackage* package = selected_package(package_id);
  const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
  const ModOption* option = package ? find_option(*package, feature_id, option_id) : nullptr;
  if (!feature || feature->legacy || !option) return fail(error, "unknown feature option");
  if (!valid_option_value(*option, value)) return fail(error, "invalid feature option value");
  ModSelection copy = selections[package_id];
  // This may create the feature's entry, but enabled_explicit is left alone: setting an option is
  // not a choice to switch the feature on or off.
  copy.features[feature_id].values[option_id] = value;
  // Another feature may require a certain value of this option. The cascade switches such a
  // feature off instead of refusing the new value; a failed constraint does refuse it.
  if (!settle_selection(package_id, *package, copy, true, error)) return false;
  selections[package_id] = std::move(copy);
  return true;
}

bool ModPackageManager::set_feature_resource_path(const std::string& package_id,
                                                  const std::string& feature_id,
                                                  const std::string& resource_id,
                                                  const fs::path& path, std::string* error) {
  const ModPackage* package = selected_package(package_id);
  const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
  const ModResource* resource =
      feature && !feature->legacy ? find_resource(*package, feature_id, resource_id) : nullptr;
  if (!resource) return fail(error, "unknown feature resource");
  if (path.empty()) return fail(error, "resource path is empty");
  // With an error code the file tests do not throw: a path that cannot be examined gives false and
  // is refused like one of the wrong kind.
  std::error_code ec;
  if (resource->format == "directory" || resource->format == "folder") {
    if (!fs::is_directory(path, ec))
      return fail(error, "selected resource path is not a directory");
  } else if (!fs::is_regular_file(path, ec)) {
    return fail(error, "selected resource path is not a file");
  }
  // The path is kept as it was given, so a relative one stays relative to the working directory of
  // whoever opens it.
  selections[package_id].features[feature_id].resources[resource_id] = path.string();
  return true;
}

}  // namespace PSXTrelvikV4
