// Resolution of the player's selection into one plan. The steps run in a fixed order, because
// the error lines and the fingerprint depend on it:
//   1. the active set: the selected version of every installed id that has a feature on and a
//      target that fits the game and images;
//   2. package checks: dependencies, conflicts, constraints, stored option values, resolvers;
//   3. the load order: dependencies first, ties in id order;
//      (any problem so far ends the resolution before a package file is read)
//   4. contributions of each package in load order: derived discs and patch writes (or what a
//      built-in resolver appends), overlays, plugins, resources;
//   5. merges: one derived disc at most, unique plugins, guarded writes, overlays;
//   6. the canonical plan text and its SHA-256, only for a plan without errors.
// A plan that failed keeps only its errors and diagnostics, never half a plan.
#include <algorithm>
#include <cstdio>

#include "mods/mod_package_rules.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "mods/mod_resolve_steps.h"
#include "mods/mod_selection_rules.h"

namespace PSXTrelvikV4 {

namespace {

constexpr std::size_t BUILTIN_PREFIX_BYTES = 8;  // "builtin:"

// Zero must stay unvisited: visit creates missing map entries through operator[], which
// value-initializes them to zero.
enum class Visit { unvisited = 0, in_progress = 1, done = 2 };

// These names go into the plan text and so into the fingerprint; renaming one changes the
// fingerprint of every plan that writes to that target.
const char* target_name(ModPatchTarget target) {
  switch (target) {
    case ModPatchTarget::main_exe:
      return "main_exe";
    case ModPatchTarget::disc_raw:
      return "disc_raw";
    default:
      return "disc_user";
  }
}

std::string hex_number(uint64_t value) {
  // A 64-bit value needs at most 16 hex digits and the terminator, so 24 bytes suffice. The result
  // is lowercase without a prefix: 255 gives "ff".
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

bool target_fits(const ModTarget& t, const std::string& game_id, const std::string& exe_sha256,
                 const std::string& disc_sha256) {
  // A "*" game id or an empty hash matches anything. A filled hash is compared as text, so its
  // letter case must agree too.
  return (t.game_id == "*" || t.game_id == game_id) &&
         (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
         (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
}

// ---- Package checks -------------------------------------------------------------------------

// The value the player stored for an option, or null when the option keeps its default.
const std::string* stored_option_value(const ModPackage& package, const ModSelection& selection,
                                       const ModOption& option) {
  // Legacy features keep their values on the selection itself, others in their own feature entry.
  // The returned pointer refers into the selection and must not outlive it.
  const ModFeature* feature = find_feature(package, option.feature);
  const std::map<std::string, std::string>* values = nullptr;
  if (feature && feature->legacy) {
    values = &selection.values;
  } else if (const ModFeatureSelection* chosen =
                 find_feature_selection(package, selection, option.feature)) {
    values = &chosen->values;
  }
  if (!values) return nullptr;
  const auto it = values->find(option.id);
  return it == values->end() ? nullptr : &it->second;
}

void check_package(const ModPackage& p, const ModActiveSet& active,
                   const ModSelectionMap& selections, std::vector<std::string>& errors) {
  // Every failed check adds its own line instead of ending the function, so the player sees the
  // problems together. A dependency has to be in the active set; being installed is not enough.
  for (const ModRequirement& dep : p.dependencies) {
    const auto it = active.find(dep.id);
    if (it == active.end())
      errors.push_back(p.id + " requires enabled package " + dep.id);
    else if (!version_satisfies(it->second->version, dep.version))
      errors.push_back(p.id + " requires " + dep.id + " " + dep.version);
  }
  // Only the package that lists the conflict reports it, so two packages naming each other produce
  // two errors.
  for (const std::string& other : p.conflicts)
    if (active.count(other)) errors.push_back(p.id + " conflicts with " + other);

  const auto entry = selections.find(p.id);
  const ModSelection& selection = selection_or_none(selections, p.id);
  std::string feature, message;
  if (!package_constraints_satisfied(p, selection, &feature, &message))
    errors.push_back(p.id + "/" + feature + ": " + message);
  if (entry != selections.end()) {
    for (const ModOption& o : p.options) {
      // Values stored for a disabled feature are not checked, so a stale one does not block the
      // plan.
      if (!feature_on(p, selection, o.feature)) continue;
      const std::string* value = stored_option_value(p, selection, o);
      if (value && !valid_option_value(o, *value))
        errors.push_back(p.id + "/" + o.feature + ": invalid value for " + o.id);
    }
  }
  if (p.resolver.rfind("builtin:", 0) == 0) {
    const std::string name = p.resolver.substr(BUILTIN_PREFIX_BYTES);
    if (!builtin_resolvers().count(name))
      errors.push_back(p.id + ": built-in resolver is unavailable: " + name);
  }
}

// ---- Load order -----------------------------------------------------------------------------

void visit(const std::string& id, const ModActiveSet& active, std::map<std::string, Visit>& state,
           ModResolution& plan) {
  // A depth-first walk that appends a package after its dependencies. If a depends on b, visiting
  // a first still yields the order b, a.
  Visit& mark = state[id];
  if (mark == Visit::done) return;
  // Meeting an in-progress id means the walk came back to a package on its own path. The walk goes
  // on to report further cycles, and the error makes resolve discard the order.
  if (mark == Visit::in_progress) {
    plan.errors.push_back("dependency cycle includes " + id);
    return;
  }
  mark = Visit::in_progress;
  const ModPackage* package = active.at(id);
  std::vector<std::string> deps;
  // Inactive dependencies are skipped because check_package has already reported them, and
  // active.at would throw on them.
  for (const ModRequirement& dep : package->dependencies)
    if (active.count(dep.id)) deps.push_back(dep.id);
  // Sorting keeps the order, and with it the fingerprint, independent of how the package lists its
  // dependencies.
  std::sort(deps.begin(), deps.end());
  for (const std::string& dep : deps) visit(dep, active, state, plan);
  mark = Visit::done;  // map entries stay put while the walk adds others
  plan.order.push_back(package);
}

// ---- Contributions --------------------------------------------------------------------------

void add_contributions(const ModPackage& p, const ModSelection& selection,
                       const ModActiveSet& active, const ModSelectionMap& selections,
                       const ModBuiltinResolverContext& context, ModResolution& plan) {
  // The resolver decides only where derived discs and writes come from; overlays, plugins and
  // resources are added either way.
  if (p.resolver == "declarative") {
    add_derived_discs(p, selection, plan);
    add_patch_writes(p, selection, plan);
  } else {
    const std::string name =
        p.resolver.size() > BUILTIN_PREFIX_BYTES ? p.resolver.substr(BUILTIN_PREFIX_BYTES) : "";
    const auto& resolvers = builtin_resolvers();
    const auto it = resolvers.find(name);
    if (it == resolvers.end()) {
      // The package checks refuse such a package; the registry may not change in between.
      plan.errors.push_back(p.id + ": built-in resolver is unavailable: " + name);
    } else if (!it->second(p, selection, context, plan.writes, plan.errors) &&
               plan.errors.empty()) {
      // This general line appears only while the error list is empty. Once it holds any line, the
      // plan is refused anyway.
      plan.errors.push_back(p.id + ": built-in resolver failed");
    }
  }
  add_overlays(p, selection, active, selections, plan);
  add_plugins(p, selection, plan);
  add_resources(p, selection, plan);
}

void drop_plan(ModResolution& plan) {
  // Errors and diagnostics are kept for the caller. A new contribution list in the plan has to be
  // cleared here too, or a failed plan would still carry it.
  plan.order.clear();
  plan.writes.clear();
  plan.overlays.clear();
  plan.derived_discs.clear();
  plan.plugins.clear();
  plan.resources.clear();
}

}  // namespace

// ---- Shared steps ---------------------------------------------------------------------------

std::string byte_resource(ModPatchTarget target, uint64_t address) {
  // The range is half-open and covers one byte: address 0x100 in the executable gives
  // "main_exe:0x100-0x101".
  return std::string(target_name(target)) + ":0x" + hex_number(address) + "-0x" +
         hex_number(address + 1);
}

bool feature_on(const ModPackage& package, const ModSelection& selection,
                const std::string& feature_id) {
  // An id the package does not define counts as off.
  const ModFeature* feature = find_feature(package, feature_id);
  return feature && effective_feature_enabled(*feature, selection);
}

void add_collision(ModResolution& plan, const char* kind, const std::string& resource,
                   const std::string& package, const std::string& feature,
                   const std::string& other_package, const std::string& other_feature) {
  // The kind text is placed between the feature and the resource as it is, so it must bring its
  // own spaces. The message goes to the errors, which refuse the plan, and to a diagnostic that
  // keeps the parts separate. It is copied before the diagnostic is moved away.
  ModResolution::Diagnostic d;
  d.message =
      package + "/" + feature + kind + resource + " with " + other_package + "/" + other_feature;
  d.resource = resource;
  d.package = package;
  d.feature = feature;
  d.other_package = other_package;
  d.other_feature = other_feature;
  plan.errors.push_back(d.message);
  plan.diagnostics.push_back(std::move(d));
}

// ---- Plan text ------------------------------------------------------------------------------

std::string plan_text(const ModResolution& plan, const ModSelectionMap& selections,
                      const std::string& disc_sha256) {
  // The fingerprint is taken over this text, so any change to its wording or order changes
  // fingerprints. Starting with the disc hash makes the same mods on another image a different
  // plan.
  std::string text = "source_disc=" + disc_sha256 + "\n";
  for (const ModPackage* p : plan.order) {
    const ModSelection& selection = selection_or_none(selections, p->id);
    text += p->id + "@" + p->version + "\n";
    // Disabled features and their options are listed too, so switching a feature on or off always
    // shows in the text.
    for (const ModFeature& f : p->features) {
      text += "feature:" + f.id + "=" +
              (effective_feature_enabled(f, selection) ? "enabled" : "disabled") + "\n";
      for (const ModOption& o : p->options)
        if (o.feature == f.id)
          text += "feature:" + f.id + ":" + o.id + "=" +
                  effective_option_value(*p, selection, f.id, o.id) + "\n";
    }
  }
  for (const ModResolution::Write& w : plan.writes) {
    const std::string at = std::string(target_name(w.target)) + "@" + hex_number(w.offset);
    // A write without fields replaces its whole range; one at offset 16 of the executable starts
    // "main_exe@10:". A write with fields lists the expected bytes as the guard, then just the
    // pieces it owns, each with its offset.
    if (w.fields.empty()) {
      text += at + ":" + hex_bytes(w.expected) + ">" + hex_bytes(w.replace);
    } else {
      text += "sparse_" + at + ":guard=" + hex_bytes(w.expected) + ":owned=";
      for (const ModResolution::Write::Field& f : w.fields)
        text += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
    }
    text += ":" + w.package + ":" + w.feature + "\n";
  }
  // Overlays are identified by hashes, not by their bytes, which keeps the text short.
  for (const ModResolution::Overlay& o : plan.overlays)
    text += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay"
                                                             : "disc_user_overlay") +
            "@" + hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" +
            o.package + ":" + o.feature + "\n";
  for (const ModResolution::DerivedDisc& d : plan.derived_discs)
    text += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) +
            ":" + d.output_sha256 + ":" + d.package + "\n";
  for (const ModResolution::Plugin& p : plan.plugins)
    text += "plugin:" + p.id + ":" + p.package + ":" + p.feature + "\n";
  // The path is part of the text, so the same resource under another path gives another
  // fingerprint.
  for (const ModResolution::Resource& r : plan.resources)
    text += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=" + r.path.string() + "\n";
  return text;
}

// ---- Entry ----------------------------------------------------------------------------------

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256) const {
  ModResolution plan;
  ModActiveSet active;
  for (const auto& [id, versions] : packages) {
    const ModSelection& selection = selection_or_none(selections, id);
    const ModPackage* package = find_selected(packages, id, selection.version);
    // An id the player never selected is skipped silently; one with a selection entry is an error,
    // since the player asked for it.
    if (!package) {
      if (selections.count(id))
        plan.errors.push_back("selected package/version is not installed: " + id);
      continue;
    }
    // This comes before the target check so that a package with everything off raises no error for
    // another game.
    if (!has_enabled_feature(*package, selection)) continue;
    // One fitting target is enough, and a package without targets never fits.
    bool fits = false;
    for (const ModTarget& t : package->targets)
      fits = fits || target_fits(t, game_id, exe_sha256, disc_sha256);
    if (!fits)
      plan.errors.push_back("package does not target this game/image: " + id);
    else
      active[id] = package;
  }

  // The checks need the finished active set, because a dependency or conflict may come later in
  // the package loop above.
  for (const auto& [id, package] : active) check_package(*package, active, selections, plan.errors);

  std::map<std::string, Visit> state;
  for (const auto& [id, package] : active) visit(id, active, state, plan);

  if (!plan.errors.empty()) {
    // Only the order has been filled by now, so nothing else needs clearing.
    plan.order.clear();
    return plan;
  }

  // The context points at the local active set, so a resolver must not keep it after the call.
  const ModBuiltinResolverContext context{&active, &selections};
  for (const ModPackage* p : plan.order)
    add_contributions(*p, selection_or_none(selections, p->id), active, selections, context, plan);

  // Merging waits until all packages have contributed, because collisions can arise between any
  // two of them.
  merge_derived_discs(plan);
  merge_plugins(plan);
  merge_writes(plan);
  merge_overlays(plan);

  if (!plan.errors.empty()) {
    drop_plan(plan);
    return plan;
  }
  // The text is built after the merges, so the fingerprint covers the merged lists.
  plan.fingerprint = fingerprint_text(plan_text(plan, selections, disc_sha256));
  plan.ok = true;
  return plan;
}

}  // namespace PSXTrelvikV4
