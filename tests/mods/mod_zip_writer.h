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
  std::vector<uint8_t> local_extra = {};    // the extra field of the local header
  std::vector<uint8_t> central_extra = {};  // the extra field of the central directory record
};

// A ZIP64 extended-information extra field holding the entry's sizes, as ZIP64 writers add it.
std::vector<uint8_t> zip64_extra(uint64_t uncompressed, uint64_t compressed);

std::vector<uint8_t> bytes_of(const std::string& text);
// Raw DEFLATE of the bytes at a zlib level (0 gives stored blocks).
std::vector<uint8_t> zlib_deflate(const std::vector<uint8_t>& data, int level);

// With `zip64_end`, a ZIP64 end record and its locator stand before the end record, whose own
// fields keep the real values (as a writer forced to ZIP64 leaves them for small archives).
std::vector<uint8_t> make_zip(const std::vector<ZipEntrySpec>& entries,
                              const std::string& comment = "",
                              std::optional<uint16_t> entry_count = std::nullopt,
                              bool zip64_end = false);

}  // namespace mods_test
