// The VSync-query shortcut. psx_vsync_query_hle_try sits on every compiled game dispatch, so
// it answers with one comparison unless the address is the configured function. A handled
// query replays the function's short path instruction by instruction with the charges that
// generated code makes (step, fetch of each new cache line, load timing), reads the same
// words and stores the same stack words, and skips reading the two device registers whose
// values the short path throws away.
#include "runtime/guest_code/load_accel.h"

#include <stdio.h>

#include "devices/cdrom.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_device_table.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_icache.h"

namespace {

// A query passes three stages: guards that return 0 before any guest register changes, so the
// caller must then run the real function; an optional jump of the clock; and the replay, which
// ends with ctx->pc at the return address. The jump comes before the first replayed charge, so
// what the advance brings about precedes the replay's memory reads. Configuration, switches, site
// lists and counters are file-wide state shared by the setters, the replay and the statistics.
uint32_t s_cfg_func = 0, s_cfg_counter = 0, s_cfg_gpustat_ptr = 0, s_cfg_timer1_ptr = 0,
         s_cfg_timer1_cache = 0;
int32_t s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;
uint32_t s_horizon_sites[VSYNC_QUERY_SITE_MAX], s_horizon_site_count = 0;
uint32_t s_extra_horizon_sites[VSYNC_QUERY_SITE_MAX], s_extra_horizon_site_count = 0;
uint64_t s_calls = 0, s_handled = 0, s_fallback_mode = 0, s_fallback_diagnostic = 0,
         s_fallback_layout = 0;
uint64_t s_horizon_hits = 0, s_horizon_cycles = 0, s_extra_horizon_hits = 0,
         s_extra_horizon_cycles = 0;
int (*s_load_probe)(void) = cdrom_load_in_progress;

constexpr uint32_t V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31;
// Bit mask of one register; the timing calls take the registers an instruction touches, so M(V0) |
// M(V1) is 4 | 8 = 12.
constexpr uint32_t M(uint32_t r) {
  return 1u << r;
}

bool in_list(const uint32_t* list, uint32_t n, uint32_t v) {
  for (uint32_t i = 0; i < n; ++i)
    if (list[i] == v) return true;
  return false;
}

// Drops address 0, duplicates and anything beyond 48 entries without telling the caller.
void add_site(uint32_t* list, uint32_t* n, uint32_t site) {
  if (site == 0 || in_list(list, *n, site) || *n >= VSYNC_QUERY_SITE_MAX) return;
  list[(*n)++] = site;
}

uint32_t load(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask) {
  return psx_cyc_load_word(ctx, addr, dest, mask);
}

// The step is charged and the pc noted before the write, so whatever the write triggers sees the
// right cycle and the right store address.
void store(CPUState* ctx, uint32_t pc, uint32_t addr, uint32_t value, uint32_t mask) {
  psx_cyc_step(ctx, mask);
  g_debug_last_store_pc = pc;
  ctx->write_word(addr, value);
}

}  // namespace

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr,
                                   uint32_t timer1_ptr, uint32_t timer1_cache) {
  s_cfg_func = func;
  s_cfg_counter = counter;
  s_cfg_gpustat_ptr = gpustat_ptr;
  s_cfg_timer1_ptr = timer1_ptr;
  s_cfg_timer1_cache = timer1_cache;
}

int psx_vsync_query_hle_try(CPUState* ctx, uint32_t pc) {
  // Nearly every dispatch leaves on the first comparison; the zero test only matters when pc
  // itself is 0 and nothing is configured.
  if (pc != s_cfg_func || s_cfg_func == 0) return 0;
  return psx_vsync_query_hle_enter(ctx, pc, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr,
                                   s_cfg_timer1_cache);
}

