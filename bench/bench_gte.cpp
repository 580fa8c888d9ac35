// GTE commands per second as generated code issues them (gte_execute: load the 64 register
// words, run the command, store them back, record the latency), for the three commands a 3D
// frame issues most: RTPT (three projections), NCDT (three lit, depth-cued colours) and MVMVA.
// The baseline is a plain 3x3 matrix times vector plus translation in 64-bit integers, the
// arithmetic core of one MVMVA without the register file.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "runtime/cpu_state.h"
#include "runtime/psx_cycles.h"

namespace {

uint32_t pack(int32_t lo, int32_t hi) {
  return ((uint32_t)lo & 0xFFFFu) | ((uint32_t)hi << 16);
}

// A camera-like register file: rotation near identity, a scene 1000 units away, lights and colours.
void setup(CPUState& ctx) {
  cpu_state_init(&ctx);
  psx_cycles_reset_for_boot();
  psx_cycles_resync_after_restore(&ctx);
  const uint32_t rot[5] = {pack(0x0F80, 0x0100), pack(-0x0100, -0x0100), pack(0x0F80, 0x0080),
                           pack(0x0100, -0x0080), 0x0F80};
  for (int i = 0; i < 5; ++i) {
    gte_write_ctrl(&ctx, (uint32_t)i, rot[i]);        // RT
    gte_write_ctrl(&ctx, 8u + (uint32_t)i, rot[i]);   // L
    gte_write_ctrl(&ctx, 16u + (uint32_t)i, rot[i]);  // LR
  }
  gte_write_ctrl(&ctx, 5, 12);
  gte_write_ctrl(&ctx, 6, -30);
  gte_write_ctrl(&ctx, 7, 1000);
  gte_write_ctrl(&ctx, 13, 0x200);
  gte_write_ctrl(&ctx, 14, 0x180);
  gte_write_ctrl(&ctx, 15, 0x100);
  gte_write_ctrl(&ctx, 21, 0x800);
  gte_write_ctrl(&ctx, 22, 0x900);
  gte_write_ctrl(&ctx, 23, 0xA00);
  gte_write_ctrl(&ctx, 24, 160 << 16);
  gte_write_ctrl(&ctx, 25, 120 << 16);
  gte_write_ctrl(&ctx, 26, 300);
  gte_write_ctrl(&ctx, 27, -0x100);
  gte_write_ctrl(&ctx, 28, 0x1400000);
  gte_write_data(&ctx, 0, pack(-120, 80));
  gte_write_data(&ctx, 1, 40);
  gte_write_data(&ctx, 2, pack(200, -60));
  gte_write_data(&ctx, 3, -90);
  gte_write_data(&ctx, 4, pack(30, 150));
  gte_write_data(&ctx, 5, 220);
  gte_write_data(&ctx, 6, 0x30808080u);
  gte_write_data(&ctx, 8, 0x400);
}

void run_command(benchmark::State& state, uint32_t cmd) {
  CPUState ctx;
  setup(ctx);
  pgxp_set_enabled(state.range(0) != 0);
  for (auto _ : state) {
    gte_execute(&ctx, cmd);
    benchmark::DoNotOptimize(ctx.cop2_data[14]);
  }
  state.SetItemsProcessed(state.iterations());
  pgxp_set_enabled(0);
}

void BM_GteRtpt(benchmark::State& state) {
  run_command(state, 0x30 | (1u << 19));
}
void BM_GteNcdt(benchmark::State& state) {
  run_command(state, 0x16 | (1u << 19));
}
void BM_GteMvmva(benchmark::State& state) {
  run_command(state, 0x12 | (1u << 19));
}  // RT x V0 + TR

void BM_PlainMatrixVector(benchmark::State& state) {
  int16_t m[3][3] = {
      {0x0F80, 0x0100, -0x0100}, {-0x0100, 0x0F80, 0x0080}, {0x0100, -0x0080, 0x0F80}};
  int32_t t[3] = {12, -30, 1000};
  int16_t v[3] = {-120, 80, 40};
  int32_t out[3];
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(v);
    for (int i = 0; i < 3; ++i)
      out[i] = (int32_t)(((int64_t)t[i] * 0x1000 + (int64_t)m[i][0] * v[0] +
                          (int64_t)m[i][1] * v[1] + (int64_t)m[i][2] * v[2]) >>
                         12);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The argument is PGXP off (0) or on (1): RTPT also pushes three precise shadows.
BENCHMARK(BM_GteRtpt)->Arg(0)->Arg(1);
BENCHMARK(BM_GteNcdt)->Arg(0);
BENCHMARK(BM_GteMvmva)->Arg(0);
BENCHMARK(BM_PlainMatrixVector);
