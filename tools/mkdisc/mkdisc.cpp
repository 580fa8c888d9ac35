// ISO9660 volume layout, Mode 2 Form 1 sector encoding and image writing.
#include "tools/mkdisc/mkdisc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace mkdisc {
namespace {

// ---------------------------------------------------------------------------------------
// Tables: EDC (sliced by eight for speed) and the GF(2^8) helpers of the RSPC parity.

struct Tables {
  // edc[k][b] is the EDC effect of byte b followed by k zero bytes, which lets edc_compute take
  // eight bytes in one step.
  uint32_t edc[8][256];
  uint8_t ecc_f[256];  // x * 2 in GF(2^8) with polynomial 0x11D
  uint8_t ecc_b[256];  // inverse of (x ^ x*2), i.e. division by 3
};

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t x = i;
    // The register shifts right, low bit first, so the polynomial constant is in bit-reversed
    // form.
    for (int j = 0; j < 8; ++j) x = (x >> 1) ^ ((x & 1) ? 0xD8018001u : 0u);
    t.edc[0][i] = x;
  }
  // Table k is table k - 1 advanced by one more zero byte, so edc[0] must be complete first.
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i)
      t.edc[k][i] = (t.edc[k - 1][i] >> 8) ^ t.edc[0][t.edc[k - 1][i] & 0xFF];
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t f = (i << 1) ^ ((i & 0x80) ? 0x11Du : 0u);
    t.ecc_f[i] = static_cast<uint8_t>(f);
    // i ^ f is i times 3 in the field, and multiplying by 3 maps the 256 values one to one, so the
    // loop fills the whole table. For i = 1, f is 2 and ecc_b[3] becomes 1.
    t.ecc_b[i ^ f] = static_cast<uint8_t>(i);
  }
  return t;
}

constexpr Tables kTables = make_tables();

// RSPC parity over the bytes from the header on, seen as `kMinor` rows of `kMajor` bytes:
// each column m is one code word (P: a column of the 24 x 43 word matrix; Q: a diagonal),
// giving parity bytes dest[m] and dest[m + kMajor]. Rows are padded to whole 64-bit words
// and eight columns are worked at once (the multiply by two stays inside each byte lane).
template <uint32_t kMajor, uint32_t kMinor>
struct Rspc {
  // 86 columns take 11 words and 52 take 7. The spare bytes stay zero and parity ignores their
  // lanes.
  static constexpr uint32_t kWords = (kMajor + 7) / 8;
  uint64_t rows[kMinor][kWords] = {};

  uint8_t* row(uint32_t k) { return reinterpret_cast<uint8_t*>(rows[k]); }

  static uint64_t times_two(uint64_t x) {
    // The mask drops the top bit of each byte before the shift so that none spills into the next
    // lane; lanes that had it set get 0x1D instead. 0x80 becomes 0x1D.
    return ((x & 0x7F7F7F7F7F7F7F7Full) << 1) ^ (((x >> 7) & 0x0101010101010101ull) * 0x1D);
  }

  void parity(uint8_t* dest) const {
    uint64_t a[kWords] = {};
    uint64_t b[kWords] = {};
    for (uint32_t k = 0; k < kMinor; ++k)
      for (uint32_t w = 0; w < kWords; ++w) {
        // Horner's scheme: after the last row, a holds the sum in which the last byte counts times
        // 2, the one before it times 4, and so on; b is the plain XOR of the column.
        a[w] = times_two(a[w] ^ rows[k][w]);
        b[w] ^= rows[k][w];
      }
    uint8_t ab[kWords * 8];
    uint8_t bb[kWords * 8];
    // Copying the words back to bytes restores memory order, so column m is ab[m] on a host of
    // either byte order.
    std::memcpy(ab, a, sizeof ab);
    std::memcpy(bb, b, sizeof bb);
    for (uint32_t m = 0; m < kMajor; ++m) {
      // The two parity bytes p and r must satisfy p ^ r = b and 2p ^ r = 2a. Adding the equations
      // gives 3p = 2a ^ b, hence the division by 3, and then r = p ^ b.
      const uint8_t p = kTables.ecc_b[kTables.ecc_f[ab[m]] ^ bb[m]];
      dest[m] = p;
      dest[m + kMajor] = p ^ bb[m];
    }
  }
};

// 86 * 24 = 2064 bytes from the header at offset 12, ending at 0x81C, where the P parity starts.
constexpr uint32_t kPMajor = 86, kPMinor = 24;  // 43 word columns x 24 rows
// 52 * 43 = 2236 bytes, which is the 2064 above plus 172 bytes of P parity, ending at 0x8C8, where
// the Q parity starts.
constexpr uint32_t kQMajor = 52, kQMinor = 43;  // 26 word diagonals x 43, P parity included

// Q reads its diagonals through this map: row k, column m -> byte offset from the header.
struct QOrder {
  uint16_t at[kQMinor][kQMajor];
};
constexpr QOrder make_q_order() {
  QOrder q{};
  constexpr uint32_t size = kQMajor * kQMinor;
  for (uint32_t m = 0; m < kQMajor; ++m) {
    // Diagonal m >> 1 starts at the first word of row m >> 1; m & 1 picks the low or high byte of
    // the word.
    uint32_t index = (m >> 1) * 86 + (m & 1);
    for (uint32_t k = 0; k < kQMinor; ++k) {
      q.at[k][m] = static_cast<uint16_t>(index);
      // 88 is one row down (86) and one word to the right (2). Column 50 starts at 2150, goes to
      // 2238 and wraps to 2. One subtraction is enough because the index was below size before the
      // step.
      index += 88;
      if (index >= size) index -= size;
    }
  }
  return q;
}
constexpr QOrder kQOrder = make_q_order();

