#include "config/config_loader.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <toml.hpp>

#include "runtime/ps1_exe_parser.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

RuntimeConfig parse_runtime_block(const toml::value& doc, const fs::path& project_root);

namespace {

using toml::value;

// Stack depth the TOML parser may reach: it recurses once per nested array, inline table and
// dotted-key level, so a hostile file could otherwise overflow the stack. Real files use a few.
constexpr int MAX_TOML_NESTING = 64;

constexpr uint32_t DEFAULT_STACK_BASE = 0x801FFFF0u;

template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> text, Args&&... args) {
  throw std::runtime_error(fmt::format(text, std::forward<Args>(args)...));
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex text the way strtoul reads it in base 16 (blanks, a sign, an optional 0x, digits up to
// the first other character), except that a bare "0x" is refused instead of read as 0.
uint32_t parse_hex(const std::string& text, const std::string& context) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t result = 0;
  std::size_t digits = 0;
  bool overflow = false;
  for (; i < n; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) break;
    if (result > (UINT64_MAX >> 4)) overflow = true;
    result = (result << 4) | uint64_t(d);
    ++digits;
  }
  if (digits == 0 || overflow)
    fail("config field '{}': expected hex string, got '{}' ({})", context, text, "stoul");
  if (negative) result = 0 - result;
  return uint32_t(result);
}

std::string derive_out_stem(const std::string& name) {
  if (name.size() >= 4) {
    const std::string tail = lower_ascii(name.substr(name.size() - 4));
    if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
  }
  return name;
}

// Does the least until the front end's search for a BIOS by model name lands: the path as given.
fs::path resolve_bios_rom(const fs::path& path) {
  return path;
}

fs::path make_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

fs::path under_root(const fs::path& project_root, const std::string& value) {
  return make_absolute(project_root / value);
}

// ---- Reading the file -------------------------------------------------------------------

// Moves i past the string literal starting at text[i] (basic or literal, single- or multi-line).
void skip_toml_string(const std::string& text, std::size_t& i) {
  const char quote = text[i];
  const std::size_t n = text.size();
  const std::string triple(3, quote);
  if (text.compare(i, 3, triple) == 0) {
    i += 3;
    while (i < n) {
      if (quote == '"' && text[i] == '\\') {
        i += 2;
        continue;
      }
      if (text.compare(i, 3, triple) == 0) {
        i += 3;
        while (i < n && text[i] == quote) ++i;
        return;
      }
      ++i;
    }
    return;
  }
  ++i;
  while (i < n && text[i] != '\n') {
    if (quote == '"' && text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == quote) {
      ++i;
      return;
    }
    ++i;
  }
}

// Deepest nesting of tables (headers and dotted keys), arrays and inline tables in the text.
// It only has to be right for well-formed files; anything else the parser rejects afterwards.
int toml_nesting_depth(const std::string& text) {
  enum class Mode { LineStart, Header, Key, Value };
  Mode mode = Mode::LineStart;
  std::vector<std::pair<char, int>> open;  // bracket and the depth inside it
  int table_depth = 0;                     // from the last [header]
  int dots = 0;
  int depth = 0;
  int deepest = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto note = [&](int d) {
    if (d > deepest) deepest = d;
  };
  while (i < n) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      skip_toml_string(text, i);
      if (mode == Mode::LineStart) {
        mode = Mode::Key;
        dots = 0;
      }
      continue;
    }
    if (c == '#') {
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    if (c == '\n') {
      ++i;
      if (open.empty()) mode = Mode::LineStart;
      continue;
    }
    switch (mode) {
      case Mode::LineStart:
        if (c == ' ' || c == '\t' || c == '\r') {
          ++i;
        } else if (c == '[') {
          mode = Mode::Header;
          dots = 0;
          ++i;
        } else {
          mode = Mode::Key;
          dots = 0;
        }
        break;
      case Mode::Header:
        if (c == '.') {
          ++dots;
        } else if (c == ']') {
          table_depth = dots + 1;
          note(table_depth);
          mode = Mode::Value;
        }
        ++i;
        break;
      case Mode::Key:
        if (c == '.') {
          ++dots;
        } else if (c == '=') {
          depth = (open.empty() ? table_depth : open.back().second) + dots + 1;
          note(depth);
          dots = 0;
          mode = Mode::Value;
        }
        ++i;
        break;
      case Mode::Value:
        if (c == '[' || c == '{') {
          ++depth;
          note(depth);
          open.emplace_back(c, depth);
          if (c == '{') {
            mode = Mode::Key;
            dots = 0;
          }
        } else if (c == ']' || c == '}') {
          if (!open.empty()) {
            open.pop_back();
            if (!open.empty()) depth = open.back().second;
          }
        } else if (c == ',' && !open.empty() && open.back().first == '{') {
          mode = Mode::Key;
          dots = 0;
        }
        ++i;
        break;
    }
    if (deepest > MAX_TOML_NESTING) break;
  }
  return deepest;
}

