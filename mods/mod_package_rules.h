// Value rules of mod packages shared by the mods files (and their tests): ids, hash texts,
// semantic versions, option values, ordered_integer constraints, hexadecimal byte texts,
// entry conditions, archive-relative names and whole-file reads. Not for other modules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

#include "mods/mod_packages.h"

namespace PSXTrelvikV4 {

constexpr std::size_t MOD_ID_MAX_BYTES = 96;
constexpr uint64_t MOD_FILE_MAX_BYTES = 268435456;  // 256 MiB, for every file the mods read
constexpr std::size_t MOD_ARCHIVE_NAME_MAX_BYTES = 512;

struct SemanticVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::string prerelease;  // everything after the first "-"
  bool valid = false;
};

// 1 to 96 bytes of a-z, 0-9, "-", "." and "_", not beginning or ending with ".".
bool valid_mod_id(std::string_view id);
// Exactly 64 characters 0-9 and a-f.
bool lowercase_sha256_text(std::string_view text);

SemanticVersion parse_semver(std::string_view text);
// Negative, 0 or positive as a orders before, equal to or after b. Prereleases compare as plain
// text; texts that are not versions compare as text.
int compare_semver(std::string_view a, std::string_view b);

// An optional "-" and digits without leading zeros ("0" itself allowed, "-0" not).
bool parse_canonical_int64(std::string_view text, int64_t& out);

const ModFeature* find_feature(const ModPackage& package, std::string_view feature_id);
const ModOption* find_option(const ModPackage& package, std::string_view feature_id,
                             std::string_view option_id);
const ModOption* find_option(const std::vector<ModOption>& options, std::string_view feature_id,
                             std::string_view option_id);
bool valid_option_value(const ModOption& option, std::string_view value);

using ModValueLookup = std::function<std::string(const std::string& option_id)>;
// True when an ordered_integer constraint holds for the looked-up values; the reason says why not.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const ModValueLookup& lookup, std::string* reason);

// Hex digits in pairs; "_" and white space are ignored. False on an odd count or a non-digit.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& out);

bool parse_value_encoding(std::string_view text, ModValueEncoding& out);
bool parse_integer_predicate_op(std::string_view text, ModIntegerPredicateOp& out);
// Bytes an encoded value covers (the LUI/ORI pair spans 8, of which it writes 4).
uint32_t value_encoding_width(ModValueEncoding encoding);
uint64_t value_encoding_max(ModValueEncoding encoding);
// The 8 bytes are LUI rt,imm (rs 0, rt not 0) then ORI rt,rt,imm, little-endian.
bool linked_lui_ori_pair(const uint8_t* bytes);

// Fills conditions from "when_option"/"when_value" and the "when" table of a manifest entry and
// checks them against the options of feature_id; throws std::runtime_error naming kind.
void read_conditions(const toml::value& entry, const std::vector<ModOption>& options,
                     const std::string& feature_id, std::map<std::string, std::string>& conditions,
                     const std::string& kind);

// A relative name that stays inside the folder it is joined to.
bool safe_archive_name(std::string_view name);
// An archive as its messages name it: its file name, shortened to fit the launcher's status
// line.
std::string archive_display_name(const std::filesystem::path& archive);

// Raw DEFLATE into exactly `expected` bytes; false on any malformed or mis-sized stream.
bool inflate_deflate(const uint8_t* data, std::size_t size, std::size_t expected,
                     std::vector<uint8_t>& out);

// The whole file, opened only when it is a regular file; messages "cannot open <path>" (nothing
// there), "cannot open <path> (it is a FIFO)" (or what else stands there), "archive is too
// large", "cannot read <path>". `out` changes only on success.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);
// A TOML file of the mods (manifest, selection, translation table) read as read_file reads and
// parsed. Throws std::runtime_error when it cannot be read ("error opening file (it is a
// FIFO)", ...), ModTomlTooDeep when it nests deeper than TOML_MAX_NESTING ("nests tables,
// arrays and inline tables deeper than 64 levels", found before the library sees the text),
// else the library's syntax error; callers put the file's path in front.
struct ModTomlTooDeep : std::runtime_error {
  using std::runtime_error::runtime_error;
};
toml::value parse_mod_toml_file(const std::filesystem::path& path);
// 64 lowercase hex digits of the SHA-256 of the bytes.
std::string fingerprint_text(std::string_view text);
std::string fingerprint_text(const std::vector<uint8_t>& bytes);
std::string hex_bytes(const std::vector<uint8_t>& bytes);

}  // namespace PSXTrelvikV4
