// The debug server's emulation hooks. Every recorder here sits on a hot path of the dispatcher or
// the memory bus, so each is a few stores into a static array; nothing allocates and nothing
// locks (all callers run on the emulation thread).
#include "debug/debug_server.h"

#include <stdlib.h>

#include "debug/debug_server_state.h"
#include "debug/frame_count.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

// Both pointers are set together and borrow the caller's context, which must outlive its
// registration.
CPUState* debug_cpu_ptr = nullptr;
CPUState* s_cpu = nullptr;

int32_t g_ram_read_watch_active = 0;
int32_t g_debug_query_rings = 0;
uint32_t s_rwatch_lo = 0, s_rwatch_hi = 0;
// Negative means that no frame is chosen, so the read watch stores nothing.
int64_t s_rec_frame = -1;
uint32_t s_rec_count = 0, s_rec_overflow = 0;
MemAccessRecord s_rec_buf[DEBUG_REC_BUF_SIZE];

UnknownDispatchRecord s_unknown_ring[DEBUG_UNKNOWN_RING_SIZE];
uint64_t s_unknown_seq = 0;
UnknownUniqueSlot s_unknown_unique[DEBUG_UNKNOWN_UNIQUE_SIZE];
uint32_t s_unknown_unique_count = 0;

BiosCallRecord s_bioscall_ring[DEBUG_BIOSCALL_RING_SIZE];
uint64_t s_bioscall_seq = 0;
BiosCallUniqueSlot s_bioscall_unique[DEBUG_BIOSCALL_UNIQUE_SIZE];
uint32_t s_bioscall_unique_count = 0;

uint64_t s_tcp_send_stall_ms = 0;

int32_t s_cyc_watch_armed = 0;
// The watch compares the physical forms; an end of 0 selects point mode, which times single visits
// to the anchor instead of a region.
uint32_t s_cyc_watch_anchor_raw = 0, s_cyc_watch_anchor_phys = 0;
uint32_t s_cyc_watch_end_raw = 0, s_cyc_watch_end_phys = 0;
uint8_t s_cyc_watch_in_region = 0;
uint64_t s_cyc_watch_region_start = 0;
uint32_t s_cyc_watch_max_hits = 16;
uint32_t s_cyc_watch_hits = 0;
// No masked address can equal this value, so the first observation is never taken for a repeat.
uint32_t s_cyc_watch_last_phys = 0xFFFFFFFFu;
uint64_t s_cyc_watch_last_cycle = ~0ull;
CycWatchHit s_cyc_watch_ring[DEBUG_CYC_WATCH_RING_SIZE];

int32_t s_dirty_break_active = 0;
uint32_t s_dirty_break_lo = 0, s_dirty_break_hi = 0;
uint64_t s_dirty_break_hits = 0;
uint32_t s_dirty_break_target = 0, s_dirty_break_ra = 0, s_dirty_break_a0 = 0, s_dirty_break_a1 = 0,
         s_dirty_break_a2 = 0, s_dirty_break_a3 = 0, s_dirty_break_sp = 0, s_dirty_break_frame = 0;

int32_t s_fmv_quiet = 0;
// -1 until the environment is first consulted; later changes to the variable have no effect.
int32_t s_fmv_quiet_env = -1;

static inline uint32_t frame32(void) {
  return (uint32_t)s_frame_count;
}

// ---- Registered context ----

void debug_server_set_cpu(CPUState* ctx) {
  debug_cpu_ptr = ctx;
  s_cpu = ctx;
}

uint32_t debug_guest_ra(void) {
  return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0;
}
uint32_t debug_guest_sp(void) {
  return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0;
}

// ---- Movie silence ----

int debug_server_set_fmv_quiet(int on) {
  if (s_fmv_quiet_env < 0) {
    const char* v = getenv("PSX_DEBUG_FMV_QUIET");
    s_fmv_quiet_env = (v && v[0] == '0') ? 0 : 1;
  }
  s_fmv_quiet = (on && s_fmv_quiet_env) ? 1 : 0;
  return s_fmv_quiet;
}

int debug_server_fmv_quiet(void) {
  return s_fmv_quiet ? 1 : 0;
}

// ---- Recorders ----

