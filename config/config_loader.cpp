/*
 * Turns TOML documents into the program's configuration structures (a game description, a BIOS
 * profile, a list of game options, the player's own settings) and writes settings and single
 * controller keys back to disk. Text first passes a byte check and a nesting check, then the TOML
 * library parses it, and section readers copy its keys into one result object. The game and BIOS
 * readers throw on a fault they detect, while the settings reader drops an unusable value and goes
 * on. LoadContext carries the document, the half-filled GameConfig and the executable's name
 * between the game readers, whose order matters because later ones use what earlier ones stored.
 * Writing goes through a temporary file that is renamed over the target.
 */
#include "config/config_loader.h"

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
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Configuration files are a few kilobytes; anything far larger is not one, and reading it
// whole could exhaust memory.
constexpr size_t MAX_TOML_FILE_BYTES = 16u << 20;

// Used only when [game] gives no stack_base and the executable's header is unusable or holds a
// zero stack pointer. It lies 16 bytes below 0x80200000, the end of the console's 2 MiB of RAM in
// its KSEG0 view.
constexpr uint32_t DEFAULT_STACK_BASE = 0x801FFFF0u;

// Being marked as not returning lets a function with a result end in a call to this, as
// parse_toml_text does in its catch branch. The exception is a plain runtime_error, which
// load_user_settings tells apart from toml::file_io_error.
template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> text, Args&&... args) {
  // The arguments are formatted before the throw, so the exception owns its text and nothing in it
  // refers to the caller's variables.
  throw std::runtime_error(fmt::format(text, std::forward<Args>(args)...));
}

// Works on its own copy and changes only A to Z, whatever the locale. Bytes of 0x80 and above stay
// as they are, so UTF-8 text remains valid.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// Gives 0 to 15 for a digit of either case. The negative answer for anything else is what ends the
// digit loop in parse_hex.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex text the way strtoul reads it in base 16 (blanks, a sign, an optional 0x, digits up to
// the first other character), except that a bare "0x" is refused instead of read as 0.
uint32_t parse_hex(const std::string& text, const std::string& context) {
  // The text is read in fixed steps that share one index: blanks, one sign, one prefix, digits.
  // Whatever follows the last digit is ignored, so "80010000h" reads as 0x80010000.
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The prefix is skipped even when no digit follows it. For "0x" that leaves the digit count at
  // zero and the text is refused, while a lone "0" keeps its digit and reads as 0.
  if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t result = 0;
  // Counted apart from the value, because a result of 0 alone cannot tell "0" from a text without
  // digits.
  std::size_t digits = 0;
  bool overflow = false;
  for (; i < n; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) break;
    // Tested before the shift: a result above 0x0FFFFFFFFFFFFFFF would lose its top digit in the
    // next step. Leading zeros never trip it, so the length of the text does not matter, only its
    // value.
    if (result > (UINT64_MAX >> 4)) overflow = true;
    result = (result << 4) | uint64_t(d);
    ++digits;
  }
  if (digits == 0 || overflow)
    fail("config field '{}': expected hex string, got '{}' ({})", context, text, "stoul");
  // The negation wraps in 64 bits and the return keeps the low 32, so "-1" becomes 0xFFFFFFFF and
  // "-10" becomes 0xFFFFFFF0.
  if (negative) result = 0 - result;
  return uint32_t(result);
}

// Gives the default name stem for generated output. "GAME.EXE" becomes "GAME" because the ending
// is compared in lower case, while a name with another ending, such as "GAME.DAT", is kept whole.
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

// Never throws: when the current directory cannot be determined the path comes back as it was
// given. Links and ".." are left in place, which is why find_project_root normalises the result
// itself.
fs::path make_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

// Joining follows the rules of std::filesystem: an absolute value replaces the root altogether, so
// a file may name paths outside the project. A relative one is taken from the project root, not
// from the current directory.
fs::path under_root(const fs::path& project_root, const std::string& value) {
  return make_absolute(project_root / value);
}

// ---- Reading the file -------------------------------------------------------------------

// Moves i past the string literal starting at text[i] (basic or literal, single- or multi-line).
void skip_toml_string(const std::string& text, std::size_t& i) {
  // The caller guarantees that text[i] is a quote. The index only has to end up past the literal,
  // and after a backslash at the very end of the text it may exceed the length by one, which is
  // why the loops test with "less than".
  const char quote = text[i];
  const std::size_t n = text.size();
  const std::string triple(3, quote);
  // Three quotes are looked for before one, because otherwise the opening of a multi-line string
  // would read as an empty string followed by a new one.
  if (text.compare(i, 3, triple) == 0) {
    i += 3;
    while (i < n) {
      // Only double-quoted strings have escapes. There a backslash hides the next character, so \"
      // does not end the string; in a single-quoted string a backslash is ordinary text.
      if (quote == '"' && text[i] == '\\') {
        i += 2;
        continue;
      }
      if (text.compare(i, 3, triple) == 0) {
        // TOML lets a multi-line string end with quotes of its own right before the closing three,
        // so a run of five is two quotes of text and the delimiter. The whole run is consumed, or
        // the rest would open a string that is not there.
        i += 3;
        while (i < n && text[i] == quote) ++i;
        return;
      }
      ++i;
    }
    return;
  }
  ++i;
  // An unclosed single-line string stops at the line end and leaves the line feed for the caller,
  // which needs it to return to the start-of-line state.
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
  // A small state machine over the characters outside strings and comments. Example: under [x.y]
  // the line a.b = [[1]] counts 2 for the header, 2 more for the dotted key and 1 for each
  // bracket, which makes 6. Newlines, brackets, commas and the equals sign move it between the
  // modes.
  enum class Mode { LineStart, Header, Key, Value };
  Mode mode = Mode::LineStart;
  std::vector<std::pair<char, int>> open;  // bracket and the depth inside it
  int table_depth = 0;                     // from the last [header]
  int dots = 0;
  int depth = 0;
  int deepest = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Each change of depth is passed through here, so the maximum survives after brackets close
  // again.
  auto note = [&](int d) {
    if (d > deepest) deepest = d;
  };
  while (i < n) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // Strings are skipped whole in each mode, so brackets, dots and number signs inside them
      // count for nothing.
      skip_toml_string(text, i);
      // A quoted text at the start of a line is the first part of a key. Any dots inside the
      // quotes were skipped with it, so only those between key parts are counted afterwards.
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
      // A line end starts a new key or header only outside brackets. Inside a multi-line array the
      // mode has to stay, or a nested bracket on its own line would be taken for a table header.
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
          // The index is not moved here: the same character is looked at again in Key mode, so no
          // part of the key is lost.
          mode = Mode::Key;
          dots = 0;
        }
        break;
      case Mode::Header:
        if (c == '.') {
          ++dots;
        } else if (c == ']') {
          // A header with no dot is one level deep and each dot adds one, so [a.b.c] gives 3. In
          // [[a.b]] the second opening bracket passes as an ordinary header character.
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
          // A key counts from what encloses it: the last header at top level, or the innermost
          // open bracket inside an inline table. Its own dots and one level for the key itself are
          // added.
          depth = (open.empty() ? table_depth : open.back().second) + dots + 1;
          note(depth);
          dots = 0;
          mode = Mode::Value;
        }
        ++i;
        break;
      case Mode::Value:
        if (c == '[' || c == '{') {
          // Each opening bracket stores the depth inside it, so that closing an inner one can
          // restore the outer depth. In [[1],[2]] both inner arrays therefore count as equally
          // deep.
          ++depth;
          note(depth);
          open.emplace_back(c, depth);
          // An inline table continues with a key, while an array continues with a value, so only
          // the brace changes the mode.
          if (c == '{') {
            mode = Mode::Key;
            dots = 0;
          }
        } else if (c == ']' || c == '}') {
          // The second closing bracket of an array-of-tables header arrives here with nothing open
          // and must not pop.
          if (!open.empty()) {
            open.pop_back();
            // When the last bracket closes, the depth may stay stale, because the next key at top
            // level computes it afresh from the header.
            if (!open.empty()) depth = open.back().second;
          }
        } else if (c == ',' && !open.empty() && open.back().first == '{') {
          mode = Mode::Key;
          dots = 0;
        }
        ++i;
        break;
    }
    // The caller only asks whether the limit is exceeded, so counting stops as soon as it is.
    // Beyond the limit the returned number is therefore not the true maximum.
    if (deepest > MAX_TOML_NESTING) break;
  }
  return deepest;
}

// Length of the UTF-8 sequence that starts with a byte of 0x80 or above at text[i]; 0 when it
// is not a valid one (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence_length(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms and those from 0xF5 up would pass
  // U+10FFFF. They match no branch, as do stray continuation bytes, and leave the length at 0.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // After 0xE0 a second byte below 0xA0 would spell a code point under U+0800, which needs only
    // two bytes. After 0xED one above 0x9F would spell a surrogate, U+D800 to U+DFFF.
    lo = c == 0xE0 ? 0xA0 : 0x80;
    hi = c == 0xED ? 0x9F : 0xBF;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // After 0xF0 a second byte below 0x90 would encode something under U+10000, and after 0xF4 one
    // above 0x8F would go past U+10FFFF.
    lo = c == 0xF0 ? 0x90 : 0x80;
    hi = c == 0xF4 ? 0x8F : 0xBF;
  }
  // The length test comes before the loop reads any following byte, so a sequence cut off by the
  // end of the text is refused and never read past.
  if (len == 0 || i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (cc < lo || cc > hi) : (cc < 0x80 || cc > 0xBF)) return 0;
  }
  return len;
}

// Checks the encoding alone, so control characters pass here, unlike in forbidden_bytes.
// SettingsText uses it before quoting, and toml_quoted turns control characters into escapes. An
// empty text is valid.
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

// What TOML forbids anywhere in a file: invalid UTF-8, control characters other than tab and
// a CR that does not end a line. The TOML library's error recovery can loop forever on such
// bytes inside a comment, so they are refused before it sees the text. Empty when clean.
std::string forbidden_bytes(const std::string& text) {
  const std::size_t n = text.size();
  // Kept only for the messages; lines are counted from 1 by their line feeds.
  std::size_t line = 1;
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n') {
        ++line;
      } else if (c == '\r') {
        // A carriage return as the very last byte is refused too. In a CR LF pair the CR passes
        // here and the LF raises the line count on the next round.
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
    // Stepping over the whole sequence keeps its continuation bytes from being judged as lead
    // bytes on the next round.
    i += len;
  }
  return {};
}

// Parses a whole document; where names it in messages (normally the file's path).
value parse_toml_text(std::string text, const std::string& where) {
  // The order is part of the protection: the bytes are checked first, then the nesting, and only
  // then does the recursive parser run. All three kinds of fault leave as a runtime_error with the
  // same opening words.
  const std::string bad_bytes = forbidden_bytes(text);
  if (!bad_bytes.empty()) fail("TOML syntax error in {}: {}", where, bad_bytes);
  if (toml_nesting_depth(text) > MAX_TOML_NESTING)
    fail("TOML syntax error in {}: tables, arrays and inline tables nested deeper than {} levels",
         where, MAX_TOML_NESTING);
  // The text is given up here, so any further check of it has to stand above this line.
  std::istringstream stream(std::move(text));
  try {
    return toml::parse(stream, where);
  } catch (const toml::syntax_error& e) {
    fail("TOML syntax error in {}: {}", where, e.what());
  }
}

// Parses the whole file; a syntax error is reported with the file's path in front. A file
// that cannot be read at all throws toml::file_io_error, so callers can tell the two apart.
value parse_toml_file(const fs::path& path) {
  const std::string where = path.string();
  // The error code keeps the file test from throwing a filesystem error. A missing file simply
  // counts as not regular and takes the same toml::file_io_error path as a directory.
  std::error_code ec;
  // Only regular files are read: a directory reads as an endless stream inside the TOML
  // library, and a device such as /dev/zero would never end here.
  if (!fs::is_regular_file(path, ec))
    throw toml::file_io_error("toml::parse: error opening file", where);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw toml::file_io_error("toml::parse: error opening file", where);
  // Read at most one byte past the limit, whatever size the file claims.
  std::string text(MAX_TOML_FILE_BYTES + 1, '\0');
  // Asking for more than the file holds ends in the eof and fail states, which is the normal case
  // here. Only the bad state means that reading itself went wrong.
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad()) throw toml::file_io_error("toml::parse: error reading file", where);
  // The buffer was allocated at full size, so it is cut to the bytes that arrived. Without this
  // the rest would be NUL characters, which forbidden_bytes refuses.
  text.resize(size_t(in.gcount()));
  // A file of exactly 16 MiB passes and one byte more does not. The words "larger than" in the
  // message are searched for by load_user_settings to explain the failure, so the two texts have
  // to change together.
  if (text.size() > MAX_TOML_FILE_BYTES)
    throw toml::file_io_error(fmt::format("toml::parse: file larger than {} bytes", MAX_TOML_FILE_BYTES), where);
  return parse_toml_text(std::move(text), where);
}

