/*
 * Intercepts dispatches to the BIOS jump stubs and the shell entry, logs them in a ring and
 * answers some of them itself. Configuration comes first: it sets the flags and installs the hook
 * through which control enters. A result of 1 means the call is finished with its value in gpr[2];
 * 0 lets the BIOS's own code run. Emulated event functions keep no copy of the events: they find
 * the BIOS's table in guest memory at each call and change it in place, so both paths work on the
 * same blocks.
 */
#include "runtime/bios_hle.h"

#include "runtime/fntrace.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/interrupts.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

// Three 64-bit fields (24 bytes), ten 32-bit fields (40) and two bytes make 66, padded to 72 by
// the 8-byte alignment.
static_assert(sizeof(PsxHleRingRecord) == 72, "ring records keep their size");

static bool s_call_hle_on = false;
static bool s_boot_skip_on = false;
static bool s_shell_skipped = false;

static PsxHleRingRecord s_ring[PSX_HLE_RING_SIZE];
static uint64_t s_ring_seq = 0;

// The BIOS's event control blocks: pointer and total size in the table of tables.
static const uint32_t EVCB_TABLE_PTR = 0xA0000120u;
static const uint32_t EVCB_TABLE_SIZE = 0xA0000124u;
static const uint32_t EVCB_BYTES = 28;
static const uint32_t EV_FREE = 0, EV_DISABLED = 0x1000, EV_ENABLED = 0x2000, EV_DELIVERED = 0x4000;
static const uint32_t EV_MODE_CALL = 0x1000, EV_MODE_MARK = 0x2000;

void psx_bios_hle_configure(int call_on, int boot_skip_on) {
  s_call_hle_on = call_on && psx_bios_image.deliver_event_ret != 0;
  s_boot_skip_on = boot_skip_on && psx_bios_image.shell_entry_phys != 0;
  s_shell_skipped = false;
  g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

int psx_bios_hle_enabled(void) { return s_call_hle_on ? 1 : 0; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on ? 1 : 0; }
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started() ? 1 : 0; }

const char* psx_bios_hle_backend_name(void) { return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (vedidudizo BIOS)"; }

uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }

const PsxHleRingRecord* psx_hle_ring_entry(uint64_t seq) {
  // With s_ring_seq at 16385, record 0 has been overwritten by record 16384 and yields null, while
  // record 1 is exactly 16384 back and still readable.
  if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE) return nullptr;
  return &s_ring[seq & (PSX_HLE_RING_SIZE - 1)];
}

static uint32_t current_thread_word(CPUState* ctx) {
  uint32_t pcb = ctx->read_word(0xA0000108u);
  // The mask drops the segment bits, so the pointer is followed only when it lands in the first 2
  // MB.
  if (pcb == 0 || (pcb & 0x1FFFFFFFu) >= 0x200000u) return 0;
  return ctx->read_word(pcb);
}

// A call equal in every field to one of the last eight recorded is counted there.
static void ring_record(CPUState* ctx, uint32_t key, uint32_t fn, uint32_t result, uint8_t kind) {
  PsxHleRingRecord n = {};
  n.first_cycle = n.last_cycle = psx_get_cycle_count();
  n.key = key;
  n.fn = fn;
  n.a0 = ctx->gpr[4];
  n.a1 = ctx->gpr[5];
  n.a2 = ctx->gpr[6];
  n.a3 = ctx->gpr[7];
  n.ra = ctx->gpr[31];
  n.result = result;
  n.count = 1;
  n.thread = current_thread_word(ctx);
  n.kind = kind;
  n.in_exception = psx_get_in_exception() ? 1 : 0;

  // Bounded by the records written so far, so the search never steps back past record 0. A folded
  // repeat leaves s_ring_seq unchanged; only count and last_cycle show it.
  uint64_t newest = s_ring_seq < 8 ? s_ring_seq : 8;
  for (uint64_t i = 1; i <= newest; ++i) {
    PsxHleRingRecord& r = s_ring[(s_ring_seq - i) & (PSX_HLE_RING_SIZE - 1)];
    if (r.key == n.key && r.fn == n.fn && r.kind == n.kind && r.a0 == n.a0 && r.a1 == n.a1 && r.a2 == n.a2 &&
        r.a3 == n.a3 && r.ra == n.ra && r.result == n.result && r.thread == n.thread &&
        r.in_exception == n.in_exception) {
      ++r.count;
      r.last_cycle = n.last_cycle;
      return;
    }
  }
  n.seq = s_ring_seq;
  s_ring[s_ring_seq & (PSX_HLE_RING_SIZE - 1)] = n;
  ++s_ring_seq;
}

