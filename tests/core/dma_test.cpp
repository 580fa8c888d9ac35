// DMA controller on a freshly initialised machine: register forms, the channel transfers and
// their completions, the CD-ROM's paced transfer, the save section and the GPU linked-list walk.
// The device ends below record only while a test arms them.
#include <cstring>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "runtime/dma_gpu_ll.h"
#include "runtime/guest_code/overlay_capture.h"
#include "scratch_dir.h"

namespace {
struct FakeDevices {
  bool on = false;
  std::vector<uint32_t> gp0;           // words the GPU received
  std::vector<uint32_t> spu_in;        // words the SPU received
  std::vector<uint32_t> cd_words;      // words the drive still has to give
  size_t cd_pos = 0;
  uint32_t cd_fill = 0;                // what a read of the drive's empty buffer gives
  int32_t lba = -1;
  std::vector<std::string> capture;    // overlay-capture notifications
} g_dev;
}  // namespace

// The GPU, the drive and the SPU are the real modules; the link wraps the calls DMA makes into them
// (tests/core/CMakeLists.txt), so a test can record and feed words while it is armed.
extern "C" {
void __real__Z13gpu_write_gp0j(uint32_t word);
int __real__Z15cdrom_dma_readyv(void);
uint32_t __real__Z14cdrom_dma_readv(void);
int32_t __real__Z20cdrom_get_setloc_lbav(void);
uint32_t __real__Z19cdrom_dma_fill_wordv(void);
void __real__Z13spu_dma_writej(uint32_t word);

void __wrap__Z13gpu_write_gp0j(uint32_t word) {
  if (g_dev.on)
    g_dev.gp0.push_back(word);
  else
    __real__Z13gpu_write_gp0j(word);
}
int __wrap__Z15cdrom_dma_readyv(void) {
  if (!g_dev.on) return __real__Z15cdrom_dma_readyv();
  return g_dev.cd_pos < g_dev.cd_words.size();
}
uint32_t __wrap__Z14cdrom_dma_readv(void) {
  if (!g_dev.on) return __real__Z14cdrom_dma_readv();
  return g_dev.cd_pos < g_dev.cd_words.size() ? g_dev.cd_words[g_dev.cd_pos++] : 0;
}
int32_t __wrap__Z20cdrom_get_setloc_lbav(void) {
  return g_dev.on ? g_dev.lba : __real__Z20cdrom_get_setloc_lbav();
}
uint32_t __wrap__Z19cdrom_dma_fill_wordv(void) {
  return g_dev.on ? g_dev.cd_fill : __real__Z19cdrom_dma_fill_wordv();
}
void __wrap__Z13spu_dma_writej(uint32_t word) {
  if (g_dev.on)
    g_dev.spu_in.push_back(word);
  else
    __real__Z13spu_dma_writej(word);
}
}
void overlay_capture_before_dma(uint32_t addr, uint32_t bytes) {
  if (g_dev.on) g_dev.capture.push_back("before " + std::to_string(addr) + " " + std::to_string(bytes));
}
void overlay_capture_on_dma(uint32_t addr, uint32_t bytes, const uint8_t* data) {
  if (!g_dev.on) return;
  uint32_t first;
  memcpy(&first, data, 4);
  g_dev.capture.push_back("on " + std::to_string(addr) + " " + std::to_string(bytes) + " " + std::to_string(first));
}

namespace {

const uint32_t DICR = 0x1F8010F4u, DPCR = 0x1F8010F0u;
uint32_t madr(int ch) { return 0x1F801080u + 0x10u * ch; }
uint32_t bcr(int ch) { return madr(ch) + 4; }
uint32_t chcr(int ch) { return madr(ch) + 8; }

class Dma : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    g_dev = FakeDevices{};
    g_dev.on = true;
    i_stat = 0;
    dma_write(DPCR, 0x0FEDCBA9u);  // every channel enabled
  }
  void TearDown() override {
    g_dev = FakeDevices{};
    BusTest::TearDown();
  }
  uint32_t ram_word(uint32_t a) {
    uint32_t v;
    memcpy(&v, ram() + a, 4);
    return v;
  }
  void set_ram_word(uint32_t a, uint32_t v) { memcpy(ram() + a, &v, 4); }
  bool dma_irq() const { return i_stat & 8u; }
};

