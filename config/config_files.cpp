// Reading configuration files whole (bounded, only regular files, forbidden bytes and nesting
// refused before the TOML library sees the text), typed lookups, hex text, the integer fits,
// and writing a file whole through a temporary file and a rename.
#include "config/config_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_open.h"
#include "common/file_replace.h"
#include "common/toml_nesting.h"

namespace PSXTrelvikV4 {
namespace config_files {

std::string derive_out_stem(const std::string& name) {
  if (name.size() >= 4) {
    const std::string tail = lower_ascii(name.substr(name.size() - 4));
    if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
  }
  return name;
}

// Configuration files are a few kilobytes; anything far larger is not one, and reading it
// whole could exhaust memory.
constexpr size_t MAX_TOML_FILE_BYTES = 16u << 20;

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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

fs::path make_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

fs::path under_root(const fs::path& project_root, const std::string& value) {
  return make_absolute(project_root / value);
}

// ---- Reading the file -------------------------------------------------------------------

namespace {

// Length of the UTF-8 sequence that starts with a byte of 0x80 or above at text[i]; 0 when it
// is not a valid one (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence_length(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    lo = c == 0xE0 ? 0xA0 : 0x80;
    hi = c == 0xED ? 0x9F : 0xBF;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    lo = c == 0xF0 ? 0x90 : 0x80;
    hi = c == 0xF4 ? 0x8F : 0xBF;
  }
  if (len == 0 || i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (cc < lo || cc > hi) : (cc < 0x80 || cc > 0xBF)) return 0;
  }
  return len;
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
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) return fmt::format("invalid UTF-8 on line {}", line);
    i += len;
  }
  return {};
}

}  // namespace

bool is_valid_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Parses a whole document; where names it in messages (normally the file's path).
value parse_toml_text(std::string text, const std::string& where) {
  const std::string bad_bytes = forbidden_bytes(text);
  if (!bad_bytes.empty()) fail("TOML syntax error in {}: {}", where, bad_bytes);
  if (toml_nesting_depth(text.data(), text.size()) > TOML_MAX_NESTING)
    fail("TOML syntax error in {}: tables, arrays and inline tables nested deeper than {} levels",
         where, int(TOML_MAX_NESTING));
  std::istringstream stream(std::move(text));
  try {
    return toml::parse(stream, where);
  } catch (const toml::syntax_error& e) {
    fail("TOML syntax error in {}: {}", where, e.what());
  }
}

// The whole file's text. Only regular files are read, opened without blocking: a directory
// reads as an endless stream inside the TOML library, a device such as /dev/zero would never
// end here, and a FIFO would hold open() until something writes to it.
std::string read_toml_file_text(const fs::path& path) {
  const std::string where = path.string();
  char why[512];
  int result = FILE_OPEN_OK;
  std::FILE* in = file_fopen_regular(path.c_str(), &result, why, sizeof why);
  if (!in) throw toml::file_io_error(fmt::format("toml::parse: error opening file (it {})", why), where);
  // Read at most one byte past the limit, whatever size the file claims.
  std::string text(MAX_TOML_FILE_BYTES + 1, '\0');
  const size_t got = std::fread(text.data(), 1, text.size(), in);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) throw toml::file_io_error("toml::parse: error reading file", where);
  text.resize(got);
  if (text.size() > MAX_TOML_FILE_BYTES)
    throw toml::file_io_error(
        fmt::format("toml::parse: file larger than {} bytes", MAX_TOML_FILE_BYTES), where);
  return text;
}

// Parses the whole file; a syntax error is reported with the file's path in front. A file
// that cannot be read at all throws toml::file_io_error, so callers can tell the two apart.
value parse_toml_file(const fs::path& path) {
  return parse_toml_text(read_toml_file_text(path), path.string());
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

// The file's path in front of a message, when the reader knows it (the front end names the
// file itself for the run-time block).
std::string prefix(const std::string& where) {
  return where.empty() ? std::string() : where + ": ";
}

// A TOML integer stored in a 32-bit field. A value that would lose bits there is refused,
// never wrapped into one that passes a later check. `section` is written as it appears in
// the file ("[game]", "[[widescreen.cull.keep]]").
int64_t fit_i32(int64_t number, const std::string& where, const char* section, const char* key) {
  if (number < INT32_MIN || number > INT32_MAX)
    fail("{}{} {} = {} does not fit a 32-bit signed field ({}..{})", prefix(where), section, key,
         number, INT32_MIN, INT32_MAX);
  return number;
}

int64_t fit_u32(int64_t number, const std::string& where, const char* section, const char* key) {
  if (number < 0 || number > int64_t(UINT32_MAX))
    fail("{}{} {} = {} does not fit a 32-bit unsigned field (0..{})", prefix(where), section, key,
         number, UINT32_MAX);
  return number;
}

// Fields whose own range test follows: any value that has a 32-bit form passes here, so a
// negative one still meets that test's message; only wider values are refused.
uint32_t fit_32(int64_t number, const std::string& where, const char* section, const char* key) {
  if (number < INT32_MIN || number > int64_t(UINT32_MAX))
    fail("{}{} {} = {} does not fit a 32-bit field", prefix(where), section, key, number);
  return uint32_t(number);
}

void read_hex_list(const value& table, const char* key, const std::string& context,
                   std::vector<uint32_t>& out) {
  const value* v = find_key(table, key);
  if (!v) return;
  for (const value& element : v->as_array()) out.push_back(parse_hex(element.as_string(), context));
}

}  // namespace config_files

// ---- Writing files whole --------------------------------------------------------------------

bool replace_file_contents(const fs::path& path, const std::string& bytes, std::string& error) {
  char why[1024];
  if (file_replace(path.c_str(), bytes.data(), bytes.size(), why, sizeof why) == FILE_REPLACE_OK)
    return true;
  error = why;
  return false;
}

}  // namespace PSXTrelvikV4
