// Disc-image fixtures the tests build for themselves: temporary directories, ISO volumes and raw
// images made with mkdisc, hand-made volumes for damaged file systems, and CHDs made by chdman.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/mkdisc/mkdisc.h"

namespace disc_fixtures {

namespace fs = std::filesystem;

// A fresh directory under the system temp directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes);
void write_text(const fs::path& path, const std::string& text);
std::vector<uint8_t> read_bytes(const fs::path& path);

// SYSTEM.CNF with the given BOOT line plus a small file tree (MOVIE/INTRO.STR, DATA.BIN).
std::vector<uint8_t> sample_iso(const std::string& boot_line = "BOOT = cdrom:\\SLPM_123.45;1",
                                const std::string& volume_id = "PSXTRELVIK");
std::vector<uint8_t> raw_of(const std::vector<uint8_t>& iso);
// `count` raw sectors of 16-bit PCM that never carry a sync pattern; `seed` tells tracks apart.
std::vector<uint8_t> audio_sectors(uint32_t count, uint32_t seed);
// `count` Mode 2 Form 1 sectors starting at `first_lba`, each user block filled from its LBA.
std::vector<uint8_t> data_sectors(uint32_t first_lba, uint32_t count);
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b);

// A volume of 2,048-byte sectors with a primary volume descriptor at sector 16 whose root
// directory lies wherever the test says; directory records are placed by hand.
struct HandVolume {
  explicit HandVolume(uint32_t sectors);
  void set_root(uint32_t lba, uint32_t size);
  void set_volume_id(const std::string& id);
  // Writes one directory record at byte `offset` of sector `lba`; returns its length.
  size_t put_record(uint32_t lba, size_t offset, uint32_t extent, uint32_t size, bool dir, const std::string& id);
  std::vector<uint8_t> image;
};

// Discs whose boot chain is broken, each in one way the BIOS must name.
enum class BrokenBoot {
  FileClaims4GiB,      // MAIN.EXE's directory record claims 0xFFFFFFFF bytes
  FilePastDiscEnd,     // MAIN.EXE's extent lies past the volume's last sector
  CnfNamesItself,      // BOOT = cdrom:\SYSTEM.CNF;1
  CnfWithoutBootLine,  // SYSTEM.CNF without BOOT, MAIN.EXE beside it, no PSX.EXE
  FileMissing,         // BOOT names ABSENT.EXE
  ParentStep,          // BOOT = cdrom:\..\MAIN.EXE;1
  LongLine,            // a BOOT line of 1,900 characters (its CR LF aside)
  BinaryCnf,           // SYSTEM.CNF holds 512 bytes that are not text
  BootsATextFile,      // BOOT names README.TXT
  BadMagic,            // MAIN.EXE begins "PS-X EXF"
  TextSizeTooLarge,    // the EXE header's t_size is 0xFFFFFFF0
  TextOutsideRam,      // the EXE header's t_addr is 0x1F000000
  EntryAtZero,         // the EXE header's pc0 is 0
  DirectoryLoop,       // LOOP\LOOP's record names LOOP itself; BOOT goes through it
  RootPastDiscEnd,     // the volume descriptor's root directory is at LBA 0xFFFFFF
};
std::vector<uint8_t> broken_boot_disc(BrokenBoot how);
// A PS-X EXE of one 2,048-byte text block at 0x80010000, entered there.
std::vector<uint8_t> small_exe();

// chdman's path, or empty when the tool is not installed.
std::string chdman_path();
// Runs chdman createcd (with `options` added, e.g. "-hs 2448"); false (with its output in *log)
// when it fails.
bool make_chd(const fs::path& cue, const fs::path& chd, std::string* log,
              const std::string& options = "");
// A CHD whose hunk map does not decode, as chdman 0.251 writes one of 3 to 7 hunks: chdman's
// CHD of a 64-sector disc (eight hunks of 8 frames), its header's logical size cut to four
// hunks, written to `chd` (its .bin and .cue beside it). False (with why in *log) when chdman
// is missing or fails.
bool make_chd_with_damaged_map(const fs::path& chd, std::string* log);

}  // namespace disc_fixtures