// ---- Typed lookups --------------------------------------------------------------------------
// A present key of the wrong type, or a "table" that is not one, throws the library's type error.

const value* find_key(const value& table, const char* key) {
  // The returned pointer refers into the document, so it is valid only while the document lives
  // and is not changed.
  if (!table.contains(key)) return nullptr;
  return &table.at(key);
}

// The result tells whether the key was present, and an absent key leaves the caller's value alone.
// Callers rely on this by passing fields that already hold their defaults. The other typed readers
// below work the same way.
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
  // The value has to be a TOML string: an unquoted 0x80010000 is a TOML integer and raises the
  // library's type error. The context text names the field when the string holds no usable hex.
  const value* v = find_key(table, key);
  if (v) out = parse_hex(v->as_string(), context);
  return v != nullptr;
}

// Unlike read_hex, a missing key throws here, from the library's own lookup.
uint32_t required_hex(const value& table, const char* key, const std::string& context) {
  return parse_hex(toml::find<std::string>(table, key), context);
}

// The file's path in front of a message, when the reader knows it (the front end names the
// file itself for the run-time block).
std::string prefix(const std::string& where) { return where.empty() ? std::string() : where + ": "; }

// A TOML integer stored in a 32-bit field. A value that would lose bits there is refused,
// never wrapped into one that passes a later check. `section` is written as it appears in
// the file ("[game]", "[[widescreen.cull.keep]]").
int64_t fit_i32(int64_t number, const std::string& where, const char* section, const char* key) {
  // Compared in 64 bits before any caller narrows the number. 2147483648 is refused here, where a
  // plain cast would have turned it into -2147483648.
  if (number < INT32_MIN || number > INT32_MAX)
    fail("{}{} {} = {} does not fit a 32-bit signed field ({}..{})", prefix(where), section, key, number, INT32_MIN,
         INT32_MAX);
  return number;
}

// The number comes back in 64 bits and the caller does the cast. 4294967295 passes and 4294967296
// is refused, where a cast alone would have made it 0.
int64_t fit_u32(int64_t number, const std::string& where, const char* section, const char* key) {
  if (number < 0 || number > int64_t(UINT32_MAX))
    fail("{}{} {} = {} does not fit a 32-bit unsigned field (0..{})", prefix(where), section, key, number,
         UINT32_MAX);
  return number;
}

// Fields whose own range test follows: any value that has a 32-bit form passes here, so a
// negative one still meets that test's message; only wider values are refused.
uint32_t fit_32(int64_t number, const std::string& where, const char* section, const char* key) {
  if (number < INT32_MIN || number > int64_t(UINT32_MAX))
    fail("{}{} {} = {} does not fit a 32-bit field", prefix(where), section, key, number);
  // A negative number comes back as its two's complement form: -1 becomes 0xFFFFFFFF. Unsigned
  // range tests then refuse it as too large, and callers that cast to int32_t get -1 back.
  return uint32_t(number);
}

void read_hex_list(const value& table, const char* key, const std::string& context,
                   std::vector<uint32_t>& out) {
  // Values are appended in file order with repeats kept, so a list that should replace defaults
  // has to be cleared by the caller first.
  const value* v = find_key(table, key);
  if (!v) return;
  for (const value& element : v->as_array()) out.push_back(parse_hex(element.as_string(), context));
}

// ---- game.toml sections ---------------------------------------------------------------------

struct LoadContext {
  // Both references belong to load_game_config, so a context must not outlive that call, and
  // pointers found through the document share its lifetime.
  const value& doc;
  GameConfig& cfg;
  std::string where;  // absolute configuration path, for messages
  // The executable's name as the file spells it, before it is joined to the root.
  // read_game_section fills it, and read_recompiler_first_group derives the default output stem
  // from it.
  std::string exe_value;
};

// Has to run first among the section readers. It needs cfg.project_root, already set by
// load_game_config, and it stores the executable's name for the recompiler section. [game] is
// preferred and [program] is looked at only when it is absent.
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
  if (read_integer(game, "players", players))
    cfg.players = int32_t(fit_i32(players, ctx.where, "[game]", "players"));
  // The "rom" key is consulted only when "exe" is absent, so a file with both uses "exe".
  if (!read_string(game, "exe", ctx.exe_value) && !read_string(game, "rom", ctx.exe_value))
    fail("{}: [game] missing 'exe' or 'rom' field", ctx.where);
  cfg.exe_path = under_root(cfg.project_root, ctx.exe_value);

  // The executable is read only when the file leaves one of these to its header.
  const bool all_given = game.contains("load_address") && game.contains("entry_pc") &&
                         game.contains("text_size") && game.contains("stack_base");
  // Stays as constructed when the file gives all four values; each fallback to the header below is
  // then skipped, because its key was found.
  PSXTrelvik::PS1Executable exe;
  if (!all_given) {
    // The parser's own message is dropped. A header that cannot be used matters only if
    // load_address or text_size is missing too, and those cases report it in their own words.
    std::string ignored;
    exe = PSXTrelvik::PS1ExeParser::parse_file(cfg.exe_path, ignored);
  }
  const bool header_usable = exe.valid;

  if (!read_hex(game, "load_address", "game.load_address", cfg.load_address)) {
    if (!header_usable)
      fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    cfg.load_address = exe.header.text_addr;
  }
  // Without a usable header the program is taken to start at its load address, so this has to
  // follow the step that settles load_address.
  if (!read_hex(game, "entry_pc", "game.entry_pc", cfg.entry_pc))
    cfg.entry_pc = header_usable ? exe.header.pc0 : cfg.load_address;
  if (!read_hex(game, "text_size", "game.text_size", cfg.text_size)) {
    if (!header_usable)
      fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    // Rounds the header's size up to a multiple of 4096: 0x1234 becomes 0x2000 and 0x2000 stays. A
    // size written in the file is used as it stands.
    cfg.text_size = (exe.header.text_size + 0xFFFu) & ~0xFFFu;
  }
  if (!read_hex(game, "stack_base", "game.stack_base", cfg.stack_base))
    cfg.stack_base =
        (header_usable && exe.header.saved_sp != 0) ? exe.header.saved_sp : DEFAULT_STACK_BASE;

  // When "discs" is present the single "disc" key is not read at all, even if the list is empty.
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
  // The flag records that the key was given, since the number alone could not tell a checksum of 0
  // from none.
  if (read_hex(game, "disc_crc", "game.disc_crc", cfg.disc_crc)) cfg.has_disc_crc = true;
  if (read_string(game, "disc_sha1", cfg.disc_sha1)) cfg.disc_sha1 = lower_ascii(cfg.disc_sha1);
}

void read_netplay_section(LoadContext& ctx) {
  const value* netplay = find_key(ctx.doc, "netplay");
  // The section is optional, and without it the defaults in the configuration stay.
  if (!netplay) return;
  GameConfig& cfg = ctx.cfg;
  NetplayDiscExpect& expect = cfg.netplay_expect;
  int64_t number = 0;

  read_bool(*netplay, "require_cue", expect.require_cue);
  if (read_integer(*netplay, "required_tracks", number))
    expect.required_tracks = int32_t(fit_i32(number, ctx.where, "[netplay]", "required_tracks"));
  if (read_integer(*netplay, "required_leadout_lba", number)) {
    // Set next to the value because 0 is an accepted number here and could not mark the field as
    // absent.
    expect.has_required_leadout_lba = true;
    expect.required_leadout_lba = uint32_t(fit_u32(number, ctx.where, "[netplay]", "required_leadout_lba"));
  }
  if (read_string(*netplay, "required_disc_fp", expect.required_disc_fp))
    expect.required_disc_fp = lower_ascii(expect.required_disc_fp);
  if (const value* fps = find_key(*netplay, "required_disc_fps")) {
    // These go into a list of the configuration itself, next to the single fingerprint kept in
    // netplay_expect. All are stored in lower case, whatever the file uses.
    for (const value& fp : fps->as_array())
      cfg.required_disc_fps.push_back(lower_ascii(fp.as_string()));
  }
  if (read_string(*netplay, "local_viewport", cfg.local_viewport)) {
    // Lower case first, so "Vertical_Split" is accepted and the stored word has one spelling. An
    // empty text is accepted as "not set".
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
      // Tests the value stored just above, so local_viewport has to be read before the aspect. An
      // empty aspect asks for nothing and passes without it.
      if (cfg.local_viewport.empty())
        fail("[netplay] local_viewport_aspect requires local_viewport");
    }
  }
}

void read_patches(LoadContext& ctx, const value& list) {
  // Two independent rules are kept over the whole list: no two patches share an id, and no two
  // touch the same physical instruction.
  std::set<std::string> ids;
  std::set<uint32_t> physical;
  for (const value& entry : list.as_array()) {
    RecompilerPatch patch;
    patch.id = toml::find<std::string>(entry, "id");
    patch.address = required_hex(entry, "address", "recompiler.patch.address");
    patch.expected = required_hex(entry, "expected", "recompiler.patch.expected");
    patch.replacement = required_hex(entry, "replacement", "recompiler.patch.replacement");
    read_string(entry, "note", patch.note);

    // The tests run after all required keys of the entry were read, so a missing or malformed key
    // is reported before an empty id or a misaligned address.
    if (patch.id.empty()) fail("recompiler.patch.id must not be empty");
    if (patch.address % 4 != 0)
      fail("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", ctx.where,
           patch.id, patch.address);
    if (!ids.insert(patch.id).second)
      fail("{}: duplicate [[recompiler.patch]] id '{}'", ctx.where, patch.id);
    // KUSEG, KSEG0 and KSEG1 views of one instruction are one site.
    const uint32_t phys = patch.address & 0x1FFFFFFFu;
    // 0x80010000 and 0xA0010000 both mask to 0x00010000, so the second one is refused although the
    // two texts differ.
    if (!physical.insert(phys).second)
      fail(
          "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
          "one site)",
          ctx.where, phys);
    // The address is stored as written, segment bits included. Code that compares sites has to
    // mask it again, as the configuration hash does.
    ctx.cfg.patches.push_back(std::move(patch));
  }
}

// Returns the [recompiler] table so that read_recompiler_second_group can continue with it; the
// reference points into ctx.doc. load_game_config reads two other sections in between, so a fault
// there is reported before one in the second group.
const value& read_recompiler_first_group(LoadContext& ctx) {
  GameConfig& cfg = ctx.cfg;
  const value* rec = find_key(ctx.doc, "recompiler");
  if (!rec) fail("{}: missing [recompiler] block", ctx.where);
  // One buffer serves several path keys. Each use is guarded by its own read, so a text left from
  // the key before is never taken for the next.
  std::string text;
  if (!read_string(*rec, "seeds", text)) fail("{}: [recompiler] missing 'seeds' field", ctx.where);
  cfg.seeds_path = under_root(cfg.project_root, text);
  if (read_string(*rec, "bios_thunks", text))
    cfg.bios_thunks_path = under_root(cfg.project_root, text);
  if (read_string(*rec, "bios_config", text))
    cfg.bios_config_path = under_root(cfg.project_root, text);
  // The default is set before the read, which leaves it alone when the key is absent.
  std::string out_dir = "generated";
  read_string(*rec, "out_dir", out_dir);
  cfg.out_dir = under_root(cfg.project_root, out_dir);
  read_bool(*rec, "strict", cfg.strict);
  // Only a word from the file is tested; the field's default is not compared. The comparison is
  // exact, so capitals are refused.
  if (read_string(*rec, "discovery", cfg.discovery) && cfg.discovery != "whole-image" &&
      cfg.discovery != "reachable")
    fail("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", ctx.where);
  // Only the last part of the executable's path counts: "disc/GAME.EXE" gives the stem "GAME".
  // This needs the name that read_game_section stored.
  if (!read_string(*rec, "out_stem", cfg.out_stem))
    cfg.out_stem = derive_out_stem(fs::path(ctx.exe_value).filename().string());
  if (const value* patches = find_key(*rec, "patch")) read_patches(ctx, *patches);
  return *rec;
}