// Needs v below 100: 59 becomes 0x59.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

// ---------------------------------------------------------------------------------------
// Byte helpers for the volume structures.

void put16_le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put16_be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32_le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put32_be(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
// ISO9660 stores many numbers twice, little-endian first: 2048 becomes 00 08 08 00.
void put16_both(uint8_t* p, uint32_t v) {
  put16_le(p, v);
  put16_be(p + 2, v);
}
void put32_both(uint8_t* p, uint32_t v) {
  put32_le(p, v);
  put32_be(p + 4, v);
}
uint32_t get32_le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t get32_be(const uint8_t* p) {
  return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

// A fixed-length text field padded with spaces.
void put_text(uint8_t* p, size_t width, const std::string& text) {
  // Text longer than the field is cut, and no terminator is added.
  std::memset(p, ' ', width);
  std::memcpy(p, text.data(), std::min(width, text.size()));
}

bool is_d_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
// The range ends at 0x5F, which leaves lower-case letters out; the exclusions then remove what
// ISO9660 does not count as an a-character.
bool is_a_char(char c) {
  return (c >= 0x20 && c <= 0x5F) && c != '#' && c != '$' && c != '@' && c != '[' &&
         c != '\\' && c != ']' && c != '^';
}

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// ---------------------------------------------------------------------------------------
// Dates: the one fixed moment, as recording (7-byte) and descriptor (17-byte) fields.

struct Civil {
  // 64 bits wide because the conversion runs on whatever timestamp comes in; build_iso checks the
  // range of the year afterwards.
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil civil_from_epoch(int64_t t) {
  int64_t days = t / 86400;
  int64_t rem = t % 86400;
  // C++ division truncates towards zero, so times before 1970 need a borrow: t = -1 becomes day
  // -1, second 86399, which is 23:59:59 on 1969-12-31.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date.
  const int64_t z = days + 719468;
  // An era is 400 years or 146097 days; subtracting 146096 first makes the division round down for
  // negative z as well.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Years are counted from 1 March, so a leap day comes last in its year. Epoch day 0 gives z =
  // 719468, era 4, doe 135080, yoe 369 and doy 306, which turns into 1 January 1970.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, five months in a row take 153 days, which turns month lengths into a division.
  // mp 0 is March and mp 10 is January, so mp 10 and 11 belong to the next calendar year.
  const int64_t mp = (5 * doy + 2) / 153;
  Civil c{};
  c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60);
  return c;
}

void put_record_date(uint8_t* p, const Civil& c) {
  // One byte counts the years from 1900, which is why build_iso accepts 1900 to 2155 and nothing
  // else.
  p[0] = static_cast<uint8_t>(c.year - 1900);
  p[1] = static_cast<uint8_t>(c.month);
  p[2] = static_cast<uint8_t>(c.day);
  p[3] = static_cast<uint8_t>(c.hour);
  p[4] = static_cast<uint8_t>(c.minute);
  p[5] = static_cast<uint8_t>(c.second);
  p[6] = 0;  // GMT
}

// Writes 16 digits, the last two being hundredths, and a zero time-zone byte. A null date gives
// sixteen '0' characters, the ISO9660 form of a date that is not specified.
void put_descriptor_date(uint8_t* p, const Civil* c) {
  char text[32];
  if (c) {
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u00", unsigned(c->year), c->month,
                  c->day, c->hour, c->minute, c->second);
  } else {
    std::memcpy(text, "0000000000000000", 17);
  }
  std::memcpy(p, text, 16);
  p[16] = 0;
}

// ---------------------------------------------------------------------------------------
// The directory tree.

struct Node {
  std::string name;  // "DATA" or "NAME.EXT" ("" for the root)
  bool is_dir = false;
  // Points into the caller's file list and is not owned; null for directories.
  const DiscFile* file = nullptr;
  // Links are indices into the node vector, because pointers would dangle when it grows. The root
  // has 0 here, so it is its own parent.
  int parent = 0;
  std::vector<int> children;  // sorted once the tree is complete
  // First sector of the contents; stays 0 for an empty file.
  uint32_t extent = 0;
  uint32_t size = 0;       // bytes (directories: whole sectors)
  uint16_t number = 0;     // path-table number (directories)
};

constexpr int kMaxDirDepth = 7;  // root plus seven levels: the ISO9660 limit of eight
constexpr size_t kXaSystemUse = 14;

// ISO9660 order: the name part, then the extension, each compared as if padded with spaces.
bool name_less(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    const size_t dot = s.find('.');
    if (dot == std::string::npos) return std::pair<std::string, std::string>(s, "");
    return std::pair<std::string, std::string>(s.substr(0, dot), s.substr(dot + 1));
  };
  // A space sorts below the permitted name characters, so a shorter name comes first: "AB" is
  // compared as "AB " and precedes "ABC", whatever the extensions are.
  auto padded_less = [](std::string x, std::string y) {
    const size_t n = std::max(x.size(), y.size());
    x.resize(n, ' ');
    y.resize(n, ' ');
    return x < y;
  };
  const auto [an, ae] = split(a);
  const auto [bn, be] = split(b);
  if (an != bn) return padded_less(an, bn);
  return padded_less(ae, be);
}

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

