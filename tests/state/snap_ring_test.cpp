// The snapshot ring: capacity rules, replacement, eviction of the oldest tick, dropping newer
// ticks, and who owns a buffer after each call (run under the sanitizer build, a leak or a
// double free shows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "state/rbe_snap_ring.h"

namespace {

// Four malloc'ed bytes that hold the same tag, so a test can recognise a buffer by its first byte
// once it has gone through the ring. A store that returns 1 takes the block over; after a refusal
// it is still the test's to free.
uint8_t* blob(uint8_t tag) {
  uint8_t* b = (uint8_t*)malloc(4);
  memset(b, tag, 4);
  return b;
}

// Reads the slots directly and skips unused ones, so a tick left behind in a freed slot does not
// count. Sorting makes the comparison independent of which slot a tick landed in.
std::vector<uint32_t> ticks(const RbeSnapRing* r) {
  std::vector<uint32_t> t;
  for (uint32_t i = 0; i < r->capacity; ++i)
    if (r->slots[i].used) t.push_back(r->slots[i].tick);
  std::sort(t.begin(), t.end());
  return t;
}

TEST(SnapRing, CapacityRules) {
  // Asking for 0 gives the default depth of 40, 1 to 512 are taken as they are, and anything
  // larger is cut to 512.
  const struct {
    uint32_t asked, got;
  } cases[] = {{0, 40}, {1, 1}, {3, 3}, {512, 512}, {513, 512}, {1000, 512}};
  for (const auto& c : cases) {
    RbeSnapRing* r = rbe_snap_ring_create(c.asked);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rbe_snap_ring_depth(r), c.got) << c.asked;
    EXPECT_EQ(rbe_snap_ring_count(r), 0u);
    rbe_snap_ring_destroy(r);
  }
  // Without a ring the queries answer 0, and destroy and clear have to return without touching
  // anything.
  EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
  EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
  rbe_snap_ring_destroy(nullptr);
  rbe_snap_ring_clear(nullptr);
}

TEST(SnapRing, ReplacementAndEviction) {
  RbeSnapRing* r = rbe_snap_ring_create(3);
  for (uint32_t t : {10u, 20u, 30u}) EXPECT_EQ(rbe_snap_ring_store(r, t, blob((uint8_t)t), 4), 1);
  // The three slots hold 10, 20 and 30, so this store has to evict 10.
  EXPECT_EQ(rbe_snap_ring_store(r, 40, blob(40), 4), 1);
  EXPECT_EQ(ticks(r), (std::vector<uint32_t>{20, 30, 40}));
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  // The same tick again: its buffer is replaced, nothing evicted.
  EXPECT_EQ(rbe_snap_ring_store(r, 20, blob(0x77), 4), 1);
  EXPECT_EQ(ticks(r), (std::vector<uint32_t>{20, 30, 40}));
  uint64_t n = 0;
  // Peek only lends the pointer: the ring still owns the buffer and frees it in destroy, so the
  // test must not. The byte 0x77 instead of 20 shows that the second buffer took the first one's
  // place.
  const uint8_t* b = rbe_snap_ring_peek(r, 20, &n);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(b[0], 0x77);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 20u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r), 40u);
  // Ticks compare unsigned: 0xFFFFFFFF is the newest.
  EXPECT_EQ(rbe_snap_ring_store(r, 0xFFFFFFFFu, blob(1), 4), 1);
  // 20 went although its buffer was the last one stored before this: eviction picks the lowest
  // tick, not the least recent store.
  EXPECT_EQ(ticks(r), (std::vector<uint32_t>{30, 40, 0xFFFFFFFFu}));
  rbe_snap_ring_destroy(r);
}

