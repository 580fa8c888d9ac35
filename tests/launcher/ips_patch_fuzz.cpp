// Mutation run over IPS, IPS32 and BPS patches: every mutated patch must give a result or a clean
// refusal, never a crash, an overrun or a leak (the build runs it under the address and
// undefined-behaviour sanitizers). A BPS result must carry the target CRC-32 its footer names, and
// no result may pass ROM_PATCH_MAX_TARGET_BYTES: a patch that asks for more must be refused.
//
// usage: launcher_patch_fuzz [iterations]; PSX_FUZZ_SECONDS bounds the run by time instead.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "launcher/ips_patch.h"
#include "patch_builders.h"

namespace {

// The largest result an IPS or IPS32 patch asks for: the end of its furthest record, read the way
// the patcher reads it (0 when the header is not IPS).
uint64_t ips_declared_end(const Bytes& p) {
  int width = 0;
  const char* marker = nullptr;
  if (p.size() >= 5 && memcmp(p.data(), "PATCH", 5) == 0) width = 3, marker = "EOF";
  if (p.size() >= 5 && memcmp(p.data(), "IPS32", 5) == 0) width = 4, marker = "EEOF";
  if (!width) return 0;
  const size_t marker_len = strlen(marker);
  uint64_t furthest = 0;
  size_t pos = 5;
  while (pos + marker_len <= p.size() && memcmp(p.data() + pos, marker, marker_len) != 0) {
    uint64_t off = 0;
    for (int i = 0; i < width; ++i) off = (off << 8) | p[pos + i];
    pos += width;
    if (pos + 2 > p.size()) break;
    const size_t size = (p[pos] << 8) | p[pos + 1];
    pos += 2;
    uint64_t count = size;
    if (!size) {
      if (pos + 3 > p.size()) break;
      count = (p[pos] << 8) | p[pos + 1];
      pos += 3;
    } else {
      pos += size;
    }
    if (off + count > furthest) furthest = off + count;
  }
  return furthest;
}

// The target size a BPS patch declares before any action (0 when it declares none); values past
// 64 bits come out as UINT64_MAX.
uint64_t bps_declared_target(const Bytes& p) {
  if (p.size() < 4 || memcmp(p.data(), "BPS1", 4) != 0) return 0;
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
    if (!ended) return 0;  // refused by the parser before anything is allocated
    if (number == 1) return value > UINT64_MAX ? UINT64_MAX : uint64_t(value);
  }
  return 0;
}

// A BPS patch for an empty source that declares `target` bytes and one target read.
Bytes huge_bps(uint64_t target) {
  Bytes p = bytes_of("BPS1");
  bps_put_number(p, 0);
  bps_put_number(p, target);
  bps_put_number(p, 0);
  bps_put_number(p, ((1 - 1) << 2) | 1);
  p.push_back('Q');
  p.resize(p.size() + 12, 0);
  bps_reseal(p);
  return p;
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
      // Sizes far past the cap, which must be refused however the rest is mutated.
      make_ips({{0xFFFFFFF0u, bytes_of("x"), 0, 0}}, true),
      huge_bps(uint64_t(1) << 60),
      huge_bps(uint64_t(1) << 32),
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
  long done = 0, accepted = 0, above = 0;
  // The patcher's refusal lines would fill the log: they go nowhere, the sanitizers' reports
  // still to the real standard error.
  const int real_stderr = dup(2);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(real_stderr)));
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);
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
    // A result up to the cap is honestly allocated and zero-filled: keep those to sizes the
    // machine holds many times over. Above the cap every patch runs, and must be refused.
    const uint64_t declared = std::max(ips_declared_end(p), bps_declared_target(p));
    const bool above_cap = declared > ROM_PATCH_MAX_TARGET_BYTES;
    const bool ips32 = p.size() >= 5 && memcmp(p.data(), "IPS32", 5) == 0;
    if (!above_cap && declared > (ips32 ? uint64_t(1) << 20 : uint64_t(1) << 24)) continue;
    uint8_t* out = nullptr;
    uint64_t len = 0;
    bool ok = rom_patch_apply(src.data(), src.size(), p.data(), p.size(), &out, &len);
    ++done;
    above += above_cap;
    if (!ok) continue;
    ++accepted;
    if (above_cap || len > ROM_PATCH_MAX_TARGET_BYTES) {
      dprintf(real_stderr, "iteration %ld: a result of %llu bytes (declared %llu) passed the %llu-byte cap\n", i,
              (unsigned long long)len, (unsigned long long)declared,
              (unsigned long long)ROM_PATCH_MAX_TARGET_BYTES);
      return 1;
    }
    if (p.size() >= 4 && memcmp(p.data(), "BPS1", 4) == 0) {
      uint32_t want = uint32_t(p[p.size() - 8]) | (uint32_t(p[p.size() - 7]) << 8) |
                      (uint32_t(p[p.size() - 6]) << 16) | (uint32_t(p[p.size() - 5]) << 24);
      uint32_t got = static_cast<uint32_t>(crc32(0L, out, static_cast<uInt>(len)));
      if (got != want) {
        dprintf(real_stderr, "BPS result at iteration %ld does not carry its target CRC-32\n", i);
        return 1;
      }
    }
    free(out);
  }
  printf("launcher_patch_fuzz: %ld patches, %ld applied, %ld declared more than the cap\n", done, accepted,
         above);
  if (above == 0) {
    dprintf(real_stderr, "no patch above the cap was tried\n");
    return 1;
  }
  return 0;
}