// Enforces the 8.3 form for files and plain eight-character names for directories; path serves the
// messages alone. It runs before a name enters the tree, so name_less and identifier can count on
// at most one dot.
bool check_component(const std::string& path, const std::string& part, bool is_dir,
                     std::string* error) {
  if (part.empty()) {
    set_error(error, "empty name in disc path " + in_quotes(path));
    return false;
  }
  size_t dots = 0;
  for (char c : part) {
    if (c == '.') {
      ++dots;
    } else if (!is_d_char(c)) {
      set_error(error, "disc path " + in_quotes(path) + ": " + in_quotes(part) +
                           " has a character other than A-Z, 0-9, _" + (is_dir ? "" : " and one ."));
      return false;
    }
  }
  if (is_dir) {
    if (dots != 0) {
      set_error(error, "disc path " + in_quotes(path) + ": directory name " + in_quotes(part) +
                           " may not contain '.'");
      return false;
    }
    if (part.size() > 8) {
      set_error(error, "disc path " + in_quotes(path) + ": directory name " + in_quotes(part) +
                           " is longer than 8 characters");
      return false;
    }
    return true;
  }
  if (dots > 1) {
    set_error(error, "disc path " + in_quotes(path) + ": " + in_quotes(part) + " has more than one '.'");
    return false;
  }
  const size_t dot = part.find('.');
  // "GAME.EXE" has a base of 4 and an extension of 3; without a dot the whole part is the base.
  const size_t base_len = dot == std::string::npos ? part.size() : dot;
  const size_t ext_len = dot == std::string::npos ? 0 : part.size() - dot - 1;
  if (base_len == 0) {
    set_error(error, "disc path " + in_quotes(path) + ": " + in_quotes(part) + " has no name before '.'");
    return false;
  }
  if (base_len > 8 || ext_len > 3) {
    set_error(error, "disc path " + in_quotes(path) + ": " + in_quotes(part) +
                         " is longer than 8.3 characters");
    return false;
  }
  return true;
}

// The identifier recorded for a node: files carry a version and always the '.' separator.
std::string identifier(const Node& n) {
  if (n.is_dir) return n.name;
  // "README" becomes "README.;1" and "A.TXT" becomes "A.TXT;1".
  return n.name.find('.') == std::string::npos ? n.name + ".;1" : n.name + ";1";
}

// 33 fixed bytes, the identifier, a pad byte if that leaves the length odd, then the XA area. "."
// takes 33 + 1 + 14 = 48 bytes; a 12-character identifier takes 33 + 12 + 1 + 14 = 60.
size_t record_length(size_t id_len) { return 33 + id_len + (id_len % 2 == 0 ? 1 : 0) + kXaSystemUse; }

// Entries are padded to an even length: the root's one-byte identifier takes 10 bytes, an
// eight-character name 16.
size_t path_entry_length(size_t id_len) { return 8 + id_len + (id_len % 2); }

// Bytes a directory takes: records never straddle a sector, and the size is whole sectors.
uint32_t directory_bytes(const std::vector<Node>& nodes, const Node& dir) {
  size_t pos = 0;
  auto add = [&pos](size_t len) {
    // A 48-byte record at position 2040 would cross the sector end, so it moves to 2048. The emit
    // step in build_iso must place records by this same rule, or a directory could outgrow the
    // space reserved for it.
    if (pos % kUserSectorSize + len > kUserSectorSize) pos += kUserSectorSize - pos % kUserSectorSize;
    pos += len;
  };
  // The "." and ".." records, whose identifiers are one byte long.
  add(record_length(1));
  add(record_length(1));
  for (int c : dir.children) add(record_length(identifier(nodes[c]).size()));
  return static_cast<uint32_t>((pos + kUserSectorSize - 1) / kUserSectorSize * kUserSectorSize);
}

uint32_t sectors_for(uint64_t bytes) {
  return static_cast<uint32_t>((bytes + kUserSectorSize - 1) / kUserSectorSize);
}

// p must point into zeroed memory: the pad byte after an identifier of even length is not written
// here. n needs its final extent and size by now, so layout comes before writing.
void write_record(uint8_t* p, const std::string& id, const Node& n, const Civil& date) {
  const size_t len = record_length(id.size());
  p[0] = static_cast<uint8_t>(len);
  p[1] = 0;
  put32_both(p + 2, n.extent);
  put32_both(p + 10, n.size);
  put_record_date(p + 18, date);
  p[25] = n.is_dir ? 0x02 : 0x00;
  p[26] = 0;
  p[27] = 0;
  put16_both(p + 28, 1);
  p[32] = static_cast<uint8_t>(id.size());
  std::memcpy(p + 33, id.data(), id.size());
  // CD-XA system use: owner ids 0, attributes (read/execute for all, Mode 2 Form 1), "XA".
  uint8_t* su = p + len - kXaSystemUse;
  std::memset(su, 0, kXaSystemUse);
  put16_be(su + 4, n.is_dir ? 0x8D55 : 0x0D55);
  su[6] = 'X';
  su[7] = 'A';
}

