/*
 * Keeps the instruction cache's tags and charges the cycles that fetches cost. psx_icache_fetch
 * settles a plain hit and leaves the rest to psx_icache_fetch_miss, which refills the tags and
 * advances the clock. The shadow functions save the tags when a recording begins, put them back
 * for its replay and then restore the live ones. They share one state and one pair of buffers, so
 * a step out of order is refused or does nothing.
 */
#include "runtime/psx_icache.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/guest_code/lockstep.h"
#include "runtime/psx_cycles.h"

uint32_t g_psx_icache_tv[1024];
int32_t g_psx_icache_active = -1;

enum { SHADOW_IDLE = 0, SHADOW_RECORDED = 1, SHADOW_REPLAYING = 2 };
static int32_t s_icache_shadow_state = SHADOW_IDLE;
static uint32_t s_icache_shadow_entry[1024];
static uint32_t s_icache_shadow_live[1024];

int psx_icache_enabled(void) {
  static int32_t s = -1;
  if (s < 0) {
    const char* v = getenv("PSX_ICACHE");
    // Only the first character counts: "0" and "01" turn the model off, "off" leaves it on.
    s = (v && v[0] == '0') ? 0 : 1;
  }
  return s;
}

void psx_icache_reset(void) {
  g_psx_icache_active = psx_icache_enabled();
  for (uint32_t& tag : g_psx_icache_tv) tag = 1;
}

void psx_icache_fetch_miss(CPUState* ctx, uint32_t a) {
  // A lockstep replay charges nothing unless the recorded tags are in place.
  if (g_ls_replay_active && s_icache_shadow_state != SHADOW_REPLAYING) return;
  if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
  if (!g_psx_icache_active) return;
  // Tested again because callers also come here on a hit, while the model is undecided or a replay
  // runs.
  if (g_psx_icache_tv[(a >> 2) & 0x3FF] == a) return;

  // A refill stalls the pipeline: whatever load overlap was running is over.
  ctx->scoreboard[ctx->cur_slot] = 0;
  ctx->cur_slot = 0;
  uint32_t cost;
  if (a < 0xA0000000u) {
    uint32_t* line = &g_psx_icache_tv[((a >> 4) & 0xFF) * 4];
    uint32_t base = a & ~0xFu;
    uint32_t k = (a >> 2) & 3;
    // Words before the missed one stay invalid. A miss at 0x80010008 (k = 2) leaves 0x80010002,
    // 0x80010006, 0x80010008 and 0x8001000C and costs 5, so a later fetch of 0x80010000 misses
    // again.
    for (uint32_t i = 0; i < 4; ++i) line[i] = base | (i << 2) | (i < k ? 2u : 0u);
    cost = 7 - k;  // the refill starts at the missed word
  } else {
    cost = 4;  // uncached: never hits, never tagged
  }
  psx_advance_cycles(cost);
}

void psx_icache_fetch(CPUState* ctx, uint32_t a) {
  if (g_psx_icache_active == 1 && !g_ls_replay_active && g_psx_icache_tv[(a >> 2) & 0x3FF] == a) return;
  psx_icache_fetch_miss(ctx, a);
}

void psx_icache_fetch_fn(CPUState* ctx, uint32_t a) { psx_icache_fetch(ctx, a); }

int psx_icache_shadow_record_begin(void) {
  if (s_icache_shadow_state != SHADOW_IDLE) return 0;
  memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof(g_psx_icache_tv));
  s_icache_shadow_state = SHADOW_RECORDED;
  return 1;
}

int psx_icache_shadow_replay_begin(void) {
  if (s_icache_shadow_state != SHADOW_RECORDED) return 0;
  // Kept so that refills made during the replay do not stay in the live cache.
  memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof(g_psx_icache_tv));
  memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof(g_psx_icache_tv));
  s_icache_shadow_state = SHADOW_REPLAYING;
  return 1;
}

void psx_icache_shadow_replay_end(void) {
  if (s_icache_shadow_state != SHADOW_REPLAYING) return;
  memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof(g_psx_icache_tv));
  s_icache_shadow_state = SHADOW_IDLE;
}

int psx_icache_shadow_replay_begin_from(const uint32_t tags[1024]) {
  if (s_icache_shadow_state != SHADOW_IDLE) return 0;
  memcpy(s_icache_shadow_entry, tags, sizeof(s_icache_shadow_entry));
  // Passes through the recorded state because the call below accepts no other.
  s_icache_shadow_state = SHADOW_RECORDED;
  return psx_icache_shadow_replay_begin();
}

int psx_icache_shadow_replaying(void) {
  return s_icache_shadow_state == SHADOW_REPLAYING;
}

void psx_icache_shadow_abort(void) {
  // A recording alone has not changed the live tags, so only a replay has something to put back.
  if (s_icache_shadow_state == SHADOW_REPLAYING)
    memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof(g_psx_icache_tv));
  s_icache_shadow_state = SHADOW_IDLE;
}
