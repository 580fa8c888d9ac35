/*
 * Makes the inputs that the disc tests read, in memory and on disk. Images start as a file list
 * that mkdisc turns into an ISO, which can be patched, encoded to raw sectors, written to a
 * temporary folder and packed by chdman. HandVolume instead lays out a bare volume byte by byte:
 * its constructor writes the descriptors, and later calls fill in the root and the records.
 * Failures while building or writing throw, whereas the CHD helpers return false so that a caller
 * can cope with a missing tool.
 */
#include "disc_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace disc_fixtures {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "psx_devices_XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links in the temporary path, so that it compares equal to paths that were
  // made canonical elsewhere.
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing on a file system error, which
  // would end the program if it left a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened yields an empty vector, the same as an empty file.
std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

static std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> sample_iso(const std::string& boot_line, const std::string& volume_id) {
  std::vector<mkdisc::DiscFile> files;
  files.push_back({"SYSTEM.CNF", bytes_of(boot_line + "\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n")});
  // 5000 bytes are two full 2048-byte sectors and 904 bytes of a third, so reads of this file
  // cross sector borders and end in a partly filled sector.
  std::vector<uint8_t> movie(5000);
  for (size_t i = 0; i < movie.size(); ++i) movie[i] = uint8_t(i * 13 + 7);
  files.push_back({"MOVIE/INTRO.STR", movie});
  files.push_back({"DATA.BIN", bytes_of("plain data file\n")});
  mkdisc::DiscOptions options;
  options.volume_id = volume_id;
  std::string error;
  std::vector<uint8_t> iso = mkdisc::build_iso(files, options, &error);
  // build_iso signals failure by an empty image, with the reason in error.
  if (iso.empty()) throw std::runtime_error("build_iso: " + error);
  return iso;
}

std::vector<uint8_t> raw_of(const std::vector<uint8_t>& iso) { return mkdisc::encode_raw_image(iso); }

std::vector<uint8_t> audio_sectors(uint32_t count, uint32_t seed) {
  std::vector<uint8_t> out(size_t(count) * mkdisc::kRawSectorSize);
  // The same seed always gives the same bytes. Adding 1 keeps seed 0 from starting at 0, and bits
  // 16 to 23 are used below because the lowest bits of such a generator repeat quickly.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < out.size(); ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = uint8_t(x >> 16);
  }
  // Keep every sector start away from the sync pattern so content sniffing sees audio.
  for (size_t s = 0; s < count; ++s) out[s * mkdisc::kRawSectorSize] = 0x5A;
  return out;
}

std::vector<uint8_t> data_sectors(uint32_t first_lba, uint32_t count) {
  std::vector<uint8_t> out(size_t(count) * mkdisc::kRawSectorSize);
  std::vector<uint8_t> user(mkdisc::kUserSectorSize);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t lba = first_lba + i;
    for (size_t b = 0; b < user.size(); ++b) user[b] = uint8_t(lba * 31 + b);
    // The fill pattern repeats every 256 sectors, so the sector number is laid over its first four
    // bytes to make each sector distinct.
    std::memcpy(user.data(), &lba, 4);
    mkdisc::encode_mode2_form1(lba, user.data(), 0x08, out.data() + size_t(i) * mkdisc::kRawSectorSize);
  }
  return out;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Stores v in eight bytes, low byte first and then high byte first, as ISO 9660 does for many
// numbers. 0x01020304 becomes 04 03 02 01 01 02 03 04.
static void put32_both(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = uint8_t(v >> (8 * i));
    p[7 - i] = uint8_t(v >> (8 * i));
  }
}

// The descriptors go into sectors 16 and 17, so sectors must be at least 18. The root record
// inside the volume descriptor gets its length of 34 here, but its location stays zero until
// set_root.
HandVolume::HandVolume(uint32_t sectors) : image(size_t(sectors) * 2048, 0) {
  uint8_t* pvd = image.data() + 16 * 2048;
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  std::memset(pvd + 40, ' ', 32);
  pvd[156] = 34;
  put32_both(pvd + 80, sectors);
  uint8_t* term = image.data() + 17 * 2048;
  term[0] = 255;
  std::memcpy(term + 1, "CD001", 5);
}

