// Value rules of mod packages. Everything here is a pure function of its arguments except
// read_file and parse_mod_toml_file; besides the latter only read_conditions throws, because it runs inside the manifest reader, which
// turns the exception into its one failure message.
#include "mods/mod_package_rules.h"

#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "common/file_open.h"
#include "common/toml_nesting.h"
#include "devices/psx_sha256.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

namespace {

// The major opcode is the top six bits of a MIPS instruction word; linked_lui_ori_pair compares it
// after shifting the word right by 26.
constexpr uint32_t MIPS_OP_LUI = 0x0F;
constexpr uint32_t MIPS_OP_ORI = 0x0D;

// Pairs each manifest spelling with its enumerator. parse_value_encoding scans the table for an
// exact, case-sensitive match, so a new encoding needs a row here and a case in both
// value_encoding_width and value_encoding_max.
struct EncodingName {
  const char* text;
  ModValueEncoding value;
};
constexpr EncodingName kEncodings[] = {
    {"u8", ModValueEncoding::u8},
    {"u16le", ModValueEncoding::u16le},
    {"u32le", ModValueEncoding::u32le},
    {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32},
};

struct PredicateName {
  const char* text;
  ModIntegerPredicateOp value;
};
constexpr PredicateName kPredicates[] = {
    {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne},
    {"lt", ModIntegerPredicateOp::lt}, {"le", ModIntegerPredicateOp::le},
    {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
};

// Compares the characters directly, so a negative char, such as a byte of UTF-8 text, is simply
// not a digit. std::isdigit would need a cast to unsigned char first.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Takes both letter cases and returns -1 for anything else, so callers must test the sign before
// using the result.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal digits (leading zeros allowed) that fit a signed 64-bit integer.
bool parse_version_number(std::string_view digits, int64_t& out) {
  // An empty run is refused here, which is what makes "1..2" or "1." an invalid version. Signs
  // fail the digit test below, and out is written only on success.
  if (digits.empty()) return false;
  int64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    if (__builtin_mul_overflow(value, int64_t(10), &value) ||
        __builtin_add_overflow(value, int64_t(c - '0'), &value))
      return false;
  }
  out = value;
  return true;
}

// Builds the word byte by byte, so neither host byte order nor alignment matters: 34 12 08 3C
// gives 0x3C081234. Each byte is widened to uint32_t before its shift, which keeps the shift by 24
// out of the sign bit of an int.
uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reduces the result of a text compare, whose size is unspecified, to -1, 0 or 1.
int sign_of(int v) {
  return (v > 0) - (v < 0);
}

}  // namespace

bool valid_mod_id(std::string_view id) {
  if (id.empty() || id.size() > MOD_ID_MAX_BYTES) return false;
  // Ids also name folders in the package store. With no separator in the allowed set and no dot at
  // either end, "." and ".." cannot be ids; inner dots stay allowed, as in "a.b".
  if (id.front() == '.' || id.back() == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Uppercase digits are refused because hashes are handled as lowercase text, the form hex_bytes
// produces.
bool lowercase_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

SemanticVersion parse_semver(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  // Splits at the first dash only: "1.2.3-beta-2" gives the core "1.2.3" and the prerelease
  // "beta-2". A dash with nothing after it leaves the prerelease empty, the same as no dash.
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.prerelease = std::string(text.substr(dash + 1));
    core = text.substr(0, dash);
  }
  int64_t* const numbers[3] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', pos);
    const std::size_t end = dot == std::string_view::npos ? core.size() : dot;
    if (!parse_version_number(core.substr(pos, end - pos), *numbers[i])) return v;
    if (i < 2) {
      if (dot == std::string_view::npos) return v;
      pos = dot + 1;
    } else {
      // The core may end after the third number or after one trailing ".".
      v.valid = end == core.size() || end + 1 == core.size();
    }
  }
  return v;
}

int compare_semver(std::string_view a, std::string_view b) {
  const SemanticVersion va = parse_semver(a);
  const SemanticVersion vb = parse_semver(b);
  // One invalid side is enough to compare both as text. Valid versions compare by number, so
  // 1.10.0 comes after 1.9.0, whereas the incomplete "1.10" comes before "1.9".
  if (!va.valid || !vb.valid) return sign_of(a.compare(b));
  if (va.major != vb.major) return va.major < vb.major ? -1 : 1;
  if (va.minor != vb.minor) return va.minor < vb.minor ? -1 : 1;
  if (va.patch != vb.patch) return va.patch < vb.patch ? -1 : 1;
  // A release orders after its own prereleases: 1.0.0-rc comes before 1.0.0. When both have a
  // prerelease, text order decides, so "rc.10" comes before "rc.9".
  if (va.prerelease.empty() != vb.prerelease.empty()) return va.prerelease.empty() ? 1 : -1;
  return sign_of(va.prerelease.compare(vb.prerelease));
}