struct EventTable {
  uint32_t base;
  uint32_t count;
};

// Field 4 of block 2 lies at base + 28 * 2 + 4 = base + 60. Offsets used: 0 class, 4 state, 8
// spec, 12 mode, 16 handler.
static uint32_t evcb(const EventTable& t, uint32_t i, uint32_t field) { return t.base + EVCB_BYTES * i + field; }

static void deliver_event(CPUState* ctx, const EventTable& t, uint32_t cls, uint32_t spec) {
  const uint32_t ret = psx_bios_image.deliver_event_ret;
  for (uint32_t i = 0; i < t.count; ++i) {
    // Guest memory is read again for each block, so a handler that alters a later block affects
    // the rest of this loop.
    if (ctx->read_word(evcb(t, i, 4)) != EV_ENABLED || ctx->read_word(evcb(t, i, 0)) != cls ||
        ctx->read_word(evcb(t, i, 8)) != spec)
      continue;
    uint32_t mode = ctx->read_word(evcb(t, i, 12));
    if (mode == EV_MODE_CALL) {
      uint32_t handler = ctx->read_word(evcb(t, i, 16));
      if (handler == 0 || ret == 0) continue;
      // The handler runs as a nested guest call returning to the anchor address. The caller's ra
      // must come back afterwards, because the outer call still continues there.
      uint32_t saved_ra = ctx->gpr[31];
      int32_t saved_phase = g_exec_phase;
      ctx->gpr[31] = ret;
      g_exec_phase = 3;
      psx_dispatch_call(ctx, handler, ret);
      g_exec_phase = saved_phase;
      ctx->gpr[31] = saved_ra;
    } else if (mode == EV_MODE_MARK) {
      // A delivered block no longer matches EV_ENABLED, so further deliveries pass it by until it
      // is enabled again.
      ctx->write_word(evcb(t, i, 4), EV_DELIVERED);
    }
  }
}

// Emulates B0 function fn on the event table; false when fn is not one of the six.
static bool emulate_event_call(CPUState* ctx, const EventTable& t, uint32_t fn, uint32_t* v0, uint32_t* cycles) {
  const uint32_t a0 = ctx->gpr[4], a1 = ctx->gpr[5], a2 = ctx->gpr[6], a3 = ctx->gpr[7];
  // Descriptors carry the block number in their low half: OpenEvent returns 0xF1000003 for block
  // 3, and the mask gives 3 back.
  const uint32_t index = a0 & 0xFFFFu;
  // A descriptor past the table names no block: nothing is written and the call fails.
  const bool valid = index < t.count;
  switch (fn) {
    case 0x07:  // DeliverEvent(class, spec)
      deliver_event(ctx, t, a0, a1);
      *v0 = 0;
      *cycles = 12 * t.count + 36;
      return true;
    case 0x08: {  // OpenEvent(class, spec, mode, handler)
      for (uint32_t i = 0; i < t.count; ++i) {
        // The first free block wins and starts disabled, so it receives nothing until EnableEvent.
        // A full table returns 0xFFFFFFFF with nothing written.
        if (ctx->read_word(evcb(t, i, 4)) != EV_FREE) continue;
        ctx->write_word(evcb(t, i, 0), a0);
        ctx->write_word(evcb(t, i, 8), a1);
        ctx->write_word(evcb(t, i, 12), a2);
        ctx->write_word(evcb(t, i, 16), a3);
        ctx->write_word(evcb(t, i, 4), EV_DISABLED);
        *v0 = 0xF1000000u | i;
        *cycles = 6 * (i + 1) + 40;
        return true;
      }
      *v0 = 0xFFFFFFFFu;
      *cycles = 6 * t.count + 40;
      return true;
    }
    case 0x09:  // CloseEvent(event)
      if (valid) ctx->write_word(evcb(t, index, 4), EV_FREE);
      *v0 = valid ? 1 : 0;
      *cycles = 36;
      return true;
    case 0x0B:  // TestEvent(event)
      *v0 = 0;
      // Testing consumes the delivery: the block is re-armed, and a second test returns 0 until
      // the next one.
      if (valid && ctx->read_word(evcb(t, index, 4)) == EV_DELIVERED) {
        ctx->write_word(evcb(t, index, 4), EV_ENABLED);
        *v0 = 1;
      }
      *cycles = 40;
      return true;
    case 0x0C:    // EnableEvent(event)
    case 0x0D: {  // DisableEvent(event)
      // A free block stays free, though the call still returns 1. Enabling a delivered block
      // discards its pending delivery.
      if (valid && ctx->read_word(evcb(t, index, 4)) != 0)
        ctx->write_word(evcb(t, index, 4), fn == 0x0C ? EV_ENABLED : EV_DISABLED);
      *v0 = valid ? 1 : 0;
      *cycles = 40;
      return true;
    }
    default:
      return false;
  }
}

