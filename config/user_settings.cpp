// The player's settings.toml: read without ever failing on a key, written in a fixed layout,
// set aside under a free name when it does not parse.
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

#include <fcntl.h>
#include <stdio.h>

#include "common/file_open.h"
#include "common/language_name.h"

namespace PSXTrelvikV4 {

using namespace config_files;

// ---- settings.toml --------------------------------------------------------------------------

namespace {

const char* const kDevKeys[UserSettings::kPlayers] = {"p1_device", "p2_device", "p3_device",
                                                      "p4_device", "p5_device"};
const char* const kAnalogKeys[UserSettings::kPlayers] = {"p1_analog", "p2_analog", "p3_analog",
                                                         "p4_analog", "p5_analog"};
const char* const kModeKeys[UserSettings::kPlayers] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode",
                                                       "p5_mode"};
const char* const kDzKeys[UserSettings::kPlayers] = {"p1_deadzone", "p2_deadzone", "p3_deadzone",
                                                     "p4_deadzone", "p5_deadzone"};

// The player's own file never fails on one key: a value of the wrong type or outside its range
// is left out with one line naming the file, the key and the value, and the rest still applies.
struct Section {
  const value& table;
  const std::string& where;  // the file, for the lines
  const char* name;

  const value* find(const char* key) const {
    return table.contains(key) ? &table.at(key) : nullptr;
  }
  void drop(const char* key, const value& v, const std::string& problem) const;
  // A line about a value that is taken in another form ("...; 50 is used").
  void note(const char* key, const value& v, const std::string& what) const;
};

std::string toml_quoted(const std::string& text);

// A value as the line shows it: texts quoted (and cut when long), numbers as written.
std::string shown(const value& v) {
  if (v.is_string()) {
    std::string text = v.as_string();
    if (text.size() > 80) text = text.substr(0, 80) + "...";
    return toml_quoted(text);
  }
  if (v.is_integer()) return std::to_string(v.as_integer());
  if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
  if (v.is_floating()) return fmt::format("{}", v.as_floating());
  if (v.is_table()) return "a table";
  if (v.is_array()) return "an array";
  return "a date or time";
}

void Section::drop(const char* key, const value& v, const std::string& problem) const {
  note(key, v, problem + "; the setting is ignored");
}

void Section::note(const char* key, const value& v, const std::string& what) const {
  fmt::print(stderr, "psxtrelvik: {}: [{}] {} = {} {}\n", where, name, key, shown(v), what);
}

template <std::size_t N>
std::string word_list(const char* const (&words)[N]) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += i + 1 == N ? " or " : ", ";
    out += fmt::format("\"{}\"", words[i]);
  }
  return out;
}

bool get_bool(const Section& t, const char* key, bool& out) {
  const value* v = t.find(key);
  if (!v) return false;
  if (!v->is_boolean()) {
    t.drop(key, *v, "is not true or false");
    return false;
  }
  out = v->as_boolean();
  return true;
}

bool get_int(const Section& t, const char* key, int64_t& out) {
  const value* v = t.find(key);
  if (!v) return false;
  if (!v->is_integer()) {
    t.drop(key, *v, "is not a whole number");
    return false;
  }
  out = v->as_integer();
  return true;
}

bool get_text(const Section& t, const char* key, std::string& out) {
  const value* v = t.find(key);
  if (!v) return false;
  if (!v->is_string()) {
    t.drop(key, *v, "is not a text in quotes");
    return false;
  }
  out = v->as_string();
  return true;
}

void take_bool(const Section& t, const char* key, uint8_t& has, bool& out) {
  if (get_bool(t, key, out)) has = 1;
}

// Range tested on the integer as written.
void take_int(const Section& t, const char* key, int64_t lo, int64_t hi, uint8_t& has,
              int32_t& out) {
  int64_t number = 0;
  if (!get_int(t, key, number)) return;
  if (number < lo || number > hi) {
    t.drop(key, *t.find(key), fmt::format("is outside {}..{}", lo, hi));
    return;
  }
  out = int32_t(number);
  has = 1;
}

void take_text(const Section& t, const char* key, uint8_t& has, std::string& out) {
  std::string text;
  if (!get_text(t, key, text)) return;
  if (text.empty()) {
    t.drop(key, *t.find(key), "is empty");
    return;
  }
  out = std::move(text);
  has = 1;
}

void take_path(const Section& t, const char* key, uint8_t& has, fs::path& out) {
  std::string text;
  if (!get_text(t, key, text)) return;
  if (text.empty()) {
    t.drop(key, *t.find(key), "is empty");
    return;
  }
  // The system's paths end at a NUL: the text after it would be lost without a word.
  if (text.find('\0') != std::string::npos) {
    t.drop(key, *t.find(key), "holds a NUL character, which no path can");
    return;
  }
  out = fs::path(text);
  has = 1;
}

