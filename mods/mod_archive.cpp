// Mod archive installation: the system's own ZIP reader and DEFLATE decoder, extraction into a
// private staging folder below the mods directory, and publication with one rename.
//
// An archive is hostile until proven otherwise. Everything is validated in memory first (entry
// count, names, the declared sizes against the 256 MiB total), so nothing outside ".staging" is
// touched before the manifest was read and accepted. Each deflated entry decodes into a buffer
// reserved to its declared size and must fill it exactly; sizes and CRCs come from the central
// directory only, and an archive with any ZIP64 record is refused.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

#include <signal.h>
#include <unistd.h>

#include "devices/crc32.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

namespace {

// Turns an archive file into an installed package. install_archive loads the whole file into one
// byte vector, read_central_directory turns it into a list of ZipEntry, and extract_entry cuts
// out, decodes, checks and writes each one into a staging folder. The manifest read from there
// decides the final folder, and only after the rename does the package enter the manager's map.
// Helpers report failure by returning false, mostly through fail, which stores the message.
// remove_abandoned_installs relies on the staging folder name that install_archive builds, so the
// two must change together.
constexpr uint32_t ZIP_END_SIGNATURE = 0x06054B50;
constexpr uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t ZIP_LOCAL_SIGNATURE = 0x04034B50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
constexpr std::size_t ZIP64_LOCATOR_BYTES = 20;
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr std::size_t ZIP_END_BYTES = 22;
constexpr std::size_t ZIP_CENTRAL_BYTES = 46;
constexpr std::size_t ZIP_LOCAL_BYTES = 30;
// The comment's length is a 16-bit field, which bounds how far back the end record can lie.
constexpr std::size_t ZIP_MAX_COMMENT = 65535;
constexpr uint32_t ZIP_MAX_ENTRIES = 4096;
constexpr uint16_t ZIP_STORED = 0;
constexpr uint16_t ZIP_DEFLATED = 8;
constexpr int DEFLATE_MAX_BITS = 15;

// Filled from one central directory record. Once read_central_directory has accepted it, method is
// either stored or deflated, and extract_entry relies on that by treating everything not deflated
// as stored. A directory's name keeps its trailing "/".
struct ZipEntry {
  std::string name;  // backslashes turned into "/"
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  bool directory = false;
};

// A canonical code without its bit patterns: counts[n] is the number of codes of n bits, and
// symbols lists the used symbols by code length, then by value. decode rebuilds the patterns from
// these two; counts[0] holds the unused symbols and takes no part in it.
struct DeflateHuffman {
  uint16_t counts[DEFLATE_MAX_BITS + 1] = {};
  std::vector<uint16_t> symbols;
};

// Neither this nor le32 checks bounds, so callers must first make sure that the bytes from at
// onwards exist.
uint16_t le16(const std::vector<uint8_t>& b, std::size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// Returns false so that a caller can store the message and leave in one statement; a null error
// drops the message.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// ---- DEFLATE --------------------------------------------------------------------------------

const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Builds the tables from one code length per symbol, 0 meaning unused. For lengths {2, 1, 0, 2}
// the offsets are 0 for one bit and 1 for two bits, and symbols becomes {1, 0, 3}.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& h) {
  h = DeflateHuffman();
  for (uint8_t len : lengths) {
    if (len > DEFLATE_MAX_BITS) return false;
    ++h.counts[len];
  }
  if (h.counts[0] == lengths.size()) return false;
  int left = 1;
  for (int len = 1; len <= DEFLATE_MAX_BITS; ++len) {
    // left counts the unassigned codes of this length; each doubles when a bit is added. Three
    // codes of one bit give 1 * 2 - 3 = -1, more than one bit can tell apart.
    left = left * 2 - h.counts[len];
    if (left < 0) return false;  // over-subscribed; incomplete sets are allowed
  }
  uint16_t offsets[DEFLATE_MAX_BITS + 1] = {};
  for (int len = 1; len < DEFLATE_MAX_BITS; ++len)
    offsets[len + 1] = uint16_t(offsets[len] + h.counts[len]);
  h.symbols.assign(lengths.size() - h.counts[0], 0);
  // Walking the symbols in ascending order keeps equal lengths sorted by value, which canonical
  // decoding depends on.
  for (std::size_t sym = 0; sym < lengths.size(); ++sym)
    if (lengths[sym]) h.symbols[offsets[lengths[sym]]++] = uint16_t(sym);
  return true;
}

// Reads bits from borrowed memory, lowest bit of each byte first. buffer holds count unread bits,
// and bytes are fetched only when needed, so fewer than 8 bits remain after a successful call.
struct BitReader {
  const uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  uint32_t buffer = 0;
  int count = 0;

