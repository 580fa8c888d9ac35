// The overlay loader's getters, JSON dumps and the function-pointer call log.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/file_inside.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/overlay_loader_internal.h"
#include "runtime/psx_cycles.h"
#include "runtime/guest_code/bounded_put.h"

namespace {

// Reports what the overlay loader is doing and keeps a log of native calls with the registers on
// both sides. The getters read the loader's shared state in L and skip null output pointers, while
// the dump functions build JSON through put, handing the write position from one call to the next.
// The call log stands apart: overlay_regs_snap runs before a call, overlay_fp_log after it, and
// overlay_loader_write_fp_file later turns the ring into one file. A reset of the loader also
// empties the log through diag_reset.
constexpr int kFpRecords = 65536;

// One logged call. Slots 0 to 31 of in and out are the general registers, 32 is hi and 33 is lo,
// as overlay_regs_snap fills them.
struct FpRecord {
  uint64_t seq, cycle;
  uint32_t addr, in_crc, out_crc;
  int32_t native;
  uint32_t in[34], out[34];
};
// 16 bytes of seq and cycle, 12 of address and checksums, 4 of native and 2 x 136 of registers
// make 304, so there is no padding.
static_assert(sizeof(FpRecord) == 304, "call log records are 304 bytes");

FpRecord* s_fp;  // allocated on the first record
// Number of the newest record. Numbering starts at 1, and the value stays 0 as long as s_fp is
// null, which lets the file writer run without a buffer.
uint64_t s_fp_seq;
// -1 means the environment has not been read yet; afterwards 0 or 1.
int s_fp_enabled = -1;

using guest_text::put;

// Starts at r[1] because register 0 is hardwired to zero on this CPU. The 33 words left are r1 to
// r31, hi and lo, 132 bytes.
uint32_t regs_crc(const uint32_t r[34]) {
  return overlay_crc32(reinterpret_cast<const uint8_t*>(r + 1), 33 * 4);
}

}  // namespace

using namespace ovl;

namespace ovl {
// Keeps the buffer and the enabled switch, and restarts numbering at 1. It also runs during static
// initialisation, when s_fp is still null.
void diag_reset(void) {
  s_fp_seq = 0;
  if (s_fp) memset(s_fp, 0, sizeof(FpRecord) * kFpRecords);
}
}  // namespace ovl

// Entry address of the innermost candidate now running, or 0 outside native code; run_native puts
// the outer value back when a nested call ends.
uint32_t overlay_loader_native_inprogress(void) {
  return L.in_progress;
}
uint32_t overlay_loader_get_inprogress(void) {
  return L.in_progress;
}
int32_t overlay_loader_call_unit_depth(void) {
  return g_call_unit_depth;
}

void overlay_loader_get_counters(uint64_t* libs, uint64_t* invalidations, uint64_t* zero,
                                 uint64_t* native, uint64_t* interp, uint64_t* stale_blocked,
                                 uint32_t* sm_pc, uint32_t* sm_addr, uint32_t* sm_size,
                                 uint64_t* libs_again, uint64_t* revalidations) {
  if (libs) *libs = L.c.libs;
  if (invalidations) *invalidations = L.c.invalidations;
  // This output has no counter behind it and reads 0.
  if (zero) *zero = 0;
  if (native) *native = L.c.native;
  if (interp) *interp = L.c.interp;
  if (stale_blocked) *stale_blocked = L.c.stale_blocked;
  if (sm_pc) *sm_pc = L.c.sm_pc;
  if (sm_addr) *sm_addr = L.c.sm_addr;
  if (sm_size) *sm_size = L.c.sm_size;
  if (libs_again) *libs_again = L.c.libs;
  if (revalidations) *revalidations = L.c.revalidations;
}

