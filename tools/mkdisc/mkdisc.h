// Disc image builder: an ISO9660 volume from a list of files, written as a plain .iso
// (2,048-byte sectors) or as a raw .bin/.cue (2,352-byte Mode 2 Form 1 sectors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mkdisc {

constexpr size_t kUserSectorSize = 2048;
constexpr size_t kRawSectorSize = 2352;
constexpr uint32_t kPregapSectors = 150;  // LBA 0 of the data track is MSF 00:02:00

struct DiscFile {
  std::string path;           // on the disc, upper case, '/'-separated: "SYSTEM.CNF", "DATA/LEVEL1.BIN"
  std::vector<uint8_t> data;  // contents
};

struct DiscOptions {
  std::string system_id = "PLAYSTATION";
  std::string volume_id = "PSXTRELVIK";
  uint32_t license_sectors = 16;  // system area before the primary volume descriptor (LBA 0..15)
  // Every date on the volume, in seconds since 1970-01-01 UTC; fixed so that the same
  // files always give the same image. Must fall in 1900..2155 (the directory-record range).
  int64_t timestamp = 0;
};

// Sectors a BCD MSF header can address: LBA 0 .. kMaxSectors - 1 (up to 99:59:74).
constexpr uint32_t kMaxSectors = 100 * 60 * 75 - kPregapSectors;

// Builds the volume: one 2,048-byte block per sector, LBA 0 first. Directories are created
// from the paths. Names follow ISO9660 level 1: files NAME.EXT with at most 8 + 3
// d-characters (A-Z 0-9 _), directories at most 8, at most 7 directories deep. Returns an
// empty vector and sets *error on bad input (empty or duplicate names, names that are not
// d-characters or too long, a path too deep, a name used as file and directory, a file over
// 4 GiB, a volume past kMaxSectors, a bad identifier or date in `options`).
std::vector<uint8_t> build_iso(const std::vector<DiscFile>& files, const DiscOptions& options,
                               std::string* error);

// Raw sector of the data track at `lba`: sync, BCD MSF header (lba + 150), mode 2, the
// subheader twice, the user data, EDC over subheader+data and P/Q parity (ECC). Mode 2 Form 1
// parity is computed with the four header bytes taken as zero, so it does not depend on the
// address. `submode` is the subheader's submode byte (0x08 data; 0x89 adds EOR|EOF); the Form 2
// bit is always cleared. Addresses past kMaxSectors wrap the BCD minutes.
void encode_mode2_form1(uint32_t lba, const uint8_t* user, uint8_t submode, uint8_t* raw);

// Every user block of `iso` as a raw sector (a short last block is zero-padded). Volume
// descriptors get EOR; the terminator and the last block of each path table, directory and
// file get EOR|EOF. The layout is read back from the volume itself; input that is not an
// ISO9660 volume is encoded as plain data sectors.
std::vector<uint8_t> encode_raw_image(const std::vector<uint8_t>& iso);

// The CD-ROM EDC (CRC-32 with polynomial 0xD8018001, reflected, initial 0, no final xor).
uint32_t edc_compute(const uint8_t* data, size_t length);

// Reads every regular file below `dir` (names are upper-cased, '/'-separated, sorted) as a
// file list. *error is cleared first and set when `dir` or a file in it can't be read (the
// list is then empty); an empty directory gives an empty list and an empty *error.
std::vector<DiscFile> collect_directory(const std::string& dir, std::string* error);

// Files are written to a temporary name and renamed into place.
bool write_iso(const std::string& path, const std::vector<uint8_t>& iso, std::string* error);
// Writes `bin_path` (raw sectors) and a cue sheet naming it as one MODE2/2352 track, by
// its path relative to the cue sheet's directory.
bool write_bin_cue(const std::string& bin_path, const std::string& cue_path,
                   const std::vector<uint8_t>& iso, std::string* error);

}  // namespace mkdisc
