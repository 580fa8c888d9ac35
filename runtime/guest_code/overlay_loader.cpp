// The overlay loader: start-up, library acceptance, the candidate registry and its indexes,
// validation against RAM, the dispatch decision, the native call protocol, lazy loads, write
// tracking and the interrupt pacing of native code.
#include "runtime/guest_code/overlay_loader.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "debug/frame_count.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/overlay_loader_internal.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

// Runs natively compiled overlay code in place of the interpreter while guest RAM still matches
// what that code was built from. load_one_dll checks a library against its manifest and registers
// each function as a candidate, which is then indexed by entry address and by page.
// overlay_loader_dispatch looks an address up, validates the candidate, may load a library on
// demand, and then calls run_native or returns 0 to leave the address to the interpreter.
// Generation numbers in L tie the caches to writes and to new registrations. overlay_loader_init
// must run before dispatch does anything, and interrupt checks made by native code pass through
// ci_gate.
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
// While above zero, ci_gate turns interrupt checks away; overlay_loader_call_native raises it
// around a dispatch.
int32_t g_call_unit_depth = 0;
// Set by psx_native_bad_entry during a native call, then read and cleared by call_candidate.
int32_t g_native_bad_entry = 0;
uint64_t g_overlay_image_warm_loaded = 0;
uint64_t g_overlay_image_warm_pending = 0;

namespace ovl {

Loader L;

// Kept outside L because a reset clears L with memset and then attaches these stores again.
static Candidate s_cand_store[kMaxCandidates];
static RingRecord s_ring_store[kRingSize];

// Head of the chain of candidates sharing one entry address; the chain goes on through
// Candidate::next.
struct ExactSlot {
  uint32_t entry;  // physical, 0 = empty
  int32_t first;
};
static ExactSlot s_exact[65536];

// First and last link of each page's list, -1 when empty. The tail lets range_link append without
// walking the list.
static int32_t s_page_head[kPages], s_page_tail[kPages];
static PageLink s_range_links[kMaxRangeLinks];
static int s_nrange_links;
static int s_range_overflow;

// Remembers the last range lookup for an address. It counts only while gen equals L.range_gen, so
// a new registration voids every slot.
struct RangeCacheSlot {
  uint32_t addr, gen;
  int32_t cand;
};
static RangeCacheSlot s_range_cache[16384];

// Remembers an address with no usable native code. The note holds only while all three generations
// are unchanged, so a code write or a rescan brings a new search.
struct MissSlot {
  uint32_t phys, dirty_gen, watch_gen, loader_gen;
};
static MissSlot s_miss[16384];

HotSlot g_hot[256];
int g_hot_on;
Probe P;

// Describes one fully registered library so that a duplicate can be recognised. fns is an owned
// copy, freed on reset.
struct Pair {
  uint64_t id;
  ManifestFunction* fns;
  int count;
  uint8_t backend;
  int provenance;
};
static Pair s_pairs[kMaxPairs];
static int s_npairs;

// Keeps just the latest message, cut to the size of L.msg.
void log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(L.msg, sizeof L.msg, fmt, ap);
  va_end(ap);
}

