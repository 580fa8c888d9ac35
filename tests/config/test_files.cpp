#include "test_files.h"

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace config_test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "psx-config-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
  const fs::path full = path_ / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full;
}

fs::path TempDir::write_bytes(const std::string& relative,
                              const std::vector<uint8_t>& bytes) const {
  return write(relative, std::string(bytes.begin(), bytes.end()));
}

void put_le32(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}

std::vector<uint8_t> make_ps1_exe(const ExeSpec& spec, bool zero_image) {
  std::vector<uint8_t> bytes(2048 + spec.text_size, 0);
  std::memcpy(bytes.data(), spec.magic, 8);
  put_le32(bytes, 0x10, spec.pc0);
  put_le32(bytes, 0x18, spec.text_addr);
  put_le32(bytes, 0x1C, spec.text_size);
  put_le32(bytes, 0x28, spec.bss_addr);
  put_le32(bytes, 0x2C, spec.bss_size);
  put_le32(bytes, 0x30, spec.stack_addr);
  put_le32(bytes, 0x38, spec.saved_sp);
  if (!zero_image) {
    for (std::size_t i = 2048; i < bytes.size(); ++i) bytes[i] = uint8_t(0x11 + i % 200);
  }
  return bytes;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace config_test