// The root record starts at byte 156, so these are its fields at 2 (location), 10 (size) and 25
// (flags, where 0x02 marks a directory).
void HandVolume::set_root(uint32_t lba, uint32_t size) {
  uint8_t* pvd = image.data() + 16 * 2048;
  put32_both(pvd + 158, lba);
  put32_both(pvd + 166, size);
  pvd[181] = 0x02;
}

void HandVolume::set_volume_id(const std::string& id) {
  uint8_t* pvd = image.data() + 16 * 2048;
  // Blanks the field first so that a shorter name leaves nothing of a longer one behind; names
  // over 32 bytes are cut.
  std::memset(pvd + 40, ' ', 32);
  std::memcpy(pvd + 40, id.data(), std::min<size_t>(id.size(), 32));
}

size_t HandVolume::put_record(uint32_t lba, size_t offset, uint32_t extent, uint32_t size, bool dir,
                              const std::string& id) {
  // Records have an even length, so an even-sized name gets one padding byte: "MAIN.EXE;1" takes
  // 33 + 10 + 1 = 44. The result is returned so that the next record can go at offset + length. It
  // is stored in one byte, which limits id to 221 characters, and the caller must keep the record
  // inside the image.
  const size_t length = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0);
  uint8_t* r = image.data() + size_t(lba) * 2048 + offset;
  r[0] = uint8_t(length);
  put32_both(r + 2, extent);
  put32_both(r + 10, size);
  r[25] = dir ? 0x02 : 0x00;
  r[32] = uint8_t(id.size());
  std::memcpy(r + 33, id.data(), id.size());
  return length;
}

// A 2048-byte header followed by 2048 zero bytes of program, which matches t_size. The entry point
// equals the load address, so execution would start at the first program word.
std::vector<uint8_t> small_exe() {
  std::vector<uint8_t> exe(4096, 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) exe[at + i] = uint8_t(v >> (8 * i));
  };
  put32(0x10, 0x80010000u);  // pc0
  put32(0x18, 0x80010000u);  // t_addr
  put32(0x1C, 2048);         // t_size
  put32(0x30, 0x801FFF00u);  // stack
  return exe;
}

namespace {

uint32_t le32_at(const std::vector<uint8_t>& b, size_t at) {
  // Widening each byte before the shift keeps a high bit in the top byte from landing in the sign
  // of an int. The caller must make sure that four bytes are there.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Byte offsets of the directory records named `id` (as stored, e.g. "MAIN.EXE;1"), in image order.
std::vector<size_t> records_named(const std::vector<uint8_t>& iso, const std::string& id) {
  // A record is its length, ..., the name's length at byte 32 and the name at 33 (and perhaps
  // system-use bytes after it); a path-table entry has no length byte before its name.
  std::vector<size_t> at;
  // Starts after the two descriptors in sectors 16 and 17 and tries each byte offset. The bound
  // keeps the whole name inside the image.
  for (size_t i = 18 * 2048; i + 33 + id.size() <= iso.size(); ++i)
    if (iso[i + 32] == id.size() && iso[i] >= 33 + id.size() && std::memcmp(&iso[i + 33], id.data(), id.size()) == 0)
      at.push_back(i);
  // The result is never empty, which lets callers take element 0 without a check.
  if (at.empty()) throw std::runtime_error("no directory record " + id);
  return at;
}

std::vector<uint8_t> iso_of(const std::vector<mkdisc::DiscFile>& files) {
  std::string error;
  std::vector<uint8_t> iso = mkdisc::build_iso(files, mkdisc::DiscOptions{}, &error);
  if (iso.empty()) throw std::runtime_error("build_iso: " + error);
  return iso;
}

mkdisc::DiscFile cnf_booting(const std::string& target) {
  return {"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\" + target + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n")};
}

}  // namespace

