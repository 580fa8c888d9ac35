// Static checks of the built BIOS: the image, its linker map, the BIOS profile, the
// generated descriptor and seed list, against the conventions the runtime relies on.
#include "bios_map.h"

#include "devices/crc32.h"
#include "devices/psx_sha256.h"
#include "openbios_descriptor.h"

#include <gtest/gtest.h>
#include <toml.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Subtracting this base from a KSEG1 ROM address gives the offset of that byte in the image file.
constexpr uint32_t kRomBase = 0xBFC00000;
constexpr uint32_t kRomSize = 0x80000;
// The boot copy's source for low RAM: physical address A is stored at image offset A + 0x10000, so
// the vector at 0x80 is found at 0xBFC10080.
constexpr uint32_t kLowRamRomDelta = 0x10000;

// A file that cannot be opened yields an empty vector and no error, so the tests' size checks are
// what report it.
std::vector<uint8_t> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes text with or without a 0x prefix, and throws when it does not start with a hex number.
uint32_t parse_hex(const std::string& s) {
  return static_cast<uint32_t>(std::stoul(s, nullptr, 16));
}

// Instruction fields.
uint32_t op(uint32_t w) {
  return w >> 26;
}
uint32_t rs(uint32_t w) {
  return (w >> 21) & 31;
}
uint32_t rt(uint32_t w) {
  return (w >> 16) & 31;
}
// The immediate comes back zero-extended; code that adds the low half of an address has to
// sign-extend it first, as ADDIU does.
uint32_t imm(uint32_t w) {
  return w & 0xFFFF;
}

class BiosImage : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The tests share the loaded image, map and profile and
  // only read them, so they can run in any order.
  static void SetUpTestSuite() {
    s_image = read_bytes(BIOS_IMAGE);
    s_map = parse_linker_map(read_text(BIOS_MAP));
    s_profile = toml::parse(BIOS_PROFILE);
  }

  // The word the image holds at a ROM address (KSEG1 form).
  static uint32_t rom_word(uint32_t addr) {
    // The subtraction is unsigned, so a word-aligned address below the ROM wraps to a huge offset
    // and fails the same bounds check as one past the end.
    uint32_t off = addr - kRomBase;
    EXPECT_LT(off + 3, s_image.size()) << std::hex << addr;
    // EXPECT_LT records the failure but does not stop, so this return is what prevents a read
    // beyond the vector.
    if (off + 3 >= s_image.size()) return 0;
    return uint32_t(s_image[off]) | uint32_t(s_image[off + 1]) << 8 |
           uint32_t(s_image[off + 2]) << 16 | uint32_t(s_image[off + 3]) << 24;
  }

  // The word that the boot copy puts at a low RAM address (physical or KSEG0).
  static uint32_t lowram_word(uint32_t addr) {
    // The mask keeps the offset within 2 MiB of RAM, so 0x80 and 0x80000080 both read the word at
    // 0xBFC10080.
    return rom_word(kRomBase + kLowRamRomDelta + (addr & 0x1FFFFF));
  }

  // A missing symbol marks the test as failed and yields 0; the caller carries on with that value.
  static uint32_t sym(const std::string& name) {
    auto v = s_map.symbol(name);
    EXPECT_TRUE(v.has_value()) << "map has no symbol " << name;
    return v.value_or(0);
  }

  // A missing section fails the test and yields a static empty one, so the returned reference
  // stays valid and callers need no null check.
  static const MapOutputSection& section(const std::string& name) {
    static const MapOutputSection none;
    const MapOutputSection* s = s_map.section(name);
    EXPECT_NE(s, nullptr) << "map has no section " << name;
    return s ? *s : none;
  }

  // The profile stores addresses as hex strings, not TOML integers. A missing key or a value of
  // another type throws.
  static uint32_t profile_hex(const toml::value& table, const std::string& key) {
    return parse_hex(toml::find<std::string>(table, key));
  }

  // The segment bits are dropped first, so KSEG0 and physical forms of an address give the same
  // answer. The upper end is exclusive.
  static bool in_kernel_window(uint32_t addr) {
    uint32_t phys = addr & 0x1FFFFFFF;
    return phys >= OPENBIOS_KBLESS_RAM_LO && phys < OPENBIOS_KBLESS_RAM_HI;
  }

  static std::vector<uint8_t> s_image;
  static LinkerMap s_map;
  static toml::value s_profile;
};

