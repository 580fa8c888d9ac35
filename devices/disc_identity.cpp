/*
 * Builds a DiscIdentity for a disc image given by its path. identify_disc resolves the path, opens
 * the mount path with the ISO reader for the track table and its fingerprint, then hands over to
 * identify_chd or identify_image for the volume header, boot serial, region and CRC. These steps
 * fill one DiscIdentity in turn, and a later problem overwrites the error text of an earlier one.
 * The netplay comparison runs last, on the fields taken from the track table and the path
 * resolution, and only if the caller passes expectations.
 */
#include "devices/disc_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "devices/crc32.h"
#include "devices/cue_sheet.h"
#include "devices/disc_path.h"
#include "devices/iso_reader.h"
#include "devices/psx_sha256.h"

namespace PSXTrelvikV4 {

namespace fs = std::filesystem;

static constexpr uint64_t kScanBytes = 16u << 20;  // holds SYSTEM.CNF on any disc
// 8192 sectors of 2,048 user bytes are 16,777,216 bytes, the same 16 MiB as kScanBytes, so both
// kinds of image are searched to a like extent.
static constexpr uint32_t kScanSectors = 8192;
// Checksumming in 1 MiB pieces keeps memory use independent of the image size.
static constexpr size_t kCrcBlock = 1u << 20;

static std::string upper_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

// Type 1 marks the primary volume descriptor of ISO 9660, and CD001 is the standard's identifier.
// The caller must supply at least 6 bytes.
static bool is_volume_descriptor(const uint8_t* p) { return p[0] == 1 && std::memcmp(p + 1, "CD001", 5) == 0; }

static std::string volume_id_of(const uint8_t* descriptor) {
  // The volume identifier fills 32 bytes at offset 40, padded with spaces and with no terminator,
  // hence the explicit length and the trimming.
  std::string id(reinterpret_cast<const char*>(descriptor + 40), 32);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
  return id;
}

static bool contains_bytes(const std::vector<uint8_t>& hay, const std::string& needle) {
  // std::search finds an empty needle at once, which would count as a match.
  if (needle.empty() || needle.size() > hay.size()) return false;
  const uint8_t* begin = hay.data();
  const uint8_t* end = begin + hay.size();
  const uint8_t* first = reinterpret_cast<const uint8_t*>(needle.data());
  return std::search(begin, end, first, first + needle.size()) != end;
}

static bool serial_matches_in(const std::string& expected, const std::string& boot_serial,
                              const std::vector<uint8_t>& bytes) {
  const std::string u = upper_ascii(expected);
  std::string a = u;
  // The boot file is spelled differently from the serial: SLUS-01234 becomes SLUS_012.34. A serial
  // of another shape is searched for only as given.
  if (u.size() == 10 && u[4] == '-') a = u.substr(0, 4) + "_" + u.substr(5, 3) + "." + u.substr(8, 2);
  if (!u.empty() && contains_bytes(bytes, u)) return true;
  if (!a.empty() && contains_bytes(bytes, a)) return true;
  // The byte searches are case-sensitive, so this also catches a boot path in lower case;
  // scan_boot_serial has already upper-cased its result.
  return !boot_serial.empty() && boot_serial == u;
}

// Only the four-character prefix decides, in any letter case. A short serial or an unlisted prefix
// gives an empty region.
std::string region_from_serial(const std::string& serial) {
  if (serial.size() < 4) return "";
  const std::string p = upper_ascii(serial.substr(0, 4));
  if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
  if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
  if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
  return "";
}

// Takes the first cdrom: path whose file name has the shape of a serial. For cdrom:\SLUS_012.34;1
// the token is SLUS_012.34, the kept characters are SLUS01234 and the result is SLUS-01234.
std::string scan_boot_serial(const std::vector<uint8_t>& bytes) {
  const size_t n = bytes.size();
  // The bound keeps the tag comparison inside the buffer and leaves at least one byte after the
  // tag.
  for (size_t i = 0; i + 6 < n; ++i) {
    static const char kTag[] = "cdrom:";
    bool tag = true;
    for (size_t k = 0; k < 6 && tag; ++k) tag = std::tolower(bytes[i + k]) == kTag[k];
    if (!tag) continue;
    size_t j = i + 6;
    while (j < n && (bytes[j] == '\\' || bytes[j] == '/')) ++j;
    std::string token;
    // The length limit stops a stray tag in binary data from gathering a long run of bytes. A
    // semicolon starts the ISO 9660 version number, which is not part of the name.
    while (j < n && token.size() < 33) {
      const uint8_t c = bytes[j];
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
      token.push_back(char(c));
      ++j;
    }
    // Directories in front of the file name are dropped, since only the name can hold the serial.
    const size_t slash = token.find_last_of("\\/");
    if (slash != std::string::npos) token = token.substr(slash + 1);
    std::string kept;
    for (char c : token) {
      if (std::isalnum(static_cast<unsigned char>(c))) kept.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    }
    // A name such as PSX.EXE keeps only six characters; the search then goes on to the next tag.
    if (kept.size() < 9) continue;
    bool shape = true;
    for (int k = 0; k < 4; ++k) shape = shape && std::isalpha(static_cast<unsigned char>(kept[k]));
    for (int k = 4; k < 9; ++k) shape = shape && std::isdigit(static_cast<unsigned char>(kept[k]));
    if (shape) return kept.substr(0, 4) + "-" + kept.substr(4, 5);
  }
  return "";
}

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
  // Starts from a pass, so a repeated call does not carry over an earlier verdict.
  id.netplay_ok = true;
  id.netplay_message.clear();
  char text[160];
  // The checks form one chain and the first that fails supplies the message. The track table comes
  // first because track count, lead-out and fingerprint are unset without it.
  if (!id.toc_available) {
    id.netplay_message = "Disc TOC could not be opened for netplay.";
  } else if (expect.require_cue && (id.data_image_fallback || !id.cue_mounted)) {
    id.netplay_message = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
  } else if (expect.required_tracks > 0 && expect.required_tracks != id.track_count) {
    std::snprintf(text, sizeof(text),
                  "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                  int(id.track_count), int(expect.required_tracks));
    id.netplay_message = text;
  } else if (expect.has_required_leadout_lba && id.leadout_lba != expect.required_leadout_lba) {
    std::snprintf(text, sizeof(text), "Disc lead-out LBA %u != required %u.", unsigned(id.leadout_lba),
                  unsigned(expect.required_leadout_lba));
    id.netplay_message = text;
  } else if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint) {
    id.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
  } else {
    // Reached only when no check failed; the failing branches go on to the assignment below.
    return;
  }
  id.netplay_ok = false;
}

