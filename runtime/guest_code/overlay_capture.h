// The overlay capture store, its file and the automatic capture. Not built yet: until it lands,
// each caller's library holds a weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

// ---- Capture store ----
void overlay_capture_before_dma(uint32_t addr, uint32_t bytes);
void overlay_capture_on_dma(uint32_t addr, uint32_t bytes, const uint8_t* data);
int overlay_capture_set_path(const char* path);  // -> 0 when refused (too long)
void overlay_capture_set_enabled(int on);
void overlay_capture_configure_history(int enabled, const char* dir, const char* game_id);
void overlay_capture_wait_pending(void);
uint64_t overlay_capture_write_json(void);  // -> the snapshot signature, 0 when none

// ---- Automatic capture ----
void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_tick(void);
void overlay_autocapture_shutdown(void);
// Auto-capture state for the diagnostics, and the number of captured overlays.
void overlay_autocapture_get_status(uint32_t* enabled, int32_t* triggers, uint64_t* last_dispatch_delta);
uint32_t overlay_capture_count(void);
