// The [widescreen] tables of game.toml: guest code sites and data the widescreen engine
// patches, each checked against the instruction it expects.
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

namespace {

// ---- Widescreen tables ----------------------------------------------------------------------
// Every value here is a guest code site or guest datum of the title. An integer must have a
// 32-bit form (a wider one is refused) and range checks test that form unsigned, so a negative
// number fails every range.

uint32_t low32(const value& v, const std::string& where, const char* section, const char* key) {
  // Takes the low 32 bits as an unsigned number: -1 comes back as 0xFFFFFFFF, which then fails an
  // upper bound such as "> 256" without a separate sign test in the callers.
  return fit_32(v.as_integer(), where, section, key);
}

// Appends a [widescreen.cull] list of hex strings; an absent key leaves the list as it is.
void read_hex_list(const value& table, const char* key, std::vector<uint32_t>& out) {
  config_files::read_hex_list(table, key, fmt::format("widescreen.cull.{}", key), out);
}

// A required array of exactly three hex strings of [widescreen.cull.aspect_cone].
void read_hex_triple(const value& table, const std::string& where, const char* key,
                     std::array<uint32_t, 3>& out) {
  // The strings are collected before any is parsed, so a wrong count is reported ahead of a
  // malformed hex value. The copy loop below also indexes three elements, so the count has to be
  // settled first.
  std::vector<std::string> texts;
  for (const value& element : toml::find(table, key).as_array())
    texts.push_back(element.as_string());
  if (texts.size() != 3)
    fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", where, key);
  const std::string context = fmt::format("widescreen.cull.aspect_cone.{}", key);
  for (std::size_t i = 0; i < 3; ++i) out[i] = parse_hex(texts[i], context);
}

// A register number of one aspect-cone site; the default (the table's value) is checked too.
uint32_t read_register_index(const value& table, const std::string& where, const char* key,
                             uint32_t fallback) {
  const uint32_t reg = table.contains(key) ? low32(table.at(key), where,
                                                   "[[widescreen.cull.aspect_cone.sites]]", key)
                                           : fallback;
  // The value is unsigned, so this single comparison covers both ends of the range. Register
  // numbers above 31 do not fit the 5-bit register field of a MIPS instruction.
  if (reg >= 32)
    fail("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", where, key);
  return reg;
}

// An absent key gives 0, not the current setting. A caller that wants to keep a default must test
// for the key before assigning the result.
uint32_t read_hex_value(const value& table, const char* key) {
  if (!table.contains(key)) return 0;
  return parse_hex(table.at(key).as_string(), fmt::format("widescreen.bg2d.{}", key));
}

// The range is tested on the 64-bit number before narrowing, so -1 and 4294967296 are refused
// instead of wrapping to 4294967295 and 0. The fallback is returned without a check.
uint32_t read_positive_u32(const value& table, const char* key, uint32_t fallback) {
  if (!table.contains(key)) return fallback;
  const int64_t number = table.at(key).as_integer();
  if (number < 1 || number > 0xFFFFFFFFll)
    fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
  return uint32_t(number);
}

// The shift by 27 drops the lowest opcode bit, so opcodes 0x0A (SLTI) and 0x0B (SLTIU) both give
// 5. The mask in the second test likewise ignores bit 0 of the function field, so 0x2A (SLT) and
// 0x2B (SLTU) both match under opcode 0.
bool is_slt_family(uint32_t word) {
  return (word >> 27) == 0x05u || (word & 0xFC00003Eu) == 0x0000002Au;
}

// Accepts an add-immediate from register zero, which simply loads a constant. For 0x24020100 the
// opcode is 0x09, rs is 0 and the immediate is 0x100 = 256, so it passes. A negative immediate
// such as 0xFFFF reads as 65535 here and is refused.
bool is_small_angle_load(uint32_t word) {
  const uint32_t opcode = word >> 26;
  const uint32_t rs = (word >> 21) & 0x1Fu;
  const uint32_t imm = word & 0xFFFFu;
  return (opcode == 0x08u || opcode == 0x09u) && rs == 0 && imm >= 1 && imm <= 0x3FFu;
}

// Narrower than is_slt_family: the unsigned forms are refused, and the register form must also
// have a zero shift field, since the mask covers the low 11 bits instead of the function bits
// alone.
bool is_signed_slt(uint32_t word) {
  return (word >> 26) == 0x0Au || (word & 0xFC0007FFu) == 0x0000002Au;
}

void read_cull_keep(LoadContext& ctx, const value& list) {
  std::set<uint32_t> seen;
  for (const value& entry : list.as_array()) {
    WidescreenCullKeepSite site;
    site.address = required_hex(entry, "address", "widescreen.cull.keep.address");
    site.expected = required_hex(entry, "expected", "widescreen.cull.keep.expected");
    // The key is required, as toml::find throws when it is missing. There is no default outcome
    // for a comparison site.
    site.result = fit_32(toml::find<int64_t>(entry, "result"), ctx.where,
                         "[[widescreen.cull.keep]]", "result");
    if (!is_slt_family(site.expected))
      fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", ctx.where);
    if (site.result > 1) fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", ctx.where);
    // The mask drops the top three address bits, so 0x80012340, 0xA0012340 and 0x00012340, which
    // name the same physical memory on this CPU, count as one site. The stored address keeps the
    // form given in the file.
    if (!seen.insert(site.address & 0x1FFFFFFFu).second)
      fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", ctx.where, site.address);
    ctx.cfg.cull_keep_sites.push_back(site);
  }
}

void read_cull_angle(LoadContext& ctx, const value& list) {
  std::set<uint32_t> seen;
  for (const value& entry : list.as_array()) {
    WidescreenAngleSite site;
    site.address = required_hex(entry, "address", "widescreen.cull.angle.address");
    site.expected = required_hex(entry, "expected", "widescreen.cull.angle.expected");
    if (!is_small_angle_load(site.expected))
      fail(
          "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, "
          "1023]",
          ctx.where);
    // MIPS instructions are four bytes long and start on multiples of four, so any other address
    // cannot be an instruction.
    if (site.address % 4 != 0)
      fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", ctx.where, site.address);
    // The low two bits are already known to be zero from the alignment check, so this key
    // separates sites exactly as a 0x1FFFFFFF mask would.
    if (!seen.insert(site.address & 0x1FFFFFFCu).second)
      fail("{}: duplicate cull-angle address 0x{:08X}", ctx.where, site.address);
    ctx.cfg.cull_angle_sites.push_back(site);
  }
}

void read_aspect_cone_site(LoadContext& ctx, const value& entry, std::set<uint32_t>& seen) {
  // This is the same object the finished site is appended to at the end. Its register fields must
  // already be filled, because they are the defaults for a site that names no registers of its
  // own.
  const WidescreenAspectCone& cone = ctx.cfg.aspect_cone;
  const std::string& where = ctx.where;
  // Called only for its type check: it throws when the array element is not a table.
  entry.as_table();
  WidescreenAspectConeSite site;
  site.address = required_hex(entry, "address", "widescreen.cull.aspect_cone.sites.address");
  site.expected = required_hex(entry, "expected", "widescreen.cull.aspect_cone.sites.expected");
  if (!is_signed_slt(site.expected))
    fail("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", where);
  // Only the immediate form carries a constant to compare with. For 0x28420200 the opcode is 0x0A
  // and the low 16 bits give a default threshold of 0x200 = 512.
  const bool slti = (site.expected >> 26) == 0x0Au;
  // An SLTI compares against its own immediate unless told otherwise; an SLT has none.
  if (entry.contains("cosine_threshold"))
    site.cosine_threshold = low32(entry.at("cosine_threshold"), where,
                                  "[[widescreen.cull.aspect_cone.sites]]", "cosine_threshold");
  else
    site.cosine_threshold = slti ? (site.expected & 0xFFFFu) : 0;
  // This also catches the two cases where no usable default exists: an SLT without the key arrives
  // as 0, and an SLTI with a negative immediate such as 0xFF00 arrives as 65280.
  if (site.cosine_threshold < 1 || site.cosine_threshold > 1023)
    fail(
        "{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
        "required for SLT)",
        where);
  // A site may override one register and inherit the other three, since each falls back separately
  // to the value of the enclosing table.
  site.object_reg = read_register_index(entry, where, "object_reg", cone.object_reg);
  site.x_reg = read_register_index(entry, where, "x_reg", cone.x_reg);
  site.z_reg = read_register_index(entry, where, "z_reg", cone.z_reg);
  site.y_reg = read_register_index(entry, where, "y_reg", cone.y_reg);
  read_bool(entry, "queue_guard", site.queue_guard);
  if (site.address % 4 != 0)
    fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", where, site.address);
  // The set belongs to the caller and lives across all entries, which is what lets one entry be
  // compared with the earlier ones.
  if (!seen.insert(site.address & 0x1FFFFFFCu).second)
    fail("{}: duplicate aspect-cone address 0x{:08X}", where, site.address);
  ctx.cfg.aspect_cone.sites.push_back(site);
}

// The cone-wide values are read and checked before the sites, because each site takes its default
// registers from them. Fields are written straight into the configuration, so values read before a
// fault stay there.
void read_aspect_cone(LoadContext& ctx, const value& table) {
  static const char* const kCone = "[widescreen.cull.aspect_cone]";
  const std::string& where = ctx.where;
  WidescreenAspectCone& cone = ctx.cfg.aspect_cone;
  table.as_table();
  cone.forward_addr =
      required_hex(table, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
  // This and the four registers are required, since toml::find throws on a missing key. The two
  // optional settings further down keep their present values when absent.
  cone.object_type_offset =
      low32(toml::find(table, "object_type_offset"), where, kCone, "object_type_offset");
  cone.object_reg = low32(toml::find(table, "object_reg"), where, kCone, "object_reg");
  cone.x_reg = low32(toml::find(table, "x_reg"), where, kCone, "x_reg");
  cone.z_reg = low32(toml::find(table, "z_reg"), where, kCone, "z_reg");
  cone.y_reg = low32(toml::find(table, "y_reg"), where, kCone, "y_reg");
  if (table.contains("hysteresis_pixels"))
    cone.hysteresis_pixels =
        low32(table.at("hysteresis_pixels"), where, kCone, "hysteresis_pixels");
  if (table.contains("queue_reserve"))
    cone.queue_reserve = low32(table.at("queue_reserve"), where, kCone, "queue_reserve");

  if (cone.object_type_offset > 0xFFFFu)
    fail("{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", where);
  // The four registers are checked here as well as per site, so a bad table value is reported
  // against this table even if every site overrides it.
  if (cone.object_reg > 31 || cone.x_reg > 31 || cone.z_reg > 31 || cone.y_reg > 31)
    fail("{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", where);
  if (cone.hysteresis_pixels > 256 || cone.queue_reserve > 256)
    fail(
        "{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, "
        "256]",
        where);
  // Only an even address is asked for, unlike the multiple of four needed for instruction sites:
  // an address ending in 0x2 passes here.
  if (cone.forward_addr % 2 != 0)
    fail("{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", where);

  read_hex_triple(table, where, "queue_count_addrs", cone.queue_count_addrs);
  // Elements are narrowed while being collected, so a capacity too wide for 32 bits is reported
  // before a wrong element count.
  std::vector<int64_t> capacities;
  for (const value& element : toml::find(table, "queue_capacities").as_array())
    capacities.push_back(fit_32(element.as_integer(), where, kCone, "queue_capacities"));
  if (capacities.size() != 3)
    fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", where,
         "queue_capacities");
  for (std::size_t i = 0; i < 3; ++i) {
    // Tests the top bit of the 32-bit form, so -1, held as 0xFFFFFFFF, gets this message and not
    // the range message of the later loop.
    if (int32_t(uint32_t(capacities[i])) < 0)
      fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", where,
           "queue_capacities");
    cone.queue_capacities[i] = uint32_t(capacities[i]);
  }
  read_hex_triple(table, where, "queue_type_masks", cone.queue_type_masks);