// What TOML forbids anywhere in a file: invalid UTF-8, control characters other than tab and
// a CR that does not end a line. The TOML library's error recovery can loop forever on such
// bytes inside a comment, so they are refused before it sees the text. Empty when clean.
std::string forbidden_bytes(const std::string& text) {
  const std::size_t n = text.size();
  std::size_t line = 1;
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n') {
        ++line;
      } else if (c == '\r') {
        if (i + 1 >= n || text[i + 1] != '\n')
          return fmt::format("carriage return without line feed on line {}", line);
      } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
        return fmt::format("control character U+{:04X} on line {}", unsigned(c), line);
      }
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
      hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      lo = c == 0xF0 ? 0x90 : 0x80;
      hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    }
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      ok = k == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xBF);
    }
    if (!ok) return fmt::format("invalid UTF-8 on line {}", line);
    i += len;
  }
  return {};
}

// Parses the whole file; a syntax error is reported with the file's path in front.
value parse_toml_file(const fs::path& path) {
  const std::string where = path.string();
  std::error_code ec;
  // Only regular files are read: a directory reads as an endless stream inside the TOML
  // library, and a device such as /dev/zero would never end here.
  if (!fs::is_regular_file(path, ec))
    throw toml::file_io_error("toml::parse: error opening file", where);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw toml::file_io_error("toml::parse: error opening file", where);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw toml::file_io_error("toml::parse: error reading file", where);

  const std::string bad_bytes = forbidden_bytes(text);
  if (!bad_bytes.empty()) fail("TOML syntax error in {}: {}", where, bad_bytes);
  if (toml_nesting_depth(text) > MAX_TOML_NESTING)
    fail("TOML syntax error in {}: tables, arrays and inline tables nested deeper than {} levels",
         where, MAX_TOML_NESTING);
  std::istringstream stream(std::move(text));
  try {
    return toml::parse(stream, where);
  } catch (const toml::syntax_error& e) {
    fail("TOML syntax error in {}: {}", where, e.what());
  }
}

// ---- Typed lookups --------------------------------------------------------------------------
// A present key of the wrong type, or a "table" that is not one, throws the library's type error.

const value* find_key(const value& table, const char* key) {
  if (!table.contains(key)) return nullptr;
  return &table.at(key);
}

bool read_string(const value& table, const char* key, std::string& out) {
  const value* v = find_key(table, key);
  if (v) out = v->as_string();
  return v != nullptr;
}

bool read_bool(const value& table, const char* key, bool& out) {
  const value* v = find_key(table, key);
  if (v) out = v->as_boolean();
  return v != nullptr;
}

bool read_integer(const value& table, const char* key, int64_t& out) {
  const value* v = find_key(table, key);
  if (v) out = v->as_integer();
  return v != nullptr;
}

bool read_hex(const value& table, const char* key, const std::string& context, uint32_t& out) {
  const value* v = find_key(table, key);
  if (v) out = parse_hex(v->as_string(), context);
  return v != nullptr;
}

uint32_t required_hex(const value& table, const char* key, const std::string& context) {
  return parse_hex(toml::find<std::string>(table, key), context);
}

void read_hex_list(const value& table, const char* key, const std::string& context,
                   std::vector<uint32_t>& out) {
  const value* v = find_key(table, key);
  if (!v) return;
  for (const value& element : v->as_array()) out.push_back(parse_hex(element.as_string(), context));
}

// ---- game.toml sections ---------------------------------------------------------------------

struct LoadContext {
  const value& doc;
  GameConfig& cfg;
  std::string where;  // absolute configuration path, for messages
  std::string exe_value;
};

