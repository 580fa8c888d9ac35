// The background check: a small two-layer layout in guest RAM, its rings filled as the game
// streams them, then changed one way per case.
#include "runtime/memory.h"
#include "tests/gpu/ws_fixture.h"

namespace {

// Guest addresses of the tables the check reads. The map and tile tables are not passed to the
// configure call; they are found through pointers in the scratchpad at 0x1F800004 and 0x1F800008.
constexpr uint32_t kLayers = 0x80010000u, kRings = 0x80020000u, kMapRows = 0x80030000u,
                   kStrides = 0x80030010u, kMap = 0x80040000u, kTiles = 0x80050000u;
// Record size is in bytes, the rest in 16-pixel tiles. A page is 256 pixels or 16 columns, so a
// map row of 48 entries spans three pages, and the cases must stay within them.
constexpr uint32_t kRecord = 84, kRingCols = 64, kStride = 48, kRows = 20;

uint32_t record(uint32_t layer) {
  return kLayers + layer * kRecord;
}

// x and y are signed scrolls in pixels; first and last are page numbers, both inclusive. The
// parent is a layer index, and the cases use 0x80 for a layer without one.
void set_layer(uint32_t layer, int16_t x, int16_t y, uint8_t first, uint8_t last, uint8_t parent) {
  psx_write_half(record(layer) + 10, (uint16_t)x);
  psx_write_half(record(layer) + 14, (uint16_t)y);
  psx_write_byte(record(layer) + 77, first);
  psx_write_byte(record(layer) + 78, last);
  psx_write_byte(record(layer) + 82, parent);
}

// Each layer's ring is 32 rows of 64 halfwords, 4096 bytes, and wraps both ways. Layer 1, row 33,
// column 66 lands on row 1, column 2: offset 4096 + 132.
uint32_t ring_entry(uint32_t layer, uint32_t row, uint32_t col) {
  return kRings + layer * kRingCols * 32 * 2 + 2 * ((row % 32) * kRingCols + col % kRingCols);
}

// What the game streams for the column at map x of `layer` from pixel row y, written into the
// ring the way the check reads it back.
void stream_column(uint32_t layer, int32_t x, int32_t y, uint8_t first) {
  // Map columns count from the first page: x 600 with first page 1 is page 2, column 5, so 16 + 5
  // = 21. The page of x must not be below first, or the unsigned difference wraps.
  const uint32_t map_col = (uint32_t)((x >> 8) - first) * 16 + ((uint32_t)x >> 4) % 16;
  const uint32_t row0 = y < 0 ? 0 : (uint32_t)y / 16;
  for (uint32_t k = 0; k < 18; ++k) {
    const uint32_t row = row0 + k;
    // The map repeats every kRows rows, and the layers' maps follow one another. An entry is an
    // index into the tile table, whose value is what goes into the ring.
    const uint32_t tile =
        psx_read_half(kMap + 2 * ((layer * kRows + row % kRows) * kStride + map_col));
    psx_write_half(ring_entry(layer, row, (uint32_t)x >> 4), psx_read_half(kTiles + 2 * tile));
  }
}

class WsBackgroundCheck : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    gpu_ws_bg2d_configure(kLayers, kRings, kMapRows, kStrides, kRingCols, 2, kRecord, 1000);
    gpu_ws_bg2d_set_parent_links(1);
    psx_write_byte(kMapRows, kRows);
    psx_write_half(kStrides, kStride);
    psx_write_half(kStrides + 2, kStride);
    psx_write_word(0x1F800004u, kMap);
    psx_write_word(0x1F800008u, kTiles);
    // Indices stay below 500, the size of the tile table filled next, and neighbouring entries
    // differ, so reading the wrong column or row shows up.
    for (uint32_t t = 0; t < 2 * kRows * kStride; ++t) {
      psx_write_half(kMap + 2 * t, (uint16_t)((t * 7) % 500));
    }
    // Tile values run from 0x4000 to 0x45D9, all different, so neither a cleared ring entry nor
    // the 0x1234 of the stale case can match one.
    for (uint32_t t = 0; t < 500; ++t) psx_write_half(kTiles + 2 * t, (uint16_t)(0x4000 + t * 3));
    for (uint32_t a = kRings; a < kRings + 2 * kRingCols * 32 * 2; a += 4) psx_write_word(a, 0);
  }
  void TearDown() override {
    // The layout and the parent switch are set through free functions and outlive the fixture
    // object, so they are set again here before the next test.
    gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
    gpu_ws_bg2d_set_parent_links(1);
    psx_write_word(0x1F800004u, 0);
    psx_write_word(0x1F800008u, 0);
    WsTest::TearDown();
  }
  // The 21 native columns of a layer streamed from x, rows from y.
  static void stream_layer(uint32_t layer, int32_t x, int32_t y, uint8_t first, uint8_t last) {
    // 320 pixels are 20 columns, and a scroll that is not a multiple of 16 shows part of one more.
    for (int32_t j = 0; j < 21; ++j) {
      int32_t cx = x + 16 * j;
      if ((cx >> 8) == last + 1) cx = first * 256 + (cx & 255);  // one past the end: the first page
      if ((cx >> 8) >= first && (cx >> 8) <= last) stream_column(layer, cx, y, first);
      // The ring column is the one the screen column lands in.
      if (cx != x + 16 * j)
        for (uint32_t k = 0; k < 18; ++k) {
          // stream_column wrote to the ring column of the wrapped x, but the check looks under the
          // unwrapped one. With a single page 0, x 256 takes map column 0 and must stand in ring
          // column 16, not 0.
          const uint32_t row = (y < 0 ? 0 : (uint32_t)y / 16) + k;
          psx_write_half(ring_entry(layer, row, (uint32_t)(x + 16 * j) >> 4),
                         psx_read_half(ring_entry(layer, row, (uint32_t)cx >> 4)));
        }
    }
  }
};

