// Two shortcuts in front of the BIOS's own code, behind the dispatcher's hook: the boot skip
// (the shell returns at once and the BIOS boots the disc) and emulation of the kernel's
// event functions reached through B0. Each needs its anchor in the active descriptor. While
// the hook is installed every A0, B0 and C0 call is also kept in a ring.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"

// Each shortcut is on only when asked for and the active image has its anchor; the shell
// may be skipped again once. The hook is installed while either is on.
void psx_bios_hle_configure(int call_on, int boot_skip_on);
int bios_hle_dispatch(CPUState* ctx, uint32_t phys);  // 1 taken: v0 set, the caller goes on at ra
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
int psx_bios_hle_boot_turbo_active(void);  // boot skip on and the game not started yet
const char* psx_bios_hle_backend_name(void);

enum PsxHleRingKind : uint8_t {
  PSX_HLE_PASSED = 0,        // the BIOS's own code ran
  PSX_HLE_EMULATED = 1,
  PSX_HLE_SHELL_SKIPPED = 2,
};

struct PsxHleRingRecord {
  uint64_t seq;
  uint64_t first_cycle;
  uint64_t last_cycle;  // of the latest repeat
  uint32_t key;         // 0xA0, 0xB0, 0xC0 or the shell entry
  uint32_t fn;          // function number (t1)
  uint32_t a0, a1, a2, a3;
  uint32_t ra;
  uint32_t result;  // v0 when emulated, else 0
  uint32_t count;   // repeats folded into this record
  uint32_t thread;  // current TCB, 0 when the BIOS's tables are not set up
  uint8_t kind;     // PsxHleRingKind
  uint8_t in_exception;
};

inline constexpr uint32_t PSX_HLE_RING_SIZE = 16384;

uint64_t psx_hle_ring_seq(void);
// -> the record of seq while it is still in the ring, else null.
const PsxHleRingRecord* psx_hle_ring_entry(uint64_t seq);