  // n may be 0, which yields 0 without reading; the largest request here is 13 bits. Failure means
  // the input ran out, and callers then give up the whole stream.
  bool bits(int n, uint32_t& out) {
    while (count < n) {
      if (pos >= size) return false;
      buffer |= uint32_t(data[pos++]) << count;
      count += 8;
    }
    out = buffer & ((1u << n) - 1);
    buffer >>= n;
    count -= n;
    return true;
  }

  // Canonical decoding one bit at a time.
  bool decode(const DeflateHuffman& h, uint32_t& symbol) {
    // first is the lowest code of the current length and index the position of its symbol. With
    // lengths {1, 2, 2}, the bits 1, 0 go like this: code 1 is not below 0 + 1, so index becomes 1
    // and first and code become 2; the second bit leaves code at 2, and 1 + (2 - 2) selects symbol
    // 1.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= DEFLATE_MAX_BITS; ++len) {
      uint32_t bit = 0;
      if (!bits(1, bit)) return false;
      code |= int(bit);
      const int n = h.counts[len];
      if (code - n < first) {
        const std::size_t at = std::size_t(index + (code - first));
        if (at >= h.symbols.size()) return false;
        symbol = h.symbols[at];
        return true;
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return false;
  }
};

bool inflate_codes(BitReader& in, const DeflateHuffman& lit, const DeflateHuffman& dist,
                   std::size_t expected, std::vector<uint8_t>& out) {
  // Runs until the end-of-block symbol 256. out never grows past expected, so the subtraction
  // expected - out.size() below cannot wrap.
  for (;;) {
    uint32_t sym = 0;
    if (!in.decode(lit, sym)) return false;
    if (sym < 256) {
      if (out.size() >= expected) return false;
      out.push_back(uint8_t(sym));
      continue;
    }
    if (sym == 256) return true;
    sym -= 257;
    // Symbols 286 and 287 can be coded but have no entry in the length tables.
    if (sym >= 29) return false;
    uint32_t extra = 0;
    if (!in.bits(length_extra[sym], extra)) return false;
    // Symbol 265 becomes index 8: base 11 plus one extra bit, so a length of 11 or 12.
    const std::size_t length = length_base[sym] + extra;
    uint32_t dsym = 0;
    if (!in.decode(dist, dsym) || dsym > 29) return false;
    if (!in.bits(distance_extra[dsym], extra)) return false;
    const std::size_t distance = distance_base[dsym] + extra;
    // The distance may reach back into earlier blocks, since out holds everything decoded so far,
    // but not before its first byte.
    if (distance == 0 || distance > out.size() || length > expected - out.size()) return false;
    // Copies byte by byte because the source may overlap what is being written: distance 1 with
    // length 5 repeats the last byte five times.
    for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  }
}

// Reads a block that carries its own codes: first the code for the code lengths, then the lengths
// themselves, then the data.
bool inflate_dynamic(BitReader& in, std::size_t expected, std::vector<uint8_t>& out) {
  uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (!in.bits(5, hlit) || !in.bits(5, hdist) || !in.bits(4, hclen)) return false;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  std::vector<uint8_t> cl_lengths(19, 0);
  for (uint32_t i = 0; i < hclen; ++i) {
    uint32_t v = 0;
    if (!in.bits(3, v)) return false;
    // The lengths arrive in the sequence given by order, and those not sent stay 0.
    cl_lengths[order[i]] = uint8_t(v);
  }
  DeflateHuffman cl;
  if (!build_huffman(cl_lengths, cl)) return false;
  std::vector<uint8_t> lengths;
  // Literal and distance lengths form one list, so a repeat may cross from the first group into
  // the second; they are split only after the list is full.
  while (lengths.size() < hlit + hdist) {
    uint32_t sym = 0;
    if (!in.decode(cl, sym)) return false;
    if (sym < 16) {
      lengths.push_back(uint8_t(sym));
      continue;
    }
    uint8_t value = 0;
    uint32_t repeat = 0;
    if (sym == 16) {
      // Symbol 16 repeats the previous length, so it cannot come first.
      if (lengths.empty()) return false;
      value = lengths.back();
      if (!in.bits(2, repeat)) return false;
      repeat += 3;
    } else if (sym == 17) {
      if (!in.bits(3, repeat)) return false;
      repeat += 3;
    } else {
      if (!in.bits(7, repeat)) return false;
      repeat += 11;
    }
    // A repeat has to end within the announced total; otherwise the distance part would hold more
    // than hdist lengths.
    if (lengths.size() + repeat > hlit + hdist) return false;
    lengths.insert(lengths.end(), repeat, value);
  }
  DeflateHuffman lit, dist;
  if (!build_huffman(std::vector<uint8_t>(lengths.begin(), lengths.begin() + hlit), lit) ||
      !build_huffman(std::vector<uint8_t>(lengths.begin() + hlit, lengths.end()), dist))
    return false;
  return inflate_codes(in, lit, dist, expected, out);
}

bool inflate_fixed(BitReader& in, std::size_t expected, std::vector<uint8_t>& out) {
  static DeflateHuffman lit, dist;
  static bool built = false;
  if (!built) {
    // All 288 literal and 32 distance codes are needed to make the codes complete, although
    // inflate_codes refuses literal symbols 286 and 287 and distance symbols 30 and 31. The tables
    // are built on first use and kept.
    std::vector<uint8_t> l(288);
    for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    build_huffman(l, lit);
    build_huffman(std::vector<uint8_t>(32, 5), dist);
    built = true;
  }
  return inflate_codes(in, lit, dist, expected, out);
}

}  // namespace

// Raw DEFLATE (RFC 1951) into exactly `expected` bytes.
bool inflate_deflate(const uint8_t* data, std::size_t size, std::size_t expected,
                     std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(expected);
  BitReader in{data, size};
  for (bool last = false; !last;) {
    uint32_t final_flag = 0, type = 0;
    // The lowest bit comes first: a first byte of 0x05 gives final_flag 1 and type 2, a single
    // dynamic block.
    if (!in.bits(1, final_flag) || !in.bits(2, type)) return false;
    last = final_flag != 0;
    if (type == 0) {
      // Fewer than 8 bits are ever left over, so clearing the buffer skips just the rest of the
      // current byte and pos already points at the length.
      in.buffer = 0;  // stored blocks start on a byte boundary
      in.count = 0;
      if (in.size - in.pos < 4) return false;
      const uint32_t len = uint32_t(in.data[in.pos]) | uint32_t(in.data[in.pos + 1]) << 8;
      const uint32_t nlen = uint32_t(in.data[in.pos + 2]) | uint32_t(in.data[in.pos + 3]) << 8;
      in.pos += 4;
      // The length is followed by its complement: 5 must come with 0xFFFA.
      if (len != (~nlen & 0xFFFF) || len > expected - out.size()) return false;
      if (in.size - in.pos < len) return false;
      out.insert(out.end(), in.data + in.pos, in.data + in.pos + len);
      in.pos += len;
    } else if (type == 1) {
      if (!inflate_fixed(in, expected, out)) return false;
    } else if (type == 2) {
      if (!inflate_dynamic(in, expected, out)) return false;
    } else {
      return false;
    }
  }
  // A stream that ends early is refused here; one that would run over was stopped inside its
  // block.
  return out.size() == expected;
}

namespace {

const char* const kZip64Refused = "ZIP64 archives are not supported; pack it as a plain ZIP";

// Whether the extra field at [at, at + length) holds a ZIP64 record; a field cut short is
// left to the checks that read the rest of the entry.
bool zip64_extra(const std::vector<uint8_t>& a, std::size_t at, std::size_t length) {
  // Each field is a 2-byte id, a 2-byte size and the data, so one of size 8 takes 12 bytes. The
  // caller must have checked that the whole range lies inside the archive; at never passes end.
  for (std::size_t end = at + length; end - at >= 4;) {
    if (le16(a, at) == ZIP64_EXTRA_ID) return true;
    const std::size_t field = 4 + std::size_t(le16(a, at + 2));
    if (end - at < field) break;
    at += field;
  }
  return false;
}

// The same in an entry's local header, when the offset leads to one.
bool zip64_local_extra(const std::vector<uint8_t>& a, uint32_t offset) {
  const std::size_t at = offset;
  if (at > a.size() || a.size() - at < ZIP_LOCAL_BYTES || le32(a, at) != ZIP_LOCAL_SIGNATURE)
    return false;
  const std::size_t name_len = le16(a, at + 26);
  const std::size_t extra_len = le16(a, at + 28);
  // Without this check the scan could read past the archive; extract_entry tests the payload's
  // position itself.
  if (a.size() - at - ZIP_LOCAL_BYTES < name_len + extra_len) return false;
  return zip64_extra(a, at + ZIP_LOCAL_BYTES + name_len, extra_len);
}

// Finds the end record, then walks the directory it points to and appends one ZipEntry per record.
// On failure entries may be partly filled, so the caller must drop it.
bool read_central_directory(const std::vector<uint8_t>& a, std::vector<ZipEntry>& entries,
                            std::string* error) {
  const std::size_t size = a.size();
  if (size < ZIP_END_BYTES) return fail(error, "not a ZIP archive");
  std::size_t end = size - ZIP_END_BYTES;
  bool found = le32(a, end) == ZIP_END_SIGNATURE;
  if (!found) {
    // For an archive of 100,000 bytes the end record can start no earlier than 100,000 - 22 -
    // 65,535 = 34,443. The search runs backwards and takes the match nearest the end.
    const std::size_t lowest =
        size >= ZIP_END_BYTES + ZIP_MAX_COMMENT ? size - ZIP_END_BYTES - ZIP_MAX_COMMENT : 0;
    for (std::size_t at = end; at-- > lowest;) {
      if (le32(a, at) == ZIP_END_SIGNATURE) {
        end = at;
        found = true;
        break;
      }
    }
  }
  if (!found) return fail(error, "ZIP end record is missing");
  const uint32_t count = le16(a, end + 10);
  const uint64_t dir_size = le32(a, end + 12);
  const uint64_t dir_offset = le32(a, end + 16);
  // The 32-bit fields of a ZIP64 archive may hold the real values or placeholders; either way
  // what its ZIP64 records say is not read, so the archive is refused as a whole.
  if ((end >= ZIP64_LOCATOR_BYTES && le32(a, end - ZIP64_LOCATOR_BYTES) == ZIP64_LOCATOR_SIGNATURE) ||
      count == 0xFFFF || dir_size == 0xFFFFFFFFu || dir_offset == 0xFFFFFFFFu)
    return fail(error, kZip64Refused);
  if (count > ZIP_MAX_ENTRIES)
    return fail(error, "ZIP central directory is invalid: it lists " + std::to_string(count) +
                           " entries, more than the " + std::to_string(ZIP_MAX_ENTRIES) +
                           " an archive may hold");
  // Both values are 64-bit, so the sum cannot wrap. It also proves dir_offset <= size, which the
  // subtraction size - at in the loop needs.
  if (dir_offset + dir_size > size) return fail(error, "ZIP central directory is invalid");

  uint64_t total = 0;
  std::set<std::string> names;
  std::size_t at = std::size_t(dir_offset);
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < ZIP_CENTRAL_BYTES || le32(a, at) != ZIP_CENTRAL_SIGNATURE)
      return fail(error, "ZIP entry record is invalid");
    ZipEntry e;
    const uint16_t flags = le16(a, at + 8);
    e.method = le16(a, at + 10);
    e.crc32 = le32(a, at + 16);
    e.compressed_size = le32(a, at + 20);
    e.uncompressed_size = le32(a, at + 24);
    const std::size_t name_len = le16(a, at + 28);
    const std::size_t extra_len = le16(a, at + 30);
    const std::size_t comment_len = le16(a, at + 32);
    e.local_header_offset = le32(a, at + 42);
    if (flags & 1) return fail(error, "encrypted ZIP entries are not supported");
    if (e.method != ZIP_STORED && e.method != ZIP_DEFLATED)
      return fail(error, "ZIP compression method is not supported");
    // Name, extra field and comment follow the fixed part in this order; testing their sum covers
    // the reads below and keeps at within the archive for the next record.
    const std::size_t variable = name_len + extra_len + comment_len;
    if (size - at - ZIP_CENTRAL_BYTES < variable) return fail(error, "ZIP entry name is truncated");
    if (zip64_extra(a, at + ZIP_CENTRAL_BYTES + name_len, extra_len) ||
        zip64_local_extra(a, e.local_header_offset))
      return fail(error, kZip64Refused);
    e.name.assign(reinterpret_cast<const char*>(&a[at + ZIP_CENTRAL_BYTES]), name_len);
    for (char& c : e.name)
      if (c == '\\') c = '/';
    // Taken after the backslashes were replaced, so the name check sees the same separators that
    // extraction will use. The trailing "/" of a directory is removed for the check only.
    std::string checked = e.name;
    if (!checked.empty() && checked.back() == '/') {
      e.directory = true;
      checked.pop_back();
    }
    if (!safe_archive_name(checked)) return fail(error, "unsafe ZIP path: " + e.name);
    // Two entries for one file would extract as whichever comes last, which is not what a
    // reader listing the archive shows.
    if (!e.directory && !names.insert(fs::path(checked).lexically_normal().string()).second)
      return fail(error, "duplicate ZIP entry name: " + e.name);
    // The sum is 64-bit, so even 4096 entries of the largest 32-bit size cannot wrap it.
    total += e.uncompressed_size;
    if (total > MOD_FILE_MAX_BYTES) return fail(error, "expanded archive exceeds the size limit");
    entries.push_back(std::move(e));
    at += ZIP_CENTRAL_BYTES + variable;
  }
  return true;
}