TEST_F(Dma, ResetFormsAndAChannelLeftDisabledByDpcr) {
  dma_init();
  EXPECT_EQ(dma_read(DPCR), 0x07654321u);
  EXPECT_EQ(dma_read(DICR), 0u);
  dma_write(madr(6), 0x100);
  dma_write(bcr(6), 1);
  dma_write(chcr(6), 0x11000002u);
  dma_write(DPCR, 0x0FEDCBA9u);  // enabling later does not start it
  EXPECT_EQ(ram_word(0x100), 0u);
  EXPECT_EQ(dma_read(chcr(6)), 0x11000002u);
}

TEST_F(Dma, OrderingTableClearLinksDownwardsAndLeavesMadr) {
  dma_write(madr(6), 0x000FFFFCu);
  dma_write(bcr(6), 3);
  dma_write(chcr(6), 0x11000002u);
  EXPECT_EQ(ram_word(0x000FFFFCu), 0x000FFFF8u);
  EXPECT_EQ(ram_word(0x000FFFF8u), 0x000FFFF4u);
  EXPECT_EQ(ram_word(0x000FFFF4u), 0x00FFFFFFu);
  EXPECT_EQ(dma_read(madr(6)), 0x000FFFFCu);
  EXPECT_EQ(dma_read(chcr(6)) & 0x11000000u, 0u);
}

TEST_F(Dma, SpuDataMovesAtOnceAndCompletes48CyclesPerWordLater) {
  for (uint32_t i = 0; i < 16; ++i) set_ram_word(0x1000 + 4 * i, 0xA000 + i);
  dma_write(DICR, 0x00900000u);  // master and channel 4 enable
  dma_write(madr(4), 0x1000);
  dma_write(bcr(4), 0x00010010u);
  dma_write(chcr(4), 0x01000201u);
  ASSERT_EQ(g_dev.spu_in.size(), 16u);
  EXPECT_EQ(g_dev.spu_in[15], 0xA00Fu);
  EXPECT_EQ(dma_read(madr(4)), 0x1040u);
  EXPECT_EQ(dma_cycles_to_irq(8), 768u);
  dma_advance(767);
  EXPECT_FALSE(dma_irq());
  EXPECT_NE(dma_read(chcr(4)) & 0x01000000u, 0u);
  dma_advance(1);
  EXPECT_TRUE(dma_irq());
  EXPECT_EQ(dma_read(DICR), 0x80900000u | (1u << 28));
  EXPECT_EQ(dma_read(chcr(4)) & 0x01000000u, 0u);
  dma_write(DICR, 0x10900000u);  // acknowledge the flag
  EXPECT_EQ(dma_read(DICR), 0x00900000u);
}

struct DicrCase {
  const char* name;
  uint32_t before, write, after;
  bool irq;
};

class DicrWrite : public Dma, public ::testing::WithParamInterface<DicrCase> {};

