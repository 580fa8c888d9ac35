// The .ranges manifest grammar, library file names, game ids in paths and the cache layout.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "runtime/guest_code/overlay_loader.h"
#include "runtime/memory.h"

namespace {

// Receives everything parse_manifest hands back and releases the array with free(). A rejected
// manifest leaves fns null, which free() accepts. Use a fresh object for each parse, because a
// second one would overwrite fns without releasing the first array.
struct Parsed {
  ManifestFunction* fns = nullptr;
  int count = 0, has_pair = 0, provenance = 0;
  uint64_t pair = 0;
  ~Parsed() { free(fns); }
};

class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ovl_manifest_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove(path().c_str());
    rmdir(dir_.c_str());
  }
  std::string path() const { return dir_ + "/m.ranges"; }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before parse_manifest opens it. Opening also truncates, so nothing from an earlier case
  // is left behind.
  void parse(const std::string& text, Parsed* p) {
    std::ofstream(path(), std::ios::binary) << text;
    p->fns = parse_manifest(path().c_str(), &p->count, &p->pair, &p->has_pair, &p->provenance);
  }
  std::string dir_;
};

const std::string kProv = "# psxtrelvik overlay provenance ";
// The smallest manifest that passes: one entry with its checksum and one range. Numbers are
// hexadecimal, so 40 means 64 bytes and the range ends before 80100040.
const std::string kF = "F 80100000 DEADBEEF\nR 80100000 40\n";

TEST_F(ManifestTest, AcceptsAndRejects) {
  struct Case {
    const char* what;
    std::string text;
    int count;  // 0 = rejected
    // 0 without a provenance line, 1 for hosted-v1, 2 for orphan-v1, and -1 when the line is
    // repeated or its value is unknown. A -1 does not reject the manifest.
    int provenance;
  };
  // Most rejected rows break one rule of an otherwise good manifest. The line limit counts the
  // '#': 1 + 127 characters pass, 1 + 128 do not. The NUL row passes its length of 6, since a
  // plain literal would end at the NUL. 801FFFF0 + 20 gives 80200010, beyond the end of RAM at
  // 80200000. Entries 80100000 and 00100000 are one physical address, so the second is refused
  // even though its checksum differs.
  const Case cases[] = {
      {"one function, one range", kF, 1, 0},
      {"hosted provenance with CR", kProv + "hosted-v1\r\n" + kF, 1, 1},
      {"orphan provenance", kProv + "orphan-v1\n" + kF, 1, 2},
      {"provenance twice", kProv + "hosted-v1\n" + kProv + "hosted-v1\n" + kF, 1, -1},
      {"other provenance of the same length", kProv + "hosted-v2\n" + kF, 1, -1},
      {"comment of 100 characters", "#" + std::string(99, 'c') + "\n" + kF, 1, 0},
      {"line of 129 characters", "#" + std::string(128, 'c') + "\n" + kF, 0, 0},
      {"line of 128 characters", "#" + std::string(127, 'c') + "\n" + kF, 1, 0},
      {"byte 0x80", "# caf\xc3\xa9\n" + kF, 0, 0},
      {"NUL byte", std::string("# a\0b\n", 6) + kF, 0, 0},
      {"range length 0", "F 80100000 1\nR 80100000 0\n", 0, 0},
      {"seventeen ranges", [] {
         std::string s = "F 80100000 1\n";
         // The sum is decimal, but its digits are read as hexadecimal: i = 16 prints 80101600. The
         // ranges thus start 0x100 apart and are 0x40 long, so they do not overlap and only their
         // number is at fault.
         for (int i = 0; i < 17; ++i) s += "R " + std::to_string(80100000 + i * 100) + " 40\n";
         return s;
       }(), 0, 0},
      {"entries differing in segment bits", kF + "F 00100000 1\nR 80100000 40\n", 0, 0},
      {"two functions", kF + "F 80100040 1\nR 80100040 10\n", 2, 0},
      {"no function", "# nothing\n", 0, 0},
      {"R before F is ignored", "R 80200000 40\n" + kF, 1, 0},
      {"nine hex digits", "F 180100000 1\nR 80100000 40\n", 0, 0},
      {"missing number", "F 80100000\nR 80100000 40\n", 0, 0},
      {"junk after the numbers", "F 80100000 1 x\nR 80100000 40\n", 0, 0},
      {"number glued to junk", "F 80100000 1\nR 80100000 40x\n", 0, 0},
      {"P twice", "P 1\nP 2\n" + kF, 0, 0},
      {"P with 17 digits", "P 11111111111111111\n" + kF, 0, 0},
      {"lower-case letters are comments", "f 1 2\n" + kF, 1, 0},
      {"entry outside its ranges", "F 80100100 1\nR 80100000 40\n", 0, 0},
      {"overlapping ranges", "F 80100000 1\nR 80100000 40\nR 80100020 40\n", 0, 0},
      {"range beyond RAM", "F 801FFFF0 1\nR 801FFFF0 20\n", 0, 0},
      {"misaligned length", "F 80100000 1\nR 80100000 42\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so that each case starts from zeros and frees its own array.
    Parsed p;
    parse(c.text, &p);
    if (!c.count) {
      EXPECT_EQ(p.fns, nullptr);
      EXPECT_EQ(p.count, 0);
      continue;
    }
    ASSERT_NE(p.fns, nullptr);
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.provenance, c.provenance);
  }
}