std::vector<uint8_t> BiosImage::s_image;
LinkerMap BiosImage::s_map;
toml::value BiosImage::s_profile;

TEST_F(BiosImage, IsExactly512KiBAndInstalledNextToTheExecutable) {
  ASSERT_EQ(s_image.size(), kRomSize);
  EXPECT_EQ(read_bytes(BIOS_INSTALLED), s_image) << "bin/bios/openbios.bin differs from the image";
}

TEST_F(BiosImage, ResetVectorEntersStartupWithBevOnly) {
  const uint32_t first = rom_word(kRomBase);
  ASSERT_EQ(op(first), 2u) << "the first word is not a J";
  // A J holds the target's bits 27..2, and the top four bits come from the region it runs in. For
  // a target of 0xBFC00200 the field is 0x03F00080; shifted left by 2 it is 0x0FC00200, and
  // 0xB0000000 completes it.
  const uint32_t target = (kRomBase & 0xF0000000) | ((first & 0x03FFFFFF) << 2);
  EXPECT_EQ(target, sym("_reset_start"));
  EXPECT_EQ(rom_word(kRomBase + 4), 0u) << "delay slot";
  // lui t0, 0x0040 ; mtc0 t0, SR
  EXPECT_EQ(rom_word(target), 0x3C080040u);
  // SR becomes 0x00400000: bit 22, BEV, keeps the exception vectors in ROM while RAM holds none,
  // and the clear enable bit keeps interrupts off.
  EXPECT_EQ(rom_word(target + 4), 0x40886000u);
}

TEST_F(BiosImage, DescriptorIsComputedFromTheBuiltImage) {
  // Has to stop the test on a wrong size, because the word loop below reads four bytes at a time
  // without a bounds check of its own.
  ASSERT_EQ(s_image.size(), kRomSize);
  EXPECT_EQ(OPENBIOS_SIZE, kRomSize);
  EXPECT_EQ(OPENBIOS_CRC32, crc32_compute(s_image.data(), s_image.size()));
  uint32_t sum = 0;
  // Adds the image as little-endian words; the sum wraps modulo 2^32.
  for (size_t i = 0; i < s_image.size(); i += 4)
    sum += uint32_t(s_image[i]) | uint32_t(s_image[i + 1]) << 8 | uint32_t(s_image[i + 2]) << 16 |
           uint32_t(s_image[i + 3]) << 24;
  EXPECT_EQ(OPENBIOS_IMAGE_WORDSUM, sum);
  uint8_t digest[32];
  psx_sha256_compute(s_image.data(), s_image.size(), digest);
  std::string sha;
  // The two-digit format keeps leading zeros, so a byte of 0x0A becomes "0a" and the text is 64
  // characters long.
  for (uint8_t d : digest) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", d);
    sha += buf;
  }
  EXPECT_EQ(std::string(OPENBIOS_SHA256), sha);
  EXPECT_STREQ(OPENBIOS_IMAGE_ID, "OPENBIOS");
  EXPECT_EQ(OPENBIOS_BUNDLED, 1u);

  // The JSON copy carries the same values.
  const std::string json = read_text(BIOS_DESCRIPTOR_JSON);
  // The comma after the number is part of the search, so a value of 12 does not match 123. It also
  // means these keys cannot come last in the JSON object.
  EXPECT_NE(json.find("\"crc32\": " + std::to_string(OPENBIOS_CRC32) + ","), std::string::npos);
  EXPECT_NE(json.find("\"image_wordsum\": " + std::to_string(OPENBIOS_IMAGE_WORDSUM) + ","),
            std::string::npos);
  EXPECT_NE(json.find("\"sha256\": \"" + sha + "\""), std::string::npos);
  EXPECT_NE(json.find("\"image_id\": \"OPENBIOS\""), std::string::npos);
  EXPECT_NE(json.find("\"bundled\": 1,"), std::string::npos);
}