// Submode of every block of a volume, read back from its own descriptors and directories.
std::vector<uint8_t> block_submodes(const uint8_t* iso, uint32_t blocks) {
  constexpr uint8_t kData = 0x08, kEor = 0x01, kEof = 0x80;
  std::vector<uint8_t> sub(blocks, kData);
  // Flags the last sector of an extent as end of record and end of file. A size of 2049 marks
  // extent + 1. Size 0 returns early, because size - 1 would wrap around.
  auto mark_end = [&](uint32_t extent, uint32_t size) {
    if (size == 0 || extent >= blocks) return;
    const uint64_t last = uint64_t(extent) + (size - 1) / kUserSectorSize;
    if (last < blocks) sub[last] |= kEor | kEof;
  };

  int64_t pvd = -1;
  for (uint32_t lba = 16; lba < blocks; ++lba) {
    const uint8_t* d = iso + size_t(lba) * kUserSectorSize;
    // Descriptors run from sector 16 to the terminator. A sector without the signature ends the
    // scan, so data that is no ISO9660 volume keeps the plain data submode throughout.
    if (std::memcmp(d + 1, "CD001", 5) != 0) break;
    sub[lba] |= kEor;
    if (d[0] == 0xFF) {
      sub[lba] |= kEof;
      break;
    }
    // The first primary descriptor counts; later ones are flagged but not followed.
    if (d[0] == 1 && pvd < 0) pvd = lba;
  }
  if (pvd < 0) return sub;

  const uint8_t* d = iso + size_t(pvd) * kUserSectorSize;
  const uint32_t pt_size = get32_le(d + 0x84);
  // The first two locations are little-endian tables and the last two big-endian ones; 0 stands
  // for an absent copy.
  for (uint32_t loc : {get32_le(d + 0x8C), get32_le(d + 0x90), get32_be(d + 0x94), get32_be(d + 0x98)})
    if (loc != 0) mark_end(loc, pt_size);

  // The root's directory record sits at 0x9C in the descriptor, with its extent at +2 and its size
  // at +10.
  std::vector<std::pair<uint32_t, uint32_t>> pending{{get32_le(d + 0x9C + 2), get32_le(d + 0x9C + 10)}};
  std::set<uint32_t> seen;
  while (!pending.empty()) {
    const auto [extent, size] = pending.back();
    pending.pop_back();
    // Remembering visited extents ends the walk even if directories refer to each other in a
    // circle; extents beyond the image are dropped before they are read.
    if (extent >= blocks || !seen.insert(extent).second) continue;
    mark_end(extent, size);
    // The recorded size may reach past the image, so the scan is limited to the bytes that are
    // there.
    const uint64_t avail = uint64_t(blocks - extent) * kUserSectorSize;
    const size_t dir_size = static_cast<size_t>(std::min<uint64_t>(size, avail));
    const uint8_t* dir = iso + size_t(extent) * kUserSectorSize;
    size_t pos = 0;
    while (pos < dir_size) {
      const uint8_t len = dir[pos];
      if (len == 0) {  // padding up to the next sector
        pos = (pos / kUserSectorSize + 1) * kUserSectorSize;
        continue;
      }
      // 34 bytes is the shortest record with a one-byte identifier. A shorter one, or one running
      // past the directory, ends the scan of this directory while the others still get theirs.
      if (len < 34 || pos + len > dir_size) break;
      const uint8_t* r = dir + pos;
      pos += len;
      if (r[32] == 1 && (r[33] == 0 || r[33] == 1)) continue;  // "." and ".."
      const uint32_t e = get32_le(r + 2);
      const uint32_t s = get32_le(r + 10);
      if (r[25] & 0x02)
        pending.emplace_back(e, s);
      else
        mark_end(e, s);
    }
  }
  return sub;
}

// ---------------------------------------------------------------------------------------
// Output files: written under a temporary name next to the target, then renamed.

struct TempFile {
  // -1 means no open descriptor. The calls go temp_open, temp_write as often as needed, then
  // temp_commit; a failed write or commit cleans up by itself, so callers just return.
  int fd = -1;
  std::string tmp;
  std::string path;
};

bool temp_open(TempFile& f, const std::string& path, std::string* error) {
  f.path = path;
  f.tmp = path + ".tmp-XXXXXX";
  // mkstemp replaces the X characters in place, so it needs a writable, NUL-terminated buffer; the
  // final name is read back from it below.
  std::vector<char> name(f.tmp.begin(), f.tmp.end());
  name.push_back('\0');
  f.fd = mkstemp(name.data());
  if (f.fd < 0) {
    set_error(error, "cannot create a temporary file for " + path + ": " + std::strerror(errno));
    return false;
  }
  f.tmp = name.data();
  // mkstemp creates the file readable by its owner alone; this gives the finished file ordinary
  // permissions.
  fchmod(f.fd, 0644);
  return true;
}

void temp_abort(TempFile& f) {
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
  unlink(f.tmp.c_str());
}