TEST_P(DicrWrite, MasterEdgeRaisesIrq3) {
  const DicrCase& c = GetParam();
  // Put a flag in place by a completion with the master off: a bare write cannot set flags.
  dma_write(DICR, c.before & 0x00FF807Fu);
  if (c.before & 0x7F000000u) {
    dma_write(DICR, 0x00800000u | (c.before & 0x007F0000u));
    dma_write(madr(6), 0x100);
    dma_write(bcr(6), 1);
    dma_write(chcr(6), 0x11000002u);
    dma_write(DICR, c.before & 0x00FF807Fu);
  }
  i_stat = 0;
  ASSERT_EQ(dma_read(DICR) & 0x7FFFFFFFu, c.before);
  dma_write(DICR, c.write);
  EXPECT_EQ(dma_irq(), c.irq);
  EXPECT_EQ(dma_read(DICR), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DicrWrite,
    ::testing::Values(DicrCase{"master_on_with_flag", 0x40400000u, 0x00C00000u, 0xC0C00000u, true},
                      DicrCase{"master_on_acknowledging", 0x40400000u, 0x40C00000u, 0x00C00000u, false},
                      DicrCase{"force_bit", 0, 0x00008000u, 0x80008000u, true},
                      DicrCase{"reserved_bits_dropped", 0, 0x00007F80u, 0x00000000u, false}),
    [](const ::testing::TestParamInfo<DicrCase>& i) { return std::string(i.param.name); });

// A flag left from a completion with the master off is delivered once the master turns on.
TEST_F(Dma, Channel2FlagRaisesAtOnceWhenMasterTurnsOn) {
  dma_write(DICR, 0x00840000u);
  dma_write(madr(2), 0x2000);
  dma_write(bcr(2), 0x00000010u);
  dma_write(chcr(2), 0x01000201u);  // mode 1 with ba 0 completes at once
  dma_write(DICR, 0x00040000u);
  ASSERT_EQ(dma_read(DICR), 0x04040000u);
  i_stat = 0;
  dma_write(DICR, 0x00840000u);
  EXPECT_TRUE(dma_irq());
  EXPECT_EQ(dma_read(DICR), 0x84840000u);
}

struct LaneCase {
  const char* name;
  uint32_t lanes;
  bool starts;
};

class ChcrLanes : public Dma, public ::testing::WithParamInterface<LaneCase> {};

TEST_P(ChcrLanes, OnlyTheStartBitsLaneStartsAChannel) {
  const LaneCase& c = GetParam();
  set_ram_word(0x3000, 0x12345678u);
  dma_write(madr(6), 0x3000);
  dma_write(bcr(6), 1);
  dma_write_masked(chcr(6), 0x11000002u, c.lanes);
  EXPECT_EQ(ram_word(0x3000) == 0x00FFFFFFu, c.starts);
  EXPECT_EQ(dma_read(chcr(6)), c.starts ? (0x00000002u & c.lanes) : (0x11000002u & c.lanes));
}

INSTANTIATE_TEST_SUITE_P(Cases, ChcrLanes,
                         ::testing::Values(LaneCase{"low_byte", 0x000000FFu, false},
                                           LaneCase{"low_half", 0x0000FFFFu, false},
                                           LaneCase{"top_byte", 0xFF000000u, true},
                                           LaneCase{"word", 0xFFFFFFFFu, true}),
                         [](const ::testing::TestParamInfo<LaneCase>& i) { return std::string(i.param.name); });

TEST_F(Dma, ClearingTheStartBitCancelsWithoutCompletion) {
  dma_write(DICR, 0x00900000u);
  dma_write(madr(4), 0x1000);
  dma_write(bcr(4), 4);
  dma_write(chcr(4), 0x01000001u);
  dma_write(chcr(4), 0x00000001u);
  EXPECT_EQ(dma_cycles_to_irq(8), 0xFFFFFFFFu);
  dma_advance(1000);
  EXPECT_FALSE(dma_irq());
  EXPECT_EQ(dma_read(DICR), 0x00900000u);
}

TEST_F(Dma, CdromTransferIsPacedAndToldToTheOverlayCapture) {
  for (uint32_t i = 0; i < 8; ++i) g_dev.cd_words.push_back(0xC0DE0000u + i);
  g_dev.lba = 1234;
  dma_write(DICR, 0x00880000u);
  dma_write(madr(3), 0x80010000u);
  dma_write(bcr(3), 0x00010008u);
  dma_write(chcr(3), 0x11000000u);
  EXPECT_EQ(dma_cdrom_transfer_active(), 1);
  dma_advance(5);
  EXPECT_EQ(g_dev.cd_pos, 5u);
  EXPECT_FALSE(dma_irq());
  EXPECT_EQ(dma_read(madr(3)), 0x10014u);
  dma_advance(10);
  EXPECT_TRUE(dma_irq());
  EXPECT_EQ(dma_cdrom_transfer_active(), 0);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(ram_word(0x10000 + 4 * i), 0xC0DE0000u + i);
  EXPECT_EQ(g_dev.capture, (std::vector<std::string>{"before 65536 32", "on 65536 32 " + std::to_string(0xC0DE0000u)}));
  ASSERT_EQ(cd_dma_log_get_total(), 1u);
  int32_t lba;
  uint32_t addr, len;
  cd_dma_log_get_entry(0, &lba, &addr, &len);
  EXPECT_EQ(lba, 1234);
  EXPECT_EQ(addr, 0x10000u);
  EXPECT_EQ(len, 32u);
  cd_dma_log_get_entry(1, &lba, &addr, &len);
  EXPECT_EQ(lba, -1);
  const CdDmaHistoryRecord* hist;
  ASSERT_EQ(dma_debug_get_cdrom_history(&hist), 1u);
  EXPECT_EQ(hist[0].moved, 8u);
  EXPECT_EQ(hist[0].first[7], 0xC0DE0007u);
}

// CHCR bit 28 starts a transfer without waiting for the drive's data request: it moves its
// words at its pace, the drive's fill word where the buffer has none, and completes. Without
// the bit it waits for the data.
struct CdWaitCase {
  const char* name;
  uint32_t chcr;
  size_t words_in_buffer;
  bool completes;
};

class CdromWait : public Dma, public ::testing::WithParamInterface<CdWaitCase> {};

TEST_P(CdromWait, AForcedTransferDoesNotWaitForTheDrive) {
  const CdWaitCase& c = GetParam();
  for (size_t i = 0; i < c.words_in_buffer; ++i) g_dev.cd_words.push_back(0xC0DE0000u + (uint32_t)i);
  g_dev.cd_fill = 0x41414141u;
  for (uint32_t i = 0; i < 8; ++i) set_ram_word(0x20000 + 4 * i, 0xDEADBEEFu);
  dma_write(DICR, 0x00880000u);
  dma_write(madr(3), 0x80020000u);
  dma_write(bcr(3), 0x00010008u);
  dma_write(chcr(3), c.chcr);
  for (int i = 0; i < 100; ++i) dma_advance(1);
  EXPECT_EQ(dma_irq(), c.completes);
  EXPECT_EQ((dma_read(chcr(3)) & 0x01000000u) == 0, c.completes);
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t want = i < c.words_in_buffer ? 0xC0DE0000u + i : c.completes ? 0x41414141u : 0xDEADBEEFu;
    EXPECT_EQ(ram_word(0x20000 + 4 * i), want) << "word " << i;
  }
  if (c.completes) return;
  g_dev.cd_words.assign(8, 0xDA7A0000u);  // the sector arrives: the waiting transfer goes on
  g_dev.cd_pos = c.words_in_buffer;
  for (int i = 0; i < 100; ++i) dma_advance(1);
  EXPECT_TRUE(dma_irq());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CdromWait,
    ::testing::Values(CdWaitCase{"forced_empty_buffer", 0x11000000u, 0, true},
                      CdWaitCase{"forced_short_buffer", 0x11000000u, 3, true},
                      CdWaitCase{"waiting_empty_buffer", 0x01000000u, 0, false},
                      CdWaitCase{"waiting_short_buffer", 0x01000000u, 3, false}),
    [](const ::testing::TestParamInfo<CdWaitCase>& i) { return std::string(i.param.name); });