void overlay_loader_get_reload_debug(uint64_t* valid, uint64_t* self_mods, uint64_t* candidates,
                                     uint64_t* libs, uint32_t* last_crc, uint64_t* rehashes,
                                     uint64_t* rehash_misses, uint32_t* last_crc_again) {
  if (valid) *valid = L.c.valid;
  if (self_mods) *self_mods = L.c.self_mods;
  // Counts every registered candidate, stale and blacklisted ones too, whereas valid counts those
  // in state 0.
  if (candidates) *candidates = (uint64_t)L.ncand;
  if (libs) *libs = L.c.libs;
  if (last_crc) *last_crc = L.c.last_crc;
  if (rehashes) *rehashes = L.c.rehashes;
  if (rehash_misses) *rehash_misses = L.c.rehash_misses;
  if (last_crc_again) *last_crc_again = L.c.last_crc;
}

int overlay_loader_registered_count(void) {
  return (int)L.c.valid;
}
uint64_t overlay_loader_gen_fastpath(void) {
  return L.c.gen_fastpath;
}
int overlay_loader_lazy_manifest_count(void) {
  return g_nlazy;
}
int overlay_loader_lazy_manifest_overflow(void) {
  return g_lazy_overflow;
}
uint64_t overlay_loader_candidate_overflow(void) {
  return L.c.cand_overflow;
}
uint64_t overlay_loader_pair_aliases(void) {
  return L.c.pair_aliases;
}
uint64_t overlay_loader_native_calls_total(void) {
  return L.c.calls_total;
}

// Returns the state of the first registered candidate with this entry, or -1. Several libraries
// can supply the same entry, so a later one may be in another state.
int overlay_loader_candidate_state(uint32_t entry) {
  const uint32_t p = entry & 0x1FFFFFFFu;
  for (int i = 0; i < L.ncand; ++i)
    if (L.cand[i].entry == p) return L.cand[i].state;
  return -1;
}

// A result of 0 means either no passes yet or no such candidate.
uint32_t overlay_loader_candidate_diff_passes(uint32_t entry) {
  const uint32_t p = entry & 0x1FFFFFFFu;
  for (int i = 0; i < L.ncand; ++i)
    if (L.cand[i].entry == p) return L.cand[i].diff_passes;
  return 0;
}

size_t overlay_loader_dump_native_ring(char* buf, size_t size) {
  if (!buf || !size) return 0;
  size_t at = put(buf, size, 0,
                  "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\","
                  "\"recent\":[",
                  L.native_exec, (unsigned long long)L.c.calls_total, (unsigned long long)L.c.would_run,
                  L.in_progress);
  for (int n = 0; n < kRingSize && size - at >= 140; ++n) {
    // Newest first: run_native fills slot ring_seq % kRingSize and then increments, so with
    // ring_seq at 5 the first slot read is 4, holding seq 5.
    const RingRecord& r = L.ring[(L.ring_seq - 1 - (uint64_t)n) % kRingSize];
    // A zero seq marks a slot that was never filled; the second test keeps a young ring from being
    // read past its first record.
    if (r.seq == 0 || n >= (int)L.ring_seq) break;
    at = put(buf, size, at, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
             n ? "," : "", r.addr, r.crc, r.frame, (unsigned long long)r.seq, (int)r.returned);
  }
  return put(buf, size, at, "]}");
}

static size_t dump_candidate(char* buf, size_t size, size_t at, int i, int first, int with_index) {
  const Candidate& c = L.cand[i];
  // Hashes RAM afresh without touching the candidate, so a dump changes neither state nor
  // counters. Since match compares the hash alone, it can be 1 for a candidate that is still stale
  // or blacklisted. Different val_gen and gen values mean its pages have changed since the last
  // validation.
  const uint32_t live = overlay_ranges_crc(c.rs, c.rl, c.rc);
  const uint32_t gen = (uint32_t)range_gensum(c.rs, c.rl, c.rc);
  if (with_index) at = put(buf, size, at, "%s{\"index\":%d,", first ? "" : ",", i);
  else at = put(buf, size, at, "%s{", first ? "" : ",");
  at = put(buf, size, at,
           "\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
           "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u",
           c.entry | 0x80000000u, c.state, c.rc, c.crc, live, live == c.crc, (uint32_t)c.gensum, gen,
           c.owner, c.diff_passes);
  if (with_index) at = put(buf, size, at, ",\"device_touch\":%u", c.device_touch);
  return put(buf, size, at, "}");
}

