// GPU diagnostics: command counters, the GP0 trace ring, the first transfers' histories and
// the armed gouraud-quad capture. Written on the GP0 hot path with plain stores, read only by
// the getters; nothing here changes what the GPU does.
#pragma once

#include <stdint.h>

// ---- Counters (never reset; gp0_write_count lives with the GP0 input state) ----
extern uint64_t gp0_nop_count;
extern uint64_t gp0_fill_count;
extern uint64_t gp0_draw_count;  // polyline commands count here too
extern uint64_t gp0_env_count;
extern uint64_t gp0_copy_count;
extern uint32_t gp0_opcode_count[256];  // per command byte

// ---- GP0 trace ring ----
struct GpuGp0RingEntry {
  uint32_t frame;        // low 32 bits of s_frame_count
  uint32_t seq;          // low 32 bits of the record sequence
  int32_t source_addr;   // guest address of the packet, -1 none
  uint32_t store_pc;     // last guest store pc
  uint32_t func_addr;    // current guest function
  uint32_t guest_ra;     // guest return address
  uint8_t cmd;           // command byte
  uint8_t word_count;    // packet length, 1 when negative, 255 when above
  uint16_t ot_rank;      // ordering-table rank, 0xFFFF none
  uint32_t words[12];    // first min(count, 12) words, the rest 0
  uint32_t copy_ra[6];   // command 0x80 only: return addresses found on the guest stack
  uint32_t copy_sp;      // command 0x80 only: the stack pointer searched
};
static_assert(sizeof(GpuGp0RingEntry) == 104, "GP0 trace entries are 104 bytes");

// Records one executed packet (count = its length) or a polyline command word (count 1).
// The ring is allocated zero-filled at the first record; when that fails nothing is kept
// and the next record tries again.
void gp0_ring_record(const uint32_t* words, int32_t count);

extern uint32_t g_gp0_last_copy_sp;  // stack pointer of the last VRAM-to-VRAM copy's search

// ---- Transfer histories ----
// A CPU-to-VRAM command opens the next upload entry while fewer than 128 exist.
void gpu_diag_upload_open(int32_t x, int32_t y, int32_t w, int32_t h);
// Every data word of an upload: counted into the capture slot, the first four stored.
void gpu_diag_upload_word(uint32_t word);
// A VRAM-to-CPU command opens the next download entry while fewer than 32 exist.
void gpu_diag_download_open(int32_t x, int32_t y, int32_t w, int32_t h);
// Every word GPUREAD returns during a download; ended = the download finished with it, which
// closes the entry.
void gpu_diag_download_word(uint32_t word, int ended);

// ---- Shaded-quad capture ----
struct GpuShadedQuadCapture {
  int32_t x[4];
  int32_t y[4];
  uint32_t colour[4];  // 24-bit colours of packet words 0, 2, 4 and 6
};
extern uint8_t sq_cap_armed;
// Every gouraud quad that passed the drawing-area test, with its final vertex positions.
void gpu_diag_shaded_quad(const int32_t x[4], const int32_t y[4], const uint32_t colour[4]);

// ---- Getters ----
uint64_t gpu_get_gp0_count(void);
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t cmd);
uint64_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
uint32_t gpu_gp0_ring_max_words(void);
// Copies, oldest first, up to max entries of the given frame; -> entries copied.
int32_t gpu_gp0_ring_dump_frame(uint32_t frame, GpuGp0RingEntry* out, int32_t max);
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest);
int32_t gpu_get_a0_count(void);
int32_t gpu_get_c0_count(void);
int gpu_get_a0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* first,
                       uint32_t* second, uint32_t* words);
int gpu_get_a0_extra(int32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                     uint32_t stack[10]);
int gpu_get_a0_src(int32_t i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
int gpu_get_c0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func,
                       uint32_t* sp, uint32_t* s1, uint32_t* first, uint32_t* second, int32_t* words);
void gpu_arm_shaded_quad_capture(void);
// -> entries captured; stores the buffer's address and disarms.
int32_t gpu_get_shaded_quad_capture(GpuShadedQuadCapture** out);
