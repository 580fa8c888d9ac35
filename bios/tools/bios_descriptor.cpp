// Computes the descriptor of the built BIOS image (size, CRC-32, word sum, SHA-256, the
// kernel window, the shell anchor) and the recompiler's seed list, from the image and the
// linker's ELF, and writes them into the build directory:
//
//   bios_descriptor IMAGE ELF OUT_DIR
//
// OUT_DIR/openbios_descriptor.h    C/C++ header with OPENBIOS_* constants
// OUT_DIR/openbios_descriptor.json the same values as JSON
// OUT_DIR/openbios.seeds           "0xADDRESS name" per function, sorted by address
//
// Each file goes through a temporary file and a rename. Exit status 1 with a message on
// standard error for any input it cannot use.
#include "devices/crc32.h"
#include "devices/psx_sha256.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kImageSize = 0x80000;
constexpr uint32_t kRomBase = 0xBFC00000;

struct Symbol {
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = 0;
  std::string name;
};

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

uint16_t rd16(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

// The symbol table of a 32-bit little-endian ELF file; false when there is none.
bool elf_symbols(const std::vector<uint8_t>& b, std::vector<Symbol>& out, std::string& error) {
  if (b.size() < 52 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F' || b[4] != 1 ||
      b[5] != 1) {
    error = "not a 32-bit little-endian ELF file";
    return false;
  }
  const uint64_t shoff = rd32(b, 32);
  const uint64_t shentsize = rd16(b, 46);
  const uint64_t shnum = rd16(b, 48);
  if (shentsize != 40 || shoff + shnum * 40 > b.size()) {
    error = "bad ELF section headers";
    return false;
  }
  for (uint64_t i = 0; i < shnum; i++) {
    const uint64_t sh = shoff + i * 40;
    if (rd32(b, sh + 4) != 2)  // SHT_SYMTAB
      continue;
    const uint64_t off = rd32(b, sh + 16);
    const uint64_t size = rd32(b, sh + 20);
    const uint64_t link = rd32(b, sh + 24);
    if (link >= shnum || off + size > b.size()) {
      error = "bad ELF symbol table";
      return false;
    }
    const uint64_t str_sh = shoff + link * 40;
    const uint64_t str_off = rd32(b, str_sh + 16);
    const uint64_t str_size = rd32(b, str_sh + 20);
    if (str_off + str_size > b.size()) {
      error = "bad ELF string table";
      return false;
    }
    for (uint64_t s = off; s + 16 <= off + size; s += 16) {
      const uint64_t name = rd32(b, s);
      if (name >= str_size) continue;
      Symbol sym;
      const char* p = reinterpret_cast<const char*>(b.data() + str_off + name);
      sym.name.assign(p, strnlen(p, str_size - name));
      sym.value = rd32(b, s + 4);
      sym.size = rd32(b, s + 8);
      sym.type = b[s + 12] & 0xF;
      if (!sym.name.empty()) out.push_back(sym);
    }
    return true;
  }
  error = "the ELF file has no symbol table";
  return false;
}

bool write_atomically(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

std::string hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bios_descriptor IMAGE ELF OUT_DIR\n");
    return 1;
  }
  std::vector<uint8_t> image;
  std::vector<uint8_t> elf;
  if (!read_file(argv[1], image)) {
    std::fprintf(stderr, "bios_descriptor: cannot read %s\n", argv[1]);
    return 1;
  }
  if (image.size() != kImageSize) {
    std::fprintf(stderr, "bios_descriptor: %s has %zu bytes, not %u\n", argv[1], image.size(),
                 kImageSize);
    return 1;
  }
  if (!read_file(argv[2], elf)) {
    std::fprintf(stderr, "bios_descriptor: cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<Symbol> symbols;
  std::string error;
  if (!elf_symbols(elf, symbols, error)) {
    std::fprintf(stderr, "bios_descriptor: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::map<std::string, uint32_t> by_name;
  for (const Symbol& s : symbols) by_name.emplace(s.name, s.value);
  const char* needed[] = {"__kernel_ram_lo",     "__kernel_ram_hi",   "__kernel_rom_lo",
                          "__shell_ram_start",   "__shell_rom_start", "__shell_size",
                          "ReturnFromException", "exc_entry"};
  for (const char* n : needed) {
    if (!by_name.count(n)) {
      std::fprintf(stderr, "bios_descriptor: %s lacks the symbol %s\n", argv[2], n);
      return 1;
    }
  }

  const uint32_t crc = crc32_compute(image.data(), image.size());
  uint32_t wordsum = 0;
  for (size_t i = 0; i < image.size(); i += 4) wordsum += rd32(image, i);
  uint8_t digest[32];
  psx_sha256_compute(image.data(), image.size(), digest);
  std::string sha;
  for (uint8_t d : digest) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", d);
    sha += buf;
  }

  const uint32_t kram_lo = by_name["__kernel_ram_lo"] & 0x1FFFFFFF;
  const uint32_t kram_hi = by_name["__kernel_ram_hi"] & 0x1FFFFFFF;
  const uint32_t krom_off = (by_name["__kernel_rom_lo"] & 0x1FFFFFFF) - (kRomBase & 0x1FFFFFFF);
  const uint32_t shell_phys = by_name["__shell_ram_start"] & 0x1FFFFFFF;
  const uint32_t shell_rom_off =
      (by_name["__shell_rom_start"] & 0x1FFFFFFF) - (kRomBase & 0x1FFFFFFF);
  const uint32_t shell_size = by_name["__shell_size"];
  if (kram_hi <= kram_lo || krom_off + (kram_hi - kram_lo) > kImageSize ||
      shell_rom_off + shell_size > kImageSize) {
    std::fprintf(stderr, "bios_descriptor: kernel window or shell does not fit the ROM\n");
    return 1;
  }

  struct Value {
    const char* name;
    uint32_t value;
  };
  const Value values[] = {
      {"KBLESS_RAM_LO", kram_lo},
      {"KBLESS_RAM_HI", kram_hi},
      {"KBLESS_ROM_OFF", krom_off},
      {"SHELL_ENTRY_PHYS", shell_phys},
      {"DELIVER_EVENT_RET", 0},
      {"SIZE", kImageSize},
      {"CRC32", crc},
      {"IMAGE_WORDSUM", wordsum},
      {"BUNDLED", 1},
      {"SHELL_ROM_OFF", shell_rom_off},
      {"SHELL_SIZE", shell_size},
      {"RETURN_FROM_EXCEPTION", by_name["ReturnFromException"]},
      {"EXCEPTION_HANDLER", by_name["exc_entry"]},
  };

  std::ostringstream h;
  h << "// Generated by bios_descriptor from the built image; do not edit.\n#pragma once\n\n";
  for (const Value& v : values)
    h << "#define OPENBIOS_" << v.name << " " << hex32(v.value) << "u\n";
  h << "#define OPENBIOS_SHA256 \"" << sha << "\"\n";
  h << "#define OPENBIOS_IMAGE_ID \"OPENBIOS\"\n";

  std::ostringstream j;
  j << "{\n";
  for (const Value& v : values) {
    std::string key = v.name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    j << "  \"" << key << "\": " << v.value << ",\n";
  }
  j << "  \"sha256\": \"" << sha << "\",\n  \"image_id\": \"OPENBIOS\"\n}\n";

  std::vector<Symbol> funcs;
  for (const Symbol& s : symbols)
    if (s.type == 2)  // STT_FUNC
      funcs.push_back(s);
  std::sort(funcs.begin(), funcs.end(), [](const Symbol& a, const Symbol& b) {
    return a.value != b.value ? a.value < b.value : a.name < b.name;
  });
  funcs.erase(std::unique(funcs.begin(), funcs.end(),
                          [](const Symbol& a, const Symbol& b) { return a.value == b.value; }),
              funcs.end());
  std::ostringstream seeds;
  seeds << "# Function entry points of the BIOS ELF (address where the code runs, name).\n";
  for (const Symbol& f : funcs) seeds << hex32(f.value) << " " << f.name << "\n";

  const std::filesystem::path out = argv[3];
  if (!write_atomically(out / "openbios_descriptor.h", h.str()) ||
      !write_atomically(out / "openbios_descriptor.json", j.str()) ||
      !write_atomically(out / "openbios.seeds", seeds.str())) {
    std::fprintf(stderr, "bios_descriptor: cannot write into %s\n", argv[3]);
    return 1;
  }
  return 0;
}
