// The steps of one resolution, shared between mod_resolve.cpp (entry, package checks, load
// order, plan text), mod_resolve_writes.cpp (guarded writes) and mod_resolve_disc.cpp (overlays,
// derived discs, plugins, resources). Nothing else includes it.
#pragma once

#include <map>
#include <string>

#include "mods/mod_plan.h"

namespace PSXTrelvikV4 {

using ModActiveSet = std::map<std::string, const ModPackage*>;
using ModSelectionMap = std::map<std::string, ModSelection>;

// The feature exists in the package and is on under the selection.
bool feature_on(const ModPackage& package, const ModSelection& selection,
                const std::string& feature_id);

// Records a collision as a diagnostic and as an error line: "<package>/<feature><kind><resource>
// with <other package>/<other feature>", kind being " collides at " or
// " has an incompatible guard at ".
void add_collision(ModResolution& plan, const char* kind, const std::string& resource,
                   const std::string& package, const std::string& feature,
                   const std::string& other_package, const std::string& other_feature);

// The first byte, ascending, at which two byte ranges of one image overlap with different
// values.
bool first_byte_difference(uint64_t a_start, const std::vector<uint8_t>& a, uint64_t b_start,
                           const std::vector<uint8_t>& b, uint64_t& at);

// Contributions of one package, appended to the plan in the order the plan lists them.
void add_derived_discs(const ModPackage& package, const ModSelection& selection,
                       ModResolution& plan);
void add_patch_writes(const ModPackage& package, const ModSelection& selection,
                      ModResolution& plan);
void add_overlays(const ModPackage& package, const ModSelection& selection,
                  const ModActiveSet& active, const ModSelectionMap& selections,
                  ModResolution& plan);
void add_plugins(const ModPackage& package, const ModSelection& selection, ModResolution& plan);
void add_resources(const ModPackage& package, const ModSelection& selection, ModResolution& plan);

// Merges across packages; each drops what disagrees with what it accepted earlier.
void merge_derived_discs(ModResolution& plan);
void merge_plugins(ModResolution& plan);
void merge_writes(ModResolution& plan);
void merge_overlays(ModResolution& plan);

// The canonical text of a plan whose fingerprint is its SHA-256: the source disc, each package
// of the load order with every feature's state and option value, then the writes, overlays,
// derived discs, plugins and resources, one line each.
std::string plan_text(const ModResolution& plan, const ModSelectionMap& selections,
                      const std::string& disc_sha256);

}  // namespace PSXTrelvikV4
