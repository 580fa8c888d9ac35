// The front end's on-screen display: a short-lived toast, a persistent status line and a
// vertical volume bar, rasterised on the CPU; the master volume the volume hotkeys change.
// What the presenters call is in host/host_osd_image.h.
#pragma once

#include <stdint.h>

#include "host/host_osd_image.h"
#include "state/font8x8.h"  // the glyphs it draws

// The software present path draws the elements with host_osd_draw_sdl.
struct SDL_Renderer;

void host_osd_push(const char* text, int32_t duration_ms);  // 0 or less: 2,000 ms
void host_osd_set_status(const char* text);                 // null or empty removes it
void host_osd_show_volume(int32_t percent, int32_t duration_ms);
int32_t host_volume_get(void);
void host_volume_set(int32_t percent);
int32_t host_volume_adjust(int32_t delta);  // -> the new level; shows the bar
void host_osd_draw_sdl(SDL_Renderer* renderer);

// Clears every element and sets the volume back to 100 (tests).
void host_osd_reset(void);