size_t overlay_loader_dump_candidates(char* buf, size_t size) {
  if (!buf || !size) return 0;
  size_t at = put(buf, size, 0, "[");
  // Stops early when space runs short, so a small buffer yields a shorter list.
  for (int i = 0; i < L.ncand && size - at >= 160; ++i) at = dump_candidate(buf, size, at, i, i == 0, 0);
  return put(buf, size, at, "]");
}

size_t overlay_loader_dump_candidates_at(uint32_t addr, char* buf, size_t size) {
  if (!buf || !size) return 0;
  const uint32_t p = addr & 0x1FFFFFFFu;
  size_t at = put(buf, size, 0, "[");
  int n = 0;
  for (int i = 0; i < L.ncand && size - at >= 180; ++i)
    if (L.cand[i].entry == p) at = dump_candidate(buf, size, at, i, n++ == 0, 1);
  return put(buf, size, at, "]");
}

void overlay_loader_get_status(int* active, int* valid, int* regions_checked, char* root, size_t root_size,
                               char* game, size_t game_size, uint32_t* regions, int region_cap,
                               int* regions_copied, uint32_t* last_crc, int* file_found) {
  if (active) *active = L.active;
  if (valid) *valid = (int)L.c.valid;
  if (regions_checked) *regions_checked = L.nregions;
  if (root && root_size) snprintf(root, root_size, "%s", L.root);
  if (game && game_size) snprintf(game, game_size, "%s", L.game);
  int n = 0;
  // A null regions array leaves n at 0, which is then reported as the number copied.
  for (; regions && n < region_cap && n < L.nregions; ++n) regions[n] = L.regions[n];
  if (regions_copied) *regions_copied = n;
  if (last_crc) *last_crc = L.c.last_crc;
  if (file_found) *file_found = L.file_found;
}

void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
}

// A destructive read: it returns the busiest slot and clears all counts, so each call covers the
// time since the previous one. Addresses stay in place, and equal counts favour the lower slot.
uint64_t overlay_loader_take_hot_native(uint32_t* addr, uint64_t* count) {
  if (!g_hot_on) return 0;
  int best = 0;
  for (int i = 1; i < 256; ++i)
    if (g_hot[i].count > g_hot[best].count) best = i;
  const uint64_t n = g_hot[best].count;
  if (addr) *addr = g_hot[best].addr;
  if (count) *count = n;
  for (auto& h : g_hot) h.count = 0;
  return n;
}

size_t overlay_loader_dump_lazy_at(uint32_t addr, char* buf, size_t size) {
  if (!buf || !size) return 0;
  const uint32_t p = addr & 0x1FFFFFFFu;
  // The region start a lazy load would look at (no dirty-page walk here: the page itself).
  size_t at = put(buf, size, 0, "{\"recovered_region\":\"0x%08X\",\"entries\":[", p & ~0xFFFu);
  int n = 0;
  for (int li = g_lazy_hash_head[lazy_hash(p)]; li >= 0 && size - at >= 320; li = g_lazy[li].next_hash) {
    const LazyEntry& e = g_lazy[li];
    // Different addresses can share a hash chain, so each entry is compared in full.
    if ((e.fn.entry & 0x1FFFFFFFu) != p) continue;
    const CacheEntry& c = g_cache[e.cache_index];
    uint32_t rs[OVERLAY_MAX_RANGES];
    int contains = 0;
    for (int r = 0; r < e.fn.range_count; ++r) {
      rs[r] = e.fn.range_start[r] & 0x1FFFFFFFu;
      // Subtracting first avoids overflow in start + length.
      contains |= p >= rs[r] && p - rs[r] < e.fn.range_len[r];
    }
    const uint32_t live = overlay_ranges_crc(rs, e.fn.range_len, e.fn.range_count);
    const char* base = strrchr(c.path, '/');
    at = put(buf, size, at,
             "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,\"indexed\":%d,"
             "\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
             n++ ? "," : "", li, e.cache_index, c.region, base ? base + 1 : c.path, c.func_count, c.lazy_count,
             path_is_loaded(c.path), e.fn.crc, live, live == e.fn.crc, contains);
  }
  return put(buf, size, at, "]}");
}

