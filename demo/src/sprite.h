/* A 32x32 15-bit texture (a shaded ball) and the sprite that bounces with it. */
#ifndef DEMO_SPRITE_H
#define DEMO_SPRITE_H

#include "hw.h"

void sprite_upload(void);
/* Adds the ball at its place for `frame` to the ordering table at depth z. */
void sprite_draw(u32 frame, u32 z);

#endif /* DEMO_SPRITE_H */
