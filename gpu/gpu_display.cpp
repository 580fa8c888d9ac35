/*
 * Turns GP1 command words into shared display state and derives the visible picture from it on
 * request. The VBlank tick advances the field state, raises the interrupt and then either runs the
 * host callback at once or, under netplay, leaves a pending mark. The flush call later turns that
 * mark into a callback when the guest is at a point where presenting is allowed.
 */
#include "gpu/gpu_display.h"

#include <stdio.h>

#include "gpu/gpu.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_state.h"
#include "host/netplay_hooks.h"
#include "mods/mod_runtime.h"
#include "runtime/interrupts.h"
#include "devices/sio.h"
#include "runtime/traps.h"

namespace {

constexpr int32_t kHresLut[4] = {256, 320, 512, 640};
// Video clock cycles per dot for the same hres1 index; the horizontal range is divided by it.
constexpr int32_t kCycLut[4] = {10, 8, 5, 4};

void (*vblank_callback)(void) = nullptr;
uint8_t s_present_pending = 0;
uint8_t s_flushing_present = 0;

// Guest resume addresses at which a deferred netplay present must wait: presenting there
// would snapshot a frame the game has only half built.
constexpr uint32_t kHoldPresentPc0 = 0x8006CD54u;
constexpr uint32_t kHoldPresentPc1 = 0x800768C8u;

bool is_hold_pc(uint32_t pc) { return pc == kHoldPresentPc0 || pc == kHoldPresentPc1; }

// Answers through gpuread_latch, which gpu_read_gpuread returns while no VRAM download is active.
void gp1_information(uint32_t word) {
  switch (word & 0xFu) {
    case 2: gpuread_latch = texture_window_value; break;
    case 3: gpuread_latch = ((uint32_t)draw_area_top << 10) | (uint32_t)draw_area_left; break;
    case 4: gpuread_latch = ((uint32_t)draw_area_bottom << 10) | (uint32_t)draw_area_right; break;
    case 5:
      // Both offsets are packed as 11-bit two's complement: x = -1 and y = 2 give 0x1000 | 0x7FF =
      // 0x17FF.
      gpuread_latch = (((uint32_t)draw_offset_y << 11) & 0x3FF800u) | ((uint32_t)draw_offset_x & 0x7FFu);
      break;
    case 7: gpuread_latch = 2; break;
    case 8: gpuread_latch = 0; break;
    default: break;  // the latch keeps its value
  }
}

}  // namespace

void gpu_write_gp1(uint32_t word) {
  const uint32_t index = (word >> 24) & 0x3Fu;  // bits 30-31 are ignored
  if (index >= 0x10 && index <= 0x1F) {
    gp1_information(word);
    return;
  }
  switch (index) {
    case 0x00: gpu_reset_state(0); break;
    case 0x01: gpu_gp0_abandon(); break;
    case 0x02: irq1_flag = 0; break;
    case 0x03: {
      const int32_t off = (int32_t)(word & 1u);
      // The revealed margins of every wide surface are cleared before the display goes off.
      if (off && !display_disabled) ws_clear_reveal_on_display_off();
      // Stored after the test above, which needs the old value to find the change from on to off.
      display_disabled = off;
      break;
    }
    case 0x04: dma_direction = (int32_t)(word & 3u); break;
    case 0x05:
      display_area_x = (int32_t)(word & 0x3FFu);
      display_area_y = (int32_t)((word >> 10) & 0x1FFu);
      ws_register_display_base(display_area_x);
      break;
    case 0x06:
      h_display_x1 = (int32_t)(word & 0xFFFu);
      h_display_x2 = (int32_t)((word >> 12) & 0xFFFu);
      break;
    case 0x07: {
      int32_t y1 = (int32_t)(word & 0x3FFu);
      int32_t y2 = (int32_t)((word >> 10) & 0x3FFu);
      int32_t height = y1 < y2 ? y2 - y1 : 0;
      gpu_depth24_note_display_height(height, y1 < y2);
      v_display_y1 = y1;
      v_display_y2 = y2;
      break;
    }
    case 0x08: {
      hres1 = (int32_t)(word & 3u);
      vres = (int32_t)((word >> 2) & 1u);
      video_mode = (int32_t)((word >> 3) & 1u);
      int32_t depth = (int32_t)((word >> 4) & 1u);
      // Compared before display_depth is overwritten, so repeating the same mode does not reset
      // the span.
      if (depth != display_depth) gpu_depth24_upload_span_reset();
      display_depth = depth;
      vertical_interlace = (int32_t)((word >> 5) & 1u);
      if (!vertical_interlace) interlace_field = 0;
      hres2 = (int32_t)((word >> 6) & 1u);
      reverse_flag = (int32_t)((word >> 7) & 1u);
      break;
    }
    default: {
      char msg[96];
      snprintf(msg, sizeof msg, "GPU GP1 unknown command 0x%02X (word 0x%08X)", index, word);
      trap_crash(msg);
    }
  }
}

