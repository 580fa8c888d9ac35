// Fills and unfiltered textured rectangles against the plain pixel-by-pixel forms (every
// word wrapped on its own; every texel through texel_fetch and every pixel through
// put_textured): random positions across the VRAM wrap, sizes, colours, texture pages and
// depths, CLUTs at the row's end, windows, modulation, mask bits and semi-transparency, at
// scale 1 and 2. VRAM, the hi-res surface and the dirty rows must come out equal.
#include <random>
#include <vector>

#include "gpu/gpu_dirty.h"
#include "render/sw_internal.h"
#include "sw_fixture.h"

namespace {

using Rng = std::mt19937;

int32_t pick(Rng& g, int32_t lo, int32_t hi) {  // lo..hi inclusive
  return lo + (int32_t)(g() % (uint32_t)(hi - lo + 1));
}
bool chance(Rng& g, int percent) {
  return pick(g, 0, 99) < percent;
}

int64_t wrap_to(int64_t v, int64_t n) {
  const int64_t r = v % n;
  return r < 0 ? r + n : r;
}

// ---- The plain forms ----

void plain_fill(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
  if (!g_vram || w <= 0 || h <= 0) return;
  if (w > 1024) w = 1024;
  if (h > 512) h = 512;
  for (int32_t j = 0; j < h; ++j) {
    uint16_t* row = g_vram + (size_t)((y + j) & 511) * 1024;
    for (int32_t k = 0; k < w; ++k) row[(x + k) & 1023] = colour;
  }
  gpu_vram_dirty_mark_rect(x & 1023, y & 511, w, h);
  if (g_hr) {
    const int64_t s = g_scale;
    const int64_t r0 = (int64_t)(y & 511) * s, c0 = (int64_t)(x & 1023) * s;
    for (int64_t i = 0; i < (int64_t)h * s; ++i) {
      uint16_t* row = g_hr + (size_t)wrap_to(r0 + i, g_hr_h) * (size_t)g_hr_w;
      for (int64_t j = 0; j < (int64_t)w * s; ++j) row[wrap_to(c0 + j, g_hr_w)] = colour;
    }
  }
}

void plain_textured_rect_on(const SwRenderTarget& t, int32_t x, int32_t y, int32_t w, int32_t h,
                            int32_t u, int32_t v, int32_t clut_x, int32_t clut_y, int32_t tpage) {
  if (w <= 0 || h <= 0) return;
  const int64_t bx1 = t.x1 > 0 ? t.x1 : 0, by1 = t.y1 > 0 ? t.y1 : 0;
  const int64_t bx2 = t.x2 < t.w - 1 ? t.x2 : t.w - 1, by2 = t.y2 < t.h - 1 ? t.y2 : t.h - 1;
  const int32_t s = t.scale;
  for (int64_t i = 0; i < h; ++i) {
    if (y + i < by1 || y + i > by2) continue;
    for (int64_t j = 0; j < w; ++j) {
      if (x + j < bx1 || x + j > bx2) continue;
      const uint16_t texel = texel_fetch((int32_t)((u + j / s) & 0xFF),
                                         (int32_t)((v + i / s) & 0xFF), tpage, clut_x, clut_y);
      put_textured(t, (int32_t)(x + j), (int32_t)(y + i), texel, g_mod_r, g_mod_g, g_mod_b,
                   g_raw_texture != 0);
    }
  }
}

// The drawing of sw_draw_textured_rect with no wide surface: VRAM, then the hi-res surface.
void plain_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                         int32_t clut_x, int32_t clut_y, int32_t tpage) {
  plain_textured_rect_on(sw_target_vram(), x, y, w, h, u, v, clut_x, clut_y, tpage);
  SwRenderTarget t;
  const int32_t s = g_scale;
  if (sw_target_hires(&t))
    plain_textured_rect_on(t, x * s, y * s, w * s, h * s, u, v, clut_x, clut_y, tpage);
}

// ---- Random cases ----

struct Case {
  bool fill;
  int32_t x, y, w, h;
  uint16_t colour;
  int32_t u, v, clut_x, clut_y, tpage;
  int32_t semi, mode, mask_set, mask_check;
  uint32_t window;
  int32_t mod_r, mod_g, mod_b, raw;
  int32_t area[4];
};

