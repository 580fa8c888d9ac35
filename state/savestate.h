// Save states: slots, staging and the safe-point poll. Not built yet: until it lands, each caller's
// library holds a weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

void savestate_poll(CPUState* ctx, uint32_t pc);
void savestate_set_disc_scope(int disc);
void savestate_configure(const char* state_dir, uint32_t bios_checksum, uint32_t entry_pc,
                         const char* bios_token, uint32_t own_image_wordsum);
int savestate_request_load(int slot);  // -> 1 when staged
