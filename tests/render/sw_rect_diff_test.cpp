// Fills and unfiltered textured rectangles against the plain pixel-by-pixel forms (every
// word wrapped on its own; every texel through texel_fetch and every pixel through
// put_textured): random positions across the VRAM wrap, sizes, colours, texture pages and
// depths, CLUTs at the row's end, windows, modulation, mask bits and semi-transparency, at
// scale 1 and 2. VRAM, the hi-res surface and the dirty rows must come out equal.
#include <algorithm>
#include <random>
#include <vector>

#include "gpu/gpu_dirty.h"
#include "render/sw_internal.h"
#include "sw_fixture.h"

namespace {

using Rng = std::mt19937;

// Needs hi >= lo, since hi == lo - 1 would divide by zero. pick(g, -8, 8) takes g() modulo 17 and
// shifts it down by 8. Each call consumes one number from the generator, so adding or reordering
// calls changes every later case of a seed.
int32_t pick(Rng& g, int32_t lo, int32_t hi) {  // lo..hi inclusive
  return lo + (int32_t)(g() % (uint32_t)(hi - lo + 1));
}
bool chance(Rng& g, int percent) {
  return pick(g, 0, 99) < percent;
}

// The remainder of a negative number is negative in C++, so n is added back: -3 with n = 1024
// gives 1021.
int64_t wrap_to(int64_t v, int64_t n) {
  const int64_t r = v % n;
  return r < 0 ? r + n : r;
}

// ---- The plain forms ----

void plain_fill(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
  // An empty fill returns before the dirty mark as well, so it leaves no rows marked.
  if (!g_vram || w <= 0 || h <= 0) return;
  // Beyond a full row or column the fill would only rewrite the same words, so the size is capped,
  // which also keeps the dirty rectangle within VRAM's size.
  if (w > 1024) w = 1024;
  if (h > 512) h = 512;
  // Masking each coordinate on its own handles both negative starts and runs past the edge: y = -1
  // gives row 511, and the next j gives row 0.
  for (int32_t j = 0; j < h; ++j) {
    uint16_t* row = g_vram + (size_t)((y + j) & 511) * 1024;
    for (int32_t k = 0; k < w; ++k) row[(x + k) & 1023] = colour;
  }
  // Only the origin is wrapped here; a rectangle that runs past the last row is passed on as it
  // is.
  gpu_vram_dirty_mark_rect(x & 1023, y & 511, w, h);
  if (g_hr) {
    const int64_t s = g_scale;
    // The origin is wrapped in VRAM units first and scaled afterwards, then each hi-res pixel
    // wraps again. With x = -1 and scale 2, c0 is 2046, so on a surface 2048 wide a two-word fill
    // covers columns 2046, 2047, 0 and 1.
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
  // The clip box is the target's drawing area cut to the surface, with both ends inclusive. Unlike
  // fills, rectangles are clipped at the edges and do not wrap.
  const int64_t bx1 = t.x1 > 0 ? t.x1 : 0, by1 = t.y1 > 0 ? t.y1 : 0;
  const int64_t bx2 = t.x2 < t.w - 1 ? t.x2 : t.w - 1, by2 = t.y2 < t.h - 1 ? t.y2 : t.h - 1;
  const int32_t s = t.scale;
  // Pixels go row by row, left to right, and each texel is fetched just before its pixel is
  // written. A rectangle lying over its own texture or CLUT therefore reads words it has already
  // changed, and the fast code must give the same result.
  for (int64_t i = 0; i < h; ++i) {
    if (y + i < by1 || y + i > by2) continue;
    for (int64_t j = 0; j < w; ++j) {
      if (x + j < bx1 || x + j > bx2) continue;
      // Each texel covers s target pixels in both directions: at scale 2, j = 0 and 1 read u, j =
      // 2 and 3 read u + 1. The mask wraps inside the 256-texel page, so u = 250 at the tenth
      // texel further reads 4.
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
  // The order matters when the rectangle covers its own texture: the hi-res pass samples VRAM as
  // this pass left it.
  plain_textured_rect_on(sw_target_vram(), x, y, w, h, u, v, clut_x, clut_y, tpage);
  SwRenderTarget t;
  const int32_t s = g_scale;
  if (sw_target_hires(&t))
    plain_textured_rect_on(t, x * s, y * s, w * s, h * s, u, v, clut_x, clut_y, tpage);
}

// ---- Random cases ----

struct Case {
  // Chooses between the two primitives: colour is used by fills only, while the texture fields
  // below it are used by rectangles only.
  bool fill;
  int32_t x, y, w, h;
  uint16_t colour;
  int32_t u, v, clut_x, clut_y, tpage;
  int32_t semi, mode, mask_set, mask_check;
  // Four 5-bit fields from the low end: u mask, v mask, u offset, v offset.
  uint32_t window;
  int32_t mod_r, mod_g, mod_b, raw;
  // Left, top, right and bottom, all inclusive.
  int32_t area[4];
};

// Builds one primitive with its settings from the generator alone, so a seed repeats the same run.
// The percentages steer towards inputs a uniform pick would seldom reach, such as wrapped CLUTs,
// neutral modulation and self-overlap.
Case random_case(Rng& g) {
  Case c{};
  c.fill = chance(g, 35);
  // The rare wide range includes 0, an empty primitive, and sizes above VRAM's own 1024 x 512; the
  // usual range keeps most cases small and quick.
  c.w = chance(g, 10) ? pick(g, 0, 1300) : pick(g, 1, 64);
  c.h = chance(g, 10) ? pick(g, 0, 700) : pick(g, 1, 64);
  // Fills wrap, so they start up to more than a whole VRAM away on either side. Rectangles clip,
  // so they stay near the edges, where part of them can still show.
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
  // Starts are usually multiples of 16. The other range lets a 16-entry CLUT run off the row: from
  // 1008 it ends exactly at column 1023, from 1009 on it passes it.
  c.clut_x = chance(g, 30) ? pick(g, 1000, 1023) : pick(g, 0, 1023) & ~15;
  c.clut_y = pick(g, 0, 511);
  c.tpage = pick(g, 0, 0x1FF);
  c.semi = chance(g, 40);
  c.mode = pick(g, 0, 3);
  c.mask_set = chance(g, 25);
  c.mask_check = chance(g, 25);
  // Zero means no window, the usual case.
  c.window = chance(g, 25) ? (uint32_t)g() & 0xFFFFF : 0;
  c.mod_r = pick(g, 0, 255), c.mod_g = pick(g, 0, 255), c.mod_b = pick(g, 0, 255);
  if (chance(g, 30)) c.mod_r = c.mod_g = c.mod_b = 0x80;
  c.raw = chance(g, 40);
  if (chance(g, 50)) {
    c.area[0] = 0, c.area[1] = 0, c.area[2] = 1023, c.area[3] = 511;
  } else {
    c.area[0] = pick(g, 0, 600), c.area[1] = pick(g, 0, 300);
    // The far corner is picked from the near one upwards, so the area is never inverted and pick
    // never gets an empty range.
    c.area[2] = pick(g, c.area[0], 1023), c.area[3] = pick(g, c.area[1], 511);
  }
  // Sometimes drawn over its own texture page or CLUT.
  if (!c.fill && chance(g, 15)) {
    // The low four page bits count steps of 64 words and bit 4 selects the lower half: page 0x1A
    // starts at (640, 256). Adding v puts the rectangle within 8 rows of the texture row it reads
    // first.
    c.x = (c.tpage & 15) * 64 + pick(g, -8, 8);
    c.y = ((c.tpage & 0x10) ? 256 : 0) + c.v + pick(g, -8, 8);
  } else if (!c.fill && chance(g, 10)) {
    c.x = c.clut_x + pick(g, -8, 8);
    c.y = c.clut_y;
  }
  return c;
}

// Sets renderer state that both forms read, so one call before the pair of draws serves both.
void apply_settings(const Case& c) {
  sw_set_semi_transparency(c.semi, c.mode);
  sw_set_mask_bits(c.mask_set, c.mask_check);
  sw_set_texture_window(c.window);
  sw_set_color_modulation(c.mod_r, c.mod_g, c.mod_b, c.raw);
  sw_set_draw_area(c.area[0], c.area[1], c.area[2], c.area[3]);
}

// The zero test looks at bits 16 .. 18, which are not part of the stored word, so it does not skew
// the remaining values.
void random_vram(Rng& g) {
  uint16_t* v = test_vram();
  for (size_t k = 0; k < 1024 * 512; ++k) {
    const uint32_t r = g();
    v[k] = (r & 0x70000) == 0 ? 0 : (uint16_t)r;  // one word in eight transparent
  }
  // The hi-res surface gets values unrelated to VRAM, so a pass that wrongly copied from VRAM, or
  // skipped pixels, would show.
  if (g_hr)
    for (size_t k = 0; k < (size_t)g_hr_w * (size_t)g_hr_h; ++k) g_hr[k] = (uint16_t)g();
}

// A snapshot of everything a primitive may change. hr stays empty without a hi-res surface; dirty
// holds 8 x 64 bits, one for each of the 512 rows.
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

// Restores the pixels but clears the dirty rows instead of restoring them, so the next draw's
// marks stand alone. The snapshot must come from the current scale, because the hi-res copy uses
// the snapshot's size.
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

// Runs the random comparison once per scale, with dirty tracking on so that the row masks can be
// compared.
class SwRectDiff : public SwTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    // The base must run first: it sets scale 1 and hands over VRAM, which would undo the
    // parameter's scale.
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
  // A fixed seed per scale, so a failing round and primitive number can be reached again.
  Rng g(0x5EED + (uint32_t)GetParam());
  // Scale 1 runs 12 x 150 = 1800 primitives, scale 2 only 3 x 60 = 180, as each one copies and
  // compares whole surfaces and the hi-res surface is larger.
  const int rounds = GetParam() == 1 ? 12 : 3, per_round = GetParam() == 1 ? 150 : 60;
  int64_t changed = 0;
  for (int round = 0; round < rounds; ++round) {
    random_vram(g);
    gpu_vram_dirty_clear();
    // A run of primitives on one picture, so that each draws over what the last left.
    for (int k = 0; k < per_round; ++k) {
      const Case c = random_case(g);
      apply_settings(c);
      // Both forms must start from the same picture: snapshot, draw the plain form, keep its
      // result, rewind, draw the renderer's form. What that last draw leaves is the start of the
      // next primitive.
      const Surfaces before = take();
      gpu_vram_dirty_clear();
      draw(c, true);
      const Surfaces expect = take();
      put_back(before);
      draw(c, false);
      const Surfaces got = take();
      // Comparing inside ASSERT_TRUE keeps the pixel vectors out of the message, which names the
      // primitive instead.
      ASSERT_TRUE(got.vram == expect.vram)
          << "round " << round << " primitive " << k << (c.fill ? " fill" : " rect") << " at "
          << c.x << "," << c.y << " " << c.w << "x" << c.h << " tpage " << std::hex << c.tpage;
      ASSERT_TRUE(got.hr == expect.hr) << "hi-res surface, round " << round << " primitive " << k;
      ASSERT_EQ(got.dirty, expect.dirty) << "dirty rows, round " << round << " primitive " << k;
      // Counts words the plain form really altered. Without it, cases that were all clipped or
      // empty would pass by comparing nothing.
      for (size_t i = 0; i < expect.vram.size(); ++i) changed += expect.vram[i] != before.vram[i];
    }
  }
  EXPECT_GT(changed, 50000) << "the cases must draw";
}

INSTANTIATE_TEST_SUITE_P(Scale, SwRectDiff, ::testing::Values(1, 2));

// ---- The row-wise rectangle form against the plain one, case by case ----

struct RowCase {
  // One named rectangle with the settings it is drawn under, and whether the row-wise form is
  // expected to accept it.
  const char* what;
  int32_t x, y, w, h, u, v, clut_x, clut_y, tpage;
  int32_t semi;  // -1 off, else the mode
  int32_t mask;  // 1 set, 2 check
  uint32_t window;
  int32_t mod, raw;  // mod: one modulation byte for all three channels
  bool boxed;        // the drawing area is (100, 50)..(299, 199), else all of VRAM
  bool row_wise;     // the row-wise form takes the rectangle
};

// Bits 7 and 8 of the texture page word, combined with the page number by OR in the table.
constexpr int32_t k4 = 0, k8 = 1 << 7, k15 = 2 << 7, k15b = 3 << 7;  // depth fields

// Overlap counts per row: a case is refused when a drawn row covers words of the texture row it is
// reading, or of the CLUT. The 4-bit 1023x511 case crosses its page at (64, 256), yet row 256
// reads v 128, which is VRAM row 384, and no row ever reads itself, so it is accepted. One column
// decides the edges: from x = 600, width 41 ends on column 640, the CLUT's first word.
const RowCase kRowCases[] = {
    {"4-bit glyph, tinted", 40, 60, 8, 8, 16, 8, 640, 32, 10 | k4, -1, 0, 0, 0x60, 0, false, true},
    {"4-bit, raw", 40, 60, 24, 16, 0, 0, 640, 32, 10 | k4, -1, 0, 0, 0x60, 1, false, true},
    {"4-bit, neutral modulation", 40, 60, 24, 16, 0, 0, 640, 32, 10 | k4, -1, 0, 0, 0x80, 0, false,
     true},
    {"4-bit, CLUT at the row's end", 40, 60, 17, 9, 5, 3, 1008, 300, 10 | k4, -1, 0, 0, 0x50, 0,
     false, true},
    {"4-bit, CLUT wrapping the row", 40, 60, 17, 9, 5, 3, 1020, 300, 10 | k4, -1, 0, 0, 0x50, 0,
     false, true},
    {"4-bit, odd start, u wrapping", 40, 60, 61, 5, 227, 250, 0, 480, 15 | k4, -1, 0, 0, 0x90, 0,
     false, true},
    {"4-bit, lower page, mask set", 500, 20, 33, 12, 7, 100, 16, 400, 0x13 | k4, -1, 1, 0, 0x70, 0,
     false, true},
    {"4-bit, window on v only", 40, 60, 30, 30, 0, 0, 640, 32, 10 | k4, -1, 0, 0x1F << 5 | 3 << 15,
     0x70, 0, false, true},
    {"4-bit, window on u", 40, 60, 30, 30, 0, 0, 640, 32, 10 | k4, -1, 0, 0x1F | 3 << 10, 0x70, 0,
     false, false},
    {"4-bit, mask check", 40, 60, 24, 16, 0, 0, 640, 32, 10 | k4, -1, 2, 0, 0x60, 0, false, false},
    {"4-bit, semi mode 0", 40, 60, 24, 16, 0, 0, 640, 32, 10 | k4, 0, 0, 0, 0x60, 0, false, false},
    {"4-bit, semi mode 1", 40, 60, 24, 16, 0, 0, 640, 32, 10 | k4, 1, 1, 0, 0x60, 0, false, false},
    {"4-bit, semi mode 2", 40, 60, 24, 16, 0, 0, 640, 32, 10 | k4, 2, 0, 0, 0x60, 1, false, false},
    {"4-bit, semi mode 3", 40, 60, 24, 16, 0, 0, 640, 32, 10 | k4, 3, 2, 0, 0x80, 0, false, false},
    {"4-bit, 1x1", 0, 0, 1, 1, 1, 1, 640, 32, 10 | k4, -1, 0, 0, 0x60, 0, false, true},
    {"4-bit, 1023x511", 0, 0, 1023, 511, 0, 128, 48, 511, 0x11 | k4, -1, 0, 0, 0x60, 0, false,
     true},
    {"4-bit, clipped on all four edges", 90, 40, 220, 170, 3, 0, 640, 32, 10 | k4, -1, 0, 0, 0x60,
     0, true, true},
    {"4-bit, clipped left and top", 95, 45, 10, 10, 0, 0, 640, 32, 10 | k4, -1, 0, 0, 0x60, 0, true,
     true},
    {"4-bit, clipped right and bottom", 295, 195, 10, 10, 0, 0, 640, 32, 10 | k4, -1, 0, 0, 0x60, 0,
     true, true},
    {"4-bit, over its own texture row", 640, 10, 40, 4, 0, 10, 0, 480, 10 | k4, -1, 0, 0, 0x60, 0,
     false, false},
    {"4-bit, over its own CLUT", 636, 32, 40, 4, 0, 0, 640, 32, 10 | k4, -1, 0, 0, 0x60, 0, false,
     false},
    {"4-bit, on the CLUT row beside the CLUT", 0, 30, 40, 4, 0, 0, 640, 32, 10 | k4, -1, 0, 0, 0x60,
     0, false, true},
    {"4-bit, on the CLUT row up to the CLUT", 600, 30, 41, 4, 0, 40, 640, 32, 10 | k4, -1, 0, 0,
     0x60, 0, false, false},
    {"4-bit, CLUT wrapping onto the row's start", 0, 30, 2, 4, 0, 40, 1020, 32, 10 | k4, -1, 0, 0,
     0x60, 0, false, false},
    {"4-bit, on its texture rows beside the page", 100, 16, 120, 8, 0, 16, 640, 32, 10 | k4, -1, 0,
     0, 0x60, 0, false, true},
    {"4-bit, on its texture rows up to the page", 600, 16, 41, 8, 0, 16, 640, 32, 10 | k4, -1, 0, 0,
     0x60, 0, false, false},
    {"8-bit", 40, 60, 24, 16, 0, 0, 256, 480, 8 | k8, -1, 0, 0, 0x80, 1, false, false},
    {"15-bit sprite, raw", 40, 60, 32, 32, 0, 0, 0, 0, 11 | k15, -1, 0, 0, 0x80, 1, false, true},
    {"15-bit, neutral modulation", 40, 60, 31, 7, 1, 0, 0, 0, 11 | k15, -1, 0, 0, 0x80, 0, false,
     true},
    {"15-bit, tinted", 40, 60, 31, 7, 1, 0, 0, 0, 11 | k15, -1, 0, 0, 0x60, 0, false, false},
    {"15-bit, raw, mask set", 40, 60, 33, 9, 2, 5, 0, 0, 11 | k15, -1, 1, 0, 0x80, 1, false, true},
    {"15-bit, last page wrapping VRAM", 10, 300, 200, 3, 40, 9, 0, 0, 15 | k15, -1, 0, 0, 0x80, 1,
     false, true},
    {"15-bit, u wrapping the page", 10, 300, 77, 3, 230, 9, 0, 0, 12 | k15, -1, 0, 0, 0x80, 1,
     false, true},
    {"15-bit, 1023 wide from the last page", 0, 300, 1023, 2, 77, 9, 0, 0, 15 | k15, -1, 0, 0, 0x80,
     1, false, true},
    {"15-bit, 1x1", 10, 300, 1, 1, 0, 0, 0, 0, 12 | k15, -1, 0, 0, 0x80, 1, false, true},
    {"15-bit, 1023x511", 0, 0, 1023, 511, 0, 128, 0, 0, 0x10 | k15, -1, 0, 0, 0x80, 1, false, true},
    {"15-bit, semi", 40, 60, 32, 32, 0, 0, 0, 0, 11 | k15, 1, 0, 0, 0x80, 1, false, false},
    {"15-bit, over its own texture row", 700, 5, 32, 3, 0, 5, 0, 0, 11 | k15, -1, 0, 0, 0x80, 1,
     false, false},
    {"15-bit, on its texture row beside the page", 0, 5, 704, 3, 0, 5, 0, 0, 11 | k15, -1, 0, 0,
     0x80, 1, false, true},
    {"15-bit, page wrapping onto the row's start", 0, 5, 1, 3, 0, 5, 0, 0, 15 | k15, -1, 0, 0, 0x80,
     1, false, false},
    {"15-bit, beside a page wrapping the row", 192, 5, 768, 3, 0, 5, 0, 0, 15 | k15, -1, 0, 0, 0x80,
     1, false, true},
    {"depth 3 reads like 15-bit", 40, 60, 19, 6, 3, 3, 0, 0, 11 | k15b, -1, 0, 0, 0x80, 1, false,
     true},
};

// Leaves the scale to each test, and adds dirty tracking and a way to apply a table row's
// settings.
class SwRectRows : public SwTest {
 protected:
  void SetUp() override {
    SwTest::SetUp();
    gpu_vram_dirty_set_tracking(1);
  }
  void TearDown() override {
    gpu_vram_dirty_set_tracking(0);
    SwTest::TearDown();
  }

  // Sets every option, including the full drawing area, so nothing carries over from the case
  // before. A semi of -1 turns blending off and passes mode 0; mask 2 splits into set 0, check 1.
  static void apply(const RowCase& c) {
    sw_set_semi_transparency(c.semi >= 0, c.semi >= 0 ? c.semi : 0);
    sw_set_mask_bits(c.mask & 1, c.mask >> 1);
    sw_set_texture_window(c.window);
    sw_set_color_modulation(c.mod, c.mod, c.mod, c.raw);
    if (c.boxed)
      sw_set_draw_area(100, 50, 299, 199);
    else
      sw_set_draw_area(0, 0, 1023, 511);
  }
};

// Called on its own, the row-wise form takes exactly the cases it is meant for, leaves VRAM
// as it was for the others, and draws what the plain form draws; through the renderer every
// case draws like the plain form, at scale 1 and 2 (where the hi-res pass takes the
// per-pixel loop), with a CLUT cached from the case before.
TEST_F(SwRectRows, EachCaseDrawsLikeThePlainForm) {
  Rng g(0xC1A7);
  random_vram(g);
  for (const RowCase& c : kRowCases) {
    SCOPED_TRACE(c.what);
    // The previous case ended at scale 2.
    sw_renderer_set_scale(1);
    apply(c);
    const Surfaces before = take();
    gpu_vram_dirty_clear();
    plain_textured_rect(c.x, c.y, c.w, c.h, c.u, c.v, c.clut_x, c.clut_y, c.tpage);
    const Surfaces expect = take();
    put_back(before);
    // Differs from before only in its dirty rows, which put_back has cleared; a refused call is
    // compared with this state.
    const Surfaces start = take();

    const SwRenderTarget t = sw_target_vram();
    // The row-wise form takes half-open ranges relative to the rectangle, while the drawing area
    // is inclusive, hence the + 1. For the case clipped on all four edges, y = 40 and h = 170
    // against rows 50 .. 199 give i0 = 10 and i1 = 160; the columns give 10 and 210.
    const int64_t i0 = std::max<int64_t>(0, t.y1 - c.y),
                  i1 = std::min<int64_t>(c.h, t.y2 - c.y + 1);
    const int64_t j0 = std::max<int64_t>(0, t.x1 - c.x),
                  j1 = std::min<int64_t>(c.w, t.x2 - c.x + 1);
    // A case clipped away entirely would compare nothing.
    ASSERT_LT(i0, i1);
    ASSERT_LT(j0, j1);
    const bool took =
        sw_textured_rect_fast(t, c.x, c.y, i0, i1, j0, j1, c.u, c.v, c.clut_x, c.clut_y, c.tpage);
    EXPECT_EQ(took, c.row_wise);
    const Surfaces got = take();
    // A refusal must come before the first write, as the rectangle then still has to be drawn per
    // pixel from unchanged VRAM.
    EXPECT_TRUE(got.vram == (took ? expect.vram : start.vram));
    EXPECT_EQ(got.dirty, took ? expect.dirty : start.dirty);
    put_back(before);

    // Same rectangle again from the restored picture, now through the renderer, which has to
    // choose the form itself.
    sw_draw_textured_rect(c.x, c.y, c.w, c.h, c.u, c.v, c.clut_x, c.clut_y, c.tpage);
    EXPECT_TRUE(take().vram == expect.vram);
    EXPECT_EQ(take().dirty, expect.dirty);

    sw_renderer_set_scale(2);
    apply(c);
    // Comes after the scale change so that the hi-res surface is filled too. It also puts new
    // words under the same CLUT position, so colours cached at scale 1 would be wrong here.
    random_vram(g);
    const Surfaces before2 = take();
    plain_textured_rect(c.x, c.y, c.w, c.h, c.u, c.v, c.clut_x, c.clut_y, c.tpage);
    const Surfaces expect2 = take();
    put_back(before2);
    sw_draw_textured_rect(c.x, c.y, c.w, c.h, c.u, c.v, c.clut_x, c.clut_y, c.tpage);
    const Surfaces got2 = take();
    EXPECT_TRUE(got2.vram == expect2.vram) << "scale 2";
    EXPECT_TRUE(got2.hr == expect2.hr) << "scale 2, hi-res surface";
  }
}

// The cached CLUT answers only for the CLUT words and settings it was made from: a CLUT
// rewritten between two rectangles, or a new tint or mask setting, draws the new colours.
TEST_F(SwRectRows, CachedClutFollowsTheClutAndTheSettings) {
  // Entry k has red k and blue k, so entry 1 is 0x0401 and entry 2 is 0x0802; entry 0 is the
  // transparent word.
  for (int k = 0; k < 16; ++k) px(640 + k, 32) = (uint16_t)(k ? 0x0400 * k + k : 0);
  for (int u = 0; u < 4; ++u) px(700 + u, 100) = 0x3210;  // texels 0, 1, 2, 3 in turn
  const int32_t tpage = 10 | k4;  // x 640: the texture at (700, 100) is its u 240..255, v 100
  sw_set_color_modulation(0x80, 0x80, 0x80, 0);
  // Each step draws to a row of its own, so earlier results stay in VRAM to compare with.
  auto draw_row = [&](int32_t y) { sw_draw_textured_rect(0, y, 16, 1, 240, 100, 640, 32, tpage); };
  draw_row(200);
  EXPECT_EQ(px(1, 200), 0x0401);
  EXPECT_EQ(px(0, 200), 0) << "entry 0 leaves the pixel";
  // Written straight to memory with no renderer call to announce it, so only a check of the CLUT
  // words themselves can notice.
  px(641, 32) = 0x1234;
  draw_row(201);
  EXPECT_EQ(px(1, 201), 0x1234);
  sw_set_color_modulation(0x40, 0x40, 0x40, 0);
  draw_row(202);
  // 0x40 is half of the neutral 0x80, so each channel halves, rounding down: 0x1234 has channels
  // 20, 17 and 4, which become 10, 8 and 2, or 0x090A.
  EXPECT_EQ(px(1, 202), 0x0000 | (0x1234 & 31) >> 1 | (((0x1234 >> 5) & 31) >> 1) << 5 |
                            (((0x1234 >> 10) & 31) >> 1) << 10);
  sw_set_mask_bits(1, 0);
  draw_row(203);
  EXPECT_EQ(px(1, 203), px(1, 202) | 0x8000);
  // Entry 2 was never rewritten: channels 2, 0 and 2 halve to 1, 0 and 1, and the mask bit makes
  // 0x8401.
  EXPECT_EQ(px(2, 203), (0x0802 & 31) >> 1 | (((0x0802 >> 5) & 31) >> 1) << 5 |
                            (((0x0802 >> 10) & 31) >> 1) << 10 | 0x8000);
}

}  // namespace
