// Small files the configuration tests build for themselves: a scratch project directory and
// PS-X EXE images with chosen header words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace config_test {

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
  std::filesystem::path write_bytes(const std::string& relative,
                                    const std::vector<uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
};

struct ExeSpec {
  uint32_t pc0 = 0x80010000;
  uint32_t text_addr = 0x80010000;
  uint32_t text_size = 0x800;
  uint32_t bss_addr = 0;
  uint32_t bss_size = 0;
  uint32_t stack_addr = 0;
  uint32_t saved_sp = 0x801FFF00;
  char magic[9] = "PS-X EXE";
};

// Header words as given, followed by text_size image bytes (non-zero unless zero_image).
std::vector<uint8_t> make_ps1_exe(const ExeSpec& spec, bool zero_image = false);
void put_le32(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value);

std::string read_text(const std::filesystem::path& path);

}  // namespace config_test
