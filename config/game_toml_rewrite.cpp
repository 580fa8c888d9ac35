// The in-place edit of one [controller] key of game.toml, as text, keeping everything else.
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

#include <sstream>

namespace PSXTrelvikV4 {

using namespace config_files;

// ---- game.toml controller-key rewrite -------------------------------------------------------

namespace {

// Accepts only letters, digits, '_' and '-', so the name can stand to the left of "=" without
// quotes. A dotted name such as "a.b" is turned down, since TOML would read it as a key inside a
// nested table.
bool is_bare_key(const std::string& key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Gives the index of the first character from i on that is neither a space nor a tab. The result
// equals line.size() when the rest is blank, so callers compare it with the size before they
// index.
std::size_t skip_blanks(const std::string& line, std::size_t i = 0) {
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

// An array heading "[[name]]" counts as well, so it too ends the table above it.
bool is_heading(const std::string& line) {
  const std::size_t i = skip_blanks(line);
  return i < line.size() && line[i] == '[';
}

// Text between the first '[' and the first ']', without outer blanks: "[ controller ] # note"
// gives "controller". "[[controller]]" gives "[controller" and "[controller.x]" gives
// "controller.x", so neither is taken for the plain table.
std::string heading_name(const std::string& line) {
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
  if (i >= line.size() || line[i] == '#') return false;
  std::size_t after = std::string::npos;
  // The three forms start with different characters, so at most one can match. A match is only a
  // prefix: for key "lock" the line "lock_mode = true" passes here and fails at the "=" test
  // below, where '_' is found instead.
  for (const std::string& form : {key, '"' + key + '"', '\'' + key + '\''}) {
    if (line.compare(i, form.size(), form) == 0) {
      after = i + form.size();
      break;
    }
  }
  if (after == std::string::npos) return false;
  after = skip_blanks(line, after);
  return after < line.size() && line[after] == '=';
}

// Puts new_line into the first [controller] table: over the key's old line, else at the end of the
// table's entries, else in a new table at the end of the text. It works on lines and does not
// parse TOML, so the caller has to check the result.
std::string with_controller_key(const std::string& text, const std::string& key,
                                const std::string& new_line) {
  std::vector<std::string> lines;
  // A final '\n' makes no extra empty line: both "a\nb\n" and "a\nb" split into two lines. The
  // join at the end looks at the original text to tell the two apart.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  // An index equal to lines.size() stands for "no such heading".
  std::size_t heading = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_heading(lines[i]) && heading_name(lines[i]) == "controller") {
      heading = i;
      break;
    }
  }
  // The text is not rejoined from its lines here; the table is added after it. The newline added
  // first keeps the heading from running on from an unfinished last line.
  if (heading == lines.size()) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + "\n[controller]\n" + new_line + "\n";
  }
  std::size_t body_end = heading + 1;
  while (body_end < lines.size() && !is_heading(lines[body_end])) ++body_end;
  bool replaced = false;
  // Only the first match is replaced, and any comment on that line goes with it. A second line for
  // the same key stays, and the caller's parse then rejects it as a duplicate.
  for (std::size_t i = heading + 1; i < body_end && !replaced; ++i) {
    if (is_key_line(lines[i], key)) {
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
    lines.insert(lines.begin() + std::ptrdiff_t(at), new_line);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || (!text.empty() && text.back() == '\n')) out += '\n';
  }
  return out;
}

}  // namespace

// Returns true only once the file has been replaced. The edited text is parsed again before
// anything is written, so a refusal up to that point leaves the file untouched. A null or empty
// key returns false without a message.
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
  // This overload of status reports through ec and the returned type. A missing file leaves text
  // empty, so the output is just the new table; a failed status query is not a regular file and is
  // refused.
  if (status.type() != fs::file_type::not_found) {
    // A file that exists but cannot be read must not be replaced by the new table alone.
    if (!fs::is_regular_file(status)) return refuse("not a readable regular file");
    try {
      text = read_toml_file_text(path);
    } catch (const toml::file_io_error&) {
      return refuse("cannot be read");
    }
  }
  const std::string out =
      with_controller_key(text, name, name + " = " + (value ? "true" : "false"));

  // The edit is written only when the result holds [controller] with the key exactly once and
  // the wanted value; a quoted, dotted or inline spelling elsewhere would otherwise end as a
  // file that no longer loads.
  try {
    const toml::value doc = parse_toml_text(out, where);
    const toml::value* table = doc.contains("controller") ? &doc.at("controller") : nullptr;
    // Each test guards the next, so as_boolean is asked only of a value known to be a boolean.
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
