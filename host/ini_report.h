// The game window's reading of the binding files the launcher writes (keybinds.ini, input.ini,
// config.ini): each is opened only when it is a regular file, and the lines it cannot use are
// told in one line per file (the first of them and how many), never passed over silently.
#pragma once

#include <cstdio>
#include <string>

// Reads `path` whole into `text`. -> true when read; false when nothing is there (no line) or
// when it is not a regular file or cannot be read (one line saying so, naming `what`).
bool ini_read_file(const char* path, const char* what, std::string* text);

class IniIgnoredLines {
 public:
  explicit IniIgnoredLines(std::string path) : path_(std::move(path)) {}
  // Line `number` (from 1) holding `text` is not used: `why`, to follow "is ignored: ".
  void note(int number, const std::string& text, const char* why);
  // The one line, when any was noted.
  void report() const;
  int count() const { return count_; }

 private:
  std::string path_;
  int count_ = 0;
  int first_number_ = 0;
  std::string first_text_, first_why_;
};

// Splits `text` into lines (without their LF or CR) and calls `line(number, text)` for each.
template <typename Fn>
void ini_for_each_line(const std::string& text, Fn&& line) {
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t cut = end;
    if (cut > start && text[cut - 1] == '\r') --cut;
    line(++number, text.substr(start, cut - start));
    start = end + 1;
  }
}
