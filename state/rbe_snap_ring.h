// A fixed-capacity store of in-memory machine snapshots keyed by a 32-bit tick (a frame
// number). The ring owns the buffers stored in it (malloc'd; it frees them) and keeps at most
// one per tick; a full ring evicts its oldest tick. Emulation thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t { RBE_SNAP_RING_DEFAULT_DEPTH = 40, RBE_SNAP_RING_MAX_DEPTH = 512 };

struct RbeSnapSlot {
  uint32_t used, tick;
  uint8_t* buf;
  uint64_t len;
};
struct RbeSnapRing {
  RbeSnapSlot* slots;
  uint32_t capacity, count, next;  // next: where the search for a free slot starts
};

// A rollback engine's way in: produce a snapshot for a tick, or consume one.
struct RbeSnapHooks {
  void* user;
  int (*save)(void* user, uint32_t tick, uint8_t** out, uint64_t* out_len);
  int (*load)(void* user, uint32_t tick, const uint8_t* buf, uint64_t len);
};

RbeSnapRing* rbe_snap_ring_create(uint32_t capacity);  // 0 -> 40, above 512 -> 512
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
// 1 stored (the ring owns buf); 0 not stored: with no ring, buffer or length the caller keeps
// buf, otherwise the ring has freed it.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buf, uint64_t len);
// The slot's buffer, still the ring's; null and length 0 when the tick is absent.
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* out_len);
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);  // -> slots dropped
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);          // 0 when empty
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);
int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapHooks* hooks);
int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapHooks* hooks);
