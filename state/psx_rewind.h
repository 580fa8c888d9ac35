// Rewind through recent snapshots. Not built yet: until it lands, each caller's library holds a
// weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

void psx_rewind_poll(CPUState* ctx, uint32_t pc);
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int frames);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);

// 1 with the rewind strip (640 x 176 ARGB, owned by rewind) while it is to be shown, else 0
// with null pixels and zero sizes. Out-pointers may be null.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
// The strip's slide-in position: 0.0 hidden to 1.0 fully shown.
float psx_rewind_slide(void);
int psx_rewind_needs_present(void);  // 1 while the strip needs a frame presented
void psx_rewind_note_frame(void);
void psx_rewind_present_tick(uint64_t now_ms);  // SDL millisecond ticks
