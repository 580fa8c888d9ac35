// The front end's on-screen display as the presenters see it: the toast or status-line image,
// the volume bar, and the acknowledgement after a presented frame. Pixels are 32-bit ARGB
// (0xAARRGGBB), rows packed one after another; the images stay owned by the on-screen display
// and remain valid until its next call. Out-pointers may be null.
#pragma once

#include <stdint.h>

// 1 while any overlay needs drawing (rewind strip or save-state menu open, an unexpired toast,
// the status line, the volume bar), or once more after one expired so that it is cleared.
int host_osd_needs_present(void);
// 1 with the toast's or status line's image (height 24) while one is shown, else 0 with null
// pixels and zero sizes.
int host_osd_image(const uint32_t** pixels, int* width, int* height);
// 1 with the volume bar's image (32 x 240) while the bar is shown, else 0 with null pixels and
// zero sizes.
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
// The presenter's acknowledgement after a frame: drops the needs-clear flag when nothing is
// active any more.
void host_osd_present_done(void);
