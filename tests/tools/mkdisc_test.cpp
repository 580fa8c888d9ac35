// mkdisc: the volume is parsed back here independently, and raw sectors are checked against
// an EDC and P/Q parity written straight from the sector-format reference, not the library.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tools/mkdisc/mkdisc.h"

namespace fs = std::filesystem;
using mkdisc::DiscFile;
using mkdisc::DiscOptions;

namespace {

// ---------------------------------------------------------------------------------------
// Reference EDC and parity, following the reference's init_tables / adjust_edc /
// calc_parity step by step.

struct Reference {
  // Entry i is the CRC remainder of the single byte i, which lets edc() take a byte per step and
  // not a bit.
  uint32_t edc_table[256];
  // Logarithms to base 2 in the 256-element field that the parity uses: ilog[n] is 2 to the power
  // n and log is its inverse. Multiplying becomes adding logs.
  uint8_t log[256];
  uint8_t ilog[256];
  // product[j][v] is what a byte v at position j of a codeword adds to its two parity bytes, one
  // in the low half and one in the high half.
  uint16_t product[43][256];

  // Divides a by 2 to the power b by subtracting logs modulo 255; 0 has no log and stays 0.
  // subfunc(1, 1) goes from 0 - 1 to 254 and returns ilog[254] = 0x8E, which doubles back to 1.
  int subfunc(int a, int b) const {
    if (a > 0) {
      a = log[a] - b;
      if (a < 0) a += 255;
      a = ilog[a];
    }
    return a;
  }

  // The log tables must be complete before the product loop, which reads them directly and through
  // subfunc().
  Reference() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t x = i;
      for (int j = 0; j < 8; ++j) {
        const bool carry = x & 1;
        x >>= 1;
        // Bits leave at the low end, so the polynomial is written bit-reversed.
        if (carry) x ^= 0xD8018001u;
      }
      edc_table[i] = x;
    }
    // The loop below fills log[1..255] and ilog[0..254]; these two entries are the ones it does
    // not reach.
    log[0] = 0;
    ilog[255] = 0;
    int x = 1;
    for (int i = 0; i <= 0xFE; ++i) {
      log[x] = static_cast<uint8_t>(i);
      ilog[i] = static_cast<uint8_t>(x);
      x <<= 1;
      // A carry out of bit 7 is folded back into the byte: 0x80 doubles to 0x100 and becomes 0x1D.
      if (x & 0x100) x = (x ^ 0x1D) & 0xFF;
    }
    // Finds the two factors for position j. They are chosen so that a codeword XORs to zero both
    // plainly and with its bytes weighted by falling powers of 2. For j = 42 they are 2 and 3, so
    // product[42][1] is 0x0302, and 1 ^ 2 ^ 3 = 0. Stopping at 42 keeps both factors nonzero,
    // which the logs need.
    for (int j = 0; j <= 42; ++j) {
      int xx = ilog[44 - j];
      int yy = subfunc(xx ^ 1, 0x19);
      xx = subfunc(xx, 0x01);
      xx = subfunc(xx ^ 1, 0x18);
      xx = log[xx];
      yy = log[yy];
      // Zero has no logarithm, so its entry is set by hand and the loop starts at 1.
      product[j][0] = 0;
      for (int i = 1; i <= 0xFF; ++i) {
        int px = xx + log[i];
        // Powers of 2 repeat after 255, so the sum wraps there and stays a valid ilog index.
        if (px >= 255) px -= 255;
        int py = yy + log[i];
        if (py >= 255) py -= 255;
        product[j][i] = static_cast<uint16_t>(ilog[px] + (ilog[py] << 8));
      }
    }
  }

  // Starts from 0 and inverts nothing at the end, so empty input gives 0.
  uint32_t edc(const uint8_t* p, size_t len) const {
    uint32_t x = 0;
    for (size_t i = 0; i < len; ++i) {
      x ^= p[i];
      x = (x >> 8) ^ edc_table[x & 0xFF];
    }
    return x;
  }

  // Computes len pairs of codewords. Even and odd bytes form separate codewords, held in x and y.
  // step1 leads to the next byte of the same codeword and step2 to the start of the next pair. j0
  // is the first product row, so shorter codewords start further down: P uses rows 19 to 42, 24
  // bytes each.
  void parity(uint8_t* sector, int offs, int len, int j0, int step1, int step2) const {
    int src = 0x0C;
    int dst = 0x81C + offs;
    // Input ends where this parity begins. For Q that is 0x8C8, so its input takes in the P bytes.
    const int srcmax = dst;
    for (int i = 0; i < len; ++i) {
      const int base = src;
      uint16_t x = 0, y = 0;
      for (int j = j0; j <= 42; ++j) {
        x ^= product[j][sector[src + 0]];
        y ^= product[j][sector[src + 1]];
        src += step1;
        // Q runs diagonally, 88 bytes a step, and wraps at the end of its 2 * 1118 input bytes. P
        // goes straight down its columns and ends exactly at 0x81C, so it needs no wrap.
        if (step1 == 2 * 44 && src >= srcmax) src -= 2 * 1118;
      }
      // The two parity bytes of a codeword lie 2 * len apart: the high half goes to the first row
      // and the low half to the second.
      sector[dst + 2 * len + 0] = x & 0xFF;
      sector[dst + 0] = x >> 8;
      sector[dst + 2 * len + 1] = y & 0xFF;
      sector[dst + 1] = y >> 8;
      dst += 2;
      src = base + step2;
    }
  }

  // P then Q over a copy of `raw` with the header cleared; returns bytes 0x81C..0x92F.
  std::vector<uint8_t> ecc(const uint8_t* raw) const {
    std::vector<uint8_t> s(raw, raw + mkdisc::kRawSectorSize);
    // In this sector mode the parity is computed as if the four header bytes were zero, so the
    // same data has the same parity at any address.
    std::memset(s.data() + 0x0C, 0, 4);
    // P has to come first because Q also covers the P bytes. P fills 43 * 4 = 172 bytes and Q 26 *
    // 4 = 104, which ends exactly at 2352.
    parity(s.data(), 0, 43, 19, 2 * 43, 2);
    parity(s.data(), 43 * 4, 26, 0, 2 * 44, 2 * 43);
    return std::vector<uint8_t>(s.begin() + 0x81C, s.end());
  }
};

