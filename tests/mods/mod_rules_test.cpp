// The value rules of mod packages, each as a table of cases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "mod_test_files.h"
#include "mods/mod_package_rules.h"

using namespace PSXTrelvikV4;

namespace {

// Letters pass only in lower case; digits, '.', '-' and '_' pass too. A dot may not stand at
// either end, though two may meet inside. The last row is one UTF-8 letter of two bytes, both
// outside ASCII, so it is refused as well.
TEST(ModRules, IdRule) {
  const struct {
    const char* id;
    bool valid;
  } cases[] = {
      {"a.b-c_9", true}, {"a", true},    {"a..b", true},      {"0", true},
      {"", false},       {".a", false},  {"a.", false},       {"A", false},
      {"a b", false},    {"a/b", false}, {"\xc3\xa4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_mod_id(c.id), c.valid) << c.id;
  // The length limit is inclusive: 96 characters pass and 97 do not.
  EXPECT_TRUE(valid_mod_id(std::string(96, 'a')));
  EXPECT_FALSE(valid_mod_id(std::string(97, 'a')));
}

TEST(ModRules, LowercaseSha256Text) {
  EXPECT_TRUE(lowercase_sha256_text(std::string(64, 'a')));
  // The hasher's own output has to pass its checker, even for empty input, because manifests carry
  // such text.
  EXPECT_TRUE(lowercase_sha256_text(fingerprint_text("")));
  EXPECT_FALSE(lowercase_sha256_text(std::string(64, 'A')));
  EXPECT_FALSE(lowercase_sha256_text(std::string(63, 'a')));
  EXPECT_FALSE(lowercase_sha256_text(std::string(65, 'a')));
  // The length is right here, 63 + 1 = 64, so only the digit check can refuse it.
  EXPECT_FALSE(lowercase_sha256_text(std::string(63, 'a') + "g"));
}

// The parser is more lenient than the semver standard. One trailing dot and leading zeros pass,
// and whatever follows the dash after the patch number is kept as the prerelease, so
// "1.2.3-rc+build" yields "rc+build". A '+' directly after the patch number is refused, and so are
// blanks and a fourth number. A number past INT64_MAX makes the text invalid instead of wrapping.
TEST(ModRules, ParseSemver) {
  const struct {
    const char* text;
    bool valid;
    int64_t major, minor, patch;
    const char* prerelease;
  } cases[] = {
      {"1.2.3", true, 1, 2, 3, ""},
      {"1.2.3.", true, 1, 2, 3, ""},
      {"01.2.3", true, 1, 2, 3, ""},
      {"1.2.3-", true, 1, 2, 3, ""},
      {"1.2.3-rc.1-x", true, 1, 2, 3, "rc.1-x"},
      {"1.2.3-rc+build", true, 1, 2, 3, "rc+build"},
      {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
      {"1.2", false, 0, 0, 0, ""},
      {"1..3", false, 0, 0, 0, ""},
      {"1.2.3.4", false, 0, 0, 0, ""},
      {"1.2.3+b", false, 0, 0, 0, ""},
      {"v1.2.3", false, 0, 0, 0, ""},
      {" 1.2.3", false, 0, 0, 0, ""},
      {"1.2.3 ", false, 0, 0, 0, ""},
      {"", false, 0, 0, 0, ""},
      {"9223372036854775808.0.0", false, 0, 0, 0, ""},
      {"1.-2.3", false, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    const SemanticVersion v = parse_semver(c.text);
    EXPECT_EQ(v.valid, c.valid) << c.text;
    // The numbers of an invalid version are left unchecked, so the zeros in those rows promise
    // nothing to callers.
    if (!c.valid) continue;
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
    EXPECT_EQ(v.prerelease, c.prerelease) << c.text;
  }
}

// Two valid versions compare number by number, so 1.10.0 is above 1.9.0 although '1' sorts below
// '9' as text. With equal numbers, a version without a prerelease ranks above one that has it. As
// soon as one side does not parse, both are compared as plain text, so "1.0.0" is below "abc"
// because '1' sorts before 'a'.
TEST(ModRules, CompareSemver) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.10.0", "1.9.0", 1},     {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0", "1.0.0-rc.1", 1}, {"1.0.0-rc.10", "1.0.0-rc.9", -1},  // prereleases compare as text
      {"1.2.3-", "1.2.3", 0},     {"1.2.3.", "1.2.3", 0},
      {"01.2.3", "1.2.3", 0},     {"1.0.0", "abc", -1},  // not a version: compared as text
      {"abc", "1.0.0", 1},        {"1.2", "1.10", 1},    // both invalid: "1.2" > "1.1..." as text
      {"2.0.0", "10.0.0", -1},    {"1.0.0-alpha", "1.0.0-beta", -1},
      {"1.0.0", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    const int r = compare_semver(c.a, c.b);
    // Only the sign is fixed: the expression folds a result of any size to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.order) << c.a << " vs " << c.b;
  }
}

// Each number has a single accepted spelling: no plus sign, leading zero, minus zero, blank or hex
// prefix. Both ends of the int64_t range pass, and the value one past either end is refused, not
// clamped.
TEST(ModRules, CanonicalInt64) {
  const struct {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"5", true, 5},
      {"-5", true, -5},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"05", false, 0},
      {"-0", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    // 12345 is no row's expected value, so a parser that returned true without storing a result
    // would be noticed.
    int64_t v = 12345;
    EXPECT_EQ(parse_canonical_int64(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// An integer value must be canonical, lie in the range and sit on a step counted from min. With 0
// to 10 in steps of 5, "3" is in range but off the steps, "15" and "-5" are on the steps but out
// of range, and "05" already fails as a spelling.
TEST(ModRules, ValidOptionValue) {
  ModOption integer;
  integer.type = ModOptionType::integer;
  integer.min = 0;
  integer.max = 10;
  integer.step = 5;
  // The type is left at its default, and the rows below rely on that being boolean.
  ModOption boolean;
  ModOption choice;
  choice.type = ModOptionType::choice;
  // The first text of each pair is the value and the second is what the player reads: "a" passes
  // while "A" does not. An empty value is legal when it is listed.
  choice.choices = {{"a", "A"}, {"", "none"}};
  const struct {
    const ModOption* option;
    const char* value;
    bool valid;
  } cases[] = {
      {&integer, "0", true},     {&integer, "5", true},     {&integer, "10", true},
      {&integer, "05", false},   {&integer, "-0", false},   {&integer, "3", false},
      {&integer, "15", false},   {&integer, "-5", false},   {&boolean, "true", true},
      {&boolean, "false", true}, {&boolean, "True", false}, {&boolean, "1", false},
      {&choice, "a", true},      {&choice, "", true},       {&choice, "A", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(valid_option_value(*c.option, c.value), c.valid)
        << int(c.option->type) << " " << c.value;

  ModOption wide = integer;  // the difference from min spans the whole unsigned range
  wide.min = INT64_MIN;
  wide.max = INT64_MAX;
  wide.step = 2;
  // Counted from INT64_MIN, this value is 2^64 - 2 away, an even distance and so on a step of 2.
  // INT64_MAX is 2^64 - 1 away and misses. The distance has to be taken unsigned, since the signed
  // subtraction would overflow.
  EXPECT_TRUE(valid_option_value(wide, "9223372036854775806"));
  EXPECT_FALSE(valid_option_value(wide, "9223372036854775807"));
  // A step of zero refuses the value, although 0 lies in the range; taking a remainder by zero
  // would be undefined behaviour.
  wide.step = 0;
  EXPECT_FALSE(valid_option_value(wide, "0"));
}

// Blanks and underscores may stand anywhere, even between the two digits of one byte, so "0\t1" is
// 0x01. What counts is the number of digits left: "1 2 3" leaves three and fails, while "0x12" has
// an even count but fails on the 'x'.
TEST(ModRules, ParseHexBytes) {
  const struct {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"de ad_BE EF", true, {0xDE, 0xAD, 0xBE, 0xEF}},
      {"10 80 08 3C", true, {0x10, 0x80, 0x08, 0x3C}},
      {"0\t1\n2\v3\f4\r5", true, {0x01, 0x23, 0x45}},
      {"", true, {}},
      {" _ ", true, {}},
      {"abc", false, {}},
      {"0x12", false, {}},
      {"1 2 3", false, {}},
  };
  for (const auto& c : cases) {
    // The old byte shows that success replaces the contents and does not append: the rows without
    // digits must leave the vector empty.
    std::vector<uint8_t> out = {0x99};
    EXPECT_EQ(parse_hex_bytes(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
  std::vector<uint8_t> out = {0x99};
  EXPECT_FALSE(parse_hex_bytes("abc", out));  // odd count: untouched
  EXPECT_EQ(out, std::vector<uint8_t>{0x99});
  // The count is checked first; then the vector is emptied and filled pair by pair. A caller must
  // therefore look at the result before using the bytes.
  EXPECT_FALSE(parse_hex_bytes("12zz", out));  // bytes before the bad pair stay
  EXPECT_EQ(out, std::vector<uint8_t>{0x12});
}

TEST(ModRules, HexBytesAndFingerprint) {
  EXPECT_EQ(hex_bytes({0x00, 0xAB, 0x10}), "00ab10");
  EXPECT_EQ(hex_bytes({}), "");
  // These are the published SHA-256 digests of the empty text and of "hello", so nothing may be
  // mixed into the input before hashing.
  EXPECT_EQ(fingerprint_text(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fingerprint_text("hello"),
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  // The text and byte overloads must agree, as tests compare the hash of a file's bytes with the
  // hash of a string.
  EXPECT_EQ(fingerprint_text(std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}),
            fingerprint_text("hello"));
}

TEST(ModRules, EncodingAndPredicateNames) {
  const struct {
    const char* text;
    ModValueEncoding value;
    // The width counts bytes in the patched image. The LUI/ORI form takes two 4-byte instructions,
    // so it is 8 wide although its value has only 32 bits.
    uint32_t width;
    uint64_t max;
  } encodings[] = {
      {"u8", ModValueEncoding::u8, 1, 255},
      {"u16le", ModValueEncoding::u16le, 2, 65535},
      {"u32le", ModValueEncoding::u32le, 4, 4294967295u},
      {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32, 8, 4294967295u},
  };
  for (const auto& e : encodings) {
    ModValueEncoding v = ModValueEncoding::u8;
    ASSERT_TRUE(parse_value_encoding(e.text, v)) << e.text;
    EXPECT_EQ(v, e.value);
    EXPECT_EQ(value_encoding_width(v), e.width);
    EXPECT_EQ(value_encoding_max(v), e.max);
  }
  ModValueEncoding e = ModValueEncoding::u16le;
  // Names are case-sensitive, and a refused name leaves the caller's variable as it was.
  EXPECT_FALSE(parse_value_encoding("U8", e));
  EXPECT_EQ(e, ModValueEncoding::u16le);

  // The texts stand in enumerator order, because the loop compares each parsed value with its
  // index.
  const char* ops[] = {"eq", "ne", "lt", "le", "gt", "ge"};
  for (int i = 0; i < 6; ++i) {
    ModIntegerPredicateOp op = ModIntegerPredicateOp::ge;
    ASSERT_TRUE(parse_integer_predicate_op(ops[i], op)) << ops[i];
    EXPECT_EQ(int(op), i);
  }
  ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
  EXPECT_FALSE(parse_integer_predicate_op("==", op));
}

// The numbers are pinned so that inserting or reordering enumerators fails here instead of quietly
// giving an old number a new meaning.
TEST(ModRules, StoredEnumValues) {
  EXPECT_EQ(int(ModPatchTarget::main_exe), 0);
  EXPECT_EQ(int(ModPatchTarget::disc_raw), 1);
  EXPECT_EQ(int(ModPatchTarget::disc_user), 2);
  EXPECT_EQ(int(ModValueEncoding::u8), 0);
  EXPECT_EQ(int(ModValueEncoding::mips_lui_ori_u32), 3);
  EXPECT_EQ(int(ModOptionType::boolean), 0);
  EXPECT_EQ(int(ModOptionType::choice), 1);
  EXPECT_EQ(int(ModOptionType::integer), 2);
  EXPECT_EQ(int(ModConstraintKind::ordered_integer), 0);
  EXPECT_EQ(int(ModConstraintKind::requires_feature), 1);
}

// The bytes are little-endian instruction words: 10 80 08 3C is 0x3C088010. Each refused row
// differs from the good pair in a single field, so each row tests one condition of the link.
TEST(ModRules, LinkedLuiOriPair) {
  const struct {
    const char* hex;
    bool linked;
  } cases[] = {
      {"1080083C34120835", true},   // lui $8,0x8010; ori $8,$8,0x1234
      {"1080083C34120935", false},  // the ORI writes $9
      {"1080003C34120035", false},  // rt 0
      {"1080283C34120835", false},  // LUI with rs 1
      {"1080083C34122835", false},  // ORI reads $9
      {"1080083D34120835", false},  // not a LUI
      {"1080083C34120825", false},  // not an ORI
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes;
    // The function receives a bare pointer without a length, so the parse must have delivered its
    // eight bytes before the call.
    ASSERT_TRUE(parse_hex_bytes(c.hex, bytes));
    EXPECT_EQ(linked_lui_ori_pair(bytes.data()), c.linked) << c.hex;
  }
}

// A name is judged by where it leads after "." and ".." are resolved. "a/../b" ends at b and
// passes, "../b" climbs out, and "a/.." or "a/" names no file. A leading slash or backslash and a
// drive prefix are refused.
TEST(ModRules, SafeArchiveName) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"a", true},    {"a/b", true},   {"a/../b", true}, {"./a", true},      {"a\\b", true},
      {"a//b", true}, {"", false},     {"/a", false},    {"\\a", false},     {"C:a", false},
      {"z:", false},  {"../b", false}, {"a/..", false},  {"a/../..", false}, {"./", false},
      {".", false},   {"..", false},   {"a/", false},    {"a//", false},     {"a/b/..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_archive_name(c.name), c.safe) << c.name;
  EXPECT_TRUE(safe_archive_name(std::string(512, 'a')));
  EXPECT_FALSE(safe_archive_name(std::string(513, 'a')));
}

// Holds option "a" with the label "Alpha" but no option "b", so that messages show both forms: the
// label where the option is known and the bare id where it is not.
ModPackage ordered_package() {
  ModPackage p;
  ModOption a;
  a.feature = "f";
  a.id = "a";
  a.label = "Alpha";
  a.type = ModOptionType::integer;
  p.options.push_back(a);
  return p;
}

// The options are compared in their listed order and equal values hold in both directions. Values
// go through the canonical integer parser, which is why "03" fails although it is below 4.
TEST(ModRules, ConstraintSatisfied) {
  const ModPackage p = ordered_package();
  ModConstraint c;
  c.feature = "f";
  c.options = {"a", "b"};
  const struct {
    bool nonincreasing;
    const char* a;
    const char* b;
    bool holds;
    const char* reason;
  } cases[] = {
      {false, "3", "3", true, ""},
      {true, "3", "3", true, ""},
      {false, "3", "4", true, ""},
      {false, "4", "3", false, "Alpha must be less than or equal to b"},
      {true, "3", "4", false, "Alpha must be greater than or equal to b"},
      {false, "3", "abc", false, "constraint references a non-integer value"},
      {false, "03", "4", false, "constraint references a non-integer value"},
  };
  for (const auto& k : cases) {
    c.nonincreasing = k.nonincreasing;
    const ModValueLookup lookup = [&](const std::string& id) {
      return std::string(id == "a" ? k.a : k.b);
    };
    std::string reason = "";
    EXPECT_EQ(constraint_satisfied(p, c, lookup, &reason), k.holds) << k.a << " " << k.b;
    EXPECT_EQ(reason, k.reason) << k.a << " " << k.b;
    // The answer must not depend on whether the caller asks for a reason.
    EXPECT_EQ(constraint_satisfied(p, c, lookup, nullptr), k.holds);
  }
  c.options = {"a"};
  // One option leaves no pair to compare, so the constraint holds even though "x" is not an
  // integer.
  EXPECT_TRUE(constraint_satisfied(
      p, c, [](const std::string&) { return "x"; }, nullptr));
  c.kind = ModConstraintKind::requires_feature;
  std::string reason = "kept";
  // This kind is not judged by the ordering rule: the answer is false and the caller's reason text
  // is left alone.
  EXPECT_FALSE(constraint_satisfied(
      p, c, [](const std::string&) { return "1"; }, &reason));
  EXPECT_EQ(reason, "kept");
}

// Reads the conditions of one entry against options "a" (integer) and "on" (boolean by default),
// and returns the error text or "". Only std::runtime_error becomes text; the TOML library's type
// error passes through to the caller. The map is handed out on success alone.
std::string conditions_error(const std::string& entry_text, const std::string& kind,
                             std::map<std::string, std::string>* out = nullptr) {
  ModPackage p = ordered_package();
  ModOption flag;
  flag.feature = "f";
  flag.id = "on";
  p.options.push_back(flag);
  const toml::value doc = toml::parse_str(entry_text);
  std::map<std::string, std::string> conditions;
  try {
    read_conditions(doc, p.options, "f", conditions, kind);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  if (out) *out = conditions;
  return "";
}

// An entry may state a condition as the pair when_option and when_value, in the table "when", or
// in both, and the results merge into one map. Naming an option twice is fine while the values
// agree, as in the last row. The kind supplies the first word of the message.
TEST(ModRules, ReadConditions) {
  const struct {
    const char* entry;
    const char* kind;
    const char* error;
  } cases[] = {
      {"when_option = \"on\"", "patch", "patch condition requires both when_option and when_value"},
      {"when_value = \"true\"", "overlay",
       "overlay condition requires both when_option and when_value"},
      {"when_option = \"on\"\nwhen_value = \"true\"\nwhen = { on = \"false\" }", "patch",
       "patch has conflicting conditions for on"},
      {"when = { off = \"true\" }", "plugin", "plugin references unknown option"},
      {"when = { on = \"yes\" }", "derived_disc",
       "derived_disc condition has invalid option value"},
      {"when = { a = \"1\" }", "patch", "patch condition has invalid option value"},
      {"when_option = \"on\"\nwhen_value = \"true\"\nwhen = { on = \"true\", a = \"0\" }", "patch",
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(conditions_error(c.entry, c.kind), c.error) << c.entry;

  std::map<std::string, std::string> conditions;
  ASSERT_EQ(conditions_error("when = { on = \"true\", a = \"0\" }", "patch", &conditions), "");
  EXPECT_EQ(conditions, (std::map<std::string, std::string>{{"a", "0"}, {"on", "true"}}));
  // Values of another type are the TOML library's type error.
  EXPECT_THROW(conditions_error("when = { on = true }", "patch"), toml::type_error);
}

TEST(ModRules, ReadFile) {
  mods_test::TempDir dir;
  std::vector<uint8_t> out = {1, 2, 3};
  std::string error;
  // A file that cannot be opened leaves the old contents of the vector in place.
  EXPECT_FALSE(read_file(dir.path() / "none", out, &error));
  EXPECT_EQ(error, "cannot open " + (dir.path() / "none").string());
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));

  // An empty file is a success that empties the vector, and the error pointer may be null.
  EXPECT_TRUE(read_file(dir.write("empty", ""), out, nullptr));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(read_file(dir.write("text", "hello"), out, &error));
  EXPECT_EQ(out, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));

  // Sparse files at the limit and one byte past it.
  const std::filesystem::path big = dir.path() / "big";
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(MOD_FILE_MAX_BYTES) + 1), 0);
  error.clear();
  out = {7};
  EXPECT_FALSE(read_file(big, out, &error));
  EXPECT_EQ(error, "archive is too large");
  EXPECT_EQ(out, std::vector<uint8_t>{7});
  // Cutting one byte off through the same descriptor brings the file to exactly the limit, which
  // is still accepted.
  ASSERT_EQ(::ftruncate(fd, off_t(MOD_FILE_MAX_BYTES)), 0);
  ::close(fd);
  EXPECT_TRUE(read_file(big, out, &error)) << error;
  EXPECT_EQ(out.size(), MOD_FILE_MAX_BYTES);
}

}  // namespace
