// GP0 packet intake: the word stream cut into packets, CPU-to-VRAM uploads, polylines,
// GPUREAD downloads and GPUSTAT.
#include "gpu/gpu_gp0.h"

#include <stdio.h>
#include <stdlib.h>

#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_dirty.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_render.h"
#include "debug/event_ring.h"
#include "gpu/gpu_state.h"
#include "mods/text_xlate.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/interrupts.h"
#include "runtime/traps.h"

namespace {

// Packet lengths by command byte (the command word included).
struct Gp0LengthTable {
  // Words per packet; -1 marks a polyline, which runs until its end word, and 0 marks a byte that
  // idle_word treats as unknown.
  int8_t n[256];
  // Bytes not set below keep length 1, which covers 0x00, 0x01, 0x03 to 0x1F, 0xE0 to 0xEF and
  // 0xFF.
  constexpr Gp0LengthTable() : n() {
    for (int c = 0; c < 256; ++c) n[c] = 1;
    n[0x02] = 3;
    for (int c = 0x20; c <= 0x23; ++c) n[c] = 4;
    for (int c = 0x24; c <= 0x27; ++c) n[c] = 7;
    for (int c = 0x28; c <= 0x2B; ++c) n[c] = 5;
    for (int c = 0x2C; c <= 0x2F; ++c) n[c] = 9;
    for (int c = 0x30; c <= 0x33; ++c) n[c] = 6;
    for (int c = 0x34; c <= 0x37; ++c) n[c] = 9;
    for (int c = 0x38; c <= 0x3B; ++c) n[c] = 8;
    // Four vertices of colour, position and texture word make 12, the longest packet; the first
    // colour shares the command word. The flat textured quad at 0x2C needs 1 + 4 * 2 = 9.
    for (int c = 0x3C; c <= 0x3F; ++c) n[c] = 12;
    for (int c = 0x40; c <= 0x47; ++c) n[c] = 3;
    for (int c = 0x48; c <= 0x4F; ++c) n[c] = -1;
    for (int c = 0x50; c <= 0x57; ++c) n[c] = 4;
    for (int c = 0x58; c <= 0x5F; ++c) n[c] = -1;
    for (int c = 0x60; c <= 0x63; ++c) n[c] = 3;
    for (int c = 0x64; c <= 0x67; ++c) n[c] = 4;
    for (int c = 0x68; c <= 0x6B; ++c) n[c] = 2;
    for (int c = 0x6C; c <= 0x6F; ++c) n[c] = 3;
    for (int c = 0x70; c <= 0x73; ++c) n[c] = 2;
    for (int c = 0x74; c <= 0x77; ++c) n[c] = 3;
    for (int c = 0x78; c <= 0x7B; ++c) n[c] = 2;
    for (int c = 0x7C; c <= 0x7F; ++c) n[c] = 3;
    for (int c = 0x80; c <= 0x9F; ++c) n[c] = 4;
    // Only the header of an upload or download is counted here; the pixel data moves outside the
    // packet.
    for (int c = 0xA0; c <= 0xDF; ++c) n[c] = 3;
    for (int c = 0xF0; c <= 0xFE; ++c) n[c] = 0;
  }
};
constexpr Gp0LengthTable s_len;

int32_t s_pollhack = -1;  // PSX_POLLHACK_VBLANK, read at the first 1000-poll moment


// One upload pixel at the current column and row.
inline void upload_pixel(uint16_t value) {
  // Coordinates wrap at the VRAM edges: start 1020 with column 6 gives 1026 & 1023 = 2.
  const uint32_t x = ((uint32_t)vram_write_x + vram_write_col) & 1023u;
  const uint32_t y = ((uint32_t)vram_write_y + vram_write_row) & 511u;
  // A protected pixel is neither written nor marked dirty, but the caller still advances past it,
  // so the later pixels stay in their places.
  if (check_mask_bit && (gr_vram_read((int32_t)x, (int32_t)y) & 0x8000u)) return;
  vram[y * 1024u + x] = set_mask_bit ? (uint16_t)(value | 0x8000u) : value;
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
}

// -> true when the rectangle is complete.
inline bool upload_advance(void) {
  if (++vram_write_col >= vram_write_w) {
    vram_write_col = 0;
    ++vram_write_row;
  }
  return vram_write_row >= vram_write_h;
}

// Each word carries two pixels, low halfword first. A 3 x 1 upload takes two words and finishes on
// the low half of the second.
void upload_word(uint32_t word) {
  gpu_diag_upload_word(word);
  upload_pixel((uint16_t)word);
  if (upload_advance()) {
    gp0_commit_cpu_to_vram();  // odd pixel count: the high halfword is not part of the picture
    return;
  }
  upload_pixel((uint16_t)(word >> 16));
  if (upload_advance()) {
    gp0_commit_cpu_to_vram();
    return;
  }
  // The word countdown also ends the upload, even if the rectangle has not reported completion.
  if (--vram_write_remaining <= 0) gp0_commit_cpu_to_vram();
}

// Copies rows row0 .. row0 + rows - 1 of the upload rectangle, the first cols columns of
// each, out of VRAM into the staging buffer and hands them to the backend.
void hand_rows_to_backend(int32_t row0, int32_t rows, int32_t cols) {
  // Reading the rows back from vram gives the backend the result after mask handling, so protected
  // pixels go out with the value vram already held.
  if (rows <= 0 || cols <= 0) return;
  uint16_t* out = vram_write_pixels;
  for (int32_t r = 0; r < rows; ++r) {
    const uint32_t y = ((uint32_t)vram_write_y + (uint32_t)(row0 + r)) & 511u;
    for (int32_t c = 0; c < cols; ++c)
      *out++ = vram[y * 1024u + (((uint32_t)vram_write_x + (uint32_t)c) & 1023u)];
  }
  gr_vram_transfer_in(vram_write_x, (int32_t)(((uint32_t)vram_write_y + (uint32_t)row0) & 511u),
                      cols, rows, vram_write_pixels);
}

// Only the top four bits of each halfword are compared, so 0x55555555 matches and so does
// 0x50005000.
inline bool polyline_end(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

inline bool segment_fits(int32_t x, int32_t y) {
  return abs(x - polyline_prev_x) <= 1023 && abs(y - polyline_prev_y) <= 511;
}

// polyline_has_prev is 0 before the first vertex, 1 after a vertex and 2 when a shaded line has
// read a colour and waits for its vertex. The end test comes first, so an end word is accepted in
// place of either a colour or a vertex.
void polyline_word(uint32_t word) {
  if (polyline_end(word)) {
    gp0_state = 0;
    return;
  }
  if (gp0_state == 4 && polyline_has_prev == 1) {  // a colour word
    polyline_color = gp0_bgr555(word);
    polyline_has_prev = 2;
    return;
  }
  const int32_t x = gp0_vertex_x(word) + draw_offset_x;
  const int32_t y = gp0_vertex_y(word) + draw_offset_y;
  if (gp0_state == 3) {
    if (polyline_has_prev && segment_fits(x, y))
      gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
  } else if (polyline_has_prev == 2) {
    if (segment_fits(x, y))
      gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c, x, y,
                          polyline_color);
    polyline_prev_c = polyline_color;
  } else {  // the first vertex of a shaded polyline carries the command colour
    polyline_prev_c = polyline_color;
  }
  // Done even when the segment was too long to draw, so the next segment starts from this vertex.
  polyline_prev_x = x;
  polyline_prev_y = y;
  polyline_has_prev = 1;
}

[[noreturn]] void unknown_command(uint32_t cmd, uint32_t word) {
  char msg[96];
  snprintf(msg, sizeof msg, "GPU GP0 unknown command 0x%02X (word 0x%08X)", cmd, word);
  trap_crash(msg);
}

void idle_word(uint32_t word) {
  const uint32_t cmd = word >> 24;
  const int32_t n = s_len.n[cmd];
  if (n == 0) unknown_command(cmd, word);
  if (n < 0) {
    polyline_semi_trans = (int32_t)((word >> 25) & 1u);
    polyline_color = polyline_prev_c = gp0_bgr555(word);
    polyline_has_prev = 0;
    gr_set_semi_transparency(polyline_semi_trans, semi_transparency);
    // Bit 28 selects shading: command 0x48 enters state 3 (one colour) and 0x58 enters state 4 (a
    // colour for each vertex).
    gp0_state = (word & (1u << 28)) ? 4 : 3;
    ++gp0_draw_count;
    ++gp0_opcode_count[cmd];
    // Polylines never pass through gp0_execute_command, so they are counted and traced here, with
    // the command word alone.
    gp0_ring_record(&word, 1);
    return;
  }
  gp0_cmd_buf[0] = word;
  // Latched with the first word, so a source address set while parameters arrive does not change
  // this packet's.
  gp0_cmd_source_addr = gp0_next_source_addr;
  if (n == 1) {
    gp0_words_collected = gp0_words_needed = 1;
    gp0_execute_command();
    return;
  }
  gp0_state = 1;
  gp0_words_collected = 1;
  gp0_words_needed = n;
}

}  // namespace