// Built on first use and shared by the tests, so the tables are computed once.
const Reference& ref() {
  static const Reference r;
  return r;
}

// Holds for 0..99: 74 becomes 7 * 16 + 4 = 0x74.
uint8_t to_bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

// ---------------------------------------------------------------------------------------
// A small ISO9660 reader.

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// The top byte is widened to unsigned first; as an int, a value of 0x80 or more would be shifted
// into the sign bit.
uint32_t be32(const uint8_t* p) { return p[3] | p[2] << 8 | p[1] << 16 | uint32_t(p[0]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[1] | p[0] << 8); }

// ISO9660 stores such a number twice, little-endian and then big-endian. A mismatch marks the test
// as failed but reading goes on with the little-endian half.
uint32_t both32(const uint8_t* p) {
  EXPECT_EQ(le32(p), be32(p + 4)) << "both-endian 32-bit field disagrees";
  return le32(p);
}
uint16_t both16(const uint8_t* p) {
  EXPECT_EQ(le16(p), be16(p + 2)) << "both-endian 16-bit field disagrees";
  return le16(p);
}

// One directory entry. extent is the first block of its data, size is in bytes, and system_use
// stays empty when the entry ends after its name.
struct Record {
  uint32_t extent = 0;
  uint32_t size = 0;
  uint8_t flags = 0;
  std::string id;
  std::vector<uint8_t> system_use;
  std::vector<uint8_t> date;
};

class Volume {
 public:
  explicit Volume(std::vector<uint8_t> iso) : iso_(std::move(iso)) {}

  uint32_t blocks() const { return static_cast<uint32_t>(iso_.size() / 2048); }
  // A block past the end fails the test and yields zeros, so callers can read on within bounds.
  // The zero block is static to keep the returned pointer valid.
  const uint8_t* block(uint32_t lba) const {
    if (lba >= blocks()) {
      ADD_FAILURE() << "LBA " << lba << " is past the volume";
      static const uint8_t zero[2048] = {};
      return zero;
    }
    return iso_.data() + size_t(lba) * 2048;
  }
  // Blocks 0 to 15 are the system area, so the first descriptor is at 16.
  const uint8_t* pvd() const { return block(16); }

  static Record parse_record(const uint8_t* r) {
    Record rec;
    rec.extent = both32(r + 2);
    rec.size = both32(r + 10);
    rec.date.assign(r + 18, r + 25);
    rec.flags = r[25];
    EXPECT_EQ(both16(r + 28), 1) << "volume sequence number";
    const uint8_t id_len = r[32];
    rec.id.assign(reinterpret_cast<const char*>(r + 33), id_len);
    // An even-length name is followed by a pad byte, so that the system-use field starts at an
    // even offset: "LEVEL1.BIN;1" has 12 characters and gives 33 + 12 + 1 = 46.
    const size_t su = 33 + id_len + (id_len % 2 == 0 ? 1 : 0);
    if (r[0] > su) rec.system_use.assign(r + su, r + r[0]);
    return rec;
  }

  // The primary descriptor embeds a copy of the root's record, which is where a reader enters the
  // tree.
  Record root() const { return parse_record(pvd() + 0x9C); }

  // Returns the records in disc order, with the directory's own entry and its parent's first.
  std::vector<Record> list(const Record& dir) const {
    std::vector<Record> out;
    EXPECT_EQ(dir.size % 2048, 0u) << "directory size is not whole sectors";
    for (uint32_t s = 0; s < dir.size / 2048; ++s) {
      const uint8_t* sec = block(dir.extent + s);
      size_t pos = 0;
      // Records do not cross sectors, so a zero length byte means that the rest of this sector is
      // unused and the next one may hold more.
      while (pos < 2048 && sec[pos] != 0) {
        EXPECT_LE(pos + sec[pos], 2048u) << "directory record crosses a sector";
        if (pos + sec[pos] > 2048) break;
        out.push_back(parse_record(sec + pos));
        pos += sec[pos];
      }
    }
    return out;
  }

  // "DATA/LEVEL1.BIN" -> the record of "LEVEL1.BIN;1" in DATA.
  std::optional<Record> find(const std::string& path) const {
    Record at = root();
    size_t start = 0;
    while (true) {
      const size_t slash = path.find('/', start);
      const bool last = slash == std::string::npos;
      std::string part = path.substr(start, last ? std::string::npos : slash - start);
      // File names on the disc carry a version and keep the dot even without an extension: README
      // is stored as "README.;1". Since the last part is treated as a file, find() cannot return a
      // directory; tests that want one search list().
      if (last) part += part.find('.') == std::string::npos ? ".;1" : ";1";
      std::optional<Record> next;
      for (const Record& r : list(at))
        if (r.id == part) next = r;
      if (!next) return std::nullopt;
      if (last) return next;
      // Goes one directory down; the next part is looked up among its entries.
      at = *next;
      start = slash + 1;
    }
  }

  std::vector<uint8_t> contents(const Record& r) const {
    // An empty file owns no blocks, so its extent is not looked at.
    if (r.size == 0) return {};
    EXPECT_LE(size_t(r.extent) * 2048 + r.size, iso_.size());
    return std::vector<uint8_t>(iso_.begin() + size_t(r.extent) * 2048,
                                iso_.begin() + size_t(r.extent) * 2048 + r.size);
  }

  const std::vector<uint8_t>& bytes() const { return iso_; }

 private:
  std::vector<uint8_t> iso_;
};

std::string text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Pseudo-random but repeatable bytes: a test can call this again with the same arguments to get
// the expected contents.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << p;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::vector<uint8_t>& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The test's own disc: a boot config, a multi-sector file, an empty file, a file with no
// extension, and files one and two directories down; given unsorted.
std::vector<DiscFile> fixture_files() {
  // 5000 bytes end in a partly filled third sector, while 4096 fill two exactly, so both kinds of
  // file end are covered.
  return {
      {"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\DEMO.EXE;1\nTCB = 4\nEVENT = 10\nSTACK = 801FFF00\n")},
      {"DATA/SUB/DEEP.DAT", pattern(100, 3)},
      {"DEMO.EXE", pattern(5000, 1)},
      {"EMPTY.DAT", {}},
      {"DATA/LEVEL1.BIN", pattern(4096, 2)},
      {"README", bytes_of("no extension\n")},
  };
}

