/*
 * Builds patches in memory as byte vectors: IPS and IPS32 from a list of records, BPS from a
 * source, a target and a list of actions. The actions are written as given and not checked against
 * the two files, so a patch that does not fit them can be made too. After changing bytes of a
 * finished BPS patch, a caller reseals it to make its last checksum match again.
 */
#include "patch_builders.h"

#include <zlib.h>

static uint32_t zcrc(const Bytes& b) {
  return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

static void put_le32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes make_ips(const std::vector<IpsRecord>& records, bool ips32, bool with_marker) {
  Bytes p = bytes_of(ips32 ? "IPS32" : "PATCH");
  int width = ips32 ? 4 : 3;
  for (const IpsRecord& r : records) {
    for (int i = width - 1; i >= 0; --i) p.push_back(static_cast<uint8_t>(r.offset >> (8 * i)));
    // The size field has 16 bits. Data of 65536 bytes would give 0 and be written as a run.
    uint16_t size = static_cast<uint16_t>(r.data.size());
    p.push_back(size >> 8);
    p.push_back(size & 0xFF);
    if (size) {
      p.insert(p.end(), r.data.begin(), r.data.end());
    } else {
      p.push_back(r.count >> 8);
      p.push_back(r.count & 0xFF);
      p.push_back(r.fill);
    }
  }
  if (with_marker) {
    Bytes m = bytes_of(ips32 ? "EEOF" : "EOF");
    p.insert(p.end(), m.begin(), m.end());
  }
  return p;
}

// Seven bits at a time, lowest first, with 0x80 marking the last byte. The decrement gives each
// value a single encoding: 127 is FF and 128 is 00 80.
void bps_put_number(Bytes& out, uint64_t value) {
  for (;;) {
    uint8_t x = value & 0x7F;
    value >>= 7;
    if (value == 0) {
      out.push_back(0x80 | x);
      return;
    }
    out.push_back(x);
    --value;
  }
}

Bytes make_bps(const Bytes& source, const Bytes& target, const std::vector<BpsAction>& actions,
               const std::string& metadata) {
  Bytes p = bytes_of("BPS1");
  bps_put_number(p, source.size());
  bps_put_number(p, target.size());
  bps_put_number(p, metadata.size());
  p.insert(p.end(), metadata.begin(), metadata.end());
  for (const BpsAction& a : actions) {
    // The length must be at least 1. Length 4 with command 1 gives (3 << 2) | 1 = 13.
    bps_put_number(p, ((a.length - 1) << 2) | static_cast<uint64_t>(a.command));
    if (a.command == 1) p.insert(p.end(), a.data.begin(), a.data.end());
    if (a.command >= 2) {
      uint64_t mag = static_cast<uint64_t>(a.move < 0 ? -a.move : a.move);
      // The lowest bit is the sign: -3 becomes 7.
      bps_put_number(p, (mag << 1) | (a.move < 0 ? 1u : 0u));
    }
  }
  put_le32(p, zcrc(source));
  put_le32(p, zcrc(target));
  // Covers everything before it, the two checksums just added included.
  put_le32(p, zcrc(p));
  return p;
}

void bps_reseal(Bytes& patch) {
  Bytes body(patch.begin(), patch.end() - 4);
  uint32_t c = zcrc(body);
  for (int i = 0; i < 4; ++i) patch[patch.size() - 4 + i] = static_cast<uint8_t>(c >> (8 * i));
}