void read_game_section(LoadContext& ctx) {
  GameConfig& cfg = ctx.cfg;
  const value* block = find_key(ctx.doc, "game");
  if (!block) block = find_key(ctx.doc, "program");
  if (!block) fail("{}: missing [game] (or [program]) block", ctx.where);
  const value& game = *block;

  cfg.name = toml::find<std::string>(game, "name");
  read_string(game, "id", cfg.id);
  read_string(game, "region", cfg.region);
  int64_t players = 0;
  if (read_integer(game, "players", players)) cfg.players = int32_t(uint32_t(players));
  if (!read_string(game, "exe", ctx.exe_value) && !read_string(game, "rom", ctx.exe_value))
    fail("{}: [game] missing 'exe' or 'rom' field", ctx.where);
  cfg.exe_path = under_root(cfg.project_root, ctx.exe_value);

  // The executable is read only when the file leaves one of these to its header.
  const bool all_given = game.contains("load_address") && game.contains("entry_pc") &&
                         game.contains("text_size") && game.contains("stack_base");
  PSXTrelvik::PS1Executable exe;
  if (!all_given) {
    std::string ignored;
    exe = PSXTrelvik::PS1ExeParser::parse_file(cfg.exe_path, ignored);
  }
  const bool header_usable = exe.valid;

  if (!read_hex(game, "load_address", "game.load_address", cfg.load_address)) {
    if (!header_usable)
      fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    cfg.load_address = exe.header.text_addr;
  }
  if (!read_hex(game, "entry_pc", "game.entry_pc", cfg.entry_pc))
    cfg.entry_pc = header_usable ? exe.header.pc0 : cfg.load_address;
  if (!read_hex(game, "text_size", "game.text_size", cfg.text_size)) {
    if (!header_usable)
      fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    cfg.text_size = (exe.header.text_size + 0xFFFu) & ~0xFFFu;
  }
  if (!read_hex(game, "stack_base", "game.stack_base", cfg.stack_base))
    cfg.stack_base =
        (header_usable && exe.header.saved_sp != 0) ? exe.header.saved_sp : DEFAULT_STACK_BASE;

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
    expect.required_tracks = int32_t(uint32_t(number));
  if (read_integer(*netplay, "required_leadout_lba", number)) {
    expect.has_required_leadout_lba = true;
    expect.required_leadout_lba = uint32_t(number);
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
    std::string& aspect = cfg.local_viewport_aspect;
    aspect = lower_ascii(aspect);
    if (!aspect.empty()) {
      if (aspect != "16:9" && aspect != "21:9" && aspect != "adaptive")
        fail(
            "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '{}'",
            aspect);
      if (cfg.local_viewport.empty())
        fail("[netplay] local_viewport_aspect requires local_viewport");
    }
  }
}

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
    if (!ids.insert(patch.id).second)
      fail("{}: duplicate [[recompiler.patch]] id '{}'", ctx.where, patch.id);
    // KUSEG, KSEG0 and KSEG1 views of one instruction are one site.
    const uint32_t phys = patch.address & 0x1FFFFFFFu;
    if (!physical.insert(phys).second)
      fail(
          "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
          "one site)",
          ctx.where, phys);
    ctx.cfg.patches.push_back(std::move(patch));
  }
}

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