int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t a, uint32_t counter, uint32_t gp, uint32_t t1,
                              uint32_t cache) {
  ++s_calls;
  if (!s_enabled || ctx->gpr[A0] != 0xFFFFFFFFu) {
    ++s_fallback_mode;
    return 0;
  }
  if (g_precise_mode) {
    ++s_fallback_diagnostic;
    return 0;
  }
  // The replay charges its device loads at fixed addresses, so both pointer words in guest memory
  // must hold exactly those addresses; otherwise the real function has to run.
  if (ctx->read_word(gp) != VSYNC_QUERY_GPUSTAT || ctx->read_word(t1) != VSYNC_QUERY_TIMER1) {
    ++s_fallback_layout;
    return 0;
  }
  ++s_handled;
  uint32_t* r = ctx->gpr;
  const uint32_t site = r[RA];
  // Sites are matched by return address, not by the address of the call instruction. A site in
  // both lists counts as normal, so the extra switch does not hold it back.
  const bool normal = in_list(s_horizon_sites, s_horizon_site_count, site);
  const bool extra = !normal && in_list(s_extra_horizon_sites, s_extra_horizon_site_count, site);

  if (s_horizon_enabled && s_load_probe() &&
      (s_horizon_any || normal || (extra && s_extra_horizon_enabled))) {
    uint32_t n = cycles_to_next_event();
    // An event this near is not worth a jump, so the CD-ROM's own interrupt is tried instead. With
    // n = 40 and m = 5000 the clock moves 5000 cycles; with m = 30, n stays 40 and nothing is
    // skipped.
    if (n <= 64) {
      const PsxDeviceTable* t =
          g_psx_device_table ? g_psx_device_table : psx_device_table_default();
      const uint32_t m = t->cdrom_cycles_to_irq(0xFFFFFFFFu);
      if (m >= VSYNC_QUERY_SKIP_MIN && m <= 0xFFFFFFFEu) n = m;
    }
    // Both bounds are inclusive. Outside them the clock stays put, but the query is still answered
    // below.
    if (n >= VSYNC_QUERY_SKIP_MIN && n <= VSYNC_QUERY_SKIP_MAX) {
      psx_advance_cycles(n);
      if (extra) {
        ++s_extra_horizon_hits;
        s_extra_horizon_cycles += n;
      } else {
        ++s_horizon_hits;
        s_horizon_cycles += n;
      }
    }
  }

  // The short path: the two pointer words, the frame, three saves, the two device-register
  // loads (timing only), the cached counter, the difference, then the counter and the return.
  psx_icache_fetch(ctx, a);
  r[V0] = load(ctx, gp, V0, M(V0));
  r[V1] = load(ctx, t1, V1, M(V1));
  // Fetches are charged once per 16 bytes of straight code: the step for the frame and the stores
  // at a + 20, a + 24 and a + 28 all share this one.
  psx_icache_fetch(ctx, a + 16);
  psx_cyc_step(ctx, M(SP));
  r[SP] -= 32;
  // The saves must come before S0 and S1 are overwritten below, because the epilogue reloads both
  // from these slots.
  store(ctx, a + 20, r[SP] + 24, r[RA], M(SP) | M(RA));
  store(ctx, a + 24, r[SP] + 20, r[S1], M(SP) | M(S1));
  store(ctx, a + 28, r[SP] + 16, r[S0], M(SP) | M(S0));
  psx_icache_fetch(ctx, a + 32);
  psx_cyc_load_word_timing_only(ctx, VSYNC_QUERY_GPUSTAT, S0, M(S0) | M(V0));
  // Zero is enough here: S0 is reloaded from the stack and V0 is replaced by the counter before
  // the return.
  r[S0] = 0;
  psx_cyc_load_word_timing_only(ctx, VSYNC_QUERY_TIMER1, V0, M(V0) | M(V1));
  r[V0] = 0;
  r[V1] = load(ctx, cache, V1, M(V1));
  psx_icache_fetch(ctx, a + 48);
  psx_cyc_step(ctx, M(V0) | M(V1));
  // With V0 at 0 and a cached word of 5 this gives 0xFFFFFFFB, and S1 becomes 0xFFFB. Neither
  // reaches the caller, but V1 does return holding the cached word.
  r[V0] = r[V0] - r[V1];
  psx_cyc_step(ctx, M(S1) | M(V0));
  r[S1] = r[V0] & 0xFFFFu;
  psx_check_interrupts_at(ctx, a + 64);
  psx_icache_fetch(ctx, a + 64);
  // Read after the interrupt check, so a counter changed during that check is what the caller
  // gets.
  r[V0] = load(ctx, counter, V0, M(V0));
  psx_check_interrupts_at(ctx, a + 304);
  psx_icache_fetch(ctx, a + 304);
  // All three reloads address the frame through SP, so SP is released only after them.
  r[RA] = load(ctx, r[SP] + 24, RA, M(RA) | M(SP));
  r[S1] = load(ctx, r[SP] + 20, S1, M(S1) | M(SP));
  r[S0] = load(ctx, r[SP] + 16, S0, M(S0) | M(SP));
  psx_icache_fetch(ctx, a + 320);
  psx_cyc_step(ctx, M(SP));
  r[SP] += 32;
  psx_check_interrupts_at(ctx, r[RA]);
  // Set last, so the return address stands whatever the preceding check did to pc.
  ctx->pc = r[RA];
  return 1;
}

