// The run-time block of game.toml ([localization], [runtime], [tambrel_timing], [video],
// [audio], [controller]) and the aspect-ratio text shared with settings.toml.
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

// ---- Run-time block -------------------------------------------------------------------------

void read_localization(const value& doc, RuntimeConfig& rt) {
  // Fills the language and the list of languages to offer. A missing table, or a "languages" that
  // is not an array, is passed over without an error.
  const value* loc = find_key(doc, "localization");
  if (!loc) return;
  read_string(*loc, "language", rt.language);
  // Read after "language" into the same field, so "default" wins when both are present.
  read_string(*loc, "default", rt.language);
  const value* languages = find_key(*loc, "languages");
  if (!languages || !languages->is_array()) return;
  for (const value& entry : languages->as_array()) {
    // An entry without a code is skipped rather than reported.
    const value* code = find_key(entry, "code");
    if (!code) continue;
    RuntimeConfig::LanguageOption option;
    option.code = code->as_string();
    // The code doubles as the label until the entry gives one, so an entry with only code "fr" is
    // shown as "fr".
    option.label = option.code;
    read_string(entry, "label", option.label);
    if (option.code.empty()) continue;
    rt.languages.push_back(std::move(option));
  }
}

// Reads one route for both the old single table and the new list; context is the prefix that tells
// them apart in messages. The route is built in a local and appended last, so a rejected one never
// reaches rt. The checks rely on fail not returning.
void read_warm_cd_route(RuntimeConfig& rt, const value& route, const std::string& context) {
  if (!route.contains("arm_lba") || !route.contains("lbas"))
    fail("{} arm_lba and lbas are required", context);
  RuntimeConfig::WarmCdRoute parsed;
  const int64_t arm = route.at("arm_lba").as_integer();
  // Tested while still 64 bits wide: 4294967297 cast first would turn into 1 and pass.
  if (arm < 0 || arm > 0x7FFFFFFF) fail("{} arm_lba out of range: {}", context, arm);
  parsed.arm_lba = uint32_t(arm);
  const auto& lbas = route.at("lbas").as_array();
  // At least one entry is required, which also makes the front() calls in the duplicate check
  // below valid.
  if (lbas.empty() || lbas.size() > 64) fail("{} lbas must contain 1..64 entries", context);
  for (const value& entry : lbas) {
    const int64_t lba = entry.as_integer();
    if (lba < 0 || lba > 0x7FFFFFFF) fail("{} LBA out of range: {}", context, lba);
    parsed.lbas.push_back(uint32_t(lba));
  }
  int64_t per_frame = 0;
  // When the key is absent, the route keeps its default limit.
  if (read_integer(route, "instant_max_per_frame", per_frame)) {
    if (per_frame < 1 || per_frame > 4096)
      fail("{} instant_max_per_frame out of range (1..4096): {}", context, per_frame);
    parsed.instant_max_per_frame = uint32_t(per_frame);
  }
  // Two routes clash when both the arm LBA and the first LBA agree, whatever follows: arm 100 with
  // {200, 201} clashes with arm 100 with {200, 300}, but not with arm 100 with {201, 200}.
  for (const RuntimeConfig::WarmCdRoute& known : rt.warm_cd_routes) {
    if (known.arm_lba == parsed.arm_lba && known.lbas.front() == parsed.lbas.front())
      fail("{} duplicates route arm {} / first LBA {}", context, parsed.arm_lba,
           parsed.lbas.front());
  }
  rt.warm_cd_routes.push_back(std::move(parsed));
}

// Checks the text of the path alone, without touching the file system. An empty path passes.
void check_persist_dir(const std::string& dir) {
  constexpr const char* field = "runtime.overlay_capture_persist_dir";
  if (dir.find('\0') != std::string::npos) fail("{} must not contain a NUL byte", field);
  if (!dir.empty()) {
    // Leading slashes of either kind and drive prefixes are refused on every platform, so a
    // game.toml is judged the same wherever it is read. "C:cache" is refused too, although no
    // slash follows the colon.
    const char first = dir[0];
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (first == '/' || first == '\\' || (dir.size() > 1 && dir[1] == ':' && letter))
      fail("{} must be project-relative", field);
  }
  std::size_t start = 0;
  // Takes the path piece by piece, cut at either slash. Only a piece that is exactly ".." is
  // refused: "a/../b" fails, while "a..b" and "..." pass. The last piece sets start to size + 1,
  // which ends the loop.
  while (start <= dir.size()) {
    std::size_t end = dir.find_first_of("/\\", start);
    if (end == std::string::npos) end = dir.size();
    if (dir.compare(start, end - start, "..") == 0) fail("{} must stay inside the project", field);
    start = end + 1;
  }
}