// A call through one of the jump stubs at 0xA0, 0xB0 and 0xC0: recorded, and emulated when it
// is one of the B0 event functions.
static __attribute__((noinline)) int table_call(CPUState* ctx, uint32_t d) {
  const uint32_t fn = ctx->gpr[9];
  if (d == 0xA0u || d == 0xC0u) {
    ring_record(ctx, d, fn, 0, PSX_HLE_PASSED);
    return 0;
  }
  if (s_call_hle_on) {
    uint32_t base = ctx->read_word(EVCB_TABLE_PTR);
    uint32_t size = ctx->read_word(EVCB_TABLE_SIZE);
    // The unsigned subtraction wraps for sizes under 28, so one compare rejects both ends and
    // leaves 1 to 4096 blocks. The division drops a partial last block.
    if (base != 0 && size - EVCB_BYTES < 0x1C000u) {
      EventTable t = {base, size / EVCB_BYTES};
      uint32_t v0 = 0, cycles = 0;
      if (!emulate_event_call(ctx, t, fn, &v0, &cycles)) {
        ring_record(ctx, 0xB0u, fn, 0, PSX_HLE_PASSED);
        return 0;
      }
      ctx->gpr[2] = v0;
      // The BIOS code that would have spent this time does not run, so its cost is charged here,
      // before the record takes its time stamp.
      psx_advance_cycles(cycles);
      ring_record(ctx, 0xB0u, fn, v0, PSX_HLE_EMULATED);
      return 1;
    }
  }
  ring_record(ctx, 0xB0u, fn, 0, PSX_HLE_PASSED);
  return 0;
}

static __attribute__((noinline)) int skip_shell(CPUState* ctx, uint32_t shell) {
  // Set before returning, so a later dispatch to the shell runs it normally until the next
  // configure.
  s_shell_skipped = true;
  ctx->gpr[2] = 0;  // the shell's "boot the disc"
  ring_record(ctx, shell, 0, 0, PSX_HLE_SHELL_SKIPPED);
  return 1;
}

// Every other address passes at the cost of a few compares: this runs on every dispatch.
int bios_hle_dispatch(CPUState* ctx, uint32_t d) {
  // Addresses below 0xA0 wrap to huge values and fail the first compare; the low-nibble test then
  // leaves only 0xA0, 0xB0 and 0xC0.
  if (d - 0xA0u <= 0x20u && (d & 0xFu) == 0) return table_call(ctx, d);
  const uint32_t shell = psx_bios_image.shell_entry_phys;
  if (shell != 0 && d == shell && s_boot_skip_on && !s_shell_skipped && !fntrace_is_game_started())
    return skip_shell(ctx, shell);
  return 0;
}
