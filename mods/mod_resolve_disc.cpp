// The other contributions of a package besides its writes: derived discs (legacy packages only),
// disc overlays re-read and re-hashed while resolving, plugins that must be registered, and the
// resource paths the player chose; then their merges across packages.
#include <algorithm>

#include "mods/mod_package_rules.h"
#include "mods/mod_plugins.h"
#include "mods/mod_resolve_steps.h"
#include "mods/mod_selection_rules.h"

namespace PSXTrelvikV4 {

namespace {

using Overlay = ModResolution::Overlay;

// A when_feature predicate: the named feature's state under its own package's selection, false
// when that package is not active or has no such feature.
bool feature_predicate_holds(const ModOverlay::FeaturePredicate& when, const ModActiveSet& active,
                             const ModSelectionMap& selections) {
  // A package that is not active or a missing feature leaves this false, so a predicate asking for
  // a disabled feature holds when the package is absent, and one asking for an enabled feature
  // does not.
  bool on = false;
  const auto it = active.find(when.package);
  if (it != active.end())
    if (const ModFeature* f = find_feature(*it->second, when.feature))
      on = effective_feature_enabled(*f, selection_or_none(selections, when.package));
  return on == when.enabled;
}

// The sort is stable: entries with equal order stay as the package lists them, so the result does
// not vary between runs and the later merges see contributions in a fixed sequence.
template <typename Entry>
void sort_by_order(std::vector<const Entry*>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry* a, const Entry* b) { return a->order < b->order; });
}

// Ranges are half-open, so touching is not overlapping: 16 bytes at 0x100 and a range starting at
// 0x110 give 0x110 < 0x110, which is false. An empty range overlaps nothing.
bool overlaps(uint64_t a_start, uint64_t a_size, uint64_t b_start, uint64_t b_size) {
  return std::max(a_start, b_start) < std::min(a_start + a_size, b_start + b_size);
}

// The first byte at which an accepted write sets another value than the overlay's payload.
bool differs_from_write(const ModResolution::Write& w, const Overlay& o, uint64_t& at) {
  if (w.fields.empty()) return first_byte_difference(w.offset, w.replace, o.offset, o.payload, at);
  // Field offsets are relative to the write. Only the bytes the fields own are compared; guard
  // bytes between them may differ from the overlay.
  for (const ModResolution::Write::Field& f : w.fields)
    if (first_byte_difference(w.offset + f.offset, f.bytes, o.offset, o.payload, at)) return true;
  return false;
}

}  // namespace

void add_derived_discs(const ModPackage& p, const ModSelection& s, ModResolution& plan) {
  // The first feature's legacy flag decides for the whole package. The empty test has to come
  // first, since front() on an empty list is undefined.
  if (p.features.empty() || !p.features.front().legacy || !s.enabled) return;
  for (const ModDerivedDisc& d : p.derived_discs) {
    if (!conditions_match(p, s, "legacy", d.conditions)) continue;
    ModResolution::DerivedDisc out;
    out.kind = d.kind;
    out.patch = d.patch;
    out.patch_sha256 = d.patch_sha256;
    out.output_size = uint64_t(d.output_size);
    out.output_sha256 = d.output_sha256;
    out.package = p.id;
    plan.derived_discs.push_back(std::move(out));
  }
}

void add_overlays(const ModPackage& p, const ModSelection& s, const ModActiveSet& active,
                  const ModSelectionMap& selections, ModResolution& plan) {
  // Pointers into the package's own list, so selecting and sorting copy no entries.
  std::vector<const ModOverlay*> taken;
  for (const ModOverlay& o : p.overlays)
    if (feature_on(p, s, o.feature) && conditions_match(p, s, o.feature, o.conditions) &&
        (!o.when_feature.present || feature_predicate_holds(o.when_feature, active, selections)))
      taken.push_back(&o);
  sort_by_order(taken);
  for (const ModOverlay* o : taken) {
    const std::string owner = p.id + "/" + o->feature + ": ";
    Overlay out;
    std::string error;
    if (!read_file(o->file, out.payload, &error)) {
      plan.errors.push_back(owner + error);
      // Only this overlay is dropped; the loop goes on, so each further bad payload gets its own
      // error line.
      continue;
    }
    // The manifest reader hashed the payload at installation; a changed file must not reach
    // the disc.
    if (out.payload.size() != o->size || fingerprint_text(out.payload) != o->sha256) {
      plan.errors.push_back(owner + "overlay payload changed after installation");
      continue;
    }
    out.target = o->target;
    out.offset = uint64_t(o->offset);
    out.sha256 = o->sha256;
    // Copied without a check here; merge_overlays also needs it to tell a true duplicate from an
    // overlay with another expectation.
    out.expected_sha256 = o->expected_sha256;
    out.package = p.id;
    out.feature = o->feature;
    plan.overlays.push_back(std::move(out));
  }
}