  // These checks need the count addresses, capacities and masks all loaded, so they run after the
  // last of the three arrays is read. Position i in each array refers to the same queue.
  for (std::size_t i = 0; i < 3; ++i) {
    if (cone.queue_count_addrs[i] % 2 != 0)
      fail("{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned",
           where);
    // 32767 is the largest value a signed 16-bit number can hold.
    if (cone.queue_capacities[i] < 1 || cone.queue_capacities[i] > 32767)
      fail("{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]",
           where);
    // Strictly smaller, so at least one place is left after the reserve: with a reserve of 8, a
    // capacity of 8 is refused and 9 is accepted. The default reserve is held to this too.
    if (cone.queue_reserve >= cone.queue_capacities[i])
      fail(
          "{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue "
          "capacity",
          where);
    // Collects the bits of the masks before this one. With masks 0x1, 0x2 and 0x3, the third meets
    // earlier = 0x3 and is refused, because a bit may belong to one queue only. A mask of 0
    // overlaps nothing and passes.
    uint32_t earlier = 0;
    for (std::size_t k = 0; k < i; ++k) earlier |= cone.queue_type_masks[k];
    if (cone.queue_type_masks[i] & earlier)
      fail("{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", where);
  }

  // A missing key and an empty array are the same fault: the cone has no effect to describe
  // without a site.
  const value* sites = find_key(table, "sites");
  if (!sites || sites->as_array().empty())
    fail("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", where);
  std::set<uint32_t> seen;
  for (const value& entry : sites->as_array()) read_aspect_cone_site(ctx, entry, seen);
}