// The default timestamp of 0 dates the volume 1970-01-01, which makes the image independent of the
// clock.
Volume fixture_volume(int64_t timestamp = 0) {
  DiscOptions options;
  options.volume_id = "TESTDISC";
  options.timestamp = timestamp;
  std::string error;
  std::vector<uint8_t> iso = mkdisc::build_iso(fixture_files(), options, &error);
  EXPECT_FALSE(iso.empty()) << error;
  EXPECT_EQ(iso.size() % 2048, 0u);
  return Volume(std::move(iso));
}

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    // The process id separates test programs running side by side, and the counter separates
    // objects within one.
    path_ = fs::temp_directory_path() /
            ("mkdisc_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    // A folder left by an earlier process with the same id would otherwise leak files into this
    // test.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to be comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------------------------------
// Volume structure.

TEST(MkdiscVolume, PrimaryVolumeDescriptorAndTerminator) {
  const Volume v = fixture_volume();
  const uint8_t* p = v.pvd();
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(text(p + 1, 5), "CD001");
  EXPECT_EQ(p[6], 1);
  // Text fields have a fixed width and are filled with spaces: 11 characters and 21 spaces make
  // 32.
  EXPECT_EQ(text(p + 0x08, 32), "PLAYSTATION" + std::string(21, ' '));
  EXPECT_EQ(text(p + 0x28, 32), "TESTDISC" + std::string(24, ' '));
  EXPECT_EQ(both32(p + 0x50), v.blocks());
  EXPECT_EQ(both16(p + 0x78), 1);
  EXPECT_EQ(both16(p + 0x7C), 1);
  EXPECT_EQ(both16(p + 0x80), 2048);
  EXPECT_EQ(le32(p + 0x8C), 18u);  // path tables right after the descriptors
  // The big-endian path table's position is stored in that byte order only, hence be32 and not
  // both32.
  EXPECT_NE(be32(p + 0x94), 0u);
  EXPECT_EQ(text(p + 0x23E, 11), "PLAYSTATION");
  EXPECT_EQ(text(p + 0x32D, 16), "1970010100000000");
  // Sixteen zero digits mean that the date is not given; this is the expiration date.
  EXPECT_EQ(text(p + 0x34F, 16), "0000000000000000");
  EXPECT_EQ(p[0x371], 1);
  EXPECT_EQ(text(p + 0x400, 8), "CD-XA001");

  const uint8_t* r = p + 0x9C;
  // 33 fixed bytes and a one-byte name: this copy of the root record has no system-use field,
  // unlike the records in directories.
  EXPECT_EQ(r[0], 34);
  EXPECT_EQ(r[32], 1);
  EXPECT_EQ(r[33], 0);
  const Record root = v.root();
  EXPECT_EQ(root.flags, 2);
  EXPECT_EQ(root.size, 2048u);
  EXPECT_GT(root.extent, le32(p + 0x8C));

  // Type 255 closes the descriptor list.
  const uint8_t* t = v.block(17);
  EXPECT_EQ(t[0], 0xFF);
  EXPECT_EQ(text(t + 1, 5), "CD001");
  EXPECT_EQ(t[6], 1);
  for (uint32_t lba = 0; lba < 16; ++lba)
    EXPECT_TRUE(std::all_of(v.block(lba), v.block(lba) + 2048, [](uint8_t b) { return b == 0; }))
        << "system area LBA " << lba;
}

TEST(MkdiscVolume, DatesComeFromTheTimestamp) {
  // 1700000000 is 2023-11-14 22:13:20 UTC.
  const Volume v = fixture_volume(1700000000);
  EXPECT_EQ(text(v.pvd() + 0x32D, 16), "2023111422132000");
  EXPECT_EQ(text(v.pvd() + 0x33E, 16), "2023111422132000");
  // A directory record stores the year as an offset from 1900 (2023 gives 123), then month, day,
  // hour, minute and second, and last the time-zone offset.
  const std::vector<uint8_t> want{123, 11, 14, 22, 13, 20, 0};
  EXPECT_EQ(v.root().date, want);
  const auto f = v.find("DEMO.EXE");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->date, want);
}

TEST(MkdiscVolume, SameInputGivesSameImage) {
  // Two separate builds must agree byte for byte, which would expose a value taken from the clock
  // or from unset memory.
  EXPECT_EQ(fixture_volume().bytes(), fixture_volume().bytes());
}

TEST(MkdiscVolume, RootDirectoryRecords) {
  const Volume v = fixture_volume();
  const Record root = v.root();
  const std::vector<Record> list = v.list(root);
  std::vector<std::string> ids;
  for (const Record& r : list) ids.push_back(r.id);
  // The directory itself and its parent are named by the single bytes 0 and 1, and come before the
  // sorted names.
  const std::vector<std::string> want{std::string(1, '\0'), std::string(1, '\1'), "DATA",
                                      "DEMO.EXE;1", "EMPTY.DAT;1", "README.;1", "SYSTEM.CNF;1"};
  // Must stop the test on a mismatch, since the lines below index list[0] and list[1].
  ASSERT_EQ(ids, want);
  EXPECT_EQ(list[0].extent, root.extent);
  EXPECT_EQ(list[1].extent, root.extent);  // the root is its own parent
  EXPECT_EQ(list[0].size, root.size);
  for (const Record& r : list) {
    // The one-byte names are the self and parent entries; no other name in this fixture is that
    // short.
    const bool dir = r.id == "DATA" || r.id.size() == 1;
    EXPECT_EQ(r.flags, dir ? 2 : 0) << r.id;
    ASSERT_EQ(r.system_use.size(), 14u) << r.id;
    EXPECT_EQ(text(r.system_use.data() + 6, 2), "XA") << r.id;
    // The attribute words of directories and files differ in the top bit alone.
    EXPECT_EQ(be16(r.system_use.data() + 4), dir ? 0x8D55 : 0x0D55) << r.id;
  }
}

