// Timing model of the 4 KB instruction cache: tags only, 256 lines of four words. A miss
// charges the refill; the instructions themselves are already compiled or interpreted.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"
#include "runtime/psx_cycles.h"

// Word tags: slot (a >> 2) & 0x3FF holds the full address of the cached word (segment bits
// included); bit 1 marks an invalid word of a tagged line, and the reset value 1 matches nothing.
extern uint32_t g_psx_icache_tv[1024];
extern int32_t g_psx_icache_active;  // -1 until read, then 1 on / 0 off (PSX_ICACHE)

void psx_icache_reset(void);
int psx_icache_enabled(void);  // off only when PSX_ICACHE begins with "0"; read once

// Fetch of the line holding addr, before the first instruction run in each 16-byte line.
void psx_icache_fetch(CPUState* ctx, uint32_t addr);
void psx_icache_fetch_fn(CPUState* ctx, uint32_t addr);  // the same, for compiled overlays
// The full fetch, for callers that test the tag themselves.
void psx_icache_fetch_miss(CPUState* ctx, uint32_t addr);

// Generated code's fetch of a line it knows: in a cached segment a hit is one compare of the
// tag; everything else (a miss, the model undecided or off, replay, uncached code) takes the
// full fetch.
static inline void psx_icache_fetch_line(CPUState* ctx, uint32_t addr) {
  if (__builtin_expect(addr < 0xA0000000u && g_psx_icache_tv[(addr & 0xFFCu) >> 2] == addr &&
                           g_psx_icache_active > 0 && !g_ls_replay_active,
                       1))
    return;
  psx_icache_fetch(ctx, addr);
}

// The same with the switches generated code read where its stretch began (psx_cycles.h).
static inline __attribute__((always_inline)) void psx_icache_fetch_line_st(CPUState* ctx, uint32_t st,
                                                                           uint32_t addr) {
  if (__builtin_expect((st & PSX_CYC_ST_ICACHE) && addr < 0xA0000000u &&
                           g_psx_icache_tv[(addr & 0xFFCu) >> 2] == addr,
                       1))
    return;
  psx_icache_fetch(ctx, addr);
}

// Record/replay of the tags around a shadow comparison: idle -> recorded -> replaying -> idle.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
// The replay of tags a caller copied from g_psx_icache_tv itself when its recording began,
// because another user held the shadow then: idle -> replaying, 0 (nothing done) unless idle.
int psx_icache_shadow_replay_begin_from(const uint32_t tags[1024]);
// 1 while a recorded tag state is being replayed: then the model charges under lockstep
// replay too, so a replay can see the cache as the recorded run saw it.
int psx_icache_shadow_replaying(void);