// Writes one entry below staging. Checksum and sizes are settled in memory first, so an entry that
// fails them leaves no file behind.
bool extract_entry(const std::vector<uint8_t>& a, const ZipEntry& e, const fs::path& staging,
                   std::string* error) {
  std::error_code ec;
  const fs::path target = staging / e.name;
  if (e.directory) {
    fs::create_directories(target, ec);
    if (ec) return fail(error, "cannot create archive directory: " + ec.message());
    return true;
  }
  const std::size_t at = e.local_header_offset;
  if (at > a.size() || a.size() - at < ZIP_LOCAL_BYTES || le32(a, at) != ZIP_LOCAL_SIGNATURE)
    return fail(error, "ZIP local entry is invalid");
  // Name and extra lengths are taken from the local header because they may differ from the
  // central record's. A header at 0 with a 13-byte name and no extra field puts the data at 43.
  const uint64_t data_at = uint64_t(at) + ZIP_LOCAL_BYTES + le16(a, at + 26) + le16(a, at + 28);
  if (data_at > a.size() || a.size() - data_at < e.compressed_size)
    return fail(error, "ZIP entry payload is invalid");
  std::vector<uint8_t> bytes;
  if (e.method == ZIP_DEFLATED) {
    if (!inflate_deflate(&a[std::size_t(data_at)], e.compressed_size, e.uncompressed_size, bytes))
      return fail(error, "cannot inflate ZIP entry: " + e.name);
  } else {
    if (e.compressed_size != e.uncompressed_size)
      return fail(error, "stored ZIP entry has inconsistent size");
    bytes.assign(a.begin() + std::ptrdiff_t(data_at),
                 a.begin() + std::ptrdiff_t(data_at + e.compressed_size));
  }
  if (crc32_compute(bytes.data(), bytes.size()) != e.crc32)
    return fail(error, "ZIP entry checksum failed: " + e.name);
  // An archive need not list a folder before the files in it, or at all.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (out && !bytes.empty())
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closing flushes the stream, so testing it afterwards also catches a write that failed late.
  out.close();
  if (!out) return fail(error, "cannot extract archive entry: " + e.name);
  return true;
}

}  // namespace