TEST(MkdiscVolume, FilesHaveTheirExtentSizeAndBytes) {
  const Volume v = fixture_volume();
  // Half-open block ranges of the files that have data. The end rounds up to whole sectors: 100
  // bytes take 1, 4096 take 2 and 5000 take 3.
  std::vector<std::pair<uint32_t, uint32_t>> used;
  for (const DiscFile& f : fixture_files()) {
    const auto r = v.find(f.path);
    ASSERT_TRUE(r) << f.path;
    EXPECT_EQ(r->size, f.data.size()) << f.path;
    EXPECT_EQ(v.contents(*r), f.data) << f.path;
    if (r->size > 0) used.emplace_back(r->extent, r->extent + (r->size + 2047) / 2048);
  }
  std::sort(used.begin(), used.end());
  // After sorting, comparing neighbours is enough to find an overlap.
  for (size_t i = 1; i < used.size(); ++i) EXPECT_LE(used[i - 1].second, used[i].first) << "files overlap";
  EXPECT_EQ(used.back().second, v.blocks()) << "volume ends after the last file";
  // Slack after a file's last byte in its last sector is zero.
  const auto demo = v.find("DEMO.EXE");
  // The third sector holds the last 5000 - 4096 = 904 bytes, so the slack starts at offset 904.
  const uint8_t* tail = v.block(demo->extent + 2) + (5000 - 4096);
  EXPECT_TRUE(std::all_of(tail, v.block(demo->extent + 2) + 2048, [](uint8_t b) { return b == 0; }));
}

TEST(MkdiscVolume, SubdirectoriesPointAtThemselvesAndTheirParents) {
  const Volume v = fixture_volume();
  const Record root = v.root();
  std::optional<Record> data_dir, sub_dir;
  for (const Record& r : v.list(root))
    if (r.id == "DATA") data_dir = r;
  ASSERT_TRUE(data_dir);
  for (const Record& r : v.list(*data_dir))
    if (r.id == "SUB") sub_dir = r;
  ASSERT_TRUE(sub_dir);
  EXPECT_EQ(sub_dir->flags, 2);

  const std::vector<Record> in_data = v.list(*data_dir);
  ASSERT_EQ(in_data.size(), 4u);  // ".", "..", LEVEL1.BIN;1, SUB
  EXPECT_EQ(in_data[0].extent, data_dir->extent);
  EXPECT_EQ(in_data[1].extent, root.extent);
  EXPECT_EQ(in_data[2].id, "LEVEL1.BIN;1");
  EXPECT_EQ(in_data[3].id, "SUB");

  const std::vector<Record> in_sub = v.list(*sub_dir);
  ASSERT_EQ(in_sub.size(), 3u);
  EXPECT_EQ(in_sub[0].extent, sub_dir->extent);
  EXPECT_EQ(in_sub[1].extent, data_dir->extent);
  // The parent entry repeats the parent's size as well as its extent, so it depends on the
  // parent's final length.
  EXPECT_EQ(in_sub[1].size, data_dir->size);
  EXPECT_EQ(in_sub[2].id, "DEEP.DAT;1");
}

TEST(MkdiscVolume, PathTablesListDirectoriesBreadthFirst) {
  const Volume v = fixture_volume();
  const uint8_t* p = v.pvd();
  const uint32_t size = both32(p + 0x84);
  struct Entry {
    std::string name;
    uint32_t extent;
    uint16_t parent;
  };
  // Reads a table in either byte order. An entry is the name length, the extent at offset 2, the
  // parent at 6 and the name at 8, padded to an even length.
  auto parse = [&](uint32_t lba, bool big) {
    std::vector<Entry> out;
    const uint8_t* t = v.block(lba);
    size_t pos = 0;
    while (pos < size) {
      const uint8_t len = t[pos];
      Entry e{text(t + pos + 8, len), big ? be32(t + pos + 2) : le32(t + pos + 2),
              big ? be16(t + pos + 6) : le16(t + pos + 6)};
      out.push_back(e);
      pos += 8 + len + (len % 2);
    }
    EXPECT_EQ(pos, size);
    return out;
  };
  const std::vector<Entry> l = parse(le32(p + 0x8C), false);
  const std::vector<Entry> m = parse(be32(p + 0x94), true);
  ASSERT_EQ(l.size(), 3u);
  // The root takes 8 + 1 + 1 bytes, DATA 8 + 4, and SUB 8 + 3 + 1.
  EXPECT_EQ(size, 10u + 12u + 12u);

  std::optional<Record> data_dir;
  for (const Record& r : v.list(v.root()))
    if (r.id == "DATA") data_dir = r;
  ASSERT_TRUE(data_dir);
  std::optional<Record> sub_dir;
  for (const Record& r : v.list(*data_dir))
    if (r.id == "SUB") sub_dir = r;
  ASSERT_TRUE(sub_dir);

  // A parent is given by its position in the table, counting from 1. SUB names entry 2, DATA, and
  // the root names itself.
  const std::vector<std::tuple<std::string, uint32_t, uint16_t>> want{
      {std::string(1, '\0'), v.root().extent, 1}, {"DATA", data_dir->extent, 1}, {"SUB", sub_dir->extent, 2}};
  for (size_t i = 0; i < want.size(); ++i) {
    for (const auto* table : {&l, &m}) {
      EXPECT_EQ((*table)[i].name, std::get<0>(want[i])) << i;
      EXPECT_EQ((*table)[i].extent, std::get<1>(want[i])) << i;
      EXPECT_EQ((*table)[i].parent, std::get<2>(want[i])) << i;
    }
  }
  // The optional copies match their tables.
  EXPECT_EQ(0, std::memcmp(v.block(le32(p + 0x8C)), v.block(le32(p + 0x90)), size));
  EXPECT_EQ(0, std::memcmp(v.block(be32(p + 0x94)), v.block(be32(p + 0x98)), size));
}

