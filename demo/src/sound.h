/* The demo's sound: a looping tune of a few ADPCM voices with envelopes and reverb, and a
 * blip whenever the ball hits a side wall, all driven through the SPU's registers. */
#ifndef DEMO_SOUND_H
#define DEMO_SOUND_H

#include "hw.h"

/* Once per frame, after the frame is shown: the first frames upload the sound bank and set
 * the SPU up (a DMA each), then the tune plays. */
void sound_frame(u32 frame);

#endif /* DEMO_SOUND_H */
