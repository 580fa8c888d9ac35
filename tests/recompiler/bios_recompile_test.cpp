// The recompiler over the real BIOS: the built image, its seed list and its profile. Strict
// mode must pass, every function of the BIOS ELF must be translated word for word (ROM code
// cannot fall back to the interpreter), and the tables must keep their rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/config_loader.h"
#include "tools/recompiler/config_input.h"
#include "tools/recompiler/recompiler.h"

using namespace PSXTrelvik::Recompiler;

namespace {

// addr and size are the symbol's st_value and st_size, with size in bytes. The test passes addr
// through AddressModel::locate before it looks the function up.
struct ElfFunction {
  uint32_t addr, size;
  std::string name;
};

// The STT_FUNC symbols of a little-endian ELF32 file.
std::vector<ElfFunction> elf_functions(const std::string& path) {
  // Reads below go through at(), so a section or name offset past the end of the file throws
  // instead of reading stray memory.
  const std::vector<uint8_t> f = read_binary_file(path);
  auto u16 = [&](size_t o) { return (uint32_t)(f.at(o) | (f.at(o + 1) << 8)); };
  auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
  std::vector<ElfFunction> out;
  // Anything that is not a 32-bit little-endian ELF with a whole header gives an empty list, which
  // the caller's minimum count turns into a failure.
  if (f.size() < 52 || f[0] != 0x7F || f[1] != 'E' || f[4] != 1 || f[5] != 1) return out;
  const uint32_t shoff = u32(0x20), shentsize = u16(0x2E), shnum = u16(0x30);
  for (uint32_t s = 0; s < shnum; ++s) {
    const size_t sh = shoff + s * shentsize;
    if (u32(sh + 4) != 2) continue;  // SHT_SYMTAB
    const uint32_t off = u32(sh + 0x10), size = u32(sh + 0x14), link = u32(sh + 0x18),
                   entsize = u32(sh + 0x24);
    // The symbol table's sh_link is the index of its string table, whose file offset is the base
    // for the st_name values.
    const uint32_t stroff = u32(shoff + link * shentsize + 0x10);
    for (uint32_t e = off; e + entsize <= off + size; e += entsize) {
      // The low four bits of st_info hold the type and the high four the binding, so local
      // functions are kept as well as global ones.
      if ((f.at(e + 12) & 15) != 2) continue;  // STT_FUNC
      const char* name = reinterpret_cast<const char*>(&f.at(stroff + u32(e)));
      out.push_back({u32(e + 4), u32(e + 8), name});
    }
  }
  return out;
}

// Every test here starts from this input, so all of them run with the strict option on.
Input bios_input() {
  const PSXTrelvikV4::BiosProfile profile = PSXTrelvikV4::load_bios_config(BIOS_PROFILE);
  InputOverrides o;
  o.image = BIOS_IMAGE;
  o.seeds = BIOS_SEEDS;
  o.strict = true;
  return input_from_bios_profile(profile, o, nullptr);
}

TEST(BiosRecompile, StrictRunTranslatesEveryFunctionOfTheBiosWordForWord) {
  Input in = bios_input();
  Program p;
  const std::vector<OutputFile> files = recompile(in, &p);
  // front() is evaluated only when the expectation fails, so an empty list is never asked for its
  // first element.
  EXPECT_TRUE(p.warnings.empty()) << p.warnings.front();
  EXPECT_TRUE(p.stubs.empty());
  EXPECT_EQ(p.stats.load_delay_hazards, 0u);

  std::set<uint32_t> translated, starts;
  for (const Function& f : p.functions) {
    // Delay-slot addresses are gathered as well as the code map, because the word check below
    // makes no difference between the two.
    for (const auto& [a, i] : f.code) translated.insert(a);
    translated.insert(f.delay_slots.begin(), f.delay_slots.end());
    starts.insert(f.entries.begin(), f.entries.end());
  }
  const AddressModel m(in);
  const std::vector<ElfFunction> funcs = elf_functions(BIOS_ELF);
  // A short or empty symbol list would let the loop below pass while checking next to nothing.
  ASSERT_GT(funcs.size(), 100u);
  size_t checked = 0;
  for (const ElfFunction& fn : funcs) {
    if (fn.size == 0) continue;
    uint32_t run;
    // This must be an ASSERT: run has no value when locate fails.
    ASSERT_TRUE(m.locate(fn.addr, &run)) << fn.name;
    EXPECT_TRUE(starts.count(run)) << fn.name << " is no function start";
    for (uint32_t a = run; a < run + fn.size; a += 4)
      EXPECT_TRUE(translated.count(a)) << fn.name << ": word 0x" << hex8(a) << " not translated";
    ++checked;
  }
  // Only symbols of size 0, which have no words to look for, may have been passed over.
  EXPECT_EQ(checked, funcs.size() - std::count_if(funcs.begin(), funcs.end(),
                                                  [](const ElfFunction& f) { return !f.size; }));
  EXPECT_EQ(files.back().name, "OpenBIOS_dispatch.cpp");
}

TEST(BiosRecompile, TablesAreSortedUniqueAndEveryKernelKeyFolds) {
  Input in = bios_input();
  const Program p = build_program(in);
  const AddressModel m(in);
  EXPECT_TRUE(check_tables(p, m).empty());
  std::set<uint32_t> kernel_keys;
  for (size_t k = 0; k < p.dispatch.size(); ++k) {
    // A strict comparison of neighbours proves both the order and that no key occurs twice.
    if (k) {
      EXPECT_LT(p.dispatch[k - 1].key, p.dispatch[k].key);
    }
    if (m.key_is_kernel(p.dispatch[k].key)) kernel_keys.insert(p.dispatch[k].key);
  }
  // Two empty sets would compare equal below, and the folding loop would check nothing.
  EXPECT_FALSE(kernel_keys.empty());
  std::set<uint32_t> body_keys;
  for (const KernelBodyRow& b : p.kernel_bodies) body_keys.insert(b.entry);
  EXPECT_EQ(body_keys, kernel_keys);
  for (uint32_t key : kernel_keys) {
    // Undoes the kernel's copy to RAM: the key's distance from kbless_ram_lo is added to the ROM
    // offset. With a ram_lo of 0x500 and a rom_off of 0x1000, key 0x540 would give 0xBFC01040.
    const uint32_t rom =
        p.bios_image.kbless_rom_off + 0xBFC00000u + (key - p.bios_image.kbless_ram_lo);
    EXPECT_EQ(m.dispatch_key(rom), key) << "ROM form of kernel key 0x" << hex8(key);
    EXPECT_EQ(m.dispatch_key(0x80000000u | key), key);
  }
  size_t resume = 0;
  for (const Function& f : p.functions) resume += f.resume_points.size();
  // Each function accounts for one dispatch row and each resume point for one more.
  EXPECT_EQ(p.dispatch.size(), p.functions.size() + resume);
}

TEST(BiosRecompile, TwoRunsGiveByteIdenticalFiles) {
  Input one = bios_input(), two = bios_input();
  // Both runs need the same part count; four parts give the five files expected below.
  one.options.parts = two.options.parts = 4;
  const std::vector<OutputFile> x = recompile(one), y = recompile(two);
  ASSERT_EQ(x.size(), 5u);
  ASSERT_EQ(x.size(), y.size());
  for (size_t k = 0; k < x.size(); ++k)
    EXPECT_TRUE(x[k].name == y[k].name && x[k].text == y[k].text) << x[k].name;
}

TEST(BiosRecompile, TheUnitsDescriptorAgreesWithTheBuiltDescriptor) {
  Input in = bios_input();
  const Program p = build_program(in);
  std::ifstream f(BIOS_DESCRIPTOR_JSON);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string json = ss.str();
  // Returns the integer after the first "key": in the text, or -1 when there is none. The quotes
  // are part of the search, so "size" does not match inside "shell_size"; the 3 added to the key's
  // length skips both quotes and the colon.
  auto number = [&](const std::string& key) -> int64_t {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + key.size() + 3));
  };
  const BiosImageRow& d = p.bios_image;
  EXPECT_EQ(number("kbless_ram_lo"), d.kbless_ram_lo);
  EXPECT_EQ(number("kbless_ram_hi"), d.kbless_ram_hi);
  EXPECT_EQ(number("kbless_rom_off"), d.kbless_rom_off);
  EXPECT_EQ(number("shell_entry_phys"), d.shell_entry_phys);
  EXPECT_EQ(number("deliver_event_ret"), d.deliver_event_ret);
  EXPECT_EQ(number("size"), d.size);
  EXPECT_EQ(number("crc32"), d.crc32);
  EXPECT_EQ(number("image_wordsum"), d.image_wordsum);
  EXPECT_EQ(number("shell_rom_off"), d.shell_rom_off);
  EXPECT_EQ(number("shell_size"), d.shell_size);
  EXPECT_EQ(number("bundled"), d.bundled);
  // Unlike number(), which accepts any spacing before the value, these searches need exactly one
  // space after the colon.
  EXPECT_NE(json.find("\"sha256\": \"" + d.sha256 + "\""), std::string::npos);
  EXPECT_NE(json.find("\"image_id\": \"" + d.image_id + "\""), std::string::npos);
}

}  // namespace