TEST_F(BiosImage, KernelWindowHoldsOnlyCodeAndConstants) {
  EXPECT_EQ(OPENBIOS_KBLESS_RAM_LO, sym("__kernel_ram_lo") & 0x1FFFFFFF);
  EXPECT_EQ(OPENBIOS_KBLESS_RAM_HI, sym("__kernel_ram_hi") & 0x1FFFFFFF);
  EXPECT_EQ(OPENBIOS_KBLESS_ROM_OFF, sym("__kernel_rom_lo") - kRomBase);
  EXPECT_LE(OPENBIOS_KBLESS_ROM_OFF + (OPENBIOS_KBLESS_RAM_HI - OPENBIOS_KBLESS_RAM_LO), kRomSize);

  // The window is copied byte for byte: each part of it sits at its load address.
  for (const char* name : {".ktext", ".krodata"}) {
    const MapOutputSection& s = section(name);
    // lowram_word() depends on this relation. A section that runs at 0x80000500 must load at
    // 0xBFC10500, or the boot copy would put it at another address.
    EXPECT_EQ(s.load - kRomBase, (s.addr & 0x1FFFFF) + kLowRamRomDelta) << name;
    EXPECT_TRUE(in_kernel_window(s.addr)) << name;
    EXPECT_LE((s.addr & 0x1FFFFFFF) + s.size, OPENBIOS_KBLESS_RAM_HI) << name;
    // Without any inputs the loop below would pass without having checked anything.
    EXPECT_FALSE(s.inputs.empty()) << name;
    for (const MapInputSection& in : s.inputs) {
      // An empty input section puts no bytes in the window, so its kind does not matter.
      if (in.size == 0) continue;
      // rfind with position 0 is a prefix test: ".text.foo" and ".rodata.str1.4" pass, while
      // ".data" fails.
      const bool code_or_const = in.name.rfind(".text", 0) == 0 || in.name.rfind(".rodata", 0) == 0;
      EXPECT_TRUE(code_or_const) << in.name << " from " << in.object
                                 << " lies in the kernel window";
    }
  }
  // Every variable of the kernel (tables, data, BSS, stacks) lies outside the window and
  // below the games' patch area at 0xDF80.
  for (const char* name : {".kdata", ".kbss"}) {
    const MapOutputSection& s = section(name);
    EXPECT_GE(s.addr & 0x1FFFFFFF, OPENBIOS_KBLESS_RAM_HI) << name;
    EXPECT_LE((s.addr & 0x1FFFFFFF) + s.size, 0xDF80u) << name;
  }
  for (const char* name : {"b0_table", "c0_table", "exc_stack", "boot_stack", "__kbss_end"})
    EXPECT_FALSE(in_kernel_window(sym(name))) << name;
}

// One call vector in low RAM and the map symbol that its jump must reach.
struct StubCase {
  uint32_t addr;
  const char* dispatcher;
};

TEST_F(BiosImage, StubsHaveTheShapeTheDispatcherDecodes) {
  const StubCase cases[] = {{0xA0, "a0_dispatch"}, {0xB0, "b0_dispatch"}, {0xC0, "c0_dispatch"}};
  for (const StubCase& c : cases) {
    SCOPED_TRACE(c.dispatcher);
    const uint32_t w0 = lowram_word(c.addr);
    const uint32_t w1 = lowram_word(c.addr + 4);
    // Only the immediate halves may vary with the link; the opcode and the register t0 are fixed
    // by the mask.
    EXPECT_EQ(w0 & 0xFFFF0000u, 0x3C080000u) << "lui t0, hi";
    EXPECT_EQ(w1 & 0xFFFF0000u, 0x25080000u) << "addiu t0, t0, lo";
    EXPECT_EQ(lowram_word(c.addr + 8), 0x01000008u) << "jr t0";
    EXPECT_EQ(lowram_word(c.addr + 12), 0u) << "nop";
    // Shifting w0 left by 16 drops the opcode and leaves the upper half. ADDIU sign-extends the
    // lower half, so the LUI value is one higher when that half is 0x8000 or more: 0x8001 with
    // 0x9000 gives 0x80010000 - 0x7000 = 0x80009000.
    const uint32_t target = (w0 << 16) + static_cast<uint32_t>(static_cast<int16_t>(imm(w1)));
    EXPECT_EQ(target, sym(c.dispatcher));
    EXPECT_TRUE(in_kernel_window(target));
  }
}

