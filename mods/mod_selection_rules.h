// Rules of the player's selection shared by the mods files (and their tests): the selected
// version, effective feature states and values, version ranges, and the feature requirements
// and constraints that keep a selection consistent. Not for other modules.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "mods/mod_packages.h"

namespace PSXTrelvikV4 {

using ModPackageMap = std::map<std::string, std::map<std::string, ModPackage>>;

// The package's entry in the selection map, or an empty selection when it has none.
const ModSelection& selection_or_none(const std::map<std::string, ModSelection>& selections,
                                      const std::string& package_id);
// The version named, or the newest installed by semantic-version order when version is empty.
const ModPackage* find_selected(const ModPackageMap& packages, const std::string& package_id,
                                const std::string& version);
// Exactly one feature, the made-up "legacy" one.
bool legacy_package(const ModPackage& package);
// The player's choice where one was made, otherwise the manifest's default.
bool effective_feature_enabled(const ModFeature& feature, const ModSelection& selection);
const ModFeatureSelection* find_feature_selection(const ModPackage& package,
                                                  const ModSelection& selection,
                                                  std::string_view feature_id);
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   std::string_view feature_id, std::string_view option_id);
// True when each condition (option id -> value text, walked in key order) equals the option's
// effective value in the feature byte for byte; an empty map always matches.
bool conditions_match(const ModPackage& package, const ModSelection& selection,
                      std::string_view feature_id,
                      const std::map<std::string, std::string>& conditions);
std::filesystem::path effective_resource_path(const ModPackage& package,
                                              const ModSelection& selection,
                                              std::string_view feature_id,
                                              std::string_view resource_id);
// "", "*", ">=v", "<=v", ">v", "<v", "^v" (same major, not older) or an exact version text.
bool version_satisfies(std::string_view version, std::string_view range);

// Enables, in selection, every feature that feature_id requires (with the required option
// values), following chains; visiting stops cycles.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection,
                                const std::string& feature_id, std::set<std::string>& visiting,
                                std::string* error);
// Switches off, until nothing changes, every enabled feature whose requirement fails.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);
// False at the first constraint (manifest order) that fails, naming its feature and message.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failed_feature, std::string* message);
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error);
// The value an option would have; the three optional pointers name a value about to be set.
std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     std::string_view feature_id, std::string_view option_id,
                                     const std::string* pending_feature = nullptr,
                                     const std::string* pending_option = nullptr,
                                     const std::string* pending_value = nullptr);

// A TOML basic string: quotes and backslashes escaped, line feed and carriage return as \n and
// \r, every other control character but tab as \uXXXX, so that any text reads back unchanged.
std::string quote_toml(std::string_view text);

}  // namespace PSXTrelvikV4