void read_load_accel(LoadContext& ctx) {
  const value* accel = find_key(ctx.doc, "load_accel");
  if (!accel) return;
  const value* query = find_key(*accel, "vsync_query");
  if (!query) return;
  static const char* const required[] = {"func", "counter_addr", "gpustat_ptr_addr",
                                         "timer1_ptr_addr", "timer1_cache_addr"};
  int present = 0;
  for (const char* key : required) present += query->contains(key) ? 1 : 0;
  if (present == 0) return;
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

// Reads nothing yet: the [widescreen] presentation and background tables arrive with their record.
void read_widescreen_tables(LoadContext&) {}

// Reads nothing yet: the [widescreen.cull] tables arrive with their record.
void read_widescreen_cull_tables(LoadContext&) {}

// ---- Run-time block -------------------------------------------------------------------------

void read_localization(const value& doc, RuntimeConfig& rt) {
  const value* loc = find_key(doc, "localization");
  if (!loc) return;
  read_string(*loc, "language", rt.language);
  read_string(*loc, "default", rt.language);
  const value* languages = find_key(*loc, "languages");
  if (!languages || !languages->is_array()) return;
  for (const value& entry : languages->as_array()) {
    const value* code = find_key(entry, "code");
    if (!code) continue;
    RuntimeConfig::LanguageOption option;
    option.code = code->as_string();
    option.label = option.code;
    read_string(entry, "label", option.label);
    if (option.code.empty()) continue;
    rt.languages.push_back(std::move(option));
  }
}

void read_warm_cd_route(RuntimeConfig& rt, const value& route, const std::string& context) {
  if (!route.contains("arm_lba") || !route.contains("lbas"))
    fail("{} arm_lba and lbas are required", context);
  RuntimeConfig::WarmCdRoute parsed;
  const int64_t arm = route.at("arm_lba").as_integer();
  if (arm < 0 || arm > 0x7FFFFFFF) fail("{} arm_lba out of range: {}", context, arm);
  parsed.arm_lba = uint32_t(arm);
  const auto& lbas = route.at("lbas").as_array();
  if (lbas.empty() || lbas.size() > 64) fail("{} lbas must contain 1..64 entries", context);
  for (const value& entry : lbas) {
    const int64_t lba = entry.as_integer();
    if (lba < 0 || lba > 0x7FFFFFFF) fail("{} LBA out of range: {}", context, lba);
    parsed.lbas.push_back(uint32_t(lba));
  }
  int64_t per_frame = 0;
  if (read_integer(route, "instant_max_per_frame", per_frame)) {
    if (per_frame < 1 || per_frame > 4096)
      fail("{} instant_max_per_frame out of range (1..4096): {}", context, per_frame);
    parsed.instant_max_per_frame = uint32_t(per_frame);
  }
  for (const RuntimeConfig::WarmCdRoute& known : rt.warm_cd_routes) {
    if (known.arm_lba == parsed.arm_lba && known.lbas.front() == parsed.lbas.front())
      fail("{} duplicates route arm {} / first LBA {}", context, parsed.arm_lba,
           parsed.lbas.front());
  }
  rt.warm_cd_routes.push_back(std::move(parsed));
}

void check_persist_dir(const std::string& dir) {
  constexpr const char* field = "runtime.overlay_capture_persist_dir";
  if (dir.find('\0') != std::string::npos) fail("{} must not contain a NUL byte", field);
  if (!dir.empty()) {
    const char first = dir[0];
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (first == '/' || first == '\\' || (dir.size() > 1 && dir[1] == ':' && letter))
      fail("{} must be project-relative", field);
  }
  std::size_t start = 0;
  while (start <= dir.size()) {
    std::size_t end = dir.find_first_of("/\\", start);
    if (end == std::string::npos) end = dir.size();
    if (dir.compare(start, end - start, "..") == 0) fail("{} must stay inside the project", field);
    start = end + 1;
  }
}

void read_region_floor(const value& v, RuntimeConfig& rt) {
  constexpr const char* range = "(0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed)";
  uint32_t floor = 0;
  if (v.is_string()) {
    floor = parse_hex(v.as_string(), "runtime.overlay_region_floor");
  } else {
    const int64_t number = v.as_integer();
    if (number < 0 || number > 0xFFFFFFFFll)
      fail("[runtime] overlay_region_floor out of range {}: {}", range, number);
    floor = uint32_t(number);
  }
  const uint32_t phys = floor & 0x1FFFFFFFu;
  if (phys < 0x10000u || phys > 0x1FFFFFu)
    fail("[runtime] overlay_region_floor out of range {}: 0x{:08X}", range, floor);
  rt.overlay_region_floor = floor;
  rt.has_overlay_region_floor = true;
}

void read_runtime_table(const value& doc, const fs::path& project_root, RuntimeConfig& rt) {
  const value* runtime = find_key(doc, "runtime");
  if (!runtime) return;
  const value& t = *runtime;
  int64_t number = 0;
  std::string text;

  read_string(t, "language", rt.language);
  if (read_integer(t, "debug_port", number)) {
    if (number < 0 || number > 65535)
      fail("[runtime] debug_port out of range (0..65535): {}", number);
    rt.debug_port = uint16_t(number);
    rt.has_debug_port = true;
  }
  if (read_string(t, "window_title", rt.window_title)) rt.has_window_title = true;
  if (read_string(t, "controller", text)) {
    text = lower_ascii(text);
    if (text != "digital" && text != "dualshock")
      fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", text);
    rt.controller = text;
    rt.has_controller = true;
  }
  if (read_string(t, "memcard_dir", text)) {
    rt.memcard_dir = under_root(project_root, text);
    rt.has_memcard_dir = true;
  }
  if (read_string(t, "disc_speed", rt.disc_speed)) rt.has_disc_speed = true;
  if (read_integer(t, "instant_max_per_frame", number)) {
    if (number < 1 || number > 4096)
      fail("[runtime] instant_max_per_frame out of range (1..4096): {}", number);
    rt.instant_max_per_frame = uint32_t(number);
    rt.has_instant_max_per_frame = true;
  }
  if (const value* old_route = find_key(t, "warm_cd_route")) {
    fmt::print(stderr,
               "psxtrelvik: warning: [runtime.warm_cd_route] is deprecated; use "
               "[[runtime.warm_cd_routes]]\n");
    // The older form must be a table; asking for one gives the library's own error otherwise.
    old_route->as_table();
    read_warm_cd_route(rt, *old_route, "[runtime.warm_cd_route]");
  }
  if (const value* routes = find_key(t, "warm_cd_routes")) {
    if (!routes->is_array() || routes->as_array().empty() || routes->as_array().size() > 16)
      fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    const auto& list = routes->as_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
      read_warm_cd_route(rt, list[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i));
    }
  }
  read_bool(t, "fast_boot", rt.fast_boot);
  read_bool(t, "openbios", rt.openbios);
  read_bool(t, "bios_hle", rt.bios_hle);
  read_bool(t, "bios_hle_keep_intro", rt.bios_hle_keep_intro);
  read_bool(t, "hle_scheduler", rt.hle_scheduler);
  read_bool(t, "overlay_cache", rt.overlay_cache);
  read_bool(t, "overlay_capture_history", rt.overlay_capture_history);
  if (read_string(t, "overlay_capture_persist_dir", rt.overlay_capture_persist_dir))
    check_persist_dir(rt.overlay_capture_persist_dir);
  if (read_bool(t, "turbo_loads", rt.turbo_loads)) rt.has_turbo_loads = true;
  if (read_bool(t, "offer_turbo_loads", rt.offer_turbo_loads)) rt.has_offer_turbo_loads = true;
  read_bool(t, "turbo_audio_sink", rt.turbo_audio_sink);
  read_bool(t, "idle_skip", rt.idle_skip);
  if (read_string(t, "overlay_autocompile_cmd", rt.overlay_autocompile_cmd))
    rt.has_overlay_autocompile_cmd = !rt.overlay_autocompile_cmd.empty();
  if (read_string(t, "overlay_autocompile_cmd_tcc", rt.overlay_autocompile_cmd_tcc))
    rt.has_overlay_autocompile_cmd_tcc = !rt.overlay_autocompile_cmd_tcc.empty();
  read_string(t, "overlay_backend", rt.overlay_backend);
  if (const value* floor = find_key(t, "overlay_region_floor")) read_region_floor(*floor, rt);
  read_hex_list(t, "overlay_native_block", "runtime.overlay_native_block", rt.overlay_native_block);
}

