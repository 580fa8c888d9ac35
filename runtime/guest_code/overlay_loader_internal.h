// The overlay loader's tables, shared by its files. Emulation thread only (the first scan runs
// on the front end's overlay worker before the guest starts).
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "runtime/guest_code/overlay_loader.h"

namespace ovl {

// Declares the state that the loader, its library cache and its shadow diff work on together.
// Library files are CacheEntry records, the functions listed for them LazyEntry records, and
// registered compiled functions Candidate records in L.cand. Capacities are fixed by the constants
// here, while counts such as ncand tell how much of a table is filled. Records refer to each other
// by int32 index instead of by pointer. Addresses in these tables are physical, so a guest address
// has to be masked before it is compared or hashed.
inline constexpr int kMaxCandidates = 32768;
inline constexpr int kMaxOwners = 4096;
inline constexpr int kMaxPaths = 4096;
inline constexpr int kMaxPairs = 4096;
inline constexpr int kMaxCacheEntries = 4096;
inline constexpr int kMaxLazy = 65536;
inline constexpr int kMaxPageLinks = 524288;
inline constexpr int kMaxRangeLinks = 262144;
inline constexpr int kPages = 512;
inline constexpr int kBlockCap = 64;
inline constexpr int kActiveCap = 64;
inline constexpr int kRingSize = 16384;
inline constexpr int kPathLen = 768;

using OverlayFn = void (*)(CPUState*);
using FlushFn = void (*)(void);

struct Candidate {
  uint32_t entry;  // physical
  OverlayFn fn;
  // rs[i] and rl[i] together describe one half-open range, and only the first rc pairs hold data.
  uint32_t rs[OVERLAY_MAX_RANGES];  // physical starts
  uint32_t rl[OVERLAY_MAX_RANGES];
  int32_t rc;
  uint32_t crc;
  int32_t gensum;
  int32_t state;  // 0 valid, 1 stale, 2 blacklisted
  int32_t owner;
  uint8_t backend;  // 2 gcc, 1 tcc, 0 other
  int32_t next;     // same entry, -1 at the end
  // Clean shadow comparisons in a row, counted up to 32. A divergence, or an escape out of the
  // compiled run, puts it back to 0, so promotion needs an unbroken series.
  uint32_t diff_passes;
  // The shadow diff sets this to 1 wherever it clears diff_passes.
  uint32_t device_touch;
};

struct CacheEntry {
  uint32_t region, key;
  int64_t mtime;
  int32_t func_count;
  int32_t lazy_count;
  uint8_t backend;
  uint8_t manifest_ok;
  uint8_t load_failed;
  int32_t resident;
  int32_t suppressed;
  char path[kPathLen];
};

struct LazyEntry {
  int32_t cache_index;
  ManifestFunction fn;
  int32_t gensum;
  uint8_t state;  // 255 unknown, 0 matched, 1 not matched
  int32_t next_hash;
  int32_t next_lib;
};

struct RingRecord {
  uint32_t addr, crc, frame;
  uint64_t seq;
  uint32_t returned;
};

struct Counters {
  uint64_t libs, valid, invalidations, revalidations, rehashes, rehash_misses, stale_blocked;
  uint64_t gen_fastpath, native, interp, would_run, self_mods, calls_total, cand_overflow;
  uint64_t pair_aliases, block_hits, bad_entries;
  uint32_t last_crc, sm_pc, sm_addr, sm_size;
};

struct Loader {
  int active;
  // A shadow run holds this at 0 and puts the earlier value back when it ends, so a change made
  // during the run is lost.
  int native_exec;
  int frozen;
  char root[512];
  char game[64];
  uint32_t config_hash;

  Candidate* cand;  // kMaxCandidates
  int ncand;
  FlushFn owner_flush[kMaxOwners];
  int nowners;

  uint32_t watch_gen, loader_gen, range_gen;
  int lazy_load_gen;

  uint32_t block[kBlockCap];
  int nblock;

  int32_t active_stack[kActiveCap];
  int active_depth;
  uint32_t in_progress;

  uint32_t regions[256];
  int nregions;
  int file_found;

  RingRecord* ring;  // kRingSize
  uint64_t ring_seq;

  Counters c;
  char msg[256];