bool temp_write(TempFile& f, const uint8_t* data, size_t size, std::string* error) {
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped, and an
    // interrupted call is simply repeated.
    const ssize_t n = write(f.fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error(error, "cannot write " + f.path + ": " + std::strerror(errno));
      temp_abort(f);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool temp_commit(TempFile& f, std::string* error) {
  const int fd = f.fd;
  f.fd = -1;
  // Closing comes before renaming because close can still report a write error; in that case the
  // target keeps its old contents.
  if (close(fd) != 0) {
    set_error(error, "cannot write " + f.path + ": " + std::strerror(errno));
    unlink(f.tmp.c_str());
    return false;
  }
  // The temporary file lies in the target's directory, so this stays within one file system and
  // replaces an existing target in one step.
  if (std::rename(f.tmp.c_str(), f.path.c_str()) != 0) {
    set_error(error, "cannot rename " + f.tmp + " to " + f.path + ": " + std::strerror(errno));
    unlink(f.tmp.c_str());
    return false;
  }
  return true;
}

bool read_host_file(const std::filesystem::path& path, std::vector<uint8_t>* out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    set_error(error, "cannot read " + path.string() + ": " + std::strerror(errno));
    return false;
  }
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  const bool failed = std::ferror(f) != 0;
  // Saved at once, since fclose may change errno before the message is built.
  const int err = errno;
  std::fclose(f);
  if (failed) {
    set_error(error, "cannot read " + path.string() + ": " + std::strerror(err));
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------

uint32_t edc_compute(const uint8_t* data, size_t length) {
  const auto& t = kTables.edc;
  // The start value is 0 and nothing is inverted at the end, so empty or all-zero data gives 0.
  uint32_t x = 0;
  while (length >= 8) {
    // The running value is 32 bits wide, so it folds into the first four bytes and leaves the next
    // four as they are.
    const uint32_t lo = x ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                             uint32_t(data[3]) << 24);
    const uint32_t hi = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                        uint32_t(data[7]) << 24;
    // The first byte has seven more after it in this group and so uses table 7; the last one uses
    // table 0. Bytes left over after the groups of eight go through table 0 one at a time.
    x = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    data += 8;
    length -= 8;
  }
  while (length-- > 0) x = (x >> 8) ^ t[0][(x ^ *data++) & 0xFF];
  return x;
}

// Fills one raw sector from kUserSectorSize bytes of user data. The order matters: the EDC is
// written before the P parity that covers it, and P before the Q parity that covers P. The real
// address goes back in last.
void encode_mode2_form1(uint32_t lba, const uint8_t* user, uint8_t submode, uint8_t* raw) {
  static constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(raw, kSync, 12);
  // The header address counts from the start of the pregap, so it runs ahead of the LBA.
  const uint32_t a = lba + kPregapSectors;
  // 75 sectors make a second: a = 4650 is 62 seconds, recorded as 01:02:00.
  raw[12] = bcd(a / 75 / 60 % 100);
  raw[13] = bcd(a / 75 % 60);
  raw[14] = bcd(a % 75);
  raw[15] = 2;
  // Bit 0x20 would declare Form 2, whose layout differs from the one written here, so it is
  // cleared whatever the caller passes.
  const uint8_t subheader[4] = {0, 0, static_cast<uint8_t>(submode & ~0x20), 0};
  std::memcpy(raw + 16, subheader, 4);
  std::memcpy(raw + 20, subheader, 4);
  std::memcpy(raw + 24, user, kUserSectorSize);
  // Covers both subheader copies and the user data, offsets 16 to 2071; sync and header stay
  // outside.
  put32_le(raw + 2072, edc_compute(raw + 16, 8 + kUserSectorSize));
  // Mode 2 parity leaves the address out, so a sector's ECC does not depend on where it lies.
  uint8_t header[4];
  std::memcpy(header, raw + 12, 4);
  std::memset(raw + 12, 0, 4);
  Rspc<kPMajor, kPMinor> p;  // P rows are the bytes in order
  for (uint32_t k = 0; k < kPMinor; ++k) std::memcpy(p.row(k), raw + 12 + k * kPMajor, kPMajor);
  p.parity(raw + 0x81C);
  Rspc<kQMajor, kQMinor> q;  // Q runs over the P parity too
  for (uint32_t k = 0; k < kQMinor; ++k)
    for (uint32_t m = 0; m < kQMajor; ++m) q.row(k)[m] = raw[12 + kQOrder.at[k][m]];
  q.parity(raw + 0x8C8);
  std::memcpy(raw + 12, header, 4);
}

std::vector<uint8_t> encode_raw_image(const std::vector<uint8_t>& iso) {
  const uint32_t blocks = sectors_for(iso.size());
  std::vector<uint8_t> padded;
  const uint8_t* src = iso.data();
  // A partial last sector is filled with zeros in a copy; an image of whole sectors is read in
  // place.
  if (iso.size() % kUserSectorSize != 0) {
    padded = iso;
    padded.resize(size_t(blocks) * kUserSectorSize, 0);
    src = padded.data();
  }
  const std::vector<uint8_t> sub = block_submodes(src, blocks);
  std::vector<uint8_t> raw(size_t(blocks) * kRawSectorSize);
  for (uint32_t lba = 0; lba < blocks; ++lba)
    encode_mode2_form1(lba, src + size_t(lba) * kUserSectorSize, sub[lba],
                       raw.data() + size_t(lba) * kRawSectorSize);
  return raw;
}

// Builds the volume in memory in stages: check the options, grow the tree, number and size the
// directories, assign sectors, then write. Positions are settled before the first byte is written,
// because descriptors, path tables and directory records all refer to them. Failure returns an
// empty vector and sets the error; success clears it.
std::vector<uint8_t> build_iso(const std::vector<DiscFile>& files, const DiscOptions& options,
                               std::string* error) {
  if (options.license_sectors != 16) {
    set_error(error, "the system area must be 16 sectors: readers look for the volume descriptor at LBA 16");
    return {};
  }
  if (options.system_id.size() > 32 ||
      !std::all_of(options.system_id.begin(), options.system_id.end(), is_a_char)) {
    set_error(error, "system id " + in_quotes(options.system_id) +
                         " must be at most 32 upper-case ISO9660 a-characters");
    return {};
  }
  if (options.volume_id.size() > 32 ||
      !std::all_of(options.volume_id.begin(), options.volume_id.end(), is_d_char)) {
    set_error(error, "volume id " + in_quotes(options.volume_id) +
                         " must be at most 32 characters from A-Z, 0-9 and _");
    return {};
  }
  const Civil date = civil_from_epoch(options.timestamp);
  if (date.year < 1900 || date.year > 2155) {
    set_error(error, "timestamp " + std::to_string(options.timestamp) +
                         " is outside the years 1900..2155 a disc can record");
    return {};
  }

  // Tree from the paths.
  std::vector<Node> nodes(1);
  // Node 0 is the root, and the walks below start from it.
  nodes[0].is_dir = true;
  for (const DiscFile& f : files) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
      const size_t slash = f.path.find('/', start);
      // Empty parts are kept, so a leading, trailing or doubled slash is caught by check_component
      // as an empty name.
      parts.push_back(f.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // The last part is the file name, so it does not count towards the depth.
    if (parts.size() - 1 > kMaxDirDepth) {
      set_error(error, "disc path " + in_quotes(f.path) + " is more than 7 directories deep");
      return {};
    }
    for (size_t i = 0; i < parts.size(); ++i)
      if (!check_component(f.path, parts[i], i + 1 < parts.size(), error)) return {};
    // Directory records hold the size in 32 bits.
    if (f.data.size() > 0xFFFFFFFFull) {
      set_error(error, "disc file " + in_quotes(f.path) + " is larger than 4 GiB");
      return {};
    }
    // Walks down from the root, reusing directories that exist and adding what is missing, so
    // "A/X" and "A/Y" share one node for A.
    int at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      const bool last = i + 1 == parts.size();
      int found = -1;
      for (int c : nodes[at].children)
        if (nodes[c].name == parts[i]) found = c;
      if (found >= 0) {
        // The last part must be new: a match means a repeated file or a name already used for a
        // directory.
        if (last) {
          set_error(error, nodes[found].is_dir
                               ? "disc path " + in_quotes(f.path) + " names a file and a directory"
                               : "disc path " + in_quotes(f.path) + " is given twice");
          return {};
        }
        if (!nodes[found].is_dir) {
          set_error(error, "disc path " + in_quotes(f.path) + ": " + in_quotes(parts[i]) +
                               " is a file and a directory");
          return {};
        }
        at = found;
        continue;
      }
      Node n;
      n.name = parts[i];
      n.is_dir = !last;
      n.file = last ? &f : nullptr;
      n.parent = at;
      // This may move the vector, so the parent is looked up again by index afterwards.
      nodes.push_back(n);
      const int id = static_cast<int>(nodes.size() - 1);
      nodes[at].children.push_back(id);
      at = id;
    }
  }
  // Sorting reorders the child lists alone; the nodes stay where they are, so indices remain
  // valid.
  for (Node& n : nodes)
    std::sort(n.children.begin(), n.children.end(),
              [&nodes](int a, int b) { return name_less(nodes[a].name, nodes[b].name); });

  // Directories breadth first, children in name order: the order the path table requires.
  std::vector<int> dirs{0};
  // dirs grows while it is walked, serving as its own queue, so the loop uses an index and rereads
  // the size.
  for (size_t i = 0; i < dirs.size(); ++i)
    for (int c : nodes[dirs[i]].children)
      if (nodes[c].is_dir) dirs.push_back(c);
  if (dirs.size() > 0xFFFF) {
    set_error(error, "more than 65535 directories");
    return {};
  }
  uint64_t pt_size = 0;
  for (size_t i = 0; i < dirs.size(); ++i) {
    Node& d = nodes[dirs[i]];
    // Path-table numbers start at 1 for the root. The breadth-first order gives a parent a lower
    // number than its children.
    d.number = static_cast<uint16_t>(i + 1);
    // Depends on name lengths alone, so it can be worked out before sectors are assigned.
    d.size = directory_bytes(nodes, d);
    pt_size += path_entry_length(i == 0 ? 1 : d.name.size());
  }

  // Layout: descriptors, four path tables (L, L copy, M, M copy), directories, files.
  const uint32_t pvd_lba = 16;
  const uint32_t pt_sectors = sectors_for(pt_size);
  // Sector 16 is the primary descriptor and 17 the terminator. With one-sector path tables, these
  // take 18 to 21 and the root directory starts at 22.
  uint64_t lba = pvd_lba + 2;
  const uint32_t pt_l = static_cast<uint32_t>(lba);
  const uint32_t pt_l2 = pt_l + pt_sectors;
  const uint32_t pt_m = pt_l2 + pt_sectors;
  const uint32_t pt_m2 = pt_m + pt_sectors;
  lba = pt_m2 + pt_sectors;
  for (int di : dirs) {
    nodes[di].extent = static_cast<uint32_t>(lba);
    lba += nodes[di].size / kUserSectorSize;
  }
  for (int di : dirs)
    for (int c : nodes[di].children) {
      Node& n = nodes[c];
      if (n.is_dir) continue;
      n.size = static_cast<uint32_t>(n.file->data.size());
      n.extent = n.size == 0 ? 0 : static_cast<uint32_t>(lba);  // empty files own no sector
      lba += sectors_for(n.size);
      // Leaves the loop over this directory alone; the check after both loops is what rejects the
      // volume. lba has 64 bits, so the sum does not wrap on the way there.
      if (lba > kMaxSectors) break;
    }
  if (lba > kMaxSectors) {
    set_error(error, "the volume needs more than " + std::to_string(kMaxSectors) +
                         " sectors, more than a CD can address");
    return {};
  }
  const uint32_t total = static_cast<uint32_t>(lba);
  // The zero fill is relied on: sectors 0 to 15, pad bytes, reserved fields and the ends of partly
  // filled sectors are not written later.
  std::vector<uint8_t> iso(size_t(total) * kUserSectorSize, 0);
  auto block = [&iso](uint32_t at) { return iso.data() + size_t(at) * kUserSectorSize; };

  // Primary volume descriptor.
  uint8_t* p = block(pvd_lba);
  p[0] = 1;
  std::memcpy(p + 1, "CD001", 5);
  p[6] = 1;
  put_text(p + 0x08, 32, options.system_id);
  put_text(p + 0x28, 32, options.volume_id);
  put32_both(p + 0x50, total);
  put16_both(p + 0x78, 1);
  put16_both(p + 0x7C, 1);
  put16_both(p + 0x80, kUserSectorSize);
  put32_both(p + 0x84, static_cast<uint32_t>(pt_size));
  put32_le(p + 0x8C, pt_l);
  put32_le(p + 0x90, pt_l2);
  put32_be(p + 0x94, pt_m);
  put32_be(p + 0x98, pt_m2);
  {
    const Node& root = nodes[0];
    // The root record in the descriptor is exactly 34 bytes with no XA area, so it is filled in by
    // hand and not through write_record.
    uint8_t* r = p + 0x9C;
    r[0] = 34;
    put32_both(r + 2, root.extent);
    put32_both(r + 10, root.size);
    put_record_date(r + 18, date);
    r[25] = 0x02;
    put16_both(r + 28, 1);
    r[32] = 1;
    r[33] = 0;
  }
  put_text(p + 0x0BE, 128, "");
  put_text(p + 0x13E, 128, "");
  put_text(p + 0x1BE, 128, "");
  put_text(p + 0x23E, 128, "PLAYSTATION");
  put_text(p + 0x2BE, 37, "");
  put_text(p + 0x2E3, 37, "");
  put_text(p + 0x308, 37, "");
  put_descriptor_date(p + 0x32D, &date);
  put_descriptor_date(p + 0x33E, &date);
  // Expiration and effective dates are left unspecified.
  put_descriptor_date(p + 0x34F, nullptr);
  put_descriptor_date(p + 0x360, nullptr);
  p[0x371] = 1;
  // Marks the volume as CD-XA, in line with the XA areas that write_record adds.
  std::memcpy(p + 0x400, "CD-XA001", 8);

  // Terminator.
  p = block(pvd_lba + 1);
  p[0] = 0xFF;
  std::memcpy(p + 1, "CD001", 5);
  p[6] = 1;

  // Path tables.
  {
    size_t pos = 0;
    // Both tables have the same layout and differ in the byte order of extent and parent number,
    // so one position serves the two.
    uint8_t* l = block(pt_l);
    uint8_t* m = block(pt_m);
    for (size_t i = 0; i < dirs.size(); ++i) {
      const Node& d = nodes[dirs[i]];
      const std::string id = i == 0 ? std::string(1, '\0') : d.name;
      // The root names itself, number 1, as its parent.
      const uint16_t parent = i == 0 ? 1 : nodes[d.parent].number;
      for (uint8_t* t : {l + pos, m + pos}) {
        t[0] = static_cast<uint8_t>(id.size());
        t[1] = 0;
        std::memcpy(t + 8, id.data(), id.size());
      }
      put32_le(l + pos + 2, d.extent);
      put16_le(l + pos + 6, parent);
      put32_be(m + pos + 2, d.extent);
      put16_be(m + pos + 6, parent);
      pos += path_entry_length(id.size());
    }
    // Whole sectors are copied, zero tail included, so the second copies match the first in full.
    const size_t bytes = size_t(pt_sectors) * kUserSectorSize;
    std::memcpy(block(pt_l2), l, bytes);
    std::memcpy(block(pt_m2), m, bytes);
  }

  // Directories.
  for (int di : dirs) {
    const Node& d = nodes[di];
    uint8_t* base = block(d.extent);
    size_t pos = 0;
    auto emit = [&](const std::string& id, const Node& target) {
      const size_t len = record_length(id.size());
      // The same placement rule as in directory_bytes; change the two together.
      if (pos % kUserSectorSize + len > kUserSectorSize) pos += kUserSectorSize - pos % kUserSectorSize;
      write_record(base + pos, id, target, date);
      pos += len;
    };
    emit(std::string(1, '\0'), d);
    // Identifier byte 1 stands for "..". For the root, parent is 0, so the record points back to
    // the root itself.
    emit(std::string(1, '\1'), nodes[d.parent]);
    for (int c : d.children) emit(identifier(nodes[c]), nodes[c]);
  }

  // Files.
  for (const Node& n : nodes)
    if (!n.is_dir && n.size > 0) std::memcpy(block(n.extent), n.file->data.data(), n.size);

  if (error) error->clear();
  return iso;
}

// Gathers the regular files below dir under upper-case disc paths. An empty result can also mean
// that there were no files, so the caller tells failure by the error text. Names are not checked
// here; build_iso does that.
std::vector<DiscFile> collect_directory(const std::string& dir, std::string* error) {
  namespace fs = std::filesystem;
  if (error) error->clear();
  std::error_code ec;
  const fs::path root(dir);
  if (!fs::is_directory(root, ec)) {
    set_error(error, ec ? "cannot read directory " + dir + ": " + ec.message()
                        : "cannot read directory " + dir + ": not a directory");
    return {};
  }
  std::vector<DiscFile> out;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) {
    set_error(error, "cannot read directory " + dir + ": " + ec.message());
    return {};
  }
  // The increment with an error code does not throw; on failure the iterator becomes the end, so
  // the loop stops and ec has to be examined after it.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // Separate from ec, so an entry whose type cannot be read is skipped without ending the walk.
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    DiscFile f;
    // Relative to the root and with forward slashes, the separator build_iso splits on.
    f.path = it->path().lexically_relative(root).generic_string();
    for (char& c : f.path)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!read_host_file(it->path(), &f.data, error)) return {};
    out.push_back(std::move(f));
  }
  if (ec) {
    set_error(error, "cannot read directory " + dir + ": " + ec.message());
    return {};
  }
  // Directory iteration has no defined order; sorting makes the result the same from run to run.
  std::sort(out.begin(), out.end(), [](const DiscFile& a, const DiscFile& b) { return a.path < b.path; });
  return out;
}

