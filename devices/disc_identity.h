// What a disc image is before a game starts: does it open, is it a PlayStation data disc, which
// boot serial and region it carries, its CRC-32, and its table-of-contents fingerprint for netplay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PSXTrelvikV4 {

struct DiscIdentity {
  bool opened = false;
  bool iso9660_found = false;
  std::string volume_id;
  std::string boot_serial;  // ABCD-12345, empty when none
  std::string region;       // "NTSC-U", "PAL", "NTSC-J" or empty
  bool expected_serial_given = false;
  bool serial_matches = false;
  bool crc_computed = false;
  uint32_t crc32 = 0;
  bool crc_expected = false;
  bool crc_matches = false;
  bool cue_mounted = false;
  bool data_image_fallback = false;
  bool redirected_to_cue = false;
  bool toc_available = false;
  int32_t track_count = 0;
  uint32_t leadout_lba = 0;
  std::string toc_fingerprint;  // 64 lower-case hex digits, empty without a TOC
  bool netplay_ok = true;
  std::string netplay_message;
  std::string error;  // the last problem met
};

// The one dump every netplay peer must use.
struct NetplayDiscExpect {
  bool require_cue = false;
  int32_t required_tracks = 0;  // 0 or less: none
  bool has_required_leadout_lba = false;
  uint32_t required_leadout_lba = 0;
  std::string required_disc_fp;  // empty: none
};

DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, uint32_t expected_crc32,
                           bool crc_expected, bool compute_crc, const NetplayDiscExpect* expect);
void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);
std::string region_from_serial(const std::string& serial);
std::string scan_boot_serial(const std::vector<uint8_t>& bytes);

}  // namespace PSXTrelvikV4
