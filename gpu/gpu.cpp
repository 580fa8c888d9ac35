/*
 * Prepares the renderer for one triangle at a time and puts the GPU state into its reset
 * condition. The two prepare functions take the vertex words still held in the GP0 command buffer,
 * look up finer positions or depths by each word's source address, and pass them to the backend
 * through the gr_ calls. They must therefore run before the next command overwrites the buffer.
 * Both first clear the perspective weights, so prepare_precise_triangle has to come before
 * prepare_texture_triangle when a triangle uses both.
 */
#include "gpu/gpu.h"

#include <string.h>

#include "gpu/gpu_dirty.h"
#include "gpu/gpu_gp0.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "gpu/ws_internal.h"


namespace {

int32_t s_texture_correction_enabled = 0;

// Each prepare_texture_triangle call adds one to attempts and one to exactly one of the other
// four, so those four sum to attempts.
struct TextureCorrectionCounters {
  uint64_t attempts, armed, no_correction, no_source, no_depth;
};
TextureCorrectionCounters s_texcorr;

// Flipping bit 10 and subtracting 0x400 extends the sign of an 11-bit field: 0x7FF becomes 0x3FF -
// 0x400 = -1, and 0x400 becomes -1024.
inline int32_t sext11(uint32_t v) {
  return (int32_t)((v & 0x7FFu) ^ 0x400u) - 0x400;
}

// Valid only while gp0_cmd_source_addr is not -1; both callers test for that first.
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
    // Example: y = 110, decoded dy = 100, precise vy = 0x648000 (100.5) give 0xA0000 + 0x648000 =
    // 0x6E8000, which is 110.5.
    py[k] = (int32_t)((((uint32_t)y[k] - (uint32_t)dy) << 16) + (uint32_t)vy);
  }
  // One vertex found is enough to arm the triangle; otherwise flag 0 replaces whatever an earlier
  // triangle set.
  if (any)
    gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
  else
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

// All or nothing: a single vertex without a usable depth leaves the weights cleared.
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
    // The mask reduces the address to a word-aligned offset within 2 MB, so 0x80012344 becomes
    // 0x012344. A depth of 0 counts as missing because its reciprocal is not finite.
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
  // Depths 1000, 2000 and 4000 give weights 1, 0.5 and 0.25.
  gr_set_perspective_triangle(1, q[0] / m, q[1] / m, q[2] / m);  // the nearest vertex weighs 1
}

int gpu_texture_correction_set(int on) {
  s_texture_correction_enabled = on != 0;
  return gpu_pgxp_rederive_enable();
}

int gpu_texture_correction_enabled(void) {
  return s_texture_correction_enabled;
}

// The software renderer counts the weights it accepts; a weak reference, because the GPU
// library does not link the renderer library (none linked: nothing accepted).
uint32_t sw_perspective_triangle_count(void) __attribute__((weak));

uint32_t gpu_texture_correction_hits(void) {
  // An unresolved weak function has a null address, so it is tested before the call.
  return sw_perspective_triangle_count ? sw_perspective_triangle_count() : 0;
}

void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                  uint64_t* no_source, uint64_t* no_depth) {
  if (attempts) *attempts = s_texcorr.attempts;
  if (armed) *armed = s_texcorr.armed;
  if (no_correction) *no_correction = s_texcorr.no_correction;
  if (no_source) *no_source = s_texcorr.no_source;
  if (no_depth) *no_depth = s_texcorr.no_depth;
}

// Vertex tracking is shared: switching one correction off must not stop it while the other needs
// it. With both off, the widescreen setting decides.
int gpu_pgxp_rederive_enable(void) {
  if (s_texture_correction_enabled || gte_geometry_correction_enabled()) return pgxp_set_enabled(1);
  return pgxp_set_enabled(ws_precise_nclip_cfg);
}

// ---- Reset ----

void gpu_reset_state(int clear_vram) {
  if (clear_vram) {
    memset(vram, 0, sizeof vram);
    gpu_vram_dirty_mark_all();
  }
  gr_init(vram);

  gp0_state = 0;
  gp0_words_collected = gp0_words_needed = 0;
  memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);
  // -1 means no known source address; until one is set, texture correction is refused as
  // no_source.
  gp0_next_source_addr = gp0_cmd_source_addr = -1;
  polyline_color = polyline_prev_c = 0;
  polyline_prev_x = polyline_prev_y = 0;
  polyline_semi_trans = polyline_has_prev = 0;
  vram_write_x = vram_write_y = vram_write_w = vram_write_h = 0;
  vram_write_col = vram_write_row = 0;
  vram_write_remaining = 0;
  vram_read_active = 0;
  vram_read_x = vram_read_y = vram_read_w = vram_read_h = 0;
  vram_read_col = vram_read_row = 0;

  texpage_x = texpage_y = semi_transparency = texpage_colors = 0;
  dither_enabled = draw_to_display = set_mask_bit = check_mask_bit = 0;
  interlace_field = reverse_flag = texture_disable = 0;
  draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
  draw_offset_x = draw_offset_y = 0;
  texture_window_value = 0;

  gpu_ws_on_gpu_reset();

  hres2 = hres1 = vres = video_mode = display_depth = vertical_interlace = 0;
  display_disabled = 1;
  irq1_flag = dma_direction = lcf = 0;

  display_area_x = display_area_y = 0;
  h_display_x1 = 512;
  h_display_x2 = 3072;
  v_display_y1 = 16;
  v_display_y2 = 256;

  gpuread_latch = 0;
  gpustat_poll_count = 0;
  gpu_depth24_reset();
}

void gpu_init(void) { gpu_reset_state(1); }

void gpu_gp0_abandon(void) {
  // A backend with its own copy of VRAM must see what the unfinished upload already wrote.
  if (gp0_state == 2) gp0_commit_partial_cpu_to_vram();
  // Cleared after the commit, which still needs the upload's progress. Drawing and display
  // settings are kept, unlike in gpu_reset_state.
  gp0_state = 0;
  gp0_words_collected = gp0_words_needed = 0;
  vram_write_remaining = 0;
}