void debug_server_trace_ram_read_watch(uint32_t a, uint32_t v) {
  // The range is half-open, so the initial bounds 0 and 0 admit nothing.
  if (a < s_rwatch_lo || a >= s_rwatch_hi) return;
  // The sign is tested before the cast, which would turn -1 into the largest 64-bit count.
  if (s_rec_frame < 0 || s_frame_count != (uint64_t)s_rec_frame) return;
  // Unlike the rings below, a full buffer keeps its earliest accesses and only counts the later
  // ones.
  if (s_rec_count >= DEBUG_REC_BUF_SIZE) {
    ++s_rec_overflow;
    return;
  }
  MemAccessRecord& r = s_rec_buf[s_rec_count++];
  r.kind = MEM_ACCESS_RAM_READ;
  r.addr = a;
  r.val = v;
  r.pc = 0;
  r.ra = 0;
  r.cyc = psx_get_cycle_count();
}

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0,
                                 uint32_t a1) {
  // The sequence number is also the total so far; its low bits pick the slot, so the newest record
  // overwrites the oldest.
  const uint64_t s = s_unknown_seq++;
  UnknownDispatchRecord& r = s_unknown_ring[s & (DEBUG_UNKNOWN_RING_SIZE - 1)];
  r.seq = s;
  r.addr = addr;
  r.phys = phys;
  r.ra = ra;
  r.a0 = a0;
  r.a1 = a1;
  r.frame = frame32();

  // Linear probing in pairs; a slot is free while its count is 0, so a target at physical 0
  // owns its slot like any other address.
  uint32_t h = phys >> 2;
  // Nothing here frees a slot, so reaching a free one proves the target is not stored further on.
  // Once all slots are taken, a new target is left out of this table, though the ring above still
  // has it.
  for (uint32_t pair = 0; pair < DEBUG_UNKNOWN_UNIQUE_SIZE / 2; ++pair, h += 2) {
    for (uint32_t k = 0; k < 2; ++k) {
      UnknownUniqueSlot& u = s_unknown_unique[(h + k) & (DEBUG_UNKNOWN_UNIQUE_SIZE - 1)];
      if (u.count != 0 && u.phys == phys) {
        ++u.count;
        return;
      }
      if (u.count == 0) {
        u.phys = phys;
        u.count = 1;
        ++s_unknown_unique_count;
        return;
      }
    }
  }
}

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                         uint32_t a2, uint32_t a3, uint32_t ra) {
  const uint64_t s = s_bioscall_seq++;
  BiosCallRecord& r = s_bioscall_ring[s & (DEBUG_BIOSCALL_RING_SIZE - 1)];
  r.seq = s;
  r.table = table;
  r.index = index;
  r.func = func;
  r.a0 = a0;
  r.a1 = a1;
  r.a2 = a2;
  r.a3 = a3;
  r.ra = ra;
  r.current_func = g_debug_current_func_addr;
  r.frame = frame32();
  r.in_exc = psx_get_in_exception() ? 1 : 0;

  // Table and index both shape the starting slot: table 0xA0 with index 1 gives 0x28 ^ 433 = 409
  // before masking.
  uint32_t h = (table >> 2) ^ (index * 433u);
  for (uint32_t pair = 0; pair < DEBUG_BIOSCALL_UNIQUE_SIZE / 2; ++pair, h += 2) {
    for (uint32_t k = 0; k < 2; ++k) {
      BiosCallUniqueSlot& u = s_bioscall_unique[(h + k) & (DEBUG_BIOSCALL_UNIQUE_SIZE - 1)];
      // The free test has to come first: an empty slot reads as table 0, index 0 and would
      // otherwise match that pair.
      if (u.count == 0) {
        u.table = table;
        u.index = index;
        u.count = 1;
        ++s_bioscall_unique_count;
        return;
      }
      if (u.table == table && u.index == index) {
        ++u.count;
        return;
      }
    }
  }
}

void debug_server_log_call_entry_fn(uint32_t addr) {
  g_psx_last_fn_entry = addr;
}

static void cyc_watch_store(uint32_t p, uint64_t cycles) {
  if (s_cyc_watch_hits < DEBUG_CYC_WATCH_RING_SIZE) {
    s_cyc_watch_ring[s_cyc_watch_hits] = CycWatchHit{s_cyc_watch_hits, p, cycles};
  }
  ++s_cyc_watch_hits;
}