template <std::size_t N>
void take_word(const Section& t, const char* key, const char* const (&words)[N], uint8_t& has,
               int32_t& out) {
  std::string text;
  if (!get_text(t, key, text)) return;
  const int i = word_index(text, words);
  if (i < 0) {
    t.drop(key, *t.find(key), "is not " + word_list(words));
    return;
  }
  out = i;
  has = 1;
}

// ---- Numbers: no value is cut to 32 bits, clamped or snapped without its line ---------------

// The nearest candidate; on a tie the smaller one, since only a strictly nearer one replaces.
template <std::size_t N>
int32_t snap_to(int64_t v, const int32_t (&candidates)[N]) {
  int32_t best = candidates[0];
  int64_t best_distance = std::llabs(v - best);
  for (int32_t c : candidates) {
    const int64_t d = std::llabs(v - c);
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

template <std::size_t N>
std::string number_list(const int32_t (&numbers)[N]) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += i + 1 == N ? " or " : ", ";
    out += std::to_string(numbers[i]);
  }
  return out;
}

// A whole number for a 32-bit setting. One beyond 32 bits would arrive as its low bits
// (4294967297 as 1), a value the player never wrote, so it is left out with its line.
bool get_int32(const Section& t, const char* key, int64_t& out) {
  if (!get_int(t, key, out)) return false;
  if (out < INT32_MIN || out > INT32_MAX) {
    t.drop(key, *t.find(key), "does not fit a 32-bit whole number");
    return false;
  }
  return true;
}

// One of a few steps (ascending): a number between two takes the nearest; one below the first
// or past the last is held at that end, and the line says so.
template <std::size_t N>
void take_step(const Section& t, const char* key, const int32_t (&steps)[N], uint8_t& has,
               int32_t& out) {
  int64_t number = 0;
  if (!get_int32(t, key, number)) return;
  const int32_t step = snap_to(number, steps);
  if (number < steps[0] || number > steps[N - 1])
    t.note(key, *t.find(key), fmt::format("is not {}; {} is used", number_list(steps), step));
  out = step;
  has = 1;
}

// 0 windowed, 1 or 2 full screen, or true and false; any other number is the window, said.
void take_fullscreen(const Section& t, UserSettings& s) {
  const value* v = t.find("fullscreen");
  if (!v) return;
  if (v->is_integer()) {
    const int64_t mode = v->as_integer();  // the whole number: 4294967297 is not 1
    if (mode < 0 || mode > 2) t.note("fullscreen", *v, "is not 0, 1 or 2; the window is used");
    s.fullscreen = (mode >= 0 && mode <= 2) ? int32_t(mode) : 0;
    s.has_fullscreen = 1;
  } else if (v->is_boolean()) {
    s.fullscreen = v->as_boolean() ? 1 : 0;
    s.has_fullscreen = 1;
  } else {
    t.drop("fullscreen", *v, "is not 0, 1, 2, true or false");
  }
}

void take_interpolation_fps(const Section& t, UserSettings& s) {
  int64_t fps = 0;
  if (!get_int32(t, "frame_interpolation_fps", fps)) return;
  if (fps == 0 || fps >= 90) {
    s.frame_interpolation_fps = int32_t(fps);
    s.has_frame_interpolation_fps = 1;
  } else {
    t.drop("frame_interpolation_fps", *t.find("frame_interpolation_fps"),
           "is neither 0 (off) nor 90 or more");
  }
}

// Only a float. A NaN or an infinity would reach the renderer as garbage or as the full
// strength nobody asked for, so they are left out; a strength past 0.0..1.0 is held at its end.
void take_scanline_strength(const Section& t, UserSettings& s) {
  const value* v = t.find("scanline_strength");
  if (!v) return;
  if (!v->is_floating()) {
    t.drop("scanline_strength", *v, "is not a number with a decimal point (such as 0.5)");
    return;
  }
  const double strength = v->as_floating();
  if (std::isnan(strength)) {
    t.drop("scanline_strength", *v, "is not a number");
    return;
  }
  if (std::isinf(strength)) {
    t.drop("scanline_strength", *v, "is not a number from 0.0 to 1.0");
    return;
  }
  s.scanline_strength = std::clamp(strength, 0.0, 1.0);
  if (s.scanline_strength != strength)
    t.note("scanline_strength", *v,
           fmt::format("is outside 0.0..1.0; {} is used", strength < 0 ? "0.0" : "1.0"));
  s.has_scanline_strength = 1;
}

// Discs count from 1; a smaller number is the first disc, said.
void take_disc_selected(const Section& t, UserSettings& s) {
  int64_t number = 0;
  if (!get_int32(t, "selected", number)) return;
  if (number < 1) t.note("selected", *t.find("selected"), "is below 1; disc 1 is used");
  s.disc_selected = std::max<int32_t>(int32_t(number), 1);
  s.has_disc_selected = 1;
}

