// Mixer cost per output frame: spu_render of 735 frames (one video frame at 44,100 Hz) per
// iteration, with its taps, on a fixed scene. BM_Mix/0 has the SPU on and no voice (the quiet
// path), BM_Mix/3 three looping voices with reverb written (the demo's usual load), BM_Mix/24
// every voice. Counter "ns_per_frame" is CPU time per output frame.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "devices/spu.h"
#include "devices/spu_state.h"

namespace {

constexpr int32_t k_frames = 735;

void w(uint32_t addr, uint32_t value) {
  spu_write(addr, value, 2);
}
uint32_t vreg(int v, uint32_t off) {
  return SPU_REG_BASE + 16u * (uint32_t)v + off;
}

// Eight blocks of varied nibbles from addr, the last one looping back to the first.
void put_loop(uint32_t addr, uint32_t seed) {
  for (int b = 0; b < 8; ++b) {
    uint8_t* p = &spu_ram[addr + 16u * (uint32_t)b];
    p[0] = (uint8_t)((seed + (uint32_t)b) % 4 << 4 | 4);
    p[1] = b == 0 ? SPU_BLOCK_LOOP_START : b == 7 ? SPU_BLOCK_END | SPU_BLOCK_REPEAT : 0;
    for (int i = 2; i < 16; ++i) {
      seed = seed * 1103515245u + 12345u;
      p[i] = (uint8_t)(seed >> 16);
    }
  }
}

void scene(int voices) {
  spu_init();
  w(SPU_CTRL, SPU_CTRL_ENABLE | SPU_CTRL_REVERB_WRITE);
  w(SPU_MAIN_L, 0x3FFF);
  w(SPU_MAIN_R, 0x3FFF);
  w(SPU_REV_OUT_L, 0x3000);
  w(SPU_REV_OUT_R, 0x3000);
  // A room preset's registers and its 8,000-byte work area at the top of sound RAM.
  static const uint16_t k_room[32] = {
      0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00, 0x5280, 0x4EC0, 0x03E4,
      0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266, 0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135,
      0x01D2, 0x00B7, 0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000};
  w(SPU_REV_BASE, 0xFC18);
  for (uint32_t r = 0; r < 32; ++r) w(SPU_REVERB_REGS + 2 * r, k_room[r]);
  uint32_t eon = 0, kon = 0;
  for (int v = 0; v < voices; ++v) {
    const uint32_t at = 0x1000 + 0x100u * (uint32_t)v;
    put_loop(at, (uint32_t)v + 1);
    w(vreg(v, SPU_V_START), at / 8);
    w(vreg(v, SPU_V_PITCH), 0x0800 + 0x0100 * (uint32_t)v);
    w(vreg(v, SPU_V_ADSR_LO), 0x80FF);
    w(vreg(v, SPU_V_ADSR_HI), 0x5FC0);
    w(vreg(v, SPU_V_VOL_L), 0x2000);
    w(vreg(v, SPU_V_VOL_R), 0x1800);
    eon |= 1u << v;
    kon |= 1u << v;
  }
  w(SPU_EON_LO, eon & 0xFFFF);
  w(SPU_EON_HI, eon >> 16);
  w(SPU_KON_LO, kon & 0xFFFF);
  w(SPU_KON_HI, kon >> 16);
}

void BM_Mix(benchmark::State& state) {
  scene((int)state.range(0));
  std::vector<int16_t> out((size_t)k_frames * 2);
  for (auto _ : state) {
    spu_render(out.data(), k_frames);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      (double)state.iterations() * k_frames * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Mix)->Arg(0)->Arg(3)->Arg(24);