bool parse_canonical_int64(std::string_view text, int64_t& out) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return false;
  // Refuses "007" and "-0", so each integer has exactly one accepted spelling and equal values
  // have equal texts.
  if (digits.front() == '0' && (digits.size() > 1 || negative)) return false;
  // Accumulate downwards so that the most negative value fits.
  int64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    if (__builtin_mul_overflow(value, int64_t(10), &value) ||
        __builtin_sub_overflow(value, int64_t(c - '0'), &value))
      return false;
  }
  if (!negative) {
    // "9223372036854775808" accumulates to INT64_MIN without overflowing, but it has no positive
    // counterpart in 64 bits. Negating it would overflow, so it is refused first.
    if (value == INT64_MIN) return false;
    value = -value;
  }
  out = value;
  return true;
}

// The pointer refers into package.features and lasts only while that vector is unchanged; null
// means no such id.
const ModFeature* find_feature(const ModPackage& package, std::string_view feature_id) {
  for (const ModFeature& f : package.features)
    if (f.id == feature_id) return &f;
  return nullptr;
}

// An option is identified by feature and id together, so two features may use the same option id.
// The first match wins, and the pointer is good only while the vector is unchanged.
const ModOption* find_option(const std::vector<ModOption>& options, std::string_view feature_id,
                             std::string_view option_id) {
  for (const ModOption& o : options)
    if (o.feature == feature_id && o.id == option_id) return &o;
  return nullptr;
}

const ModOption* find_option(const ModPackage& package, std::string_view feature_id,
                             std::string_view option_id) {
  return find_option(package.options, feature_id, option_id);
}

