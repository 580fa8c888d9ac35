// Displayed pixels for the presenter, screenshots and thumbnails: one pixel of the
// GpuDisplayInfo rectangle as 8-bit RGB (through the display colour model in 15-bit mode),
// whole rows in 24-bit mode, and the little state that keeps a half-uploaded 24-bit picture
// off the screen.
#pragma once

#include <stdint.h>

struct GpuDisplayInfo;

int32_t gpu_display_is_depth24(void);
// x, y relative to the picture's VRAM origin.
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g,
                           uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y);
// Decodes count pixels of row `row` of a 24-bit picture as 0xFFRRGGBB.
void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* out, uint32_t count);
// How many of n 24-bit pixels starting at VRAM column x have been uploaded.
uint32_t gpu_depth24_rgb_limit(uint32_t vram_x, uint32_t n);
void gpu_depth24_upload_span_reset(void);
// Once per presented frame: -> 1 while the previous picture must stay on screen.
int32_t gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
// Kinds above 3 become raw; a change rebuilds the colour table at the next 15-bit read.
void gpu_set_screen_kind(uint32_t kind);

// ---- 24-bit state kept with the GPU registers ----
// The GPU reset clears the upload span, the present hold and the remembered height.
void gpu_depth24_reset(void);
// Upload commit: in 24-bit mode a rectangle at least 256 columns wide, uploaded while no
// hold runs, extends the span to min(x + w, 1024).
void gpu_depth24_note_upload(int32_t x, int32_t w);
// GP1(07): the new displayed height (y2 - y1, or 0 when y1 >= y2); in 24-bit mode a change of
// a remembered height forgets the span and holds the picture for three frames.
void gpu_depth24_note_display_height(int32_t height, int32_t y1_below_y2);
// The three fields in snapshot order: upload span, present hold, remembered height.
void gpu_depth24_get_state(int32_t out[3]);
void gpu_depth24_set_state(const int32_t in[3]);