uint32_t read_timing_offset(const value& table, const char* key) {
  const int64_t number = table.at(key).as_integer();
  if (number < 0 || number > 60) fail("[tambrel_timing] {} out of range (0..60): {}", key, number);
  return uint32_t(number);
}

void read_tambrel_timing(const value& doc, RuntimeConfig& rt) {
  const value* timing = find_key(doc, "tambrel_timing");
  if (!timing) return;
  timing->as_table();
  rt.has_tambrel_timing = true;
  if (read_string(*timing, "mode", rt.tambrel_mode)) rt.tambrel_mode = lower_ascii(rt.tambrel_mode);
  if (timing->contains("extra_early"))
    rt.tambrel_extra_early = read_timing_offset(*timing, "extra_early");
  if (timing->contains("extra_late"))
    rt.tambrel_extra_late = read_timing_offset(*timing, "extra_late");
}

// Reads nothing yet: the [video] run-time keys arrive with their table; the defaults stand.
void read_video_table(const value&, RuntimeConfig&) {}

// Reads nothing yet: the [audio] keys arrive with their table; the defaults stand.
void read_audio_table(const value&, RuntimeConfig&) {}

// Reads nothing yet: the [controller] keys arrive with their table; the defaults stand.
void read_controller_table(const value&, RuntimeConfig&) {}

