/* A rotating, lit cube through the GTE. */
#ifndef DEMO_CUBE_H
#define DEMO_CUBE_H

#include "hw.h"

/* Screen centre, projection and lighting constants that stay for the whole run. */
void cube_init(void);
/* Turns the cube further about X (dx) and Y (dy), in 1/256 of a turn; it stays turned. */
void cube_turn(s32 dx, s32 dy);
/* Adds the cube as it stands at `frame` to the ordering table. */
void cube_draw(u32 frame);

#endif /* DEMO_CUBE_H */
