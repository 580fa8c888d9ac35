// Deterministic mutation run over MDEC save-state sections: every mutated section is loaded
// or refused, and whatever was loaded must then take data words, decode and be drained
// without a memory error (the run is built with AddressSanitizer and UBSan). A fixed seed
// makes a failure reproducible.
//
// usage: devices_mdec_section_fuzz [iterations]; PSX_FUZZ_SECONDS, when set, ends the run
// after that many seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "mdec_encoder.h"
#include "mdec_test_util.h"

namespace {

using namespace mdec_test;

// Sections of a decoder idle, half fed and with output waiting.
std::vector<std::vector<uint8_t>> seeds() {
  std::vector<std::vector<uint8_t>> s;
  uint32_t w, h;
  std::vector<uint8_t> rgb;
  mdec_encoder::make_picture("test", &w, &h, &rgb);
  const mdec_encoder::Stream st = mdec_encoder::encode_picture(rgb.data(), w, h, 1);
  const std::vector<uint32_t> words = words_of(st.data);
  mdec_init();
  s.push_back(section());
  load_quant(st.quant, st.quant + 64);
  load_idct(st.idct);
  put(cmd_decode(MDEC_DEPTH_24, (uint32_t)words.size()));
  for (size_t i = 0; i < words.size() / 2; ++i) put(words[i]);
  s.push_back(section());
  for (size_t i = words.size() / 2; i < words.size(); ++i) put(words[i]);
  for (int i = 0; i < 7; ++i) mdec_read(MDEC_PORT_DATA);
  s.push_back(section());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  const char* secs = std::getenv("PSX_FUZZ_SECONDS");
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(secs ? std::atol(secs) : 0);
  const std::vector<std::vector<uint8_t>> base = seeds();
  std::mt19937 rng(0x3DECu);
  long done = 0, loaded = 0;
  for (; done < iterations; ++done) {
    if (secs && (done & 63) == 0 && std::chrono::steady_clock::now() >= until) break;
    std::vector<uint8_t> s = base[rng() % base.size()];
    const int edits = 1 + (int)(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0:
          s[at] = (uint8_t)rng();
          break;
        case 1:
          s[at] ^= (uint8_t)(1u << (rng() % 8));
          break;
        case 2:
          s.resize(at);
          break;
        default: {
          // The header's counts and positions: small values reach the buffers' edges.
          const size_t field = 4 * (rng() % 85);
          const uint32_t v = rng() % 3 ? rng() % 1024 : rng();
          if (field + 4 <= s.size())
            for (int i = 0; i < 4; ++i) s[field + i] = (uint8_t)(v >> (8 * i));
        }
      }
      if (s.empty()) break;
    }
    if (!mdec_snapshot_read(s.data(), (uint32_t)s.size())) continue;
    loaded++;
    for (int i = 0; i < 64; ++i) put(rng() % 2 ? 0xFE00FE00u : rng());
    drain();
    (void)status();
    section();
  }
  std::printf("devices_mdec_section_fuzz: %ld sections, %ld loaded\n", done, loaded);
  return 0;
}