// ---- BIOS profile ---------------------------------------------------------------------------

void read_bios_program(const value& doc, BiosProfile& p, const std::string& where,
                       std::string& image_name) {
  const value* block = find_key(doc, "program");
  if (!block) block = find_key(doc, "game");
  if (!block) fail("{}: missing [program] (or [game]) block", where);
  const value& prog = *block;
  p.name = toml::find<std::string>(prog, "name");
  read_string(prog, "id", p.id);
  if (!read_string(prog, "rom", image_name) && !read_string(prog, "exe", image_name))
    fail("{}: [program] missing 'rom' or 'exe' field", where);
  p.image_path = resolve_bios_rom(under_root(p.project_root, image_name));
  p.load_address = required_hex(prog, "load_address", "program.load_address");
  p.entry_pc = p.load_address;
  read_hex(prog, "entry_pc", "program.entry_pc", p.entry_pc);
  p.text_size = required_hex(prog, "text_size", "program.text_size");
  if (const value* image = find_key(prog, "image")) {
    read_string(*image, "sha256", p.image_sha256);
    read_bool(*image, "redistributable", p.redistributable);
  }
}

void read_bios_address_model(const value& model, BiosProfile& p, const std::string& where) {
  uint32_t mask = 0;
  if (read_hex(model, "normalize_mask", "address_model.normalize_mask", mask) &&
      mask != 0x1FFFFFFFu)
    fail("{}: address_model.normalize_mask must be 0x1FFFFFFF", where);
  const value* copies = find_key(model, "copy");
  if (!copies) return;
  for (const value& entry : copies->as_array()) {
    BiosAddrCopy copy;
    copy.name = toml::find<std::string>(entry, "name");
    copy.rom_lo = required_hex(entry, "rom_lo", "address_model.copy.rom_lo");
    copy.rom_hi = required_hex(entry, "rom_hi", "address_model.copy.rom_hi");
    copy.ram_lo = required_hex(entry, "ram_lo", "address_model.copy.ram_lo");
    copy.runtime_base = required_hex(entry, "runtime_base", "address_model.copy.runtime_base");
    const std::string key = toml::find<std::string>(entry, "dispatch_key");
    if (key != "ram" && key != "rom")
      fail("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", where,
           copy.name, key);
    copy.dispatch_ram = key == "ram";
    read_bool(entry, "kernel_bless", copy.kernel_bless);
    p.address_copies.push_back(std::move(copy));
  }
}

void read_bios_recompiler(const value& doc, BiosProfile& p, const std::string& where,
                          const std::string& image_name) {
  const value* block = find_key(doc, "recompiler");
  if (!block) fail("{}: missing [recompiler] block", where);
  const value& rec = *block;
  std::string text;
  if (!read_string(rec, "seeds", text)) fail("{}: [recompiler] missing 'seeds' field", where);
  p.seeds_path = under_root(p.project_root, text);
  std::string out_dir = "generated";
  read_string(rec, "out_dir", out_dir);
  p.out_dir = under_root(p.project_root, out_dir);
  read_bool(rec, "strict", p.strict);
  if (!read_string(rec, "out_stem", p.out_stem))
    p.out_stem = derive_out_stem(fs::path(image_name).filename().string());

  if (const value* vectors = find_key(rec, "bios_vectors")) {
    for (const value& entry : vectors->as_array()) {
      BiosVector v;
      v.ram_addr = required_hex(entry, "ram_addr", "bios_vectors.ram_addr");
      v.index_reg = int32_t(uint32_t(toml::find<int64_t>(entry, "index_reg")));
      v.table_rom_addr = required_hex(entry, "table_rom_addr", "bios_vectors.table_rom_addr");
      v.table_count = int32_t(uint32_t(toml::find<int64_t>(entry, "table_count")));
      read_hex(entry, "table_ram_addr", "bios_vectors.table_ram_addr", v.table_ram_addr);
      p.bios_vectors.push_back(v);
    }
  }
  if (const value* aliases = find_key(rec, "bios_aliases")) {
    for (const value& entry : aliases->as_array()) {
      BiosAlias a;
      a.ram_addr = required_hex(entry, "ram_addr", "bios_aliases.ram_addr");
      a.target_key = required_hex(entry, "target_key", "bios_aliases.target_key");
      p.bios_aliases.push_back(a);
    }
  }
  if (const value* model = find_key(rec, "address_model"))
    read_bios_address_model(*model, p, where);
  if (const value* slots = find_key(rec, "install_slots")) {
    for (const value& entry : slots->as_array())
      p.install_slots.push_back(required_hex(entry, "ram_addr", "install_slots.ram_addr"));
  }
  if (const value* exports = find_key(rec, "runtime_exports")) {
    read_hex(*exports, "shell_entry_phys", "runtime_exports.shell_entry_phys", p.shell_entry_phys);
    read_hex(*exports, "deliver_event_ret", "runtime_exports.deliver_event_ret",
             p.deliver_event_ret);
  }
}

}  // namespace