// A layer's record and, when `streamed`, the columns the game streamed for it from (sx, sy).
struct LayerSetup {
  int16_t x, y;
  uint8_t first, last, parent;
  bool streamed;
  // Where streaming starts in the map. It differs from x, y when a parent adds its scroll: 64 + 8
  // = 72.
  int32_t sx, sy;
};

TEST_F(WsBackgroundCheck, ComparesTheNativeColumnsOfEveryLayerWithItsRing) {
  const int32_t full = 21 * 18;  // one layer: 21 columns of 18 rows
  const LayerSetup plain = {0, 0, 0, 3, 0x80, true, 0, 0};
  const struct {
    const char* name;
    LayerSetup layers[2];
    void (*after)();  // a change made after streaming, or null
    // Entries compared over both layers, and how many of them differ. A y of -8 starts at row -1,
    // which is left out, so that layer gives 21 * 17 = 357.
    int32_t compared, bad;
  } cases[] = {
      {"both layers as streamed",
       {plain, {40, 24, 0, 3, 0x80, true, 40, 24}},
       nullptr,
       2 * full,
       0},
      {"one stale entry",
       {plain, {40, 24, 0, 3, 0x80, true, 40, 24}},
       [] { psx_write_half(ring_entry(1, 5, (40 + 16 * 3) >> 4), 0x1234); },
       2 * full,
       1},
      {"the parent's scroll is added",
       {{64, 16, 0, 3, 0x80, true, 64, 16}, {8, 0, 0, 3, 0, true, 72, 16}},
       nullptr,
       2 * full,
       0},
      {"a parent index out of range is no parent",
       {{64, 16, 0, 3, 0x80, true, 64, 16}, {8, 0, 0, 3, 2, true, 8, 0}},
       nullptr,
       2 * full,
       0},
      {"one past the last page is the first page again",
       {{16, 0, 0, 0, 0x80, true, 16, 0}, plain},
       nullptr,
       2 * full,
       0},
      {"a scroll past the last page compares nothing of that layer",
       {{300, 0, 0, 0, 0x80, false, 0, 0}, plain},
       nullptr,
       full,
       0},
      {"columns before the first page are left out",  // x 256 to 320: five columns
       {{0, 0, 1, 3, 0x80, true, 0, 0}, plain},
       nullptr,
       5 * 18 + full,
       0},
      {"a negative row start compares 17 rows",
       {{0, -8, 0, 3, 0x80, true, 0, -8}, plain},
       nullptr,
       21 * 17 + full,
       0},
      {"no map size: nothing to compare",
       {plain, plain},
       [] { psx_write_byte(kMapRows, 0); },
       0,
       0},
      {"no tile-data base: nothing to compare",
       {plain, plain},
       [] { psx_write_word(0x1F800008u, 0); },
       0,
       0},
  };
  for (const auto& c : cases) {
    // Run again for each case, as earlier ones leave changed records, rings or base pointers
    // behind.
    SetUp();
    for (uint32_t i = 0; i < 2; ++i) {
      const LayerSetup& l = c.layers[i];
      set_layer(i, l.x, l.y, l.first, l.last, l.parent);
      if (l.streamed) stream_layer(i, l.sx, l.sy, l.first, l.last);
    }
    if (c.after) c.after();
    uint8_t before[2 * kRingCols * 32 * 2];
    memory_debug_read(kRings, before, sizeof before);
    // A start value no count can have, so a 0 proves the check wrote it even when nothing was
    // compared.
    int32_t bad = -7;
    EXPECT_EQ(gpu_ws_kv9t_validate(&bad), c.compared) << c.name;
    EXPECT_EQ(bad, c.bad) << c.name;
    uint8_t after[sizeof before];
    memory_debug_read(kRings, after, sizeof after);
    EXPECT_EQ(memcmp(before, after, sizeof before), 0) << c.name << ": the check writes nothing";
  }
  EXPECT_EQ(gpu_ws_kv9t_validate(nullptr), 0) << "no tile-data base still; no count asked for";
}

TEST_F(WsBackgroundCheck, WithoutParentLinksTheParentsScrollIsIgnored) {
  set_layer(0, 64, 16, 0, 3, 0x80);
  set_layer(1, 8, 0, 0, 3, 0);
  stream_layer(0, 64, 16, 0, 3);
  // Layer 1 is streamed from its own scroll although its record names layer 0 as parent. Read at
  // 72, 16 instead, the window shares 17 columns by 17 rows with what was streamed; the other 378
  // - 289 = 89 entries are still zero.
  stream_layer(1, 8, 0, 0, 3);
  int32_t bad = 0;
  EXPECT_EQ(gpu_ws_kv9t_validate(&bad), 2 * 21 * 18);
  EXPECT_GT(bad, 0) << "with links on, layer 1 is read at x 72, y 16";
  gpu_ws_bg2d_set_parent_links(0);
  EXPECT_EQ(gpu_ws_kv9t_validate(&bad), 2 * 21 * 18);
  EXPECT_EQ(bad, 0);
}

}  // namespace
