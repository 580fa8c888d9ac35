// The hash of the configuration that shapes compiled overlays.
#include "config/config_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace PSXTrelvikV4 {

using namespace config_files;

// ---- Configuration hash for compiled overlays -----------------------------------------------

namespace {

// 32-bit FNV-1a from a fixed start, with the composite steps the cache name is built from.
class ConfigHash {
 public:
  // XOR comes before the multiplication, as FNV-1a requires; the unsigned product wraps modulo
  // 2^32.
  void byte(uint8_t b) { h_ = (h_ ^ b) * 16777619u; }
  // The closing zero byte marks where a label ends, so "ab" then "c" does not feed the same bytes
  // as "a" then "bc".
  void name(const char* text) {
    for (; *text; ++text) byte(uint8_t(*text));
    byte(0);
  }
  // Shifts send the lowest byte first whatever the host's byte order: 0x01020304 goes in as 04,
  // 03, 02, 01.
  void word(uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(uint8_t(v >> (8 * i)));
  }
  void flag(bool b) { word(b ? 1u : 0u); }
  // A set of values: order and repeats in the file do not matter.
  void words(const char* label, const std::vector<uint32_t>& list) {
    // Label, count, then values: {5, 3, 5} is hashed as 2, 3, 5. The count keeps the end of one
    // list from being confused with the start of the next.
    name(label);
    std::vector<uint32_t> values = list;
    std::sort(values.begin(), values.end());
    // unique removes only neighbouring repeats, so the sort has to come first.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    word(uint32_t(values.size()));
    for (uint32_t v : values) word(v);
  }
  uint32_t result() const { return h_; }

 private:
  // Running state carried through all the calls, so the order of calls is part of the result.
  uint32_t h_ = 0x8FA669A6u;
};

}  // namespace

