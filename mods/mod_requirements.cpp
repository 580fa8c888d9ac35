// Feature requirements and constraints of a feature-style package. A constraint binds only
// while its own feature is enabled. Enabling a feature enables what it requires (chains
// followed, cycles stopped); a change that breaks a requirement switches the requiring feature
// off, pass after pass until nothing changes; ordered_integer constraints are only checked.
#include "mods/mod_package_rules.h"
#include "mods/mod_selection_rules.h"

namespace PSXTrelvikV4 {

namespace {

// Returns false in every case, so a caller can record the reason and fail in one return statement.
// A null error is allowed and drops the message, which cascade_unsatisfied_feature_requirements
// relies on.
bool set_error(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

// The pending value stands in for the stored one only when all three pending pointers are set and
// both ids match. This lets a change be judged before it is written to the selection.
std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     std::string_view feature_id, std::string_view option_id,
                                     const std::string* pending_feature,
                                     const std::string* pending_option,
                                     const std::string* pending_value) {
  if (pending_feature && pending_option && pending_value && *pending_feature == feature_id &&
      *pending_option == option_id)
    return *pending_value;
  return effective_option_value(package, selection, feature_id, option_id);
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error) {
  const ModFeature* owner = find_feature(package, constraint.feature);
  // An unknown or disabled owner leaves its constraint idle, and an idle constraint counts as
  // satisfied.
  if (!owner || !effective_feature_enabled(*owner, selection)) return true;
  switch (constraint.kind) {
    case ModConstraintKind::requires_feature: {
      const ModFeature* required = find_feature(package, constraint.requires_feature);
      // Messages show the feature's name, or its id when the name is empty or the package has no
      // such feature. A feature that is not found fails below just like one that is switched off.
      const std::string label =
          required && !required->name.empty() ? required->name : constraint.requires_feature;
      if (required && effective_feature_enabled(*required, selection)) {
        if (constraint.requires_option.empty()) return true;
        const std::string value = prospective_option_value(
            package, selection, constraint.requires_feature, constraint.requires_option);
        // The match is on exact text, so a stored "01" does not meet a required "1".
        if (value == constraint.requires_value) return true;
        const ModOption* option =
            find_option(package, constraint.requires_feature, constraint.requires_option);
        const std::string option_label =
            option && !option->label.empty() ? option->label : constraint.requires_option;
        return set_error(
            error, "requires " + label + " " + option_label + " = " + constraint.requires_value);
      }
      return set_error(error, "requires " + label + " to be enabled");
    }
    case ModConstraintKind::ordered_integer: {
      std::string reason;
      // The lookup reads the values of the constraint's own feature. The reason is collected
      // locally so that error is written only when the check fails.
      const bool ok = constraint_satisfied(
          package, constraint,
          [&](const std::string& option_id) {
            return prospective_option_value(package, selection, constraint.feature, option_id);
          },
          &reason);
      return ok || set_error(error, reason);
    }
  }
  return set_error(error, "unsupported constraint kind");
}

bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failed_feature, std::string* message) {
  // The first broken constraint in package order ends the check, so one call reports one problem.
  // Both output pointers must be non-null; they stay untouched on success.
  for (const ModConstraint& c : package.constraints) {
    std::string reason;
    if (!runtime_constraint_satisfied(package, selection, c, &reason)) {
      *failed_feature = c.feature;
      *message = reason;
      return false;
    }
  }
  return true;
}

bool apply_feature_requirements(const ModPackage& package, ModSelection& selection,
                                const std::string& feature_id, std::set<std::string>& visiting,
                                std::string* error) {
  // The set holds just the features on the current path. With A requiring B and B requiring A, the
  // second visit to A returns at once.
  if (!visiting.insert(feature_id).second) return true;  // a cycle ends here
  bool ok = true;
  for (const ModConstraint& c : package.constraints) {
    if (c.kind != ModConstraintKind::requires_feature || c.feature != feature_id) continue;
    const ModFeature* required = find_feature(package, c.requires_feature);
    if (!required || required->legacy) {
      ok = set_error(error, feature_id + ": has an invalid feature requirement");
      break;
    }
    // The requirement is written before its own requirements are followed, and a failure further
    // down does not undo it. The caller must be ready to discard the selection when this returns
    // false.
    ModFeatureSelection& entry = selection.features[c.requires_feature];
    entry.enabled = true;
    entry.enabled_explicit = true;
    // This replaces a value the player stored. If two constraints ask for different values of one
    // option, the one applied last wins.
    if (!c.requires_option.empty()) entry.values[c.requires_option] = c.requires_value;
    if (!apply_feature_requirements(package, selection, c.requires_feature, visiting, error)) {
      ok = false;
      break;
    }
  }
  // Leaving the path lets another branch visit the feature again, which just writes the same
  // entries.
  visiting.erase(feature_id);
  return ok;
}

void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
  // Switching a feature off can break a constraint already checked in this pass. Say A requires B,
  // B requires C, and C is off: pass one keeps A and drops B, pass two drops A, pass three changes
  // nothing. The loop ends because nothing here switches a feature on.
  for (bool changed = true; changed;) {
    changed = false;
    for (const ModConstraint& c : package.constraints) {
      if (c.kind != ModConstraintKind::requires_feature) continue;
      const ModFeature* owner = find_feature(package, c.feature);
      if (!owner || owner->legacy || !effective_feature_enabled(*owner, selection)) continue;
      if (runtime_constraint_satisfied(package, selection, c, nullptr)) continue;
      ModFeatureSelection& entry = selection.features[c.feature];
      entry.enabled = false;
      entry.enabled_explicit = true;
      changed = true;
    }
  }
}

}  // namespace PSXTrelvikV4
