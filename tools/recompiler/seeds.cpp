// The seed list: where discovery starts. Format (see README.md):
//   # comment
//   0x80010000 main
//   80010040
// One address per line, hexadecimal with or without 0x, an optional name after blanks, '#'
// starting a comment anywhere. bios_descriptor writes exactly this form.
#include <fstream>
#include <sstream>

#include "tools/recompiler/recompiler.h"

namespace PSXTrelvik::Recompiler {

namespace {

// Reads the seed list into Seed records, one line at a time, in the order of the text. A line is
// cut at '#', split at blanks, and its first field goes through the hexadecimal parser, which sets
// its result only on success. The first bad line ends the parse with its source name and number.
bool parse_hex_token(const std::string& tok, uint32_t* out) {
  size_t i = 0;
  // A bare "0x" keeps its prefix and then fails at the 'x'.
  if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) i = 2;
  // Eight digits at most, so the shifts below cannot overflow 32 bits.
  if (i == tok.size() || tok.size() - i > 8) return false;
  uint32_t v = 0;
  for (; i < tok.size(); ++i) {
    const char c = tok[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = (uint32_t)(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = (uint32_t)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = (uint32_t)(c - 'A' + 10);
    else
      return false;
    v = (v << 4) | d;
  }
  *out = v;
  return true;
}

}  // namespace

std::vector<Seed> parse_seeds(const std::string& text, const std::string& source_name) {
  std::vector<Seed> seeds;
  std::istringstream lines(text);
  std::string line;
  unsigned number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string addr, name, extra;
    // Blank and comment-only lines end here, after being counted, so reported numbers match the
    // text.
    if (!(fields >> addr)) continue;
    fields >> name;
    Seed s;
    if (!parse_hex_token(addr, &s.addr))
      throw RecompileError(source_name + ":" + std::to_string(number) + ": bad seed address '" +
                           addr + "' (expected hexadecimal, e.g. 0x80010000)");
    // A third field is an error, so a name cannot contain blanks.
    if (fields >> extra)
      throw RecompileError(source_name + ":" + std::to_string(number) +
                           ": unexpected text after the seed name: '" + extra + "'");
    s.name = name;
    seeds.push_back(std::move(s));
  }
  return seeds;
}

std::vector<Seed> read_seeds_file(const std::filesystem::path& path) {
  // Binary mode may leave carriage returns in the text; the field extraction skips them as
  // whitespace.
  std::ifstream f(path, std::ios::binary);
  if (!f) throw RecompileError("cannot read the seed list " + path.string());
  std::ostringstream text;
  text << f.rdbuf();
  return parse_seeds(text.str(), path.string());
}

}  // namespace PSXTrelvik::Recompiler