TEST_F(BiosImage, ExceptionVectorLoadsTheHandlerAndJumpsThroughIt) {
  const uint32_t handler = sym("exc_entry");
  EXPECT_TRUE(in_kernel_window(handler));
  EXPECT_EQ(OPENBIOS_EXCEPTION_HANDLER, handler);
  EXPECT_EQ(OPENBIOS_RETURN_FROM_EXCEPTION, sym("ReturnFromException"));
  // The RAM vector at 0x80000080 and the boot-time vector at 0xBFC00180.
  const uint32_t ram_vector[4] = {lowram_word(0x80), lowram_word(0x84), lowram_word(0x88),
                                  lowram_word(0x8C)};
  const uint32_t rom_vector[4] = {rom_word(0xBFC00180), rom_word(0xBFC00184), rom_word(0xBFC00188),
                                  rom_word(0xBFC0018C)};
  // Both vectors must reach the same handler, so an exception is handled alike with BEV set or
  // clear.
  for (const uint32_t* w : {ram_vector, rom_vector}) {
    // The register number is taken from this word, so the checks after it mean nothing unless it
    // is a LUI.
    ASSERT_EQ(op(w[0]), 0x0Fu) << "lui";
    ASSERT_EQ(op(w[1]), 0x09u) << "addiu";
    const uint32_t reg = rt(w[0]);
    EXPECT_NE(reg, 0u);
    EXPECT_EQ(rs(w[1]), reg);
    EXPECT_EQ(rt(w[1]), reg);
    // A JR is its register number in bits 25..21 plus function code 8; for k0, register 26, that
    // is 0x03400008.
    EXPECT_EQ(w[2], (reg << 21) | 0x08u) << "jr through the same register";
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ((w[0] << 16) + static_cast<uint32_t>(static_cast<int16_t>(imm(w[1]))), handler);
  }
  // C(06h) names the same handler, whose first words are the console kernel's own, so that
  // games patching it through C(06h) write what is already there.
  const uint32_t c0 = sym("c0_table");
  // Entries are four bytes wide, so function 6 lies 24 bytes into the table. It is read from the
  // image, which shows what the table holds right after the boot copy.
  EXPECT_EQ(lowram_word(c0 + 6 * 4), handler);
  // The position of each word counts, the zero words included: an extra or missing instruction at
  // the start of the handler shifts the rest and fails the comparison.
  const uint32_t console_start[14] = {0x00000000, 0x00000000, 0x241A0100, 0x8F5A0008, 0x00000000,
                                      0x8F5A0000, 0x00000000, 0x235A0008, 0xAF410004, 0xAF420008,
                                      0xAF43000C, 0xAF5F007C, 0x40026800, 0x00000000};
  for (uint32_t i = 0; i < 14; i++)
    EXPECT_EQ(lowram_word(handler + 4 * i), console_start[i]) << "word " << i;
}