bool valid_option_value(const ModOption& option, std::string_view value) {
  switch (option.type) {
    case ModOptionType::choice:
      for (const ModChoice& c : option.choices)
        if (c.value == value) return true;
      return false;
    case ModOptionType::integer: {
      int64_t v = 0;
      if (!parse_canonical_int64(value, v)) return false;
      // Allowed values count up from min, not from zero: with min -10, max 10 and step 5, "5"
      // passes as 15 % 5 is 0, and "7" fails as 17 % 5 is 2. A step below 1 is refused before the
      // modulo, which could otherwise divide by zero. Subtracting as unsigned avoids signed
      // overflow when min and max lie far apart.
      if (v < option.min || v > option.max || option.step < 1) return false;
      // v >= min, so the unsigned difference is exact.
      return (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
    }
    case ModOptionType::boolean:
      return value == "true" || value == "false";
  }
  return false;
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const ModValueLookup& lookup, std::string* reason) {
  // Other constraint kinds are not evaluated here: they give false and leave reason untouched.
  if (constraint.kind != ModConstraintKind::ordered_integer) return false;
  // Messages show the option's label, or its id when the feature has no such option.
  auto display_name = [&](const std::string& id) {
    const ModOption* o = find_option(package, constraint.feature, id);
    return o ? o->label : id;
  };
  // Checking neighbours is enough because the order is transitive. With values 1, 3, 2 and
  // nonincreasing clear, the pair 1, 3 passes and 3, 2 fails. Writing i + 1 < size keeps an empty
  // list from wrapping around; a list of none or one holds trivially.
  for (std::size_t i = 0; i + 1 < constraint.options.size(); ++i) {
    const std::string& a = constraint.options[i];
    const std::string& b = constraint.options[i + 1];
    int64_t va = 0, vb = 0;
    // The strings returned by lookup are temporaries that live until the whole condition is
    // evaluated, so the views passed to the parser stay valid for the call.
    if (!parse_canonical_int64(lookup(a), va) || !parse_canonical_int64(lookup(b), vb)) {
      if (reason) *reason = "constraint references a non-integer value";
      return false;
    }
    // Equal neighbours satisfy either direction.
    const bool violated = constraint.nonincreasing ? va < vb : vb < va;
    if (violated) {
      if (reason)
        *reason = display_name(a) +
                  (constraint.nonincreasing ? " must be greater than or equal to "
                                            : " must be less than or equal to ") +
                  display_name(b);
      return false;
    }
  }
  return true;
}

bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& out) {
  std::string digits;
  digits.reserve(text.size());
  // Separators are dropped before pairing, so they may even split a byte: "3C_0 8" becomes 3C 08.
  for (char c : text) {
    if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
      continue;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  // An odd count leaves out as it was, but a bad digit found later leaves it partly filled, so its
  // content counts only when the result is true. Empty text succeeds with no bytes.
  out.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = hex_digit(digits[i]);
    const int lo = hex_digit(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return true;
}

bool parse_value_encoding(std::string_view text, ModValueEncoding& out) {
  for (const EncodingName& e : kEncodings)
    if (text == e.text) {
      out = e.value;
      return true;
    }
  return false;
}

bool parse_integer_predicate_op(std::string_view text, ModIntegerPredicateOp& out) {
  for (const PredicateName& p : kPredicates)
    if (text == p.text) {
      out = p.value;
      return true;
    }
  return false;
}

uint32_t value_encoding_width(ModValueEncoding encoding) {
  switch (encoding) {
    case ModValueEncoding::u8:
      return 1;
    case ModValueEncoding::u16le:
      return 2;
    case ModValueEncoding::u32le:
      return 4;
    case ModValueEncoding::mips_lui_ori_u32:
      return 8;
  }
  return 0;
}

uint64_t value_encoding_max(ModValueEncoding encoding) {
  switch (encoding) {
    case ModValueEncoding::u8:
      return 0xFF;
    case ModValueEncoding::u16le:
      return 0xFFFF;
    case ModValueEncoding::u32le:
    // The pair spans 8 bytes but carries one 32-bit value, 16 bits in each immediate, so its limit
    // equals that of u32le.
    case ModValueEncoding::mips_lui_ori_u32:
      return 0xFFFFFFFFu;
  }
  return 0;
}

// The caller must supply 8 readable bytes. 34 12 08 3C, 78 56 08 35 decode to 0x3C081234 and
// 0x35085678: opcodes 0x0F and 0x0D, both on register 8, which ends up holding 0x12345678.
// Register 0 is refused because writes to it are discarded. ORI must read and write the register
// LUI loaded, or the two halves would not form one value.
bool linked_lui_ori_pair(const uint8_t* bytes) {
  const uint32_t lui = load_le32(bytes);
  const uint32_t ori = load_le32(bytes + 4);
  const uint32_t rt = (lui >> 16) & 31;
  if (lui >> 26 != MIPS_OP_LUI || ((lui >> 21) & 31) != 0 || rt == 0) return false;
  return ori >> 26 == MIPS_OP_ORI && ((ori >> 21) & 31) == rt && ((ori >> 16) & 31) == rt;
}

void read_conditions(const toml::value& entry, const std::vector<ModOption>& options,
                     const std::string& feature_id, std::map<std::string, std::string>& conditions,
                     const std::string& kind) {
  entry.as_table();  // the library's type error for anything else
  std::string when_option, when_value;
  if (entry.contains("when_option")) when_option = entry.at("when_option").as_string();
  if (entry.contains("when_value")) when_value = entry.at("when_value").as_string();
  // An empty string counts the same as an absent key, so both empty means no condition and exactly
  // one empty is an error.
  if (when_option.empty() != when_value.empty())
    throw std::runtime_error(kind + " condition requires both when_option and when_value");
  if (!when_option.empty()) conditions[when_option] = when_value;

  if (entry.contains("when")) {
    std::map<std::string, std::string> when;  // byte order of the keys
    for (const auto& [key, value] : entry.at("when").as_table()) when[key] = value.as_string();
    // The same key may appear in both forms if the values agree: when_option "mode" with
    // when_value "fast" passes beside when = { mode = "fast" } and throws beside "slow". Walking
    // the sorted copy makes the first conflict reported independent of the library's table order.
    for (const auto& [key, value] : when) {
      const auto it = conditions.find(key);
      if (it != conditions.end() && it->second != value)
        throw std::runtime_error(kind + " has conflicting conditions for " + key);
      conditions[key] = value;
    }
  }
  // Runs after the merge so that conditions from both forms, and those the caller already had in
  // the map, are checked against the options. The options must therefore be read before the
  // entries that refer to them.
  for (const auto& [key, value] : conditions) {
    const ModOption* option = find_option(options, feature_id, key);
    if (!option) throw std::runtime_error(kind + " references unknown option");
    if (!valid_option_value(*option, value))
      throw std::runtime_error(kind + " condition has invalid option value");
  }
}

bool safe_archive_name(std::string_view name) {
  if (name.empty() || name.size() > MOD_ARCHIVE_NAME_MAX_BYTES) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  const char c0 = name.front();
  // Refuses a drive prefix such as "C:" on every platform, including those where it would be an
  // ordinary file name.
  if (name.size() >= 2 && ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z')) && name[1] == ':')
    return false;
  // The normal form keeps a trailing separator as an empty last element, and leading ".."
  // elements; either means the name does not stay inside.
  const fs::path normal = fs::path(std::string(name)).lexically_normal();
  // Only the normalised name is judged: "a/../b" becomes "b" and passes, "a/../../b" becomes
  // "../b" and fails, and "a/.." becomes "." and fails.
  for (const fs::path& element : normal) {
    const std::string& s = element.native();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

namespace {

enum class ReadResult { Ok, NotOpened, TooLarge, Failed };

// The whole file, opened without blocking and only as a regular file: a FIFO or a device named
// here would otherwise hold the open or the read for good. When it is not opened, *opened is
// the refusal and `why` says what stands there.
ReadResult read_regular(const fs::path& path, std::vector<uint8_t>& result, int* opened,
                        char* why, size_t why_size) {
  int fd = -1;
  *opened = file_open_regular(path.c_str(), &fd, why, why_size);
  if (*opened != FILE_OPEN_OK) return ReadResult::NotOpened;
  std::vector<uint8_t> out;  // the caller's bytes change only when the whole file was read
  struct stat st;
  // The claimed size is checked before the buffer is allocated, so an oversized file costs no
  // memory. The sign test comes first because a negative size would turn into a huge unsigned one.
  if (fstat(fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > MOD_FILE_MAX_BYTES) {
    close(fd);
    return ReadResult::TooLarge;
  }
  // Read to the end, at most one byte past the limit, whatever size the file claimed.
  out.resize(std::size_t(st.st_size));
  std::size_t got = 0;
  for (;;) {
    // A full buffer grows before the next read, since a read of zero bytes returns 0 and would
    // look like the end of the file. A 10000-byte file fills the buffer, grows it to 14096, gets 0
    // from the next read and is cut back to 10000.
    if (got == out.size()) {
      if (out.size() > MOD_FILE_MAX_BYTES) break;
      out.resize(out.size() + 4096);
    }
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  close(fd);
  // Checked again on the bytes actually read, because the file may have grown since fstat.
  if (got > MOD_FILE_MAX_BYTES) return ReadResult::TooLarge;
  out.resize(got);
  result = std::move(out);
  return ReadResult::Ok;
}

}  // namespace

bool read_file(const fs::path& path, std::vector<uint8_t>& out, std::string* error) {
  char why[1024];
  int opened = FILE_OPEN_OK;
  // opened and why carry meaning only when the result is NotOpened, so the messages below use them
  // in those branches alone.
  const ReadResult r = read_regular(path, out, &opened, why, sizeof why);
  if (r == ReadResult::Ok) return true;
  if (error) {
    if (r == ReadResult::NotOpened && opened == FILE_OPEN_MISSING)
      *error = "cannot open " + path.string();
    else if (r == ReadResult::NotOpened)
      *error = "cannot open " + path.string() + " (it " + why + ")";
    else if (r == ReadResult::TooLarge)
      *error = "archive is too large";
    else
      *error = "cannot read " + path.string();
  }
  return false;
}

toml::value parse_mod_toml_file(const fs::path& path) {
  const std::string where = path.string();
  std::vector<uint8_t> bytes;
  char why[1024];
  int opened = FILE_OPEN_OK;
  // Every case but Ok throws, so the code after the switch can rely on bytes holding the whole
  // file.
  switch (read_regular(path, bytes, &opened, why, sizeof why)) {
    case ReadResult::Ok:
      break;
    case ReadResult::NotOpened:
      throw std::runtime_error(std::string("error opening file (it ") + why + ")");
    case ReadResult::TooLarge:
      throw std::runtime_error("larger than " + std::to_string(MOD_FILE_MAX_BYTES) + " bytes");
    case ReadResult::Failed:
      throw std::runtime_error("error reading file");
  }
  // Must run before the parse, which takes the bytes by move. ModTomlTooDeep derives from
  // std::runtime_error, so a caller that treats it specially has to catch it ahead of the base
  // type.
  if (toml_nesting_depth(reinterpret_cast<const char*>(bytes.data()), bytes.size()) >
      TOML_MAX_NESTING)
    throw ModTomlTooDeep("nests tables, arrays and inline tables deeper than " +
                             std::to_string(int(TOML_MAX_NESTING)) + " levels");
  return toml::parse(std::move(bytes), where);
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // High half first, so 0x3C becomes "3c"; the result is twice as long as the input.
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string fingerprint_text(const std::vector<uint8_t>& bytes) {
  // A SHA-256 digest is 32 bytes, which hex_bytes turns into the 64 lowercase digits that
  // lowercase_sha256_text accepts.
  std::vector<uint8_t> digest(32);
  psx_sha256_compute(bytes.data(), bytes.size(), digest.data());
  return hex_bytes(digest);
}

std::string fingerprint_text(std::string_view text) {
  std::vector<uint8_t> digest(32);
  psx_sha256_compute(text.data(), text.size(), digest.data());
  return hex_bytes(digest);
}

}  // namespace PSXTrelvikV4