std::string archive_display_name(const fs::path& archive) {
  constexpr std::size_t NAME_MAX_BYTES = 96;  // the line must fit the launcher's status line
  std::string name = archive.filename().string();
  // Keeps 93 bytes and adds three dots, 96 in all.
  if (name.size() > NAME_MAX_BYTES) name = name.substr(0, NAME_MAX_BYTES - 3) + "...";
  return name;
}

namespace {

// A manifest problem as the player who picked the archive reads it: the archive by its name
// and the files inside it by theirs, never the staging folder they were unpacked into.
std::string named_by_archive(const fs::path& archive, const fs::path& staging,
                             std::string message) {
  const std::string manifest = (staging / "manifest.toml").string() + ": ";
  const std::string name = archive_display_name(archive);
  if (message.rfind(manifest, 0) == 0) {
    const std::string rest = message.substr(manifest.size());
    message = name + (rest.rfind("line ", 0) == 0 ? ": manifest.toml " : ": manifest.toml: ") + rest;
  }
  const std::string inside = staging.string() + "/";
  // Each pass shortens the message, so the loop ends.
  for (std::size_t at; (at = message.find(inside)) != std::string::npos;)
    message.erase(at, inside.size());
  return message;
}

}  // namespace

// Up to the creation of the staging folder a failure simply returns; from then until the rename,
// failures leave through abandon. The id and version are known only from the unpacked manifest, so
// the test for an installed version comes after extraction.
bool ModPackageManager::install_archive(const fs::path& archive, std::string* installed_id,
                                        std::string* installed_version, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!read_file(archive, bytes, error)) return false;
  std::vector<ZipEntry> entries;
  if (!read_central_directory(bytes, entries, error)) return false;
  bool has_manifest = false;
  // The name must match exactly at the root: "mod/manifest.toml" does not count.
  for (const ZipEntry& e : entries) has_manifest |= !e.directory && e.name == "manifest.toml";
  if (!has_manifest) return fail(error, "archive root does not contain manifest.toml");

  std::error_code ec;
  const fs::path staging_root = root / ".staging";
  fs::create_directories(staging_root, ec);
  if (ec) return fail(error, "cannot create install staging root: " + ec.message());
  // The archive's CRC and this process's id: a run that is killed while it installs leaves a
  // folder whose name tells the next start that nobody works in it any more.
  const fs::path staging =
      staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())) +
                      "-" + std::to_string(long(::getpid())));
  // A folder of this name can only be left by an interrupted install of the same archive by a
  // process that had this one's id.
  if (fs::exists(fs::symlink_status(staging, ec))) {
    // Old files left here would be published together with the new ones.
    fs::remove_all(staging, ec);
    if (ec) return fail(error, "install staging path already exists; remove " + staging.string());
  }
  fs::create_directory(staging, ec);
  if (ec) return fail(error, "cannot create staging directory: " + ec.message());
  // Uses its own error code, so a failed cleanup does not replace the message that explains the
  // failure.
  auto abandon = [&](const std::string& message) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return fail(error, message);
  };

  std::string message;
  for (const ZipEntry& e : entries)
    if (!extract_entry(bytes, e, staging, &message)) return abandon(message);
  ModPackage package;
  if (!read_manifest(staging / "manifest.toml", package, &message))
    return abandon(named_by_archive(archive, staging, message));
  const fs::path target = root / "packages" / package.id / package.version;
  // Looks at the path itself without following a link, so a dangling link also counts as
  // installed.
  if (fs::exists(fs::symlink_status(target, ec)))
    return abandon("package version is already installed");
  // Creates only the parent; the version folder itself comes into being through the rename.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return abandon("cannot create package directory: " + ec.message());
  fs::rename(staging, target, ec);
  if (ec) return abandon("cannot publish installed package: " + ec.message());

  // Paths the manifest resolved below the staging folder now live below the target.
  auto moved = [&](const fs::path& p) { return target / p.lexically_relative(staging); };
  for (ModOverlay& o : package.overlays) o.file = moved(o.file);
  for (ModDerivedDisc& d : package.derived_discs) d.patch = moved(d.patch);
  package.root = target;
  if (installed_id) *installed_id = package.id;
  if (installed_version) *installed_version = package.version;
  // Comes last, so the map receives a package whose files are in place and whose paths are already
  // corrected.
  packages[package.id][package.version] = package;
  return true;
}