static int env_flag(const char* name) {
  const char* v = getenv(name);
  return v && v[0] && v[0] != '0';
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal; an unset variable or text without
// a number gives 0.
static uint32_t env_number(const char* name) {
  const char* v = getenv(name);
  return v ? (uint32_t)strtoul(v, nullptr, 0) : 0;
}

// ---- Blocklist ----

int blocklisted(uint32_t phys) {
  for (int i = 0; i < L.nblock; ++i)
    if (L.block[i] == phys) return 1;
  return 0;
}

// ---- Candidates ----

int range_gensum(const uint32_t* rs, const uint32_t* rl, int rc) {
  uint32_t sum = 0;
  for (int i = 0; i < rc; ++i) sum += overlay_watch_pagegen_sum(rs[i], rl[i]);
  return (int32_t)sum;
}

// A candidate may be entered in its middle only if its entry is also its lowest address.
static int lowest_start_is_entry(const Candidate& c) {
  uint32_t lo = 0xFFFFFFFFu;
  for (int i = 0; i < c.rc; ++i)
    if (c.rs[i] < lo) lo = c.rs[i];
  return lo == c.entry;
}

static int in_ranges(const Candidate& c, uint32_t p) {
  for (int i = 0; i < c.rc; ++i)
    if (p >= c.rs[i] && p - c.rs[i] < c.rl[i]) return 1;
  return 0;
}

static int32_t exact_find(uint32_t phys) {
  // Zero marks an empty slot, so address 0 cannot be looked up here.
  if (!phys) return -1;
  uint32_t i = (phys * 31153u) & 0xFFFFu;
  for (uint32_t n = 0; n < 65536; ++n, i = (i + 1) & 0xFFFFu) {
    if (s_exact[i].entry == phys) return s_exact[i].first;
    // An empty slot ends the probe. That is sound because slots are never freed one at a time,
    // only by a full reset.
    if (!s_exact[i].entry) return -1;
  }
  return -1;
}

static void exact_insert(int ci) {
  Candidate& c = L.cand[ci];
  uint32_t i = (c.entry * 31153u) & 0xFFFFu;
  for (uint32_t n = 0; n < 65536; ++n, i = (i + 1) & 0xFFFFu) {
    if (s_exact[i].entry == c.entry || !s_exact[i].entry) break;
  }
  ExactSlot& s = s_exact[i];
  if (!s.entry) {
    s.entry = c.entry;
    s.first = -1;
  }
  // Highest backend code first; among equal codes the later registered first.
  int32_t* link = &s.first;
  while (*link >= 0 && L.cand[*link].backend > c.backend) link = &L.cand[*link].next;
  // The loop stopped at the first candidate whose backend is not higher, so the new one goes in
  // front of it: adding backend 1 to a chain of 2, 1 gives 2, new 1, old 1.
  c.next = *link;
  *link = ci;
}

static void range_link(int ci) {
  const Candidate& c = L.cand[ci];
  // Ranges of one candidate can share a page; this bitmap keeps it from being linked there twice.
  uint8_t seen[kPages / 8] = {};
  for (int r = 0; r < c.rc; ++r) {
    // The last page comes from the last byte, not the end address: start 0x10FF0 with length 0x20
    // covers pages 0x10 and 0x11. Anything past 2 MB is clamped to page 511.
    uint32_t first = c.rs[r] >> 12, last = (c.rs[r] + c.rl[r] - 1) >> 12;
    if (first > 511) first = 511;
    if (last > 511) last = 511;
    for (uint32_t pg = first; pg <= last; ++pg) {
      if (seen[pg >> 3] & (1u << (pg & 7))) continue;
      seen[pg >> 3] |= (uint8_t)(1u << (pg & 7));
      if (s_nrange_links >= kMaxRangeLinks) {
        // From here the page lists are incomplete, so overlay_find_by_range goes over to scanning
        // the whole table.
        s_range_overflow = 1;
        return;
      }
      const int li = s_nrange_links++;
      s_range_links[li] = {ci, -1};
      if (s_page_tail[pg] >= 0) s_range_links[s_page_tail[pg]].next = li;
      else s_page_head[pg] = li;
      s_page_tail[pg] = li;
    }
  }
}

// Adds one manifest function to the table and both indexes; returns 1 if added and 0 if refused. A
// function whose code is not in RAM right now is still added, in state 1, and can become valid
// later.
int register_candidate(const ManifestFunction* f, OverlayFn fn, int owner, uint8_t backend) {
  if (!f->entry || f->range_count < 1 || !fn) return 0;
  if (L.ncand >= kMaxCandidates) {
    ++L.c.cand_overflow;
    return 0;
  }
  if (!manifest_function_strict_ok(f)) return 0;
  const int ci = L.ncand++;
  Candidate& c = L.cand[ci];
  memset(&c, 0, sizeof c);
  c.entry = f->entry & 0x1FFFFFFFu;
  c.fn = fn;
  c.rc = f->range_count;
  for (int i = 0; i < c.rc; ++i) {
    c.rs[i] = f->range_start[i] & 0x1FFFFFFFu;
    c.rl[i] = f->range_len[i];
    // Watching begins before the generation sum and the CRC are taken below, so both describe RAM
    // that is already being watched.
    overlay_watch_set_range(c.rs[i], c.rl[i]);
  }
  c.owner = owner;
  c.backend = backend;
  c.crc = f->crc;
  c.gensum = range_gensum(c.rs, c.rl, c.rc);
  const uint32_t live = overlay_ranges_crc(c.rs, c.rl, c.rc);
  c.state = (live == c.crc && ranges_delay_slots_hashed(c.rs, c.rl, c.rc)) ? 0 : 1;
  exact_insert(ci);
  exact_bit_set(c.entry);
  range_link(ci);
  // Voids cached range lookups. The counter skips 0 on wrap because 0 is what reset slots hold.
  L.range_gen = L.range_gen == 0xFFFFFFFFu ? 1 : L.range_gen + 1;
  if (c.state == 0) ++L.c.valid;
  return 1;
}

// Decides whether the candidate may run now. State 0 is valid, 1 is stale and 2 is blacklisted.
// Equal page generations settle it without hashing; otherwise the ranges are hashed and the state
// follows the result, so stale code comes back if its bytes return.
int candidate_validates(Candidate* c) {
  if (c->state == 2) return 0;
  const int32_t sum = range_gensum(c->rs, c->rl, c->rc);
  if (sum == c->gensum) {
    // Nothing was written since the last failed hash, so hashing again would fail again.
    if (c->state == 1) return 0;
    ++L.c.gen_fastpath;
    return 1;
  }
  const uint32_t crc = overlay_ranges_crc(c->rs, c->rl, c->rc);
  ++L.c.rehashes;
  L.c.last_crc = crc;
  // Stored before the outcome is known, so that a failed hash is not repeated until another write.
  c->gensum = sum;
  if (crc == c->crc && ranges_delay_slots_hashed(c->rs, c->rl, c->rc)) {
    // L.c.valid moves only when the state really changes, which keeps it equal to the number of
    // candidates in state 0.
    if (c->state == 1) {
      ++L.c.revalidations;
      ++L.c.valid;
    }
    c->state = 0;
    return 1;
  }
  ++L.c.rehash_misses;
  if (c->state == 0) {
    ++L.c.invalidations;
    --L.c.valid;
  }
  c->state = 1;
  ++L.c.stale_blocked;
  return 0;
}

static int range_matches(int ci, uint32_t p) {
  Candidate& c = L.cand[ci];
  // Validation comes last because it may hash RAM and change state and counters; the two tests
  // before it are cheap and have no effects.
  return in_ranges(c, p) && lowest_start_is_entry(c) && candidate_validates(&c);
}

}  // namespace ovl

using namespace ovl;

// Finds the best valid candidate whose ranges cover p, for entering a function in its middle. The
// higher backend wins, then the later registration: of candidates 3 and 7 with equal backends, 7
// is taken. Returns -1 if none fits.
int overlay_find_by_range(uint32_t p) {
  if (p >= 0x200000u) return -1;
  RangeCacheSlot& slot = s_range_cache[(p * 14769u) & 0x3FFFu];
  if (slot.addr == p && slot.gen == L.range_gen && slot.cand >= 0) {
    // A cached hit is validated again because RAM may have changed. A cached miss is not trusted,
    // since a stale candidate may have become valid.
    if (range_matches(slot.cand, p)) return slot.cand;
  }
  int best = -1;
  auto consider = [&](int ci) {
    if (!range_matches(ci, p)) return;
    if (best < 0 || L.cand[ci].backend > L.cand[best].backend ||
        (L.cand[ci].backend == L.cand[best].backend && ci > best))
      best = ci;
  };
  if (s_range_overflow) {
    for (int ci = 0; ci < L.ncand; ++ci) consider(ci);
  } else {
    for (int li = s_page_head[p >> 12]; li >= 0; li = s_range_links[li].next)
      consider(s_range_links[li].item);
  }
  slot.addr = p;
  slot.gen = L.range_gen;
  slot.cand = best;
  return best;
}

// ---- Library acceptance ----

static uint8_t backend_of_path(const char* path) {
  int tcc = 0;
  const char* s = path;
  while (*s) {
    const char* e = s;
    while (*e && *e != '/' && *e != '\\') ++e;
    // Whole path components are compared, ignoring case: a folder "tcc" gives 1 and "gcc" gives 2
    // wherever it stands, while "gcc-old" does not count.
    const size_t n = (size_t)(e - s);
    if (n == 3 && strncasecmp(s, "gcc", 3) == 0) return 2;
    if (n == 3 && strncasecmp(s, "tcc", 3) == 0) tcc = 1;
    s = *e ? e + 1 : e;
  }
  return tcc ? 1 : 0;
}

