// Deterministic mutation run over the SPU's outside inputs: save-state sections (a file a
// player can share) and guest register writes. Every mutated section is either refused or
// restored into a state the mixer renders; every register write lands somewhere the mixer,
// the reverb and the transfers can take. Built with AddressSanitizer and UBSan, so a read
// past the decoded block, the envelope tables or sound RAM is a crash. A fixed seed makes a
// failure reproducible.
//
// usage: spu_fuzz [iterations]; PSX_FUZZ_SECONDS, when set, bounds the run in seconds instead.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <random>
#include <vector>

#include "debug/debug_server.h"
#include "devices/spu.h"
#include "devices/spu_diag.h"
#include "devices/spu_state.h"

// The few services of the guest core the SPU calls, as the fuzz run sees them.
uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint64_t s_frame_count = 0;
int32_t g_debug_query_rings = 1;  // the event ring is written as well
static uint64_t s_irqs;
void psx_irq_raise(uint32_t, uint32_t) {
  ++s_irqs;
}
void psx_spu_sample_event_note_ctrl(uint32_t) {}

namespace {

void w(uint32_t addr, uint32_t v) {
  spu_write(addr, v, 2);
}

// A running SPU: looping voices, noise, reverb, sweeps, CD input and the IRQ armed.
std::vector<uint8_t> busy_section() {
  spu_init();
  w(SPU_CTRL, 0xC0C5 | (0x9 << 10));
  w(SPU_MAIN_L, 0x3FFF);
  w(SPU_MAIN_R, 0x8000 | 0x45);
  for (uint32_t a = 0x1000; a < 0x1100; ++a) spu_ram[a] = (uint8_t)(a * 29);
  spu_ram[0x1000] = 0x34;
  spu_ram[0x1001] = SPU_BLOCK_LOOP_START;
  spu_ram[0x10F1] = SPU_BLOCK_END | SPU_BLOCK_REPEAT;
  for (int v = 0; v < SPU_VOICES; ++v) {
    w(SPU_REG_BASE + 16u * (uint32_t)v + SPU_V_START, 0x200);
    w(SPU_REG_BASE + 16u * (uint32_t)v + SPU_V_PITCH, 0x0400u * (uint32_t)(v % 16));
    w(SPU_REG_BASE + 16u * (uint32_t)v + SPU_V_ADSR_LO, 0x0A8F);
    w(SPU_REG_BASE + 16u * (uint32_t)v + SPU_V_VOL_L, 0x2000);
  }
  w(SPU_NON_LO, 0x0010);
  w(SPU_EON_LO, 0xFFFF);
  w(SPU_REV_BASE, 0xE000);
  for (uint32_t i = 0; i < 32; ++i) w(SPU_REVERB_REGS + 2 * i, 0x1000 + 0x321 * i);
  w(SPU_IRQ_ADDR, 0xF123);
  w(SPU_KON_LO, 0xFFFF);
  w(SPU_KON_HI, 0x00FF);
  std::vector<int16_t> cd(2000, 1234);
  spu_cd_audio_push(cd.data(), 1000);
  std::vector<int16_t> out(2 * 600);
  spu_render(out.data(), 600);
  std::vector<uint8_t> s(SPU_SNAPSHOT_BYTES);
  spu_snapshot_write(s.data());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  long iterations = argc > 1 ? strtol(argv[1], nullptr, 10) : 200000;
  const char* secs = getenv("PSX_FUZZ_SECONDS");
  const double limit = secs ? atof(secs) : 0;
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<uint8_t> good = busy_section();
  std::mt19937_64 rng(0x5350552D46555A5Aull);
  std::vector<int16_t> out(2 * 64);
  long restored = 0, refused = 0;
  for (long i = 0; limit > 0 || i < iterations; ++i) {
    if (limit > 0 && (i & 63) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > limit)
      break;
    std::vector<uint8_t> s = good;
    const int edits = 1 + (int)(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % s.size();
      const uint64_t kind = rng() % 4;
      s[at] = kind == 0   ? 0xFF
              : kind == 1 ? 0x00
              : kind == 2 ? (uint8_t)(s[at] ^ (1u << (rng() % 8)))
                          : (uint8_t)rng();
    }
    if (spu_snapshot_read(s.data(), (uint32_t)s.size())) {
      ++restored;
      // A few guest writes on top, anywhere in the register block.
      for (int k = 0; k < 4; ++k) w(SPU_REG_BASE + 2 * (uint32_t)(rng() % 256), (uint32_t)rng());
      spu_render(out.data(), 64);
      for (uint32_t a = SPU_REG_BASE; a < 0x1F801E60u; a += 2) (void)spu_read(a);
      spu_dma_write((uint32_t)rng());
      (void)spu_dma_read();
    } else {
      ++refused;
    }
  }
  printf("spu_fuzz: %ld sections restored, %ld refused, %llu interrupts\n", restored, refused,
         (unsigned long long)s_irqs);
  return restored > 0 && refused > 0 ? 0 : 1;
}