// Takes up the table returned by the first group. Each list here is optional and appended to what
// the configuration holds.
void read_recompiler_second_group(LoadContext& ctx, const value& rec) {
  GameConfig& cfg = ctx.cfg;
  read_hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs",
                cfg.mod_function_entry_funcs);
  read_hex_list(rec, "hot_funcs", "recompiler.hot_funcs", cfg.hot_funcs);
  read_bool(rec, "load_charge_batch", cfg.load_charge_batch);
  read_hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs",
                cfg.load_charge_batch_funcs);
  // Switching batching on without naming functions applies it to the hot ones, so hot_funcs has to
  // be read before this. With batching off the list stays empty unless the file fills it.
  if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty())
    cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

// read_video_table reads the same key into the run-time block, so the value exists in both
// structures and both readers have to agree on its name.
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
  // These five keys go together: the file gives either all of them or none. They are counted
  // first, so a partial set gets one clear message and not a complaint about the first missing
  // key.
  static const char* const required[] = {"func", "counter_addr", "gpustat_ptr_addr",
                                         "timer1_ptr_addr", "timer1_cache_addr"};
  int present = 0;
  for (const char* key : required) present += query->contains(key) ? 1 : 0;
  // With none of the five present the table is passed over, and the event_horizon keys in it are
  // not read either.
  if (present == 0) return;
  // The number is the length of the list above, so a key added there has to be counted here as
  // well.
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

// ---- Widescreen tables ----------------------------------------------------------------------
// Every value here is a guest code site or guest datum of the title. Integers keep their low 32
// bits and range checks test those unsigned, so a negative number fails every range.

uint32_t low32(const value& v, const std::string& where, const char* section, const char* key) {
  return fit_32(v.as_integer(), where, section, key);
}

// Appends a [widescreen.cull] list of hex strings; an absent key leaves the list as it is.
void read_hex_list(const value& table, const char* key, std::vector<uint32_t>& out) {
  read_hex_list(table, key, fmt::format("widescreen.cull.{}", key), out);
}

// A required array of exactly three hex strings of [widescreen.cull.aspect_cone].
void read_hex_triple(const value& table, const std::string& where, const char* key,
                     std::array<uint32_t, 3>& out) {
  // All texts are collected before any is parsed, so a wrong count is reported before a malformed
  // entry. A missing key or an element that is not a string throws from the library.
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
  const uint32_t reg =
      table.contains(key) ? low32(table.at(key), where, "[[widescreen.cull.aspect_cone.sites]]", key) : fallback;
  if (reg >= 32)
    fail("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", where, key);
  return reg;
}

uint32_t read_hex_value(const value& table, const char* key) {
  // Absence gives 0, not the old value of the field. A caller that wants to keep a default has to
  // test for the key first, as read_bg2d does for its addresses.
  if (!table.contains(key)) return 0;
  return parse_hex(table.at(key).as_string(), fmt::format("widescreen.bg2d.{}", key));
}

uint32_t read_positive_u32(const value& table, const char* key, uint32_t fallback) {
  // The fallback is returned untested; only a number from the file has to lie in 1 to 4294967295.
  if (!table.contains(key)) return fallback;
  const int64_t number = table.at(key).as_integer();
  if (number < 1 || number > 0xFFFFFFFFll)
    fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
  return uint32_t(number);
}

// Tests a MIPS instruction word. SLTI and SLTIU are opcodes 0x0A and 0x0B, which share their upper
// five bits, 5. SLT and SLTU have opcode 0 and function codes 0x2A and 0x2B, so the mask leaves
// out the lowest bit.
bool is_slt_family(uint32_t word) {
  return (word >> 27) == 0x05u || (word & 0xFC00003Eu) == 0x0000002Au;
}

// Accepts ADDI or ADDIU from register zero, which is how a small constant is loaded. Example:
// 0x24020100 has opcode 9, source register 0 and immediate 256, so it passes; an immediate of 0 or
// 1024 does not.
bool is_small_angle_load(uint32_t word) {
  const uint32_t opcode = word >> 26;
  const uint32_t rs = (word >> 21) & 0x1Fu;
  const uint32_t imm = word & 0xFFFFu;
  return (opcode == 0x08u || opcode == 0x09u) && rs == 0 && imm >= 1 && imm <= 0x3FFu;
}

// Narrower than is_slt_family: only the signed forms pass, SLTI by its opcode and SLT by function
// code 0x2A. The mask also requires the five shift bits to be zero.
bool is_signed_slt(uint32_t word) {
  return (word >> 26) == 0x0Au || (word & 0xFC0007FFu) == 0x0000002Au;
}

void read_cull_keep(LoadContext& ctx, const value& list) {
  std::set<uint32_t> seen;
  for (const value& entry : list.as_array()) {
    WidescreenCullKeepSite site;
    site.address = required_hex(entry, "address", "widescreen.cull.keep.address");
    site.expected = required_hex(entry, "expected", "widescreen.cull.keep.expected");
    // Any value with a 32-bit form gets through here, so a result of -1 arrives as 0xFFFFFFFF and
    // is refused below with the message about 0 or 1.
    site.result = fit_32(toml::find<int64_t>(entry, "result"), ctx.where, "[[widescreen.cull.keep]]", "result");
    if (!is_slt_family(site.expected))
      fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", ctx.where);
    if (site.result > 1) fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", ctx.where);
    // The segment bits are masked off for the comparison only, so two views of one address count
    // as a duplicate while the stored site keeps the address as written.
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
    // The word the site is expected to hold is checked for its kind while the file is read, so an
    // entry written for another sort of instruction is refused here.
    if (!is_small_angle_load(site.expected))
      fail(
          "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, "
          "1023]",
          ctx.where);
    if (site.address % 4 != 0)
      fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", ctx.where, site.address);
    // The address has already passed the alignment test, so its low two bits are zero and the mask
    // only removes the segment bits.
    if (!seen.insert(site.address & 0x1FFFFFFCu).second)
      fail("{}: duplicate cull-angle address 0x{:08X}", ctx.where, site.address);
    ctx.cfg.cull_angle_sites.push_back(site);
  }
}

void read_aspect_cone_site(LoadContext& ctx, const value& entry, std::set<uint32_t>& seen) {
  // Supplies the register defaults for the site, so the table's own registers have to be stored
  // before any site is read. read_aspect_cone therefore reads its sites last.
  const WidescreenAspectCone& cone = ctx.cfg.aspect_cone;
  const std::string& where = ctx.where;
  // Called only for its error: an entry that is not a table stops here with the library's message.
  entry.as_table();
  WidescreenAspectConeSite site;
  site.address = required_hex(entry, "address", "widescreen.cull.aspect_cone.sites.address");
  site.expected = required_hex(entry, "expected", "widescreen.cull.aspect_cone.sites.expected");
  if (!is_signed_slt(site.expected))
    fail("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", where);
  // Decides whether the instruction carries its own threshold. For an SLTI such as 0x28420200 the
  // low 16 bits give 512.
  const bool slti = (site.expected >> 26) == 0x0Au;
  // An SLTI compares against its own immediate unless told otherwise; an SLT has none.
  if (entry.contains("cosine_threshold"))
    site.cosine_threshold =
        low32(entry.at("cosine_threshold"), where, "[[widescreen.cull.aspect_cone.sites]]", "cosine_threshold");
  else
    site.cosine_threshold = slti ? (site.expected & 0xFFFFu) : 0;
  // Also catches the two defaults that cannot serve: 0 for an SLT without a threshold, and an SLTI
  // immediate above 1023, which includes the negative ones because they are read unsigned.
  if (site.cosine_threshold < 1 || site.cosine_threshold > 1023)
    fail(
        "{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
        "required for SLT)",
        where);
  // Each register may be given for this site alone; an absent key takes the value of the
  // surrounding table.
  site.object_reg = read_register_index(entry, where, "object_reg", cone.object_reg);
  site.x_reg = read_register_index(entry, where, "x_reg", cone.x_reg);
  site.z_reg = read_register_index(entry, where, "z_reg", cone.z_reg);
  site.y_reg = read_register_index(entry, where, "y_reg", cone.y_reg);
  read_bool(entry, "queue_guard", site.queue_guard);
  if (site.address % 4 != 0)
    fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", where, site.address);
  if (!seen.insert(site.address & 0x1FFFFFFCu).second)
    fail("{}: duplicate aspect-cone address 0x{:08X}", where, site.address);
  ctx.cfg.aspect_cone.sites.push_back(site);
}

// Works in stages: single values, their ranges, the three-element arrays, the rules between them,
// and the sites at the end, which inherit registers from the table. The optional keys keep the
// defaults already in the configuration.
void read_aspect_cone(LoadContext& ctx, const value& table) {
  static const char* const kCone = "[widescreen.cull.aspect_cone]";
  const std::string& where = ctx.where;
  WidescreenAspectCone& cone = ctx.cfg.aspect_cone;
  table.as_table();
  cone.forward_addr =
      required_hex(table, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
  cone.object_type_offset = low32(toml::find(table, "object_type_offset"), where, kCone, "object_type_offset");
  cone.object_reg = low32(toml::find(table, "object_reg"), where, kCone, "object_reg");
  cone.x_reg = low32(toml::find(table, "x_reg"), where, kCone, "x_reg");
  cone.z_reg = low32(toml::find(table, "z_reg"), where, kCone, "z_reg");
  cone.y_reg = low32(toml::find(table, "y_reg"), where, kCone, "y_reg");
  if (table.contains("hysteresis_pixels"))
    cone.hysteresis_pixels = low32(table.at("hysteresis_pixels"), where, kCone, "hysteresis_pixels");
  if (table.contains("queue_reserve"))
    cone.queue_reserve = low32(table.at("queue_reserve"), where, kCone, "queue_reserve");

  // The ranges are tested once all single values are in, so a missing key is reported before a
  // value out of range. Negative numbers arrive here as large unsigned ones and fail.
  if (cone.object_type_offset > 0xFFFFu)
    fail("{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", where);
  if (cone.object_reg > 31 || cone.x_reg > 31 || cone.z_reg > 31 || cone.y_reg > 31)
    fail("{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", where);
  if (cone.hysteresis_pixels > 256 || cone.queue_reserve > 256)
    fail(
        "{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, "
        "256]",
        where);
  if (cone.forward_addr % 2 != 0)
    fail("{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", where);

  read_hex_triple(table, where, "queue_count_addrs", cone.queue_count_addrs);
  // Read as integers, while the two arrays around it hold hex strings. The count is checked before
  // any value is judged.
  std::vector<int64_t> capacities;
  for (const value& element : toml::find(table, "queue_capacities").as_array())
    capacities.push_back(fit_32(element.as_integer(), where, kCone, "queue_capacities"));
  if (capacities.size() != 3)
    fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", where,
         "queue_capacities");
  for (std::size_t i = 0; i < 3; ++i) {
    // The value went through an unsigned form, so the sign is read back from its top bit: -1
    // arrives as 4294967295 and is refused as negative. Numbers from 2147483648 up fall under the
    // same test.
    if (int32_t(uint32_t(capacities[i])) < 0)
      fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", where,
           "queue_capacities");
    cone.queue_capacities[i] = uint32_t(capacities[i]);
  }
  read_hex_triple(table, where, "queue_type_masks", cone.queue_type_masks);

  for (std::size_t i = 0; i < 3; ++i) {
    if (cone.queue_count_addrs[i] % 2 != 0)
      fail("{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned",
           where);
    if (cone.queue_capacities[i] < 1 || cone.queue_capacities[i] > 32767)
      fail("{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]",
           where);
    // The reserve has to be strictly smaller, so that at least one place is left in each queue:
    // with a capacity of 64, a reserve of 63 passes and 64 does not.
    if (cone.queue_reserve >= cone.queue_capacities[i])
      fail(
          "{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue "
          "capacity",
          where);
    // Collects the masks of the queues before this one. Masks 1, 2 and 4 pass; with 1, 2 and 3 the
    // third shares bits with 1 | 2 and is refused, so one type bit belongs to one queue at most.
    uint32_t earlier = 0;
    for (std::size_t k = 0; k < i; ++k) earlier |= cone.queue_type_masks[k];
    if (cone.queue_type_masks[i] & earlier)
      fail("{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", where);
  }

  const value* sites = find_key(table, "sites");
  // A cone without sites would have nothing to act on, so an empty list is refused like a missing
  // one.
  if (!sites || sites->as_array().empty())
    fail("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", where);
  // Shared by all sites of the cone, which is how a duplicate address is noticed across entries.
  std::set<uint32_t> seen;
  for (const value& entry : sites->as_array()) read_aspect_cone_site(ctx, entry, seen);
}

