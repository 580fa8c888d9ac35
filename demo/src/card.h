/* The boot counter kept on memory card 1. */
#ifndef DEMO_CARD_H
#define DEMO_CARD_H

#include "hw.h"

#define CARD_NONE 0xFFFFFFFFu /* no usable card in slot 1 */

/* Reads the counter from card 1 (0 when the card holds no counter yet), writes it back one
 * higher and returns the value read; CARD_NONE when the card cannot be read or written. */
u32 card_boot_count(void);

#endif /* DEMO_CARD_H */
