// Software rasteriser throughput on 320 x 240 scenes (flat, Gouraud, textured), as triangles
// and pixels per second, beside a plain row-fill loop over the same area in the same run; and
// the same area cleared by a VRAM fill and covered by 8 x 8 textured sprites of each depth.
#include <benchmark/benchmark.h>
#include <string.h>

#include "render/sw_backend.h"

namespace {

uint16_t s_vram[512 * 1024];
constexpr int kW = 320, kH = 240;

void setup() {
  sw_wide_configure(0, 0);
  sw_renderer_set_scale(1);
  sw_renderer_init(s_vram);
  // A 15-bit 64 x 64 texture at page 8 (x 512).
  for (int v = 0; v < 64; ++v)
    for (int u = 0; u < 64; ++u) s_vram[v * 1024 + 512 + u] = (uint16_t)(1 + ((u ^ v) & 0x7FFF));
  // A CLUT of 256 colours at (0, 480), entry 0 transparent.
  for (int i = 0; i < 256; ++i) s_vram[480 * 1024 + i] = (uint16_t)(i * 0x0421u & 0x7FFF);
}

// The scene as a grid of cells, two triangles per cell; cell = 320 / cols pixels.
template <class Draw>
void grid(int cell, Draw&& draw) {
  for (int y = 0; y < kH; y += cell)
    for (int x = 0; x < kW; x += cell) {
      draw(x, y, x + cell, y, x, y + cell);
      draw(x + cell, y, x, y + cell, x + cell, y + cell);
    }
}

void report(benchmark::State& state, int cell) {
  const int64_t tris = 2LL * (kW / cell) * (kH / cell);
  state.counters["triangles_per_s"] =
      benchmark::Counter((double)tris, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pixels_per_s"] =
      benchmark::Counter((double)kW * kH, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RowFillLoop(benchmark::State& state) {
  setup();
  uint16_t c = 1;
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      uint16_t* row = s_vram + (size_t)y * 1024;
      for (int x = 0; x < kW; ++x) row[x] = c;
    }
    benchmark::ClobberMemory();
    c = (uint16_t)((c + 1) & 0x7FFF);
  }
  state.counters["pixels_per_s"] =
      benchmark::Counter((double)kW * kH, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Flat(benchmark::State& state) {
  setup();
  const int cell = (int)state.range(0);
  for (auto _ : state) {
    grid(cell, [](int x0, int y0, int x1, int y1, int x2, int y2) {
      sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, 0x3DEF);
    });
    benchmark::ClobberMemory();
  }
  report(state, cell);
}

void BM_Gouraud(benchmark::State& state) {
  setup();
  const int cell = (int)state.range(0);
  for (auto _ : state) {
    grid(cell, [](int x0, int y0, int x1, int y1, int x2, int y2) {
      sw_draw_gouraud_triangle(x0, y0, 0x001F, x1, y1, 0x03E0, x2, y2, 0x7C00);
    });
    benchmark::ClobberMemory();
  }
  report(state, cell);
}

void BM_Textured(benchmark::State& state) {
  setup();
  const int cell = (int)state.range(0);
  const int span = cell < 64 ? cell : 63;
  for (auto _ : state) {
    grid(cell, [span](int x0, int y0, int x1, int y1, int x2, int y2) {
      const int u0 = x0 == x1 ? 0 : (x0 < x1 ? 0 : span), u1 = x1 > x0 ? span : 0;
      sw_draw_textured_triangle(x0, y0, u0, y0 < y2 ? 0 : span, x1, y1, u1, 0, x2, y2,
                                x2 > x0 ? span : 0, span, 0, 0, 8 | (2 << 7));
    });
    benchmark::ClobberMemory();
  }
  report(state, cell);
}

void BM_FillRect(benchmark::State& state) {
  setup();
  uint16_t c = 1;
  for (auto _ : state) {
    sw_fill_rect(0, 0, kW, kH, c);
    benchmark::ClobberMemory();
    c = (uint16_t)((c + 0x0101) & 0x7FFF);
  }
  state.counters["pixels_per_s"] =
      benchmark::Counter((double)kW * kH, benchmark::Counter::kIsIterationInvariantRate);
}

// 8 x 8 sprites over the scene from the texture page at x 512, tinted; range(0) is the
// depth field of the page: 0 4-bit, 1 8-bit, 2 15-bit.
void BM_TexturedRect(benchmark::State& state) {
  setup();
  const int tpage = 8 | ((int)state.range(0) << 7);
  sw_set_color_modulation(0x80, 0x60, 0x40, 0);
  for (auto _ : state) {
    for (int y = 0; y < kH; y += 8)
      for (int x = 0; x < kW; x += 8)
        sw_draw_textured_rect(x, y, 8, 8, x & 63, y & 63, 0, 480, tpage);
    benchmark::ClobberMemory();
  }
  state.counters["pixels_per_s"] =
      benchmark::Counter((double)kW * kH, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Cells of 16 pixels (600 triangles per frame) and of 80 (24 larger triangles).
BENCHMARK(BM_RowFillLoop);
BENCHMARK(BM_Flat)->Arg(16)->Arg(80);
BENCHMARK(BM_Gouraud)->Arg(16)->Arg(80);
BENCHMARK(BM_Textured)->Arg(16)->Arg(80);
BENCHMARK(BM_FillRect);
BENCHMARK(BM_TexturedRect)->Arg(0)->Arg(1)->Arg(2);