// ---- Public entry points --------------------------------------------------------------------

fs::path find_project_root(const fs::path& path) {
  // Normalised so that "a/../game.toml" walks up through real parents, not through "a".
  const fs::path start = make_absolute(path).lexically_normal().parent_path();
  fs::path dir = start;
  for (int level = 0; level < 8; ++level) {
    for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"}) {
      std::error_code ec;
      if (fs::exists(dir / marker, ec)) return dir;
    }
    const fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  return start;
}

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

int pad_mode_from_settings_string(const std::string& word, int fallback) {
  const std::string w = lower_ascii(word);
  if (w == "hybrid" || w == "analog") return PAD_MODE_ANALOG;
  if (w == "digital") return PAD_MODE_DIGITAL;
  return fallback;
}

const char* pad_mode_to_string(int mode) {
  return mode == PAD_MODE_DIGITAL ? "digital" : "analog";
}

RuntimeConfig parse_runtime_block(const toml::value& doc, const fs::path& project_root) {
  RuntimeConfig rt;
  read_localization(doc, rt);
  read_runtime_table(doc, project_root, rt);
  read_tambrel_timing(doc, rt);
  read_video_table(doc, rt);
  read_audio_table(doc, rt);
  read_controller_table(doc, rt);
  return rt;
}

GameConfig load_game_config(const fs::path& path) {
  GameConfig cfg;
  cfg.config_path = make_absolute(path);
  const std::string where = cfg.config_path.string();
  std::error_code ec;
  if (fs::status(cfg.config_path, ec).type() == fs::file_type::not_found)
    fail("game config not found: {}", where);
  cfg.project_root = find_project_root(cfg.config_path);
  const value doc = parse_toml_file(cfg.config_path);

  LoadContext ctx{doc, cfg, where, {}};
  read_game_section(ctx);
  read_netplay_section(ctx);
  const value& rec = read_recompiler_first_group(ctx);
  read_video_offer(ctx);
  read_data_shards(ctx);
  read_recompiler_second_group(ctx, rec);
  read_load_accel(ctx);
  read_widescreen_tables(ctx);
  read_widescreen_cull_tables(ctx);
  cfg.runtime = parse_runtime_block(doc, cfg.project_root);
  return cfg;
}

BiosProfile load_bios_config(const fs::path& path) {
  BiosProfile p;
  p.config_path = make_absolute(path);
  const std::string where = p.config_path.string();
  std::error_code ec;
  if (fs::status(p.config_path, ec).type() == fs::file_type::not_found)
    fail("config file not found: {}", where);
  p.project_root = find_project_root(p.config_path);
  const value doc = parse_toml_file(p.config_path);

  if (doc.contains("runtime"))
    fail(
        "{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. "
        "Runtime "
        "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed "
        "by "
        "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret "
        "enables "
        "the kernel-call HLE tier.)",
        where);
  std::string image_name;
  read_bios_program(doc, p, where, image_name);
  read_bios_recompiler(doc, p, where, image_name);
  return p;
}

}  // namespace PSXTrelvikV4
