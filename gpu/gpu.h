// The GPU core: GP0 packet state, precise and perspective-correct triangles, and the
// widescreen engine's queries that the GTE asks.
#pragma once

#include <stdint.h>

// ---- GP0 packet being executed ----
extern uint32_t gp0_cmd_buf[16];     // word 0 is the command word
extern int32_t gp0_cmd_source_addr;  // guest address of word 0; -1 = not from guest memory

// ---- Precise and perspective-correct triangles ----
// Before every triangle: packet word indices of its three vertices and their final positions
// (after the widescreen transforms and the drawing offset).
void prepare_precise_triangle(int i0, int i1, int i2, const int32_t x[3], const int32_t y[3]);
// After the precise step of every textured triangle.
void prepare_texture_triangle(int i0, int i1, int i2);
int gpu_texture_correction_set(int on);  // returns PGXP's enabled setting
int gpu_texture_correction_enabled(void);
uint32_t gpu_texture_correction_hits(void);
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                  uint64_t* no_source, uint64_t* no_depth);

// ---- Widescreen engine ----
void psx_ws_note_gte_project(int n);  // n vertices projected by one RTPS (1) or RTPT (3)
int gpu_ws_precise_nclip_enabled(void);
// Switches PGXP on while any precise-geometry consumer needs it. Returns PGXP's setting.
int gpu_pgxp_rederive_enable(void);