// "analog", "digital" and "hybrid" (the analog pad) in any case; another word is no mode.
void take_pad_mode(const Section& t, int player, UserSettings& s) {
  std::string word;
  const char* key = kModeKeys[player];
  if (!get_text(t, key, word)) return;
  const std::string w = lower_ascii(word);
  if (w != "analog" && w != "digital" && w != "hybrid") {
    t.drop(key, *t.find(key), "is not \"analog\" or \"digital\"");
    return;
  }
  s.pad_mode[player] = pad_mode_from_settings_string(word, PAD_MODE_ANALOG);
  s.has_pad_mode[player] = 1;
}

// A section name bound to something other than a table is passed over like an absent one,
// with its line.
const value* section(const value& doc, const std::string& where, const char* name) {
  if (!doc.contains(name)) return nullptr;
  const value& v = doc.at(name);
  if (v.is_table()) return &v;
  fmt::print(stderr, "psxtrelvik: {}: {} = {} is not a [{}] table; its settings are ignored\n",
             where, name, shown(v), name);
  return nullptr;
}

void read_settings_video(const Section& t, UserSettings& s) {
  const char* const texture_words[] = {"nearest", "bilinear"};
  std::string text;
  take_word(t, "renderer", kRendererWords, s.has_renderer, s.renderer);
  take_int(t, "supersampling", 1, 4, s.has_supersampling, s.supersampling);
  take_int(t, "window_width", 640, 3840, s.has_window_width, s.window_width);
  take_bool(t, "antialiasing", s.has_antialiasing, s.antialiasing);
  take_word(t, "texture_filtering", texture_words, s.has_texture_filtering, s.texture_filtering);
  take_word(t, "fmv_filter", kFilterWords, s.has_fmv_filter, s.fmv_filter);
  take_bool(t, "geometry_correction", s.has_geometry_correction, s.geometry_correction);
  take_bool(t, "perspective_texturing", s.has_perspective_texturing, s.perspective_texturing);
  take_word(t, "crt_filter", kCrtWords, s.has_crt_filter, s.crt_filter);
  take_bool(t, "scanlines", s.has_scanlines, s.scanlines);
  take_scanline_strength(t, s);
  take_bool(t, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
  take_bool(t, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
  take_bool(t, "fast_boot", s.has_fast_boot, s.fast_boot);
  take_bool(t, "bios_hle", s.has_bios_hle, s.bios_hle);
  take_fullscreen(t, s);
  take_bool(t, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
  if (get_text(t, "vsync", text)) {
    const int mode = vsync_from_word(text);
    if (mode != 2) {
      s.vsync = mode;
      s.has_vsync = 1;
    } else {
      t.drop("vsync", *t.find("vsync"), "is not \"on\", \"off\" or \"adaptive\"");
    }
  }
  take_bool(t, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
  take_interpolation_fps(t, s);
  if (get_text(t, "aspect_ratio", text)) {
    if (parse_aspect_ratio(text, &s.aspect_num, &s.aspect_den))
      s.has_aspect_ratio = 1;
    else
      t.drop("aspect_ratio", *t.find("aspect_ratio"),
             "is not \"W:H\" with whole numbers 1 to 99 from 4:3 to 32:9");
  }
  take_bool(t, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
  take_bool(t, "rewind", s.has_rewind, s.rewind);
  static const int32_t depths[] = {50, 100, 150, 200};
  static const int32_t intervals[] = {1, 4, 8, 12, 15};
  take_step(t, "rewind_depth", depths, s.has_rewind_depth, s.rewind_depth);
  take_step(t, "rewind_interval", intervals, s.has_rewind_interval, s.rewind_interval);
}

void read_settings_controller(const Section& t, UserSettings& s) {
  for (int p = 0; p < UserSettings::kPlayers; ++p) {
    take_text(t, kDevKeys[p], s.has_device[p], s.device[p]);
    bool analog = false;
    if (get_bool(t, kAnalogKeys[p], analog)) {
      s.pad_mode[p] = analog ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
      s.has_pad_mode[p] = 1;
    }
    take_pad_mode(t, p, s);
    take_int(t, kDzKeys[p], 0, 32767, s.has_player_deadzone[p], s.player_deadzone[p]);
  }
  take_bool(t, "multitap", s.has_multitap, s.multitap);
  take_bool(t, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
  take_int(t, "deadzone", 0, 32767, s.has_deadzone, s.deadzone);
  // The older single dead zone stands for every player that has none of its own.
  if (s.has_deadzone) {
    for (int p = 0; p < UserSettings::kPlayers; ++p) {
      if (!s.has_player_deadzone[p]) {
        s.player_deadzone[p] = s.deadzone;
        s.has_player_deadzone[p] = 1;
      }
    }
  }
}

void read_settings(const value& doc, const std::string& where, UserSettings& s) {
  int64_t number = 0;
  auto open = [&](const char* name, auto&& read) {
    if (const value* v = section(doc, where, name)) read(Section{*v, where, name});
  };
  open("video", [&](const Section& t) { read_settings_video(t, s); });
  open("audio", [&](const Section& t) {
    take_bool(t, "spu_hq", s.has_spu_hq, s.spu_hq);
    if (get_int(t, "frequency", number)) {
      const int64_t hz = number;  // the whole number: 4294967296 + 44100 is no rate
      if (hz == 32000 || hz == 32040 || hz == 44100 || hz == 48000) {
        s.frequency = int32_t(hz);
        s.has_frequency = 1;
      } else {
        t.drop("frequency", *t.find("frequency"), "is not 32000, 32040, 44100 or 48000");
      }
    }
  });
  open("hotkeys", [&](const Section& t) {
    take_int(t, "rewind_pad", 0, 2098151, s.has_rewind_pad, s.rewind_pad);
    take_int(t, "save_state_menu_pad", 0, 2098151, s.has_save_state_menu_pad,
             s.save_state_menu_pad);
  });
  open("launcher",
       [&](const Section& t) { take_bool(t, "skip_launcher", s.has_skip_launcher, s.skip_launcher); });
  open("netplay", [&](const Section& t) {
    take_text(t, "player_name", s.has_player_name, s.player_name);
    take_text(t, "lobby_url", s.has_lobby_url, s.lobby_url);
  });
  open("bios", [&](const Section& t) { take_path(t, "path", s.has_bios_path, s.bios_path); });
  open("disc", [&](const Section& t) {
    take_path(t, "path", s.has_disc_path, s.disc_path);
    take_disc_selected(t, s);
  });
  open("memcard", [&](const Section& t) {
    take_path(t, "dir", s.has_memcard_dir, s.memcard_dir);
    take_path(t, "card1", s.has_memcard_card1, s.memcard_card1);
    take_path(t, "card2", s.has_memcard_card2, s.memcard_card2);
    take_bool(t, "enable1", s.has_memcard_enable1, s.memcard_enable1);
    take_bool(t, "enable2", s.has_memcard_enable2, s.memcard_enable2);
  });
  open("localization", [&](const Section& t) {
    std::string language;
    if (!get_text(t, "language", language)) return;
    if (language.empty()) {
      t.drop("language", *t.find("language"), "is empty");
      return;
    }
    // A language is a name ("en", "pt-BR"), never a path or anything else; PSX_LANG keeps the
    // same rule. A NUL inside would pass the C test on the part before it.
    if (language.find('\0') != std::string::npos || !language_name_valid(language.c_str())) {
      t.drop("language", *t.find("language"), "is not " LANGUAGE_NAME_RULE);
      return;
    }
    s.language = language;
    s.has_language = 1;
  });
  open("tambrel_timing", [&](const Section& t) {
    std::string mode;
    if (get_text(t, "mode", mode)) {
      static const char* const modes[] = {"stock", "off", "medium", "permissive", "easy", "custom"};
      mode = lower_ascii(mode);
      if (word_index(mode, modes) >= 0) {
        s.tambrel_mode = mode;
        s.has_tambrel_mode = 1;
      } else {
        t.drop("mode", *t.find("mode"), "is not " + word_list(modes));
      }
    }
    take_int(t, "extra_early", 0, 60, s.has_tambrel_extra_early, s.tambrel_extra_early);
    take_int(t, "extra_late", 0, 60, s.has_tambrel_extra_late, s.tambrel_extra_late);
  });
  open("controller", [&](const Section& t) { read_settings_controller(t, s); });
}

// ---- Keys no setting reads -------------------------------------------------------------------

// Every key the reader takes, table by table: a key anywhere else would be passed over without
// a word (rewind = true above every table leaves rewind off).
struct KnownTable {
  const char* name;
  std::vector<std::string> keys;
};

const std::vector<KnownTable>& known_tables() {
  static const std::vector<KnownTable> tables = [] {
    std::vector<KnownTable> t = {
        {"video",
         {"renderer", "supersampling", "window_width", "antialiasing", "texture_filtering",
          "fmv_filter", "geometry_correction", "perspective_texturing", "crt_filter", "scanlines",
          "scanline_strength", "auto_skip_fmv", "turbo_loads", "fast_boot", "bios_hle",
          "fullscreen", "low_latency_input", "vsync", "frame_interpolation",
          "frame_interpolation_fps", "aspect_ratio", "adaptive_view", "rewind", "rewind_depth",
          "rewind_interval"}},
        {"audio", {"spu_hq", "frequency"}},
        {"hotkeys", {"rewind_pad", "save_state_menu_pad"}},
        {"launcher", {"skip_launcher"}},
        {"netplay", {"player_name", "lobby_url"}},
        {"bios", {"path"}},
        {"disc", {"path", "selected"}},
        {"memcard", {"dir", "card1", "card2", "enable1", "enable2"}},
        {"localization", {"language"}},
        {"tambrel_timing", {"mode", "extra_early", "extra_late"}},
        {"controller", {"multitap", "multitap_analog", "deadzone"}},
    };
    for (int p = 0; p < UserSettings::kPlayers; ++p) {
      for (const char* const* keys : {kDevKeys, kAnalogKeys, kModeKeys, kDzKeys})
        t.back().keys.push_back(keys[p]);
    }
    return t;
  }();
  return tables;
}

// "[video]", or "[bios] or [disc]" for a key two tables hold; empty for a key none holds.
std::string tables_holding(const std::string& key) {
  std::vector<std::string> names;
  for (const KnownTable& t : known_tables()) {
    if (std::find(t.keys.begin(), t.keys.end(), key) != t.keys.end())
      names.push_back("[" + std::string(t.name) + "]");
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? " or " : "") + names[i];
  return out;
}

// A key as the line shows it: printable ASCII as it is, anything else quoted with escapes.
std::string shown_key(const std::string& key) {
  const bool bare = !key.empty() && key.size() <= 80 &&
                    std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 0x7F; });
  return bare ? key : toml_quoted(key.substr(0, 80));
}

// One line for each key no setting reads: the file, the key with its value, and where a known
// key belongs. The file is not changed; the next save writes only the settings.
void report_unread_keys(const value& doc, const std::string& where) {
  for (const auto& [key, v] : doc.as_table()) {
    const auto table = std::find_if(known_tables().begin(), known_tables().end(),
                                    [&](const KnownTable& t) { return key == t.name; });
    if (table == known_tables().end()) {
      const std::string home = tables_holding(key);
      if (v.is_table())
        fmt::print(stderr, "psxtrelvik: {}: [{}] is not a settings table; {}\n", where,
                   shown_key(key),
                   home.empty() ? "its keys are ignored"
                                : key + " belongs under " + home + ", so it is ignored");
      else if (home.empty())
        fmt::print(stderr, "psxtrelvik: {}: {} = {} is not a setting; it is ignored\n", where,
                   shown_key(key), shown(v));
      else
        fmt::print(stderr,
                   "psxtrelvik: {}: {} = {} stands above every table; it belongs under {}, so "
                   "the setting is ignored\n",
                   where, shown_key(key), shown(v), home);
      continue;
    }
    if (!v.is_table()) continue;  // told by section()
    for (const auto& [inner, value_there] : v.as_table()) {
      if (std::find(table->keys.begin(), table->keys.end(), inner) != table->keys.end()) continue;
      const std::string home = tables_holding(inner);
      if (home.empty())
        fmt::print(stderr, "psxtrelvik: {}: [{}] {} = {} is not a setting; it is ignored\n",
                   where, table->name, shown_key(inner), shown(value_there));
      else
        fmt::print(stderr,
                   "psxtrelvik: {}: [{}] {} = {} is not a [{}] setting; it belongs under {}, so "
                   "it is ignored\n",
                   where, table->name, shown_key(inner), shown(value_there), table->name, home);
    }
  }
}

// A TOML basic string that reads back as the same bytes.
std::string toml_quoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", unsigned(c));
        else
          out += ch;
    }
  }
  return out + "\"";
}

// Always a TOML float: six significant digits, ".0" on a whole number.
std::string toml_float(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  std::string text = buf;
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

const char* toml_bool(bool b) {
  return b ? "true" : "false";
}

// Builds the file text; a text value that is not valid UTF-8 cannot be written as TOML, so it is
// left out (with a log line) rather than making the whole file unreadable next time.
class SettingsText {
 public:
  explicit SettingsText(const fs::path& path) : path_(path) {}

  void heading(const char* name) { out_ += fmt::format("\n[{}]\n", name); }
  void line(const char* prefix, const std::string& value) {
    out_ += prefix;
    out_ += value;
    out_ += '\n';
  }
  void text(const char* prefix, const std::string& value, const char* what) {
    if (!is_valid_utf8(value)) {
      fmt::print(stderr, "psxtrelvik: settings: {} is not valid UTF-8 and was not saved to {}\n",
                 what, path_.string());
      return;
    }
    line(prefix, toml_quoted(value));
  }
  std::string& out() { return out_; }

 private:
  fs::path path_;
  std::string out_;
};

std::string settings_text(const fs::path& path, const UserSettings& s) {
  SettingsText w(path);
  std::string& out = w.out();
  out += "# psxtrelvik user settings - written by the launcher. Safe to hand-edit.\n";
  out += "# Overrides the bundled game.toml; the command line overrides this file.\n\n";
  out += "[video]\n";
  auto num = [](int64_t v) { return std::to_string(v); };
  if (s.has_renderer)
    w.line("renderer          = ", s.renderer == 2   ? "\"vulkan\""
                                   : s.renderer == 1 ? "\"opengl\""
                                                     : "\"software\"");
  if (s.has_supersampling) w.line("supersampling     = ", num(s.supersampling));
  if (s.has_window_width) w.line("window_width      = ", num(s.window_width));
  if (s.has_antialiasing) w.line("antialiasing      = ", toml_bool(s.antialiasing));
  if (s.has_texture_filtering)
    w.line("texture_filtering = ", s.texture_filtering ? "\"bilinear\"" : "\"nearest\"");
  if (s.has_fmv_filter) {
    const int f = s.fmv_filter;
    w.line("fmv_filter        = ", f == 0   ? "\"nearest\""
                                   : f == 1 ? "\"bilinear\""
                                   : f == 2 ? "\"sharp\""
                                            : "\"bicubic\"");
  }
  if (s.has_geometry_correction)
    w.line("geometry_correction   = ", toml_bool(s.geometry_correction));
  if (s.has_perspective_texturing)
    w.line("perspective_texturing = ", toml_bool(s.perspective_texturing));
  if (s.has_crt_filter) {
    const int f = s.crt_filter;
    w.line("crt_filter        = ", f == 1   ? "\"crt\""
                                   : f == 2 ? "\"composite\""
                                   : f == 3 ? "\"trinitron\""
                                            : "\"raw\"");
  }
  if (s.has_scanlines) w.line("scanlines         = ", toml_bool(s.scanlines));
  if (s.has_scanline_strength) w.line("scanline_strength = ", toml_float(s.scanline_strength));
  if (s.has_auto_skip_fmv) w.line("auto_skip_fmv     = ", toml_bool(s.auto_skip_fmv));
  if (s.has_fast_boot) w.line("fast_boot         = ", toml_bool(s.fast_boot));
  if (s.has_bios_hle) w.line("bios_hle          = ", toml_bool(s.bios_hle));
  if (s.has_fullscreen) w.line("fullscreen        = ", num(s.fullscreen));
  if (s.has_low_latency_input) w.line("low_latency_input = ", toml_bool(s.low_latency_input));
  if (s.has_vsync)
    w.line("vsync             = ", s.vsync > 0    ? "\"on\""
                                   : s.vsync == 0 ? "\"immediate\""
                                                  : "\"adaptive\"");
  if (s.has_frame_interpolation) w.line("frame_interpolation = ", toml_bool(s.frame_interpolation));
  if (s.has_frame_interpolation_fps)
    w.line("frame_interpolation_fps = ", num(s.frame_interpolation_fps));
  if (s.has_aspect_ratio)
    w.line("aspect_ratio      = ", fmt::format("\"{}:{}\"", s.aspect_num, s.aspect_den));
  if (s.has_adaptive_view) w.line("adaptive_view     = ", toml_bool(s.adaptive_view));
  if (s.has_rewind) w.line("rewind            = ", toml_bool(s.rewind));
  if (s.has_rewind_depth) w.line("rewind_depth      = ", num(s.rewind_depth));
  if (s.has_rewind_interval) w.line("rewind_interval   = ", num(s.rewind_interval));

  w.heading("audio");
  if (s.has_frequency) w.line("frequency = ", num(s.frequency));
  if (s.has_spu_hq) w.line("spu_hq = ", toml_bool(s.spu_hq));

  if (s.has_rewind_pad || s.has_save_state_menu_pad) {
    w.heading("hotkeys");
    if (s.has_rewind_pad) w.line("rewind_pad = ", num(s.rewind_pad));
    if (s.has_save_state_menu_pad) w.line("save_state_menu_pad = ", num(s.save_state_menu_pad));
  }
  if (s.has_skip_launcher) {
    w.heading("launcher");
    w.line("skip_launcher = ", toml_bool(s.skip_launcher));
  }
  const bool name = s.has_player_name && !s.player_name.empty();
  const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
  if (name || lobby) {
    w.heading("netplay");
    if (name) w.text("player_name = ", s.player_name, "[netplay] player_name");
    if (lobby) w.text("lobby_url = ", s.lobby_url, "[netplay] lobby_url");
  }
  if (s.has_bios_path) {
    w.heading("bios");
    w.text("path = ", s.bios_path.generic_string(), "[bios] path");
  }
  if (s.has_disc_path || s.has_disc_selected) {
    w.heading("disc");
    if (s.has_disc_path) w.text("path = ", s.disc_path.generic_string(), "[disc] path");
    if (s.has_disc_selected) w.line("selected = ", num(s.disc_selected));
  }
  if (s.has_memcard_dir || s.has_memcard_card1 || s.has_memcard_card2 || s.has_memcard_enable1 ||
      s.has_memcard_enable2) {
    w.heading("memcard");
    if (s.has_memcard_dir) w.text("dir     = ", s.memcard_dir.generic_string(), "[memcard] dir");
    if (s.has_memcard_card1)
      w.text("card1   = ", s.memcard_card1.generic_string(), "[memcard] card1");
    if (s.has_memcard_card2)
      w.text("card2   = ", s.memcard_card2.generic_string(), "[memcard] card2");
    if (s.has_memcard_enable1) w.line("enable1 = ", toml_bool(s.memcard_enable1));
    if (s.has_memcard_enable2) w.line("enable2 = ", toml_bool(s.memcard_enable2));
  }
  bool any_player = false;
  for (int p = 0; p < UserSettings::kPlayers; ++p)
    any_player = any_player || s.has_device[p] || s.has_pad_mode[p] || s.has_player_deadzone[p];
  if (any_player || s.has_deadzone || s.has_multitap || s.has_multitap_analog) {
    w.heading("controller");
    for (int p = 0; p < UserSettings::kPlayers; ++p) {
      if (s.has_device[p])
        w.text(fmt::format("{} = ", kDevKeys[p]).c_str(), s.device[p],
               fmt::format("[controller] {}", kDevKeys[p]).c_str());
      if (s.has_pad_mode[p])
        w.line(fmt::format("{}   = ", kModeKeys[p]).c_str(),
               s.pad_mode[p] == PAD_MODE_DIGITAL ? "\"digital\"" : "\"analog\"");
      if (s.has_player_deadzone[p])
        w.line(fmt::format("{} = ", kDzKeys[p]).c_str(), num(s.player_deadzone[p]));
    }
    if (s.has_multitap) w.line("multitap  = ", toml_bool(s.multitap));
    if (s.has_multitap_analog) w.line("multitap_analog = ", toml_bool(s.multitap_analog));
    if (s.has_deadzone || s.has_player_deadzone[0])
      w.line("deadzone  = ", num(s.has_player_deadzone[0] ? s.player_deadzone[0] : s.deadzone));
  }
  if (s.has_language) {
    w.heading("localization");
    w.text("language = ", s.language, "[localization] language");
  }
  if (s.has_tambrel_mode || s.has_tambrel_extra_early || s.has_tambrel_extra_late) {
    w.heading("tambrel_timing");
    if (s.has_tambrel_mode) w.text("mode = ", s.tambrel_mode, "[tambrel_timing] mode");
    if (s.has_tambrel_extra_early) w.line("extra_early = ", num(s.tambrel_extra_early));
    if (s.has_tambrel_extra_late) w.line("extra_late = ", num(s.tambrel_extra_late));
  }
  return std::move(out);
}

}  // namespace

namespace {

bool bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// An integer literal as TOML writes it (decimal with an optional sign, or 0x/0o/0b without one,
// "_" between digits) that no 64-bit integer holds.
bool wide_integer_literal(const std::string& t) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  int base = 10;
  if (i == 0 && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
    i = 2;
  }
  if (i >= t.size()) return false;
  unsigned __int128 v = 0;
  const unsigned __int128 limit = negative ? (unsigned __int128)INT64_MAX + 1 : INT64_MAX;
  bool wide = false, digit_before = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '_' && digit_before && i + 1 < t.size() && t[i + 1] != '_') continue;
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || d >= base) return false;
    digit_before = true;
    if (!wide) {
      v = v * unsigned(base) + unsigned(d);
      wide = v > limit;
    }
  }
  return wide;
}

