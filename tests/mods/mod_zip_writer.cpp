/*
 * Builds ZIP archives in memory, field by field, so that a test can make the headers disagree with
 * the content. make_zip goes through the entries once, appending local header and payload to the
 * output while collecting the matching directory records in a second buffer, which it adds before
 * the end records. Everything is only appended, so the buffer's size is the current file offset.
 */
#include "mod_zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace mods_test {

namespace {

// Low byte first, as ZIP demands: 0x04034B50 passed through put32 comes out as 50 4B 03 04. Bits
// above the low sixteen are dropped.
void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

}  // namespace

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> zlib_deflate(const std::vector<uint8_t>& data, int level) {
  z_stream z{};
  // Negative window bits ask zlib for a raw stream without its header and checksum, the form ZIP
  // entries hold.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound covers the worst case, so the single Z_FINISH call below can complete; any result
  // but Z_STREAM_END counts as failure.
  std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void put64(std::vector<uint8_t>& b, uint64_t v) {
  put32(b, uint32_t(v));
  put32(b, uint32_t(v >> 32));
}

std::vector<uint8_t> zip64_extra(uint64_t uncompressed, uint64_t compressed) {
  std::vector<uint8_t> out;
  put16(out, 0x0001);
  // The length counts only what follows it, two 8-byte sizes; the whole field takes 20 bytes.
  put16(out, 16);
  put64(out, uncompressed);
  put64(out, compressed);
  return out;
}

std::vector<uint8_t> make_zip(const std::vector<ZipEntrySpec>& entries, const std::string& comment,
                              std::optional<uint16_t> entry_count, bool zip64_end) {
  std::vector<uint8_t> out, central;
  for (const ZipEntrySpec& e : entries) {
    // A given payload is written as it is, while the checksum and uncompressed size below still
    // come from data unless they are overridden too.
    const std::vector<uint8_t> payload =
        e.payload ? *e.payload : (e.deflate ? zlib_deflate(e.data, 6) : e.data);
    const uint16_t method = e.method ? *e.method : (e.deflate ? 8 : 0);
    const uint32_t crc =
        e.crc32 ? *e.crc32 : uint32_t(::crc32(0, e.data.data(), uInt(e.data.size())));
    const uint32_t size = e.uncompressed_size ? *e.uncompressed_size : uint32_t(e.data.size());
    // Read before the header is appended, because the directory record must point at the header's
    // first byte. With a one-letter name, no extra field and three stored bytes, the next entry
    // starts at 30 + 1 + 3 = 34.
    const uint32_t offset = uint32_t(out.size());
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, method);
    put32(out, 0);
    put32(out, crc);
    // The compressed size is the payload's real length and has no override.
    put32(out, uint32_t(payload.size()));
    put32(out, size);
    put16(out, uint16_t(e.name.size()));
    put16(out, uint16_t(e.local_extra.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.local_extra.begin(), e.local_extra.end());
    out.insert(out.end(), payload.begin(), payload.end());

    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, method);
    put32(central, 0);
    put32(central, crc);
    put32(central, uint32_t(payload.size()));
    put32(central, size);
    put16(central, uint16_t(e.name.size()));
    put16(central, uint16_t(e.central_extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
    central.insert(central.end(), e.central_extra.begin(), e.central_extra.end());
  }
  // Must be taken before the directory is appended, as it marks where the directory starts.
  const uint32_t dir_offset = uint32_t(out.size());
  out.insert(out.end(), central.begin(), central.end());
  if (zip64_end) {
    const uint64_t record_at = out.size();
    put32(out, 0x06064B50);
    // Bytes remaining in the record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, central.size());
    put64(out, dir_offset);
    put32(out, 0x07064B50);
    put32(out, 0);
    // The locator leads readers back to the start of the ZIP64 end record.
    put64(out, record_at);
    put32(out, 1);
  }
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // An override changes both counts here, but the ZIP64 record above keeps the true number.
  const uint16_t count = entry_count ? *entry_count : uint16_t(entries.size());
  put16(out, count);
  put16(out, count);
  put32(out, uint32_t(central.size()));
  put32(out, dir_offset);
  put16(out, uint16_t(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

}  // namespace mods_test
