// GP0 intake and execution internals shared by the GPU core's own files.
#pragma once

#include <stdint.h>

extern uint64_t g_pollhack_vblank_count;

// Packet length by command byte, the command word included; 0 = invalid command, -1 = a
// polyline, consumed word by word.
int32_t gp0_command_word_count(uint32_t cmd);
// Executes the packet collected in gp0_cmd_buf (gp0_words_needed words).
void gp0_execute_command(void);
// Hands the finished upload rectangle to the backend and ends the upload stream.
void gp0_commit_cpu_to_vram(void);
// Hands the rows (and the part of a row) that an unfinished upload has written so far.
void gp0_commit_partial_cpu_to_vram(void);

// A 24-bit command colour (red bits 0-7) as BGR555 with the mask bit clear.
inline uint16_t gp0_bgr555(uint32_t c) {
  return (uint16_t)(((c & 0xFFu) >> 3) | (((c >> 8) & 0xFFu) >> 3) << 5 |
                    (((c >> 16) & 0xFFu) >> 3) << 10);
}

// 11-bit signed vertex coordinates.
inline int32_t gp0_sext11(uint32_t v) {
  return (int32_t)((v & 0x7FFu) ^ 0x400u) - 0x400;
}
inline int32_t gp0_vertex_x(uint32_t w) { return gp0_sext11(w); }
inline int32_t gp0_vertex_y(uint32_t w) { return gp0_sext11(w >> 16); }