TEST(MkdiscVolume, NamesSortByNameThenExtension) {
  // Plain string order would put "A0" before "A.B;1" only by accident of '.' < '0'; these
  // cases follow the padded name-then-extension rule, files and directories mixed.
  std::vector<DiscFile> files{{"Z", {}}, {"AB", {}}, {"A_.X", {}}, {"A.X", {}},
                              {"A0/F", {}}, {"A.B", {}}, {"AB.C", {}}, {"B/F", {}}};
  std::string error;
  const Volume v(mkdisc::build_iso(files, DiscOptions{}, &error));
  ASSERT_TRUE(error.empty()) << error;
  std::vector<std::string> ids;
  for (const Record& r : v.list(v.root())) ids.push_back(r.id);
  // The name is compared first, as if filled with spaces, so A comes before A0. A missing
  // extension sorts before any other, which puts AB. ahead of AB.C. The underscore follows the
  // letters in ASCII, so A_ comes after AB.
  const std::vector<std::string> want{std::string(1, '\0'), std::string(1, '\1'),
                                      "A.B;1", "A.X;1", "A0", "AB.;1", "AB.C;1", "A_.X;1", "B", "Z.;1"};
  EXPECT_EQ(ids, want);
}

TEST(MkdiscVolume, LargeDirectorySpansSectorsWithoutSplittingRecords) {
  std::vector<DiscFile> files;
  // A file's record is 56 bytes here, with its 14 system-use bytes. Behind the two 48-byte entries
  // the first sector has room for 34 of them and leaves 48 bytes unused, so the directory needs
  // three sectors.
  for (int i = 0; i < 90; ++i) files.push_back({"MANY/F" + std::to_string(i) + ".BIN", pattern(10 + i, i)});
  std::string error;
  const Volume v(mkdisc::build_iso(files, DiscOptions{}, &error));
  ASSERT_TRUE(error.empty()) << error;
  const auto many = v.find("MANY/F0.BIN");
  ASSERT_TRUE(many);
  std::optional<Record> dir;
  for (const Record& r : v.list(v.root()))
    if (r.id == "MANY") dir = r;
  ASSERT_TRUE(dir);
  EXPECT_GT(dir->size, 2048u);
  // The 90 files plus the entries for the directory itself and its parent.
  EXPECT_EQ(v.list(*dir).size(), 92u);
  for (const DiscFile& f : files) {
    const auto r = v.find(f.path);
    ASSERT_TRUE(r) << f.path;
    EXPECT_EQ(v.contents(*r), f.data) << f.path;
  }
}

TEST(MkdiscVolume, EmptyFileListGivesJustTheRoot) {
  std::string error;
  const Volume v(mkdisc::build_iso({}, DiscOptions{}, &error));
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(v.list(v.root()).size(), 2u);
  EXPECT_EQ(both32(v.pvd() + 0x50), v.blocks());
}

TEST(MkdiscVolume, BadInputIsRejected) {
  // message ties a case to the reason for its refusal; without it, a case could pass because of
  // some other error.
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    DiscOptions options;
    const char* message;  // expected part of the error
  };
  DiscOptions lower_volume;
  lower_volume.volume_id = "demo";
  DiscOptions long_volume;
  long_volume.volume_id = std::string(33, 'A');
  DiscOptions bad_system;
  bad_system.system_id = "PLAY@STATION";
  DiscOptions short_system_area;
  // The first descriptor sits at block 16, so 15 sectors are one too few.
  short_system_area.license_sectors = 15;
  DiscOptions year_1899;
  year_1899.timestamp = -2208988801;  // 1899-12-31 23:59:59
  DiscOptions year_2156;
  year_2156.timestamp = 5942448000;  // in 2158, past what a directory record can hold
  const std::vector<Case> cases{
      {"empty name", {""}, {}, "empty name"},
      {"empty component", {"DATA//X.BIN"}, {}, "empty name"},
      {"leading slash", {"/X.BIN"}, {}, "empty name"},
      {"trailing slash", {"DATA/"}, {}, "empty name"},
      {"duplicate", {"A.BIN", "B.BIN", "A.BIN"}, {}, "given twice"},
      {"space", {"MY FILE.BIN"}, {}, "character"},
      {"lower case", {"demo.exe"}, {}, "character"},
      {"version given", {"DEMO.EXE;1"}, {}, "character"},
      {"backslash", {"DATA\\X.BIN"}, {}, "character"},
      {"two dots", {"A.B.C"}, {}, "more than one"},
      {"no base name", {".BIN"}, {}, "no name"},
      {"name too long", {"NINECHARS.BIN"}, {}, "8.3"},
      {"extension too long", {"A.TEXT"}, {}, "8.3"},
      {"directory too long", {"LONGDIRNAME/A.BIN"}, {}, "longer than 8"},
      {"dot in directory", {"D.X/A.BIN"}, {}, "may not contain"},
      {"eight directories", {"A/B/C/D/E/F/G/H/X.BIN"}, {}, "deep"},
      {"file then directory", {"DATA", "DATA/X.BIN"}, {}, "file and a directory"},
      {"directory then file", {"DATA/X.BIN", "DATA"}, {}, "file and a directory"},
      {"lower-case volume id", {"A.BIN"}, lower_volume, "volume id"},
      {"long volume id", {"A.BIN"}, long_volume, "volume id"},
      {"bad system id", {"A.BIN"}, bad_system, "system id"},
      {"system area", {"A.BIN"}, short_system_area, "16 sectors"},
      {"date before 1900", {"A.BIN"}, year_1899, "timestamp"},
      {"date after 2155", {"A.BIN"}, year_2156, "timestamp"},
  };
  for (const Case& c : cases) {
    std::vector<DiscFile> files;
    for (const std::string& p : c.paths) files.push_back({p, {1, 2, 3}});
    std::string error;
    // An empty image is how build_iso() signals failure.
    EXPECT_TRUE(mkdisc::build_iso(files, c.options, &error).empty()) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  // The limits themselves are accepted.
  std::string error;
  // Seven directories below the root, an 8.3 name and an eight-letter directory: one step further
  // in any of these is refused above.
  EXPECT_FALSE(mkdisc::build_iso({{"A/B/C/D/E/F/G/LONGNAME.EXT", {1}}, {"ABCDEFGH/X", {2}}}, DiscOptions{},
                                 &error)
                   .empty())
      << error;
}