TEST_F(Dma, CdromTransferFromRamIsDropped) {
  dma_write(DICR, 0x00880000u);
  dma_write(bcr(3), 8);
  dma_write(chcr(3), 0x11000001u);
  EXPECT_EQ(dma_read(chcr(3)), 0x00000001u);
  dma_advance(100);
  EXPECT_EQ(dma_read(DICR), 0x00880000u);
}

// Walks a list through the controller one cycle at a time; -> cycle of each GP0 word and of
// the completion.
struct WalkTimes {
  std::vector<uint32_t> word_at;
  uint32_t complete_at = 0;
};

WalkTimes walk_list(uint32_t start) {
  dma_write(DICR, 0x00840000u);
  dma_write(madr(2), start);
  dma_write(chcr(2), 0x01000401u);
  WalkTimes t;
  for (uint32_t cycle = 1; cycle < 100 && !t.complete_at; ++cycle) {
    size_t before = g_dev.gp0.size();
    dma_advance(1);
    for (size_t i = before; i < g_dev.gp0.size(); ++i) t.word_at.push_back(cycle);
    if (dma_read(DICR) & 0x04000000u) t.complete_at = cycle;
  }
  return t;
}

TEST_F(Dma, LinkedListSingleEndHeaderCompletesAfter8Cycles) {
  set_ram_word(0x4000, 0x00FFFFFFu);
  WalkTimes t = walk_list(0x4000);
  EXPECT_TRUE(t.word_at.empty());
  EXPECT_EQ(t.complete_at, 8u);
  EXPECT_EQ(dma_read(madr(2)), 0x00FFFFFFu);
  EXPECT_TRUE(dma_irq());
}

// A link with bit 23 set points past RAM: the list ends there as at 0xFFFFFF, after the
// node's payload, with MADR holding the link. The mod window's memory, where links have that
// bit too, chains on.
struct ListEndCase {
  const char* name;
  uint32_t link;
  bool mod_window;  // the link leads into allocated mod GPU-DMA memory
  uint32_t complete_at;
};

