// game.toml: its [game], [netplay], [recompiler], [video] offer, [data_shards] and
// [load_accel] tables and the whole load, and game_options.toml.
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

#include "common/file_open.h"
#include "runtime/ps1_exe_parser.h"

namespace PSXTrelvikV4 {

using namespace config_files;

namespace {

// Turns game.toml into a GameConfig and game_options.toml into a GameOptions, stopping with a
// message at a value it refuses. load_game_config finds the project root, parses the document and
// hands one LoadContext to the section readers, which write into the same config. Their order
// matters: the game section leaves the raw executable path in ctx.exe_value for the recompiler
// section's output stem, and hot_funcs must be read before the batch list can borrow it. The code
// after each fail relies on that call not returning. load_game_options stands apart and treats an
// absent file as no options.
constexpr uint32_t DEFAULT_STACK_BASE = 0x801FFFF0u;
constexpr uint32_t GUEST_RAM_BYTES = 0x200000u;

// ---- game.toml sections ---------------------------------------------------------------------

// The words the disc identity and the timing give a region; another would read as no region
// (NTSC timing, nothing shown) without a word.
void check_region(const LoadContext& ctx, const std::string& region) {
  // An empty region passes, since the key may be left blank; a filled one must match one of these
  // words.
  static const char* const regions[] = {"NTSC-U", "PAL", "NTSC-J"};
  if (region.empty() || word_index(region, regions) >= 0) return;
  // The value as the line shows it: short, with no byte that would steer a terminal.
  std::string shown;
  // Bytes of a multi-byte character fall outside the printable range, so a two-byte letter shows
  // as two question marks.
  for (const char c : region.substr(0, 40)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (region.size() > 40) shown += "...";
  fail("{}: [game] region = \"{}\" is not \"NTSC-U\", \"PAL\" or \"NTSC-J\"", ctx.where, shown);
}

// As many players as the pads a game can have: two ports of four through multitaps.
void check_players(const LoadContext& ctx, int32_t players) {
  if (players < 1 || players > 8) fail("{}: [game] players = {} is not 1 to 8", ctx.where, players);
}

// The game starts at an instruction in its own RAM, above the kernel's first 64 KB. An address
// outside it (0, the BIOS at 0xBFC00000, an odd one) would leave the boot skip without a game
// entry, so the whole BIOS intro runs instead, or jump to no code at all.
void check_entry_pc(const LoadContext& ctx, uint32_t pc) {
  // The top three bits pick the address view and the rest is the physical address: 0x80010000
  // gives segment 4 and phys 0x10000.
  const uint32_t segment = pc >> 29, phys = pc & 0x1FFFFFFFu;
  // Without this test an address such as 0x20010000 would pass, because its masked part also lands
  // in RAM. The BIOS address 0xBFC00000 is in segment 5, so it passes here and is stopped by the
  // upper bound instead.
  const bool ram_view = segment == 0 || segment == 4 || segment == 5;  // KUSEG, KSEG0, KSEG1
  if (!ram_view || phys < 0x10000u || phys >= GUEST_RAM_BYTES || (pc & 3u) != 0)
    fail("{}: [game] entry_pc 0x{:08X} is not a word-aligned address in the game's RAM "
         "(0x80010000 to 0x801FFFFC)",
         ctx.where, pc);
}

// A key written in the file wins over the executable's header, which in turn wins over a built-in
// default. The load address and text size have no built-in default, so they fail when neither
// source has them.
void read_game_section(LoadContext& ctx) {
  GameConfig& cfg = ctx.cfg;
  const value* block = find_key(ctx.doc, "game");
  // [program] is looked at only when [game] is absent; with both present, [program] is ignored.
  if (!block) block = find_key(ctx.doc, "program");
  if (!block) fail("{}: missing [game] (or [program]) block", ctx.where);
  const value& game = *block;

  // The name is required: toml::find throws when the key is missing or is not a string.
  cfg.name = toml::find<std::string>(game, "name");
  read_string(game, "id", cfg.id);
  if (read_string(game, "region", cfg.region)) check_region(ctx, cfg.region);
  int64_t players = 0;
  if (read_integer(game, "players", players)) {
    // The 64-bit number goes through fit_i32 before the cast, because a bare cast would turn
    // 4294967297 into 1 and pass the player check.
    cfg.players = int32_t(fit_i32(players, ctx.where, "[game]", "players"));
    check_players(ctx, cfg.players);
  }
  // 'rom' is consulted only without 'exe'. The text is kept as written, besides the resolved path,
  // because the default output stem is derived from it later.
  if (!read_string(game, "exe", ctx.exe_value) && !read_string(game, "rom", ctx.exe_value))
    fail("{}: [game] missing 'exe' or 'rom' field", ctx.where);
  cfg.exe_path = under_root(cfg.project_root, ctx.exe_value);

  // The executable is read only when the file leaves one of these to its header.
  const bool all_given = game.contains("load_address") && game.contains("entry_pc") &&
                         game.contains("text_size") && game.contains("stack_base");
  PSXTrelvik::PS1Executable exe;
  std::string unopened;  // why an executable that is there could not be read
  if (!all_given) {
    std::string ignored;
    exe = PSXTrelvik::PS1ExeParser::parse_file(cfg.exe_path, ignored);
    char why[512];
    // This second look at the file only explains a failed parse. A missing file adds nothing to
    // the messages below, while one that is there but cannot be opened adds its path and the
    // reason.
    const int opened = file_check_regular(cfg.exe_path.c_str(), why, sizeof why);
    if (opened != FILE_OPEN_OK && opened != FILE_OPEN_MISSING)
      unopened = fmt::format(" ({} {})", cfg.exe_path.string(), why);
  }
  const bool header_usable = exe.valid;

  if (!read_hex(game, "load_address", "game.load_address", cfg.load_address)) {
    if (!header_usable)
      fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header{}",
           unopened);
    cfg.load_address = exe.header.text_addr;
  }
  // Without the key the entry is the header's pc0. The start of the text serves only when there is
  // no usable header, which means load_address was given in the file.
  if (read_hex(game, "entry_pc", "game.entry_pc", cfg.entry_pc))
    check_entry_pc(ctx, cfg.entry_pc);
  else
    cfg.entry_pc = header_usable ? exe.header.pc0 : cfg.load_address;
  if (!read_hex(game, "text_size", "game.text_size", cfg.text_size)) {
    if (!header_usable)
      fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header{}",
           unopened);
    // The header's size is rounded up to a whole 4 KB: 0x1801 becomes 0x2000, and 0x2000 stays as
    // it is. A text_size from the file is kept unrounded.
    cfg.text_size = (exe.header.text_size + 0xFFFu) & ~0xFFFu;
  }
  // The text-image guard and the recompiler cover [load_address, load_address + text_size): a
  // range outside guest RAM would wrap past the top of the address space.
  const uint32_t phys = cfg.load_address & 0x1FFFFFFFu;
  // The first half of the test keeps the subtraction from going below zero, and comparing with the
  // room left avoids an addition that could overflow. With phys 0x10000, up to 0x1F0000 bytes fit.
  if (phys >= GUEST_RAM_BYTES || cfg.text_size > GUEST_RAM_BYTES - phys)
    fail("{}: [game] load_address 0x{:08X} with text_size 0x{:X} does not lie in guest RAM (the "
         "text must fit the 2 MB from 0x80000000)",
         ctx.where, cfg.load_address, cfg.text_size);
  // A saved_sp of zero counts as no stack given, so the default is used then too.
  if (!read_hex(game, "stack_base", "game.stack_base", cfg.stack_base))
    cfg.stack_base =
        (header_usable && exe.header.saved_sp != 0) ? exe.header.saved_sp : DEFAULT_STACK_BASE;

