// The GPU's registers and GP0 input state, shared by the GPU core's own files (packet intake,
// command execution, display control, snapshot, diagnostics). Nothing outside gpu/ includes
// this header: other modules use the operations of gpu.h.
#pragma once

#include <stdint.h>

// ---- VRAM and the upload staging buffer ----
extern uint16_t vram[512 * 1024];              // pixel (x, y) is vram[y * 1024 + x], BGR555 + mask
extern uint16_t vram_write_pixels[524288];     // a finished upload rectangle, packed row by row

// ---- GP0 input ----
extern int32_t gp0_state;  // 0 idle, 1 packet, 2 CPU-to-VRAM data, 3 mono polyline, 4 shaded polyline
extern uint32_t gp0_cmd_buf[16];  // word 0 is the command word
extern int32_t gp0_words_collected;
extern int32_t gp0_words_needed;
extern int32_t gp0_next_source_addr;  // guest address of the next word; -1 = none
extern int32_t gp0_cmd_source_addr;   // guest address of word 0 of this packet; -1 = none
extern uint64_t gp0_write_count;

// ---- Polylines ----
extern uint16_t polyline_color;
extern int32_t polyline_prev_x;
extern int32_t polyline_prev_y;
extern uint16_t polyline_prev_c;
extern int32_t polyline_semi_trans;
extern int32_t polyline_has_prev;  // 0 none, 1 a vertex is held, 2 shaded: colour seen, vertex next

// ---- CPU-to-VRAM upload ----
extern uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h;
extern uint16_t vram_write_col, vram_write_row;
extern int32_t vram_write_remaining;  // data words still expected

// ---- VRAM-to-CPU download ----
extern int32_t vram_read_active;
extern uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h;
extern uint16_t vram_read_col, vram_read_row;
extern uint32_t gpuread_latch;

// ---- Drawing environment and GPUSTAT registers ----
extern int32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
extern int32_t dither_enabled, draw_to_display, texture_disable;
extern uint32_t texture_window_value;
extern int32_t set_mask_bit, check_mask_bit;
extern int32_t interlace_field, reverse_flag;
extern int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern int32_t draw_offset_x, draw_offset_y;

// ---- Drawing-offset y statistics (GP0(E5) per frame; the VBlank tick rolls them over) ----
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this;  // 2147483647, -2147483647, 0
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;

// ---- Display registers ----
extern int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace;
extern int32_t display_disabled, irq1_flag, dma_direction, lcf;
extern int32_t display_area_x, display_area_y;
extern int32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;

// ---- GPUSTAT polling ----
extern int32_t gpustat_poll_count;  // GPUSTAT reads since the last VBlank
extern uint64_t g_pollhack_vblank_count;

// ---- Reset ----
// The whole GPU state back to power-on values; clear_vram also zeroes VRAM (power-on only,
// GP1(00) keeps it).
void gpu_reset_state(int clear_vram);
// GP1(01): abandon a packet, an upload or a polyline in the middle. The part of an upload
// already written is handed to the backend first, so a backend with its own VRAM copy stays
// in step with vram. A download is left running.
void gpu_gp0_abandon(void);
