// Fixtures the front-end tests make for themselves: a temporary directory, files in it, an
// environment variable set for one test, and captured standard output and error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "disc_fixtures.h"
#include "host/window_icon.h"  // host_image_decode_rgba

namespace host_fixtures {

namespace fs = std::filesystem;

// The disc tests' temporary directory and file writers serve here too.
using disc_fixtures::TempDir;
using disc_fixtures::write_bytes;
using disc_fixtures::write_text;

// Sets (or with nullopt unsets) a variable and puts the old state back at scope end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_text(const fs::path& path);

// The BIOS image built with the program.
std::vector<uint8_t> openbios_image();

// An ISO volume whose SYSTEM.CNF boots `exe_name` (e.g. "SLUS_123.45").
std::vector<uint8_t> iso_with_boot(const std::string& exe_name);

// The demo's boot count in a memory card image: its save "PSXTDEMO", first sector "PSXTCNT1"
// and a little-endian word; 0 without the save or the magic, -1 when the image is not a whole
// formatted card (a missing file included).
long demo_boot_count(const std::vector<uint8_t>& card);
long demo_boot_count(const fs::path& card);

// A minimal game.toml naming the disc images; `extra` holds whole further tables.
std::string game_toml(const std::string& id, const std::vector<std::string>& discs,
                      const std::string& extra = "");

// A PNG the program wrote (a screenshot) as 8-bit RGBA pixels, rows top first.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

// false when the file is missing or does not decode. Inline: the programs that share these
// fixtures without the host library (which decodes PNGs) never call it.
inline bool load_png(const fs::path& p, Picture* out) {
  std::ifstream in(p, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  unsigned char* px = host_image_decode_rgba(bytes.data(), bytes.size(), &out->w, &out->h);
  if (!px) return false;
  out->rgba.assign(px, px + size_t(out->w) * out->h * 4);
  host_image_free(px);
  return true;
}

}  // namespace host_fixtures
