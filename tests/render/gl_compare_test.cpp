// The OpenGL backend at scale 1 against the software rasteriser: the same operations through
// the GPU core's forwarders on each backend, VRAM compared word for word (the OpenGL side read
// back through the debug peek). Fills, copies, uploads and opaque rectangles and sprites must
// be equal; triangles may differ only on pixels next to their edges, and only by a stated
// count.
#include <math.h>

#include <functional>

#include "gl_fixture.h"

namespace {

using Scene = std::function<void()>;

std::vector<uint16_t> run_software(const Scene& scene) {
  gr_set_backend(0);
  gpu_init();
  gr_set_draw_area(0, 0, 1023, 511);
  scene();
  std::vector<uint16_t> out((size_t)1024 * 512);
  memcpy(out.data(), gpu_get_vram_ptr(), out.size() * 2);
  return out;
}

std::vector<uint16_t> run_opengl(const Scene& scene) {
  gr_set_backend(1);
  gpu_init();
  gl_renderer_restage_vram_after_savestate();
  gr_set_draw_area(0, 0, 1023, 511);
  scene();
  std::vector<uint16_t> out((size_t)1024 * 512);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, out.data()), 1);
  return out;
}

struct Diff {
  int64_t count = 0;
  int32_t first_x = -1, first_y = -1;
  uint16_t sw = 0, gl = 0;
};

Diff compare(const std::vector<uint16_t>& sw, const std::vector<uint16_t>& gl) {
  Diff d;
  for (size_t k = 0; k < sw.size(); ++k)
    if (sw[k] != gl[k]) {
      if (d.count++ == 0)
        d.first_x = (int32_t)(k % 1024), d.first_y = (int32_t)(k / 1024), d.sw = sw[k],
        d.gl = gl[k];
    }
  return d;
}

std::string describe(const Diff& d) {
  char buf[128];
  snprintf(buf, sizeof buf, "%lld words differ, first at (%d, %d): software %04X, OpenGL %04X",
           (long long)d.count, d.first_x, d.first_y, d.sw, d.gl);
  return buf;
}

void upload(int32_t x, int32_t y, int32_t w, int32_t h, const std::vector<uint16_t>& px) {
  gr_vram_transfer_in(x, y, w, h, px.data());
}

// A texture pattern without zero words (zero is transparent) and without bit 15.
std::vector<uint16_t> pattern(int32_t w, int32_t h, uint32_t seed) {
  std::vector<uint16_t> t((size_t)w * h);
  uint32_t s = seed;
  for (uint16_t& v : t) {
    s = s * 1103515245u + 12345u;
    v = (uint16_t)(((s >> 8) & 0x7FFF) | 1);
  }
  return t;
}

struct Case {
  const char* name;
  Scene scene;
  // The software rasteriser never stores a texel's bit 15 (it only selects blending); the
  // GPU side keeps it, as the console does, so scenes of flagged texels compare without it.
  uint16_t compare_mask = 0xFFFF;
};