// The key must be present, because at() throws otherwise; both callers test for it first and so
// keep the default when it is absent.
uint32_t read_guard(const value& cull, const char* key, const std::string& where) {
  const uint32_t pixels = low32(cull.at(key), where, "[widescreen.cull]", key);
  if (pixels > 256) fail("{}: [widescreen.cull] {} must be in [0, 256]", where, key);
  return pixels;
}

// Without the table every culling setting keeps its present value. The steps run in a fixed order,
// which decides the fault reported when a file has several.
void read_widescreen_cull_tables(LoadContext& ctx, const value& widescreen) {
  const value* block = find_key(widescreen, "cull");
  if (!block) return;
  const value& cull = *block;
  cull.as_table();
  GameConfig& cfg = ctx.cfg;
  using List = std::vector<uint32_t> GameConfig::*;
  // Each row ties a key to the configuration member it fills, so another plain address list needs
  // only a new row and its field. Lists with more data per site have their own readers below.
  static const std::pair<const char*, List> lists[] = {
      {"bias_sites", &GameConfig::bias_sites},
      {"range_sites", &GameConfig::range_sites},
      {"a1_sites", &GameConfig::a1_sites},
      {"screen_x_sites", &GameConfig::screen_x_sites},
      {"slti_sites", &GameConfig::slti_sites},
      {"slti_lower_sites", &GameConfig::slti_lower_sites},
      {"bltz_sites", &GameConfig::bltz_sites},
      {"negsub_sites", &GameConfig::negsub_sites},
      {"vxrange_sites", &GameConfig::vxrange_sites},
      {"depth_sites", &GameConfig::depth_sites},
      {"plane_nx_sites", &GameConfig::plane_nx_sites},
      {"xclip_load_sites", &GameConfig::xclip_load_sites},
      {"nclip_keep_sites", &GameConfig::nclip_keep_sites},
      {"nclip_exact_sites", &GameConfig::nclip_exact_sites},
      {"branch_keep_sites", &GameConfig::branch_keep_sites},
  };
  for (const auto& [key, member] : lists) read_hex_list(cull, key, cfg.*member);
  if (const value* keep = find_key(cull, "keep")) read_cull_keep(ctx, *keep);
  if (const value* angle = find_key(cull, "angle")) read_cull_angle(ctx, *angle);
  if (const value* cone = find_key(cull, "aspect_cone")) read_aspect_cone(ctx, *cone);
  if (cull.contains("guard_pixels")) cfg.guard_pixels = read_guard(cull, "guard_pixels", ctx.where);
  if (cull.contains("activation_guard_pixels"))
    cfg.activation_guard_pixels = read_guard(cull, "activation_guard_pixels", ctx.where);
  // A given list replaces the default one, also with nothing.
  if (cull.contains("screen_w_imms")) {
    // read_hex_list only appends, so without this the defaults would stay in front of the values
    // from the file. The clear sits inside the key test so that an absent key keeps them.
    cfg.screen_w_imms.clear();
    read_hex_list(cull, "screen_w_imms", cfg.screen_w_imms);
  }
  if (cull.contains("screen_h_imms")) {
    cfg.screen_h_imms.clear();
    read_hex_list(cull, "screen_h_imms", cfg.screen_h_imms);
  }
  read_bool(cull, "auto_screen_x", cfg.auto_screen_x);
  read_bool(cull, "auto_backdrop", cfg.auto_backdrop);
}