// ---- Call log ----

int overlay_fp_enabled(void) {
  if (s_fp_enabled < 0) {
    const char* v = getenv("PSX_OVERLAY_FP_LOG");
    // Unset, empty or starting with '0' means off; other text means on. The answer is kept for the
    // rest of the run.
    s_fp_enabled = v && v[0] && v[0] != '0';
  }
  return s_fp_enabled;
}

void overlay_regs_snap(uint32_t snapshot[34], const CPUState* ctx) {
  for (int i = 0; i < 32; ++i) snapshot[i] = ctx->gpr[i];
  snapshot[32] = ctx->hi;
  snapshot[33] = ctx->lo;
}

uint32_t overlay_regs_crc(const CPUState* ctx) {
  uint32_t r[34];
  overlay_regs_snap(r, ctx);
  return regs_crc(r);
}

// The snapshot must have been taken before the call, since ctx now holds the results. If the
// buffer cannot be allocated the call goes unlogged and the number does not advance.
void overlay_fp_log(uint32_t addr, const uint32_t snapshot[34], const CPUState* ctx, int native) {
  if (!s_fp) {
    s_fp = (FpRecord*)calloc(kFpRecords, sizeof(FpRecord));
    if (!s_fp) return;
  }
  const uint64_t seq = ++s_fp_seq;
  // The mask matches the 65536 slots: record 65537 lands in slot 1 and replaces record 1.
  FpRecord& r = s_fp[seq & 0xFFFFu];
  r.seq = seq;
  r.cycle = psx_get_cycle_count();
  r.addr = addr & 0x1FFFFFFFu;
  memcpy(r.in, snapshot, sizeof r.in);
  overlay_regs_snap(r.out, ctx);
  r.in_crc = regs_crc(r.in);
  r.out_crc = regs_crc(r.out);
  r.native = native;
}

// Returns the number of records written, or -1 on failure. An empty log still writes an empty JSON
// array.
int overlay_loader_write_fp_file(const char* path) {
  if (!path) return -1;
  const uint64_t n = s_fp_seq < (uint64_t)kFpRecords ? s_fp_seq : (uint64_t)kFpRecords;
  // The whole text first, so the file is replaced only by a complete one.
  constexpr size_t kRecordMax = 1200;  // a record with every field at its widest, and the ",\n"
  const size_t size = (size_t)n * kRecordMax + 8;
  char* text = (char*)malloc(size);
  if (!text) return -1;
  size_t at = put(text, size, 0, "[");
  for (uint64_t k = 0; k < n; ++k) {
    // Walks from the oldest surviving record to the newest. With s_fp_seq at 70000, n is 65536 and
    // the first record read is 4465.
    const FpRecord& r = s_fp[(s_fp_seq - n + 1 + k) & 0xFFFFu];
    at = put(text, size, at,
             "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
             "\"native\":%d,\"in_regs\":[",
             k ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.addr, r.in_crc,
             r.out_crc, r.native);
    for (int i = 0; i < 34; ++i) at = put(text, size, at, "%s\"0x%08X\"", i ? "," : "", r.in[i]);
    at = put(text, size, at, "],\"out_regs\":[");
    for (int i = 0; i < 34; ++i) at = put(text, size, at, "%s\"0x%08X\"", i ? "," : "", r.out[i]);
    at = put(text, size, at, "]}");
  }
  at = put(text, size, at, "]\n");
  // A name inside the working folder, replaced whole and never written through a link.
  char why[512];
  const int ok =
      file_replace_inside_bytes(nullptr, path, text, at, why, sizeof why) == FILE_REPLACE_OK;
  if (!ok) fprintf(stderr, "psxtrelvik: overlay footprints not written: %s\n", why);
  free(text);
  return ok ? (int)n : -1;
}