// Works in two steps. Faults that a file list or the program's header can express are set before
// the image is built; those in directory records or the volume descriptor are patched in
// afterwards, as build_iso writes these itself. A case absent from one switch falls to its default
// and is left alone there.
std::vector<uint8_t> broken_boot_disc(BrokenBoot how) {
  std::vector<uint8_t> exe = small_exe();
  const auto exe_field = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) exe[at + i] = uint8_t(v >> (8 * i));
  };
  std::vector<mkdisc::DiscFile> files = {cnf_booting("MAIN.EXE")};
  switch (how) {
    case BrokenBoot::CnfNamesItself: files = {cnf_booting("SYSTEM.CNF")}; break;
    case BrokenBoot::CnfWithoutBootLine: files = {{"SYSTEM.CNF", bytes_of("TCB = 4\r\nEVENT = 10\r\n")}}; break;
    case BrokenBoot::FileMissing: files = {cnf_booting("ABSENT.EXE")}; break;
    case BrokenBoot::ParentStep: files = {cnf_booting("..\\MAIN.EXE")}; break;
    // The fixed text around the name, from BOOT to the version suffix, is 16 characters, so 1884
    // letters make a line of 1900 before its line ending.
    case BrokenBoot::LongLine: files = {cnf_booting(std::string(1900 - 16, 'A'))}; break;
    case BrokenBoot::BinaryCnf: {
      std::vector<uint8_t> noise(512);
      for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 151 + 3);
      files = {{"SYSTEM.CNF", noise}};
      break;
    }
    case BrokenBoot::BootsATextFile:
      files = {cnf_booting("README.TXT"), {"README.TXT", bytes_of(std::string(300, 'r') + "\n")}};
      break;
    case BrokenBoot::BadMagic: exe[7] = 'F'; break;
    // Added to the load address in 32 bits this wraps: 0x80010000 + 0xFFFFFFF0 gives 0x8000FFF0,
    // an end below the start.
    case BrokenBoot::TextSizeTooLarge: exe_field(0x1C, 0xFFFFFFF0u); break;
    case BrokenBoot::TextOutsideRam: exe_field(0x18, 0x1F000000u); break;
    case BrokenBoot::EntryAtZero: exe_field(0x10, 0); break;
    case BrokenBoot::DirectoryLoop: files = {cnf_booting("LOOP\\LOOP\\MAIN.EXE")}; break;
    default: break;
  }
  // Must follow the switch, since the switch may replace the whole list and the program bytes are
  // copied in here with their changes. Cases whose boot line is wrong for another reason, such as
  // ParentStep, still get a good MAIN.EXE.
  if (how == BrokenBoot::DirectoryLoop)
    files.push_back({"LOOP/LOOP/MAIN.EXE", exe});
  else if (how != BrokenBoot::CnfNamesItself && how != BrokenBoot::FileMissing && how != BrokenBoot::BinaryCnf &&
           how != BrokenBoot::LongLine && how != BrokenBoot::BootsATextFile)
    files.push_back({"MAIN.EXE", exe});
  std::vector<uint8_t> iso = iso_of(files);
  uint8_t* pvd = iso.data() + 16 * 2048;
  switch (how) {
    case BrokenBoot::FileClaims4GiB: put32_both(&iso[records_named(iso, "MAIN.EXE;1")[0] + 10], 0xFFFFFFFFu); break;
    case BrokenBoot::FilePastDiscEnd:
      // Byte 80 of the volume descriptor holds the sector count, so the file starts 100 sectors
      // past the end.
      put32_both(&iso[records_named(iso, "MAIN.EXE;1")[0] + 2], le32_at(iso, 16 * 2048 + 80) + 100);
      break;
    case BrokenBoot::DirectoryLoop: {
      // The outer LOOP's record sits in the root; the inner one, in the outer, is made to name it.
      const uint32_t root = le32_at(iso, 16 * 2048 + 158);
      const std::vector<size_t> loops = records_named(iso, "LOOP");
      size_t outer = 0, inner = 0;
      // Dividing an offset by 2048 gives its sector, and the record in the root's sector is the
      // outer one. Zero can stand for "not found" because the search starts at sector 18.
      for (size_t at : loops) (at / 2048 == root ? outer : inner) = at;
      if (!outer || !inner) throw std::runtime_error("LOOP records not found");
      // Copies location and size, so the inner LOOP leads back to the outer directory. Every
      // further LOOP step then succeeds, and MAIN.EXE is no longer reached.
      put32_both(&iso[inner + 2], le32_at(iso, outer + 2));
      put32_both(&iso[inner + 10], le32_at(iso, outer + 10));
      break;
    }
    case BrokenBoot::RootPastDiscEnd: put32_both(pvd + 158, 0xFFFFFFu); break;
    default: break;
  }
  return iso;
}

