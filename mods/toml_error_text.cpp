#include "mods/toml_error_text.h"

#include <cctype>
#include <cstddef>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// "toml::value::as_string(): bad_cast" -> "bad_cast": the function that noticed is no news to
// a player.
std::string without_function_name(const std::string& what) {
  if (what.rfind("toml::", 0) != 0) return what;
  std::size_t i = 6;
  while (i < what.size() && (std::isalnum(static_cast<unsigned char>(what[i])) || what[i] == '_' ||
                             what[i] == ':' || what[i] == '(' || what[i] == ')'))
    ++i;
  if (i + 1 < what.size() && what[i - 1] == ':' && what[i] == ' ') return what.substr(i + 1);
  if (i + 2 < what.size() && what[i] == ':' && what[i + 1] == ' ') return what.substr(i + 2);
  return what;
}

// " 12 | key = value" -> 12 and "key = value"; 0 when the line is not a numbered source line.
long source_line_number(const std::string& line, std::string* source) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  long n = 0;
  const std::size_t digits = i;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && n < 100000000)
    n = n * 10 + (line[i++] - '0');
  if (i == digits || line.compare(i, 3, " | ") != 0) return 0;
  *source = line.substr(i + 3);
  while (!source->empty() &&
         (source->back() == ' ' || source->back() == '\t' || source->back() == '\r'))
    source->pop_back();
  return n;
}

std::string with_article(const std::string& type) {
  std::string shown = type == "floating" ? "floating-point number" : type;
  for (char& c : shown)
    if (c == '_') c = ' ';  // "local_date" -> "local date"
  const bool vowel = !shown.empty() && std::string("aeiou").find(shown[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + shown;
}

// "bad_cast to string" noted "the actual type is integer" -> "expected a string, not an
// integer": what a manifest writer reads as the fault of the value.
bool type_mismatch(std::string* text, std::string* note) {
  static const std::string kCast = "bad_cast to ", kActual = "the actual type is ";
  if (text->rfind(kCast, 0) != 0 || note->rfind(kActual, 0) != 0) return false;
  *text = "expected " + with_article(text->substr(kCast.size())) + ", not " +
          with_article(note->substr(kActual.size()));
  note->clear();
  return true;
}

}  // namespace

std::string toml_error_line(const std::string& what) {
  const std::vector<std::string> lines = lines_of(what);
  const std::string head = lines.empty() ? std::string() : lines.front();
  static const std::string kTag = "[error] ";
  if (head.rfind(kTag, 0) != 0) return head;
  std::string text = without_function_name(head.substr(kTag.size()));
  constexpr std::size_t SOURCE_MAX_BYTES = 60;
  long number = 0;
  std::string note, source;
  // Only the first report counts; a second "[error]" starts another.
  for (std::size_t i = 1; i < lines.size() && lines[i].rfind(kTag, 0) != 0; ++i) {
    if (number == 0) number = source_line_number(lines[i], &source);
    const std::size_t caret = lines[i].find("^-- ");
    if (note.empty() && caret != std::string::npos && lines[i].find(" | ") < caret)
      note = lines[i].substr(caret + 4);
  }
  type_mismatch(&text, &note);
  if (!note.empty() && note != "here") text += " (" + note + ")";
  if (number <= 0) return text;
  std::string where = "line " + std::to_string(number);
  // The line itself says which key is meant; a missing key's report points at its table only.
  if (!source.empty() && text.find("not found") == std::string::npos) {
    if (source.size() > SOURCE_MAX_BYTES) source = source.substr(0, SOURCE_MAX_BYTES - 3) + "...";
    where += ", `" + source + "`";
  }
  return where + ": " + text;
}