// Feeds the settings to one ConfigHash in a fixed order. Moving a section, renaming a label or
// adding a field changes the result even for a configuration that did not change, so such edits
// give every configuration a new hash.
uint32_t overlay_codegen_config_hash(const GameConfig& cfg) {
  ConfigHash h;
  using List = std::vector<uint32_t> GameConfig::*;
  // Pointers to members let one loop hash all these lists. Row order and label text both enter the
  // hash; a label need not match its member's name, as "cull_bias" and bias_sites show.
  static const std::pair<const char*, List> lists[] = {
      {"sprite_tag_funcs", &GameConfig::sprite_tag_funcs},
      {"mod_function_entry_funcs", &GameConfig::mod_function_entry_funcs},
      {"cull_bias", &GameConfig::bias_sites},
      {"cull_range", &GameConfig::range_sites},
      {"cull_a1", &GameConfig::a1_sites},
      {"cull_screen_x", &GameConfig::screen_x_sites},
      {"cull_slti", &GameConfig::slti_sites},
      {"cull_slti_lower", &GameConfig::slti_lower_sites},
      {"cull_bltz", &GameConfig::bltz_sites},
      {"cull_negsub", &GameConfig::negsub_sites},
      {"cull_vxrange", &GameConfig::vxrange_sites},
      {"cull_depth", &GameConfig::depth_sites},
      {"cull_plane_nx", &GameConfig::plane_nx_sites},
      {"cull_xclip_load", &GameConfig::xclip_load_sites},
      {"cull_nclip_keep", &GameConfig::nclip_keep_sites},
      {"cull_nclip_exact", &GameConfig::nclip_exact_sites},
      {"cull_branch_keep", &GameConfig::branch_keep_sites},
      {"cull_w_imms", &GameConfig::screen_w_imms},
      {"cull_h_imms", &GameConfig::screen_h_imms},
      {"backdrop_x", &GameConfig::backdrop_x_sites},
      {"backdrop_unsquash", &GameConfig::backdrop_unsquash_funcs},
  };
  for (const auto& [label, member] : lists) h.words(label, cfg.*member);

  h.name("flags");
  h.flag(cfg.auto_screen_x);
  h.flag(cfg.auto_backdrop);
  h.word(cfg.bg2d_init_func);
  h.word(cfg.guard_pixels);
  h.word(cfg.activation_guard_pixels);

  // Site records: sorted copies, repeats kept.
  auto bounds = cfg.signed_x_bound_sites;
  // Sorts a copy, so cfg keeps its own order. The sort key holds both fields hashed below, so
  // records that tie feed identical bytes and their order cannot matter.
  std::sort(bounds.begin(), bounds.end(), [](const auto& a, const auto& b) {
    return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
  });
  h.name("signed_x_bounds");
  h.word(uint32_t(bounds.size()));
  for (const auto& s : bounds) {
    h.word(s.address);
    h.word(s.expected);
  }

  auto keeps = cfg.cull_keep_sites;
  // The result field is in the sort key because it is hashed too; without it, two records
  // differing only there could come out in either order.
  std::sort(keeps.begin(), keeps.end(), [](const auto& a, const auto& b) {
    return std::tie(a.address, a.expected, a.result) < std::tie(b.address, b.expected, b.result);
  });
  h.name("cull_keep");
  h.word(uint32_t(keeps.size()));
  for (const auto& s : keeps) {
    h.word(s.address);
    h.word(s.expected);
    h.word(s.result);
  }

  auto angles = cfg.cull_angle_sites;
  std::sort(angles.begin(), angles.end(), [](const auto& a, const auto& b) {
    return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
  });
  h.name("cull_angle");
  h.word(uint32_t(angles.size()));
  for (const auto& s : angles) {
    h.word(s.address);
    h.word(s.expected);
  }

  const WidescreenAspectCone& cone = cfg.aspect_cone;
  auto cone_sites = cone.sites;
  std::sort(cone_sites.begin(), cone_sites.end(), [](const auto& a, const auto& b) {
    return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
  });
  h.name("aspect_cone");
  h.word(uint32_t(cone_sites.size()));
  for (const auto& s : cone_sites) {
    h.word(s.address);
    h.word(s.expected);
    h.word(s.cosine_threshold);
    h.word(s.object_reg);
    h.word(s.x_reg);
    h.word(s.z_reg);
    h.word(s.y_reg);
    h.flag(s.queue_guard);
  }
  // The number of values here is fixed by the code, so no count is hashed before them.
  for (uint32_t v : {cone.forward_addr, cone.object_type_offset, cone.object_reg, cone.x_reg,
                     cone.z_reg, cone.y_reg, cone.hysteresis_pixels, cone.queue_reserve})
    h.word(v);
  for (const auto* triple :
       {&cone.queue_count_addrs, &cone.queue_capacities, &cone.queue_type_masks}) {
    for (uint32_t v : *triple) h.word(v);
  }

  // A patch with its address reduced to the physical one: 0x80012340 and 0xA0012340 both become
  // 0x00012340, so the choice of segment does not change the hash.
  struct PatchKey {
    uint32_t phys, expected, replacement;
  };
  std::vector<PatchKey> patches;
  for (const RecompilerPatch& p : cfg.patches)
    patches.push_back({p.address & 0x1FFFFFFFu, p.expected, p.replacement});
  // The sort comes after the masking, so the order follows physical addresses as well.
  std::sort(patches.begin(), patches.end(), [](const PatchKey& a, const PatchKey& b) {
    return std::tie(a.phys, a.expected, a.replacement) <
           std::tie(b.phys, b.expected, b.replacement);
  });
  h.name("instruction_patches");
  h.word(uint32_t(patches.size()));
  for (const PatchKey& p : patches) {
    h.word(p.phys);
    h.word(p.expected);
    h.word(p.replacement);
  }

  // Unlike the lists that go through words(), repeats are kept here: {7} and {7, 7} hash
  // differently. The list is hashed even when the load_charge_batch flag is off.
  auto batch = cfg.load_charge_batch_funcs;
  std::sort(batch.begin(), batch.end());
  h.name("load_charge_batch");
  h.flag(cfg.load_charge_batch);
  h.word(uint32_t(batch.size()));
  for (uint32_t v : batch) h.word(v);
  return h.result();
}

}  // namespace PSXTrelvikV4
