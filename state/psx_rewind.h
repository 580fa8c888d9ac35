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

// The rewind strip over the picture (640 x 176 ARGB) while it is shown: 1 with it, else 0.
int psx_rewind_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height);
float psx_rewind_slide(void);  // 0 hidden .. 1 fully shown
int psx_rewind_needs_present(void);
void psx_rewind_note_frame(void);
void psx_rewind_present_tick(uint64_t now_ms);  // SDL millisecond ticks
