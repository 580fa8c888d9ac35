// Why the disc did not start: our BIOS leaves a boot-problem code in the POST register when
// it cannot boot the disc, and the front end prints one line naming the reason.
#pragma once

#include <stdint.h>

// Called once per guest frame: prints the line for a new nonzero code of the bundled BIOS.
void boot_watch_tick(void);
// The sentence for a code; null for 0 and for codes the BIOS does not use.
const char* boot_watch_sentence(uint8_t code);
// Forgets the code last printed (a new boot prints again).
void boot_watch_reset_for_boot(void);