static int pair_matches(const Pair& p, uint64_t id, const ManifestFunction* f, int n,
                        uint8_t backend, int provenance) {
  // Provenance -1 matches nothing, not even another -1.
  if (provenance == -1 || p.provenance == -1) return 0;
  if (p.backend != backend || p.provenance != provenance || p.id != id || p.count != n) return 0;
  for (int i = 0; i < n; ++i) {
    const ManifestFunction &a = p.fns[i], &b = f[i];
    if (a.entry != b.entry || a.crc != b.crc || a.valid != b.valid ||
        a.range_count != b.range_count)
      return 0;
    for (int r = 0; r < a.range_count; ++r)
      if ((a.range_start[r] & 0x1FFFFFFFu) != (b.range_start[r] & 0x1FFFFFFFu) ||
          a.range_len[r] != b.range_len[r])
        return 0;
  }
  return 1;
}

static int find_pair(uint64_t id, const ManifestFunction* f, int n, uint8_t backend, int prov) {
  for (int i = 0; i < s_npairs; ++i)
    if (pair_matches(s_pairs[i], id, f, n, backend, prov)) return i;
  return -1;
}

// Loads one library and registers its functions. Returns the number registered, 0 when refused, or
// -1 when it duplicates a bundle already loaded. The function takes over the handle and closes it
// on every result but success; with a null handle it opens the library itself.
int load_one_dll(const char* path, void* handle) {
  auto reject = [&](void* h) {
    if (h) psx_overlay_posix_library_close(h);
    return 0;
  };
  if (g_loaded_path_count >= kMaxPaths) {
    log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
        "MAX_LOADED_DLLS.",
        kMaxPaths, path);
    return reject(handle);
  }
  uint8_t backend = backend_of_path(path);
  const int ce = cache_find_path(path);
  // The cache index already knows the backend, and its value overrides the one read from the path.
  if (ce >= 0) backend = g_cache[ce].backend;

  char mpath[kPathLen];
  const size_t plen = strlen(path);
  // Swaps the ending, so "a/b.so" leads to "a/b.ranges". A name that would be cut off is refused,
  // as it could point at another file.
  if (plen < 3 || strcmp(path + plen - 3, ".so") != 0 ||
      (size_t)snprintf(mpath, sizeof mpath, "%.*s.ranges", (int)(plen - 3), path) >= sizeof mpath) {
    log("no/empty manifest %s — DLL left to interpreter", path);
    return reject(handle);
  }
  int nf = 0, has_pair = 0, prov = 0;
  uint64_t pair = 0;
  ManifestFunction* fns = parse_manifest(mpath, &nf, &pair, &has_pair, &prov);
  if (!fns || nf <= 0) {
    free(fns);
    log("no/empty manifest %s — DLL left to interpreter", mpath);
    return reject(handle);
  }
  // Common exit once the manifest is parsed: frees it and closes the library unless functions were
  // registered.
  auto done = [&](void* h, int result) {
    free(fns);
    if (result <= 0 && h) psx_overlay_posix_library_close(h);
    return result;
  };
  // A known duplicate needs no candidate slots, so it skips the shortage test below.
  const int known_pair = has_pair && find_pair(pair, fns, nf, backend, prov) >= 0;
  const int free_slots = kMaxCandidates - L.ncand;
  if (!known_pair && ce >= 0) {
    CacheEntry& e = g_cache[ce];
    if (e.suppressed) return done(handle, 0);
    if (free_slots < nf || L.ncand >= kMaxCandidates) {
      // Makes lazy_eligible pass over this library from now on. With 10 slots free and 40
      // functions, all 40 count as overflow and none is registered.
      e.suppressed = 1;
      int add = nf;
      if (L.ncand >= kMaxCandidates) add = e.lazy_count ? e.lazy_count : (e.func_count ? e.func_count : 1);
      if (add < 1) add = 1;
      L.c.cand_overflow += (uint64_t)add;
      log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots "
          "remain); native coverage is falling back to the interpreter",
          kMaxCandidates, path, nf, free_slots);
      return done(handle, 0);
    }
  }
  void* h = handle;
  if (!h) {
    char err[512];
    h = psx_overlay_posix_library_open(path, err, sizeof err);
    if (!h) {
      log("dlopen(%s) failed: %s", path, err);
      return done(nullptr, 0);
    }
  }
  // The ABI is checked before the other exports are called, since their signatures depend on it. A
  // missing export reads as 0.
  auto abi = (uint32_t(*)(void))psx_overlay_posix_library_symbol(h, "overlay_abi");
  const uint32_t abi_value = abi ? abi() : 0;
  if (abi_value != OVERLAY_ABI_VERSION) {
    log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion",
        path, abi_value, OVERLAY_ABI_VERSION);
    return done(h, 0);
  }
  auto pair_fn = (uint64_t(*)(void))psx_overlay_posix_library_symbol(h, "overlay_pair_id");
  // Library and manifest must both carry a pair id or both lack one, and the ids must agree; this
  // catches a new file standing beside an old partner.
  if ((pair_fn != nullptr) != (has_pair != 0) || (pair_fn && pair_fn() != pair)) {
    log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in "
        "progress)",
        path);
    return done(h, 0);
  }
  auto init = (void (*)(const OverlayRuntimeCallbacks*))psx_overlay_posix_library_symbol(h, "overlay_init");
  if (!init) {
    log("no overlay_init in %s", path);
    return done(h, 0);
  }
  // Every export is checked before the first registration, so a library that lacks one leaves no
  // candidates behind.
  for (int i = 0; i < nf; ++i) {
    if (!psx_overlay_posix_library_entry(h, fns[i].entry)) {
      log("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path,
          fns[i].entry);
      return done(h, 0);
    }
  }
  auto flush = (FlushFn)psx_overlay_posix_library_symbol(h, "overlay_flush_cycles");
  if (!flush) {
    log("no ABI-v11 cycle flush export in %s", path);
    return done(h, 0);
  }
  if (known_pair) {
    ++L.c.pair_aliases;
    log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
    // The candidates of the first copy go on serving, so this copy can be closed. Its path is
    // still recorded, so it is not picked again.
    psx_overlay_posix_library_close(h);
    record_loaded_path(path);
    free(fns);
    return -1;
  }
  if (L.nowners >= kMaxOwners) {
    log("overlay DLL owner table full for %s", path);
    return done(h, 0);
  }
  if (kMaxCandidates - L.ncand < nf) {
    L.c.cand_overflow += (uint64_t)nf;
    log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest "
        "candidates); native coverage is falling back to the interpreter",
        kMaxCandidates, path, nf);
    return done(h, 0);
  }
  // The index is only claimed by the increment at the end; until then a failure leaves the owner
  // count as it was.
  const int owner = L.nowners;
  // The library gets its callbacks before any of its functions is registered and could be called.
  init(overlay_loader_callbacks());
  L.owner_flush[owner] = flush;
  int registered = 0;
  uint64_t dropped = 0;
  for (int i = 0; i < nf; ++i) {
    if (L.ncand >= kMaxCandidates) {
      ++dropped;
      ++L.c.cand_overflow;
      continue;
    }
    auto fn = (OverlayFn)psx_overlay_posix_library_entry(h, fns[i].entry);
    registered += register_candidate(&fns[i], fn, owner, backend);
  }
  // Only a completely registered bundle may stand in for later duplicates. If the copy cannot be
  // allocated, a duplicate is simply loaded in full.
  if (has_pair && registered == nf && prov != -1 && nf > 0 && s_npairs < kMaxPairs) {
    Pair& p = s_pairs[s_npairs];
    p.fns = (ManifestFunction*)malloc(sizeof(ManifestFunction) * (size_t)nf);
    if (p.fns) {
      memcpy(p.fns, fns, sizeof(ManifestFunction) * (size_t)nf);
      p.id = pair;
      p.count = nf;
      p.backend = backend;
      p.provenance = prov;
      ++s_npairs;
    }
  }
  if (!dropped) {
    log("loaded %s -> %d manifest candidates", path, nf);
  } else {
    log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native "
        "coverage is falling back to the interpreter. Raise CAND_CAP.",
        kMaxCandidates, path, registered, (unsigned long long)dropped);
  }
  if (!registered) {
    // Takes back the flush hook before the library is closed, so no pointer into it remains.
    L.owner_flush[owner] = nullptr;
    return done(h, 0);
  }
  ++L.lazy_load_gen;
  record_loaded_path(path);
  ++L.nowners;
  ++L.c.libs;
  free(fns);
  return registered;
}

