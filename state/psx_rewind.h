// Rewind: whole-machine snapshots of the last seconds of play kept in memory, taken every few
// frames at a safe resume address, each with a 128 x 96 thumbnail; a strip overlay that holds
// the game and lets the player step back to one of them, which restores it, drops every newer
// snapshot and resumes the guest there. Emulation thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

inline constexpr int REWIND_STRIP_W = 640, REWIND_STRIP_H = 176;
inline constexpr int REWIND_THUMB_W = 128, REWIND_THUMB_H = 96;
inline constexpr uint32_t REWIND_DEFAULT_DEPTH = 50, REWIND_DEFAULT_INTERVAL = 15;
inline constexpr uint32_t REWIND_DEFAULT_FMV_INTERVAL = 4;
inline constexpr uint32_t REWIND_REPEAT_FIRST_MS = 280, REWIND_REPEAT_NEXT_MS = 70;
inline constexpr uint32_t REWIND_SLIDE_MS = 180;

// ---- Settings (start-up) ----
// The preferences from the settings file; PSX_REWIND, PSX_REWIND_INTERVAL,
// PSX_REWIND_FMV_INTERVAL and PSX_REWIND_DEPTH override them when first resolved. Depths snap
// to 50, 100, 150 or 200 and intervals to 1, 4, 8, 12 or 15 (the smaller on a tie).
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int frames);
// Builds the ring for the resolved depth, keyed by the BIOS checksum and the game's entry.
// 0 when rewind is off or an allocation failed (rewind is then switched off).
int psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
// Who shows toasts and names the rewind hotkey (the front end); null: nobody.
void psx_rewind_set_frontend_hooks(void (*toast)(const char* text, int32_t duration_ms),
                                   const char* (*key_label)(int action, char* buffer, size_t size));

// ---- Queries ----
int psx_rewind_enabled(void);        // 1 when wanted, configured and the ring exists
int psx_rewind_is_open(void);        // the game is held while the strip is open
int psx_rewind_needs_present(void);  // 1 while open, animating or still partly shown

// ---- Per frame and at safe points ----
void psx_rewind_note_frame(void);  // once per presented frame
// At the interrupt check's safe point: takes a due snapshot, or loads the accepted one, in
// which case it leaves through the scheduler's resume point and does not return.
void psx_rewind_poll(CPUState* ctx, uint32_t pc);

// ---- The strip ----
int psx_rewind_toggle(void);  // the rewind hotkey -> 1 when the strip opened or closed
int psx_rewind_cancel(void);
int psx_rewind_accept(void);
void psx_rewind_move(int step);
// One pass of the front end's modal loop: the held inputs and SDL's millisecond ticks.
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint64_t now_ms);
void psx_rewind_present_tick(uint64_t now_ms);  // the slide animation
// The strip's slide-in position: 0.0 hidden to 1.0 fully shown.
float psx_rewind_slide(void);
// 1 with the strip (640 x 176 ARGB, owned by rewind) while it is to be shown, else 0 with null
// pixels and zero sizes. Out-pointers may be null.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