// ---------------------------------------------------------------------------------------
// Raw sectors.

TEST(MkdiscRaw, EdcMatchesReference) {
  // Covers no data, lengths on and beside multiples of four, and 2056, the length that a sector's
  // EDC covers.
  for (size_t len : {0, 1, 3, 4, 5, 7, 8, 1000, 2056, 2329}) {
    const std::vector<uint8_t> data = pattern(len, static_cast<uint32_t>(len));
    EXPECT_EQ(mkdisc::edc_compute(data.data(), len), ref().edc(data.data(), len)) << len;
  }
}

TEST(MkdiscRaw, HeaderCarriesBcdMsf) {
  struct Case {
    uint32_t lba;
    uint8_t m, s, f;
  };
  // Addresses start at two seconds, or 150 frames. LBA 4350 + 150 = 4500 frames is one full
  // minute, and 449849 + 150 = 449999 is 99:59:74, the last address two BCD digits can hold. A
  // digit pair such as 0x16 reads as decimal 16.
  const std::vector<Case> cases{{0, 0x00, 0x02, 0x00},    {16, 0x00, 0x02, 0x16}, {74, 0x00, 0x02, 0x74},
                                {75, 0x00, 0x03, 0x00},   {4349, 0x00, 0x59, 0x74}, {4350, 0x01, 0x00, 0x00},
                                {269850, 0x60, 0x00, 0x00}, {449849, 0x99, 0x59, 0x74}};
  const std::vector<uint8_t> user = pattern(2048, 9);
  for (const Case& c : cases) {
    uint8_t raw[2352];
    mkdisc::encode_mode2_form1(c.lba, user.data(), 0x08, raw);
    EXPECT_EQ(raw[12], c.m) << c.lba;
    EXPECT_EQ(raw[13], c.s) << c.lba;
    EXPECT_EQ(raw[14], c.f) << c.lba;
    EXPECT_EQ(raw[15], 2) << c.lba;
  }
}

TEST(MkdiscRaw, ParityLeavesTheAddressOut) {
  const std::vector<uint8_t> user = pattern(2048, 4);
  uint8_t a[2352], b[2352];
  mkdisc::encode_mode2_form1(0, user.data(), 0x08, a);
  mkdisc::encode_mode2_form1(4350, user.data(), 0x08, b);
  // 0x818 is where the EDC starts. It covers bytes from 16 on, past the address, and the parity
  // counts the header as zero.
  EXPECT_EQ(0, std::memcmp(a + 0x818, b + 0x818, 2352 - 0x818));  // same EDC and ECC
  // Shows that the two sectors do have different addresses, so the match above means something.
  EXPECT_NE(0, std::memcmp(a + 12, b + 12, 3));
  // A Form 2 bit passed in is cleared: this encoder only writes Form 1.
  mkdisc::encode_mode2_form1(0, user.data(), 0x28, a);
  // The subheader is stored twice, and both copies must lose bit 0x20.
  EXPECT_EQ(a[18], 0x08);
  EXPECT_EQ(a[22], 0x08);
}

TEST(MkdiscRaw, EverySectorMatchesTheReference) {
  const Volume v = fixture_volume();
  const std::vector<uint8_t> raw = mkdisc::encode_raw_image(v.bytes());
  ASSERT_EQ(raw.size(), size_t(v.blocks()) * 2352);
  const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (uint32_t lba = 0; lba < v.blocks(); ++lba) {
    SCOPED_TRACE("LBA " + std::to_string(lba));
    const uint8_t* s = raw.data() + size_t(lba) * 2352;
    EXPECT_EQ(0, std::memcmp(s, sync, 12));
    // 150 frames are the two seconds that come before LBA 0, at 75 frames a second.
    const uint32_t a = lba + 150;
    EXPECT_EQ(s[12], to_bcd(a / 75 / 60));
    EXPECT_EQ(s[13], to_bcd(a / 75 % 60));
    EXPECT_EQ(s[14], to_bcd(a % 75));
    EXPECT_EQ(s[15], 2);
    EXPECT_EQ(0, std::memcmp(s + 16, s + 20, 4)) << "subheader copy";
    EXPECT_EQ(s[16], 0);  // file
    EXPECT_EQ(s[17], 0);  // channel
    // Just the data and form bits are compared; the end-of-record and end-of-file bits vary by
    // sector and have their own test.
    EXPECT_EQ(s[18] & 0x28, 0x08) << "data, form 1";
    EXPECT_EQ(s[19], 0);  // coding
    EXPECT_EQ(0, std::memcmp(s + 24, v.block(lba), 2048));
    // The 2056 bytes are the 8 subheader bytes and the 2048 of user data, which end at 0x818 where
    // the EDC is stored.
    EXPECT_EQ(le32(s + 0x818), ref().edc(s + 16, 2056));
    EXPECT_EQ(std::vector<uint8_t>(s + 0x81C, s + 2352), ref().ecc(s));
  }
}

TEST(MkdiscRaw, SubmodeMarksDescriptorsAndEnds) {
  const Volume v = fixture_volume();
  const std::vector<uint8_t> raw = mkdisc::encode_raw_image(v.bytes());
  // Byte 18 is the submode, the third byte of the first subheader copy.
  auto submode = [&](uint32_t lba) { return raw[size_t(lba) * 2352 + 18]; };
  const auto demo = v.find("DEMO.EXE");       // 5000 bytes: three sectors
  const auto level = v.find("DATA/LEVEL1.BIN");  // exactly two sectors
  const auto deep = v.find("DATA/SUB/DEEP.DAT");
  ASSERT_TRUE(demo && level && deep);
  const uint32_t pt_l = le32(v.pvd() + 0x8C);
  const uint32_t pt_m = be32(v.pvd() + 0x94);
  // 0x08 marks data, 0x01 the end of a record and 0x80 the end of a file, so 0x89 is the last
  // sector of something. The encoder gets nothing but the image bytes, so it has to find these
  // ends by reading the volume itself.
  const std::vector<std::pair<uint32_t, uint8_t>> cases{
      {0, 0x08},         {15, 0x08},
      {16, 0x09},        {17, 0x89},  // descriptor: EOR; terminator: EOR|EOF
      {pt_l, 0x89},      {pt_m, 0x89},
      {v.root().extent, 0x89},
      {demo->extent, 0x08}, {demo->extent + 1, 0x08}, {demo->extent + 2, 0x89},
      {level->extent, 0x08}, {level->extent + 1, 0x89},
      {deep->extent, 0x89},
  };
  for (const auto& [lba, want] : cases) EXPECT_EQ(submode(lba), want) << "LBA " << lba;
}