// Returns the table value as it is, so callers must handle -1 for polylines and 0 for unknown
// commands.
int32_t gp0_command_word_count(uint32_t cmd) { return s_len.n[cmd & 0xFFu]; }

void gpu_set_gp0_source(int32_t addr) { gp0_next_source_addr = addr; }

namespace {

// Every word but a packet's parameters, kept out of line so that those take no frame.
__attribute__((noinline)) void other_word(uint32_t word) {
  switch (gp0_state) {
    case 0:
      idle_word(word);
      break;
    case 2:
      upload_word(word);
      break;
    default:
      polyline_word(word);
      break;
  }
}

}  // namespace

void gpu_write_gp0(uint32_t word) {
  const int32_t saved_phase = g_exec_phase;
  g_exec_phase = 4;
  ++gp0_write_count;
  if (gp0_state == 1) {
    // The mask bounds the index to 16 slots; the longest packet uses 12.
    gp0_cmd_buf[gp0_words_collected++ & 15] = word;
    if (gp0_words_collected >= gp0_words_needed) {
      gp0_state = 0;  // execution may start a new stream (an upload sets state 2)
      gp0_execute_command();
    }
  } else {
    other_word(word);
  }
  g_exec_phase = saved_phase;
}

void gp0_commit_cpu_to_vram(void) {
  const int32_t x = vram_write_x, y = vram_write_y, w = vram_write_w, h = vram_write_h;
  hand_rows_to_backend(0, h, w);
  gpu_depth24_note_upload(x, w);  // it keeps the 24-bit span
  gp0_state = 0;
  vram_write_remaining = 0;
  // Runs last, when the backend has the pixels and the GP0 port is idle again.
  text_xlate_vram_upload(x, y, w, h);
}

