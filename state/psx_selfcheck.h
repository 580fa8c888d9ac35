// The rollback self-check. Not built yet: until it lands, each caller's library holds a weak
// stand-in that does the least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

int psx_selfcheck_enabled(void);
void psx_selfcheck_poll(CPUState* ctx, uint32_t pc);
void psx_selfcheck_init(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_mash_override(uint16_t* buttons);  // -> 1 with *buttons when it mashes
void psx_selfcheck_finish_frame(int multitap_off_many_pads);
void psx_selfcheck_flush_load(void);
int psx_selfcheck_input_locked(void);  // 1 while the self-check owns the pads
// The pad a slot was given this frame (the recorded input of a self-check window).
void psx_selfcheck_note_pad(int slot, uint16_t word, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int analog);