class LinkedListEnd : public Dma, public ::testing::WithParamInterface<ListEndCase> {};

TEST_P(LinkedListEnd, EndsAtTheLinkPastRam) {
  const ListEndCase& c = GetParam();
  if (c.mod_window) {
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80F00000u);
    psx_write_word(0x80F00000u, 0x01FFFFFFu);  // one more node there, ending the list
    psx_write_word(0x80F00004u, 0xE2000002u);
  }
  set_ram_word(0x6000, 0x01000000u | c.link);
  set_ram_word(0x6004, 0xE1000001u);
  set_ram_word(0, 0x00000000u);  // where a walk past the end would land: a node linked to itself
  WalkTimes t = walk_list(0x6000);
  std::vector<uint32_t> want = {0xE1000001u};
  if (c.mod_window) want.push_back(0xE2000002u);
  EXPECT_EQ(g_dev.gp0, want);
  EXPECT_EQ(t.complete_at, c.complete_at);
  EXPECT_EQ(dma_read(madr(2)), c.mod_window ? 0x00FFFFFFu : c.link);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkedListEnd,
    ::testing::Values(ListEndCase{"end_marker", 0xFFFFFFu, false, 14},
                      ListEndCase{"bit23_alone", 0x800000u, false, 14},
                      ListEndCase{"bit23_with_an_address", 0x9ABCDEu, false, 14},
                      ListEndCase{"into_the_mod_window", 0xF00000u, true, 28}),
    [](const ::testing::TestParamInfo<ListEndCase>& i) { return std::string(i.param.name); });

TEST_F(Dma, LinkedListThreeWordNodeDeliversAt13AndCompletes3Later) {
  set_ram_word(0x5000, 0x03FFFFFFu);
  for (uint32_t i = 0; i < 3; ++i) set_ram_word(0x5004 + 4 * i, 0xE1000000u + i);
  WalkTimes t = walk_list(0x5000);
  EXPECT_EQ(g_dev.gp0, (std::vector<uint32_t>{0xE1000000u, 0xE1000001u, 0xE1000002u}));
  EXPECT_EQ(t.word_at, (std::vector<uint32_t>{13, 13, 13}));
  EXPECT_EQ(t.complete_at, 16u);
}

// The walker on its own: only a step per call, the node limit on a self-linked node.
uint32_t* g_words;
uint32_t read_fixture(void*, uint32_t a) { return g_words[(a & 0xFFF) / 4]; }
int g_completions, g_error;
void note_complete(void*, int error) {
  g_completions++;
  g_error = error;
}

TEST(DmaGpuLl, OneStepPerCallAndANodeLimit) {
  uint32_t words[4] = {0x00000004u, 0x00000004u, 0, 0};  // node 0 -> node 4 -> itself
  g_words = words;
  g_completions = 0;
  GpuLinkedListOps ops = {nullptr, read_fixture, nullptr, nullptr, note_complete};
  GpuLinkedListWalk w;
  dma_gpu_ll_start(&w, 0, 5);
  dma_gpu_ll_advance(&w, 100, &ops, nullptr);
  EXPECT_EQ(w.nodes, 1u);
  EXPECT_EQ(w.ot_rank, 0u);
  EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 8u);
  for (int i = 0; i < 10 && w.active; ++i) dma_gpu_ll_advance(&w, 8, &ops, nullptr);
  EXPECT_FALSE(w.active);
  EXPECT_EQ(w.nodes, 5u);
  EXPECT_EQ(g_completions, 1);
  EXPECT_EQ(g_error, 1);
  EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 0xFFFFFFFFu);
}

TEST_F(Dma, SaveSectionRoundTripsAMidWalkState) {
  set_ram_word(0x5000, 0x03FFFFFFu);
  dma_write(DICR, 0x00840000u);
  dma_write(madr(2), 0x5000);
  dma_write(chcr(2), 0x01000401u);
  dma_advance(8);  // header read, payload due in 5
  uint8_t saved[DMA_SNAPSHOT_BYTES];
  dma_snapshot_write(saved);
  dma_init();
  ASSERT_EQ(dma_read(chcr(2)), 0u);
  ASSERT_EQ(dma_snapshot_read(saved, sizeof saved), 1);
  EXPECT_EQ(dma_read(chcr(2)), 0x01000401u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 5u);
  uint8_t again[DMA_SNAPSHOT_BYTES];
  dma_snapshot_write(again);
  EXPECT_EQ(memcmp(saved, again, sizeof saved), 0);
  dma_advance(5);
  EXPECT_EQ(g_dev.gp0.size(), 3u);
}