void read_signed_x_bounds(LoadContext& ctx, const value& list) {
  std::set<uint32_t> seen;
  for (const value& entry : list.as_array()) {
    WidescreenSignedBoundSite site;
    site.address = required_hex(entry, "address", "widescreen.signed_x_bound.address");
    site.expected = required_hex(entry, "expected", "widescreen.signed_x_bound.expected");
    // LUI has opcode 0x0F in the top six bits, so 0x3C01FFF0 passes whatever its register and
    // immediate are.
    if ((site.expected >> 26) != 0x0Fu)
      fail("{}: [[widescreen.signed_x_bound]] expected must be LUI", ctx.where);
    // Compared without the top three address bits, so the same code listed through two memory
    // segments is still a duplicate.
    if (!seen.insert(site.address & 0x1FFFFFFFu).second)
      fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", ctx.where, site.address);
    ctx.cfg.signed_x_bound_sites.push_back(site);
  }
}

void read_bg2d(GameConfig& cfg, const value& bg) {
  bg.as_table();
  // These seven sites are assigned without a key test, so a table that leaves one out sets it to 0
  // even if the configuration held a value before.
  cfg.bg2d_count_site = read_hex_value(bg, "count_site");
  cfg.bg2d_startcol_site = read_hex_value(bg, "startcol_site");
  cfg.bg2d_startx_site = read_hex_value(bg, "startx_site");
  cfg.bg2d_stream_left_site = read_hex_value(bg, "stream_left_site");
  cfg.bg2d_stream_right_site = read_hex_value(bg, "stream_right_site");
  cfg.bg2d_bufbase_site = read_hex_value(bg, "bufbase_site");
  cfg.bg2d_cap_site = read_hex_value(bg, "cap_site");
  // Here the key is tested first, because read_hex_value would otherwise replace the existing
  // default with 0.
  if (bg.contains("layer_base")) cfg.bg2d_layer_base = read_hex_value(bg, "layer_base");
  if (bg.contains("ring_base")) cfg.bg2d_ring_base = read_hex_value(bg, "ring_base");
  if (bg.contains("map_size_addr")) cfg.bg2d_map_size_addr = read_hex_value(bg, "map_size_addr");
  if (bg.contains("layer_stride_addr"))
    cfg.bg2d_layer_stride_addr = read_hex_value(bg, "layer_stride_addr");
  // The current value is passed as the fallback, so an absent key writes back what was already
  // there.
  cfg.bg2d_ring_cols = read_positive_u32(bg, "ring_cols", cfg.bg2d_ring_cols);
  cfg.bg2d_layer_count = read_positive_u32(bg, "layer_count", cfg.bg2d_layer_count);
  cfg.bg2d_layer_struct_stride =
      read_positive_u32(bg, "layer_struct_stride", cfg.bg2d_layer_struct_stride);
  cfg.bg2d_packet_cap = read_positive_u32(bg, "packet_cap", cfg.bg2d_packet_cap);
  // A power of two shares no bits with the number below it: 64 & 63 is 0, while 48 & 47 is 32 and
  // fails. The test alone would let 0 through, but read_positive_u32 refuses a 0 given in the
  // file.
  if ((cfg.bg2d_ring_cols & (cfg.bg2d_ring_cols - 1)) != 0)
    fail("widescreen.bg2d.ring_cols must be a power of two");
  cfg.bg2d_init_func = read_hex_value(bg, "init_func");
}

