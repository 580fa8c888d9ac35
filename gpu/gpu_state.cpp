/*
 * Defines the storage and start values of the GPU's registers, VRAM, upload staging buffer and GP0
 * input state that gpu_state.h declares. It holds no logic: the GPU code shares these globals
 * directly, and the snapshot code copies most of them by name.
 */
#include "gpu/gpu_state.h"

uint16_t vram[512 * 1024];
// 524288 is 1024 x 512, so a rectangle as large as VRAM just fits.
uint16_t vram_write_pixels[524288];

int32_t gp0_state = 0;
uint32_t gp0_cmd_buf[16];
int32_t gp0_words_collected = 0;
int32_t gp0_words_needed = 0;
int32_t gp0_next_source_addr = -1;
int32_t gp0_cmd_source_addr = -1;
uint64_t gp0_write_count = 0;

uint16_t polyline_color = 0;
int32_t polyline_prev_x = 0;
int32_t polyline_prev_y = 0;
uint16_t polyline_prev_c = 0;
int32_t polyline_semi_trans = 0;
int32_t polyline_has_prev = 0;

uint16_t vram_write_x = 0, vram_write_y = 0, vram_write_w = 0, vram_write_h = 0;
uint16_t vram_write_col = 0, vram_write_row = 0;
int32_t vram_write_remaining = 0;

int32_t vram_read_active = 0;
uint16_t vram_read_x = 0, vram_read_y = 0, vram_read_w = 0, vram_read_h = 0;
uint16_t vram_read_col = 0, vram_read_row = 0;
uint32_t gpuread_latch = 0;

int32_t texpage_x = 0, texpage_y = 0, semi_transparency = 0, texpage_colors = 0;
int32_t dither_enabled = 0, draw_to_display = 0, texture_disable = 0;
uint32_t texture_window_value = 0;
int32_t set_mask_bit = 0, check_mask_bit = 0;
int32_t interlace_field = 0, reverse_flag = 0;
int32_t draw_area_left = 0, draw_area_top = 0, draw_area_right = 0, draw_area_bottom = 0;
int32_t draw_offset_x = 0, draw_offset_y = 0;

// The minimum starts at the highest value and the maximum at the lowest, so a first sample can
// replace both.
int32_t g_doff_min_this = 2147483647, g_doff_max_this = -2147483647, g_doff_cnt_this = 0;
int32_t g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;

int32_t hres1 = 0, hres2 = 0, vres = 0, video_mode = 0, display_depth = 0, vertical_interlace = 0;
int32_t display_disabled = 1, irq1_flag = 0, dma_direction = 0, lcf = 0;
int32_t display_area_x = 0, display_area_y = 0;
// These start values span 240 lines, 256 - 16.
int32_t h_display_x1 = 512, h_display_x2 = 3072, v_display_y1 = 16, v_display_y2 = 256;

int32_t gpustat_poll_count = 0;
uint64_t g_pollhack_vblank_count = 0;