// A key whose number no 64-bit integer holds, as the file wrote it.
struct WideNumber {
  std::string section, key, text;
};

// Takes the lines of such keys out of the text (top-level and [table] keys, bare names, the
// number alone on its line with an optional comment) and returns them.
std::vector<WideNumber> take_out_wide_numbers(std::string& text) {
  std::vector<WideNumber> found;
  std::string section;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t i = start;
    auto blanks = [&] {
      while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    blanks();
    if (i < end && text[i] == '[' && (i + 1 >= end || text[i + 1] != '[')) {
      const std::size_t close = text.find(']', i);
      section = close < end ? text.substr(i + 1, close - i - 1) : std::string();
      const std::size_t a = section.find_first_not_of(" \t"), b = section.find_last_not_of(" \t");
      section = a == std::string::npos ? std::string() : section.substr(a, b - a + 1);
    } else {
      const std::size_t key_at = i;
      while (i < end && bare_key_char(text[i])) ++i;
      const std::string key = text.substr(key_at, i - key_at);
      blanks();
      if (!key.empty() && i < end && text[i] == '=') {
        ++i;
        blanks();
        const std::size_t value_at = i;
        while (i < end && text[i] != ' ' && text[i] != '\t' && text[i] != '#' && text[i] != '\r') ++i;
        const std::string literal = text.substr(value_at, i - value_at);
        blanks();
        if (i < end && text[i] == '\r') ++i;
        const bool rest_is_comment = i >= end || text[i] == '#';
        if (rest_is_comment && wide_integer_literal(literal)) {
          found.push_back({section, key, literal});
          // The line goes, the line count stays, so later messages still name the right line.
          text.replace(key_at, end - key_at, std::string());
          end = key_at;
        }
      }
    }
    start = end + 1;
  }
  return found;
}

}  // namespace