  // Interrupt pacing.
  int irq_suppress;
  uint32_t irq_rate;
  // After a full comparison both go back to their values from before the shadow run, so interrupt
  // checks made under it are not counted.
  uint64_t irq_calls, irq_suppressed;
  uint32_t irq_budget;
  uint64_t irq_last;
  int irq_no_cdrom, irq_defer_cdrom, irq_post_pump;
  uint64_t ci_unit, ci_suppressed, ci_none, ci_sr, ci_delivery, ci_entered;

  int32_t bad_owner;
  uint32_t bad_pc;
};

struct Probe {
  uint32_t pc;  // physical, 0 = off
  uint64_t hits;
  uint32_t found_entry;
  int32_t cand, nranges, matched, outcome, in_range;
};
extern Probe P;
struct HotSlot {
  uint32_t addr;
  uint64_t count;
};
extern HotSlot g_hot[256];
extern int g_hot_on;
extern Loader L;

void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Cache index and lazy index (overlay_cache.cpp).
extern CacheEntry* g_cache;  // kMaxCacheEntries
extern int g_ncache;
extern LazyEntry* g_lazy;  // kMaxLazy
extern int g_nlazy;
extern int g_lazy_overflow;
extern int32_t g_lazy_hash_head[65536];
extern int32_t g_lazy_lib_head[kMaxCacheEntries];
extern int32_t g_lazy_page_head[kPages];
struct PageLink {
  int32_t item, next;
};
extern PageLink* g_lazy_links;  // kMaxPageLinks
extern int g_nlazy_links;
extern uint8_t g_exact_bitmap[65536];
// The mask keeps the result inside g_lazy_hash_head. Addresses that share their low 16 bits land
// in the same bucket, for example 0x10000 and 0x20000 both give 0, so a hash match does not prove
// that the address is the same.
inline uint32_t lazy_hash(uint32_t phys) {
  return (phys * 31153u) & 0xFFFFu;
}
// One bit stands for one word of the 2 MB RAM: 65536 bytes * 8 bits * 4 = 0x200000. For 0x1234 the
// byte is 0x1234 >> 5 = 0x91 and the bit is (0x1234 >> 2) & 7 = 5. Unaligned addresses and those
// past RAM leave the map unchanged.
inline void exact_bit_set(uint32_t phys) {
  if (phys < 0x200000u && !(phys & 3)) g_exact_bitmap[phys >> 5] |= (uint8_t)(1u << ((phys >> 2) & 7));
}
// The range test runs first and keeps the index below 65536. The low two address bits are dropped,
// so 0x1236 reads the bit of 0x1234.
inline int exact_bit(uint32_t phys) {
  return phys < 0x200000u && (g_exact_bitmap[phys >> 5] >> ((phys >> 2) & 7)) & 1;
}
int cache_find_path(const char* path);  // index or -1
int path_is_loaded(const char* path);
extern int g_loaded_path_count;
void record_loaded_path(const char* path);
int lazy_man_matches(LazyEntry* e);
void cache_reset(void);
int cache_root_canonical(char* out, size_t size);  // 1 when the canonical root is known

// Candidates (overlay_loader.cpp).
int register_candidate(const ManifestFunction* f, OverlayFn fn, int owner, uint8_t backend);
int candidate_validates(Candidate* c);
int range_gensum(const uint32_t* rs, const uint32_t* rl, int rc);
int call_candidate(CPUState* ctx, int ci);  // the library call protocol; -> 1 unless bad entry
int run_native(CPUState* ctx, int ci, uint32_t h, int resume);
int blocklisted(uint32_t phys);
void blacklist(int ci, const char* why, uint32_t write_addr);

// Shadow diff (overlay_shadow.cpp).
struct Shadow {
  int diff_mode;
  // Zero means no target, and the pass count then decides what is compared. With an address set,
  // the candidates it selects are compared however many clean runs they have.
  uint32_t diff_addr;
  // Set for the whole shadow run, interpreted and compiled side alike, and it stops a second run
  // from starting inside the first.
  int active;
  int32_t shadow_cand;  // -1 unless its native side runs
};
extern Shadow S;
int shadow_targeted(int ci);
int shadow_wants_run(int ci, uint32_t h);       // entry decision
int shadow_interior_gate(int ci, uint32_t h);   // 1: interpret
// 0 means nothing ran because an exception is being handled. 1 means the guest code was executed,
// whatever the comparison found.
int shadow_run(CPUState* ctx, int ci, uint32_t h);  // -> the dispatch result
void shadow_reset(void);

// Call log and diagnostics (overlay_diag.cpp).
void diag_reset(void);

}  // namespace ovl