uint32_t read_guard(const value& cull, const char* key, const std::string& where) {
  // The caller has tested that the key exists; the lookup here would throw otherwise. A negative
  // number becomes a large one and fails the limit of 256.
  const uint32_t pixels = low32(cull.at(key), where, "[widescreen.cull]", key);
  if (pixels > 256) fail("{}: [widescreen.cull] {} must be in [0, 256]", where, key);
  return pixels;
}

void read_widescreen_cull_tables(LoadContext& ctx, const value& widescreen) {
  const value* block = find_key(widescreen, "cull");
  if (!block) return;
  const value& cull = *block;
  cull.as_table();
  GameConfig& cfg = ctx.cfg;
  using List = std::vector<uint32_t> GameConfig::*;
  // Pairs each key with the field it fills, so a further plain list needs only a line here to be
  // read. overlay_codegen_config_hash has a table of its own with other labels, which has to be
  // extended too if the list is to count in the hash.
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
    // Needed because read_hex_list only appends; without it the given values would be added to the
    // defaults.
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
    // The upper six bits are the MIPS opcode, and 0x0F is LUI, which loads the upper half of a
    // register.
    if ((site.expected >> 26) != 0x0Fu)
      fail("{}: [[widescreen.signed_x_bound]] expected must be LUI", ctx.where);
    if (!seen.insert(site.address & 0x1FFFFFFFu).second)
      fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", ctx.where, site.address);
    ctx.cfg.signed_x_bound_sites.push_back(site);
  }
}

void read_bg2d(GameConfig& cfg, const value& bg) {
  bg.as_table();
  // This and the six sites after it are overwritten even when the key is absent, which leaves them
  // 0.
  cfg.bg2d_count_site = read_hex_value(bg, "count_site");
  cfg.bg2d_startcol_site = read_hex_value(bg, "startcol_site");
  cfg.bg2d_startx_site = read_hex_value(bg, "startx_site");
  cfg.bg2d_stream_left_site = read_hex_value(bg, "stream_left_site");
  cfg.bg2d_stream_right_site = read_hex_value(bg, "stream_right_site");
  cfg.bg2d_bufbase_site = read_hex_value(bg, "bufbase_site");
  cfg.bg2d_cap_site = read_hex_value(bg, "cap_site");
  // The four addresses from here on have defaults worth keeping, so each is assigned only if its
  // key is present.
  if (bg.contains("layer_base")) cfg.bg2d_layer_base = read_hex_value(bg, "layer_base");
  if (bg.contains("ring_base")) cfg.bg2d_ring_base = read_hex_value(bg, "ring_base");
  if (bg.contains("map_size_addr")) cfg.bg2d_map_size_addr = read_hex_value(bg, "map_size_addr");
  if (bg.contains("layer_stride_addr"))
    cfg.bg2d_layer_stride_addr = read_hex_value(bg, "layer_stride_addr");
  cfg.bg2d_ring_cols = read_positive_u32(bg, "ring_cols", cfg.bg2d_ring_cols);
  cfg.bg2d_layer_count = read_positive_u32(bg, "layer_count", cfg.bg2d_layer_count);
  cfg.bg2d_layer_struct_stride =
      read_positive_u32(bg, "layer_struct_stride", cfg.bg2d_layer_struct_stride);
  cfg.bg2d_packet_cap = read_positive_u32(bg, "packet_cap", cfg.bg2d_packet_cap);
  // A power of two has a single bit set, so clearing its lowest set bit leaves nothing: 32 & 31 is
  // 0 and passes, 24 & 23 is 16 and is refused. The default goes through the same test.
  if ((cfg.bg2d_ring_cols & (cfg.bg2d_ring_cols - 1)) != 0)
    fail("widescreen.bg2d.ring_cols must be a power of two");
  cfg.bg2d_init_func = read_hex_value(bg, "init_func");
}

// [widescreen] and its sub-tables, in the order that decides which fault a file reports first:
// the top-level keys, [widescreen.cull], [widescreen.bg2d], [widescreen.backdrop], then
// [widescreen.dome].
void read_widescreen_tables(LoadContext& ctx) {
  const value* block = find_key(ctx.doc, "widescreen");
  if (!block) return;
  const value& ws = *block;
  ws.as_table();
  GameConfig& cfg = ctx.cfg;
  const std::string& where = ctx.where;

  read_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.sprite_tag_funcs);
  read_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr", cfg.sprite_anchor_addr);
  // An address of 0 counts as not given, so writing it out as zero does not satisfy the rule
  // either.
  if (!cfg.sprite_tag_funcs.empty() && cfg.sprite_anchor_addr == 0)
    fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", where);
  read_bool(ws, "hud_sprt_squash", cfg.hud_sprt_squash);
  read_bool(ws, "auto_ui_squash", cfg.auto_ui_squash);
  read_bool(ws, "full_2d", cfg.full_2d);
  read_bool(ws, "gte_game_mode", cfg.gte_game_mode);
  read_bool(ws, "precise_nclip", cfg.precise_nclip);

  // Comparing the two presence flags catches both one-sided cases with one test; with both or
  // neither present it passes.
  const bool has_gate_addr = ws.contains("gameplay_state_addr");
  if (has_gate_addr != ws.contains("gameplay_state_values"))
    fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together",
         where);
  if (has_gate_addr) {
    read_hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr", cfg.gameplay_state_addr);
    read_hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values",
                  cfg.gameplay_state_values);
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
    // The lower end has to be strictly below the upper one, so a range of two equal addresses is
    // refused as empty.
    if (cfg.nw_left_hud_packet_lo >= cfg.nw_left_hud_packet_hi)
      fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", where);
  }
  read_bool(ws, "nw_backdrop", cfg.nw_backdrop);
  read_bool(ws, "clear_reveal", cfg.clear_reveal);
  read_bool(ws, "nw_flat_backdrop", cfg.nw_flat_backdrop);
  read_bool(ws, "nw_phase_backdrop", cfg.nw_phase_backdrop);
  read_bool(ws, "nw_textured_edges", cfg.nw_textured_edges);
  if (ws.contains("nw_textured_edge_scale")) {
    const uint32_t scale = low32(ws.at("nw_textured_edge_scale"), where, "[widescreen]", "nw_textured_edge_scale");
    // 0 is allowed besides the range of 100 to 400. A negative number was turned into a large
    // unsigned one and fails the upper limit, so the cast to int32_t cannot change the value.
    if (scale != 0 && (scale < 100 || scale > 400))
      fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", where);
    cfg.nw_textured_edge_scale = int32_t(scale);
  }
  read_bool(ws, "nw_full_mirror", cfg.nw_full_mirror);
  if (const value* bounds = find_key(ws, "signed_x_bound")) read_signed_x_bounds(ctx, *bounds);
  read_bool(ws, "offer", cfg.offer);
  read_bool(ws, "offer_ultrawide", cfg.offer_ultrawide);
  read_bool(ws, "adaptive_view", cfg.adaptive_view);

  read_widescreen_cull_tables(ctx, ws);
  if (const value* bg = find_key(ws, "bg2d")) read_bg2d(cfg, *bg);
  if (const value* backdrop = find_key(ws, "backdrop")) {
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

// ---- Run-time block -------------------------------------------------------------------------

void read_localization(const value& doc, RuntimeConfig& rt) {
  const value* loc = find_key(doc, "localization");
  if (!loc) return;
  read_string(*loc, "language", rt.language);
  // Read after "language" into the same field, so "default" wins when both are present.
  // read_runtime_table runs later and its own language key replaces either.
  read_string(*loc, "default", rt.language);
  const value* languages = find_key(*loc, "languages");
  // A "languages" value that is not an array is passed over without an error, unlike the other
  // keys here.
  if (!languages || !languages->is_array()) return;
  for (const value& entry : languages->as_array()) {
    const value* code = find_key(entry, "code");
    if (!code) continue;
    RuntimeConfig::LanguageOption option;
    option.code = code->as_string();
    // The code stands in as the label, and the read after it replaces that only if the entry has a
    // label of its own.
    option.label = option.code;
    read_string(entry, "label", option.label);
    if (option.code.empty()) continue;
    rt.languages.push_back(std::move(option));
  }
}

// Serves the older single table and each entry of the newer list; the context text says which one
// a message means. The route is built in a local object and added to the list only after all tests
// have passed.
void read_warm_cd_route(RuntimeConfig& rt, const value& route, const std::string& context) {
  if (!route.contains("arm_lba") || !route.contains("lbas"))
    fail("{} arm_lba and lbas are required", context);
  RuntimeConfig::WarmCdRoute parsed;
  const int64_t arm = route.at("arm_lba").as_integer();
  // The upper limit is that of a signed 32-bit number, the same for the arming sector and for each
  // listed one.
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
    // Two routes clash only if both the arming sector and the first listed one agree. Taking the
    // first element of each list is allowed because empty lists were refused above, for the stored
    // routes as well.
    if (known.arm_lba == parsed.arm_lba && known.lbas.front() == parsed.lbas.front())
      fail("{} duplicates route arm {} / first LBA {}", context, parsed.arm_lba,
           parsed.lbas.front());
  }
  rt.warm_cd_routes.push_back(std::move(parsed));
}

void check_persist_dir(const std::string& dir) {
  constexpr const char* field = "runtime.overlay_capture_persist_dir";
  // A std::string can carry a NUL in its middle, and a C interface would stop there and see a
  // different, shorter path.
  if (dir.find('\0') != std::string::npos) fail("{} must not contain a NUL byte", field);
  if (!dir.empty()) {
    // Refuses a leading separator of either kind and a drive letter such as "C:", whatever the
    // platform, so one file is judged alike everywhere.
    const char first = dir[0];
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (first == '/' || first == '\\' || (dir.size() > 1 && dir[1] == ':' && letter))
      fail("{} must be project-relative", field);
  }
  // Walks the parts between separators. "a/../b" yields "a", ".." and "b" and is refused, while
  // "a..b" is a single part and passes. Letting the start equal the size covers an empty last
  // part, and the step past the end finishes the loop.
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
  // Both spellings are accepted: a hex string, or a TOML integer, which may itself be written in
  // hex.
  if (v.is_string()) {
    floor = parse_hex(v.as_string(), "runtime.overlay_region_floor");
  } else {
    const int64_t number = v.as_integer();
    if (number < 0 || number > 0xFFFFFFFFll)
      fail("[runtime] overlay_region_floor out of range {}: {}", range, number);
    floor = uint32_t(number);
  }
  // The range is tested on the physical address but the value is stored as written. 0x80010000 has
  // the physical address 0x10000, passes, and keeps its prefix.
  const uint32_t phys = floor & 0x1FFFFFFFu;
  if (phys < 0x10000u || phys > 0x1FFFFFu)
    fail("[runtime] overlay_region_floor out of range {}: 0x{:08X}", range, floor);
  rt.overlay_region_floor = floor;
  rt.has_overlay_region_floor = true;
}

// Reads keys in a fixed order, which decides the fault that is reported first. The has_ flags
// record that the file gave a key, since a value equal to the default could not show it. Messages
// name the section and not the file, because no path is passed in.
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
    // The word is compared and stored in lower case, so later code meets exactly two spellings.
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
  // The older table is read before the list, so its route is already stored when the list is
  // checked and an entry repeating it is refused.
  if (const value* old_route = find_key(t, "warm_cd_route")) {
    fmt::print(stderr,
               "psxtrelvik: warning: [runtime.warm_cd_route] is deprecated; use "
               "[[runtime.warm_cd_routes]]\n");
    // The older form must be a table; asking for one gives the library's own error otherwise.
    old_route->as_table();
    read_warm_cd_route(rt, *old_route, "[runtime.warm_cd_route]");
  }
  if (const value* routes = find_key(t, "warm_cd_routes")) {
    // The type is tested before the size, because asking a value that is not an array for its
    // elements would throw the library's error in place of this message. The limit of 16 counts
    // the list alone.
    if (!routes->is_array() || routes->as_array().empty() || routes->as_array().size() > 16)
      fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    const auto& list = routes->as_array();
    // The position in the messages starts at 0 for the first entry.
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
  // An empty command counts as not given, so the flag follows the text and not the mere presence
  // of the key.
  if (read_string(t, "overlay_autocompile_cmd", rt.overlay_autocompile_cmd))
    rt.has_overlay_autocompile_cmd = !rt.overlay_autocompile_cmd.empty();
  if (read_string(t, "overlay_autocompile_cmd_tcc", rt.overlay_autocompile_cmd_tcc))
    rt.has_overlay_autocompile_cmd_tcc = !rt.overlay_autocompile_cmd_tcc.empty();
  read_string(t, "overlay_backend", rt.overlay_backend);
  if (const value* floor = find_key(t, "overlay_region_floor")) read_region_floor(*floor, rt);
  read_hex_list(t, "overlay_native_block", "runtime.overlay_native_block", rt.overlay_native_block);
}

