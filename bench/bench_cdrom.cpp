// CD-ROM controller costs on the emulation thread: one XA-ADPCM sector decoded and resampled
// to 44,100 Hz, and data sectors streamed at the instant rate through the device step, the
// data-ready interrupt and the data port.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devices/cdrom.h"
#include "devices/cdrom_audio.h"
#include "runtime/psx_cycles.h"
#include "tools/mkdisc/mkdisc.h"

static void BM_XaSectorDecodeAndResample(benchmark::State& state) {
  std::vector<uint8_t> groups(18 * 128);
  for (size_t i = 0; i < groups.size(); ++i) groups[i] = uint8_t(i * 37 + 11);
  // Bytes 4 to 11 of each 128-byte group hold the parameters of its eight sound units, so they
  // replace the filler there: filter 0 to 3 in the high nibble and shift 4 in the low one. Unit 6,
  // for example, gets 0x24.
  for (int g = 0; g < 18; ++g)
    for (int u = 0; u < 8; ++u) groups[size_t(g * 128 + 4 + u)] = uint8_t(0x10 * (u & 3) + 4);
  std::vector<int16_t> decoded(CDROM_XA_MAX_DECODED * 2), out(CDROM_XA_MAX_OUTPUT * 2);
  const bool stereo = state.range(0) != 0;
  for (auto _ : state) {
    // A fresh history for each pass makes each iteration decode the same input from the same
    // state.
    CdromXaHistory hist{};
    const int n = cdrom_xa_decode_sector(groups.data(), stereo, &hist, decoded.data());
    benchmark::DoNotOptimize(cdrom_xa_resample(decoded.data(), n, 18900, out.data()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XaSectorDecodeAndResample)->Arg(0)->Arg(1);

static void BM_InstantDataSectors(benchmark::State& state) {
  // 600 sectors of data, so the 500 sector steps of one pass, started at sector 20, stay inside
  // the image.
  std::vector<uint8_t> data(600 * 2048);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  std::string error;
  const std::vector<uint8_t> iso = mkdisc::build_iso({{"DATA.BIN", data}}, mkdisc::DiscOptions{}, &error);
  const std::string path = "/tmp/bench_cdrom_" + std::to_string(long(getpid())) + ".iso";
  if (iso.empty() || !mkdisc::write_iso(path, iso, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  psx_cycle_count = 0;
  cdrom_init(path.c_str());
  std::remove(path.c_str());
  cdrom_set_speed(0);
  cdrom_set_instant_rate(4096);
  // Parameters must be queued before the command byte, which starts the command. The port index is
  // left at 1 after the acknowledgement.
  auto cmd = [](uint8_t c, std::initializer_list<uint8_t> params) {
    cdrom_write(0x1F801800u, 0);
    for (uint8_t p : params) cdrom_write(0x1F801802u, p);
    cdrom_write(0x1F801801u, c);
    cdrom_write(0x1F801800u, 1);
    cdrom_write(0x1F801803u, 0x1F);
  };
  uint64_t sectors = 0;
  for (auto _ : state) {
    cmd(0x09, {});
    cmd(0x02, {0x00, 0x02, 0x20});
    cmd(0x06, {});
    for (int s = 0; s < 500; ++s) {
      for (;;) {
        uint32_t h = cdrom_cycles_to_irq(0xFFFFFFFFu);
        // At least 1 cycle, so the clock moves on, and at most 100,000, so a far-off or absent
        // interrupt is approached in steps.
        h = h == 0 ? 1 : h > 100000 ? 100000 : h;
        psx_cycle_count += h;
        cdrom_advance(h);
        cdrom_write(0x1F801800u, 1);
        if (cdrom_read(0x1F801803u) & 7) break;
      }
      // Requests the sector data; 512 words of 4 bytes then drain its 2048 bytes.
      cdrom_write(0x1F801800u, 0);
      cdrom_write(0x1F801803u, 0x80);
      uint32_t sum = 0;
      for (int i = 0; i < 512; ++i) sum += cdrom_dma_read();
      benchmark::DoNotOptimize(sum);
      // Without this acknowledgement the next wait would end at once on the old flag.
      cdrom_write(0x1F801800u, 1);
      cdrom_write(0x1F801803u, 0x1F);
      ++sectors;
    }
  }
  state.SetItemsProcessed(int64_t(sectors));
}
BENCHMARK(BM_InstantDataSectors)->Unit(benchmark::kMillisecond);
