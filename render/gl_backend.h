// The OpenGL renderer backend: the console's VRAM drawn on the host GPU at an internal scale
// of 1 to 4, with the CPU copy (the GPU core's `vram`) made current on demand. The backend
// table is GL_BACKEND (name "opengl"); without a working pipeline every operation runs the
// software rasteriser on the CPU copy only.
#pragma once

#include <stdint.h>

#include "gpu/gpu_render.h"

struct SDL_Window;

extern const GpuRenderBackend GL_BACKEND;
const GpuRenderBackend* gl_backend_get(void);

// ---- Context ----
// Sets the SDL attributes of a GL 3.3 core, double-buffered context with an 8-bit stencil;
// call before the window is created so that its visual carries them.
void gl_renderer_window_attributes(void);
int gl_renderer_init_context(SDL_Window* window);  // 1 ready (or context without pipeline: 0)
void gl_renderer_shutdown(void);
void gl_renderer_set_swap_interval(int n);
int gl_renderer_swap_interval(void);
int gl_renderer_raster_ok(void);
int gl_renderer_has_context(void);

// ---- VRAM authority ----
void gl_renderer_sync_cpu(void);
void gl_renderer_flush_cpu_uploads(void);
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_restage_vram_after_savestate(void);
int gl_renderer_present_rect_dirty(int32_t x, int32_t y, int32_t w, int32_t h);
// Packs and reads a rectangle of the GPU's 16-bit mirror (rows packed at w) -> 1, 0 refused.
int gl_renderer_fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
// Compares the GPU's mirror with the CPU copy -> samples + 1, 0 when it cannot run.
int gl_renderer_vram_diff(uint32_t* count, int32_t bbox[4], int32_t sample_xy[16],
                          uint16_t sample_val[16]);

// ---- Wide targets and their debug switches ----
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
void gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate(void);

// ---- Diagnostics ----
struct GlCoherenceRecord {
  uint32_t frame;
  uint8_t kind;
  int16_t x0, y0, x1, y1;
};
enum GlCoherenceKind {
  GL_COH_UPLOAD = 1,
  GL_COH_FILL = 2,
  GL_COH_COPY_SRC = 3,
  GL_COH_COPY_DST = 4,
  GL_COH_PRIM = 5,
  GL_COH_PACK = 6,
  GL_COH_READBACK = 7,
  GL_COH_PRESENT = 8,
  GL_COH_TRANSFER = 9,
  GL_COH_PEEK = 10,
  GL_COH_DIFF = 11,
};
uint64_t gl_renderer_coh_total(void);
int gl_renderer_coh_get(uint64_t i, GlCoherenceRecord* out);
// The present ring: one record per drawn present (path 0 VRAM, 1 wide, 2 CPU picture, 3 blank,
// 4 blended). The GL error and the probes are filled only with PSX_GL_PRESENT_PROBE=1.
struct GlPresentRecord {
  uint32_t frame;
  uint32_t time_ms;
  uint8_t path;
  uint8_t win[3];  // window pixel at the viewport centre
  uint16_t gl_error;
  int16_t src_x, src_y, src_w, src_h;
  int16_t vp_x, vp_y, vp_w, vp_h;
  uint8_t target[3];  // colour-target pixel at the source centre (path 0)
  uint8_t target_valid;
};
uint64_t gl_renderer_pres_total(void);
int gl_renderer_pres_get(uint64_t i, GlPresentRecord* out);
struct GlBatchDiag {
  uint64_t batches;
  uint64_t reasons[6];  // semi primitive, semi key, mask-set, filter, backdrop gate, window
  uint64_t full;
};
void gl_renderer_batch_diag(GlBatchDiag* out);
void gl_renderer_perf_prim_split(double* out_fraction);
// Frame-timing aggregate for the debug server. No GPU timing is collected, so the record is
// always zero-filled and no samples are reported.
struct GlPerfAggregate {
  double n, total_ms_avg, total_ms_max, emu_cpu_ms_avg, present_wall_ms_avg, scene_gpu_ms_avg,
      scene_gpu_ms_max, present_gpu_ms_avg, present_gpu_ms_max, prims_avg, mirror_gpu_ms_avg,
      mirror_gpu_ms_max, mirror_passes_avg, cpu_flush_ms_avg, cpu_wide_ms_avg, batches_avg,
      wide_sets_avg, fbo_creates_avg;
};
static_assert(sizeof(GlPerfAggregate) == 144, "aggregate layout");
// frame_class: -1 all frames, 1 wide frames, 0 4:3 frames -> samples (always 0).
int gl_renderer_perf_aggregate(int frame_class, GlPerfAggregate* out);
// GPU-dirty; queued upload count and their bounding box; pack-dirty flag and rectangle.
void gl_renderer_diag(int* gpu_dirty, int32_t uploads[5], int32_t pack[5]);
// The six run-time upload counters: flushes, rectangles, pixels, conversion ticks,
// texture-upload ticks, blit ticks (counted only with PSX_RUNTIME_PERF_DIAG on).
void gl_renderer_runtime_diag(uint64_t out[6]);
void gl_renderer_present_probe_reset(void);
// Each requested counter is returned and zeroed; forced gets the forced-present count as is.
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* marks,
                                    int32_t* forced);

