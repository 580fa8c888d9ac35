// The display side of the GPU: the GP1 port, the description of the displayed picture and
// the per-frame VBlank tick that runs the host's frame callback.
#pragma once

#include <stdint.h>

struct GpuDisplayInfo {
  int32_t display_x, display_y;  // VRAM position of the picture
  int32_t width;                 // displayed width, at most 640
  int32_t height;                // rows of the picture
  int32_t frame_height;          // rows of the output frame (== height in 15-bit mode)
  int32_t frame_top;             // blank output rows above the picture (24-bit only)
  int32_t vram_skip;             // VRAM rows cut off at the top (24-bit only)
  int32_t screen_offset_y;       // vertical position against the standard centre
  int32_t depth24;               // 1 in 24-bit mode
  int32_t disabled;              // display_disabled
};

void gpu_write_gp1(uint32_t word);
void gpu_get_display_info(GpuDisplayInfo* out);

// Once per guest frame from the interrupt controller.
void gpu_vblank_tick(void);
// The host's per-frame work, registered once at start-up.
void gpu_set_vblank_callback(void (*callback)(void));
void gpu_vblank_flush_present(void);  // at interrupt checks while netplay is active
void gpu_vblank_arm_deferred_present(void);
uint8_t gpu_vblank_present_pending(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_release_present_flush_guard(void);
void gpu_get_crtc_debug(int32_t* x1, int32_t* x2, int32_t* y1, int32_t* y2, int32_t* hres1_out,
                        int32_t* hres2_out);
