// Deterministic mutation run over cue sheets through the lookup of a disc's track file: every
// mutated sheet gives either the "no source file" message and an empty path, or a normalised
// path beside the sheet (or absolute) whose file name the sheet holds on one line. Built
// with AddressSanitizer and UBSan, so memory errors count as failures too. A fixed seed makes a
// failure reproducible.
//
// usage: mod_cue_fuzz [iterations]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mod_test_files.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxText = 16 * 1024;

const char* const kSeeds[] = {
    "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
    "FILE \"My Disc (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
    "FILE \"My Disc (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n",
    "REM GENRE Game\nCATALOG 0000000000000\nfile disc.bin binary\n",
    "\tFILE\ttabbed.bin\tBINARY\n",
    "FILE \"unclosed.bin BINARY\nFILE next.bin BINARY\n",
    "FILE \"/absolute/disc.bin\" BINARY\n",
    "FILE \"../up/./disc.bin\" BINARY\n",
    "TRACK 01 MODE2/2352\n",
    "",
};

const char* const kTokens[] = {"FILE",           "file", "FiLe",     " ",   "\t",  "\"",     "\n",
                               "\r\n",           "\r",   "/",        "..",  ".",   "BINARY", "WAVE",
                               "TRACK 01 AUDIO", "\xff", "\xc3\xa4", "REM", "FIL", "\0"};

uint64_t below(std::mt19937_64& rng, uint64_t n) {
  return n ? rng() % n : 0;
}

void mutate(std::mt19937_64& rng, std::string& s) {
  switch (below(rng, 6)) {
    case 0:
      if (!s.empty()) s[below(rng, s.size())] ^= char(1u << below(rng, 8));
      break;
    case 1:
    case 2: {
      const std::size_t k = below(rng, std::size(kTokens));
      const std::string token = k + 1 == std::size(kTokens) ? std::string(1, '\0') : kTokens[k];
      s.insert(below(rng, s.size() + 1), token);
      break;
    }
    case 3:
      if (!s.empty()) s.erase(below(rng, s.size()), 1 + below(rng, 12));
      break;
    case 4:
      s.resize(below(rng, s.size() + 1));
      break;
    default: {  // a long name
      std::string name(1 + below(rng, 600), 'n');
      s.insert(below(rng, s.size() + 1), "FILE \"" + name + "\" BINARY\n");
      break;
    }
  }
  if (s.size() > kMaxText) s.resize(kMaxText);
}

// Empty when the result is one the sheet allows.
std::string broken(const std::string& sheet, const fs::path& cue, const fs::path& got,
                   const std::string& error) {
  if (got.empty())
    return error == "disc CUE has no source file: " + cue.string() ? "" : "message: " + error;
  if (!error.empty()) return "a message with a path";
  if (got != got.lexically_normal()) return "not normalised";
  const std::string text = got.string();
  if (text.find('\n') != std::string::npos) return "a name across lines";
  if (got.is_relative() && !cue.parent_path().empty() && cue.is_absolute())
    return "a relative path beside an absolute sheet";
  const std::string name = got.filename().string();
  if (!name.empty() && sheet.find(name) == std::string::npos)
    return "a name the sheet does not hold: " + text;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000;
  mods_test::TempDir dir;
  std::mt19937_64 rng(0x6375655F66757A7AULL);
  long failures = 0;
  for (long i = 0; i < iterations; ++i) {
    std::string sheet = kSeeds[below(rng, std::size(kSeeds))];
    for (uint64_t k = 0, n = 1 + below(rng, 8); k < n; ++k) mutate(rng, sheet);
    const fs::path cue = dir.write("case.cue", sheet);
    std::string error;
    const fs::path got = PSXTrelvikV4::raw_image_path(cue, error);
    const std::string why = broken(sheet, cue, got, error);
    if (!why.empty()) {
      std::fprintf(stderr, "case %ld: %s\n", i, why.c_str());
      if (++failures >= 10) break;
    }
  }
  std::printf("%ld cue sheets, %ld failures\n", iterations, failures);
  return failures ? 1 : 0;
}
