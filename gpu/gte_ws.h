// The GTE's widescreen projection and geometry-correction cache, as the command code sees
// them (gte.cpp calls these at every perspective projection). Nothing outside gpu/ includes
// this header; the settings are in gpu/gte.h.
#pragma once

#include <stdint.h>

// The return address of the guest code that runs the command (its call site is ra - 8).
void gte_ws_set_call_ra(uint32_t ra);
// P = IR1 x n narrowed or dome-widened; sandbox: the replay sandbox is set (no statistics).
int64_t gte_ws_adjust_projection(int64_t p, uint16_t sz3, bool sandbox);
void gte_ws_dome_probe_note(uint16_t sz3, bool sandbox);
// Remembers the precise position (16.16) of a vertex projected to (sx, sy).
void gte_geom_cache_record(int32_t sx, int32_t sy, int64_t x, int64_t y);
bool gte_speculative_active(void);
// Advances the grid generation, or only marks the timeline while speculative.
void gte_precision_timeline_advance(void);
