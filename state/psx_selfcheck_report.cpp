// The self-check's comparisons and messages: the digests of a frame, which parts differ, the
// register dump, a window's report line and its cancel.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/cpu_state.h"
#include "runtime/guest_code/overlay_loader.h"
#include "state/netplay_state_digest.h"
#include "state/psx_selfcheck_state.h"

namespace selfcheck_detail {

namespace {

// Rows are the digests that diff_parts compares: `index` is the place in a record's digests array,
// `name` the label printed for it. A digest without a row is recorded but never counts as a
// difference there.
struct Compared {
  int index;
  const char* name;
};
// The combined core digest and the port's tail are left out: the first repeats the five
// before it, the second holds a sequence number that is not machine state.
constexpr Compared kCompared[] = {
    {SC_DIG_CPU, "cpu"},     {SC_DIG_CLK, "clk"},    {SC_DIG_TIM, "tim"},    {SC_DIG_RAM, "ram"},
    {SC_DIG_DIRTY, "dirty"}, {SC_DIG_AV, "av"},      {SC_DIG_AUX, "aux"},    {SC_DIG_CD, "cd"},
    {SC_DIG_SPAD, "spad"},   {SC_DIG_DMA, "dma"},    {SC_DIG_SIO_R, "sioR"}, {SC_DIG_SIO_P, "sioP"},
    {SC_DIG_SIO_M, "sioM"},  {SC_DIG_SIO_T, "sioT"},
};

}  // namespace

// The core and SIO helpers write several digests in one call, so the order of the enum must match
// the order in which they write.
void take_digests(const CPUState* ctx, uint32_t out[SC_DIGESTS]) {
  netplay_core_digest_parts(ctx, out);  // cpu, clk, tim, ram, dirty, core
  out[SC_DIG_AV] = netplay_av_digest();
  out[SC_DIG_AUX] = netplay_aux_digest();
  out[SC_DIG_CD] = netplay_cdrom_digest();
  out[SC_DIG_SPAD] = netplay_spad_digest();
  out[SC_DIG_DMA] = netplay_dma_digest();
  netplay_sio_digest_parts(out + SC_DIG_SIO_R);
}

// Returns 0 for equal frames. With a null text or a size of 0 it just counts. All fourteen names
// joined take 60 characters, so the 128 bytes of drift_parts hold any result.
int diff_parts(const SelfcheckFrameRecord& ref, const SelfcheckFrameRecord& cur, char* text,
               size_t size) {
  int n = 0;
  size_t len = 0;
  if (text && size) text[0] = '\0';
  for (const Compared& c : kCompared) {
    if (ref.digests[c.index] == cur.digests[c.index]) continue;
    if (text && size) {
      // snprintf returns the length it wanted, not the one it wrote, so a cut-off name is undone
      // by putting the terminator back at the old end.
      const int w = snprintf(text + len, size - len, "%s%s", n ? "," : "", c.name);
      // A name that does not fit is left out whole; the count still includes it.
      if (w > 0 && len + size_t(w) < size)
        len += size_t(w);
      else
        text[len] = '\0';
    }
    ++n;
  }
  return n;
}

// Lists up to twelve differing registers as reference/current. A thirteenth adds the dots, and n
// then reads 12, not the full number.
void dump_gpr_diff(const uint32_t ref[32], const CPUState* cur, const char* label) {
  char list[384];
  size_t len = 0;
  int n = 0;
  bool more = false;
  list[0] = '\0';
  for (int r = 0; r < 32; ++r) {
    if (ref[r] == cur->gpr[r]) continue;
    if (n == 12) {
      more = true;
      break;
    }
    // An entry has at most 22 characters, as in " r31=00000000/80010000", so twelve need no more
    // than 264 and fit in list.
    const int w = snprintf(list + len, sizeof list - len, "%sr%d=%08x/%08x", n ? " " : "", r,
                           ref[r], cur->gpr[r]);
    if (w > 0) len += size_t(w);
    ++n;
  }
  fprintf(stderr, "psxtrelvik: selfcheck %s gpr_diff n=%d %s%s\n", label ? label : "?", n,
          n ? list : "(none)", more ? " ..." : "");
}

// The verdict rests on the warm count alone: cold mismatches and restore drift are printed but do
// not fail a window. Raising the counter first makes the line include the window it reports.
void report() {
  Selfcheck& s = sc();
  const uint32_t span = s.cfg.span;
  char drift[200];
  if (s.drift_count)
    snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s.drift_count,
             span, s.drift_first, s.drift_parts);
  else
    snprintf(drift, sizeof drift, "restore-drift 0/%u", span);
  if (s.warm_count == 0) {
    s.windows_passed += 1;
    fprintf(stderr,
            "psxtrelvik: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) "
            "mismatched=%u/%u; %s (pass=%u fail=%u)",
            s.window, span, span, s.cold_count, span, drift, s.windows_passed, s.windows_failed);
  } else {
    s.windows_failed += 1;
    fprintf(stderr,
            "psxtrelvik: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
            "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
            s.window, s.warm_count, span, s.warm_first, s.cold_count, span, s.cold_first, drift,
            s.windows_passed, s.windows_failed);
  }
  if (s.cfg.mash) fprintf(stderr, " mash_edges=%u", s.mash.edges);
  fprintf(stderr, "\n");
  fflush(stderr);
  overlay_loader_set_load_freeze(0);
}

void free_snapshot() {
  Selfcheck& s = sc();
  free(s.snap);
  s.snap = nullptr;
  s.snap_len = 0;
}

// Counts as neither a pass nor a fail. The next window is timed from the current boundary: at
// boundary 1000 with an interval of 600 it is due at 1600.
void cancel(const char* reason) {
  Selfcheck& s = sc();
  fprintf(stderr, "psxtrelvik: selfcheck win#%u aborted (%s)\n", s.window, reason);
  fflush(stderr);
  free_snapshot();
  overlay_loader_set_load_freeze(0);
  // The snapshot has just been freed, so no reload may stay due.
  s.reload_after_present = false;
  s.warming = false;
  s.phase = SC_PHASE_WAIT_WINDOW;
  s.next_window = s.boundary + s.cfg.interval;
}

}  // namespace selfcheck_detail