// ---- Lazy loads ----

static int lazy_better(const LazyEntry* a, const LazyEntry* b) {  // a better than b
  if (!b) return 1;
  const CacheEntry &ca = g_cache[a->cache_index], &cb = g_cache[b->cache_index];
  // Order of preference: higher backend, then newer file, then the later path by strcmp, which
  // makes the choice independent of scan order.
  if (ca.backend != cb.backend) return ca.backend > cb.backend;
  if (ca.mtime != cb.mtime) return ca.mtime > cb.mtime;
  return strcmp(ca.path, cb.path) > 0;
}

static int lazy_eligible(LazyEntry* e) {
  const CacheEntry& c = g_cache[e->cache_index];
  // The flags are tested before the comparison with RAM, which is the costly part.
  if (c.load_failed || c.suppressed || path_is_loaded(c.path)) return 0;
  return lazy_man_matches(e);
}

// True when every function in the library's manifest is in the lazy index and matches RAM now, so
// loading it would give valid code throughout.
static int bundle_complete(int cache_index) {
  const CacheEntry& c = g_cache[cache_index];
  if (c.func_count <= 0 || c.func_count != c.lazy_count) return 0;
  for (int li = g_lazy_lib_head[cache_index]; li >= 0; li = g_lazy[li].next_lib)
    if (!lazy_man_matches(&g_lazy[li])) return 0;
  return 1;
}

// Walks down from p's page while the page below is dirty, and returns the start of that run. If
// pages 0x84 and 0x83 are dirty and 0x82 is not, p = 0x85010 gives 0x83000. The walk does not
// cross 0x10000 or the region floor from above.
static uint32_t region_start_of(uint32_t p) {
  uint32_t page = p >> 12;
  const uint32_t floor_page = g_overlay_region_floor >> 12;
  uint32_t stop = 16;
  if (p < 0x10000u) stop = 0;
  else if (p >= g_overlay_region_floor) stop = floor_page;
  while (page > stop && page <= 512) {
    const uint32_t below = page - 1;
    if (!((dirty_ram_get_bitmap_word(below >> 5) >> (below & 31)) & 1)) break;
    page = below;
  }
  return page << 12;
}

// Looks in the lazy index for a library with code for p and loads the best one. Returns 1 when
// candidates were added, so the caller should search again, and 0 otherwise or while loading is
// frozen.
static int try_load_region(uint32_t p) {
  if (L.frozen) return 0;
  const uint32_t region = region_start_of(p);
  int seen = 0;
  for (int i = 0; i < L.nregions; ++i) seen |= L.regions[i] == region;
  if (!seen && L.nregions < 256) L.regions[L.nregions++] = region;
  // A failed load is marked, so the next round picks another file; the number of cached files
  // bounds the retries.
  for (int round = 0; round < (g_ncache > 0 ? g_ncache : 1); ++round) {
    LazyEntry *region_best = nullptr, *bundle_best = nullptr;
    for (int li = g_lazy_hash_head[lazy_hash(p)]; li >= 0; li = g_lazy[li].next_hash) {
      LazyEntry* e = &g_lazy[li];
      if ((e->fn.entry & 0x1FFFFFFFu) != p || !lazy_eligible(e)) continue;
      if (g_cache[e->cache_index].region == region && lazy_better(e, region_best)) region_best = e;
      if (bundle_complete(e->cache_index) && lazy_better(e, bundle_best)) bundle_best = e;
    }
    // With no function starting at p in this region, accept one that covers p in its middle.
    if (!region_best && p < 0x200000u) {
      for (int k = g_lazy_page_head[p >> 12]; k >= 0; k = g_lazy_links[k].next) {
        LazyEntry* e = &g_lazy[g_lazy_links[k].item];
        if ((e->fn.entry & 0x1FFFFFFFu) == p || g_cache[e->cache_index].region != region) continue;
        int contains = 0;
        for (int r = 0; r < e->fn.range_count; ++r) {
          const uint32_t s = e->fn.range_start[r] & 0x1FFFFFFFu;
          contains |= p >= s && p - s < e->fn.range_len[r];
        }
        if (!contains || !lazy_eligible(e)) continue;
        if (lazy_better(e, region_best)) region_best = e;
        if (bundle_complete(e->cache_index) && lazy_better(e, bundle_best)) bundle_best = e;
      }
    }
    // A library that matches completely is preferred unless the region's own choice has a higher
    // backend: bundle 1 against region 2 takes the region's, while 2 against 2 takes the bundle.
    LazyEntry* choice = bundle_best ? bundle_best : region_best;
    if (bundle_best && region_best &&
        g_cache[region_best->cache_index].backend > g_cache[bundle_best->cache_index].backend)
      choice = region_best;
    if (!choice) return 0;
    CacheEntry& c = g_cache[choice->cache_index];
    if (c.load_failed || c.suppressed || path_is_loaded(c.path) || c.func_count <= 0) return 0;
    L.file_found = 1;
    if (load_one_dll(c.path, nullptr) > 0) return 1;
    c.load_failed = 1;
  }
  return 0;
}

