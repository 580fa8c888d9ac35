#include "gpu/gpu.h"

#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"


namespace {

int32_t s_texture_correction_enabled = 0;

struct TextureCorrectionCounters {
  uint64_t attempts, armed, no_correction, no_source, no_depth;
};
TextureCorrectionCounters s_texcorr;

// Set by the widescreen configuration once it lands.
int32_t ws_precise_nclip_cfg = 0;

inline int32_t sext11(uint32_t v) {
  return (int32_t)((v & 0x7FFu) ^ 0x400u) - 0x400;
}

inline uint32_t word_address(int index) {
  return (uint32_t)gp0_cmd_source_addr + 4u * (uint32_t)index;
}

}  // namespace

// ---- Precise and perspective-correct triangles ----

void prepare_precise_triangle(int i0, int i1, int i2, const int32_t x[3], const int32_t y[3]) {
  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);  // no weights of an earlier triangle remain
  if (!gte_geometry_correction_enabled()) {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    return;
  }
  const int idx[3] = {i0 & 15, i1 & 15, i2 & 15};
  int32_t px[3], py[3];
  bool any = false;
  for (int k = 0; k < 3; ++k) {
    const uint32_t word = gp0_cmd_buf[idx[k]];
    const int32_t dx = sext11(word), dy = sext11(word >> 16);
    const uint32_t address = gp0_cmd_source_addr == -1 ? 0xFFFFFFFFu : word_address(idx[k]);
    int32_t vx = 0, vy = 0;
    if (pgxp_get_precise_vertex(address, word, dx, dy, &vx, &vy, nullptr)) any = true;
    // Every shift applied since decoding carries over to the precise position (16.16 wraps
    // as the backend's 32-bit coordinates do).
    px[k] = (int32_t)((((uint32_t)x[k] - (uint32_t)dx) << 16) + (uint32_t)vx);
    py[k] = (int32_t)((((uint32_t)y[k] - (uint32_t)dy) << 16) + (uint32_t)vy);
  }
  if (any)
    gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
  else
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

void prepare_texture_triangle(int i0, int i1, int i2) {
  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  ++s_texcorr.attempts;
  if (!s_texture_correction_enabled) {
    ++s_texcorr.no_correction;
    return;
  }
  if (gp0_cmd_source_addr == -1) {
    ++s_texcorr.no_source;
    return;
  }
  const int idx[3] = {i0 & 15, i1 & 15, i2 & 15};
  float q[3];
  for (int k = 0; k < 3; ++k) {
    uint16_t z = 0;
    if (!gte_precision_load_word(word_address(idx[k]) & 0x1FFFFCu, gp0_cmd_buf[idx[k]], nullptr,
                                 nullptr, &z) ||
        z == 0) {
      ++s_texcorr.no_depth;
      return;
    }
    q[k] = 1.0f / (float)z;
  }
  float m = q[0];
  if (q[1] > m) m = q[1];
  if (q[2] > m) m = q[2];
  if (!(m > 0.0f)) {
    ++s_texcorr.no_depth;
    return;
  }
  ++s_texcorr.armed;
  gr_set_perspective_triangle(1, q[0] / m, q[1] / m, q[2] / m);  // the nearest vertex weighs 1
}

int gpu_texture_correction_set(int on) {
  s_texture_correction_enabled = on != 0;
  return gpu_pgxp_rederive_enable();
}

int gpu_texture_correction_enabled(void) {
  return s_texture_correction_enabled;
}

// Does the least (no accepted weights counted) until the software backend lands.
uint32_t gpu_texture_correction_hits(void) {
  return 0;
}

void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                  uint64_t* no_source, uint64_t* no_depth) {
  if (attempts) *attempts = s_texcorr.attempts;
  if (armed) *armed = s_texcorr.armed;
  if (no_correction) *no_correction = s_texcorr.no_correction;
  if (no_source) *no_source = s_texcorr.no_source;
  if (no_depth) *no_depth = s_texcorr.no_depth;
}

// ---- Widescreen engine ----

// Counts nothing until the widescreen engine's game-mode detection lands.
void psx_ws_note_gte_project(int) {}

// Does the least (never: no widescreen configuration yet) until the widescreen engine lands.
int gpu_ws_precise_nclip_enabled(void) {
  return 0;
}

int gpu_pgxp_rederive_enable(void) {
  if (s_texture_correction_enabled || gte_geometry_correction_enabled()) return pgxp_set_enabled(1);
  return pgxp_set_enabled(ws_precise_nclip_cfg);
}
