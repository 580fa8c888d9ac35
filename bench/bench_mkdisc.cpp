// Throughput of raw sector encoding (EDC + P/Q parity per 2,048-byte block) over 8 MB of
// user data, with a memcpy of the same 8 MB as the baseline to quote a ratio against.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/mkdisc/mkdisc.h"

namespace {

constexpr size_t kUserBytes = 8u << 20;
constexpr size_t kSectors = kUserBytes / mkdisc::kUserSectorSize;

std::vector<uint8_t> user_data() {
  std::vector<uint8_t> v(kUserBytes);
  uint32_t x = 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// A real volume holding one 8 MB file, so the submode pass reads a genuine layout.
const std::vector<uint8_t>& volume() {
  static const std::vector<uint8_t> iso = [] {
    std::string error;
    std::vector<uint8_t> out = mkdisc::build_iso({{"DATA.BIN", user_data()}}, mkdisc::DiscOptions{}, &error);
    if (out.empty()) std::abort();
    return out;
  }();
  return iso;
}

void BM_EncodeMode2Form1(benchmark::State& state) {
  const std::vector<uint8_t> user = user_data();
  std::vector<uint8_t> raw(kSectors * mkdisc::kRawSectorSize);
  for (auto _ : state) {
    for (size_t i = 0; i < kSectors; ++i)
      mkdisc::encode_mode2_form1(static_cast<uint32_t>(i), user.data() + i * mkdisc::kUserSectorSize, 0x08,
                                 raw.data() + i * mkdisc::kRawSectorSize);
    benchmark::DoNotOptimize(raw.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kUserBytes));
}
BENCHMARK(BM_EncodeMode2Form1)->Unit(benchmark::kMillisecond);

void BM_EncodeRawImage(benchmark::State& state) {
  const std::vector<uint8_t>& iso = volume();
  for (auto _ : state) {
    std::vector<uint8_t> raw = mkdisc::encode_raw_image(iso);
    benchmark::DoNotOptimize(raw.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(iso.size()));
}
BENCHMARK(BM_EncodeRawImage)->Unit(benchmark::kMillisecond);

void BM_MemcpyBaseline(benchmark::State& state) {
  const std::vector<uint8_t> user = user_data();
  std::vector<uint8_t> out(kUserBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), user.data(), kUserBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kUserBytes));
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