// Hashes a text form of the track table, with one line per track such as
// "t=1,a=0,start=0,pregap=150". The exact text is the contract: a changed label, order or
// separator changes the digest, and fingerprints stored as required_disc_fp would no longer match.
static std::string toc_fingerprint_of(PS1::ISOReader& reader, int32_t track_count, uint32_t leadout) {
  std::string text = "psxtrelvik-toc-v1\n";
  text += "tracks=" + std::to_string(track_count) + "\n";
  text += "leadout=" + std::to_string(leadout) + "\n";
  for (int32_t i = 1; i <= track_count; ++i) {
    text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(i) ? "1" : "0") +
            ",start=" + std::to_string(reader.TrackStartLBA(i)) + ",pregap=" + std::to_string(reader.TrackPregapLBA(i)) +
            "\n";
  }
  uint8_t digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  char hex[65];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands in hex[64].
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 64);
}

static bool read_at(std::ifstream& in, uint64_t offset, uint8_t* out, size_t n) {
  // An earlier read that ran into the end leaves failbit set, and seekg would then not move.
  in.clear();
  in.seekg(std::streamoff(offset));
  if (!in) {
    in.clear();
    return false;
  }
  in.read(reinterpret_cast<char*>(out), std::streamsize(n));
  // A short read counts as failure, though part of out may already be overwritten.
  const bool ok = size_t(in.gcount()) == n;
  in.clear();
  return ok;
}

static void finish_netplay(DiscIdentity& id, const NetplayDiscExpect* expect) {
  if (expect != nullptr) apply_netplay_disc_expect(id, *expect);
}

