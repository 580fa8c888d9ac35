#include "common/toml_nesting.h"

#include <stddef.h>

#include <algorithm>
#include <vector>

namespace {

// Skips a string starting at text[i] (a quote); returns the index after it, or the end.
size_t skip_toml_string(const unsigned char* text, size_t n, size_t i) {
  const unsigned char quote = text[i];
  const bool triple = i + 2 < n && text[i + 1] == quote && text[i + 2] == quote;
  i += triple ? 3 : 1;
  while (i < n) {
    const unsigned char c = text[i];
    if (quote == '"' && c == '\\') {
      i += 2;
      continue;
    }
    if (!triple && c == '\n') return i;  // unterminated: the parser reports it
    if (c == quote && (!triple || (i + 2 < n && text[i + 1] == quote && text[i + 2] == quote)))
      return i + (triple ? 3 : 1);
    ++i;
  }
  return i;
}

}  // namespace

int toml_nesting_depth(const char* chars, size_t n) {
  if (!chars) return 0;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(chars);
  std::vector<unsigned char> open;  // '[' and '{' of values
  std::vector<int> outer_dots;      // dots of the key each open bracket belongs to
  int outer = 0;                    // their sum
  int header = 0;                   // depth of the current [table] header
  int dots = 0;                     // dots of the key being read
  bool key = true, in_header = false;
  int deepest = 0;
  auto close = [&] {
    outer -= outer_dots.back();
    outer_dots.pop_back();
    open.pop_back();
  };
  for (size_t i = 0; i < n;) {
    const unsigned char c = text[i];
    if (c == '"' || c == '\'') {
      i = skip_toml_string(text, n, i);
      continue;
    }
    if (c == '#') {
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    if (c == '\n' && open.empty()) {
      key = true;
      dots = 0;
    } else if (key && c == '[' && open.empty() && !in_header) {
      in_header = true;
      header = 1;
    } else if (in_header && c == '.') {
      ++header;
    } else if (in_header && c == ']') {
      in_header = false;
    } else if (key && c == '.') {
      ++dots;
    } else if (key && c == '=') {
      key = false;
    } else if (!key && (c == '[' || c == '{')) {
      open.push_back(c);
      outer_dots.push_back(dots);
      outer += dots;
      dots = 0;
      key = c == '{';
    } else if (!key && (c == ']' || c == '}') && !open.empty()) {
      close();
    } else if (key && c == '}' && !open.empty()) {
      close();  // an empty inline table
      key = false;
    } else if (c == ',' && !open.empty() && open.back() == '{') {
      key = true;
      dots = 0;
    }
    deepest = std::max(deepest, header + outer + int(open.size()) + dots + 1);
    if (deepest > TOML_MAX_NESTING) break;
    ++i;
  }
  return deepest;
}
