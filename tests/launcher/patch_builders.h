// Builders of IPS, IPS32 and BPS patches for the patcher tests and the fuzz seeds. Checksums come
// from zlib, independent of the launcher's own CRC-32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s);

struct IpsRecord {
  uint32_t offset;
  Bytes data;      // empty: a run record
  uint16_t count;  // run length
  uint8_t fill;    // run byte
};
Bytes make_ips(const std::vector<IpsRecord>& records, bool ips32 = false, bool with_marker = true);

// One BPS number in the patch format's encoding.
void bps_put_number(Bytes& out, uint64_t value);

struct BpsAction {
  int command;  // 0 source read, 1 target read, 2 source copy, 3 target copy
  uint64_t length;
  Bytes data;    // target read
  int64_t move;  // source and target copy: relative move
};
// A whole patch with header, actions and a footer of correct CRC-32s over `source` and `target`.
Bytes make_bps(const Bytes& source, const Bytes& target, const std::vector<BpsAction>& actions,
               const std::string& metadata = "");
// Rewrites the footer's patch CRC-32 after a test changed bytes before it.
void bps_reseal(Bytes& patch);