  // The list wins over the single 'disc' key even when it is empty, and its order is kept.
  if (const value* discs = find_key(game, "discs")) {
    for (const value& d : discs->as_array())
      cfg.discs.push_back(under_root(cfg.project_root, d.as_string()));
  } else {
    std::string disc;
    if (read_string(game, "disc", disc)) cfg.discs.push_back(under_root(cfg.project_root, disc));
  }
  if (const value* serials = find_key(game, "disc_serials")) {
    for (const value& s : serials->as_array()) cfg.disc_serials.push_back(s.as_string());
  }
  // The flag tells a CRC of 0 written in the file from no CRC at all.
  if (read_hex(game, "disc_crc", "game.disc_crc", cfg.disc_crc)) cfg.has_disc_crc = true;
  if (read_string(game, "disc_sha1", cfg.disc_sha1)) cfg.disc_sha1 = lower_ascii(cfg.disc_sha1);
}

void read_netplay_section(LoadContext& ctx) {
  const value* netplay = find_key(ctx.doc, "netplay");
  if (!netplay) return;
  GameConfig& cfg = ctx.cfg;
  NetplayDiscExpect& expect = cfg.netplay_expect;
  int64_t number = 0;

  read_bool(*netplay, "require_cue", expect.require_cue);
  if (read_integer(*netplay, "required_tracks", number))
    expect.required_tracks = int32_t(fit_i32(number, ctx.where, "[netplay]", "required_tracks"));
  if (read_integer(*netplay, "required_leadout_lba", number)) {
    // A separate flag is needed because 0 can be given as a value and so cannot mean "not set".
    expect.has_required_leadout_lba = true;
    expect.required_leadout_lba =
        uint32_t(fit_u32(number, ctx.where, "[netplay]", "required_leadout_lba"));
  }
  if (read_string(*netplay, "required_disc_fp", expect.required_disc_fp))
    expect.required_disc_fp = lower_ascii(expect.required_disc_fp);
  if (const value* fps = find_key(*netplay, "required_disc_fps")) {
    for (const value& fp : fps->as_array())
      cfg.required_disc_fps.push_back(lower_ascii(fp.as_string()));
  }
  if (read_string(*netplay, "local_viewport", cfg.local_viewport)) {
    cfg.local_viewport = lower_ascii(cfg.local_viewport);
    if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
      fail("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport);
  }
  if (read_string(*netplay, "local_viewport_aspect", cfg.local_viewport_aspect)) {
    // This is a reference, so lowering the case changes the stored setting as well as the text
    // being checked.
    std::string& aspect = cfg.local_viewport_aspect;
    aspect = lower_ascii(aspect);
    if (!aspect.empty()) {
      if (aspect != "16:9" && aspect != "21:9" && aspect != "adaptive")
        fail(
            "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '{}'",
            aspect);
      // This relies on local_viewport having been read just above. An empty aspect skips the
      // requirement.
      if (cfg.local_viewport.empty())
        fail("[netplay] local_viewport_aspect requires local_viewport");
    }
  }
}

// The two sets span the whole list, so a repeated id or address is found however far apart the
// entries are. The first bad entry ends the load.
void read_patches(LoadContext& ctx, const value& list) {
  std::set<std::string> ids;
  std::set<uint32_t> physical;
  for (const value& entry : list.as_array()) {
    RecompilerPatch patch;
    patch.id = toml::find<std::string>(entry, "id");
    patch.address = required_hex(entry, "address", "recompiler.patch.address");
    patch.expected = required_hex(entry, "expected", "recompiler.patch.expected");
    patch.replacement = required_hex(entry, "replacement", "recompiler.patch.replacement");
    read_string(entry, "note", patch.note);

    if (patch.id.empty()) fail("recompiler.patch.id must not be empty");
    if (patch.address % 4 != 0)
      fail("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", ctx.where,
           patch.id, patch.address);
    // insert reports false in second when the id was already in the set.
    if (!ids.insert(patch.id).second)
      fail("{}: duplicate [[recompiler.patch]] id '{}'", ctx.where, patch.id);
    // KUSEG, KSEG0 and KSEG1 views of one instruction are one site.
    const uint32_t phys = patch.address & 0x1FFFFFFFu;
    // 0x80012340 and 0xA0012340 both mask to 0x00012340, so the second is refused. The patch
    // itself keeps its address as written.
    if (!physical.insert(phys).second)
      fail(
          "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
          "one site)",
          ctx.where, phys);
    ctx.cfg.patches.push_back(std::move(patch));
  }
}

// Must run after read_game_section. The returned reference points into the parsed document, so it
// is good only while that document lives.
const value& read_recompiler_first_group(LoadContext& ctx) {
  GameConfig& cfg = ctx.cfg;
  const value* rec = find_key(ctx.doc, "recompiler");
  if (!rec) fail("{}: missing [recompiler] block", ctx.where);
  std::string text;
  if (!read_string(*rec, "seeds", text)) fail("{}: [recompiler] missing 'seeds' field", ctx.where);
  cfg.seeds_path = under_root(cfg.project_root, text);
  if (read_string(*rec, "bios_thunks", text))
    cfg.bios_thunks_path = under_root(cfg.project_root, text);
  if (read_string(*rec, "bios_config", text))
    cfg.bios_config_path = under_root(cfg.project_root, text);
  std::string out_dir = "generated";
  read_string(*rec, "out_dir", out_dir);
  cfg.out_dir = under_root(cfg.project_root, out_dir);
  read_bool(*rec, "strict", cfg.strict);
  // The word is checked only when the key is present; otherwise the config's own default stands.
  if (read_string(*rec, "discovery", cfg.discovery) && cfg.discovery != "whole-image" &&
      cfg.discovery != "reachable")
    fail("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", ctx.where);
  if (!read_string(*rec, "out_stem", cfg.out_stem))
    cfg.out_stem = derive_out_stem(fs::path(ctx.exe_value).filename().string());
  if (const value* patches = find_key(*rec, "patch")) read_patches(ctx, *patches);
  return *rec;
}

void read_recompiler_second_group(LoadContext& ctx, const value& rec) {
  GameConfig& cfg = ctx.cfg;
  read_hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs",
                cfg.mod_function_entry_funcs);
  read_hex_list(rec, "hot_funcs", "recompiler.hot_funcs", cfg.hot_funcs);
  read_bool(rec, "load_charge_batch", cfg.load_charge_batch);
  read_hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs",
                cfg.load_charge_batch_funcs);
  // An explicit function list is kept. Only with batching on and no list given does it take a copy
  // of the hot functions, which is why hot_funcs is read first.
  if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty())
    cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

