// Mutation run over IPS, IPS32 and BPS patches: every mutated patch must give a result or a clean
// refusal, never a crash, an overrun or a leak (the build runs it under the address and
// undefined-behaviour sanitizers). A BPS result must carry the target CRC-32 its footer names.
//
// usage: launcher_patch_fuzz [iterations]; PSX_FUZZ_SECONDS bounds the run by time instead.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "launcher/ips_patch.h"
#include "patch_builders.h"

namespace {

// IPS32 offsets reach 4 GB, which the patcher would honestly allocate and zero-fill; keep the
// mutated patches to results the machine can hold many times over.
bool ips32_within(const Bytes& p, uint64_t limit) {
  if (p.size() < 5 || memcmp(p.data(), "IPS32", 5) != 0) return true;
  size_t pos = 5;
  while (pos + 4 <= p.size()) {
    if (memcmp(p.data() + pos, "EEOF", 4) == 0) return true;
    uint64_t off = (uint64_t(p[pos]) << 24) | (p[pos + 1] << 16) | (p[pos + 2] << 8) | p[pos + 3];
    if (off > limit) return false;
    pos += 4;
    if (pos + 2 > p.size()) return true;
    size_t size = (p[pos] << 8) | p[pos + 1];
    pos += 2 + (size ? size : 3);
  }
  return true;
}

// BPS declares its target size before any action, and the patcher allocates it at once (a size
// the machine cannot hold is refused as memory exhaustion, which the sanitizer's allocator
// reports as a fault instead): keep mutated declarations to sizes the machine can hold.
bool bps_target_within(const Bytes& p, uint64_t limit) {
  if (p.size() < 4 || memcmp(p.data(), "BPS1", 4) != 0) return true;
  size_t pos = 4;
  for (int number = 0; number < 2; ++number) {  // the source size, then the target size
    unsigned __int128 value = 0, shift = 1;
    bool ended = false;
    for (int i = 0; i < 10 && pos < p.size(); ++i) {
      const uint8_t byte = p[pos++];
      value += static_cast<unsigned __int128>(byte & 0x7F) * shift;
      if (byte & 0x80) {
        ended = true;
        break;
      }
      shift <<= 7;
      value += shift;
    }
    if (!ended) return true;  // refused by the parser before anything is allocated
    if (number == 1) return value <= limit;
  }
  return true;
}

std::vector<Bytes> seeds(const Bytes& src) {
  Bytes tgt = bytes_of("0123abab89xyz");
  return {
      make_ips({{1, bytes_of("XY"), 0, 0}, {8, bytes_of("Z"), 0, 0}, {2, {}, 3, '-'}}),
      make_ips({{2, bytes_of("Q"), 0, 0}, {40, {}, 5, 1}}, true),
      make_bps(src, tgt,
               {{0, 4, {}, 0},
                {1, 2, bytes_of("ab"), 0},
                {3, 2, {}, 4},
                {2, 2, {}, 8},
                {1, 3, bytes_of("xyz"), 0}},
               "meta"),
      make_bps(src, bytes_of("AAAA"), {{1, 1, bytes_of("A"), 0}, {3, 3, {}, 0}}),
  };
}

}  // namespace

int main(int argc, char** argv) {
  long iterations = argc > 1 ? atol(argv[1]) : 200000;
  const char* secs = getenv("PSX_FUZZ_SECONDS");
  double limit = secs && *secs ? atof(secs) : 0.0;
  auto start = std::chrono::steady_clock::now();
  Bytes src = bytes_of("0123456789");
  std::vector<Bytes> corpus = seeds(src);
  std::mt19937 rng(0x1F5u);
  long done = 0, accepted = 0;
  for (long i = 0; limit > 0 || i < iterations; ++i) {
    if (limit > 0 && (i & 255) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit)
      break;
    Bytes p = corpus[rng() % corpus.size()];
    int edits = 1 + rng() % 4;
    for (int e = 0; e < edits && !p.empty(); ++e) {
      switch (rng() % 4) {
        case 0:
          p[rng() % p.size()] = static_cast<uint8_t>(rng());
          break;
        case 1:
          p.insert(p.begin() + rng() % (p.size() + 1), static_cast<uint8_t>(rng()));
          break;
        case 2:
          p.erase(p.begin() + rng() % p.size());
          break;
        default:
          p.resize(rng() % (p.size() + 1));
          break;
      }
    }
    // Half the BPS mutations get a valid patch CRC, so that the parser behind it is reached.
    if (p.size() >= 19 && memcmp(p.data(), "BPS1", 4) == 0 && (rng() & 1)) bps_reseal(p);
    if (!ips32_within(p, 1u << 20) || !bps_target_within(p, 1u << 24)) continue;
    uint8_t* out = nullptr;
    uint64_t len = 0;
    bool ok = rom_patch_apply(src.data(), src.size(), p.data(), p.size(), &out, &len);
    ++done;
    if (!ok) continue;
    ++accepted;
    if (p.size() >= 4 && memcmp(p.data(), "BPS1", 4) == 0) {
      uint32_t want = uint32_t(p[p.size() - 8]) | (uint32_t(p[p.size() - 7]) << 8) |
                      (uint32_t(p[p.size() - 6]) << 16) | (uint32_t(p[p.size() - 5]) << 24);
      uint32_t got = static_cast<uint32_t>(crc32(0L, out, static_cast<uInt>(len)));
      if (got != want) {
        fprintf(stderr, "BPS result at iteration %ld does not carry its target CRC-32\n", i);
        return 1;
      }
    }
    free(out);
  }
  printf("launcher_patch_fuzz: %ld patches, %ld applied\n", done, accepted);
  return 0;
}
