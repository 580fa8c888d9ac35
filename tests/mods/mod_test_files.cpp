/*
 * Gives tests scratch folders on disk and turns annotated fixture files into packages laid out in
 * such folders. load_manifest_cases splits each fixture into cases, collecting manifest text and
 * directives, and stage_case then writes one case below a folder the caller supplies. A TempDir
 * owns its directory, so paths inside it are good only while the object lives.
 */
#include "mod_test_files.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace mods_test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "psx_mods_XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
  // holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the whole test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
  const fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  // A failed open shows up here too, since writing to an unopened stream leaves it in a failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> leftover_temp_files(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec, a folder that cannot be opened yields an end iterator, so the result is an empty list
  // instead of an exception. Subfolders are not entered.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos) names.push_back(name);
  }
  return names;
}

namespace {

// skip is the length of a prefix already matched. The size test matters because substr throws when
// its start lies beyond the end.
std::string after(const std::string& line, std::size_t skip) {
  std::string rest = line.size() > skip ? line.substr(skip) : std::string();
  return rest;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains from is not
  // replaced again. from must not be empty, or the loop would never end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::vector<ManifestCase> load_manifest_cases(const fs::path& fixtures) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fixtures / "manifests"))
    if (entry.path().extension() == ".toml") files.push_back(entry.path());
  // Directory iteration has no defined order; sorting keeps the case order the same between runs.
  std::sort(files.begin(), files.end());

  std::vector<ManifestCase> cases;
  for (const fs::path& file : files) {
    std::istringstream in(read_text(file));
    std::string line;
    std::string base;
    // Closes the case being read by putting its base in front of the collected text, so the base
    // directive may stand anywhere in the case. The file name test keeps the first marker of a
    // file from touching the last case of the file before it.
    auto finish = [&] {
      if (!cases.empty() && cases.back().file == file.filename().string())
        cases.back().manifest = base + cases.back().manifest;
      base.clear();
    };
    while (std::getline(in, line)) {
      if (line.rfind("#!case ", 0) == 0) {
        finish();
        ManifestCase c;
        c.file = file.filename().string();
        c.name = after(line, 7);
        cases.push_back(std::move(c));
        continue;
      }
      // Text above a file's first marker belongs to no case and is dropped.
      if (cases.empty() || cases.back().file != file.filename().string()) continue;
      ManifestCase& c = cases.back();
      // The space after "#!" is part of the test, so ordinary TOML comments stay in the manifest
      // text.
      if (line.rfind("#! ", 0) != 0) {
        c.manifest += line + "\n";
        continue;
      }
      const std::string d = after(line, 3);
      if (d.rfind("base ", 0) == 0) {
        std::istringstream words(after(d, 5));
        std::string name, format;
        words >> name >> format;
        base = read_text(fixtures / "bases" / (name + ".toml"));
        replace_all(base, "{format}", format);
      } else if (d.rfind("file ", 0) == 0) {
        // Splits at the first space: "a/b.txt two words" gives path a/b.txt and text "two words".
        // The path therefore cannot contain a space.
        const std::string rest = after(d, 5);
        const std::size_t space = rest.find(' ');
        if (space == std::string::npos)
          c.files.emplace_back(rest, "");
        else
          c.files.emplace_back(rest.substr(0, space), rest.substr(space + 1));
      } else if (d.rfind("dir ", 0) == 0) {
        c.dirs.push_back(after(d, 4));
      } else if (d.rfind("error-contains ", 0) == 0) {
        c.has_error = true;
        c.error_exact = false;
        c.error = after(d, 15);
      } else if (d.rfind("error ", 0) == 0) {
        c.has_error = true;
        c.error = after(d, 6);
      } else if (d.rfind("expect ", 0) == 0) {
        const std::string rest = after(d, 7);
        // Only the first " = " separates field from value, so the value may contain another.
        const std::size_t eq = rest.find(" = ");
        if (eq == std::string::npos) throw std::runtime_error("bad expect line: " + line);
        c.expects.emplace_back(rest.substr(0, eq), rest.substr(eq + 3));
      } else {
        throw std::runtime_error(file.string() + ": unknown directive: " + line);
      }
    }
    // The last case has no marker after it to close it.
    finish();
  }
  return cases;
}

fs::path stage_case(const ManifestCase& c, const fs::path& dir) {
  const fs::path root = dir / "pkg";
  fs::create_directories(root);
  for (const std::string& d : c.dirs) fs::create_directories(root / d);
  for (const auto& [name, content] : c.files) {
    fs::create_directories((root / name).parent_path());
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // Written last and truncating, so the case's manifest text wins over a file directive that names
  // manifest.toml.
  const fs::path manifest = root / "manifest.toml";
  std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
  out << c.manifest;
  return manifest;
}

}  // namespace mods_test
