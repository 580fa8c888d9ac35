// Builds ZIP archives for the installer tests: stored or raw-deflated entries (zlib), with any
// header field open to forgery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mods_test {

struct ZipEntrySpec {
  std::string name;
  std::vector<uint8_t> data;  // uncompressed
  bool deflate = false;
  std::optional<std::vector<uint8_t>> payload = std::nullopt;  // written instead of the data
  std::optional<uint32_t> crc32 = std::nullopt;
  std::optional<uint32_t> uncompressed_size = std::nullopt;
  std::optional<uint16_t> method = std::nullopt;
  uint16_t flags = 0;
};

std::vector<uint8_t> bytes_of(const std::string& text);
// Raw DEFLATE of the bytes at a zlib level (0 gives stored blocks).
std::vector<uint8_t> zlib_deflate(const std::vector<uint8_t>& data, int level);

std::vector<uint8_t> make_zip(const std::vector<ZipEntrySpec>& entries,
                              const std::string& comment = "",
                              std::optional<uint16_t> entry_count = std::nullopt);

}  // namespace mods_test