static void identify_chd(DiscIdentity& id, PS1::ISOReader& reader, const std::string& expected_serial,
                         uint32_t expected_crc32, bool compute_crc) {
  if (!reader.IsOpen()) {
    // The reader knows what is wrong with the file and, where there is one, the remedy.
    const std::string& why = reader.GetLastError();
    if (why.empty()) {
      id.error = "Could not open or decode the CHD disc image.";
    } else {
      id.error = why + ".";
      // why is not empty here, so index 0 exists. The reader's text becomes a sentence with a
      // capital and a full stop.
      id.error[0] = char(std::toupper(static_cast<unsigned char>(id.error[0])));
    }
    return;
  }
  id.opened = true;
  uint8_t sector[PS1::kCdUserSectorBytes];
  // ISO 9660 starts its volume descriptors at sector 16.
  if (!reader.ReadSector(16, sector) || !is_volume_descriptor(sector)) {
    id.error = "No ISO9660 CD001 header was found in the CHD data track.";
    // No serial was read from the disc, so the region comes from the expected one.
    id.region = region_from_serial(expected_serial);
    return;
  }
  id.iso9660_found = true;
  id.volume_id = volume_id_of(sector);

  const uint32_t count = reader.GetSectorCount();
  const uint32_t scan = count < kScanSectors ? count : kScanSectors;
  std::vector<uint8_t> bytes(size_t(scan) * PS1::kCdUserSectorBytes);
  bool scanned = true;
  for (uint32_t lba = 0; lba < scan && scanned; ++lba) {
    scanned = reader.ReadSector(lba, bytes.data() + size_t(lba) * PS1::kCdUserSectorBytes);
  }
  // A failed scan leaves boot_serial empty but does not end the work: the region falls back to the
  // expected serial and the CRC is still tried.
  if (!scanned) {
    id.error = "The CHD header is present, but its data track could not be scanned.";
  } else {
    id.boot_serial = scan_boot_serial(bytes);
    if (id.expected_serial_given) id.serial_matches = serial_matches_in(expected_serial, id.boot_serial, bytes);
  }
  id.region = region_from_serial(id.boot_serial.empty() ? expected_serial : id.boot_serial);

  if (compute_crc) {
    // Runs over the decoded raw sectors, so the CRC describes the disc's contents and not the
    // bytes of the .chd file.
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t raw[PS1::kCdRawSectorBytes];
    for (uint32_t lba = 0; lba < count; ++lba) {
      if (!reader.ReadRawSector(lba, raw)) {
        id.crc_computed = false;
        id.error = "The CHD opened, but a raw sector could not be decoded.";
        return;
      }
      crc = crc32_update(crc, raw, sizeof(raw));
    }
    id.crc32 = ~crc;
    id.crc_computed = true;
    if (id.crc_expected) id.crc_matches = id.crc32 == expected_crc32;
  }
}

