/* The boot screen, drawn through the GPU's command ports: display set-up, the background
 * and logo, and text in a 5x7 capital font. Lives in ROM; the shell calls it across. */
#ifndef BIOS_ROM_SCREEN_H
#define BIOS_ROM_SCREEN_H

#if defined(BIOS_PART_SHELL)
#define ROMAPI __attribute__((long_call))
#else
#define ROMAPI
#endif

#define SCREEN_W 320
#define SCREEN_H 240

/* Colours as 0xBBGGRR. */
#define COLOR_BACKGROUND 0x402010
#define COLOR_TITLE      0xF0F0F0
#define COLOR_SUBTITLE   0xC0A080
#define COLOR_MESSAGE    0x40E0F0

ROMAPI void screen_init(void);
ROMAPI void screen_fill(int x, int y, int w, int h, unsigned int color);
ROMAPI int screen_text_width(const char *text, int scale);
ROMAPI void screen_text(int x, int y, int scale, unsigned int color, const char *text);
ROMAPI void screen_text_centered(int y, int scale, unsigned int color, const char *text);
ROMAPI void screen_message(const char *line1, const char *line2);
ROMAPI void screen_wait_vblank(int frames);

#endif /* BIOS_ROM_SCREEN_H */