TEST_F(BiosImage, LowRamScratchAndSentinelHoldNothing) {
  // Nothing the BIOS places or names lives in RAM 0x00..0x7F (0x0..0xF is cleared when the
  // game starts, 0x48 is the runtime's exception-return sentinel).
  for (const MapOutputSection& s : s_map.sections) {
    // Sections below 0x20000000 or from 0xC0000000 up are passed over. The ROM sections stay in,
    // but at physical 0x1FC00000 they are far above the range under test.
    if (s.size == 0 || (s.addr & 0xE0000000) == 0 || s.addr >= 0xC0000000)
      continue;  // debug sections and the like sit at 0
    const uint32_t phys = s.addr & 0x1FFFFFFF;
    EXPECT_FALSE(phys < 0x80) << s.name;
  }
  for (const auto& [name, value] : s_map.symbols) {
    // Only KSEG0 and KSEG1 values are treated as addresses, so a symbol that holds a small plain
    // number, such as a size, does not fail here.
    if ((value & 0xE0000000) == 0x80000000 || (value & 0xE0000000) == 0xA0000000) {
      EXPECT_GE(value & 0x1FFFFFFF, 0x80u) << name;
    }
  }
  EXPECT_EQ(section(".lowmem").addr, 0x80000080u);
  // The table of tables starts empty (the PCB pointer at 0x108 is 0 until the tables exist,
  // the event table words at 0x120/0x124 likewise), and so does the argument at 0x180.
  for (uint32_t a = 0x100; a < 0x200; a += 4) EXPECT_EQ(lowram_word(a), 0u) << std::hex << a;
}

TEST_F(BiosImage, ProfileFollowsTheBiosProfileFormat) {
  EXPECT_FALSE(s_profile.contains("runtime"));
  const toml::value& program = toml::find(s_profile, "program");
  EXPECT_FALSE(toml::find<std::string>(program, "name").empty());
  EXPECT_EQ(toml::find<std::string>(program, "id"), "OPENBIOS");
  EXPECT_EQ(toml::find<std::string>(program, "rom"), "openbios.bin");
  EXPECT_EQ(profile_hex(program, "load_address"), kRomBase);
  EXPECT_EQ(profile_hex(program, "entry_pc"), kRomBase);
  EXPECT_EQ(profile_hex(program, "text_size"), kRomSize);
  // Several keys walk down nested tables: this reads program.image.redistributable.
  EXPECT_TRUE(toml::find<bool>(program, "image", "redistributable"));

  const toml::value& rec = toml::find(s_profile, "recompiler");
  EXPECT_FALSE(toml::find<std::string>(rec, "seeds").empty());
  EXPECT_TRUE(toml::find<bool>(rec, "strict"));
  EXPECT_EQ(profile_hex(toml::find(rec, "address_model"), "normalize_mask"), 0x1FFFFFFFu);
  for (const toml::value& copy : toml::find<toml::array>(rec, "address_model", "copy")) {
    const std::string key = toml::find<std::string>(copy, "dispatch_key");
    EXPECT_TRUE(key == "ram" || key == "rom") << key;
    // A missing key or a value that is not hex throws inside profile_hex; the macro turns that
    // into a failure naming the key, and the loop goes on.
    for (const char* k : {"rom_lo", "rom_hi", "ram_lo", "runtime_base"})
      EXPECT_NO_THROW(profile_hex(copy, k)) << k;
  }
  const toml::value& exports = toml::find(rec, "runtime_exports");
  EXPECT_EQ(profile_hex(exports, "shell_entry_phys"), OPENBIOS_SHELL_ENTRY_PHYS);
  EXPECT_EQ(profile_hex(exports, "deliver_event_ret"), 0u);
  EXPECT_EQ(OPENBIOS_DELIVER_EVENT_RET, 0u);
}

// One function table: the RAM address of the vector that leads to it, its map symbol and its
// number of four-byte entries.
struct VectorCase {
  uint32_t ram_addr;
  const char* table;
  uint32_t count;
};