TEST_F(ManifestTest, RecordsAreKeptAsWritten) {
  Parsed p;
  // Blanks before a record and a tab or CR after it are tolerated, and hexadecimal digits may be
  // in either case, unlike the record letter itself.
  parse("  P 1234abcd\t\nF 00100000 DEADBEEF\r\nR 80100000 40\nR 80100100 8\n", &p);
  ASSERT_NE(p.fns, nullptr);
  ASSERT_EQ(p.count, 1);
  EXPECT_EQ(p.has_pair, 1);
  EXPECT_EQ(p.pair, 0x1234ABCDull);
  const ManifestFunction& f = p.fns[0];
  // The file says 00100000; the parser adds the segment bits.
  EXPECT_EQ(f.entry, 0x80100000u);  // KSEG0 form
  EXPECT_EQ(f.crc, 0xDEADBEEFu);
  // Fatal on mismatch, because the lines below index the ranges.
  ASSERT_EQ(f.range_count, 2);
  EXPECT_EQ(f.range_start[0], 0x80100000u);
  EXPECT_EQ(f.range_len[0], 0x40u);
  EXPECT_EQ(f.range_len[1], 8u);
}

TEST(OverlayNames, LibraryFileNames) {
  struct Case {
    const char* name;
    int ok;
    uint32_t region, key;
  };
  // A good name is eight hexadecimal digits, an underscore, eight more digits and .so. An optional
  // third group must also have exactly eight digits, and it changes neither region nor key.
  const Case cases[] = {
      {"00100000_DEADbeef.so", 1, 0x100000u, 0xDEADBEEFu},
      {"00100000_deadbeef_00000001.so", 1, 0x100000u, 0xDEADBEEFu},
      {"00100000_deadbeef.ranges", 0, 0, 0},
      {"0010000_deadbeef.so", 0, 0, 0},
      {"00100000-deadbeef.so", 0, 0, 0},
      {"0010000g_deadbeef.so", 0, 0, 0},
      {"00100000_deadbeef_0000001.so", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t r = 0, k = 0;
    EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &r, &k), c.ok);
    // The outputs are compared only for accepted names, so nothing is promised about them after a
    // refusal.
    if (c.ok) {
      EXPECT_EQ(r, c.region);
      EXPECT_EQ(k, c.key);
    }
  }
}

TEST(OverlayNames, GameIdKeepsOnlySafeCharacters) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Other characters are dropped, not replaced, so "../../etc" loses its slashes and becomes one
  // path component. "." and ".." consist of allowed characters but would still name a directory,
  // so their dots turn into underscores.
  const Case cases[] = {
      {"SLUS_012.34", "SLUS_012.34"}, {"../../etc", "....etc"}, {"a/b\\c d", "abcd"},
      {"..", "__"},                   {".", "_"},               {"", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    overlay_sanitize_game_id(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(OverlayNames, CacheLayout) {
  char dir[768];
  ASSERT_EQ(overlay_cache_library_dir("/c", "GAME", "gcc", 0x1234u, dir, sizeof dir), 1);
  // The number passed in appears as eight zero-padded digits after gc: 0x1234 gives gc00001234.
  EXPECT_STREQ(dir, "/c/GAME/gcc/linux-x64/cg10_a4319b6f_gc00001234_f0");
  EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x64");
  // The root alone is 760 characters and "/GAME/tcc" adds 9, which already exceeds the 768-byte
  // buffer. The call has to report 0 here.
  const std::string long_root(760, 'r');
  EXPECT_EQ(overlay_cache_library_dir(long_root.c_str(), "GAME", "tcc", 0, dir, sizeof dir), 0);
}

TEST(OverlayCrc, StandardCrc32) {
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The well-known CRC-32 check value for the digits 1 to 9.
  EXPECT_EQ(overlay_crc32(text, sizeof text), 0xCBF43926u);
  // Taken in pieces it is the same.
  EXPECT_EQ(overlay_crc32(text + 4, 5, overlay_crc32(text, 4)), 0xCBF43926u);
}

TEST(OverlayCodeCheck, DelaySlotsStayInside) {
  uint8_t* ram = memory_get_ram_ptr();
  auto put = [&](uint32_t a, uint32_t w) { memcpy(ram + a, &w, 4); };
  struct Case {
    const char* what;
    uint32_t w0, w1;
    uint32_t len;
    int ok;
  };
  // Both words sit in one range starting at 0x80100000. With jr in the second word its delay slot
  // would be at offset 8, just outside the 8 checked bytes, so the code is refused. The same jr in
  // the first word has its slot at offset 4 and passes.
  const Case cases[] = {
      {"jr ra; nop", 0x03E00008u, 0, 8, 1},
      {"branch in the last word", 0, 0x03E00008u, 8, 0},
      {"branch in a delay slot", 0x03E00008u, 0x10000001u, 8, 0},
      {"branch-likely", 0x50000001u, 0, 8, 0},
      {"odd REGIMM", 0x04020001u, 0, 8, 0},
      {"coprocessor branch", 0x45000001u, 0, 8, 0},
      {"misaligned length", 0, 0, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(0x100000, c.w0);
    put(0x100004, c.w1);
    // The range is given as a KSEG0 address while the words were stored at physical offset
    // 0x100000; both mean the same memory.
    const uint32_t s = 0x80100000u, n = c.len;
    EXPECT_EQ(ranges_delay_slots_hashed(&s, &n, 1), c.ok);
  }
}

}  // namespace