uint32_t read_timing_offset(const value& table, const char* key) {
  // Both callers test for the key first; the lookup throws if it is absent.
  const int64_t number = table.at(key).as_integer();
  if (number < 0 || number > 60) fail("[tambrel_timing] {} out of range (0..60): {}", key, number);
  return uint32_t(number);
}

void read_tambrel_timing(const value& doc, RuntimeConfig& rt) {
  const value* timing = find_key(doc, "tambrel_timing");
  if (!timing) return;
  timing->as_table();
  // Set as soon as the table exists, even an empty one.
  rt.has_tambrel_timing = true;
  if (read_string(*timing, "mode", rt.tambrel_mode)) rt.tambrel_mode = lower_ascii(rt.tambrel_mode);
  if (timing->contains("extra_early"))
    rt.tambrel_extra_early = read_timing_offset(*timing, "extra_early");
  if (timing->contains("extra_late"))
    rt.tambrel_extra_late = read_timing_offset(*timing, "extra_late");
}

// Index of word in words, or -1; the comparison is exact.
template <std::size_t N>
int word_index(const std::string& word, const char* const (&words)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    // The position found is the number that gets stored, so each list of words doubles as the
    // numbering of its setting.
    if (word == words[i]) return int(i);
  }
  return -1;
}

// Order matters in these three lists: a word's position is the stored value, and settings_text
// spells the words out again from the same numbers. New words belong at the end, and there too.
const char* const kFilterWords[] = {"nearest", "bilinear", "sharp", "bicubic"};
const char* const kRendererWords[] = {"software", "opengl", "vulkan"};
const char* const kCrtWords[] = {"raw", "crt", "composite", "trinitron"};

// 1 on, 0 immediate, -1 adaptive; 2 for a word that is none of these.
int vsync_from_word(const std::string& word) {
  if (word == "on" || word == "vsync") return 1;
  if (word == "off" || word == "immediate") return 0;
  if (word == "adaptive") return -1;
  // A value outside the three modes, since -1 already means adaptive and cannot signal an error.
  return 2;
}

// An absent key leaves the run-time default. Numbers are tested at full width before they are
// narrowed, so an oversized value meets the range message and never wraps into the range.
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
    const int i = word_index(word, kFilterWords);
    // Shares the word list of the movie filter, but only its first two entries are allowed:
    // "sharp" is found at position 2 and still refused.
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
  // Has to be written as a float: the library's accessor throws for an integer, so 2.0 is accepted
  // and 2 is not.
  if (const value* v = find_key(t, "pgxp_tolerance")) rt.pgxp_tolerance = v->as_floating();
  if (read_string(t, "crt_filter", word)) {
    const int i = word_index(word, kCrtWords);
    if (i < 0)
      fail("[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", word);
    rt.crt_filter = uint32_t(i);
  }
  read_bool(t, "scanlines", rt.scanlines);
  // A strength outside the range is moved to its nearest end, so 1.7 becomes 1.0, where most other
  // keys of this table refuse a bad value.
  if (const value* v = find_key(t, "scanline_strength"))
    rt.scanline_strength = std::clamp(v->as_floating(), 0.0, 1.0);
  read_bool(t, "auto_skip_fmv", rt.auto_skip_fmv);
  read_bool(t, "offer_skip_fmv", rt.offer_skip_fmv);
  // The file name is left empty because this reader does not know it. Going through the 32-bit
  // form lets an address or id be written either way: -1 and 4294967295 are both stored as -1.
  if (read_integer(t, "fmv_skip_total_table", number))
    rt.fmv_skip_total_table = int32_t(fit_32(number, "", "[video]", "fmv_skip_total_table"));
  if (read_integer(t, "fmv_skip_movie_id", number))
    rt.fmv_skip_movie_id = int32_t(fit_32(number, "", "[video]", "fmv_skip_movie_id"));
  if (read_integer(t, "fmv_skip_end_total", number))
    rt.fmv_skip_end_total = int32_t(fit_32(number, "", "[video]", "fmv_skip_end_total"));
  read_bool(t, "fmv_skip_no_xa", rt.fmv_skip_no_xa);
  if (read_integer(t, "fmv_skip_no_xa_hold", number)) {
    const int32_t hold = int32_t(fit_32(number, "", "[video]", "fmv_skip_no_xa_hold"));
    if (hold < 4 || hold > 3600)
      fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    rt.fmv_skip_no_xa_hold = hold;
  }
  read_bool(t, "low_latency_input", rt.low_latency_input);
  if (read_string(t, "vsync", word)) {
    const int mode = vsync_from_word(word);
    if (mode == 2)
      fail("[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}", word);
    rt.vsync = mode;
  }
  read_bool(t, "frame_interpolation", rt.frame_interpolation);
  if (read_integer(t, "frame_interpolation_fps", number)) {
    const int32_t fps = int32_t(fit_32(number, "", "[video]", "frame_interpolation_fps"));
    // Numbers above 2147483647 have turned negative by the cast and fail here as well. Zero stands
    // for the display's own rate, as the message says.
    if (fps != 0 && fps < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
    rt.frame_interpolation_fps = fps;
  }
  read_bool(t, "offer_frame_interpolation", rt.offer_frame_interpolation);
  // parse_aspect_ratio writes the two numbers only on success, and a failure ends the load at
  // once.
  if (read_string(t, "aspect_ratio", word) &&
      !parse_aspect_ratio(word, &rt.aspect_num, &rt.aspect_den))
    fail(
        "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
        "\"4:3\", \"16:9\"): {}",
        word);
}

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

uint32_t read_stick_zone(const value& table, const char* key) {
  // The callers have made sure that the key exists. The range is that of one direction of a signed
  // 16-bit stick axis.
  const int64_t number = table.at(key).as_integer();
  if (number < 0 || number > 32767)
    fail("[controller] {} out of range (0..32767): {}", key, number);
  return uint32_t(number);
}

void read_controller_table(const value& doc, RuntimeConfig& rt) {
  const value* block = find_key(doc, "controller");
  if (!block) return;
  const value& t = *block;
  bool flag = false;
  std::string word;
  int64_t number = 0;
  // Turns the older yes/no keys into the same mode numbers that the word keys give.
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
  // Comes after the yes/no keys of both players, so default_mode = "digital" overrides p1_analog =
  // true. Only p1_mode and p2_mode, read below, can still change a single player. A word that is
  // not recognised gives analog, and "hybrid" throws.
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
  // An empty device name is stored but counts as not given.
  if (read_string(t, "p1_device", rt.p1_device)) rt.has_p1_device = !rt.p1_device.empty();
  if (read_string(t, "p2_device", rt.p2_device)) rt.has_p2_device = !rt.p2_device.empty();
  read_bool(t, "lock_mode", rt.lock_mode);
  read_bool(t, "lock_device", rt.lock_device);
  if (t.contains("deadzone")) {
    rt.deadzone = read_stick_zone(t, "deadzone");
    rt.has_deadzone = true;
  }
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

// ---- BIOS profile ---------------------------------------------------------------------------

void read_bios_program(const value& doc, BiosProfile& p, const std::string& where,
                       std::string& image_name) {
  // The mirror image of read_game_section: here [program] comes before [game], and "rom" before
  // "exe".
  const value* block = find_key(doc, "program");
  if (!block) block = find_key(doc, "game");
  if (!block) fail("{}: missing [program] (or [game]) block", where);
  const value& prog = *block;
  p.name = toml::find<std::string>(prog, "name");
  read_string(prog, "id", p.id);
  if (!read_string(prog, "rom", image_name) && !read_string(prog, "exe", image_name))
    fail("{}: [program] missing 'rom' or 'exe' field", where);
  p.image_path = resolve_bios_rom(under_root(p.project_root, image_name));
  // Load address and size are required, since this reader consults no header to fill them in.
  p.load_address = required_hex(prog, "load_address", "program.load_address");
  // The default has to be in place before the optional read, which then replaces it only if the
  // key exists.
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
  // The mask is only checked and not stored: the key may state 0x1FFFFFFF or be left out, and any
  // other value is refused.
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
    // The word becomes a yes/no field. It is checked against both allowed spellings first, so a
    // misspelt "ram" is reported and not taken for "rom".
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
  // The same rule as for games: the image's file name without a .bin or .exe ending, taken from
  // the name that read_bios_program handed over.
  if (!read_string(rec, "out_stem", p.out_stem))
    p.out_stem = derive_out_stem(fs::path(image_name).filename().string());

  if (const value* vectors = find_key(rec, "bios_vectors")) {
    for (const value& entry : vectors->as_array()) {
      BiosVector v;
      v.ram_addr = required_hex(entry, "ram_addr", "bios_vectors.ram_addr");
      v.index_reg = int32_t(uint32_t(toml::find<int64_t>(entry, "index_reg")));
      v.table_rom_addr = required_hex(entry, "table_rom_addr", "bios_vectors.table_rom_addr");
      v.table_count = int32_t(uint32_t(toml::find<int64_t>(entry, "table_count")));
      // The only optional field of a vector; without the key the address keeps its default.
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
  // An entry contributes just its RAM address, so the list holds plain numbers and not records.
  if (const value* slots = find_key(rec, "install_slots")) {
    for (const value& entry : slots->as_array())
      p.install_slots.push_back(required_hex(entry, "ram_addr", "install_slots.ram_addr"));
  }
  // Either address may be missing, in which case the profile keeps its default for it.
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
  // Searches upward for the nearest directory that holds one of the markers.
  fs::path dir = start;
  // At most eight directories are looked at, the starting one included, so a file deep inside an
  // unrelated tree does not search all the way up.
  for (int level = 0; level < 8; ++level) {
    for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"}) {
      std::error_code ec;
      // The error code form treats a directory that cannot be looked into as having no marker and
      // goes on.
      if (fs::exists(dir / marker, ec)) return dir;
    }
    const fs::path parent = dir.parent_path();
    // The parent of the top directory is that directory itself, which ends the walk before the
    // limit.
    if (parent == dir) break;
    dir = parent;
  }
  // With no marker found, the directory of the configuration file serves as the root and relative
  // paths are taken from there.
  return start;
}

// The strict form for game.toml: "hybrid" throws so that the file's author sees it, while any
// other unknown word quietly gives the fallback. Case does not matter.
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

// The lenient form for the player's own file: "hybrid" is read as analog and nothing throws, so
// one word cannot stop the settings from loading.
int pad_mode_from_settings_string(const std::string& word, int fallback) {
  const std::string w = lower_ascii(word);
  if (w == "hybrid" || w == "analog") return PAD_MODE_ANALOG;
  if (w == "digital") return PAD_MODE_DIGITAL;
  return fallback;
}

const char* pad_mode_to_string(int mode) {
  // Any number other than the digital mode gives "analog", so there is always a word to show or
  // write.
  return mode == PAD_MODE_DIGITAL ? "digital" : "analog";
}

RuntimeConfig parse_runtime_block(const toml::value& doc, const fs::path& project_root) {
  // The order has one effect on values: the localization section comes before [runtime], so a
  // language given in [runtime] has the last word. Sections that are absent leave the defaults of
  // the structure.
  RuntimeConfig rt;
  read_localization(doc, rt);
  read_runtime_table(doc, project_root, rt);
  read_tambrel_timing(doc, rt);
  read_video_table(doc, rt);
  read_audio_table(doc, rt);
  read_controller_table(doc, rt);
  return rt;
}

// The path is made absolute first, because the messages, the search for the project root and all
// relative values depend on it. Any fault leaves as an exception, so a returned configuration went
// through all the section readers.
GameConfig load_game_config(const fs::path& path) {
  GameConfig cfg;
  cfg.config_path = make_absolute(path);
  const std::string where = cfg.config_path.string();
  std::error_code ec;
  // Only a file that is truly missing gets this message. Other trouble, such as a directory under
  // that name, goes on to parse_toml_file and comes back as toml::file_io_error.
  if (fs::status(cfg.config_path, ec).type() == fs::file_type::not_found)
    fail("game config not found: {}", where);
  // Has to precede the section readers, since under_root joins the paths they read to this
  // directory.
  cfg.project_root = find_project_root(cfg.config_path);
  const value doc = parse_toml_file(cfg.config_path);

  // The context refers to these locals and does not copy them, so what the readers store goes
  // straight into the configuration returned below.
  LoadContext ctx{doc, cfg, where, {}};
  read_game_section(ctx);
  read_netplay_section(ctx);
  // The table found by the first group is kept for the second one and stays valid because the
  // document lives to the end of this function.
  const value& rec = read_recompiler_first_group(ctx);
  read_video_offer(ctx);
  read_data_shards(ctx);
  read_recompiler_second_group(ctx, rec);
  read_load_accel(ctx);
  read_widescreen_tables(ctx);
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

  // Tested right after parsing, so a preference block in a BIOS profile is reported before
  // anything missing from the rest of the file.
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
  // Carries the image name, as the file spells it, from the program reader to the recompiler
  // reader for the default output stem.
  std::string image_name;
  read_bios_program(doc, p, where, image_name);
  read_bios_recompiler(doc, p, where, image_name);
  return p;
}

// ---- Writing files whole --------------------------------------------------------------------

bool replace_file_contents(const fs::path& path, const std::string& bytes, std::string& error) {
  std::error_code ec;
  fs::path target = path;
  // Through a link the file it names is replaced and the link stays.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    // Also resolves a link whose target does not exist yet. If resolving fails, the path itself
    // stays the target.
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  // The temporary file is created next to the target, because a rename cannot cross from one file
  // system to another.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat old_stat;
  // Follows the link like the writing does, so the permissions copied below are those of the real
  // file.
  const bool existed = ::stat(target.c_str(), &old_stat) == 0;

  // The process number and this running counter make the name distinct, and the exclusive open
  // settles any clash that is left.
  static unsigned s_temp_counter = 0;
  fs::path temp;
  int fd = -1;
  // Only a name already taken is worth another try, with the next counter value. Any other error,
  // such as a directory without write permission, would repeat and ends the loop.
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    temp = dir / fmt::format(".{}.tmp-{}-{}", target.filename().string(), long(::getpid()),
                             s_temp_counter++);
    // Mode 0666 is reduced by the process's umask, which gives a new file the usual permissions.
    // The exclusive flag makes the open fail on an existing name, so a foreign file is never
    // written into.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error =
        fmt::format("cannot create a temporary file in {}: {}", dir.string(), std::strerror(errno));
    return false;
  }
  auto give_up = [&](const char* step) {
    // Saved first, because closing and unlinking may change errno before the message is built.
    const int err = errno;
    // The descriptor is -1 once it has been closed, so a late failure does not close it a second
    // time.
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    error = fmt::format("{} {}: {}", step, temp.string(), std::strerror(err));
    return false;
  };
  // The replacement keeps the permissions of the file it replaces.
  if (existed) (void)::fchmod(fd, old_stat.st_mode & 07777);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  // A write may accept fewer bytes than offered, so the loop advances by what was taken and tries
  // again after an interrupting signal. An empty text skips it and leaves an empty file.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up("cannot write");
    }
    data += n;
    left -= std::size_t(n);
  }
  // The data has to reach the disk before the rename. Otherwise a crash could leave the new name
  // pointing at a file whose content was never stored.
  if (::fsync(fd) != 0) return give_up("cannot flush");
  const int closed = ::close(fd);
  // Cleared before the result is looked at, because the descriptor is not to be closed again even
  // if closing reported an error.
  fd = -1;
  if (closed != 0) return give_up("cannot close");
  // The rename swaps the file in one step: a reader sees either the whole old text or the whole
  // new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up("cannot rename");
  // Make the rename itself durable; a directory that cannot be synced changes nothing above.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