TEST_F(BiosImage, ProfileVectorTablesMatchTheImage) {
  const VectorCase cases[] = {
      {0xA0, "a0_table", 0xC0}, {0xB0, "b0_table", 0x60}, {0xC0, "c0_table", 0x20}};
  const toml::array& vectors = toml::find<toml::array>(s_profile, "recompiler", "bios_vectors");
  // The loop below indexes three entries and pairs them with the cases by position, so the profile
  // must list A0, B0 and C0 in that order.
  ASSERT_EQ(vectors.size(), 3u);

  std::set<uint32_t> seeds;
  std::istringstream seed_lines(read_text(BIOS_SEEDS));
  // A seed line is a hex address, optionally followed by a space and more text. Blank lines and
  // those starting with # are skipped, and a line without a space is parsed whole.
  for (std::string line; std::getline(seed_lines, line);)
    if (!line.empty() && line[0] != '#') seeds.insert(parse_hex(line.substr(0, line.find(' '))));

  for (size_t i = 0; i < 3; i++) {
    const VectorCase& c = cases[i];
    SCOPED_TRACE(c.table);
    const toml::value& v = vectors[i];
    EXPECT_EQ(profile_hex(v, "ram_addr"), c.ram_addr);
    EXPECT_EQ(toml::find<int64_t>(v, "index_reg"), 9) << "function number in t1";
    EXPECT_EQ(toml::find<int64_t>(v, "table_count"), int64_t(c.count));
    const uint32_t table = sym(c.table);
    EXPECT_EQ(profile_hex(v, "table_ram_addr"), table & 0x1FFFFFFF);
    const uint32_t table_rom = profile_hex(v, "table_rom_addr");
    // The table's ROM address must follow the boot copy's offset: a table at 0x80000200 would have
    // to be given as 0xBFC10200.
    EXPECT_EQ(table_rom - kRomBase, (table & 0x1FFFFF) + kLowRamRomDelta);
    // Each slot is checked, whether or not the function is implemented, so an unused number also
    // needs an aligned target in the window and a seed. Seeds are compared unmasked and must use
    // the same address form as the table word.
    for (uint32_t n = 0; n < c.count; n++) {
      const uint32_t entry = rom_word(table_rom + 4 * n);
      EXPECT_TRUE(in_kernel_window(entry)) << "entry " << n << " = " << std::hex << entry;
      EXPECT_EQ(entry & 3, 0u) << "entry " << n;
      EXPECT_TRUE(seeds.count(entry)) << "entry " << n << " is not in the seed list";
    }
  }
}

TEST_F(BiosImage, ProfileCopiesAndShellMatchTheMap) {
  // The expected profile entry for one copied range, which may span several sections, from the
  // first one's start to the last one's end.
  struct CopyCase {
    const char* name;
    const char* first_section;
    const char* last_section;
    const char* dispatch_key;
    bool bless;
  };
  const CopyCase cases[] = {{"lowmem", ".lowmem", ".lowmem", "rom", false},
                            {"kernel", ".ktext", ".krodata", "ram", true},
                            {"shell", ".shell", ".shellrodata", "rom", false}};
  const toml::array& copies =
      toml::find<toml::array>(s_profile, "recompiler", "address_model", "copy");
  ASSERT_EQ(copies.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    const CopyCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const toml::value& copy = copies[i];
    EXPECT_EQ(toml::find<std::string>(copy, "name"), c.name);
    EXPECT_EQ(toml::find<std::string>(copy, "dispatch_key"), c.dispatch_key);
    // An absent key counts as false, so only the kernel copy has to carry it.
    EXPECT_EQ(toml::find_or<bool>(copy, "kernel_bless", false), c.bless);
    const MapOutputSection& first = section(c.first_section);
    const MapOutputSection& last = section(c.last_section);
    const uint32_t rom_lo = profile_hex(copy, "rom_lo");
    const uint32_t rom_hi = profile_hex(copy, "rom_hi");
    EXPECT_EQ(rom_lo, first.load);
    EXPECT_EQ(profile_hex(copy, "ram_lo"), first.addr & 0x1FFFFFFF);
    // The run address is split in two: 0x80030000 gives ram_lo 0x30000 and runtime_base
    // 0x80000000.
    EXPECT_EQ(profile_hex(copy, "runtime_base"), first.addr & 0xE0000000);
    // The copy may run past its last section, for instance over padding, but must not cut it
    // short.
    EXPECT_LE(last.load + last.size, rom_hi) << "the copy ends before its last part";
    EXPECT_LE(rom_hi - kRomBase, kRomSize);
  }
  // The kernel copy is exactly the descriptor's window.
  EXPECT_EQ(profile_hex(copies[1], "rom_lo") - kRomBase, OPENBIOS_KBLESS_ROM_OFF);
  EXPECT_EQ(profile_hex(copies[1], "rom_hi") - profile_hex(copies[1], "rom_lo"),
            OPENBIOS_KBLESS_RAM_HI - OPENBIOS_KBLESS_RAM_LO);
  // The shell runs at 0x30000, starting with its entry function; its copy is its image.
  EXPECT_EQ(OPENBIOS_SHELL_ENTRY_PHYS, 0x30000u);
  EXPECT_EQ(sym("shell_main"), 0x80030000u);
  EXPECT_EQ(profile_hex(copies[2], "rom_lo") - kRomBase, OPENBIOS_SHELL_ROM_OFF);
  EXPECT_EQ(profile_hex(copies[2], "rom_hi") - profile_hex(copies[2], "rom_lo"),
            OPENBIOS_SHELL_SIZE);

  std::set<uint32_t> slots;
  for (const toml::value& slot : toml::find<toml::array>(s_profile, "recompiler", "install_slots"))
    slots.insert(profile_hex(slot, "ram_addr"));
  // Comparing sets ignores order and repeats, but an additional or missing slot fails.
  EXPECT_EQ(slots, (std::set<uint32_t>{0x80, 0xA0, 0xB0, 0xC0}));
}