// Takes either a hex string or a TOML integer; both go through the same physical range check.
void read_region_floor(const value& v, RuntimeConfig& rt) {
  constexpr const char* range = "(0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed)";
  uint32_t floor = 0;
  if (v.is_string()) {
    floor = parse_hex(v.as_string(), "runtime.overlay_region_floor");
  } else {
    const int64_t number = v.as_integer();
    // Bounds the integer to 32 bits before the cast, so a larger or negative number cannot wrap
    // into the accepted range.
    if (number < 0 || number > 0xFFFFFFFFll)
      fail("[runtime] overlay_region_floor out of range {}: {}", range, number);
    floor = uint32_t(number);
  }
  // Drops the segment bits for the test only: 0x80010000 becomes 0x10000 and passes, 0x8000F000
  // becomes 0xF000 and fails.
  const uint32_t phys = floor & 0x1FFFFFFFu;
  if (phys < 0x10000u || phys > 0x1FFFFFu)
    fail("[runtime] overlay_region_floor out of range {}: 0x{:08X}", range, floor);
  // Stored as given, with any segment prefix still on it, so code that compares it with physical
  // addresses has to mask it first.
  rt.overlay_region_floor = floor;
  rt.has_overlay_region_floor = true;
}

// Reads [runtime]. The has_ flags record that a key was set in the file, which the value alone
// cannot show when it equals the default. Keys without such a flag only overwrite their field.
void read_runtime_table(const value& doc, const fs::path& project_root, RuntimeConfig& rt) {
  const value* runtime = find_key(doc, "runtime");
  if (!runtime) return;
  const value& t = *runtime;
  int64_t number = 0;
  std::string text;

  // Shares its field with [localization], which is read earlier, so a language given here replaces
  // that one.
  read_string(t, "language", rt.language);
  if (read_integer(t, "debug_port", number)) {
    if (number < 0 || number > 65535)
      fail("[runtime] debug_port out of range (0..65535): {}", number);
    rt.debug_port = uint16_t(number);
    rt.has_debug_port = true;
  }
  if (read_string(t, "window_title", rt.window_title)) rt.has_window_title = true;
  if (read_string(t, "controller", text)) {
    // Lower-cased before the comparison, so "DualShock" is accepted and stored as "dualshock".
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
  // The old form is read before the list, so its route comes first and a list entry that repeats
  // it is reported as the duplicate.
  if (const value* old_route = find_key(t, "warm_cd_route")) {
    fmt::print(stderr,
               "psxtrelvik: warning: [runtime.warm_cd_route] is deprecated; use "
               "[[runtime.warm_cd_routes]]\n");
    // The older form must be a table; asking for one gives the library's own error otherwise.
    old_route->as_table();
    read_warm_cd_route(rt, *old_route, "[runtime.warm_cd_route]");
  }
  if (const value* routes = find_key(t, "warm_cd_routes")) {
    // An empty list is an error; a game without routes leaves the key out. The limit covers this
    // list alone, so with the older table there can be 17 routes in all.
    if (!routes->is_array() || routes->as_array().empty() || routes->as_array().size() > 16)
      fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    const auto& list = routes->as_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
      // Entries are numbered from 0 in messages.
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
  // An empty command counts as not set: the field is written but its flag stays false. The tcc
  // command below works the same way.
  if (read_string(t, "overlay_autocompile_cmd", rt.overlay_autocompile_cmd))
    rt.has_overlay_autocompile_cmd = !rt.overlay_autocompile_cmd.empty();
  if (read_string(t, "overlay_autocompile_cmd_tcc", rt.overlay_autocompile_cmd_tcc))
    rt.has_overlay_autocompile_cmd_tcc = !rt.overlay_autocompile_cmd_tcc.empty();
  read_string(t, "overlay_backend", rt.overlay_backend);
  if (const value* floor = find_key(t, "overlay_region_floor")) read_region_floor(*floor, rt);
  read_hex_list(t, "overlay_native_block", "runtime.overlay_native_block", rt.overlay_native_block);
}

// The caller must have found the key already, because at() throws when it is missing.
uint32_t read_timing_offset(const value& table, const char* key) {
  const int64_t number = table.at(key).as_integer();
  if (number < 0 || number > 60) fail("[tambrel_timing] {} out of range (0..60): {}", key, number);
  return uint32_t(number);
}

void read_tambrel_timing(const value& doc, RuntimeConfig& rt) {
  const value* timing = find_key(doc, "tambrel_timing");
  if (!timing) return;
  // Called only for the error it raises when tambrel_timing is not a table.
  timing->as_table();
  // The table's presence is enough to set this, even when it is empty.
  rt.has_tambrel_timing = true;
  if (read_string(*timing, "mode", rt.tambrel_mode)) rt.tambrel_mode = lower_ascii(rt.tambrel_mode);
  if (timing->contains("extra_early"))
    rt.tambrel_extra_early = read_timing_offset(*timing, "extra_early");
  if (timing->contains("extra_late"))
    rt.tambrel_extra_late = read_timing_offset(*timing, "extra_late");
}

// Reads [video]. Filter and renderer words are stored as their index in the shared word lists, so
// the order of those lists is part of the setting's meaning. Absent keys leave the defaults in
// place.
void read_video_table(const value& doc, RuntimeConfig& rt) {
  const value* block = find_key(doc, "video");
  if (!block) return;
  const value& t = *block;
  int64_t number = 0;
  std::string word;

  if (read_integer(t, "supersampling", number)) {
    if (number < 1 || number > 4) fail("[video] supersampling out of range (1..4): {}", number);
    rt.supersampling = uint32_t(number);
  }
  if (read_integer(t, "window_width", number)) {
    if (number < 640 || number > 7680)
      fail("[video] window_width out of range (640..7680): {}", number);
    rt.window_width = uint32_t(number);
  }
  read_bool(t, "antialiasing", rt.antialiasing);
  if (read_string(t, "texture_filtering", word)) {
    // Uses the same list as fmv_filter but admits only the first two words, so "sharp" is valid
    // there and refused here.
    const int i = word_index(word, kFilterWords);
    if (i < 0 || i > 1)
      fail("[video] texture_filtering must be \"nearest\" or \"bilinear\": {}", word);
    rt.texture_filtering = uint32_t(i);
  }
  if (read_string(t, "fmv_filter", word)) {
    const int i = word_index(word, kFilterWords);
    if (i < 0)
      fail("[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}",
           word);
    rt.fmv_filter = uint32_t(i);
  }
  if (read_string(t, "renderer", word)) {
    const int i = word_index(word, kRendererWords);
    if (i < 0) fail("[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", word);
    rt.renderer = uint32_t(i);
  }
  read_bool(t, "offer_vulkan", rt.offer_vulkan);
  read_bool(t, "geometry_correction", rt.geometry_correction);
  read_bool(t, "perspective_texturing", rt.perspective_texturing);
  read_bool(t, "pgxp_cpu_mode", rt.pgxp_cpu_mode);
  // as_floating accepts a TOML float only: 2.0 is read, while a plain 2 is a type error.
  if (const value* v = find_key(t, "pgxp_tolerance")) rt.pgxp_tolerance = v->as_floating();
  if (read_string(t, "crt_filter", word)) {
    const int i = word_index(word, kCrtWords);
    if (i < 0)
      fail("[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", word);
    rt.crt_filter = uint32_t(i);
  }
  read_bool(t, "scanlines", rt.scanlines);
  // Out-of-range strengths are pulled to the nearest limit instead of being refused: 1.5 becomes
  // 1.0. It must be written as a float too.
  if (const value* v = find_key(t, "scanline_strength"))
    rt.scanline_strength = std::clamp(v->as_floating(), 0.0, 1.0);
  read_bool(t, "auto_skip_fmv", rt.auto_skip_fmv);
  read_bool(t, "offer_skip_fmv", rt.offer_skip_fmv);
  if (read_integer(t, "fmv_skip_total_table", number))
    rt.fmv_skip_total_table = int32_t(fit_32(number, "", "[video]", "fmv_skip_total_table"));
  if (read_integer(t, "fmv_skip_movie_id", number))
    rt.fmv_skip_movie_id = int32_t(fit_32(number, "", "[video]", "fmv_skip_movie_id"));
  if (read_integer(t, "fmv_skip_end_total", number))
    rt.fmv_skip_end_total = int32_t(fit_32(number, "", "[video]", "fmv_skip_end_total"));
  read_bool(t, "fmv_skip_no_xa", rt.fmv_skip_no_xa);
  if (read_integer(t, "fmv_skip_no_xa_hold", number)) {
    const int32_t hold = int32_t(fit_32(number, "", "[video]", "fmv_skip_no_xa_hold"));
    // The upper limit is about one minute at 60 vblanks a second.
    if (hold < 4 || hold > 3600)
      fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    rt.fmv_skip_no_xa_hold = hold;
  }
  read_bool(t, "low_latency_input", rt.low_latency_input);
  if (read_string(t, "vsync", word)) {
    const int mode = vsync_from_word(word);
    // The value 2 is how vsync_from_word reports an unknown word, so it cannot also serve as a
    // real mode.
    if (mode == 2)
      fail("[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}", word);
    rt.vsync = mode;
  }
  read_bool(t, "frame_interpolation", rt.frame_interpolation);
  if (read_integer(t, "frame_interpolation_fps", number)) {
    const int32_t fps = int32_t(fit_32(number, "", "[video]", "frame_interpolation_fps"));
    // Zero is let through first; everything else below 90 is refused, negative numbers included.
    if (fps != 0 && fps < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
    rt.frame_interpolation_fps = fps;
  }
  read_bool(t, "offer_frame_interpolation", rt.offer_frame_interpolation);
  // The text is parsed only when the key is present, and the two fields are written only when it
  // is valid.
  if (read_string(t, "aspect_ratio", word) &&
      !parse_aspect_ratio(word, &rt.aspect_num, &rt.aspect_den))
    fail(
        "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
        "\"4:3\", \"16:9\"): {}",
        word);
}

// Reads [audio]. Neither key has a has_ flag, so a value equal to the default looks the same as an
// absent key.
void read_audio_table(const value& doc, RuntimeConfig& rt) {
  const value* block = find_key(doc, "audio");
  if (!block) return;
  int64_t number = 0;
  if (read_integer(*block, "buffer_ms", number)) {
    if (number < 30 || number > 500) fail("[audio] buffer_ms out of range (30..500): {}", number);
    rt.buffer_ms = uint32_t(number);
  }
  read_bool(*block, "spu_hq", rt.spu_hq);
}

// Shared by both dead-zone keys. The caller checks that the key exists, since at() throws
// otherwise. The limit is the largest signed 16-bit value.
uint32_t read_stick_zone(const value& table, const char* key) {
  const int64_t number = table.at(key).as_integer();
  if (number < 0 || number > 32767)
    fail("[controller] {} out of range (0..32767): {}", key, number);
  return uint32_t(number);
}

// Reads [controller]. A pad's mode can be set by several keys, each written straight to the same
// fields, so the order of the reads below decides which one counts.
void read_controller_table(const value& doc, RuntimeConfig& rt) {
  const value* block = find_key(doc, "controller");
  if (!block) return;
  const value& t = *block;
  bool flag = false;
  std::string word;
  int64_t number = 0;
  auto mode_of = [](bool analog) { return analog ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL; };

  // Later keys win where two set the same mode.
  if (read_bool(t, "default_analog", flag)) {
    rt.p1_pad_mode = rt.p2_pad_mode = mode_of(flag);
    rt.has_pad_modes = true;
  }
  if (read_bool(t, "p1_analog", flag)) {
    rt.p1_pad_mode = mode_of(flag);
    rt.has_pad_modes = true;
  }
  if (read_bool(t, "p2_analog", flag)) {
    rt.p2_pad_mode = mode_of(flag);
    rt.has_pad_modes = true;
  }
  // Being read after the p1_analog and p2_analog switches, default_mode overrides both of them;
  // only p1_mode and p2_mode can still change a single player afterwards.
  if (read_string(t, "default_mode", word)) {
    rt.p1_pad_mode = rt.p2_pad_mode = pad_mode_from_string(word, PAD_MODE_ANALOG);
    rt.has_pad_modes = true;
  }
  if (read_string(t, "p1_mode", word)) {
    rt.p1_pad_mode = pad_mode_from_string(word, PAD_MODE_ANALOG);
    rt.has_pad_modes = true;
  }
  if (read_string(t, "p2_mode", word)) {
    rt.p2_pad_mode = pad_mode_from_string(word, PAD_MODE_ANALOG);
    rt.has_pad_modes = true;
  }
  // An empty device name leaves the flag false, as if the key were absent.
  if (read_string(t, "p1_device", rt.p1_device)) rt.has_p1_device = !rt.p1_device.empty();
  if (read_string(t, "p2_device", rt.p2_device)) rt.has_p2_device = !rt.p2_device.empty();
  read_bool(t, "lock_mode", rt.lock_mode);
  read_bool(t, "lock_device", rt.lock_device);
  // Tested with contains because read_stick_zone needs the key to exist.
  if (t.contains("deadzone")) {
    rt.deadzone = read_stick_zone(t, "deadzone");
    rt.has_deadzone = true;
  }
  // There is no value for "no multitap": 0 is refused, and leaving the key out keeps
  // has_multitap_port unset.
  if (read_integer(t, "multitap_port", number)) {
    if (number != 1 && number != 2)
      fail("[controller] multitap_port must be 1 or 2, got {}", number);
    rt.multitap_port = uint32_t(number);
    rt.has_multitap_port = true;
  }
  if (read_bool(t, "multitap_analog", rt.multitap_analog)) rt.has_multitap_analog = true;
  read_bool(t, "legacy_pad_config", rt.legacy_pad_config);
  if (t.contains("anti_deadzone")) {
    rt.anti_deadzone = read_stick_zone(t, "anti_deadzone");
    rt.has_anti_deadzone = true;
  }
}

}  // namespace

// Starts from RuntimeConfig's defaults and lets each reader overwrite what its table sets.
// [localization] has to come before [runtime], because both write the language and the later one
// wins. Errors are not caught here, so one bad value means no configuration is returned.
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

// ---- Aspect ratio ---------------------------------------------------------------------------

namespace {

// A whole decimal int as the standard conversion reads it (leading blanks and a sign allowed),
// which must take the whole text.
bool parse_whole_int(const std::string& text, int32_t& out) {
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  // Comparing end with the full size refuses trailing text such as "16x" and also an embedded NUL,
  // where strtol stops early. The explicit 32-bit limits matter where long is 64 bits wide; ERANGE
  // covers the platforms where it is not.
  if (end == text.c_str() || end != text.c_str() + text.size() || errno == ERANGE ||
      number < INT32_MIN || number > INT32_MAX)
    return false;
  out = int32_t(number);
  return true;
}

}  // namespace

// Parses "W:H". The results are written only on success, so a caller's earlier ratio survives bad
// text, and either pointer may be null. The numbers are kept as written and not reduced: 32:18
// stays 32 and 18.
bool parse_aspect_ratio(const std::string& text, int32_t* num, int32_t* den) {
  const std::size_t colon = text.find(':');
  // Refuses text with no colon and text with nothing on one side, such as ":9" or "16:". With
  // "16:9:1" the second part is "9:1", which parse_whole_int turns down.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  int32_t w = 0, h = 0;
  if (!parse_whole_int(text.substr(0, colon), w) || !parse_whole_int(text.substr(colon + 1), h))
    return false;
  if (w < 1 || w > 99 || h < 1 || h > 99) return false;
  // Compares by cross-multiplying, which is exact where a division would round. 16:9 gives 48
  // against 36 and 144 against 288, so it passes; 5:4 gives 15 against 16 and is too narrow. Both
  // limits are accepted: 4:3 gives 12 and 12, 32:9 gives 288 and 288.
  if (3 * w < 4 * h || 9 * w > 32 * h) return false;
  if (num) *num = w;
  if (den) *den = h;
  return true;
}

}  // namespace PSXTrelvikV4