// ---- Aspect ratio ---------------------------------------------------------------------------

namespace {

// A whole decimal int as the standard conversion reads it (leading blanks and a sign allowed),
// which must take the whole text.
bool parse_whole_int(const std::string& text, int32_t& out) {
  if (text.empty()) return false;
  // strtol only sets errno on an error and never clears it, so an old value would look like an
  // overflow.
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  // The end pointer has to reach the end of the text: "16x" and "16 " are refused, and so is a
  // text with a NUL inside. The limits are tested as well because long can be wider than 32 bits.
  if (end == text.c_str() || end != text.c_str() + text.size() || errno == ERANGE ||
      number < INT32_MIN || number > INT32_MAX)
    return false;
  out = int32_t(number);
  return true;
}

}  // namespace

// Both sides must be whole numbers around one colon. In "1:2:3" the second part is "2:3", which
// parse_whole_int refuses.
bool parse_aspect_ratio(const std::string& text, int32_t* num, int32_t* den) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  int32_t w = 0, h = 0;
  if (!parse_whole_int(text.substr(0, colon), w) || !parse_whole_int(text.substr(colon + 1), h))
    return false;
  // The limits also keep the products of the next test small, so they cannot overflow.
  if (w < 1 || w > 99 || h < 1 || h > 99) return false;
  // Compares fractions by cross-multiplying, without rounding. 5:4 gives 15 < 16 and is too
  // narrow; 16:9 passes; 32:9 gives 288 on both sides and is just allowed.
  if (3 * w < 4 * h || 9 * w > 32 * h) return false;
  // Written only after all tests have passed, so a refused text leaves the caller's numbers alone.
  // Either pointer may be null.
  if (num) *num = w;
  if (den) *den = h;
  return true;
}

// ---- Configuration hash for compiled overlays -----------------------------------------------

namespace {

// 32-bit FNV-1a from a fixed start, with the composite steps the cache name is built from.
class ConfigHash {
 public:
  // The byte goes in by exclusive or before the multiplication, which is the 1a order; the product
  // wraps at 32 bits.
  void byte(uint8_t b) { h_ = (h_ ^ b) * 16777619u; }
  void name(const char* text) {
    for (; *text; ++text) byte(uint8_t(*text));
    // The closing zero marks where a name ends, so "ab" followed by "c" does not feed the same
    // bytes as "a" followed by "bc".
    byte(0);
  }
  void word(uint32_t v) {
    // The lowest byte goes first whatever the machine's byte order, so the same configuration
    // hashes alike everywhere.
    for (int i = 0; i < 4; ++i) byte(uint8_t(v >> (8 * i)));
  }
  void flag(bool b) { word(b ? 1u : 0u); }
  // A set of values: order and repeats in the file do not matter.
  void words(const char* label, const std::vector<uint32_t>& list) {
    name(label);
    std::vector<uint32_t> values = list;
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // The count is taken after repeats were removed and goes before the values, so a list's end is
    // fixed and values cannot slide into the next list unnoticed. An empty list still contributes
    // its label and a 0.
    word(uint32_t(values.size()));
    for (uint32_t v : values) word(v);
  }
  uint32_t result() const { return h_; }

 private:
  // Part of the result like the labels are: another start value would give other hashes for
  // unchanged configurations.
  uint32_t h_ = 0x8FA669A6u;
};

}  // namespace

// Reduces the fields listed here to one number. The sequence of the steps is part of the result,
// so moving, adding or renaming one changes the hash of a configuration that did not change.
// Fields not fed in have no influence on it.
uint32_t overlay_codegen_config_hash(const GameConfig& cfg) {
  ConfigHash h;
  using List = std::vector<uint32_t> GameConfig::*;
  // The labels go into the hash and differ from the TOML keys, so they must not be adjusted to
  // match those. The field pointers let one loop treat all lists as sets.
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
  // Sorting a copy makes the order of entries in the file irrelevant and leaves the configuration
  // itself as it was.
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
  // The result takes part in the ordering as well, so records that differ in any field have one
  // fixed order.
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
  // Address and expected word are enough to order the sites, because read_aspect_cone_site refuses
  // two sites with the same physical address.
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
  // The table's own values are hashed even if no cone was configured; then these are the defaults
  // and the same for each such configuration.
  for (uint32_t v : {cone.forward_addr, cone.object_type_offset, cone.object_reg, cone.x_reg,
                     cone.z_reg, cone.y_reg, cone.hysteresis_pixels, cone.queue_reserve})
    h.word(v);
  for (const auto* triple :
       {&cone.queue_count_addrs, &cone.queue_capacities, &cone.queue_type_masks}) {
    for (uint32_t v : *triple) h.word(v);
  }

  // Holds what identifies a patch for the hash. Its id and note are left out, so rewording them
  // changes nothing, and with the physical address 0x80010000 and 0xA0010000 count as the same
  // site.
  struct PatchKey {
    uint32_t phys, expected, replacement;
  };
  std::vector<PatchKey> patches;
  for (const RecompilerPatch& p : cfg.patches)
    patches.push_back({p.address & 0x1FFFFFFFu, p.expected, p.replacement});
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

  // Sorted but with repeats kept, unlike the lists above, so naming a function twice gives another
  // hash. If the file names none, this holds the hot functions copied in by the second recompiler
  // group.
  auto batch = cfg.load_charge_batch_funcs;
  std::sort(batch.begin(), batch.end());
  h.name("load_charge_batch");
  h.flag(cfg.load_charge_batch);
  h.word(uint32_t(batch.size()));
  for (uint32_t v : batch) h.word(v);
  return h.result();
}

// ---- settings.toml --------------------------------------------------------------------------

namespace {

// Indexed by player from 0, so entry 0 is "p1_...". The four tables are used for reading and for
// writing, which keeps the spelling of the keys the same in both directions.
const char* const kDevKeys[UserSettings::kPlayers] = {"p1_device", "p2_device", "p3_device",
                                                      "p4_device", "p5_device"};
const char* const kAnalogKeys[UserSettings::kPlayers] = {"p1_analog", "p2_analog", "p3_analog",
                                                         "p4_analog", "p5_analog"};
const char* const kModeKeys[UserSettings::kPlayers] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode",
                                                       "p5_mode"};
const char* const kDzKeys[UserSettings::kPlayers] = {"p1_deadzone", "p2_deadzone", "p3_deadzone",
                                                     "p4_deadzone", "p5_deadzone"};

// The player's own file never fails on one key: each getter answers only for a value of its
// type, and the caller drops values outside their range.
const value* setting(const value& table, const char* key) {
  // Expects a table: the lookup throws for anything else. section makes sure of that for the
  // sections, and the document itself is a table.
  return table.contains(key) ? &table.at(key) : nullptr;
}

bool get_bool(const value& table, const char* key, bool& out) {
  const value* v = setting(table, key);
  // The type is asked before the value is taken, so a mismatch gives a plain "no" and not the
  // library's exception. The other getters do the same.
  if (!v || !v->is_boolean()) return false;
  out = v->as_boolean();
  return true;
}

bool get_int(const value& table, const char* key, int64_t& out) {
  const value* v = setting(table, key);
  if (!v || !v->is_integer()) return false;
  out = v->as_integer();
  return true;
}

bool get_text(const value& table, const char* key, std::string& out) {
  const value* v = setting(table, key);
  if (!v || !v->is_string()) return false;
  out = v->as_string();
  return true;
}

void take_bool(const value& table, const char* key, uint8_t& has, bool& out) {
  // The flag is only ever raised here. A missing or unusable key leaves both the flag and the
  // default value as they were.
  if (get_bool(table, key, out)) has = 1;
}

// Range tested on the integer as written.
void take_int(const value& table, const char* key, int64_t lo, int64_t hi, uint8_t& has,
              int32_t& out) {
  int64_t number = 0;
  // A value outside the range is dropped, not moved to the nearest limit. Testing the 64-bit
  // number also keeps 4294967297 from being narrowed to 1 and accepted.
  if (!get_int(table, key, number) || number < lo || number > hi) return;
  out = int32_t(number);
  has = 1;
}

void take_text(const value& table, const char* key, uint8_t& has, std::string& out) {
  std::string text;
  // An empty text is treated like an absent key, so clearing a value in the file brings back the
  // default.
  if (!get_text(table, key, text) || text.empty()) return;
  out = std::move(text);
  has = 1;
}

