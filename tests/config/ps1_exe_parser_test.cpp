/*
 * Builds PS-X EXE images in memory, damages them in one chosen way and checks the verdict, the
 * exact message and the image that the parser returns. Most cases are table rows: a spec describes
 * the header, make_ps1_exe turns it into bytes, and an optional tweak patches those bytes before
 * parsing. The same rules are then tried through files on disk, through a second validation of a
 * parsed executable, and through the stricter boot-file check. An error string may accompany a
 * valid result, as a warning, so validity and message are compared separately.
 */
#include "runtime/ps1_exe_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace fs = std::filesystem;
using config_test::ExeSpec;
using config_test::make_ps1_exe;
using PSXTrelvik::PS1Executable;
using PSXTrelvik::PS1ExeParser;

namespace {

struct BufferCase {
  const char* name;
  ExeSpec spec;
  std::string error;  // empty: valid without a warning
  bool valid;
  // Runs on the finished bytes, after the spec has been applied, so it can make the header
  // disagree with the real length of the data. Null leaves the bytes as built.
  void (*tweak)(std::vector<uint8_t>&) = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BufferCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BufferCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes a plain function pointer, so the lambdas in the tables can't capture anything.
ExeSpec with(void (*change)(ExeSpec&)) {
  ExeSpec s;
  change(s);
  return s;
}

// The addresses build on the default spec: text of 0x800 bytes at 0x80010000, ending at
// 0x80010800. Offset 0x1C is the text size word, and the header takes 2048 bytes, so a text size
// of 4 promises 2052 bytes against the 4096 present.
const BufferCase kBufferCases[] = {
    {"smallest_file", with([](ExeSpec& s) { s.text_size = 4; }), "", true},
    {"physical_addresses_become_kseg0", with([](ExeSpec& s) {
       s.text_addr = 0x00010000;
       s.pc0 = 0x00010100;
     }),
     "", true},
    {"kseg1_load_address", with([](ExeSpec& s) { s.text_addr = 0xA0010000; }),
     "Invalid load address 0xA0010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)", false},
    {"bad_magic", with([](ExeSpec& s) { s.magic[7] = 'F'; }),
     "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'", false},
    {"image_overflows_ram", with([](ExeSpec& s) {
       s.text_size = 0x20000;
       // The image starts 0x10000 below the end of RAM but is 0x20000 long, so it runs to
       // 0x80210000.
       s.text_addr = 0x80200000 - 0x10000;
       s.pc0 = s.text_addr;
     }),
     "Load region overflows RAM: 0x801F0000-0x80210000 (beyond 0x80200000)", false},
    {"image_ends_exactly_at_ram_end", with([](ExeSpec& s) {
       s.text_size = 0x20000;
       s.text_addr = 0x80200000 - 0x20000;
       // The entry moves along with the text; left at its default it would fall outside the image
       // and add a warning to a case that expects none.
       s.pc0 = s.text_addr;
     }),
     "", true},
    {"entry_outside_kseg0", with([](ExeSpec& s) { s.pc0 = 0xBFC00000; }),
     "Invalid entry point 0xBFC00000. Must be in KSEG0", false},
    {"entry_outside_image_warns", with([](ExeSpec& s) { s.pc0 = 0x80100000; }),
     "Warning: Entry point 0x80100000 is outside loaded range [0x80010000, 0x80010800). This may "
     "indicate overlay-based loading.",
     true},
    {"bss_over_trailing_zeros", with([](ExeSpec& s) {
       s.bss_addr = 0x80010400;
       s.bss_size = 0x1000;
     }),
     "", true,
     [](std::vector<uint8_t>& b) {
       // BSS starts 0x400 into the text, which is file offset 3072. Clearing from there to the end
       // makes the overlap harmless, as BSS memory is zero anyway.
       for (std::size_t i = 2048 + 0x400; i < b.size(); ++i) b[i] = 0;
     }},
    {"bss_over_code", with([](ExeSpec& s) {
       s.bss_addr = 0x80010400;
       s.bss_size = 0x1000;
     }),
     "BSS section [0x80010400, 0x80011400) overlaps non-zero code/data [0x80010000, 0x80010800)",
     false,
     [](std::vector<uint8_t>& b) {
       for (std::size_t i = 2048 + 0x400; i < b.size(); ++i) b[i] = 0;
       // The last byte loads at 0x800107FF, inside the BSS range, so a single non-zero byte is
       // enough to refuse the file.
       b[b.size() - 1] = 1;
     }},
    {"bss_before_code", with([](ExeSpec& s) {
       s.bss_addr = 0x80000000;
       s.bss_size = 0x100;
     }),
     "BSS section [0x80000000, 0x80000100) begins before code [0x80010000, 0x80010800)", false},
    {"bss_after_image", with([](ExeSpec& s) {
       // The end of the text is exclusive: BSS may begin at the very address where the image
       // stops.
       s.bss_addr = 0x80010800;
       s.bss_size = 0x100;
     }),
     "", true},
    {"zero_text_size", ExeSpec{}, "Invalid file size: 0 bytes", false,
     [](std::vector<uint8_t>& b) { config_test::put_le32(b, 0x1C, 0); }},
    {"text_size_beyond_ram", ExeSpec{},
     "Suspicious file size: 2097156 bytes (> 2MB). PS1 only has 2MB RAM", false,
     [](std::vector<uint8_t>& b) { config_test::put_le32(b, 0x1C, 0x200004); }},
    {"size_mismatch", ExeSpec{},
     "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 4096", false,
     [](std::vector<uint8_t>& b) { config_test::put_le32(b, 0x1C, 4); }},
    {"buffer_too_small", ExeSpec{}, "Buffer too small: 2051 bytes (minimum 2052 bytes)", false,
     [](std::vector<uint8_t>& b) { b.resize(2051); }},
};

class BufferTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(BufferTest, ValidatesAndReports) {
  const BufferCase& c = GetParam();
  std::vector<uint8_t> bytes = make_ps1_exe(c.spec);
  if (c.tweak) c.tweak(bytes);
  // A leftover message must not survive a successful parse, so the string starts out filled.
  std::string error = "stale";
  const PS1Executable exe = PS1ExeParser::parse_buffer(bytes, error);
  EXPECT_EQ(exe.valid, c.valid);
  EXPECT_EQ(error, c.error);
  if (c.valid) {
    EXPECT_EQ(exe.image.size(), bytes.size() - 2048);
    EXPECT_TRUE(std::equal(exe.image.begin(), exe.image.end(), bytes.begin() + 2048));
  } else {
    // A refused file hands back no image bytes, so a caller can't go on with part of one.
    EXPECT_TRUE(exe.image.empty());
  }
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BufferTest, ::testing::ValuesIn(kBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ps1ExeParser, NormalisesPhysicalAddressWordsOnly) {
  ExeSpec spec;
  spec.text_addr = 0x00010000;
  spec.pc0 = 0x00010000;
  spec.stack_addr = 0x001FFF00;
  spec.saved_sp = 0;
  std::vector<uint8_t> bytes = make_ps1_exe(spec);
  // These patches come after the image is built, so they reach the parser exactly as written. RAM
  // ends at 0x200000, making this the first value that is no longer taken for a physical address.
  config_test::put_le32(bytes, 0x14, 0x00200000);  // gp0 beyond RAM: left alone
  config_test::put_le32(bytes, 0x34, 0x00000100);  // stack_size is normalised like an address
  config_test::put_le32(bytes, 0x20, 0x00001000);  // data_addr is not normalised
  bytes[0x4C] = 'J';
  std::string error;
  const PS1Executable exe = PS1ExeParser::parse_buffer(bytes, error);
  ASSERT_TRUE(exe.valid) << error;
  EXPECT_EQ(exe.header.text_addr, 0x80010000u);
  EXPECT_EQ(exe.header.pc0, 0x80010000u);
  // A non-zero word below 0x200000 gets the KSEG0 base added: 0x001FFF00 becomes 0x801FFF00. Zero
  // stays zero, as saved_sp shows.
  EXPECT_EQ(exe.header.stack_addr, 0x801FFF00u);
  EXPECT_EQ(exe.header.saved_sp, 0u);
  EXPECT_EQ(exe.header.gp0, 0x00200000u);
  EXPECT_EQ(exe.header.stack_size, 0x80000100u);
  EXPECT_EQ(exe.header.data_addr, 0x00001000u);
  // rest begins at header offset 0x3C, so byte 0x4C is its element 0x10.
  EXPECT_EQ(exe.header.rest[0x4C - 0x3C], 'J');
}

TEST(Ps1ExeParser, ParseFileReadsAValidFile) {
  config_test::TempDir dir;
  const std::vector<uint8_t> bytes = make_ps1_exe(ExeSpec{});
  const fs::path path = dir.write_bytes("MAIN.EXE", bytes);
  std::string error;
  const PS1Executable exe = PS1ExeParser::parse_file(path, error);
  EXPECT_TRUE(exe.valid);
  EXPECT_EQ(error, "");
  EXPECT_EQ(exe.header.text_size, 0x800u);
  EXPECT_EQ(exe.image.size(), 0x800u);
}

TEST(Ps1ExeParser, ParseFileFailures) {
  config_test::TempDir dir;
  std::vector<uint8_t> short_file = make_ps1_exe(ExeSpec{});
  // One byte less than the minimum, which is the 2048-byte header plus one 4-byte word.
  short_file.resize(2051);
  dir.write_bytes("short.exe", short_file);
  fs::create_directory(dir.path() / "folder.exe");

  const struct {
    const char* file;
    std::string error;
  } cases[] = {
      {"missing.exe", "Failed to open file: " + (dir.path() / "missing.exe").string() + " does not exist"},
      {"short.exe", "File too small: 2051 bytes (minimum 2052 bytes)"},
      // Only a regular file is read: a directory is named as one.
      {"folder.exe", "Failed to open file: " + (dir.path() / "folder.exe").string() + " is a directory"},
  };
  for (const auto& c : cases) {
    std::string error;
    const PS1Executable exe = PS1ExeParser::parse_file(dir.path() / c.file, error);
    EXPECT_FALSE(exe.valid) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
  }
}

TEST(Ps1ExeParser, OversizedFileIsJudgedByItsHeader) {
  config_test::TempDir dir;
  const fs::path good_header = dir.write_bytes("big.exe", make_ps1_exe(ExeSpec{}));
  // Grows the file to 2099201 bytes, one more than a header and 2 MB of text can fill. The header
  // still names 2048 bytes of text.
  fs::resize_file(good_header, 2048 + 0x200000 + 1);
  ExeSpec bad;
  bad.text_addr = 0xA0000000;
  const fs::path bad_header = dir.write_bytes("bad.exe", make_ps1_exe(bad));
  fs::resize_file(bad_header, 2048 + 0x200000 + 1);

  std::string error;
  EXPECT_FALSE(PS1ExeParser::parse_file(good_header, error).valid);
  EXPECT_EQ(error,
            "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 2099201");
  // Both files have the same excessive length, yet this one is refused for its load address:
  // header faults are reported ahead of the size mismatch.
  EXPECT_FALSE(PS1ExeParser::parse_file(bad_header, error).valid);
  EXPECT_EQ(error, "Invalid load address 0xA0000000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)");
}

TEST(Ps1ExeParser, ValidateChecksImageLength) {
  std::string error;
  PS1Executable exe = PS1ExeParser::parse_buffer(make_ps1_exe(ExeSpec{}), error);
  ASSERT_TRUE(exe.valid);
  // validate can be called again on a parsed executable and compares the header with the image as
  // it now is, 2048 against 2047 bytes.
  exe.image.pop_back();
  EXPECT_FALSE(exe.validate(error));
  EXPECT_EQ(error, "Code data size mismatch: header specifies 2048 bytes, got 2047");
}

}  // namespace

namespace {

// The boot-file check the own-disc tool and the front end share: a wrong magic, a text size no
// RAM holds, a file cut short, an entry outside its text are each refused in words that follow
// the file's name; a good file comes back as the header and exactly the text it names.
TEST(Ps1ExeParser, BootFileCheckRefusesWhatTheBiosWouldNotLoad) {
  // This check differs from parse_buffer in two ways that the rows show: bytes after the text are
  // accepted, and an entry outside the text is an error where parse_buffer gives a warning.
  const struct {
    const char* name;
    ExeSpec spec;
    void (*tweak)(std::vector<uint8_t>&);
    const char* error;  // empty: valid
  } cases[] = {
      {"a good file", ExeSpec{}, nullptr, ""},
      {"bytes after the text", ExeSpec{}, [](std::vector<uint8_t>& b) { b.resize(b.size() + 300, 0xEE); }, ""},
      {"the magic XX", with([](ExeSpec& s) { std::snprintf(s.magic, sizeof s.magic, "XX"); }), nullptr,
       "has a bad PS-X EXE header: Invalid magic identifier. Expected 'PS-X EXE', got 'XX'"},
      {"a text size of 0x7FFFFFFF", ExeSpec{},
       [](std::vector<uint8_t>& b) { config_test::put_le32(b, 0x1C, 0x7FFFFFFF); },
       "has a bad PS-X EXE header: Suspicious file size: 2147483647 bytes (> 2MB). PS1 only has 2MB RAM"},
      {"a file cut short", ExeSpec{}, [](std::vector<uint8_t>& b) { b.resize(2048 + 1000); },
       "is cut short: its header names 2048 bytes of text, the file holds 1000"},
      {"a file shorter than a header", ExeSpec{}, [](std::vector<uint8_t>& b) { b.resize(8); },
       "is too short for a PS-X EXE (8 bytes)"},
      {"an entry outside the text", with([](ExeSpec& s) { s.pc0 = 0x80100000; }), nullptr,
       "enters at 0x80100000, outside its text 0x80010000-0x80010800"},
      {"a BSS over the code", with([](ExeSpec& s) { s.bss_addr = 0x80010400, s.bss_size = 0x100; }), nullptr,
       "is not a usable PS-X EXE: BSS section [0x80010400, 0x80010500) overlaps non-zero code/data "
       "[0x80010000, 0x80010800)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = make_ps1_exe(c.spec);
    if (c.tweak) c.tweak(bytes);
    std::string error = "stale";
    const PS1Executable exe = PS1ExeParser::check_boot_file(bytes.data(), bytes.size(), error);
    EXPECT_EQ(exe.valid, c.error[0] == '\0');
    EXPECT_EQ(error, c.error);
    if (exe.valid) {
      // The image is measured against the header's text size, not the file length, so the 300
      // appended bytes must be gone.
      EXPECT_EQ(exe.image.size(), c.spec.text_size);
      EXPECT_TRUE(std::equal(exe.image.begin(), exe.image.end(), bytes.begin() + 2048));
    }
  }
}

}  // namespace
