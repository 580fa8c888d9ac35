/* Pad input: the BIOS reads both ports at every VBlank into two buffers; each frame the
 * demo looks at port 1's. The d-pad (or the left stick of an analog pad) turns the cube,
 * Start pauses and resumes the animation, and the buttons held are named on screen. */
#ifndef DEMO_PAD_H
#define DEMO_PAD_H

#include "hw.h"

/* Hands the buffers to the BIOS and starts its VBlank pad reading. */
void pad_start(void);
/* Once per frame, between gfx_begin and gfx_submit: reads the pad, turns the cube, adds the
 * line of held buttons, and returns the animation's frame: `frame` minus the frames spent
 * paused, so with no button ever pressed the demo draws exactly what it draws without a pad. */
u32 pad_frame(u32 frame);

#endif /* DEMO_PAD_H */
