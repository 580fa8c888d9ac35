// What the configuration readers share, and nothing outside config/ includes: reading a TOML
// file whole with its limits, typed lookups that throw the library's type error, hex text,
// the checks that keep an integer from wrapping in its field, and the parts of game.toml that
// one reader file hands to another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/config_loader.h"

namespace PSXTrelvikV4 {

namespace fs = std::filesystem;

RuntimeConfig parse_runtime_block(const toml::value& doc,
                                  const std::filesystem::path& project_root);

namespace config_files {

using toml::value;

template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> text, Args&&... args) {
  throw std::runtime_error(fmt::format(text, std::forward<Args>(args)...));
}

std::string lower_ascii(std::string text);
// Hex text the way strtoul reads it in base 16, except that a bare "0x" is refused; the field
// name is given for the message.
uint32_t parse_hex(const std::string& text, const std::string& context);
fs::path make_absolute(const fs::path& path);
fs::path under_root(const fs::path& project_root, const std::string& value);
std::string derive_out_stem(const std::string& name);
bool is_valid_utf8(const std::string& text);

// Parses a whole document; `where` names it in messages (normally the file's path).
value parse_toml_text(std::string text, const std::string& where);
// Parses the whole file; a file that cannot be read at all throws toml::file_io_error, a bad
// text the syntax error with the file's path in front.
value parse_toml_file(const fs::path& path);
// The file's text as parse_toml_file reads it (a regular file only, bounded); throws
// toml::file_io_error.
std::string read_toml_file_text(const fs::path& path);

// Typed lookups: a present key of the wrong type, or a "table" that is not one, throws the
// library's type error; an absent key returns false (or null) and leaves out alone.
const value* find_key(const value& table, const char* key);
bool read_string(const value& table, const char* key, std::string& out);
bool read_bool(const value& table, const char* key, bool& out);
bool read_integer(const value& table, const char* key, int64_t& out);
bool read_hex(const value& table, const char* key, const std::string& context, uint32_t& out);
uint32_t required_hex(const value& table, const char* key, const std::string& context);
void read_hex_list(const value& table, const char* key, const std::string& context,
                   std::vector<uint32_t>& out);

// A TOML integer for a 32-bit field, refused (file, section, key) when it would lose bits:
// signed, unsigned, or either form where the key's own range test follows.
int64_t fit_i32(int64_t number, const std::string& where, const char* section, const char* key);
int64_t fit_u32(int64_t number, const std::string& where, const char* section, const char* key);
uint32_t fit_32(int64_t number, const std::string& where, const char* section, const char* key);

// The words of [video] keys, shared by game.toml and settings.toml.
// Index of word in words, or -1; the comparison is exact.
template <std::size_t N>
int word_index(const std::string& word, const char* const (&words)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (word == words[i]) return int(i);
  }
  return -1;
}

inline constexpr const char* kFilterWords[] = {"nearest", "bilinear", "sharp", "bicubic"};
inline constexpr const char* kRendererWords[] = {"software", "opengl", "vulkan"};
inline constexpr const char* kCrtWords[] = {"raw", "crt", "composite", "trinitron"};

// 1 on, 0 immediate, -1 adaptive; 2 for a word that is none of these.
inline int vsync_from_word(const std::string& word) {
  if (word == "on" || word == "vsync") return 1;
  if (word == "off" || word == "immediate") return 0;
  if (word == "adaptive") return -1;
  return 2;
}

// One game.toml being read.
struct LoadContext {
  const value& doc;
  GameConfig& cfg;
  std::string where;  // absolute configuration path, for messages
  std::string exe_value;
};

// [widescreen] and its sub-tables.
void read_widescreen_tables(LoadContext& ctx);

}  // namespace config_files
}  // namespace PSXTrelvikV4