// ---- The call protocol ----

int ovl::call_candidate(CPUState* ctx, int ci) {
  Candidate& c = L.cand[ci];
  void (*saved_flush)(void) = g_overlay_flush_pending_cycles;
  const int32_t saved_phase = g_exec_phase;
  // The outer library's pending cycles are flushed through its own hook before that hook is
  // replaced; otherwise the callee would start with an outdated cycle count.
  if (saved_flush) saved_flush();
  g_overlay_flush_pending_cycles = c.owner >= 0 && c.owner < kMaxOwners ? L.owner_flush[c.owner] : nullptr;
  g_exec_phase = 2;
  c.fn(ctx);
  // Flushes what the callee still owes while its hook is in place, before the outer one returns.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = saved_flush;
  g_exec_phase = saved_phase;
  if (g_native_bad_entry) {
    g_native_bad_entry = 0;
    return 0;
  }
  return 1;
}

// Runs one candidate with its bookkeeping: ring record, hot counter, active stack and counters.
// With resume set, pc tells the function where in its middle to continue.
int ovl::run_native(CPUState* ctx, int ci, uint32_t h, int resume) {
  Candidate& c = L.cand[ci];
  if (resume) ctx->pc = h;
  const int slot = (int)(L.ring_seq % kRingSize);
  RingRecord& r = L.ring[slot];
  r.addr = resume ? h : c.entry;
  r.crc = c.crc;
  r.frame = (uint32_t)s_frame_count;
  r.seq = ++L.ring_seq;
  r.returned = 0;
  ++L.c.calls_total;
  // Native calls can nest, so the outer entry is saved and restored at the end.
  const uint32_t prev = L.in_progress;
  L.in_progress = c.entry;
  if (g_hot_on) {
    // Each entry has one possible slot; a different entry landing there replaces it and starts
    // again at 1.
    HotSlot& hs = g_hot[((c.entry >> 2) * 177u) & 0xFFu];
    if (hs.addr == c.entry) ++hs.count;
    else hs = {c.entry, 1};
  }
  // Beyond kActiveCap the depth still counts but the index is not stored, so readers of the stack
  // must limit themselves to kActiveCap.
  const int pushed = L.active_depth < kActiveCap;
  if (pushed) L.active_stack[L.active_depth] = ci;
  ++L.active_depth;
  ++L.c.native;
  const int ok = call_candidate(ctx, ci);
  if (L.irq_post_pump && !S.active) {
    const uint64_t now = psx_get_cycle_count();
    // With a budget of 1000 and the last check at cycle 5000, a return at 5400 is skipped and one
    // at 6000 is checked.
    if (L.irq_budget && L.irq_last && now - L.irq_last < L.irq_budget) {
      ++L.irq_suppressed;
    } else {
      if (L.irq_budget) L.irq_last = now;
      if (ctx->pc) psx_check_interrupts_at(ctx, ctx->pc);
      else psx_check_interrupts(ctx);
    }
  }
  --L.active_depth;
  r.returned = 1;
  L.in_progress = prev;
  if (!ok) {
    // The call was counted as native before its outcome was known; a bad entry moves it to the
    // interpreter's count.
    --L.c.native;
    ++L.c.interp;
    return 0;
  }
  return 1;
}

// ---- Dispatch ----

static void probe_note(uint32_t p, int rc) {
  ++P.hits;
  P.in_range = 0;
  for (int ci = 0; ci < L.ncand; ++ci)
    if (L.cand[ci].state != 2 && in_ranges(L.cand[ci], p)) ++P.in_range;
  P.cand = rc;
  P.found_entry = rc >= 0 ? L.cand[rc].entry : 0;
  P.nranges = rc >= 0 ? L.cand[rc].rc : -1;
  P.matched = rc >= 0 ? 1 : -1;
  P.outcome = rc >= 0 ? -1 : 0;
}

static int is_overlay_address(uint32_t p) {
  return p < 0x10000u || p >= g_overlay_region_floor || (p < 0x200000u && dirty_ram_is_dirty(p));
}

// Decides what to do with a validated candidate at its entry. A shadow comparison comes first; if
// native execution is off or the entry is blocked, the call is counted and left to the
// interpreter.
static int entry_decision(CPUState* ctx, int ci, uint32_t h) {
  if (S.diff_mode && shadow_wants_run(ci, h)) return shadow_run(ctx, ci, h);
  if (!L.native_exec || blocklisted(L.cand[ci].entry)) {
    if (L.native_exec) ++L.c.block_hits;
    ++L.c.would_run;
    ++L.c.interp;
    return 0;
  }
  return run_native(ctx, ci, h, 0);
}

static int resume_decision(CPUState* ctx, int ci, uint32_t h) {
  const uint32_t p = h & 0x1FFFFFFFu;
  // The native side of a shadow run continues here directly, ahead of the gate and the blocklist,
  // so that the comparison is not broken off halfway.
  if (S.active && S.shadow_cand == ci) return run_native(ctx, ci, h, 1);
  if (S.diff_mode && shadow_interior_gate(ci, h)) {
    ++L.c.interp;
    return 0;
  }
  // Blocking either the function's entry or this exact address is enough to stop a resume.
  if (!L.native_exec || blocklisted(L.cand[ci].entry) || blocklisted(p)) {
    if (L.native_exec) ++L.c.block_hits;
    ++L.c.would_run;
    ++L.c.interp;
    return 0;
  }
  return run_native(ctx, ci, h, 1);
}