static void cyc_watch_observe(uint32_t target) {
  // Dropping the top three bits makes mirrored addresses equal: 0x80010000 and 0xA0010000 both
  // become 0x00010000.
  const uint32_t p = target & 0x1FFFFFFFu;
  const uint64_t c = psx_get_cycle_count();
  // The same block reported twice at one instant counts once.
  if (p == s_cyc_watch_last_phys && c == s_cyc_watch_last_cycle) return;
  s_cyc_watch_last_phys = p;
  s_cyc_watch_last_cycle = c;
  // Capped at the ring size, so each counted hit also has a stored record.
  const uint32_t max_hits = s_cyc_watch_max_hits < DEBUG_CYC_WATCH_RING_SIZE
                                ? s_cyc_watch_max_hits
                                : DEBUG_CYC_WATCH_RING_SIZE;

  // Point mode stores the absolute cycle count of each visit to the anchor.
  if (s_cyc_watch_end_phys == 0) {
    if (p == s_cyc_watch_anchor_phys && s_cyc_watch_hits < max_hits) cyc_watch_store(p, c);
    // Tested even when nothing was stored, so a limit of 0 disarms the watch at the first
    // observation.
    if (s_cyc_watch_hits >= max_hits) s_cyc_watch_armed = 0;
    return;
  }
  // Region mode measures from the anchor to the next end. Inside a region the anchor is not looked
  // at again: anchor at cycle 1,000, anchor at 1,200 and end at 1,500 store 500. If anchor and end
  // are the same address, visits alternately open and close a region.
  if (!s_cyc_watch_in_region) {
    if (p == s_cyc_watch_anchor_phys) {
      s_cyc_watch_region_start = c;
      s_cyc_watch_in_region = 1;
    }
    return;
  }
  if (p != s_cyc_watch_end_phys) return;
  if (s_cyc_watch_hits < max_hits) cyc_watch_store(p, c - s_cyc_watch_region_start);
  s_cyc_watch_in_region = 0;
  if (s_cyc_watch_hits >= max_hits) s_cyc_watch_armed = 0;
}

int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* ctx) {
  // Runs before the break's range test, so the watch sees targets whether or not a break is set.
  if (s_cyc_watch_armed) cyc_watch_observe(target);
  // The target is compared unmasked, unlike in the cycle watch, so the bounds must use the same
  // address form as the dispatched targets.
  if (!s_dirty_break_active || target < s_dirty_break_lo || target >= s_dirty_break_hi) return 0;
  s_dirty_break_active = 0;  // one shot
  ++s_dirty_break_hits;
  s_dirty_break_target = target;
  // Registers come from the context passed in, not the registered one; a null context records
  // zeros.
  s_dirty_break_ra = ctx ? ctx->gpr[31] : 0;
  s_dirty_break_a0 = ctx ? ctx->gpr[4] : 0;
  s_dirty_break_a1 = ctx ? ctx->gpr[5] : 0;
  s_dirty_break_a2 = ctx ? ctx->gpr[6] : 0;
  s_dirty_break_a3 = ctx ? ctx->gpr[7] : 0;
  s_dirty_break_sp = ctx ? ctx->gpr[29] : 0;
  s_dirty_break_frame = frame32();
  return 1;
}

// ---- Getters ----

uint64_t crash_trace_unknown_seq_get(void) {
  // This is the next number to be assigned, so the newest record is at this value minus one, and 0
  // means none yet.
  return s_unknown_seq;
}

// Any index yields some record: one too old returns whatever overwrote it, and an unused slot
// reads as zeros. Comparing the record's seq with the index exposes an overwritten one.
UnknownDispatchRecord* crash_trace_unknown_get(UnknownDispatchRecord* out, uint64_t index) {
  *out = s_unknown_ring[index & (DEBUG_UNKNOWN_RING_SIZE - 1)];
  return out;
}

uint64_t debug_server_get_tcp_stall_ms(void) {
  return s_tcp_send_stall_ms;
}
// Constant, as no drop counter is kept here.
uint64_t debug_server_get_tcp_drops(void) {
  return 0;
}

// ---- Hooks that record nothing ----

void debug_server_log_restore_event(int, uint32_t, int) {}
void debug_server_log_thread_event(int, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_probe(void) {}
// The cycle watch does not depend on this hook; debug_server_dirty_break_maybe_pause feeds it.
void debug_server_cyc_observe(void) {}
void debug_server_log_call_entry_cpu(void) {}
