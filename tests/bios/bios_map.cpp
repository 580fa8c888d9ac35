/*
 * Turns the text of a GNU linker map into a list of output sections, each with its input sections,
 * and a table of symbols, and looks both up by name. The parser goes line by line and tries the
 * readings in a fixed order: the rest of a wrapped section entry, an output section, an input
 * section, then a symbol. Input sections join the output section read last, so the order of lines
 * matters.
 */
#include "bios_map.h"

#include <regex>
#include <sstream>

std::optional<uint32_t> LinkerMap::symbol(const std::string& name) const {
  auto it = symbols.find(name);
  if (it == symbols.end()) return std::nullopt;
  return it->second;
}

const MapOutputSection* LinkerMap::section(const std::string& name) const {
  for (const MapOutputSection& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

LinkerMap parse_linker_map(const std::string& text) {
  // Indentation tells the kinds apart: an output section starts in column 0, an input section
  // after exactly one space.
  static const std::regex output_re(
      R"(^(\.[^\s]+)(?:\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)(?:\s+load address 0x([0-9a-fA-F]+))?)?\s*$)");
  static const std::regex addr_size_re(
      R"(^\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)(?:\s+load address 0x([0-9a-fA-F]+))?\s*$)");
  static const std::regex input_re(
      R"(^ (\.[^\s]+|COMMON)(?:\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S+))?\s*$)");
  static const std::regex input_tail_re(R"(^\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S+)\s*$)");
  static const std::regex symbol_re(
      R"(^\s+0x([0-9a-fA-F]+)\s+([A-Za-z_.$][\w.$]*)(?:\s*=.*)?\s*$)");

  LinkerMap map;
  std::istringstream in(text);
  std::string line;
  bool started = false;
  std::string pending_output;  // an output section name whose numbers are on the next line
  std::string pending_input;   // likewise for an input section
  auto hex = [](const std::string& s) { return static_cast<uint32_t>(std::stoul(s, nullptr, 16)); };

  while (std::getline(in, line)) {
    if (!started) {
      started = line.rfind("Linker script and memory map", 0) == 0;
      continue;
    }
    std::smatch m;
    if (!pending_output.empty()) {
      std::string name = pending_output;
      // Cleared before the match, so when the numbers do not follow, the name is dropped and the
      // line is tried against the ordinary patterns.
      pending_output.clear();
      if (std::regex_match(line, m, addr_size_re)) {
        MapOutputSection s;
        s.name = name;
        s.addr = hex(m[1]);
        s.size = hex(m[2]);
        // Without a load address the section is loaded where it runs.
        s.load = m[3].matched ? hex(m[3]) : s.addr;
        map.sections.push_back(s);
        continue;
      }
    }
    if (!pending_input.empty()) {
      std::string name = pending_input;
      pending_input.clear();
      if (std::regex_match(line, m, input_tail_re) && !map.sections.empty()) {
        map.sections.back().inputs.push_back({name, hex(m[1]), hex(m[2]), m[3]});
        continue;
      }
    }
    if (std::regex_match(line, m, output_re)) {
      if (!m[2].matched) {
        pending_output = m[1];
        continue;
      }
      MapOutputSection s;
      s.name = m[1];
      s.addr = hex(m[2]);
      s.size = hex(m[3]);
      s.load = m[4].matched ? hex(m[4]) : s.addr;
      map.sections.push_back(s);
      continue;
    }
    if (std::regex_match(line, m, input_re)) {
      if (!m[2].matched) {
        pending_input = m[1];
        continue;
      }
      if (!map.sections.empty())
        map.sections.back().inputs.push_back({m[1], hex(m[2]), hex(m[3]), m[4]});
      continue;
    }
    if (std::regex_match(line, m, symbol_re)) {
      std::string name = m[2];
      // Assignments to the location counter are not symbols. A name seen again takes the later
      // value.
      if (name != "." && name != "ASSERT") map.symbols[name] = hex(m[1]);
    }
  }
  return map;
}