void psx_vsync_query_hle_set_enabled(int flag) {
  s_enabled = flag != 0;
}
void psx_vsync_query_hle_set_horizon_enabled(int flag) {
  s_horizon_enabled = flag != 0;
}
void psx_vsync_query_hle_set_extra_horizon_enabled(int flag) {
  s_extra_horizon_enabled = flag != 0;
}
// Lets any call site jump the clock, though still only while the load probe reports a load and the
// horizon switch is on.
int psx_vsync_query_hle_set_horizon_any(int flag) {
  s_horizon_any = flag != 0;
  return s_horizon_any;
}

void psx_vsync_query_hle_add_event_horizon_site(uint32_t site) {
  add_site(s_horizon_sites, &s_horizon_site_count, site);
}

void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t site) {
  add_site(s_extra_horizon_sites, &s_extra_horizon_site_count, site);
}

// Sums the normal and extra sites; either pointer may be null.
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
  if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
  if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}

// Writes key and value pairs without the enclosing braces, which the caller supplies.
int psx_vsync_query_hle_stats_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  const int n = snprintf(
      buf, size,
      "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
      "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
      "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,"
      "\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
      s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any,
      (unsigned long long)s_calls, (unsigned long long)s_handled,
      (unsigned long long)s_fallback_mode, (unsigned long long)s_fallback_diagnostic,
      (unsigned long long)s_fallback_layout, s_horizon_site_count,
      (unsigned long long)s_horizon_hits, (unsigned long long)s_horizon_cycles,
      s_extra_horizon_site_count, (unsigned long long)s_extra_horizon_hits,
      (unsigned long long)s_extra_horizon_cycles);
  if (n < 0) return 0;
  // snprintf returns the length it wanted, not what fitted: with size 100 and 600 characters
  // needed, the result is 99 and the text is cut there.
  return (size_t)n >= size ? (int)size - 1 : n;
}

// Null restores the CD-ROM's own query, so the probe can be called without a check.
void psx_vsync_query_hle_set_load_probe(int (*probe)(void)) {
  s_load_probe = probe ? probe : cdrom_load_in_progress;
}

void psx_vsync_query_hle_reset_for_tests(void) {
  psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
  s_enabled = s_horizon_enabled = s_extra_horizon_enabled = 1;
  s_horizon_any = 0;
  // Zero counts empty the lists, since lookups stop at the count and old entries are overwritten.
  s_horizon_site_count = s_extra_horizon_site_count = 0;
  s_calls = s_handled = s_fallback_mode = s_fallback_diagnostic = s_fallback_layout = 0;
  s_horizon_hits = s_horizon_cycles = s_extra_horizon_hits = s_extra_horizon_cycles = 0;
  s_load_probe = cdrom_load_in_progress;
}