TEST(SnapRing, DropAfterFreesSlotsThatTheNextStoreFills) {
  RbeSnapRing* r = rbe_snap_ring_create(4);
  for (uint32_t t : {10u, 20u, 30u, 40u}) rbe_snap_ring_store(r, t, blob((uint8_t)t), 4);
  // The bound itself stays: 30 and 40 go, 20 is kept.
  EXPECT_EQ(rbe_snap_ring_drop_after(r, 20), 2u);
  EXPECT_EQ(rbe_snap_ring_count(r), 2u);
  // Two of the four slots are free now, so 25 goes in without evicting 10.
  EXPECT_EQ(rbe_snap_ring_store(r, 25, blob(25), 4), 1);
  EXPECT_EQ(ticks(r), (std::vector<uint32_t>{10, 20, 25}));
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 10), 1);
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 10), 0);
  EXPECT_EQ(rbe_snap_ring_has(r, 10), 0);
  EXPECT_EQ(rbe_snap_ring_has(r, 25), 1);
  // Clear empties the ring but leaves it allocated. The queries below then answer 0, and destroy
  // is still needed.
  rbe_snap_ring_clear(r);
  EXPECT_EQ(rbe_snap_ring_count(r), 0u);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 0u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r), 0u);
  EXPECT_EQ(rbe_snap_ring_drop_after(r, 0), 0u);
  rbe_snap_ring_destroy(r);
}

TEST(SnapRing, RefusedStoresAndAbsentTicks) {
  RbeSnapRing* r = rbe_snap_ring_create(2);
  uint8_t* kept = blob(1);
  // Length 0, no ring and no buffer are each refused. If a refusal freed the buffer, reading
  // kept[0] would touch freed memory and free(kept) would free it twice.
  EXPECT_EQ(rbe_snap_ring_store(r, 1, kept, 0), 0);  // the caller keeps it
  EXPECT_EQ(kept[0], 1);
  EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, kept, 4), 0);
  EXPECT_EQ(rbe_snap_ring_store(r, 1, nullptr, 4), 0);
  free(kept);
  // Starts at 99 so that the 0 below proves peek writes the length on a miss too.
  uint64_t n = 99;
  EXPECT_EQ(rbe_snap_ring_peek(r, 5, &n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(rbe_snap_ring_count(r), 0u);
  rbe_snap_ring_destroy(r);
}

// What the hooks were called with. Lambdas that become plain function pointers cannot capture, so
// they reach this through the user pointer, the first member of the hooks.
struct HookLog {
  uint32_t saved_tick = 0, loaded_tick = 0;
  uint8_t loaded_first = 0;
};

TEST(SnapRing, HooksSaveIntoAndLoadFromTheRing) {
  RbeSnapRing* r = rbe_snap_ring_create(2);
  HookLog log;
  RbeSnapHooks h{&log,
                 [](void* u, uint32_t tick, uint8_t** out, uint64_t* len) {
                   static_cast<HookLog*>(u)->saved_tick = tick;
                   *out = blob((uint8_t)tick);
                   *len = 4;
                   return 1;
                 },
                 [](void* u, uint32_t tick, const uint8_t* b, uint64_t) {
                   static_cast<HookLog*>(u)->loaded_tick = tick;
                   static_cast<HookLog*>(u)->loaded_first = b[0];
                   // Neither 0 nor 1, so the check below shows that load passes on the hook's own
                   // result.
                   return 7;
                 }};
  EXPECT_EQ(rbe_snap_ring_save(r, 9, &h), 1);
  EXPECT_EQ(log.saved_tick, 9u);
  EXPECT_EQ(rbe_snap_ring_load(r, 9, &h), 7);
  EXPECT_EQ(log.loaded_first, 9);
  EXPECT_EQ(rbe_snap_ring_has(r, 9), 1);  // the buffer stays in the ring
  EXPECT_EQ(rbe_snap_ring_load(r, 8, &h), 0);
  EXPECT_EQ(rbe_snap_ring_load(nullptr, 9, &h), 0);
  EXPECT_EQ(rbe_snap_ring_save(r, 9, nullptr), 0);
  RbeSnapHooks failing{nullptr, [](void*, uint32_t, uint8_t**, uint64_t*) { return 0; }, nullptr};
  EXPECT_EQ(rbe_snap_ring_save(r, 3, &failing), 0);
  // Tick 9 is still held, so this 0 comes from the missing load hook and not from a missing tick.
  EXPECT_EQ(rbe_snap_ring_load(r, 9, &failing), 0);
  rbe_snap_ring_destroy(r);
}

}  // namespace
