/*
 * Gives the configuration tests scratch directories, executable images, file reading and a limit
 * on file size. TempDir makes its directory when it is constructed and write() fills it, throwing
 * if a file cannot be written so that a test does not go on with half its input. FileSizeLimit
 * alters the whole process and restores the earlier state when it is destroyed.
 */
#include "test_files.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace config_test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "psx-config-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so path_ is set from the pattern only after
  // the call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing; an exception leaving a
  // destructor would end the program.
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
    // i % 200 is at most 199, so the bytes run from 0x11 to 0xD8 and none is zero.
    for (std::size_t i = 2048; i < bytes.size(); ++i) bytes[i] = uint8_t(0x11 + i % 200);
  }
  return bytes;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  old_cur_ = limit.rlim_cur;
  old_max_ = limit.rlim_max;
  // Otherwise SIGXFSZ would end the process at the first write past the limit. With it ignored,
  // the write fails with an error.
  old_handler_ = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, and never above the hard one, so the destructor can raise it
  // again without privileges.
  limit.rlim_cur = std::min<rlim_t>(rlim_t(bytes), limit.rlim_max);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit;
  limit.rlim_cur = rlim_t(old_cur_);
  limit.rlim_max = rlim_t(old_max_);
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, old_handler_);
}

}  // namespace config_test