void read_video_offer(LoadContext& ctx) {
  if (const value* video = find_key(ctx.doc, "video"))
    read_bool(*video, "offer_vulkan", ctx.cfg.offer_vulkan);
}

void read_data_shards(LoadContext& ctx) {
  if (const value* shards = find_key(ctx.doc, "data_shards"))
    read_hex_list(*shards, "funcs", "data_shards.funcs", ctx.cfg.data_shard_funcs);
}

// The five addresses are all or nothing: none leaves the feature unset, and one to four is an
// error rather than a half-filled query.
void read_load_accel(LoadContext& ctx) {
  const value* accel = find_key(ctx.doc, "load_accel");
  if (!accel) return;
  const value* query = find_key(*accel, "vsync_query");
  if (!query) return;
  static const char* const required[] = {"func", "counter_addr", "gpustat_ptr_addr",
                                         "timer1_ptr_addr", "timer1_cache_addr"};
  int present = 0;
  // This counts keys that are present, whatever they hold; the values are parsed further down.
  for (const char* key : required) present += query->contains(key) ? 1 : 0;
  // Returning here also skips the event_horizon keys, which therefore have no effect without the
  // five addresses.
  if (present == 0) return;
  // The 5 must be kept equal to the length of the required array.
  if (present != 5)
    fail(
        "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
        "timer1_cache_addr must be set together",
        ctx.where);
  GameConfig& cfg = ctx.cfg;
  cfg.vsync_query_func = required_hex(*query, "func", "load_accel.vsync_query.func");
  cfg.vsync_query_counter_addr =
      required_hex(*query, "counter_addr", "load_accel.vsync_query.counter_addr");
  cfg.vsync_query_gpustat_ptr_addr =
      required_hex(*query, "gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
  cfg.vsync_query_timer1_ptr_addr =
      required_hex(*query, "timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
  cfg.vsync_query_timer1_cache_addr =
      required_hex(*query, "timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
  read_hex_list(*query, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites",
                cfg.event_horizon_sites);
  read_hex_list(*query, "event_horizon_extra_sites",
                "load_accel.vsync_query.event_horizon_extra_sites", cfg.event_horizon_extra_sites);
  read_bool(*query, "event_horizon_any", cfg.event_horizon_any);
}

}  // namespace

// ---- Public entry points --------------------------------------------------------------------

fs::path find_project_root(const fs::path& path) {
  // Normalised so that "a/../game.toml" walks up through real parents, not through "a".
  const fs::path start = make_absolute(path).lexically_normal().parent_path();
  fs::path dir = start;
  // At most eight directories are tried, counting the file's own. For /a/b/game.toml these are
  // /a/b, /a and /.
  for (int level = 0; level < 8; ++level) {
    for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"}) {
      std::error_code ec;
      // With an error code passed in, exists does not throw; a directory that cannot be examined
      // counts as having no marker.
      if (fs::exists(dir / marker, ec)) return dir;
    }
    const fs::path parent = dir.parent_path();
    // The filesystem root is its own parent, so the climb ends there.
    if (parent == dir) break;
    dir = parent;
  }
  // With no marker found, the file's own directory is the root, not the last one reached.
  return start;
}

// Case is ignored and an unknown word gives the fallback, but "hybrid" is an error here, unlike in
// the settings variant below.
int pad_mode_from_string(const std::string& word, int fallback) {
  const std::string w = lower_ascii(word);
  if (w == "hybrid")
    fail(
        "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
        "not a "
        "game.toml value. Use \"analog\" or \"digital\" here.");
  if (w == "analog") return PAD_MODE_ANALOG;
  if (w == "digital") return PAD_MODE_DIGITAL;
  return fallback;
}

// Here "hybrid" is accepted and becomes analog, so a settings value holding that word still loads.
int pad_mode_from_settings_string(const std::string& word, int fallback) {
  const std::string w = lower_ascii(word);
  if (w == "hybrid" || w == "analog") return PAD_MODE_ANALOG;
  if (w == "digital") return PAD_MODE_DIGITAL;
  return fallback;
}

// Every mode other than digital is written as "analog".
const char* pad_mode_to_string(int mode) {
  return mode == PAD_MODE_DIGITAL ? "digital" : "analog";
}

GameConfig load_game_config(const fs::path& path) {
  GameConfig cfg;
  cfg.config_path = make_absolute(path);
  const std::string where = cfg.config_path.string();
  std::error_code ec;
  // Only a file that is plainly not there gets this message; other status errors go on to the
  // parser.
  if (fs::status(cfg.config_path, ec).type() == fs::file_type::not_found)
    fail("game config not found: {}", where);
  cfg.project_root = find_project_root(cfg.config_path);
  // The document must outlive the readers below, since rec refers into it.
  const value doc = parse_toml_file(cfg.config_path);

  LoadContext ctx{doc, cfg, where, {}};
  read_game_section(ctx);
  read_netplay_section(ctx);
  // The recompiler table is read in two parts, with the video and data shard tables between them.
  // When several tables hold errors, this order decides which is reported first.
  const value& rec = read_recompiler_first_group(ctx);
  read_video_offer(ctx);
  read_data_shards(ctx);
  read_recompiler_second_group(ctx, rec);
  read_load_accel(ctx);
  read_widescreen_tables(ctx);
  cfg.runtime = parse_runtime_block(doc, cfg.project_root);
  return cfg;
}

// ---- game_options.toml ----------------------------------------------------------------------

GameOptions load_game_options(const fs::path& path) {
  GameOptions result;
  if (path.empty()) return result;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // An absent or unreadable status is no error and gives an empty list; a file that exists but
  // does not parse is not excused this way.
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
    return result;
  const value doc = parse_toml_file(path);
  const value* list = find_key(doc, "option");
  if (!list) return result;
  for (const value& entry : list->as_array()) {
    // The result is dropped on purpose: as_table throws when the entry is not a table.
    entry.as_table();
    GameOption option;
    // The name is read first so that the messages for the later fields can say which option is
    // wrong.
    option.name = toml::find<std::string>(entry, "name");
    option.address = parse_hex(toml::find<std::string>(entry, "addr"),
                               fmt::format("game_options [[option]] '{}' addr", option.name));
    const int32_t size =
        int32_t(fit_32(toml::find<int64_t>(entry, "size"), path.string(), "[[option]]", "size"));
    if (size != 1 && size != 2)
      fail("game_options [[option]] '{}' size must be 1 or 2: {}", option.name, size);
    option.size = size;
    if (entry.contains("init_store_pc"))
      option.init_store_pc = parse_hex(entry.at("init_store_pc").as_string(),
                                       fmt::format("game_options '{}' init_store_pc", option.name));
    // A range exists only when max is given, and min on its own is ignored. With max alone, min
    // keeps its default, and equal bounds are accepted.
    if (entry.contains("max")) {
      option.max = entry.at("max").as_integer();
      if (entry.contains("min")) option.min = entry.at("min").as_integer();
      if (option.max < option.min)
        fail("game_options '{}' max ({}) < min ({})", option.name, option.max, option.min);
      option.has_range = true;
    }
    // The move comes last because the messages above still use option.name.
    result.options.push_back(std::move(option));
  }
  return result;
}

}  // namespace PSXTrelvikV4