Case random_case(Rng& g) {
  Case c{};
  c.fill = chance(g, 35);
  c.w = chance(g, 10) ? pick(g, 0, 1300) : pick(g, 1, 64);
  c.h = chance(g, 10) ? pick(g, 0, 700) : pick(g, 1, 64);
  if (c.fill) {
    c.x = pick(g, -1200, 2200);
    c.y = pick(g, -700, 1100);
  } else {
    c.x = pick(g, -80, 1100);
    c.y = pick(g, -80, 560);
  }
  static const uint16_t k_colours[] = {0x0000, 0x8000, 0x7FFF, 0x1F1F, 0xFFFF};
  c.colour = chance(g, 40) ? k_colours[pick(g, 0, 4)] : (uint16_t)g();
  c.u = pick(g, 0, 255);
  c.v = pick(g, 0, 255);
  c.clut_x = chance(g, 30) ? pick(g, 1000, 1023) : pick(g, 0, 1023) & ~15;
  c.clut_y = pick(g, 0, 511);
  c.tpage = pick(g, 0, 0x1FF);
  c.semi = chance(g, 40);
  c.mode = pick(g, 0, 3);
  c.mask_set = chance(g, 25);
  c.mask_check = chance(g, 25);
  c.window = chance(g, 25) ? (uint32_t)g() & 0xFFFFF : 0;
  c.mod_r = pick(g, 0, 255), c.mod_g = pick(g, 0, 255), c.mod_b = pick(g, 0, 255);
  if (chance(g, 30)) c.mod_r = c.mod_g = c.mod_b = 0x80;
  c.raw = chance(g, 40);
  if (chance(g, 50)) {
    c.area[0] = 0, c.area[1] = 0, c.area[2] = 1023, c.area[3] = 511;
  } else {
    c.area[0] = pick(g, 0, 600), c.area[1] = pick(g, 0, 300);
    c.area[2] = pick(g, c.area[0], 1023), c.area[3] = pick(g, c.area[1], 511);
  }
  // Sometimes drawn over its own texture page or CLUT.
  if (!c.fill && chance(g, 15)) {
    c.x = (c.tpage & 15) * 64 + pick(g, -8, 8);
    c.y = ((c.tpage & 0x10) ? 256 : 0) + c.v + pick(g, -8, 8);
  } else if (!c.fill && chance(g, 10)) {
    c.x = c.clut_x + pick(g, -8, 8);
    c.y = c.clut_y;
  }
  return c;
}

void apply_settings(const Case& c) {
  sw_set_semi_transparency(c.semi, c.mode);
  sw_set_mask_bits(c.mask_set, c.mask_check);
  sw_set_texture_window(c.window);
  sw_set_color_modulation(c.mod_r, c.mod_g, c.mod_b, c.raw);
  sw_set_draw_area(c.area[0], c.area[1], c.area[2], c.area[3]);
}

void random_vram(Rng& g) {
  uint16_t* v = test_vram();
  for (size_t k = 0; k < 1024 * 512; ++k) {
    const uint32_t r = g();
    v[k] = (r & 0x70000) == 0 ? 0 : (uint16_t)r;  // one word in eight transparent
  }
  if (g_hr)
    for (size_t k = 0; k < (size_t)g_hr_w * (size_t)g_hr_h; ++k) g_hr[k] = (uint16_t)g();
}

struct Surfaces {
  std::vector<uint16_t> vram, hr;
  std::vector<uint64_t> dirty;
};

Surfaces take() {
  Surfaces s;
  s.vram.assign(test_vram(), test_vram() + 1024 * 512);
  if (g_hr) s.hr.assign(g_hr, g_hr + (size_t)g_hr_w * (size_t)g_hr_h);
  s.dirty.assign(gpu_vram_dirty_mask(), gpu_vram_dirty_mask() + 8);
  return s;
}

void put_back(const Surfaces& s) {
  memcpy(test_vram(), s.vram.data(), s.vram.size() * sizeof(uint16_t));
  if (g_hr) memcpy(g_hr, s.hr.data(), s.hr.size() * sizeof(uint16_t));
  gpu_vram_dirty_clear();
}

void draw(const Case& c, bool plain) {
  if (c.fill) {
    (plain ? plain_fill : sw_fill_rect)(c.x, c.y, c.w, c.h, c.colour);
  } else {
    (plain ? plain_textured_rect : sw_draw_textured_rect)(c.x, c.y, c.w, c.h, c.u, c.v, c.clut_x,
                                                          c.clut_y, c.tpage);
  }
}

class SwRectDiff : public SwTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    SwTest::SetUp();
    sw_renderer_set_scale(GetParam());
    gpu_vram_dirty_set_tracking(1);
  }
  void TearDown() override {
    gpu_vram_dirty_set_tracking(0);
    SwTest::TearDown();
  }
};

TEST_P(SwRectDiff, RandomFillsAndRectsDrawLikeThePlainForms) {
  Rng g(0x5EED + (uint32_t)GetParam());
  const int rounds = GetParam() == 1 ? 12 : 3, per_round = GetParam() == 1 ? 150 : 60;
  int64_t changed = 0;
  for (int round = 0; round < rounds; ++round) {
    random_vram(g);
    gpu_vram_dirty_clear();
    // A run of primitives on one picture, so that each draws over what the last left.
    for (int k = 0; k < per_round; ++k) {
      const Case c = random_case(g);
      apply_settings(c);
      const Surfaces before = take();
      gpu_vram_dirty_clear();
      draw(c, true);
      const Surfaces expect = take();
      put_back(before);
      draw(c, false);
      const Surfaces got = take();
      ASSERT_TRUE(got.vram == expect.vram)
          << "round " << round << " primitive " << k << (c.fill ? " fill" : " rect") << " at "
          << c.x << "," << c.y << " " << c.w << "x" << c.h << " tpage " << std::hex << c.tpage;
      ASSERT_TRUE(got.hr == expect.hr) << "hi-res surface, round " << round << " primitive " << k;
      ASSERT_EQ(got.dirty, expect.dirty) << "dirty rows, round " << round << " primitive " << k;
      for (size_t i = 0; i < expect.vram.size(); ++i) changed += expect.vram[i] != before.vram[i];
    }
  }
  EXPECT_GT(changed, 50000) << "the cases must draw";
}

INSTANTIATE_TEST_SUITE_P(Scale, SwRectDiff, ::testing::Values(1, 2));

}  // namespace