// Leaves the upload state alone, so the stream can go on afterwards. With width 8, two full rows
// and three columns written, it hands over 8 x 2 and then 3 x 1 pixels.
void gp0_commit_partial_cpu_to_vram(void) {
  // Full rows first, then the written part of the row in progress.
  hand_rows_to_backend(0, vram_write_row, vram_write_w);
  if (vram_write_row < vram_write_h) hand_rows_to_backend(vram_write_row, 1, vram_write_col);
}

uint32_t gpu_read_gpuread(void) {
  if (!vram_read_active) return gpuread_latch;
  uint32_t value = 0;
  // Low halfword first. If the rectangle ends on the first half, the loop stops and the high
  // halfword stays 0.
  for (int half = 0; half < 2 && vram_read_active; ++half) {
    const uint32_t x = ((uint32_t)vram_read_x + vram_read_col) & 1023u;
    const uint32_t y = ((uint32_t)vram_read_y + vram_read_row) & 511u;
    value |= (uint32_t)gr_vram_read((int32_t)x, (int32_t)y) << (16 * half);
    if (++vram_read_col >= vram_read_w) {
      vram_read_col = 0;
      if (++vram_read_row >= vram_read_h) vram_read_active = 0;
    }
  }
  gpu_diag_download_word(value, !vram_read_active);
  gpuread_latch = value;
  return value;
}

uint32_t gpu_read_gpustat(void) {
  if (++gpustat_poll_count >= 1000) {
    gpustat_poll_count = 0;
    if (s_pollhack < 0) {
      const char* v = getenv("PSX_POLLHACK_VBLANK");
      s_pollhack = (v && v[0] == '1') ? 1 : 0;
    }
    if (s_pollhack) {
      ++g_pollhack_vblank_count;
      // Imitates a VBlank for a guest stuck polling, but only flips the line bit and raises the
      // interrupt; gpu_vblank_tick and the host callback do not run.
      lcf ^= 1;
      psx_irq_raise(0, 0);
      event_ring_record_aux(10, 16, -1);
    }
  }
  // Each field is masked to its width before shifting so that it cannot spill into a neighbour.
  // Bits 26 and 28 are always set, so an all-zero state reads 0x14000000.
  uint32_t s = 0;
  s |= (uint32_t)(texpage_x & 0xF);
  s |= (uint32_t)(texpage_y & 1) << 4;
  s |= (uint32_t)(semi_transparency & 3) << 5;
  s |= (uint32_t)(texpage_colors & 3) << 7;
  s |= (uint32_t)(dither_enabled & 1) << 9;
  s |= (uint32_t)(draw_to_display & 1) << 10;
  s |= (uint32_t)(set_mask_bit & 1) << 11;
  s |= (uint32_t)(check_mask_bit & 1) << 12;
  s |= (uint32_t)(interlace_field & 1) << 13;
  s |= (uint32_t)(reverse_flag & 1) << 14;
  s |= (uint32_t)(texture_disable & 1) << 15;
  s |= (uint32_t)(hres2 & 1) << 16;
  s |= (uint32_t)(hres1 & 3) << 17;
  s |= (uint32_t)(vres & 1) << 19;
  s |= (uint32_t)(video_mode & 1) << 20;
  s |= (uint32_t)(display_depth & 1) << 21;
  s |= (uint32_t)(vertical_interlace & 1) << 22;
  s |= (uint32_t)(display_disabled & 1) << 23;
  s |= (uint32_t)(irq1_flag & 1) << 24;
  s |= (uint32_t)((dma_direction & 3) != 0) << 25;
  s |= 1u << 26;
  s |= (uint32_t)(vram_read_active != 0) << 27;
  s |= 1u << 28;
  s |= (uint32_t)(dma_direction & 3) << 29;
  s |= (uint32_t)(lcf & 1) << 31;
  return s;
}

uint16_t* gpu_get_vram(void) { return vram; }
uint16_t* gpu_get_vram_ptr(void) { return vram; }
int32_t gpu_get_vram_bytes(void) { return (int32_t)sizeof(vram); }

// Reads through the backend, unlike gpu_get_vram, and gives 0 outside 1024 x 512 instead of
// wrapping.
uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
  return (x < 1024u && y < 512u) ? gr_vram_read((int32_t)x, (int32_t)y) : 0;
}