// A completion still counting down is carried by the section: after a reset and the restore
// it is due at the same cycle and completes there, and a reset alone forgets it.
TEST_F(Dma, SaveSectionCarriesADelayedCompletion) {
  dma_write(DICR, 0x00900000u);
  dma_write(madr(4), 0x1000);
  dma_write(bcr(4), 0x00010004u);
  dma_write(chcr(4), 0x01000201u);  // 4 words: due 192 cycles later
  dma_advance(100);
  uint8_t saved[DMA_SNAPSHOT_BYTES];
  dma_snapshot_write(saved);
  dma_init();
  dma_write(DPCR, 0x0FEDCBA9u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
  EXPECT_EQ(dma_cycles_to_irq(8), 0xFFFFFFFFu);
  ASSERT_EQ(dma_snapshot_read(saved, sizeof saved), 1);
  EXPECT_EQ(dma_cycles_to_internal_event(), 92u);
  EXPECT_EQ(dma_cycles_to_irq(8), 92u);
  dma_advance(91);
  EXPECT_FALSE(dma_irq());
  dma_advance(1);
  EXPECT_TRUE(dma_irq());
  EXPECT_EQ(dma_read(chcr(4)) & 0x01000000u, 0u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

struct DamageCase {
  const char* name;
  uint32_t offset;
  uint8_t value;
  uint32_t length;
};

class DamagedSection : public Dma, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedSection, IsRefusedAndChangesNothing) {
  const DamageCase& c = GetParam();
  dma_write(madr(6), 0x1234);
  uint8_t good[DMA_SNAPSHOT_BYTES];
  dma_snapshot_write(good);
  // A valid walk in the section so the walker fields have something to damage.
  good[146] = 1;  // active
  good[147] = 1;  // phase
  good[166] = 8;     // wait, low byte
  good[170] = 0;     // nodes
  good[174] = 0x40;  // limit, low byte
  uint8_t bad[DMA_SNAPSHOT_BYTES];
  memcpy(bad, good, sizeof bad);
  bad[c.offset] = c.value;
  uint8_t before[DMA_SNAPSHOT_BYTES];
  dma_write(madr(6), 0x5678);
  dma_snapshot_write(before);
  EXPECT_EQ(dma_snapshot_read(bad, c.length), 0);
  uint8_t after[DMA_SNAPSHOT_BYTES];
  dma_snapshot_write(after);
  EXPECT_EQ(memcmp(before, after, sizeof before), 0);
  EXPECT_EQ(dma_snapshot_read(good, sizeof good), 1);  // the undamaged form is taken
  EXPECT_EQ(dma_read(madr(6)), 0x1234u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSection,
    ::testing::Values(DamageCase{"short", 0, 0, DMA_SNAPSHOT_BYTES - 1},
                      DamageCase{"walker_phase", 147, 7, DMA_SNAPSHOT_BYTES},
                      DamageCase{"walker_nodes_past_limit", 170, 0x41, DMA_SNAPSHOT_BYTES},
                      DamageCase{"async_remaining_above_total", 100, 1, DMA_SNAPSHOT_BYTES},
                      DamageCase{"async_active_flag", 128, 2, DMA_SNAPSHOT_BYTES},
                      DamageCase{"delayed_pending_flag", 186, 3, DMA_SNAPSHOT_BYTES},
                      DamageCase{"dicr_reserved_bit", 91, 0x80, DMA_SNAPSHOT_BYTES}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

TEST_F(Dma, OversizedTransferStopsWithAReport) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  dma_write(bcr(4), 0x00110000u);  // bs 0 (0x10000) x 17 blocks
  EXPECT_EXIT(dma_write(chcr(4), 0x01000201u), ::testing::ExitedWithCode(1),
              "DMA ch4 insane transfer length 0x110000 words \\(MADR=0x00000000 BCR=0x00110000 CHCR=0x01000201\\)");
  const std::string report = read_file("psx_last_run_report.json");
  EXPECT_NE(report.find("DMA ch4 insane transfer length 0x110000 words"), std::string::npos) << report;
}

}  // namespace