TEST_F(BiosImage, StacksStayInKseg0AndCodeNeverAddressesTheModWindows) {
  for (const char* name : {"boot_stack_top", "exc_stack_top", "boot_stack", "exc_stack"}) {
    const uint32_t v = sym(name);
    EXPECT_EQ(v & 0xE0000000, 0x80000000u) << name;
    EXPECT_GE(v, 0x80001000u) << name;
    // The bound is inclusive because a stack top is the address just past its highest byte, which
    // may be the end of RAM.
    EXPECT_LE(v, 0x80200000u) << name;
  }
  // No load or store in any code part goes through a base register that a LUI pointed
  // at the mod windows (0x9F000000 = physical 0x1F000000, 0x80F00000 = physical 0xF00000)
  // or at expansion region 1 around the first.
  for (const char* name : {".reset", ".bev", ".romtext", ".ktext", ".shell"}) {
    const MapOutputSection& s = section(name);
    for (uint32_t off = 0; off + 4 <= s.size; off += 4) {
      const uint32_t w = rom_word(s.load + off);
      // Dropping the top three bits makes the segments compare alike: 0x9F00 becomes 0x1F00 and
      // 0x80F0 becomes 0x00F0, both caught. 0xBF80 becomes 0x1F80, which is outside the range, so
      // access to the hardware registers is allowed.
      const uint32_t hi = imm(w) & 0x1FFF;  // the upper half as a physical address
      if (op(w) != 0x0F || !((hi >= 0x1F00 && hi < 0x1F80) || (hi >= 0x00F0 && hi < 0x0100)))
        continue;
      // Looks at up to eight words after the LUI, stopping at the section's end. The scan goes by
      // position and does not follow branches or notice that the register was reloaded.
      for (uint32_t k = 1; k <= 8 && off + 4 * k + 4 <= s.size; k++) {
        const uint32_t next = rom_word(s.load + off + 4 * k);
        // Opcodes 0x20 to 0x2E cover the CPU's loads and stores, from LB to SWR.
        const bool memory_op = op(next) >= 0x20 && op(next) <= 0x2E;
        EXPECT_FALSE(memory_op && rs(next) == rt(w))
            << name << " +0x" << std::hex << off << ": access through 0x" << imm(w) << "xxxx";
      }
    }
  }
}

}  // namespace
