// The frame recorder: a host that wants the frame history calls debug_server_record_frame
// once per presented frame (this program's host does not). It keeps the registers, the
// interrupt and port registers, the display rectangle and the snapshot windows of each frame,
// a fingerprint of the frame's accumulators, and the displayed picture with a copy of VRAM.
#include <stdlib.h>
#include <string.h>

#include "debug/debug_frames_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_state.h"
#include "debug/frame_count.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "render/gl_backend.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"

// A weak reference: programs without the renderer library (the core's tests) have no OpenGL
// copy of VRAM, and the recorder then reads the GPU's own.
int gl_renderer_fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out)
    __attribute__((weak));

FrameHistoryRecord* s_frame_history = nullptr;
uint64_t s_history_count = 0;
uint32_t s_snapshot_addrs[DEBUG_SNAPSHOT_WINDOWS];
uint32_t s_snapshot_active[DEBUG_SNAPSHOT_WINDOWS];

FrameFingerprint s_fp_ring[DEBUG_FINGERPRINT_RING_SIZE];
int32_t s_fp_head = 0;
uint64_t s_fp_total = 0;

DisplayRingSlot s_disp_ring[DEBUG_DISPLAY_RING_SIZE];
uint8_t* s_disp_ring_px = nullptr;
int32_t s_disp_ring_capture = -1;

uint64_t g_fp_wr_hash = 0x14650FB0739D0383ull;
uint64_t g_fp_pc_hash = 0x14650FB0739D0383ull;
uint64_t g_fp_mmio_hash = 0x14650FB0739D0383ull;
uint64_t g_fp_sp_hash = 0x14650FB0739D0383ull;
uint64_t g_fp_write_count = 0;
uint64_t g_fp_mmio_count = 0;
uint64_t g_fp_sp_count = 0;

namespace {

bool capture_on(void) {
  if (s_disp_ring_capture < 0) {
    const char* v = getenv("PSX_DISPLAY_RING");
    s_disp_ring_capture = (v && v[0] == '0') ? 0 : 1;
  }
  return s_disp_ring_capture == 1;
}

// The 84 MiB block is taken at the first recording; when it cannot be had the frame goes
// without its picture and the next frame tries again.
bool display_ring_ready(void) {
  if (s_disp_ring_px) return true;
  s_disp_ring_px = (uint8_t*)malloc(DEBUG_DISPLAY_RING_SIZE * DEBUG_DISPLAY_SLOT_BYTES);
  if (!s_disp_ring_px) return false;
  for (uint32_t i = 0; i < DEBUG_DISPLAY_RING_SIZE; ++i) {
    uint8_t* base = s_disp_ring_px + i * DEBUG_DISPLAY_SLOT_BYTES;
    s_disp_ring[i].pixels = (uint16_t*)base;
    s_disp_ring[i].vram = (uint16_t*)(base + DEBUG_DISPLAY_PICTURE_BYTES);
  }
  return true;
}

bool fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
  return gl_renderer_fbo_peek && gl_renderer_fbo_peek(x, y, w, h, out) == 1;
}

void capture_display(uint64_t f) {
  if (!display_ring_ready()) return;
  DisplayRingSlot& s = s_disp_ring[f & (DEBUG_DISPLAY_RING_SIZE - 1)];
  s.frame = (uint32_t)f;
  s.valid = 0;
  s.width = s.height = 0;
  s.depth24 = 0;
  GpuDisplayInfo d = {};
  gpu_get_display_info(&d);
  if (d.disabled || d.width <= 0 || d.height <= 0) return;
  const int32_t w = d.width < DEBUG_DISPLAY_MAX_W ? d.width : DEBUG_DISPLAY_MAX_W;
  const int32_t h = d.height < DEBUG_DISPLAY_MAX_H ? d.height : DEBUG_DISPLAY_MAX_H;
  s.width = (uint16_t)w;
  s.height = (uint16_t)h;
  s.depth24 = d.depth24 ? 1 : 0;
  if (d.display_x < 0 || d.display_y < 0 || d.display_x + w > 1024 || d.display_y + h > 512 ||
      !fbo_peek(d.display_x, d.display_y, w, h, s.pixels)) {
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i)
        s.pixels[j * w + i] =
            gpu_vram_peek((uint32_t)(d.display_x + i), (uint32_t)(d.display_y + j));
  }
  if (!fbo_peek(0, 0, 1024, 512, s.vram)) memcpy(s.vram, gpu_get_vram(), DEBUG_DISPLAY_VRAM_BYTES);
  s.valid = 1;
}

void record_history(uint64_t f) {
  FrameHistoryRecord& r = s_frame_history[f % DEBUG_FRAME_HISTORY_SIZE];
  memset(&r, 0, sizeof r);
  r.frame = (uint32_t)f;
  r.verify = -1;
  memcpy(r.gpr, s_cpu->gpr, sizeof r.gpr);
  r.hi = s_cpu->hi;
  r.lo = s_cpu->lo;
  r.sr = s_cpu->cop0[12];
  r.cause = s_cpu->cop0[13];
  r.epc = s_cpu->cop0[14];
  r.i_stat = i_stat;
  r.i_mask = i_mask;
  GpuDisplayInfo d = {};
  gpu_get_display_info(&d);
  r.disp_x = (uint16_t)d.display_x;
  r.disp_y = (uint16_t)d.display_y;
  r.disp_w = (uint16_t)d.width;
  r.disp_h = (uint16_t)d.height;
  r.disp_off = d.disabled ? 1 : 0;
  r.pad = sio_get_pad_buttons();
  r.sio_stat = sio_peek_stat();
  r.sio_ctrl = sio_peek_ctrl();
  r.total_dispatches = f;
  strcpy(r.last_func, "(no tracking)");
  for (uint32_t w = 0; w < DEBUG_SNAPSHOT_WINDOWS; ++w) {
    r.snap_addr[w] = s_snapshot_addrs[w];
    // A window never covers a device register (set_snapshot refuses one); a read that would
    // is left as zeros.
    if (s_snapshot_active[w] && s_snapshot_addrs[w] != 0)
      memory_debug_read(s_snapshot_addrs[w], r.snap[w], DEBUG_SNAPSHOT_BYTES);
  }
  r.recorded = 1;
}

}  // namespace

void debug_server_record_frame(void) {
  if (debug_server_fmv_quiet()) {
    s_history_count = ++s_frame_count;
    return;
  }
  if (!s_frame_history || !s_cpu) return;
  const uint64_t f = s_frame_count;
  record_history(f);
  if (capture_on()) capture_display(f);
  s_history_count = ++s_frame_count;

  FrameFingerprint& p = s_fp_ring[s_fp_head];
  p.frame = (uint32_t)s_frame_count;
  p.wr = g_fp_wr_hash;
  p.pc = g_fp_pc_hash;
  p.wc = g_fp_write_count;
  p.mmio = g_fp_mmio_hash;
  p.mc = g_fp_mmio_count;
  p.sp = g_fp_sp_hash;
  p.sc = g_fp_sp_count;
  p.cyc = psx_get_cycle_count();
  s_fp_head = (s_fp_head + 1) & (int32_t)(DEBUG_FINGERPRINT_RING_SIZE - 1);
  ++s_fp_total;
}