static void identify_image(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected_serial,
                           uint32_t expected_crc32, bool compute_crc, const NetplayDiscExpect* expect) {
  // A cue that resolved to no data file is left as its own data path; its text is not a disc,
  // and the resolution's message says what is wrong with it.
  const bool unresolved_cue = path_has_extension_ci(res.data_path, ".cue");
  std::ifstream in;
  // Never opened when it is no regular file: a FIFO would hold the open for good.
  if (!unresolved_cue && !disc_file_is_not_a_file(res.data_path, nullptr)) in.open(res.data_path, std::ios::binary);
  std::error_code ec;
  if (!in.is_open() || fs::is_directory(res.data_path, ec)) {
    // The resolver's message is the most specific, so it goes first. Below, the test of ec keeps a
    // path that could not be examined from being reported as missing.
    if (!res.message.empty()) {
      id.error = res.message;
    } else if (!unresolved_cue && !fs::exists(res.data_path, ec) && !ec) {
      id.error = "The disc image \"" + message_name(res.data_path.filename().string()) + "\" does not exist.";
    } else {
      id.error = "Could not open the disc image or its CUE-referenced BIN file.";
    }
    // finish_netplay does nothing without expectations, so the verdict for an image that did not
    // open is set here.
    if (expect == nullptr) id.netplay_ok = id.toc_available;
    return;
  }
  id.opened = true;
  const uintmax_t size_or_error = fs::file_size(res.data_path, ec);
  // An unreadable size counts as 0, which fails both header tests below.
  const uint64_t size = ec ? 0 : uint64_t(size_or_error);

  uint8_t descriptor[PS1::kCdUserSectorBytes];
  bool found = false;
  // In a raw image sector 16 starts at 16 * 2352 = 37632 and its user data 24 bytes later, at
  // 37656. Adding 2048 gives 39704, the smallest size that holds it.
  if (size >= 39704) found = read_at(in, 37656, descriptor, sizeof(descriptor)) && is_volume_descriptor(descriptor);
  // With bare 2,048-byte sectors the descriptor starts at 16 * 2048 = 32768 and ends at 34816.
  if (!found && size >= 34816) {
    found = read_at(in, 32768, descriptor, sizeof(descriptor)) && is_volume_descriptor(descriptor);
  }
  if (!found) {
    id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    id.region = region_from_serial(expected_serial);
    return;
  }
  id.iso9660_found = true;
  id.volume_id = volume_id_of(descriptor);

  // A header was found, so size is at least 34816 and the buffer is not empty.
  std::vector<uint8_t> bytes(size_t(size < kScanBytes ? size : kScanBytes));
  if (!read_at(in, 0, bytes.data(), bytes.size())) {
    id.error = "The ISO header is present, but the image could not be scanned.";
  } else {
    id.boot_serial = scan_boot_serial(bytes);
    if (id.expected_serial_given) id.serial_matches = serial_matches_in(expected_serial, id.boot_serial, bytes);
  }
  id.region = region_from_serial(id.boot_serial.empty() ? expected_serial : id.boot_serial);

  if (compute_crc) {
    std::vector<uint8_t> block(kCrcBlock);
    // Covers the bytes of data_path alone; when a cue names several files, the others are not
    // included.
    uint32_t crc = 0xFFFFFFFFu;
    in.clear();
    in.seekg(0);
    while (in) {
      in.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size()));
      // The last block is usually short: the read fails, yet gcount still gives the bytes to add
      // before the loop ends.
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      crc = crc32_update(crc, block.data(), size_t(got));
    }
    in.clear();
    id.crc32 = ~crc;
    id.crc_computed = true;
    if (id.crc_expected) id.crc_matches = id.crc32 == expected_crc32;
  }
}

DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, uint32_t expected_crc32,
                           bool crc_expected, bool compute_crc, const NetplayDiscExpect* expect) {
  DiscIdentity id;
  id.expected_serial_given = !expected_serial.empty();
  id.crc_expected = crc_expected;

  const DiscPathResolution res = resolve_disc_path(path);
  id.cue_mounted = res.cue_mounted;
  id.redirected_to_cue = res.redirected_to_cue;
  id.data_image_fallback = res.data_image_fallback;

  PS1::ISOReader reader;
  if (reader.Open(res.mount_path.string())) {
    id.toc_available = true;
    // Held to at least 1, so the fingerprint text has a track line even if the reader reports
    // none.
    id.track_count = reader.TrackCount() > 1 ? reader.TrackCount() : 1;
    id.leadout_lba = reader.GetSectorCount();
    id.toc_fingerprint = toc_fingerprint_of(reader, id.track_count, id.leadout_lba);
  } else {
    // Stays in place if the data file then reads without trouble; otherwise a later message
    // replaces it.
    id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
  }

  // A CHD is read through the reader, which must stay open for this branch. The other branch
  // closes it and reads data_path as a plain file.
  if (path_has_extension_ci(res.mount_path, ".chd")) {
    // A CHD is judged against the netplay expectations like every other image.
    identify_chd(id, reader, expected_serial, expected_crc32, compute_crc);
    if (!id.opened && expect == nullptr) id.netplay_ok = id.toc_available;
  } else {
    reader.Close();
    identify_image(id, res, expected_serial, expected_crc32, compute_crc, expect);
  }
  // Early returns in both branches still come back here, so an image that did not open is judged
  // too.
  finish_netplay(id, expect);
  return id;
}

}  // namespace PSXTrelvikV4
