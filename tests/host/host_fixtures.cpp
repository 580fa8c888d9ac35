/*
 * Builds the inputs the host tests feed to the program and reads back what it leaves behind. Bytes
 * and text are returned by value, so a test writes them to its own temporary directory. The image
 * builders throw when they cannot deliver, while the readers report a missing file through their
 * result.
 */
#include "host_fixtures.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tools/mkdisc/mkdisc.h"

namespace host_fixtures {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied into a string before setenv, which may invalidate the pointer getenv returned.
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<uint8_t> openbios_image() {
  std::ifstream in(PSX_OPENBIOS_IMAGE, std::ios::binary);
  if (!in) throw std::runtime_error("the built BIOS image is missing: " PSX_OPENBIOS_IMAGE);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> iso_with_boot(const std::string& exe_name) {
  const std::string cnf = "BOOT = cdrom:\\" + exe_name + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
  std::vector<mkdisc::DiscFile> files;
  files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
  files.push_back({"DATA.BIN", std::vector<uint8_t>(4096, 0x5A)});
  std::string error;
  std::vector<uint8_t> iso = mkdisc::build_iso(files, mkdisc::DiscOptions{}, &error);
  if (iso.empty()) throw std::runtime_error("build_iso: " + error);
  return iso;
}

long demo_boot_count(const std::vector<uint8_t>& card) {
  constexpr size_t kCardBytes = 131072, kSector = 128, kBlock = 8192;
  if (card.size() != kCardBytes || card[0] != 'M' || card[1] != 'C') return -1;
  // Directory frame n describes data block n: frame 3 lies at 384 and its block at 24576. Frame 0
  // holds the "MC" mark.
  for (size_t frame = 1; frame <= 15; ++frame) {
    const uint8_t* f = card.data() + frame * kSector;
    // Nine characters take in the terminator, so a longer name that merely starts with PSXTDEMO is
    // passed over.
    if (f[0] != 0x51 || std::strncmp((const char*)f + 0x0A, "PSXTDEMO", 9) != 0) continue;
    const uint8_t* d = card.data() + frame * kBlock;
    if (std::memcmp(d, "PSXTCNT1", 8) != 0) return 0;
    // Bytes 05 01 00 00 give 261. The cast keeps a top byte of 0x80 or more from shifting into the
    // sign bit of an int.
    return long(d[8] | d[9] << 8 | d[10] << 16 | uint32_t(d[11]) << 24);
  }
  return 0;
}

long demo_boot_count(const fs::path& card) {
  std::ifstream in(card, std::ios::binary);
  return demo_boot_count(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::string game_toml(const std::string& id, const std::vector<std::string>& discs, const std::string& extra) {
  std::string t = "[game]\nname = \"Test Game\"\nid = \"" + id +
                  "\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\ntext_size = \"0x10000\"\n";
  if (!discs.empty()) {
    t += "discs = [";
    for (size_t i = 0; i < discs.size(); ++i) t += (i ? ", \"" : "\"") + discs[i] + "\"";
    t += "]\n";
  }
  t += "\n[recompiler]\nseeds = \"seeds.txt\"\n";
  // Comes last, so a bare key at its start would fall into [recompiler]; begin it with a table
  // header.
  t += extra;
  return t;
}

}  // namespace host_fixtures
