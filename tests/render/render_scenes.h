// The small reference scenes of tests/render, sent through the GPU's GP0 port: each lives in
// VRAM (0, 0) .. (63, 63). The software pictures of them are the PNGs in reference/.
#pragma once

#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "gpu/gpu.h"

namespace render_scenes {

constexpr int kSize = 64;

inline uint32_t xy(int x, int y) {
  return ((uint32_t)(y & 0xFFFF) << 16) | (uint32_t)(x & 0xFFFF);
}

inline uint32_t uv(int u, int v, uint32_t high) {
  return (high << 16) | ((uint32_t)v << 8) | (uint32_t)u;
}

inline void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

// CPU-to-VRAM upload of w x h words.
inline void upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels) {
  gp0({0xA0000000u, xy(x, y), xy(w, h)});
  for (size_t k = 0; k < pixels.size(); k += 2) {
    const uint32_t lo = pixels[k], hi = k + 1 < pixels.size() ? pixels[k + 1] : 0;
    gpu_write_gp0(lo | (hi << 16));
  }
}

inline uint16_t rgb15(int r, int g, int b) {
  return (uint16_t)(r | (g << 5) | (b << 10));
}

// A 16 x 16 15-bit texture at (512, 0), texture page 8: a four-colour checkerboard of 4 x 4
// squares with a white border.
inline void upload_texture15() {
  std::vector<uint16_t> t(16 * 16);
  const uint16_t colours[4] = {rgb15(31, 0, 0), rgb15(0, 31, 0), rgb15(0, 0, 31), rgb15(31, 31, 0)};
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u)
      t[v * 16 + u] = (u == 0 || v == 0 || u == 15 || v == 15) ? rgb15(31, 31, 31)
                                                               : colours[((u / 4) + (v / 4)) % 4];
  upload(512, 0, 16, 16, t);
}

// A 16 x 16 4-bit sprite at (576, 0), texture page 9 (four texels per word), with its CLUT
// at (0, 480): index 0 is transparent, the rest a ramp. The sprite is a ring.
inline void upload_clut4_sprite() {
  std::vector<uint16_t> t(4 * 16);
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) {
      const int dx = 2 * u - 15, dy = 2 * v - 15, d2 = dx * dx + dy * dy;
      const int index = (d2 <= 225 && d2 >= 64) ? 1 + (u + v) % 15 : 0;
      t[v * 4 + u / 4] |= (uint16_t)(index << ((u & 3) * 4));
    }
  upload(576, 0, 4, 16, t);
  std::vector<uint16_t> clut(16);
  for (int i = 1; i < 16; ++i) clut[i] = rgb15(31 - 2 * i, i * 2, 16);
  upload(0, 480, 16, 1, clut);
}

struct Scene {
  const char* name;
  std::function<void()> draw;
};

inline const Scene kScenes[] = {
    {"flat_triangle",
     [] {
       gp0({0x2000C0FFu, xy(4, 6), xy(58, 14), xy(20, 58)});
     }},
    {"gouraud_triangle",
     [] {
       gp0({0x300000FFu, xy(32, 2), 0x0000FF00u, xy(60, 60), 0x00FF0000u, xy(3, 44)});
     }},
    {"textured_triangle",
     [] {
       upload_texture15();
       // Texture page 8, 15-bit; modulation neutral (0x80).
       const uint32_t tpage = 8 | (2 << 7);
       gp0({0x24808080u, xy(2, 2), uv(0, 0, 0), xy(61, 10), uv(15, 0, tpage), xy(10, 61),
            uv(0, 15, 0)});
     }},
    {"clut4_sprite",
     [] {
       upload_clut4_sprite();
       gp0({0xE1000009u});  // texture page 9, 4-bit
       gp0({0x02202020u, xy(0, 0), xy(64, 64)});
       gp0({0x64808080u, xy(8, 8), uv(0, 0, 480u << 6), xy(16, 16)});
       gp0({0x64808080u, xy(30, 20), uv(0, 0, 480u << 6), xy(16, 16)});
       gp0({0x64404040u, xy(40, 44), uv(0, 0, 480u << 6), xy(16, 16)});  // darkened
     }},
    {"semi_transparent_quad",
     [] {
       gp0({0x02FF0000u, xy(0, 0), xy(32, 64)});   // blue left half
       gp0({0x0200FF00u, xy(32, 0), xy(32, 64)});  // green right half
       gp0({0xE1000000u});                         // mode 0: (B + F) / 2
       gp0({0x2A0000FFu, xy(32, 4), xy(60, 32), xy(4, 32), xy(32, 60)});
       gp0({0xE1000020u});  // mode 1: B + F
       gp0({0x620000F8u, xy(2, 2), xy(12, 12)});
     }},
    {"lines",
     [] {
       gp0({0x40FFFFFFu, xy(1, 1), xy(62, 62)});
       gp0({0x5000FFFFu, xy(62, 2), 0x00FF00FFu, xy(2, 30)});
       gp0({0x4800FF00u, xy(4, 60), xy(20, 40), xy(40, 58), xy(60, 36), 0x55555555u});
       gp0({0x400000FFu, xy(10, 10), xy(50, 14)});
     }},
};
constexpr int kSceneCount = (int)(sizeof kScenes / sizeof kScenes[0]);

}  // namespace render_scenes