// Decides whether h runs natively; a return of 0 sends it to the interpreter. The order is the
// miss cache, an exact entry, a function covering the address, then one lazy load followed by a
// second search.
int overlay_loader_dispatch(CPUState* ctx, uint32_t h) {
  if (!L.active) return 0;
  const uint32_t p = h & 0x1FFFFFFFu;
  const int ovl_addr = is_overlay_address(p);
  MissSlot& miss = s_miss[(h >> 2) & 0x3FFFu];
  if (ovl_addr && miss.phys == p && miss.dirty_gen == g_dirty_ram_code_gen &&
      miss.watch_gen == L.watch_gen && miss.loader_gen == L.loader_gen) {
    ++L.c.interp;
    return 0;
  }
  // Allows one load attempt per dispatch, so the loop runs at most twice.
  int lazy_left = 1;
  for (;;) {
    const int32_t first = exact_find(p);
    if (first < 0) {
      int rc = -1;
      if (ovl_addr) {
        int lazy_exact = 0;
        // If the lazy index has a function starting exactly here, it is worth loading even though
        // a device-touching candidate already covers the address.
        for (int li = g_lazy_hash_head[lazy_hash(p)]; li >= 0 && !lazy_exact; li = g_lazy[li].next_hash)
          lazy_exact = (g_lazy[li].fn.entry & 0x1FFFFFFFu) == p;
        rc = overlay_find_by_range(p);
        if (P.pc && P.pc == p) probe_note(p, rc);
        if ((rc < 0 || (lazy_exact && L.cand[rc].device_touch)) && lazy_left) {
          lazy_left = 0;
          if (try_load_region(p)) continue;
        }
      }
      // Addresses outside the overlay area skipped the block above and get their range lookup
      // here.
      if (rc < 0) rc = overlay_find_by_range(p);
      if (rc >= 0) {
        const int probed = P.pc && P.pc == p;
        if (L.cand[rc].device_touch) {
          if (probed) P.outcome = 3;
          ++L.c.interp;
          return 0;
        }
        const uint64_t native_before = L.c.native;
        const int r = resume_decision(ctx, rc, h);
        if (probed) P.outcome = L.c.native > native_before ? 2 : (L.native_exec && !blocklisted(p) && !blocklisted(L.cand[rc].entry)) ? 5 : 4;
        return r;
      }
    } else {
      // The chain is sorted by preference and the first candidate that validates decides; the
      // others are not tried even if it ends with the interpreter.
      for (int ci = first; ci >= 0; ci = L.cand[ci].next) {
        if (!candidate_validates(&L.cand[ci])) continue;
        if (L.cand[ci].device_touch) {
          ++L.c.interp;
          return 0;
        }
        return entry_decision(ctx, ci, h);
      }
    }
    if (lazy_left && ovl_addr) {
      lazy_left = 0;
      if (try_load_region(p)) continue;
    }
    // Noted only after every search failed. Blocked or device-touching candidates return earlier,
    // so unblocking an address takes effect at the next dispatch.
    if (ovl_addr) miss = {p, g_dirty_ram_code_gen, L.watch_gen, L.loader_gen};
    ++L.c.interp;
    return 0;
  }
}

static int s_unit_defer = -1;

int overlay_unit_defer_enabled(void) {
  if (s_unit_defer < 0) {
    const char* v = getenv("PSX_OVERLAY_UNIT_DEFER");
    // On by default; a value starting with '0', 'n' or 'N' turns it off.
    s_unit_defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
  }
  return s_unit_defer;
}

// Tries to run a called function natively. An address that neither index knows as an entry returns
// 0 before anything is changed. The registers are copied before the dispatch because the call
// overwrites them, and the call is logged only if it ran.
int overlay_loader_call_native(CPUState* ctx, uint32_t addr) {
  if (!L.active || !L.native_exec) return 0;
  const uint32_t p = addr & 0x1FFFFFFFu;
  int known = exact_find(p) >= 0;
  for (int li = g_lazy_hash_head[lazy_hash(p)]; li >= 0 && !known; li = g_lazy[li].next_hash)
    known = (g_lazy[li].fn.entry & 0x1FFFFFFFu) == p;
  if (!known) return 0;
  uint32_t snap[34];
  const int fp = overlay_fp_enabled();
  if (fp) overlay_regs_snap(snap, ctx);
  const int defer = overlay_unit_defer_enabled();
  if (defer) ++g_call_unit_depth;
  const int ran = overlay_loader_dispatch(ctx, addr);
  if (defer) --g_call_unit_depth;
  if (ran && fp) overlay_fp_log(addr, snap, ctx, 1);
  return ran;
}

// Answers from the entry bitmap alone: a candidate starts here, though it may be stale or
// blacklisted.
int overlay_loader_is_candidate(uint32_t addr) {
  const uint32_t p = addr & 0x1FFFFFFFu;
  return L.active && !(addr & 3) && p < 0x200000u && exact_bit(p);
}

// ---- Write tracking ----

void ovl::blacklist(int ci, const char* why, uint32_t write_addr) {
  Candidate& c = L.cand[ci];
  if (c.state == 2) return;
  if (c.state == 0) --L.c.valid;
  c.state = 2;
  if (why) log(why, c.entry | 0x80000000u, write_addr);
}

void overlay_loader_note_code_write(void) {
  L.watch_gen = L.watch_gen == 0xFFFFFFFFu ? 1 : L.watch_gen + 1;
  // After a wrap, old notes could carry the number 1 again, so they are wiped.
  if (L.watch_gen == 1) memset(s_miss, 0, sizeof s_miss);
}

// Blacklists every candidate on the active stack whose ranges the write overlaps; the running call
// goes on, but later dispatches are refused. For a range of 0x100 bytes at 0x10000, a 4-byte write
// at 0x100FE hits and one at 0x10100 does not. Returns the call depth, not the number of hits.
int overlay_loader_active_write_check(uint32_t off, uint32_t size) {
  const int depth = L.active_depth < kActiveCap ? L.active_depth : kActiveCap;
  for (int i = 0; i < depth; ++i) {
    Candidate& c = L.cand[L.active_stack[i]];
    if (c.state == 2) continue;
    int hit = 0;
    for (int r = 0; r < c.rc && !hit; ++r)
      hit = off < c.rs[r] + c.rl[r] && c.rs[r] < off + size;
    if (!hit) continue;
    blacklist(L.active_stack[i], "blacklist self-mod entry 0x%08X (write 0x%08X)", off);
    ++L.c.self_mods;
    L.c.sm_pc = g_debug_last_store_pc;
    L.c.sm_addr = off;
    L.c.sm_size = size;
  }
  return L.active_depth;
}

