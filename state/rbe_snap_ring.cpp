// Snapshot ring. Lookups scan from slot 0 and take the first used slot with the tick; the
// free-slot search starts at `next` so that consecutive stores walk the slots in turn.
#include "state/rbe_snap_ring.h"

#include <stdlib.h>

namespace {

// The `used` test matters for tick 0: an empty slot also holds tick 0 and would match without it.
RbeSnapSlot* find(const RbeSnapRing* ring, uint32_t tick) {
  if (!ring) return nullptr;
  for (uint32_t i = 0; i < ring->capacity; ++i)
    if (ring->slots[i].used && ring->slots[i].tick == tick) return &ring->slots[i];
  return nullptr;
}

// The slot must be in use, or count would drop too far. `next` stays where it is; store finds the
// hole by probing.
void release(RbeSnapRing* ring, RbeSnapSlot* s) {
  free(s->buf);
  *s = RbeSnapSlot{0, 0, nullptr, 0};
  --ring->count;
}

}  // namespace

// calloc leaves every slot unused with a null buffer, the same state that clear restores. Returns
// null when either allocation fails, with nothing left allocated.
RbeSnapRing* rbe_snap_ring_create(uint32_t capacity) {
  if (capacity == 0) capacity = RBE_SNAP_RING_DEFAULT_DEPTH;
  if (capacity > RBE_SNAP_RING_MAX_DEPTH) capacity = RBE_SNAP_RING_MAX_DEPTH;
  RbeSnapRing* ring = (RbeSnapRing*)calloc(1, sizeof(RbeSnapRing));
  if (!ring) return nullptr;
  ring->slots = (RbeSnapSlot*)calloc(capacity, sizeof(RbeSnapSlot));
  if (!ring->slots) {
    free(ring);
    return nullptr;
  }
  ring->capacity = capacity;
  return ring;
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
  if (!ring) return;
  for (uint32_t i = 0; i < ring->capacity; ++i) {
    free(ring->slots[i].buf);
    ring->slots[i] = RbeSnapSlot{0, 0, nullptr, 0};
  }
  ring->count = 0;
  ring->next = 0;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
  if (!ring) return;
  rbe_snap_ring_clear(ring);
  free(ring->slots);
  free(ring);
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) {
  return ring ? ring->capacity : 0;
}
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) {
  return ring ? ring->count : 0;
}
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) {
  return find(ring, tick) ? 1 : 0;
}

// Tries three ways in turn: replace the buffer of the same tick, fill a free slot, or evict.
// Replacing leaves count and next alone.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buf, uint64_t len) {
  if (!ring || !buf || len == 0) return 0;
  if (ring->capacity == 0) {
    free(buf);
    return 0;
  }
  if (RbeSnapSlot* s = find(ring, tick)) {
    free(s->buf);
    s->buf = buf;
    s->len = len;
    return 1;
  }
  // With count below capacity a free slot exists, and the probe wraps to reach it: with 4 slots
  // and next at 3 it looks at 3, 0, 1, 2.
  if (ring->count < ring->capacity) {
    for (uint32_t k = 0; k < ring->capacity; ++k) {
      const uint32_t i = (ring->next + k) % ring->capacity;
      RbeSnapSlot& s = ring->slots[i];
      if (s.used) continue;
      s = RbeSnapSlot{1, tick, buf, len};
      ++ring->count;
      ring->next = i + 1 == ring->capacity ? 0 : i + 1;
      return 1;
    }
  }
  // Full: the oldest tick goes; among equal ticks the one in the highest slot.
  int64_t victim = -1;
  // With ticks 10, 7, 9 slot 1 is given up. The new tick is not compared, so it goes in even when
  // it is older than all those held.
  for (uint32_t i = 0; i < ring->capacity; ++i) {
    const RbeSnapSlot& s = ring->slots[i];
    if (s.used && (victim < 0 || s.tick <= ring->slots[victim].tick)) victim = i;
  }
  if (victim < 0) {
    free(buf);
    return 0;
  }
  RbeSnapSlot& s = ring->slots[victim];
  free(s.buf);
  s = RbeSnapSlot{1, tick, buf, len};
  ring->next = (uint32_t)(victim + 1) % ring->capacity;
  return 1;
}

// The pointer is good until the tick is replaced, evicted, dropped or cleared, since each of these
// frees the buffer.
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* out_len) {
  const RbeSnapSlot* s = find(ring, tick);
  if (out_len) *out_len = s ? s->len : 0;
  return s ? s->buf : nullptr;
}

int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick) {
  RbeSnapSlot* s = find(ring, tick);
  if (!s) return 0;
  release(ring, s);
  return 1;
}

// `tick` itself stays: with 5, 6 and 7 held, dropping after 5 returns 2.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
  if (!ring) return 0;
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < ring->capacity; ++i)
    if (ring->slots[i].used && ring->slots[i].tick > tick) {
      release(ring, &ring->slots[i]);
      ++dropped;
    }
  return dropped;
}

// The flag lets the first used slot set t whatever its tick; no tick is smaller than the initial
// 0. A result of 0 can also be a stored tick 0.
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
  bool any = false;
  uint32_t t = 0;
  for (uint32_t i = 0; ring && i < ring->capacity; ++i)
    if (ring->slots[i].used && (!any || ring->slots[i].tick < t))
      t = ring->slots[i].tick, any = true;
  return t;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
  uint32_t t = 0;
  for (uint32_t i = 0; ring && i < ring->capacity; ++i)
    if (ring->slots[i].used && ring->slots[i].tick > t) t = ring->slots[i].tick;
  return t;
}

int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapHooks* hooks) {
  if (!hooks || !hooks->save) return 0;
  uint8_t* buf = nullptr;
  uint64_t len = 0;
  if (!hooks->save(hooks->user, tick, &buf, &len) || !buf) return 0;
  // Store frees a buffer it turns down for lack of a slot, so the free below covers just the cases
  // where the buffer is still owned here; otherwise it would be freed twice.
  const int stored = rbe_snap_ring_store(ring, tick, buf, len);
  // A buffer the ring did not take (no ring, no length) is not left to leak.
  if (!stored && (!ring || len == 0)) free(buf);
  return stored;
}

// The hook reads the ring's own buffer, which stays stored, so the same tick can be loaded again.
// Its return value is passed on.
int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapHooks* hooks) {
  if (!ring || !hooks || !hooks->load) return 0;
  const RbeSnapSlot* s = find(ring, tick);
  if (!s) return 0;
  return hooks->load(hooks->user, tick, s->buf, s->len);
}