const Case kExact[] = {
    {"fills",
     [] {
       gr_set_draw_area(10, 10, 20, 20);  // fills ignore it
       gr_fill_rect(0, 0, 100, 50, rgb15(31, 0, 7));
       gr_fill_rect(1000, 500, 64, 64, rgb15(3, 17, 29));
       gr_fill_rect(40, 20, 1, 1, rgb15(31, 31, 31));
       gr_fill_rect(200, 100, 2000, 3, rgb15(1, 2, 3));
       for (int c = 0; c < 32; ++c) gr_fill_rect(300 + c * 4, 200, 4, 8, rgb15(c, 31 - c, c / 2));
     }},
    {"uploads",
     [] {
       upload(0, 0, 64, 64, pattern(64, 64, 1));
       std::vector<uint16_t> masked = pattern(32, 8, 2);
       for (size_t i = 0; i < masked.size(); i += 3) masked[i] |= 0x8000;
       upload(500, 300, 32, 8, masked);
       upload(1010, 505, 30, 20, pattern(30, 20, 3));
       for (int i = 0; i < 40; ++i) gr_vram_write(100 + i, 100, (uint16_t)(i * 811));
     }},
    {"copies",
     [] {
       upload(0, 0, 128, 64, pattern(128, 64, 4));
       gr_copy_rect(0, 0, 300, 10, 64, 32);
       gr_copy_rect(40, 10, 30, 5, 40, 30);  // overlapping upwards: row order does not matter
       gr_set_mask_bits(1, 0);
       gr_copy_rect(64, 0, 400, 100, 32, 32);
       gr_set_mask_bits(0, 0);
     }},
    {"flat_rectangles",
     [] {
       gr_draw_flat_rect(5, 5, 50, 30, rgb15(31, 16, 0));
       gr_set_draw_area(20, 0, 80, 511);
       gr_draw_flat_rect(0, 40, 200, 20, rgb15(0, 31, 31));
       gr_set_draw_area(0, 0, 1023, 511);
       gr_set_mask_bits(1, 0);
       gr_draw_flat_rect(100, 100, 16, 16, rgb15(10, 10, 10));
       gr_set_mask_bits(0, 1);
       gr_draw_flat_rect(90, 90, 40, 40, rgb15(20, 0, 20));  // leaves the masked square
       gr_set_mask_bits(0, 0);
     }},
    {"sprites",
     [] {
       // A 15-bit page at (512, 0), an 8-bit page at (640, 0) and a 4-bit page at (768, 0),
       // CLUTs on lines 480 and 481.
       upload(512, 0, 64, 64, pattern(64, 64, 5));
       upload(640, 0, 32, 64, pattern(32, 64, 6));
       upload(768, 0, 16, 64, pattern(16, 64, 7));
       upload(0, 480, 256, 1, pattern(256, 1, 8));
       upload(0, 481, 16, 1, pattern(16, 1, 9));
       const int32_t p15 = 8 | (2 << 7), p8 = 10 | (1 << 7), p4 = 12;
       gr_set_color_modulation(128, 128, 128, 1);
       gr_draw_textured_rect(10, 200, 64, 64, 0, 0, 0, 0, p15);
       gr_draw_textured_rect(80, 200, 50, 40, 7, 3, 0, 480, p8);
       gr_draw_textured_rect(140, 200, 64, 64, 0, 0, 0, 481, p4);
       gr_set_color_modulation(128, 128, 128, 0);  // neutral modulation
       gr_draw_textured_rect(220, 200, 64, 64, 0, 0, 0, 0, p15);
       gr_draw_textured_rect(300, 200, 64, 64, 0, 0, 0, 481, p4);
       gr_set_texture_window(2 | (2 << 5) | (1 << 10) | (1 << 15));
       gr_draw_textured_rect(380, 200, 64, 64, 0, 0, 0, 0, p15);
       gr_set_texture_window(0);
       gr_draw_textured_rect(1000, 300, 40, 20, 250, 0, 0, 0, p15);  // u wraps past 255
     }},
    {"semi_transparent_rectangles",
     [] {
       upload(0, 0, 256, 64, pattern(256, 64, 12));  // drawn-over background, not a fill
       for (int mode = 0; mode < 4; ++mode) {
         gr_set_semi_transparency(1, mode);
         gr_draw_flat_rect(mode * 64, 0, 48, 64, rgb15(9 + mode * 5, 31 - mode * 3, mode * 7));
       }
       gr_set_semi_transparency(0, 0);
     }},
    {"semi_transparent_sprites",
     [] {
       upload(0, 0, 256, 64, pattern(256, 64, 13));
       std::vector<uint16_t> tex = pattern(32, 32, 14);
       for (size_t i = 0; i < tex.size(); i += 2) tex[i] |= 0x8000;
       upload(512, 0, 32, 32, tex);
       gr_set_color_modulation(128, 128, 128, 1);
       for (int mode = 0; mode < 4; ++mode) {
         gr_set_semi_transparency(1, mode);
         gr_draw_textured_rect(mode * 64, 0, 32, 32, 0, 0, 0, 0, 8 | (2 << 7));
       }
       gr_set_semi_transparency(0, 0);
     },
     0x7FFF},
};

class GlEqualsSoftware : public GlTest, public ::testing::WithParamInterface<int> {};

TEST_P(GlEqualsSoftware, WordForWord) {
  const Case& c = kExact[GetParam()];
  const std::vector<uint16_t> sw = run_software(c.scene);
  const std::vector<uint16_t> gl = run_opengl(c.scene);
  int64_t drawn = 0;
  for (uint16_t v : sw) drawn += v != 0;
  EXPECT_GT(drawn, 100) << "the scene draws";
  std::vector<uint16_t> gl_masked = gl, sw_masked = sw;
  for (size_t k = 0; k < gl.size(); ++k)
    gl_masked[k] &= c.compare_mask, sw_masked[k] &= c.compare_mask;
  const Diff d = compare(sw_masked, gl_masked);
  EXPECT_EQ(d.count, 0) << c.name << ": " << describe(d);
}