TEST(MkdiscRaw, NonVolumeInputIsPaddedAndPlainData) {
  // 3000 bytes are too short to have a descriptor at block 16, so no sector is marked as an end,
  // not even the last. The second sector holds 952 bytes and is filled with zeros.
  const std::vector<uint8_t> data = pattern(3000, 5);
  const std::vector<uint8_t> raw = mkdisc::encode_raw_image(data);
  ASSERT_EQ(raw.size(), 2u * 2352);
  EXPECT_EQ(raw[18], 0x08);
  EXPECT_EQ(raw[2352 + 18], 0x08);
  EXPECT_EQ(0, std::memcmp(raw.data() + 2352 + 24, data.data() + 2048, 3000 - 2048));
  const uint8_t* tail = raw.data() + 2352 + 24 + (3000 - 2048);
  EXPECT_TRUE(std::all_of(tail, raw.data() + 2352 + 24 + 2048, [](uint8_t b) { return b == 0; }));
}

// ---------------------------------------------------------------------------------------
// Files on the host.

TEST(MkdiscFiles, BinAndCueAreWritten) {
  const Volume v = fixture_volume();
  struct Case {
    const char* bin;
    const char* cue;
    const char* named;
  };
  // The sheet names the image relative to its own folder, so a bin in a subfolder keeps that part
  // of its path.
  const std::vector<Case> cases{{"disc.bin", "disc.cue", "disc.bin"},
                                {"tracks/game.bin", "game.cue", "tracks/game.bin"}};
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories((dir.path() / c.bin).parent_path());
    std::string error;
    ASSERT_TRUE(mkdisc::write_bin_cue(dir.path() / c.bin, dir.path() / c.cue, v.bytes(), &error)) << error;
    EXPECT_EQ(read_file(dir.path() / c.bin), mkdisc::encode_raw_image(v.bytes())) << c.bin;
    const std::vector<uint8_t> cue = read_file(dir.path() / c.cue);
    EXPECT_EQ(std::string(cue.begin(), cue.end()),
              std::string("FILE \"") + c.named + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  }
  TempDir dir;
  std::string error;
  ASSERT_TRUE(mkdisc::write_bin_cue(dir.path() / "a.bin", dir.path() / "a.cue", v.bytes(), &error));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.bin", "a.cue"})) << "temporary files left behind";
}

