/* A rotating, lit cube through the GTE. */
#ifndef DEMO_CUBE_H
#define DEMO_CUBE_H

#include "hw.h"

/* Screen centre, projection and lighting constants that stay for the whole run. */
void cube_init(void);
/* Adds the cube as it stands at `frame` to the ordering table. */
void cube_draw(u32 frame);

#endif /* DEMO_CUBE_H */
