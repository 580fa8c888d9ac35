// The rollback self-check: proves that the machine replays the same frames after a state
// restore. Every so often it takes a raw snapshot (a window), records the pads and the state
// digests for a span of frames, then restores the snapshot and replays the recorded input
// several times, comparing the digests frame by frame between replays. Each window is
// reported on standard error as PASS or FAIL. Switched on with PSX_RB_SELFCHECK; needs the
// deterministic guest-thread scheduler, because every restore resumes through its escape.
// Emulation thread only.
#pragma once

#include <stdint.h>

struct CPUState;

// Start-up, after the context was handed over. Reads the settings; off unless switched on.
void psx_selfcheck_init(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc);

// ---- Queries ----
int psx_selfcheck_enabled(void);        // 1 while the check is on (idle skipping stays off)
int psx_selfcheck_resim_active(void);   // 1 while frames are recorded or replayed
int psx_selfcheck_replay_input(void);   // 1 while a replay feeds the pads: do not sample them
int psx_selfcheck_input_locked(void);   // 1 while the self-check owns the pads
int psx_selfcheck_defer_present(void);  // 1 from the opening of a window to its report

// ---- Pads ----
// The pad a slot was given this frame (the recorded input of a self-check window).
void psx_selfcheck_note_pad(int slot, uint16_t word, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                            int analog);
int psx_selfcheck_mash_override(uint16_t* buttons);  // -> 1 with *buttons when it mashes

// ---- Frame and safe point ----
// Once per frame after the pads were sampled; drives the phases. The flag: more than two
// pads are configured but the multitap is not connected yet (no window opens then).
void psx_selfcheck_finish_frame(int multitap_off_many_pads);
// After each present: reloads the window snapshot when one is due; does not return then.
void psx_selfcheck_flush_load(void);
// At the interrupt check's safe point: takes the window snapshot, or reloads it when the
// flush did not. Does not return after a reload.
void psx_selfcheck_poll(CPUState* ctx, uint32_t pc);