// [widescreen] and its sub-tables, in the order that decides which fault a file reports first:
// the top-level keys, [widescreen.cull], [widescreen.bg2d], [widescreen.backdrop], then
// [widescreen.dome].
}  // namespace

// Fills the configuration in place and returns early, with nothing changed, when the document has
// no such table. The table must exist for any of the cross-key checks below to apply.
void config_files::read_widescreen_tables(LoadContext& ctx) {
  const value* block = find_key(ctx.doc, "widescreen");
  if (!block) return;
  const value& ws = *block;
  ws.as_table();
  GameConfig& cfg = ctx.cfg;
  const std::string& where = ctx.where;

  // This function belongs to config_files, so the plain name finds the four-argument reader there
  // and not the wrapper above, which would put the cull prefix in front of the key.
  read_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.sprite_tag_funcs);
  read_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr", cfg.sprite_anchor_addr);
  // Address 0 counts as not set, so writing 0 in the file does not satisfy the requirement. An
  // anchor address without any functions is accepted.
  if (!cfg.sprite_tag_funcs.empty() && cfg.sprite_anchor_addr == 0)
    fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", where);
  read_bool(ws, "hud_sprt_squash", cfg.hud_sprt_squash);
  read_bool(ws, "auto_ui_squash", cfg.auto_ui_squash);
  read_bool(ws, "full_2d", cfg.full_2d);
  read_bool(ws, "gte_game_mode", cfg.gte_game_mode);
  read_bool(ws, "precise_nclip", cfg.precise_nclip);

  // The two presence flags differ exactly when one key is given without the other, so a single
  // comparison catches both halves of the mistake.
  const bool has_gate_addr = ws.contains("gameplay_state_addr");
  if (has_gate_addr != ws.contains("gameplay_state_values"))
    fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together",
         where);
  if (has_gate_addr) {
    read_hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr", cfg.gameplay_state_addr);
    read_hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values",
                  cfg.gameplay_state_values);
    // The pairing test only sees that the key exists, so an empty array gets this far and has to
    // be refused here.
    if (cfg.gameplay_state_values.empty())
      fail("{}: [widescreen] gameplay_state_values must not be empty", where);
  }
  read_bool(ws, "native_wide", cfg.native_wide);
  read_bool(ws, "nw_hud_corners", cfg.nw_hud_corners);

  const bool has_packet_lo = ws.contains("nw_left_hud_packet_lo");
  if (has_packet_lo != ws.contains("nw_left_hud_packet_hi"))
    fail("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together",
         where);
  if (has_packet_lo) {
    read_hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo",
             cfg.nw_left_hud_packet_lo);
    read_hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi",
             cfg.nw_left_hud_packet_hi);
    // Equal ends are refused too: 0x1000 to 0x1000 counts as empty, which means the upper end is
    // treated as lying outside the range.
    if (cfg.nw_left_hud_packet_lo >= cfg.nw_left_hud_packet_hi)
      fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", where);
  }
  read_bool(ws, "nw_backdrop", cfg.nw_backdrop);
  read_bool(ws, "clear_reveal", cfg.clear_reveal);
  read_bool(ws, "nw_flat_backdrop", cfg.nw_flat_backdrop);
  read_bool(ws, "nw_phase_backdrop", cfg.nw_phase_backdrop);
  read_bool(ws, "nw_textured_edges", cfg.nw_textured_edges);
  if (ws.contains("nw_textured_edge_scale")) {
    const uint32_t scale =
        low32(ws.at("nw_textured_edge_scale"), where, "[widescreen]", "nw_textured_edge_scale");
    // 0 is let through as a special value, while 1 to 99 are refused. A negative number has become
    // a large unsigned one by now and fails the upper limit.
    if (scale != 0 && (scale < 100 || scale > 400))
      fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", where);
    // The accepted values are at most 400, so the change to a signed type cannot alter them.
    cfg.nw_textured_edge_scale = int32_t(scale);
  }
  read_bool(ws, "nw_full_mirror", cfg.nw_full_mirror);
  // This list sits directly under the main table, not under the culling one, so its faults are
  // reported before any from the culling tables.
  if (const value* bounds = find_key(ws, "signed_x_bound")) read_signed_x_bounds(ctx, *bounds);
  read_bool(ws, "offer", cfg.offer);
  read_bool(ws, "offer_ultrawide", cfg.offer_ultrawide);
  read_bool(ws, "adaptive_view", cfg.adaptive_view);

  read_widescreen_cull_tables(ctx, ws);
  if (const value* bg = find_key(ws, "bg2d")) read_bg2d(cfg, *bg);
  if (const value* backdrop = find_key(ws, "backdrop")) {
    // Checks the type before the lists are looked up, so a plain value under this key is an error.
    // Both lists are optional and are read independently.
    backdrop->as_table();
    read_hex_list(*backdrop, "x_sites", "widescreen.backdrop.x_sites", cfg.backdrop_x_sites);
    read_hex_list(*backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs",
                  cfg.backdrop_unsquash_funcs);
  }
  if (const value* dome = find_key(ws, "dome")) {
    dome->as_table();
    read_hex_list(*dome, "call_sites", "widescreen.dome.call_sites", cfg.dome_call_sites);
  }
}

}  // namespace PSXTrelvikV4
