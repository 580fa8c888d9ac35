// Raw-sector read rate of the disc-image reader, in disc order as the CD-ROM controller reads:
// a .bin file against the .chd chdman makes from it. Prints sectors per second for each and
// the CHD/BIN ratio measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "devices/iso_reader.h"
#include "tools/mkdisc/mkdisc.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSectors = 8000;  // about 18 MiB of raw sectors

struct Rate {
  double sectors = 0;
  double seconds = 0;
  // A rate that was never measured gives 0, which main takes as a reason to leave out the ratio.
  double per_second() const { return seconds > 0 ? sectors / seconds : 0; }
};

fs::path g_dir;
std::string g_bin, g_chd;
Rate g_rate_bin, g_rate_chd;

// Disc-like content: compressible text and tables mixed with noise, so the CHD codecs work as
// they would on a game's data.
std::vector<uint8_t> disc_content(size_t bytes) {
  std::vector<uint8_t> out(bytes);
  uint32_t x = 12345;
  for (size_t i = 0; i < bytes; ++i) {
    // The generator steps on every byte, including those of text and table blocks, so each noise
    // block differs from the last.
    x = x * 1103515245u + 12345u;
    const size_t block = i / 4096;
    // Three kinds of 4096-byte block take turns: bytes 0 to 4095 are text, 4096 to 8191 are runs
    // of 64 equal bytes (the first run holds 64), and 8192 to 12287 are noise.
    if (block % 3 == 0) {
      out[i] = uint8_t("the quick brown fox jumps over the lazy dog "[i % 44]);
    } else if (block % 3 == 1) {
      out[i] = uint8_t(i / 64);
    } else {
      // The upper bits are used because the low byte of such a generator repeats every 256 steps.
      out[i] = uint8_t(x >> 16);
    }
  }
  return out;
}

bool prepare() {
  std::string tmpl = (fs::temp_directory_path() / "psx_bench_disc_XXXXXX").string();
  // mkdtemp writes the final name into the template itself, so g_dir may only be set from it
  // afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) return false;
  g_dir = tmpl;
  std::vector<mkdisc::DiscFile> files;
  files.push_back({"SYSTEM.CNF", {'B', 'O', 'O', 'T', '\n'}});
  // Forty sectors fewer than kSectors leave room for the file system and SYSTEM.CNF.
  files.push_back({"DATA.BIN", disc_content(size_t(kSectors - 40) * mkdisc::kUserSectorSize)});
  std::string error;
  const std::vector<uint8_t> iso = mkdisc::build_iso(files, mkdisc::DiscOptions{}, &error);
  if (iso.empty()) {
    std::fprintf(stderr, "build_iso: %s\n", error.c_str());
    return false;
  }
  g_bin = (g_dir / "bench.bin").string();
  const std::string cue = (g_dir / "bench.cue").string();
  if (!mkdisc::write_bin_cue(g_bin, cue, iso, &error)) {
    std::fprintf(stderr, "write_bin_cue: %s\n", error.c_str());
    return false;
  }
#ifdef PSX_CHDMAN
  g_chd = (g_dir / "bench.chd").string();
  const std::string cmd = std::string("\"") + PSX_CHDMAN + "\" createcd -f -i \"" + cue + "\" -o \"" + g_chd +
                          "\" > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "chdman failed; the CHD figure is skipped\n");
    // An empty path makes the CHD benchmark skip itself, while the .bin one still runs, so prepare
    // still succeeds.
    g_chd.clear();
  }
#endif
  return true;
}

void read_sequentially(benchmark::State& state, const std::string& path, Rate& rate) {
  PS1::ISOReader reader;
  if (path.empty() || !reader.Open(path)) {
    state.SkipWithError("image not available");
    return;
  }
  const uint32_t count = reader.GetSectorCount();
  uint8_t raw[2352];
  uint32_t lba = 0;
  // The clock starts after the image is open, so the kept figure covers reads alone.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!reader.ReadRawSector(lba, raw)) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(raw);
    // Wraps to the first sector at the end of the image, since the library may ask for more
    // iterations than there are sectors: with 8000 sectors, 7999 is followed by 0.
    lba = lba + 1 == count ? 0 : lba + 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * 2352);
  // The final, longest run is the figure kept.
  if (double(state.iterations()) >= rate.sectors) rate = Rate{double(state.iterations()), seconds};
}

void BM_RawSectorReadBin(benchmark::State& state) { read_sequentially(state, g_bin, g_rate_bin); }
void BM_RawSectorReadChd(benchmark::State& state) { read_sequentially(state, g_chd, g_rate_chd); }

BENCHMARK(BM_RawSectorReadBin)->MinTime(1.0);
BENCHMARK(BM_RawSectorReadChd)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The image files must exist before the benchmarks run, because these take their paths from
  // g_bin and g_chd.
  if (!prepare()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::printf("bin raw sectors per second: %.0f\n", g_rate_bin.per_second());
  std::printf("chd raw sectors per second: %.0f\n", g_rate_chd.per_second());
  if (g_rate_bin.per_second() > 0 && g_rate_chd.per_second() > 0) {
    std::printf("chd / bin ratio: %.3f\n", g_rate_chd.per_second() / g_rate_bin.per_second());
  }
  std::error_code ec;
  // The error_code form does not throw on a failed removal, so the printed figures still end in
  // exit status 0.
  fs::remove_all(g_dir, ec);
  return 0;
}