void overlay_loader_clear_lazy_miss(void) {
  L.loader_gen = L.loader_gen == 0xFFFFFFFFu ? 1 : L.loader_gen + 1;
  if (L.loader_gen == 1) memset(s_miss, 0, sizeof s_miss);
  L.nregions = 0;
}

void overlay_loader_resync_validation_after_restore(void) {
  // Flipping the top bit makes an unchanged sum compare as different, so the next use hashes the
  // restored RAM instead of relying on generations from before.
  for (int i = 0; i < L.ncand; ++i) L.cand[i].gensum ^= (int32_t)0x80000000u;
}

// ---- Control ----

void overlay_loader_set_load_freeze(int on) {
  L.frozen = on ? 1 : 0;
}
int overlay_loader_load_frozen(void) {
  return L.frozen;
}

void overlay_loader_rescan(void) {
  if (!L.active || L.frozen) return;
  scan_cache_dir();
  load_bios_resident_shards();
  L.nregions = 0;
  // Comes after the scan so that addresses noted as misses are searched again with the new files
  // known.
  overlay_loader_clear_lazy_miss();
}

// Returns the number of blocked addresses, unchanged for a duplicate, or -1 when the list is full.
// Mirrored addresses count as one because the segment bits are dropped.
int overlay_loader_native_block_add(uint32_t addr) {
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (blocklisted(p)) return L.nblock;
  if (L.nblock >= kBlockCap) return -1;
  L.block[L.nblock++] = p;
  return L.nblock;
}
void overlay_loader_native_block_clear(void) {
  L.nblock = 0;
  L.c.block_hits = 0;
}
// Returns the full count even if fewer were copied, so a null buffer can be used to ask for the
// size.
int overlay_loader_native_block_list(uint32_t* buf, int n) {
  for (int i = 0; buf && i < n && i < L.nblock; ++i) buf[i] = L.block[i];
  return L.nblock;
}
uint64_t overlay_loader_native_block_hits(void) {
  return L.c.block_hits;
}
void overlay_loader_set_native_exec(int on) {
  L.native_exec = on ? 1 : 0;
}
int overlay_loader_get_native_exec(void) {
  return L.native_exec;
}
// Rate 0 holds back every check, rate n lets each n-th through. Both counters restart.
void overlay_loader_set_irq_suppress(int on, uint32_t rate) {
  L.irq_suppress = on ? 1 : 0;
  L.irq_rate = rate;
  L.irq_calls = 0;
  L.irq_suppressed = 0;
}
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate, uint64_t* suppressed) {
  if (on) *on = L.irq_suppress;
  if (rate) *rate = L.irq_rate;
  if (suppressed) *suppressed = L.irq_suppressed;
}
// One counter per way out of ci_gate, in the order of its tests.
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none,
                                     uint64_t* sr, uint64_t* delivery, uint64_t* entered) {
  if (unit) *unit = L.ci_unit;
  if (suppressed) *suppressed = L.ci_suppressed;
  if (none) *none = L.ci_none;
  if (sr) *sr = L.ci_sr;
  if (delivery) *delivery = L.ci_delivery;
  if (entered) *entered = L.ci_entered;
}
const char* overlay_loader_last_msg(void) {
  return L.msg;
}

// Returns all tables to their empty state. Link heads are set to -1 because 0 is a real index, and
// the generations start at 1 so that zeroed cache slots cannot match.
void overlay_loader_reset_for_tests(void) {
  for (int i = 0; i < s_npairs; ++i) free(s_pairs[i].fns);
  s_npairs = 0;
  memset(&L, 0, sizeof L);
  L.cand = s_cand_store;
  L.ring = s_ring_store;
  memset(s_ring_store, 0, sizeof s_ring_store);
  memset(s_exact, 0, sizeof s_exact);
  for (int i = 0; i < kPages; ++i) s_page_head[i] = s_page_tail[i] = -1;
  s_nrange_links = 0;
  s_range_overflow = 0;
  for (auto& s : s_range_cache) s = {0, 0, -1};
  memset(s_miss, 0, sizeof s_miss);
  memset(g_hot, 0, sizeof g_hot);
  g_hot_on = 0;
  P = {};
  L.watch_gen = L.loader_gen = L.range_gen = 1;
  g_overlay_flush_pending_cycles = nullptr;
  g_call_unit_depth = 0;
  g_native_bad_entry = 0;
  cache_reset();
  shadow_reset();
  diag_reset();
}

namespace {
// The loader's tables stand empty from the start, as a reset leaves them (the ring and the
// candidates in their stores, every index link at "none"): its dumps and look-ups also serve a
// run that never starts it, the demo's.
[[maybe_unused]] const bool s_empty_from_start = (overlay_loader_reset_for_tests(), true);
}  // namespace