bool write_iso(const std::string& path, const std::vector<uint8_t>& iso, std::string* error) {
  TempFile f;
  if (!temp_open(f, path, error)) return false;
  // A failed write has already removed the temporary file, so there is nothing to clean up here.
  if (!temp_write(f, iso.data(), iso.size(), error)) return false;
  return temp_commit(f, error);
}

bool write_bin_cue(const std::string& bin_path, const std::string& cue_path,
                   const std::vector<uint8_t>& iso, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path bin_abs = fs::absolute(bin_path, ec);
  const fs::path cue_dir = fs::absolute(cue_path, ec).parent_path();
  // Relative to the cue sheet's directory, so the two files can be moved together.
  std::string name = bin_abs.lexically_relative(cue_dir).generic_string();
  // Comes back empty when no relative path exists; the absolute one is used then.
  if (name.empty()) name = bin_abs.generic_string();
  // The name stands between quotes on a single line of the sheet, so any of these characters would
  // cut it short.
  if (name.find_first_of("\"\r\n") != std::string::npos) {
    set_error(error, "cannot name " + bin_path + " in a cue sheet: it contains a quote or line break");
    return false;
  }

  // Stream the raw sectors so the whole encoded image is never held at once.
  const uint32_t blocks = sectors_for(iso.size());
  std::vector<uint8_t> padded;
  const uint8_t* src = iso.data();
  if (iso.size() % kUserSectorSize != 0) {
    padded = iso;
    padded.resize(size_t(blocks) * kUserSectorSize, 0);
    src = padded.data();
  }
  const std::vector<uint8_t> sub = block_submodes(src, blocks);
  TempFile bin;
  if (!temp_open(bin, bin_path, error)) return false;
  constexpr uint32_t kChunk = 256;
  std::vector<uint8_t> buf(size_t(kChunk) * kRawSectorSize);
  for (uint32_t lba = 0; lba < blocks; lba += kChunk) {
    // The last chunk may be short: 300 sectors go out as 256 and 44.
    const uint32_t n = std::min(kChunk, blocks - lba);
    for (uint32_t i = 0; i < n; ++i)
      encode_mode2_form1(lba + i, src + size_t(lba + i) * kUserSectorSize, sub[lba + i],
                         buf.data() + size_t(i) * kRawSectorSize);
    if (!temp_write(bin, buf.data(), size_t(n) * kRawSectorSize, error)) return false;
  }
  // The image is in place before the cue sheet is begun, so a failure up to here leaves any
  // earlier sheet untouched.
  if (!temp_commit(bin, error)) return false;

  // Index 01 at 00:00:00 fits a file that begins with LBA 0; the pregap counted in the sector
  // headers is not stored.
  const std::string cue = "FILE \"" + name + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  TempFile c;
  if (!temp_open(c, cue_path, error)) return false;
  if (!temp_write(c, reinterpret_cast<const uint8_t*>(cue.data()), cue.size(), error)) return false;
  return temp_commit(c, error);
}

}  // namespace mkdisc
