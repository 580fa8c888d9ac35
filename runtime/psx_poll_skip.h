// Poll-loop skip: a guest loop that spins on the interrupt controller's status or mask
// register (or on RAM) until a device event changes what it reads is moved forward over the
// passes that cannot see a change, in one clock advance with exactly the cycles, register
// values and interrupt checks those passes would have had.
//
// It watches the interrupt checks of compiled code. Once the guest comes back to the same
// check point twice in a row with nothing stored, no device register touched but those two
// and the timing state the same as one pass before, the loop's instructions are read from
// guest memory and run once on the pass's starting registers; where that reproduces the pass
// exactly (the same registers at its end, back at the check point through the loop's own
// branch), later passes are worked out the same way, each one following the same branches,
// up to the last pass that ends before the devices' next event. The devices then step over
// the whole span at once. The watch goes on after the check the skip lands on: where the
// event changed nothing the loop reads, the next pass is worked out and skipped again.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"

// 1 (the default): loops are skipped; 0: every pass runs (tests compare the two ways).
extern int32_t g_psx_poll_skip_enabled;

// The device registers a skipped pass may read (physical addresses): the interrupt status and
// mask, and the controller port's status while a read of it changes nothing else (not while
// /ACK shows for a last read or two). A read of one sends the next check to the full one.
bool psx_poll_skip_serves_port_status(void);
static inline bool psx_poll_skip_serves(uint32_t phys) {
  return (phys & ~7u) == 0x1F801070u || (phys == 0x1F801044u && psx_poll_skip_serves_port_status());
}

// Full checks still to be asked for in a row (a wait on memory alone is seen only so), and
// the device service's own asking now and then (psx_poll_skip_service_tick).
extern uint32_t g_psx_poll_skip_handover;
void psx_poll_skip_service_tick(void);

// Statistics: skips made, loop passes and guest cycles skipped in them.
extern uint64_t g_psx_poll_skip_count;
extern uint64_t g_psx_poll_skip_passes;
extern uint64_t g_psx_poll_skip_cycles;

// At an interrupt check of compiled code that found nothing pending, with the guest about to
// go on at pc and checks_left the number of checks that may follow before one runs the safe
// point polls. Returns the number of loop passes skipped (0: nothing changed); then the guest
// is at pc again, the clock advanced over those passes, and the caller counts the checks of
// all but the last of them and runs the last one itself.
// serial: a count that every check of this kind steps by one (the skip watches only checks
// that follow each other with none in between), kind: which kind of check it was.
uint32_t psx_poll_skip_at_check(CPUState* ctx, uint32_t pc, uint32_t checks_left, uint32_t serial, int kind);
// A check that did not end quietly: nothing watched goes on.
void psx_poll_skip_break(void);

// The device service that a loop's stretch of inline checks ran into: the check after it goes
// to the full one, where the skip may take the loop up.
void psx_poll_skip_loop_service(void);

// Forget what was watched (a boot, a state load).
void psx_poll_skip_reset(void);
