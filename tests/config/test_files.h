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

// Names in a directory, sorted: shows what a writer left behind.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

// While it lives, every write that would take a regular file past `bytes` fails (the process's
// file-size limit, with the signal it raises ignored): a save cut short part-way, as a full disk
// or a crash would leave it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t old_cur_ = 0;
  uint64_t old_max_ = 0;
  void (*old_handler_)(int) = nullptr;
};

}  // namespace config_test
