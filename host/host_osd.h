// The on-screen display over the game picture: a short-lived toast, a persistent status line
// and a vertical volume bar, each rasterised on the CPU into 32-bit ARGB pixels (rows packed),
// and the master volume the volume hotkeys change. The OpenGL presenter fetches the images and
// composites them; the software present path draws them with host_osd_draw_sdl.
#pragma once

#include <stdint.h>

struct SDL_Renderer;

void host_osd_push(const char* text, int32_t duration_ms);  // 0 or less: 2,000 ms
void host_osd_set_status(const char* text);                 // null or empty removes it
void host_osd_show_volume(int32_t percent, int32_t duration_ms);
int32_t host_volume_get(void);
void host_volume_set(int32_t percent);
int32_t host_volume_adjust(int32_t delta);  // -> the new level; shows the bar
int host_osd_needs_present(void);
// The toast (else the status line) image, 24 rows high: 1 with it, else 0 with null and zeros.
int host_osd_image(const uint32_t** pixels, int32_t* width, int32_t* height);
// The 32 x 240 volume bar while it is shown: 1 with it, else 0 with null and zeros.
int host_osd_volume_image(const uint32_t** pixels, int32_t* width, int32_t* height);
void host_osd_present_done(void);
void host_osd_draw_sdl(SDL_Renderer* renderer);

// The 8x8 glyphs of the characters 0x20 to 0x7E, one byte per row (top first), bit 0 the
// leftmost pixel.
extern const uint8_t FONT8X8[95][8];
// Clears every element and sets the volume back to 100 (tests).
void host_osd_reset(void);