void gpu_get_display_info(GpuDisplayInfo* out) {
  if (!out) return;
  out->display_x = display_area_x;
  out->display_y = display_area_y;
  out->depth24 = display_depth & 1;
  out->disabled = display_disabled;

  int32_t dots, divider;
  if (hres2) {
    dots = 368;
    divider = 7;
  } else {
    dots = kHresLut[hres1 & 3];
    divider = kCycLut[hres1 & 3];
  }
  if ((uint32_t)h_display_x2 > (uint32_t)h_display_x1) {
    // Rounds to a multiple of 4 dots: a range of 2560 cycles at divider 8 gives 320 + 2 = 322,
    // masked to 320. An empty or inverted range keeps the nominal width from the table.
    int32_t w = (int32_t)((((uint32_t)h_display_x2 - (uint32_t)h_display_x1) / (uint32_t)divider + 2u) & ~3u);
    dots = w ? w : 4;
  }
  out->width = dots < 640 ? dots : 640;

  const bool pal = video_mode != 0;
  const int32_t m = pal ? 20 : 16;
  const int32_t limit = pal ? 308 : 256;
  int32_t full = pal ? 288 : 240;
  int32_t visible, top_rows, skip, offset;
  // An empty or inverted range is described as a full 240-row picture, in PAL as well.
  if ((uint32_t)v_display_y2 <= (uint32_t)v_display_y1) {
    visible = 240;
    full = 240;
    top_rows = skip = offset = 0;
  } else {
    // Clamps the range to the standard's window. NTSC with y1 = 10 and y2 = 250 gives top 16 and
    // bottom 250: 234 visible rows, 6 skipped and an offset of (266 - 272) / 2 = -3.
    int32_t top = v_display_y1 > m ? v_display_y1 : m;
    int32_t bottom = v_display_y2 > m ? v_display_y2 : m;
    if (bottom > limit) bottom = limit;
    if (bottom > top) {
      visible = bottom - top;
      top_rows = top - m;
      skip = m - v_display_y1 > 0 ? m - v_display_y1 : 0;
      int16_t twice = (int16_t)(top + bottom - (pal ? 326 : 272));
      offset = twice / 2;
    } else {
      visible = top_rows = skip = offset = 0;
    }
  }
  if (vres) {
    visible *= 2;
    full *= 2;
    top_rows *= 2;
    skip *= 2;
  }
  if (!out->depth24) {
    out->height = out->frame_height = visible < 512 ? visible : 512;
    out->frame_top = out->vram_skip = 0;
  } else {
    // 24-bit mode reports the full frame with the picture placed inside it: NTSC y1 = 40, y2 = 232
    // gives 240 frame rows, 24 blank rows on top and 192 picture rows.
    out->frame_height = full;
    out->frame_top = top_rows < full ? top_rows : full;
    if (top_rows < full) {
      int32_t room = full - out->frame_top;
      out->height = visible < room ? visible : room;
    } else {
      out->height = 0;
    }
    out->vram_skip = skip;
  }
  out->screen_offset_y = vres ? offset * 2 : offset;
}

void gpu_vblank_tick(void) {
  int32_t prev_lcf = lcf & 1;
  lcf = prev_lcf ^ 1;
  if (vertical_interlace) interlace_field = prev_lcf;

  // A frame without samples leaves the last published range in place.
  if (g_doff_cnt_this != 0) {
    g_doff_min_last = g_doff_min_this;
    g_doff_max_last = g_doff_max_this;
    g_doff_cnt_last = g_doff_cnt_this;
  }
  g_doff_min_this = 2147483647;
  g_doff_max_this = -2147483647;
  g_doff_cnt_this = 0;

  ws_split_vblank_age();

  // Restarted each frame, so gpu_read_gpustat reaches its 1000-poll limit only when that many
  // polls come without a VBlank.
  gpustat_poll_count = 0;
  mod_runtime_on_vblank();
  sio_yxo_card_unstick_pump();
  psx_irq_raise(0, 0);

  if (vblank_callback) {
    // Under netplay the tick only marks the present. Further ticks before the flush merge into
    // that one mark.
    if (!psx_netplay_active())
      vblank_callback();
    else if (s_present_pending == 0)
      s_present_pending = 1;
  }
}

void gpu_set_vblank_callback(void (*callback)(void)) { vblank_callback = callback; }

void gpu_vblank_flush_present(void) {
  if (s_flushing_present || !(s_present_pending & 1u) || psx_get_in_exception()) return;
  const int netplay = psx_netplay_active();
  if (netplay) {
    if (sio_hold_present_for_card()) return;
    uint32_t resume = psx_compiled_irq_resume_pc();
    // Falls back to the last interrupt-check address when there is no resume address; the sticky
    // block address counts only if both are 0.
    if (resume == 0) resume = psx_last_irq_check_pc();
    if (is_hold_pc(resume)) return;
    if (resume == 0 && is_hold_pc(psx_netplay_rb_sticky_bb_pc())) return;
  }
  s_flushing_present = 1;
  if (s_present_pending == 1) {
    do {
      // Cleared before the call, so a present armed by the callback itself survives and runs in
      // another turn of the loop.
      s_present_pending = 0;
      if (vblank_callback) vblank_callback();
    } while (s_present_pending && vblank_callback);
  }
  s_flushing_present = 0;
}

void gpu_vblank_arm_deferred_present(void) {
  if (s_present_pending == 0) s_present_pending = 1;
}

uint8_t gpu_vblank_present_pending(void) { return s_present_pending; }

void gpu_vblank_clear_deferred_present(void) {
  s_present_pending = 0;
  s_flushing_present = 0;
}

// Leaves a pending present in place. While the guard stays set, gpu_vblank_flush_present returns
// at its first test.
void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }

void gpu_get_crtc_debug(int32_t* x1, int32_t* x2, int32_t* y1, int32_t* y2, int32_t* hres1_out,
                        int32_t* hres2_out) {
  if (x1) *x1 = h_display_x1;
  if (x2) *x2 = h_display_x2;
  if (y1) *y1 = v_display_y1;
  if (y2) *y2 = v_display_y2;
  if (hres1_out) *hres1_out = hres1;
  if (hres2_out) *hres2_out = hres2;
}
