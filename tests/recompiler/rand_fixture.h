// Random straight-line programs for the cycle differential test: each function is a run of
// ALU operations, loads from RAM and from a device register, stores, multiply/divide with
// MFLO/MFHI, forward branches with loads in their delay slots and now and then a counted
// loop, ending in JR RA; then longer counted loops, and functions that run through stretches
// of NOPs over whole lines. The generator is seeded, so the fixture the build recompiles and
// the one the test rebuilds are the same.
#pragma once

#include <cstdint>
#include <vector>

#include "exec_fixtures.h"

// The xorshift generator of the fixture and the test.
struct Rng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)(s >> 11);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

struct RandFixture {
  std::vector<uint8_t> image;
  uint32_t load = 0x80010000u;
  std::vector<uint32_t> functions;
  std::vector<FixtureSeed> seeds;
};

// What the programs address through fixed registers: s4 (r20) holds the RAM data base, s5
// (r21) the device base, s1 (r17) is loaded with the data base by some functions themselves.
inline constexpr uint32_t kRandDataBase = 0x80100000u;
inline constexpr uint32_t kRandDeviceBase = 0x1F801000u;
inline constexpr uint32_t kRandDataBytes = 0x400u;
inline constexpr uint32_t kRandFunctionSlot = 0x200u;

RandFixture make_rand_fixture();
std::vector<uint8_t> make_rand_exe(const RandFixture& r);