// Starts the loader. The reset comes first because it would wipe the settings made below; then the
// cache is scanned and the environment switches are applied.
void overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash) {
  overlay_loader_reset_for_tests();
  g_hot_on = env_flag("PSX_RUNTIME_PERF_DIAG");
  snprintf(L.root, sizeof L.root, "%s", cache_dir ? cache_dir : "");
  overlay_sanitize_game_id(game_id ? game_id : "", L.game, sizeof L.game);
  L.config_hash = config_hash;
  ds_init(cache_dir, game_id);
  (void)overlay_loader_callbacks();
  scan_cache_dir();
  load_bios_resident_shards();

  // Addresses are separated by spaces, tabs or commas, and words that are not numbers are skipped.
  // "0x80010000,foo,65536" seeds one entry, as both numbers become 0x10000.
  if (const char* v = getenv("PSX_NATIVE_BLOCK")) {
    int n = 0;
    const char* s = v;
    while (*s) {
      while (*s == ' ' || *s == '\t' || *s == ',') ++s;
      if (!*s) break;
      char* e = nullptr;
      const uint32_t a = (uint32_t)strtoul(s, &e, 0);
      if (e == s) {
        while (*s && *s != ' ' && *s != '\t' && *s != ',') ++s;
        continue;
      }
      s = e;
      if (!a) continue;
      const int before = L.nblock;
      if (overlay_loader_native_block_add(a) > before) ++n;
    }
    log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", n, n == 1 ? "y" : "ies", v);
  }
  L.native_exec = 1;
  if (env_flag("PSX_OVERLAY_NATIVE_OFF")) {
    L.native_exec = 0;
    log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
  }
  if (env_flag("PSX_OVERLAY_IRQ_SUPPRESS")) {
    overlay_loader_set_irq_suppress(1, 0);
    log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  } else if (env_flag("PSX_OVERLAY_IRQ_RATELIMIT")) {
    uint32_t n = env_number("PSX_OVERLAY_IRQ_RATELIMIT");
    // Text without a number gives 0, which would mean suppressing everything; 1 lets every check
    // through.
    if (n <= 1) n = 1;
    overlay_loader_set_irq_suppress(1, n);
    log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
  }
  if (env_flag("PSX_OVERLAY_IRQ_BUDGET")) {
    L.irq_budget = env_number("PSX_OVERLAY_IRQ_BUDGET");
    L.irq_last = 0;
    log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", L.irq_budget);
  }
  if (env_flag("PSX_OVERLAY_IRQ_NO_CDROM")) {
    L.irq_no_cdrom = 1;
    log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
  }
  if (env_flag("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
    L.irq_defer_cdrom = 1;
    log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
  }
  if (env_flag("PSX_OVERLAY_IRQ_POST_PUMP")) {
    L.irq_post_pump = 1;
    L.irq_last = 0;
    log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
  }
  if (env_flag("PSX_OVERLAY_DIFF")) {
    S.diff_mode = 1;
    log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
  }
  if (env_flag("PSX_OVERLAY_DIFF_ADDR")) {
    S.diff_addr = env_number("PSX_OVERLAY_DIFF_ADDR");
    log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", S.diff_addr);
  }
  // Set last, because dispatch refuses everything until then.
  L.active = 1;
}

// ---- Interrupt pacing of native code ----

static int ci_gate(CPUState* ctx) {
  if (g_call_unit_depth > 0) {
    ++L.ci_unit;
    return 0;
  }
  int suppressed = S.active;
  // With a rate of 3, calls 1 and 2 are held back and call 3 passes.
  if (!suppressed && L.irq_suppress) suppressed = L.irq_rate == 0 || (++L.irq_calls % L.irq_rate) != 0;
  // Holds only when the CD-ROM, bit 2, is the sole pending source; any other source lets the check
  // through.
  if (!suppressed && L.irq_no_cdrom && (i_mask & i_stat) == 4u) suppressed = 1;
  if (!suppressed && L.irq_budget) {
    const uint64_t now = psx_get_cycle_count();
    if (L.irq_last && now - L.irq_last < L.irq_budget) suppressed = 1;
    else L.irq_last = now;
  }
  if (suppressed) {
    ++L.irq_suppressed;
    ++L.ci_suppressed;
    return 0;
  }
  if ((i_mask & i_stat) == 0) {
    ++L.ci_none;
    return 0;
  }
  // Bit 0 of the status register enables interrupts and bit 10 unmasks the hardware line; 0x400
  // alone is not enough.
  if ((ctx->cop0[12] & 0x401u) != 0x401u) {
    ++L.ci_sr;
    return 0;
  }
  if (!psx_interrupt_delivery_needed(ctx)) {
    ++L.ci_delivery;
    return 0;
  }
  ++L.ci_entered;
  return 1;
}

void overlay_ci_wrapper(CPUState* ctx) {
  if (!ci_gate(ctx)) return;
  const int hide = L.irq_defer_cdrom && (i_stat & 4u);
  if (hide) i_stat &= ~4u;
  psx_check_interrupts(ctx);
  // Puts the hidden CD-ROM request back, so it is delayed and not lost.
  if (hide) i_stat |= 4u;
}

void overlay_ci_at_wrapper(CPUState* ctx, uint32_t pc) {
  if (!ci_gate(ctx)) return;
  int idle = (pc & 0x1FFFFFFFu) == (ctx->gpr[31] & 0x1FFFFFFFu);
  // A depth beyond kActiveCap has no stored index, so the stack is not read there.
  if (!idle && L.active_depth > 0 && L.active_depth <= kActiveCap)
    idle = in_ranges(L.cand[L.active_stack[L.active_depth - 1]], pc & 0x1FFFFFFFu);
  const int hide = L.irq_defer_cdrom && (i_stat & 4u);
  if (hide) i_stat &= ~4u;
  // Raised and lowered as a pair around the check, so nested checks keep the count balanced.
  if (idle) ++g_idle_note_suppress;
  psx_check_interrupts_at(ctx, pc);
  if (idle) --g_idle_note_suppress;
  if (hide) i_stat |= 4u;
}

// Only records the report; call_candidate acts on the flag when the native function returns.
void psx_native_bad_entry(CPUState*, int32_t owner, uint32_t pc) {
  g_native_bad_entry = 1;
  L.bad_owner = owner;
  L.bad_pc = pc;
  ++L.c.bad_entries;
}

void overlay_loader_bad_entry_stats(int32_t* owner, uint32_t* pc, uint64_t* count) {
  if (owner) *owner = L.bad_owner;
  if (pc) *pc = L.bad_pc;
  if (count) *count = L.c.bad_entries;
}

void overlay_loader_cps_probe_set(uint32_t pc) {
  P = {};
  P.pc = pc & 0x1FFFFFFFu;
  // -2 means no lookup has been noted yet, while -1 means one was made and found nothing. Setting
  // pc to 0 turns the probe off.
  P.cand = -2;
  P.nranges = -1;
  P.matched = -1;
  P.outcome = -1;
}

// Outcome is -1 while undecided, 0 for no candidate, 2 for a native run, 3 for a device-touching
// candidate, 4 when native execution is off or blocked, and 5 when it was allowed but did not
// count as native.
void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* hits, uint32_t* found_entry, int32_t* cand,
                                  int32_t* nranges, int32_t* matched, int32_t* outcome, int32_t* in_range) {
  if (pc) *pc = P.pc;
  if (hits) *hits = P.hits;
  if (found_entry) *found_entry = P.found_entry;
  if (cand) *cand = P.cand;
  if (nranges) *nranges = P.nranges;
  if (matched) *matched = P.matched;
  if (outcome) *outcome = P.outcome;
  if (in_range) *in_range = P.in_range;
}

// Counts one link per page a candidate touches, so it normally exceeds the number of candidates.
uint32_t overlay_loader_range_link_count(void) {
  return (uint32_t)s_nrange_links;
}
int overlay_loader_range_index_overflow(void) {
  return s_range_overflow;
}
