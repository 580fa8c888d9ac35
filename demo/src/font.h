/* An 8x8 bitmap font for ASCII 32..95 (upper case, digits, punctuation), kept in VRAM
 * as a 4-bit texture with a two-colour CLUT and drawn as textured rectangles. */
#ifndef DEMO_FONT_H
#define DEMO_FONT_H

#include "hw.h"

void font_upload(void);
/* Adds the text at (x, y) to the ordering table at depth z, tinted rgb (0x808080 is the
 * texture's own white). Character i is moved down by amplitude * sin(phase + 16 i), so a
 * phase that changes with the frame makes the line wave. The two-byte full-width codes of
 * letters, digits, the space and the ASCII marks count as those ASCII characters, so text
 * rewritten in full-width form draws as before. Characters outside 32..95 are drawn as
 * blanks. */
void font_draw(const char *text, s32 x, s32 y, u32 z, u32 rgb, u32 phase, s32 amplitude);

#endif /* DEMO_FONT_H */