// An empty result means that no tool was configured at build time or that it is not there now;
// make_chd then returns false and leaves log untouched.
std::string chdman_path() {
#ifdef PSX_CHDMAN
  if (fs::exists(PSX_CHDMAN)) return PSX_CHDMAN;
#endif
  return "";
}

bool make_chd(const fs::path& cue, const fs::path& chd, std::string* log,
              const std::string& options) {
  const std::string tool = chdman_path();
  if (tool.empty()) return false;
  const fs::path out = chd.string() + ".log";
  // The options go in unquoted so that they can hold several arguments, while the quotes keep
  // paths with spaces whole. Both output streams end up in the log file beside the CHD.
  const std::string cmd = "\"" + tool + "\" createcd -f " + options + " -i \"" + cue.string() +
                          "\" -o \"" + chd.string() + "\" > \"" + out.string() + "\" 2>&1";
  const int rc = std::system(cmd.c_str());
  if (log != nullptr) {
    const std::vector<uint8_t> text = read_bytes(out);
    log->assign(text.begin(), text.end());
  }
  // A zero exit status is not enough; the output file must be there as well.
  return rc == 0 && fs::exists(chd);
}

bool make_chd_with_damaged_map(const fs::path& chd, std::string* log) {
  std::vector<uint8_t> iso = sample_iso();
  iso.resize(size_t(64) * 2048, 0);
  // replace_extension changes the path it is called on, so each name is made from a fresh copy:
  // disc.chd gives disc.bin, disc.cue and disc.whole.chd.
  const fs::path bin = fs::path(chd).replace_extension(".bin");
  const fs::path cue = fs::path(chd).replace_extension(".cue");
  const fs::path whole = fs::path(chd).replace_extension(".whole.chd");
  write_bytes(bin, raw_of(iso));
  write_text(cue, "FILE \"" + bin.filename().string() + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  if (!make_chd(cue, whole, log)) return false;
  std::vector<uint8_t> bytes = read_bytes(whole);
  fs::remove(whole);
  // The CHD version 5 header is 124 bytes long, and the fields used below lie inside it.
  if (bytes.size() <= 124) {
    if (log) *log = "chdman wrote no whole header";
    return false;
  }
  const uint64_t hunk_bytes =
      uint64_t(bytes[56]) << 24 | uint64_t(bytes[57]) << 16 | uint64_t(bytes[58]) << 8 | bytes[59];
  // Claims a size of four hunks while the stored map still describes the original image, so the
  // two disagree. Header numbers are big-endian: with hunks of 19584 bytes, four make 78336 or
  // 0x13200, stored as 00 00 00 00 00 01 32 00.
  const uint64_t four = 4 * hunk_bytes;
  for (size_t i = 0; i < 8; ++i) bytes[32 + i] = uint8_t(four >> (56 - 8 * i));
  write_bytes(chd, bytes);
  return true;
}

}  // namespace disc_fixtures