namespace {

// "install-<crc>-<pid>" -> the pid; 0 for any other name.
long staging_pid(const std::string& name) {
  if (name.rfind("install-", 0) != 0) return 0;
  const std::size_t dash = name.find('-', 8);
  if (dash == std::string::npos || dash == 8) return 0;
  // For "install-123-456" the second dash is at 11: positions 8 to 10 must be digits, and the pid
  // is 456.
  for (std::size_t i = 8; i < dash; ++i)
    if (name[i] < '0' || name[i] > '9') return 0;
  const char* digits = name.c_str() + dash + 1;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(digits, &end, 10);
  // Only a positive number may pass, because kill treats 0 and negative values as process groups.
  if (end == digits || *end != '\0' || errno == ERANGE || pid <= 0 || digits[0] == '+') return 0;
  return pid;
}

}  // namespace

// Deletes staging folders whose process has ended and returns how many were removed completely. If
// the staging root cannot be opened, the loop does not start and the result is 0.
int ModPackageManager::remove_abandoned_installs() {
  std::error_code ec;
  fs::directory_iterator it(root / ".staging", ec);
  int removed = 0;
  const long self = long(::getpid());
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const long pid = staging_pid(it->path().filename().string());
    // A process of that id that still runs (or that this one may not signal) may be filling it.
    if (pid == 0 || pid == self || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    // Separate from ec, which controls the loop: a folder that cannot be removed does not stop the
    // rest.
    std::error_code gone;
    fs::remove_all(it->path(), gone);
    if (!gone) ++removed;
  }
  return removed;
}

}  // namespace PSXTrelvikV4