INSTANTIATE_TEST_SUITE_P(Operations, GlEqualsSoftware,
                         ::testing::Range(0, (int)(sizeof kExact / sizeof kExact[0])),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kExact[info.param].name);
                         });

// ---- Triangles: differences only next to edges ----

struct Tri {
  int32_t x[3], y[3];
};

// Distance from a pixel centre to the nearest edge of the triangle.
double edge_distance(const Tri& t, double px, double py) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double ax = t.x[i], ay = t.y[i], bx = t.x[(i + 1) % 3], by = t.y[(i + 1) % 3];
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    double u = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    u = u < 0 ? 0 : (u > 1 ? 1 : u);
    const double ex = ax + u * dx - px, ey = ay + u * dy - py;
    best = fmin(best, sqrt(ex * ex + ey * ey));
  }
  return best;
}

double perimeter(const Tri& t) {
  double p = 0;
  for (int i = 0; i < 3; ++i) p += hypot(t.x[(i + 1) % 3] - t.x[i], t.y[(i + 1) % 3] - t.y[i]);
  return p;
}

const Tri kTris[] = {
    {{4, 58, 20}, {6, 14, 58}},
    {{100, 300, 150}, {20, 40, 200}},
    {{500, 520, 700}, {300, 450, 310}},
    {{10, 11, 60}, {300, 400, 350}},  // thin
};

// 8 x 8 texel squares of distinct colours: texture coordinates that round differently show
// only where they cross from one square to the next.
std::vector<uint16_t> squares(int32_t w, int32_t h) {
  std::vector<uint16_t> t((size_t)w * h);
  for (int32_t v = 0; v < h; ++v)
    for (int32_t u = 0; u < w; ++u)
      t[(size_t)v * w + u] = rgb15(1 + (u / 8) * 4, 1 + (v / 8) * 4, 9);
  return t;
}

TEST_F(GlTest, TrianglesDifferOnlyOnEdgePixelsAndBoundedly) {
  for (int kind = 0; kind < 2; ++kind) {
    for (const Tri& t : kTris) {
      const Scene scene = [&] {
        if (kind == 0) {
          gr_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], rgb15(31, 20, 5));
        } else {
          upload(512, 0, 64, 64, squares(64, 64));
          gr_set_color_modulation(128, 128, 128, 1);
          gr_draw_textured_triangle(t.x[0], t.y[0], 0, 0, t.x[1], t.y[1], 63, 0, t.x[2], t.y[2], 0,
                                    63, 0, 0, 8 | (2 << 7));
        }
      };
      const std::vector<uint16_t> sw = run_software(scene);
      const std::vector<uint16_t> gl = run_opengl(scene);
      int64_t diffs = 0, interior = 0;
      for (size_t k = 0; k < sw.size(); ++k) {
        if (sw[k] == gl[k]) continue;
        ++diffs;
        const double px = (double)(k % 1024) + 0.5, py = (double)(k / 1024) + 0.5;
        if (kind == 0 && edge_distance(t, px, py) > 1.0) ++interior;
      }
      // Flat: every differing pixel lies within one pixel of an edge, at most one per pixel
      // of perimeter. Textured: the texture coordinates step differently inside as well, at
      // most one word in 25 of the triangle's area plus the perimeter.
      const double area = fabs((double)(t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) -
                               (double)(t.x[2] - t.x[0]) * (t.y[1] - t.y[0])) /
                          2;
      const double bound = kind == 0 ? perimeter(t) : perimeter(t) + area / 25;
      EXPECT_EQ(interior, 0) << "triangle at " << t.x[0] << "," << t.y[0];
      EXPECT_LE((double)diffs, bound)
          << (kind ? "textured" : "flat") << " triangle at " << t.x[0] << "," << t.y[0];
      printf("%s triangle at (%d, %d): %lld words differ (bound %.0f)\n",
             kind ? "textured" : "flat", t.x[0], t.y[0], (long long)diffs, bound);
    }
  }
}

}  // namespace
