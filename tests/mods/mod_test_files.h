// Scratch folders and the manifest fixture cases the mods tests and the manifest fuzz run share.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mods_test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes content to path() / relative, creating parent directories; returns the full path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& path);

// Names in dir of temporary files a writer left behind (anything holding ".tmp").
std::vector<std::string> leftover_temp_files(const std::filesystem::path& dir);

// One manifest case of a fixture file. A file holds cases that each begin with "#!case <name>";
// inside a case, "#!" lines say what to build and what to expect:
//   #! base <feature|legacy> <format_version>   prepend fixtures/bases/<name>.toml
//   #! file <relative path> <text>              a package file with that text (may be empty)
//   #! dir <relative path>                      a package folder
//   #! error <text>                             the exact message after "<manifest path>: "
//   #! error-contains <text>                    a part of it (for the TOML library's texts)
//   #! expect <field> = <value>                 a field of the package read
// {root} in expected texts stands for the package folder.
struct ManifestCase {
  std::string file;  // fixture file name
  std::string name;
  std::string manifest;  // the manifest text, base included
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> dirs;
  bool has_error = false;
  bool error_exact = true;
  std::string error;
  std::vector<std::pair<std::string, std::string>> expects;
};

// Every case of every .toml file in fixtures/manifests, files in name order, cases in file order.
std::vector<ManifestCase> load_manifest_cases(const std::filesystem::path& fixtures);

// Writes the case's package below dir / "pkg"; returns the manifest's path.
std::filesystem::path stage_case(const ManifestCase& c, const std::filesystem::path& dir);

}  // namespace mods_test