TEST(MkdiscFiles, IsoIsReplacedWholeAndFailuresReported) {
  TempDir dir;
  const fs::path out = dir.path() / "out.iso";
  // An existing file makes the write go through replacement and not plain creation.
  write_file(out, bytes_of("old contents"));
  const Volume v = fixture_volume();
  std::string error;
  ASSERT_TRUE(mkdisc::write_iso(out, v.bytes(), &error)) << error;
  EXPECT_EQ(read_file(out), v.bytes());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.iso"});

  // The parent folders do not exist, so the write must fail, and the error has to name this path.
  const std::string missing = (dir.path() / "no/such/dir/out.iso").string();
  EXPECT_FALSE(mkdisc::write_iso(missing, v.bytes(), &error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(mkdisc::write_bin_cue(missing, dir.path() / "x.cue", v.bytes(), &error));
  EXPECT_FALSE(error.empty());
  // When the image cannot be written, no sheet may be left that points at it.
  EXPECT_FALSE(fs::exists(dir.path() / "x.cue"));
}

TEST(MkdiscFiles, CollectDirectoryUpperCasesAndSorts) {
  TempDir dir;
  write_file(dir.path() / "system.cnf", bytes_of("BOOT"));
  write_file(dir.path() / "Data/Level1.bin", pattern(3000, 7));
  write_file(dir.path() / "data2/sub/x.dat", {});
  fs::create_directories(dir.path() / "empty_dir");
  // Starts non-empty to show that a successful call clears the error.
  std::string error = "stale";
  const std::vector<DiscFile> files = mkdisc::collect_directory(dir.path(), &error);
  EXPECT_EQ(error, "");
  // The empty folder yields no entry. DATA/ sorts before DATA2/ because '/' comes before '2' in
  // ASCII.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, "DATA/LEVEL1.BIN");
  EXPECT_EQ(files[0].data, pattern(3000, 7));
  EXPECT_EQ(files[1].path, "DATA2/SUB/X.DAT");
  EXPECT_TRUE(files[1].data.empty());
  EXPECT_EQ(files[2].path, "SYSTEM.CNF");
  EXPECT_EQ(files[2].data, bytes_of("BOOT"));
}

TEST(MkdiscFiles, CollectDirectoryReportsUnreadableInput) {
  TempDir dir;
  write_file(dir.path() / "plain.txt", bytes_of("x"));
  // A missing path and a plain file must both give an error and not look like an empty directory.
  for (const fs::path& p : {dir.path() / "missing", dir.path() / "plain.txt", fs::path("")}) {
    std::string error;
    EXPECT_TRUE(mkdisc::collect_directory(p, &error).empty()) << p;
    EXPECT_NE(error.find("cannot read directory"), std::string::npos) << p << ": " << error;
  }
}

// ---------------------------------------------------------------------------------------
// The command-line tool and the build-time image.

struct RunResult {
  int status;
  std::string err;
};

// Runs the tool through the shell, so callers must quote the paths in args. The timestamp variable
// is set for that one command and leaves this process's environment alone.
RunResult run_mkdisc(const TempDir& dir, const std::string& args, const char* epoch = "1700000000") {
  const fs::path err = dir.path() / "stderr.txt";
  const std::string cmd = std::string("SOURCE_DATE_EPOCH=") + epoch + " '" MKDISC_EXE "' " + args + " 2>'" +
                          err.string() + "' >/dev/null";
  const int rc = std::system(cmd.c_str());
  const std::vector<uint8_t> e = read_file(err);
  // Removed so that the captured output does not show up in the folder a test looks at.
  fs::remove(err);
  // A run that did not exit normally, such as one killed by a signal, reports -1 and so fails both
  // kinds of status check.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(e.begin(), e.end())};
}

TEST(MkdiscCli, BuildsIsoAndBinCueFromDirectoryAndFiles) {
  TempDir dir;
  const fs::path in = dir.path() / "in";
  write_file(in / "system.cnf", bytes_of("BOOT = cdrom:\\DEMO.EXE;1\n"));
  write_file(in / "demo.exe", pattern(6000, 11));
  write_file(dir.path() / "extra.bin", pattern(2048, 12));
  const std::string args = "--dir '" + in.string() + "' --file 'EXTRA/X.BIN=" + (dir.path() / "extra.bin").string() +
                           "' --volume-id CLI_TEST --iso '" + (dir.path() / "out.iso").string() + "' --bin '" +
                           (dir.path() / "out.bin").string() + "' --cue '" + (dir.path() / "out.cue").string() + "'";
  const RunResult r = run_mkdisc(dir, args);
  // The error text is shown on failure, and the test stops because the files read below would be
  // missing.
  ASSERT_EQ(r.status, 0) << r.err;

  const Volume v(read_file(dir.path() / "out.iso"));
  EXPECT_EQ(text(v.pvd() + 0x28, 8), "CLI_TEST");
  // Matches the default epoch of run_mkdisc(), so the tool took its date from the environment.
  EXPECT_EQ(text(v.pvd() + 0x32D, 16), "2023111422132000");
  const auto demo = v.find("DEMO.EXE");
  const auto extra = v.find("EXTRA/X.BIN");
  ASSERT_TRUE(demo && extra);
  EXPECT_EQ(v.contents(*demo), pattern(6000, 11));
  EXPECT_EQ(v.contents(*extra), pattern(2048, 12));
  EXPECT_EQ(read_file(dir.path() / "out.bin"), mkdisc::encode_raw_image(v.bytes()));
  const std::vector<uint8_t> cue = read_file(dir.path() / "out.cue");
  EXPECT_EQ(std::string(cue.begin(), cue.end()), "FILE \"out.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

  // A second run gives the same bytes.
  ASSERT_EQ(run_mkdisc(dir, args).status, 0);
  // v still holds the first run's bytes in memory, although the second run has written the same
  // path again.
  EXPECT_EQ(read_file(dir.path() / "out.iso"), v.bytes());
}

TEST(MkdiscCli, FailuresExitNonZeroAndWriteNothing) {
  TempDir dir;
  const fs::path in = dir.path() / "in";
  write_file(in / "ok.bin", bytes_of("x"));
  write_file(dir.path() / "bad" / "bad name.bin", bytes_of("x"));
  const std::string out = " --iso '" + (dir.path() / "out.iso").string() + "'";
  struct Case {
    const char* what;
    std::string args;
    const char* epoch;
    const char* message;
  };
  // These cover missing and malformed arguments, unreadable inputs, names the volume refuses and
  // an epoch that is not a number.
  const std::vector<Case> cases{
      {"no input", out, "0", "nothing to put"},
      {"no output", "--dir '" + in.string() + "'", "0", "no output"},
      {"bin without cue", "--dir '" + in.string() + "' --bin '" + (dir.path() / "o.bin").string() + "'", "0",
       "go together"},
      {"unknown option", "--frobnicate" + out, "0", "unknown argument"},
      {"missing value", "--dir", "0", "needs a value"},
      {"file without name", "--file =x" + out, "0", "DISCNAME=HOSTPATH"},
      {"missing directory", "--dir '" + (dir.path() / "nope").string() + "'" + out, "0", "cannot read directory"},
      {"missing file", "--file 'A.BIN=" + (dir.path() / "nope").string() + "'" + out, "0", "cannot read"},
      {"bad disc name", "--dir '" + (dir.path() / "bad").string() + "'" + out, "0", "character"},
      {"bad volume id", "--dir '" + in.string() + "' --volume-id 'A B'" + out, "0", "volume id"},
      {"bad epoch", "--dir '" + in.string() + "'" + out, "soon", "SOURCE_DATE_EPOCH"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_mkdisc(dir, c.args, c.epoch);
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // Checked after each case, since they share one folder and a stray image would otherwise be
    // blamed on a later case.
    EXPECT_FALSE(fs::exists(dir.path() / "out.iso")) << c.what;
  }
}

TEST(MkdiscBuild, ImageFromPsxDiscImageHoldsItsInputs) {
  // The paths come in as macros from the build, so this reads an image made before the test ran.
  const Volume v(read_file(MKDISC_DISC_ISO));
  EXPECT_EQ(text(v.pvd() + 0x28, 8), "FIXTURE ");
  const auto cnf = v.find("SYSTEM.CNF");
  const auto level = v.find("DATA/LEVEL1.BIN");
  const auto exe = v.find("BIN/MKDISC.EXE");  // another target's output
  ASSERT_TRUE(cnf && level && exe);
  EXPECT_EQ(v.contents(*cnf), read_file(fs::path(MKDISC_FIXTURE_DIR) / "system.cnf"));
  EXPECT_EQ(v.contents(*level), bytes_of("level one\n"));
  // Holds only if the image was made from the executable as it is now; an image left from an older
  // build would differ.
  EXPECT_EQ(v.contents(*exe), read_file(MKDISC_EXE));
  EXPECT_EQ(read_file(MKDISC_DISC_BIN), mkdisc::encode_raw_image(v.bytes()));
  const std::vector<uint8_t> cue = read_file(MKDISC_DISC_CUE);
  EXPECT_EQ(std::string(cue.begin(), cue.end()),
            "FILE \"" + fs::path(MKDISC_DISC_BIN).filename().string() + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
}

}  // namespace