UserSettings::UserSettings() {
  for (int p = 0; p < kPlayers; ++p) {
    device[p] = p == 0 ? "keyboard" : "none";
    pad_mode[p] = PAD_MODE_ANALOG;
    player_deadzone[p] = 3277;
  }
}

UserSettings load_user_settings(const fs::path& path) {
  return load_user_settings(path, nullptr);
}

UserSettings load_user_settings(const fs::path& path, std::string* unreadable) {
  UserSettings settings;
  if (unreadable) unreadable->clear();
  if (path.empty()) return settings;
  char why[1024];
  const int opened = file_check_regular(path.c_str(), why, sizeof why);
  // Nothing there is the first run; a link to nothing is not, and is said.
  if (opened == FILE_OPEN_MISSING) return settings;
  if (opened != FILE_OPEN_OK) {
    // Not read at all (no permission, a directory, a FIFO, a link to nothing, an I/O error):
    // nothing says the text is wrong, so the file is not the reader's to judge.
    if (unreadable) {
      std::string text = why;
      const std::string cannot = "cannot be opened: ";
      if (text.rfind("is ", 0) == 0) text = "it " + text;
      if (text.rfind(cannot, 0) == 0) text = text.substr(cannot.size());
      *unreadable = text;
    }
    return settings;
  }
  value doc;
  try {
    std::string text = read_toml_file_text(path);
    try {
      doc = parse_toml_text(text, path.string());
    } catch (const std::runtime_error&) {
      // One number too large for any setting is a syntax error to the TOML library, which
      // would cost the whole file: such values are left out one by one, each with its line,
      // and the rest is read again. Anything else wrong keeps the file's verdict.
      const std::vector<WideNumber> wide = take_out_wide_numbers(text);
      if (wide.empty()) throw;
      doc = parse_toml_text(std::move(text), path.string());
      for (const WideNumber& w : wide)
        fmt::print(stderr, "psxtrelvik: {}: {}{} = {} does not fit a 64-bit whole number; the setting is ignored\n",
                   path.string(), w.section.empty() ? "" : "[" + w.section + "] ", w.key, w.text);
    }
  } catch (const toml::file_io_error& e) {
    if (unreadable) {
      const int err = errno;
      *unreadable = std::strstr(e.what(), "larger than") ? "it is larger than a settings file can be"
                    : err != 0                           ? std::strerror(err)
                                                         : "it could not be read";
    }
    return settings;
  } catch (const std::exception& e) {
    settings.parse_failed = 1;
    const std::string what = e.what();
    settings.parse_error = what.substr(0, what.find('\n'));
    return settings;
  }
  read_settings(doc, path.string(), settings);
  report_unread_keys(doc, path.string());
  return settings;
}

bool save_user_settings(const fs::path& path, const UserSettings& settings) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::string error;
  if (!replace_file_contents(path, settings_text(path, settings), error)) {
    fmt::print(stderr, "psxtrelvik: settings not saved to {}: {}\n", path.string(), error);
    return false;
  }
  return true;
}

fs::path set_aside_unreadable_settings(const fs::path& path, std::error_code& ec) {
  // An older set-aside file may be the only copy of someone's settings: take the next free
  // name (".bad", ".bad.1", ".bad.2" ...) and never replace one.
  constexpr int kMaxSetAside = 1000;
  ec.clear();
  for (int n = 0; n < kMaxSetAside; ++n) {
    fs::path bad = path;
    bad += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bad.c_str(), RENAME_NOREPLACE) == 0)
      return bad;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the no-replace rename: look first, then move.
      std::error_code probe;
      if (fs::exists(bad, probe) || probe) continue;
      fs::rename(path, bad, ec);
      return bad;
    }
    ec = std::error_code(errno, std::generic_category());
    return bad;
  }
  ec = std::make_error_code(std::errc::file_exists);
  return path;
}

}  // namespace PSXTrelvikV4