void take_path(const value& table, const char* key, uint8_t& has, fs::path& out) {
  std::string text;
  if (!get_text(table, key, text) || text.empty()) return;
  out = fs::path(text);
  has = 1;
}

template <std::size_t N>
void take_word(const value& table, const char* key, const char* const (&words)[N], uint8_t& has,
               int32_t& out) {
  std::string text;
  if (!get_text(table, key, text)) return;
  // The word has to match exactly, capitals included. An unknown one is ignored, while the same
  // mistake in game.toml stops the load.
  const int i = word_index(text, words);
  if (i < 0) return;
  out = i;
  has = 1;
}

// The nearest candidate; on a tie the smaller one, since only a strictly nearer one replaces.
int32_t snap_to(int32_t v, std::initializer_list<int32_t> candidates) {
  // The candidates must not be empty and have to be listed in rising order for the tie rule to
  // hold. Example: 125 among 50, 100, 150 and 200 is 25 away from two of them and gives 100.
  int32_t best = *candidates.begin();
  // Distances are taken in 64 bits, since the difference of two 32-bit numbers can exceed 32 bits.
  int64_t best_distance = std::llabs(int64_t(v) - best);
  for (int32_t c : candidates) {
    const int64_t d = std::llabs(int64_t(v) - c);
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

const value* section(const value& doc, const char* name) {
  // A section name bound to something other than a table is passed over like an absent one.
  const value* v = setting(doc, name);
  return v && v->is_table() ? v : nullptr;
}

void read_settings_video(const value& t, UserSettings& s) {
  // A shorter list than kFilterWords, so "sharp" and "bicubic" are dropped for textures while they
  // remain valid for movies.
  const char* const texture_words[] = {"nearest", "bilinear"};
  int64_t number = 0;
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
  // Only a float; a NaN strength would reach the renderer as garbage, so it is dropped too.
  if (const value* v = setting(t, "scanline_strength");
      v && v->is_floating() && !std::isnan(v->as_floating())) {
    s.scanline_strength = std::clamp(v->as_floating(), 0.0, 1.0);
    s.has_scanline_strength = 1;
  }
  take_bool(t, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
  take_bool(t, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
  take_bool(t, "fast_boot", s.has_fast_boot, s.fast_boot);
  take_bool(t, "bios_hle", s.has_bios_hle, s.bios_hle);
  bool flag = false;
  // Takes a number from 0 to 2 or a plain true or false. Any other number becomes 0 but still
  // counts as given.
  if (get_int(t, "fullscreen", number)) {
    const int32_t mode = int32_t(uint32_t(number));
    s.fullscreen = (mode >= 0 && mode <= 2) ? mode : 0;
    s.has_fullscreen = 1;
  } else if (get_bool(t, "fullscreen", flag)) {
    s.fullscreen = flag ? 1 : 0;
    s.has_fullscreen = 1;
  }
  take_bool(t, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
  if (get_text(t, "vsync", text)) {
    const int mode = vsync_from_word(text);
    // 2 is the answer for an unknown word, which leaves the setting untouched.
    if (mode != 2) {
      s.vsync = mode;
      s.has_vsync = 1;
    }
  }
  take_bool(t, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
  if (get_int(t, "frame_interpolation_fps", number)) {
    const int32_t fps = int32_t(uint32_t(number));
    if (fps == 0 || fps >= 90) {
      s.frame_interpolation_fps = fps;
      s.has_frame_interpolation_fps = 1;
    }
  }
  // The two numbers are changed only if the text is a valid ratio, so no half-read value can
  // remain without its flag.
  if (get_text(t, "aspect_ratio", text) && parse_aspect_ratio(text, &s.aspect_num, &s.aspect_den))
    s.has_aspect_ratio = 1;
  take_bool(t, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
  take_bool(t, "rewind", s.has_rewind, s.rewind);
  if (get_int(t, "rewind_depth", number)) {
    // Any integer is accepted and moved to the nearest offered step. A depth of 120 becomes 100,
    // and an interval of 6 lies between 4 and 8 and becomes 4.
    s.rewind_depth = snap_to(int32_t(uint32_t(number)), {50, 100, 150, 200});
    s.has_rewind_depth = 1;
  }
  if (get_int(t, "rewind_interval", number)) {
    s.rewind_interval = snap_to(int32_t(uint32_t(number)), {1, 4, 8, 12, 15});
    s.has_rewind_interval = 1;
  }
}

void read_settings_controller(const value& t, UserSettings& s) {
  for (int p = 0; p < UserSettings::kPlayers; ++p) {
    take_text(t, kDevKeys[p], s.has_device[p], s.device[p]);
    bool analog = false;
    // The yes/no key is read first and the mode word after it, so the word wins when the file has
    // both. Unknown words count as analog.
    if (get_bool(t, kAnalogKeys[p], analog)) {
      s.pad_mode[p] = analog ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
      s.has_pad_mode[p] = 1;
    }
    std::string word;
    if (get_text(t, kModeKeys[p], word)) {
      s.pad_mode[p] = pad_mode_from_settings_string(word, PAD_MODE_ANALOG);
      s.has_pad_mode[p] = 1;
    }
    take_int(t, kDzKeys[p], 0, 32767, s.has_player_deadzone[p], s.player_deadzone[p]);
  }
  take_bool(t, "multitap", s.has_multitap, s.multitap);
  take_bool(t, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
  take_int(t, "deadzone", 0, 32767, s.has_deadzone, s.deadzone);
  // The older single dead zone stands for every player that has none of its own.
  if (s.has_deadzone) {
    // Runs after the loop over the players, whose flags it needs. With deadzone = 5000 and
    // p1_deadzone = 2000, player one keeps 2000 and the others get 5000.
    for (int p = 0; p < UserSettings::kPlayers; ++p) {
      if (!s.has_player_deadzone[p]) {
        s.player_deadzone[p] = s.deadzone;
        s.has_player_deadzone[p] = 1;
      }
    }
  }
}

// Each section is optional and read on its own, so a fault in one does not cost the player the
// others. Fields that were not found keep the values of the UserSettings constructor or their own
// defaults.
void read_settings(const value& doc, UserSettings& s) {
  int64_t number = 0;
  if (const value* t = section(doc, "video")) read_settings_video(*t, s);
  if (const value* t = section(doc, "audio")) {
    take_bool(*t, "spu_hq", s.has_spu_hq, s.spu_hq);
    if (get_int(*t, "frequency", number)) {
      const int32_t hz = int32_t(uint32_t(number));
      // Only these four rates are accepted; another number is ignored and the default stays.
      if (hz == 32000 || hz == 32040 || hz == 44100 || hz == 48000) {
        s.frequency = hz;
        s.has_frequency = 1;
      }
    }
  }
  if (const value* t = section(doc, "hotkeys")) {
    take_int(*t, "rewind_pad", 0, 2098151, s.has_rewind_pad, s.rewind_pad);
    take_int(*t, "save_state_menu_pad", 0, 2098151, s.has_save_state_menu_pad,
             s.save_state_menu_pad);
  }
  if (const value* t = section(doc, "launcher"))
    take_bool(*t, "skip_launcher", s.has_skip_launcher, s.skip_launcher);
  if (const value* t = section(doc, "netplay")) {
    take_text(*t, "player_name", s.has_player_name, s.player_name);
    take_text(*t, "lobby_url", s.has_lobby_url, s.lobby_url);
  }
  if (const value* t = section(doc, "bios")) take_path(*t, "path", s.has_bios_path, s.bios_path);
  if (const value* t = section(doc, "disc")) {
    take_path(*t, "path", s.has_disc_path, s.disc_path);
    if (get_int(*t, "selected", number)) {
      // The selection counts from 1, so zero and negative numbers are raised to 1 and still count
      // as given.
      s.disc_selected = std::max<int32_t>(int32_t(uint32_t(number)), 1);
      s.has_disc_selected = 1;
    }
  }
  if (const value* t = section(doc, "memcard")) {
    take_path(*t, "dir", s.has_memcard_dir, s.memcard_dir);
    take_path(*t, "card1", s.has_memcard_card1, s.memcard_card1);
    take_path(*t, "card2", s.has_memcard_card2, s.memcard_card2);
    take_bool(*t, "enable1", s.has_memcard_enable1, s.memcard_enable1);
    take_bool(*t, "enable2", s.has_memcard_enable2, s.memcard_enable2);
  }
  if (const value* t = section(doc, "localization"))
    take_text(*t, "language", s.has_language, s.language);
  if (const value* t = section(doc, "tambrel_timing")) {
    std::string mode;
    if (get_text(*t, "mode", mode)) {
      static const char* const modes[] = {"stock", "off", "medium", "permissive", "easy", "custom"};
      // Put in lower case before the lookup, so this word may be written in any case, unlike the
      // words of the video section.
      mode = lower_ascii(mode);
      if (word_index(mode, modes) >= 0) {
        s.tambrel_mode = mode;
        s.has_tambrel_mode = 1;
      }
    }
    take_int(*t, "extra_early", 0, 60, s.has_tambrel_extra_early, s.tambrel_extra_early);
    take_int(*t, "extra_late", 0, 60, s.has_tambrel_extra_late, s.tambrel_extra_late);
  }
  if (const value* t = section(doc, "controller")) read_settings_controller(*t, s);
}

// A TOML basic string that reads back as the same bytes.
std::string toml_quoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Taken as unsigned, because a plain char may be negative for bytes of 0x80 and above; these
    // would then test as below 0x20 and be escaped one by one. As it is, UTF-8 text passes through
    // unchanged.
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
  // "%g" writes 1.0 as "1", which TOML reads as an integer, and read_settings_video would then
  // drop it; so it becomes "1.0". "0.35" and "1e-05" already read as floats, and the letter n
  // covers "nan" and "inf".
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
  // Writes the value as it stands, so it must already be valid TOML. Free text has to go through
  // the text method, which checks and quotes it.
  void line(const char* prefix, const std::string& value) {
    out_ += prefix;
    out_ += value;
    out_ += '\n';
  }
  void text(const char* prefix, const std::string& value, const char* what) {
    // The whole line is left out, so on the next load the key is simply absent and its default
    // applies. The rest of the file is still written.
    if (!is_valid_utf8(value)) {
      fmt::print(stderr, "psxtrelvik: settings: {} is not valid UTF-8 and was not saved to {}\n",
                 what, path_.string());
      return;
    }
    line(prefix, toml_quoted(value));
  }
  // Direct access to the buffer for the opening lines and for moving the finished text out.
  std::string& out() { return out_; }

 private:
  fs::path path_;
  std::string out_;
};

// Writes only fields whose has_ flag is set, so a default is not fixed in the file and can still
// come from elsewhere. What is written here has to be accepted by read_settings, which uses the
// same keys and words.
std::string settings_text(const fs::path& path, const UserSettings& s) {
  SettingsText w(path);
  std::string& out = w.out();
  out += "# psxtrelvik user settings - written by the launcher. Safe to hand-edit.\n";
  out += "# Overrides the bundled game.toml; the command line overrides this file.\n\n";
  // This heading and the audio one are written even with nothing under them; the other sections
  // appear only when they have a value.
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
  // Names each number by its position in kFilterWords, and a number beyond the list ends up as the
  // last word. A new word has to be added both there and here.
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
  // 0 is written as "immediate", which vsync_from_word reads back as 0 just like "off". Negative
  // values stand for adaptive.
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
  // Worked out before the heading, because an empty text is not written and would otherwise leave
  // a section without keys.
  const bool name = s.has_player_name && !s.player_name.empty();
  const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
  if (name || lobby) {
    w.heading("netplay");
    if (name) w.text("player_name = ", s.player_name, "[netplay] player_name");
    if (lobby) w.text("lobby_url = ", s.lobby_url, "[netplay] lobby_url");
  }
  if (s.has_bios_path) {
    w.heading("bios");
    // Written with forward slashes on each platform, so the path needs no escaped backslashes in
    // the file.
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
  // One flag of any player is enough to open the section, which is why all are gathered before the
  // heading is written.
  for (int p = 0; p < UserSettings::kPlayers; ++p)
    any_player = any_player || s.has_device[p] || s.has_pad_mode[p] || s.has_player_deadzone[p];
  if (any_player || s.has_deadzone || s.has_multitap || s.has_multitap_analog) {
    w.heading("controller");
    for (int p = 0; p < UserSettings::kPlayers; ++p) {
      if (s.has_device[p])
        w.text(fmt::format("{} = ", kDevKeys[p]).c_str(), s.device[p],
               fmt::format("[controller] {}", kDevKeys[p]).c_str());
      // The mode is saved under the word key alone. On reading that key has priority over the
      // yes/no one, so the saved mode is what comes back.
      if (s.has_pad_mode[p])
        w.line(fmt::format("{}   = ", kModeKeys[p]).c_str(),
               s.pad_mode[p] == PAD_MODE_DIGITAL ? "\"digital\"" : "\"analog\"");
      if (s.has_player_deadzone[p])
        w.line(fmt::format("{} = ", kDzKeys[p]).c_str(), num(s.player_deadzone[p]));
    }
    if (s.has_multitap) w.line("multitap  = ", toml_bool(s.multitap));
    if (s.has_multitap_analog) w.line("multitap_analog = ", toml_bool(s.multitap_analog));
    // The single key gets player one's value when there is one. On reading it reaches only players
    // that have no dead zone of their own, so the keys written above keep their effect.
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
  // The variable is a reference into the writer, so returning it by name would copy the text; the
  // writer is not used again after this.
  return std::move(out);
}

}  // namespace

// Fills the per-player arrays, whose values differ by player or need a loop. No has_ flag is set
// here, so these defaults are not written out by settings_text.
UserSettings::UserSettings() {
  for (int p = 0; p < kPlayers; ++p) {
    device[p] = p == 0 ? "keyboard" : "none";
    pad_mode[p] = PAD_MODE_ANALOG;
    player_deadzone[p] = 3277;
  }
}

UserSettings load_user_settings(const fs::path& path) { return load_user_settings(path, nullptr); }

// Always returns usable settings. Three outcomes can be told apart: a missing file gives plain
// defaults, a text that does not parse sets parse_failed, and a file that could not be read fills
// the reason, if the caller passed a place for it.
UserSettings load_user_settings(const fs::path& path, std::string* unreadable) {
  UserSettings settings;
  if (unreadable) unreadable->clear();
  if (path.empty()) return settings;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A path that cannot even be examined is treated like a missing file: defaults, and no reason
  // given.
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
    return settings;
  value doc;
  // The handler for unreadable files has to stand before the general one, which would catch that
  // exception too and mark a file that was never read as badly written.
  try {
    doc = parse_toml_file(path);
  } catch (const toml::file_io_error& e) {
    // Not read at all (no permission, a directory, an I/O error): nothing says the text is
    // wrong, so the file is not the reader's to judge.
    if (unreadable) {
      // Taken before anything else in the handler can change it. It is the last resort of the
      // chain below, after the file's kind and size have been considered.
      const int err = errno;
      *unreadable = status.type() == fs::file_type::directory ? "it is a directory"
                    : status.type() != fs::file_type::regular  ? "it is not a regular file"
                    : std::strstr(e.what(), "larger than")      ? "it is larger than a settings file can be"
                    : err != 0                                  ? std::strerror(err)
                                                                : "it could not be read";
    }
    return settings;
  } catch (const std::exception&) {
    // Marks that these are defaults standing in for a text that was read but not understood, which
    // differs from a file that does not exist.
    settings.parse_failed = 1;
    return settings;
  }
  // Runs outside the try block, since its getters test each value's type before taking it and pass
  // over what does not fit.
  read_settings(doc, settings);
  return settings;
}

bool save_user_settings(const fs::path& path, const UserSettings& settings) {
  std::error_code ec;
  // The result is not looked at: if the directory cannot be made, creating the temporary file
  // inside it fails next, and that error is the one reported.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::string error;
  // The whole text is built in memory before the file is touched, and a failed replacement leaves
  // the old file in place.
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
  // A failure other than a taken name ends the search and comes back in ec together with the name
  // that was tried.
  for (int n = 0; n < kMaxSetAside; ++n) {
    fs::path bad = path;
    bad += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
    // The no-replace flag makes the test and the move one step, so a file that appears under the
    // name at the last moment is not overwritten.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bad.c_str(), RENAME_NOREPLACE) == 0) return bad;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the no-replace rename: look first, then move.
      std::error_code probe;
      // A name that cannot be examined counts as taken, so doubt never leads to a replacement.
      if (fs::exists(bad, probe) || probe) continue;
      fs::rename(path, bad, ec);
      return bad;
    }
    ec = std::error_code(errno, std::generic_category());
    return bad;
  }
  // All names are in use: the file stays where it is, and its own path is returned along with the
  // error.
  ec = std::make_error_code(std::errc::file_exists);
  return path;
}

// ---- game_options.toml ----------------------------------------------------------------------

GameOptions load_game_options(const fs::path& path) {
  GameOptions result;
  if (path.empty()) return result;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
    return result;
  const value doc = parse_toml_file(path);
  const value* list = find_key(doc, "option");
  if (!list) return result;
  for (const value& entry : list->as_array()) {
    entry.as_table();
    GameOption option;
    option.name = toml::find<std::string>(entry, "name");
    option.address = parse_hex(toml::find<std::string>(entry, "addr"),
                               fmt::format("game_options [[option]] '{}' addr", option.name));
    // Accepts any number with a 32-bit form, so that a negative or large size meets the message
    // naming the option and not the one about the field's width.
    const int32_t size = int32_t(fit_32(toml::find<int64_t>(entry, "size"), path.string(), "[[option]]", "size"));
    if (size != 1 && size != 2)
      fail("game_options [[option]] '{}' size must be 1 or 2: {}", option.name, size);
    option.size = size;
    if (entry.contains("init_store_pc"))
      option.init_store_pc = parse_hex(entry.at("init_store_pc").as_string(),
                                       fmt::format("game_options '{}' init_store_pc", option.name));
    // A range exists only if "max" is given. "min" is read just in that case and otherwise not
    // looked at; with "max" alone the lower end is the option's default.
    if (entry.contains("max")) {
      option.max = entry.at("max").as_integer();
      if (entry.contains("min")) option.min = entry.at("min").as_integer();
      // Equal ends are allowed and leave a single possible value.
      if (option.max < option.min)
        fail("game_options '{}' max ({}) < min ({})", option.name, option.max, option.min);
      option.has_range = true;
    }
    result.options.push_back(std::move(option));
  }
  return result;
}

// ---- game.toml controller-key rewrite -------------------------------------------------------

namespace {

// The characters TOML allows in a key without quotes. The key is pasted into a line of the file,
// so one with a space, a dot or an equals sign would change the meaning of that line.
bool is_bare_key(const std::string& key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::size_t skip_blanks(const std::string& line, std::size_t i = 0) {
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // Gives the length of the line when nothing but blanks is left, so callers have to compare with
  // the size before reading the character.
  return i;
}

bool is_heading(const std::string& line) {
  const std::size_t i = skip_blanks(line);
  return i < line.size() && line[i] == '[';
}

std::string heading_name(const std::string& line) {
  // Takes what stands between the first brackets of each kind, without blanks, so "[ controller ]
  // # pads" gives "controller". For "[[controller]]" it gives "[controller", which matches no
  // plain name, and an empty pair gives an empty text.
  const std::size_t open = line.find('[');
  const std::size_t close = line.find(']');
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) return {};
  const std::string inside = line.substr(open + 1, close - open - 1);
  const std::size_t first = skip_blanks(inside);
  std::size_t last = inside.size();
  while (last > first && (inside[last - 1] == ' ' || inside[last - 1] == '\t')) --last;
  return inside.substr(first, last - first);
}

// The key's own line: the key (bare, or in either kind of quotes), blanks, then "=".
bool is_key_line(const std::string& line, const std::string& key) {
  const std::size_t i = skip_blanks(line);
  // A key inside a comment is not the key's own line, so a disabled example in the file stays
  // untouched.
  if (i >= line.size() || line[i] == '#') return false;
  std::size_t after = std::string::npos;
  for (const std::string& form : {key, '"' + key + '"', '\'' + key + '\''}) {
    if (line.compare(i, form.size(), form) == 0) {
      after = i + form.size();
      break;
    }
  }
  if (after == std::string::npos) return false;
  after = skip_blanks(line, after);
  // The equals sign decides: when looking for "deadzone", a line with "deadzone2" matches the
  // first letters but goes on with "2" and is not taken.
  return after < line.size() && line[after] == '=';
}

// A plain line edit that keeps comments and order, which writing the parsed document out again
// would not. It replaces the key's line, or adds one to the [controller] table, or appends the
// table. The caller parses the result before it is saved.
std::string with_controller_key(const std::string& text, const std::string& key,
                                const std::string& new_line) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Carriage returns are taken off so that the comparisons see the bare line. The lines are
    // joined with plain line feeds below, so an edited CR LF file ends up with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  // The number of lines stands for "no such heading", since no valid index can reach it.
  std::size_t heading = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_heading(lines[i]) && heading_name(lines[i]) == "controller") {
      heading = i;
      break;
    }
  }
  // The original text is appended to and not rebuilt from the lines, so its own line ends stay. A
  // missing final line feed is added first, or the new heading would join the last line.
  if (heading == lines.size()) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + "\n[controller]\n" + new_line + "\n";
  }
  // The table reaches to the next heading or the end of the file, and keys of the same name beyond
  // that belong to other tables.
  std::size_t body_end = heading + 1;
  while (body_end < lines.size() && !is_heading(lines[body_end])) ++body_end;
  bool replaced = false;
  for (std::size_t i = heading + 1; i < body_end && !replaced; ++i) {
    if (is_key_line(lines[i], key)) {
      // The whole line is replaced, including its indentation and any comment that stood after the
      // value.
      lines[i] = new_line;
      replaced = true;
    }
  }
  if (!replaced) {
    // After the table's last line that holds anything, so trailing blank lines stay after it.
    std::size_t at = heading + 1;
    for (std::size_t i = heading + 1; i < body_end; ++i) {
      if (skip_blanks(lines[i]) < lines[i].size()) at = i + 1;
    }
    // With no key in the table yet, the position is right below the heading.
    lines.insert(lines.begin() + std::ptrdiff_t(at), new_line);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    // The last line gets a line feed only if the original text ended with one, so the edit does
    // not change how the file ends.
    if (i + 1 < lines.size() || (!text.empty() && text.back() == '\n')) out += '\n';
  }
  return out;
}

}  // namespace

// Works on the text, checks the outcome by parsing it, and only then replaces the file. Each
// refusal is logged and leaves the file as it was. A null or empty key returns false without a
// message.
bool upsert_game_toml_controller_bool(const fs::path& path, const char* key, bool value) {
  if (!key || !*key) return false;
  const std::string name = key;
  const std::string where = path.string();
  auto refuse = [&](const std::string& why) {
    fmt::print(stderr, "psxtrelvik: {} not updated: {}\n", where, why);
    return false;
  };
  if (!is_bare_key(name)) return refuse(fmt::format("'{}' is not a plain TOML key", name));

  std::string text;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A missing file is no error: the text stays empty, and the result is a new file with just the
  // [controller] table. A status that could not be determined is neither missing nor regular, so
  // it is refused.
  if (status.type() != fs::file_type::not_found) {
    // A file that exists but cannot be read must not be replaced by the new table alone.
    if (!fs::is_regular_file(status)) return refuse("not a readable regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return refuse("cannot be opened for reading");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return refuse("cannot be read");
  }
  const std::string out =
      with_controller_key(text, name, name + " = " + (value ? "true" : "false"));

  // The edit is written only when the result holds [controller] with the key exactly once and
  // the wanted value; a quoted, dotted or inline spelling elsewhere would otherwise end as a
  // file that no longer loads.
  try {
    // The same checks as for loading apply here, so an edit that gives the key twice, or puts the
    // table where one is already defined in another form, fails to parse and is refused.
    const toml::value doc = parse_toml_text(out, where);
    const toml::value* table = doc.contains("controller") ? &doc.at("controller") : nullptr;
    // Looks at the parsed document and not at the text. The type is tested before the value,
    // because asking a value of another type for a boolean would throw.
    if (!table || !table->is_table() || !table->contains(name) || !table->at(name).is_boolean() ||
        table->at(name).as_boolean() != value)
      return refuse(fmt::format("[controller] {} could not be set by a line edit", name));
  } catch (const std::exception& e) {
    return refuse(fmt::format("the edited file would not load: {}", e.what()));
  }
  std::string error;
  if (!replace_file_contents(path, out, error)) return refuse(error);
  return true;
}

}  // namespace PSXTrelvikV4
