// Reads what the BIOS host tests need from a GNU ld map file: symbols, output sections
// (address, size, load address) and the input sections placed in each.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct MapInputSection {
  std::string name;  // ".text", ".bss", ".lowmem.a0table" ...
  uint32_t addr = 0;
  uint32_t size = 0;
  std::string object;  // file it came from
};

struct MapOutputSection {
  std::string name;
  uint32_t addr = 0;
  uint32_t size = 0;
  uint32_t load = 0;  // equals addr when the map gives no load address
  std::vector<MapInputSection> inputs;
};

struct LinkerMap {
  std::map<std::string, uint32_t> symbols;
  std::vector<MapOutputSection> sections;

  std::optional<uint32_t> symbol(const std::string& name) const;
  const MapOutputSection* section(const std::string& name) const;
};

// Parses the text of a map file; the part before "Linker script and memory map"
// (discarded sections, memory configuration) is skipped.
LinkerMap parse_linker_map(const std::string& text);
