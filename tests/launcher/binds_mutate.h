// Pieces shared by the binding-file mutation runs: whole-file reads and writes, line splitting,
// the mutator (byte edits, inserted tokens of the file's own language, cuts and copies) and a
// printable form of a file for the failure report.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_clock.h"

namespace binds_mutate {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Lines split at line feeds; `drop_cr` drops one carriage return ending a line, as the writers
// do when they read (they write plain line feeds).
inline std::vector<std::string> lines_of(const std::string& text, bool drop_cr) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(pos, lf - pos);
    if (drop_cr && !line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    pos = lf + 1;
  }
  return out;
}

// The bytes every INI-like binding file gives a meaning to, then the file family's own words:
// what the mutator inserts.
inline std::vector<std::string> ini_tokens(std::initializer_list<std::string> own) {
  std::vector<std::string> out = {"[", "]", "=", ",", ":", ".", "\n", "\r\n", "#", ";", " ", "\t"};
  out.insert(out.end(), own);
  return out;
}

// One to six edits; the result is held to 16 KB.
inline std::string mutate(std::string s, fuzz_clock::Rng& rng,
                          const std::vector<std::string>& tokens) {
  const int edits = 1 + int(rng.below(6));
  for (int e = 0; e < edits; ++e) {
    const size_t at = rng.below(s.size() + 1);
    switch (rng.below(6)) {
      case 0:
        if (!s.empty()) s[rng.below(s.size())] = char(rng.next());
        break;
      case 1:
        s.insert(at, 1, char(rng.next()));
        break;
      case 2:
        s.insert(at, tokens[rng.below(tokens.size())]);
        break;
      case 3:
        if (!s.empty()) s.erase(at, rng.below(16));
        break;
      case 4: {
        const size_t from = rng.below(s.size() + 1);
        s.insert(at, s.substr(from, rng.below(64)));
        break;
      }
      default:
        s.resize(rng.below(s.size() + 1));
        break;
    }
  }
  if (s.size() > 16384) s.resize(16384);
  return s;
}

// Control bytes as \xNN, so that the file shows as it is.
inline std::string shown(const std::string& text) {
  std::string out;
  char hex[8];
  for (unsigned char c : text) {
    if (c == '\n' || (c >= 0x20 && c != 0x7F)) {
      out += char(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

inline bool fail(const char* run, const char* what, uint64_t n, const std::string& before,
                 const std::string& after) {
  std::printf("%s: input %llu: %s\n--- before ---\n%s\n--- after ---\n%s\n---\n", run,
              static_cast<unsigned long long>(n), what, shown(before).c_str(),
              shown(after).c_str());
  return false;
}

// A scratch folder in memory where there is one: the writers sync every file they replace.
inline fs::path scratch_folder(const char* name) {
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string tmpl = (base / (std::string(name) + "_XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

}  // namespace binds_mutate