void add_plugins(const ModPackage& p, const ModSelection& s, ModResolution& plan) {
  std::vector<const ModPlugin*> taken;
  for (const ModPlugin& plugin : p.plugins)
    if (feature_on(p, s, plugin.feature) &&
        conditions_match(p, s, plugin.feature, plugin.conditions))
      taken.push_back(&plugin);
  sort_by_order(taken);
  for (const ModPlugin* plugin : taken) {
    // Tested only for plugins already selected, so an unregistered plugin behind a feature that is
    // off raises no error.
    if (!mod_plugin_registered(plugin->id))
      plan.errors.push_back(p.id + "/" + plugin->feature +
                            ": trusted plugin is unavailable: " + plugin->id);
    else
      plan.plugins.push_back({plugin->id, p.id, plugin->feature});
  }
}

void add_resources(const ModPackage& p, const ModSelection& s, ModResolution& plan) {
  for (const ModResource& r : p.resources) {
    if (!feature_on(p, s, r.feature)) continue;
    std::filesystem::path path = effective_resource_path(p, s, r.feature, r.id);
    // An optional resource without a path is left out silently; only a required one is an error.
    if (!path.empty())
      plan.resources.push_back({p.id, r.feature, r.id, std::move(path)});
    else if (r.required)
      plan.errors.push_back(p.id + "/" + r.feature + ": required resource not selected: " + r.id);
  }
}

void merge_derived_discs(ModResolution& plan) {
  // This counts discs, not packages: two matching discs of one package are reported too, with its
  // id listed twice. The entries themselves stay in the plan.
  if (plan.derived_discs.size() < 2) return;
  std::string line = "more than one derived-disc provider is active: ";
  for (std::size_t i = 0; i < plan.derived_discs.size(); ++i)
    line += (i ? ", " : "") + plan.derived_discs[i].package;
  plan.errors.push_back(std::move(line));
}

void merge_plugins(ModResolution& plan) {
  std::vector<ModResolution::Plugin> accepted;
  for (ModResolution::Plugin& plugin : plan.plugins) {
    const auto first = std::find_if(accepted.begin(), accepted.end(),
                                    [&](const auto& a) { return a.id == plugin.id; });
    if (first == accepted.end()) {
      // The first contributor of an id keeps it. A repeat from the same package and feature is
      // dropped silently; one from anywhere else is dropped with a collision.
      accepted.push_back(std::move(plugin));
    } else if (first->package != plugin.package || first->feature != plugin.feature) {
      add_collision(plan, " collides at ", "plugin:" + plugin.id, plugin.package, plugin.feature,
                    first->package, first->feature);
    }
  }
  plan.plugins = std::move(accepted);
}

// Overlays are compared with plan.writes as it stands, so merge_writes has to run first, or a
// write it would drop could still reject an overlay.
void merge_overlays(ModResolution& plan) {
  std::vector<Overlay> accepted;
  for (Overlay& o : plan.overlays) {
    uint64_t at = 0;
    // These point into plan.writes or accepted and are used before accepted can grow again; each
    // overlay starts with both null.
    const std::string* other_package = nullptr;
    const std::string* other_feature = nullptr;
    for (const ModResolution::Write& w : plan.writes) {
      // Offsets are comparable only within one target. A write that puts the same values as the
      // payload is no conflict.
      if (w.target != o.target || !differs_from_write(w, o, at)) continue;
      other_package = &w.package;
      other_feature = &w.feature;
      break;
    }
    bool duplicate = false;
    // A set other_package skips this loop after a write conflict and also ends it at the first
    // conflicting overlay.
    for (std::size_t k = 0; !other_package && k < accepted.size(); ++k) {
      const Overlay& earlier = accepted[k];
      if (earlier.target != o.target ||
          !overlaps(earlier.offset, earlier.payload.size(), o.offset, o.payload.size()))
        continue;
      // With equal bytes but different expected hashes this is no duplicate: the comparison below
      // finds no difference either, and both overlays stay, each with its own expectation.
      if (earlier.offset == o.offset && earlier.payload == o.payload &&
          earlier.expected_sha256 == o.expected_sha256) {
        duplicate = true;
        break;
      }
      // Partial overlap is allowed while the shared bytes agree: payload 1, 2, 3 at offset 100 and
      // 3, 4 at 102 share only byte 102, equal in both, so both stay. With 9, 4 instead, the
      // collision is at 102.
      if (first_byte_difference(earlier.offset, earlier.payload, o.offset, o.payload, at)) {
        other_package = &earlier.package;
        other_feature = &earlier.feature;
      }
    }
    if (other_package)
      add_collision(plan, " collides at ", byte_resource(o.target, at), o.package, o.feature,
                    *other_package, *other_feature);
    else if (!duplicate)
      accepted.push_back(std::move(o));
  }
  plan.overlays = std::move(accepted);
}

}  // namespace PSXTrelvikV4
