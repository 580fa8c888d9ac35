/*
 * Checks the two bump allocators behind MOD and GPU_DMA and how their memory then shows up on the
 * bus. A table of cases sets an allocator's used counter, runs allocation steps in order and
 * compares the returned address and the counter after each one. The later tests allocate first and
 * then go through the bus, because what an address means depends on how much of its window is
 * used. They expect the first allocation at the window's base, so the counters must be 0 when such
 * a test starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_fixture.h"

namespace {

enum Window { MOD, GPU_DMA };

struct AllocStep {
  uint32_t length;
  uint32_t alignment;
  // 0 stands for a refused allocation; used_after then equals the counter before the step.
  uint32_t result;
  uint32_t used_after;
};

struct AllocCase {
  const char* name;
  Window window;
  uint32_t used_before;
  std::vector<AllocStep> steps;
};

void PrintTo(const AllocCase& c, std::ostream* os) { *os << c.name; }

class ModAlloc : public BusTest, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(ModAlloc, BumpsThroughTheWindow) {
  const AllocCase& c = GetParam();
  // The counter is set directly, so a case can start just short of the window's end without
  // filling it first.
  uint32_t* used = c.window == MOD ? &mod_memory_used : &mod_gpu_dma_memory_used;
  *used = c.used_before;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const AllocStep& s = c.steps[i];
    uint32_t got = c.window == MOD ? psx_mod_memory_alloc(s.length, s.alignment)
                                   : psx_mod_gpu_dma_memory_alloc(s.length, s.alignment);
    EXPECT_EQ(got, s.result) << "step " << i;
    EXPECT_EQ(*used, s.used_after) << "step " << i;
  }
}

constexpr uint32_t kFull = PSX_MOD_WINDOW_SIZE;

// Padding counts as used: with 16 bytes taken, alignment 64 moves the start to 0x40 and 4 bytes
// end at 68. At kFull - 20 (0xFFFEC) alignment 16 moves the start to 0xFFFF0 and leaves 16 bytes,
// too few for 18; without alignment the same 18 fit and leave 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModAlloc,
    ::testing::Values(
        AllocCase{
            "first_then_aligned", MOD, 0, {{16, 0, 0x9F000000u, 16}, {4, 64, 0x9F000040u, 68}}},
        AllocCase{"bad_alignments_and_length_zero_change_nothing",
                  MOD,
                  20,
                  {{4, 3, 0, 20},
                   {4, 8192, 0, 20},
                   {4, 4097, 0, 20},
                   {0, 4, 0, 20},
                   {4, 4096, 0x9F001000u, 0x1004}}},
        AllocCase{
            "last_sixteen_bytes", MOD, kFull - 16, {{16, 0, 0x9F0FFFF0u, kFull}, {1, 0, 0, kFull}}},
        AllocCase{"padding_not_consumed_by_a_failure",
                  MOD,
                  kFull - 20,
                  {{18, 16, 0, kFull - 20}, {18, 0, 0x9F0FFFECu, kFull - 2}}},
        AllocCase{"too_long_for_an_empty_window",
                  MOD,
                  0,
                  {{kFull + 1, 0, 0, 0}, {kFull, 0, 0x9F000000u, kFull}}},
        AllocCase{
            "gpu_dma_window", GPU_DMA, 0, {{8, 4, 0x80F00000u, 8}, {4, 16, 0x80F00010u, 20}}}),
    [](const ::testing::TestParamInfo<AllocCase>& i) { return std::string(i.param.name); });

TEST_F(BusTest, AllocationsAreZeroFilled) {
  ASSERT_EQ(psx_mod_memory_alloc(8, 0), 0x9F000000u);
  psx_write_word(0x9F000000u, 0xFFFFFFFFu);
  mod_memory_used = 0;  // a fresh run of the window over the same bytes
  ASSERT_EQ(psx_mod_memory_alloc(8, 0), 0x9F000000u);
  EXPECT_EQ(psx_read_word(0x9F000000u), 0u);
}

TEST_F(BusTest, GpuDmaAddressesResolveToTheWindowOnlyWhereAllocated) {
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80F00000u);
  // Only the 8 used bytes resolve to the window, cut down to a word: 0xF00006 gives 0xF00004. One
  // byte further the address wraps as RAM does: 0xF00008 modulo 2 MB is 0x100008.
  struct {
    uint32_t addr;
    uint32_t resolved;
  } cases[] = {{0x80F00004u, 0xF00004u}, {0x00F00006u, 0xF00004u}, {0xA0F00000u, 0xF00000u},
               {0x80F00008u, 0x100008u}, {0x80012345u, 0x012344u}, {0x80EFFFFCu, 0x0FFFFCu}};
  for (const auto& c : cases)
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(c.addr), c.resolved) << std::hex << c.addr;
}

TEST_F(BusTest, GpuDmaWindowAppearsOnTheBusOnceAllocated) {
  psx_write_word(0x80F00000u, 0x12345678u);
  EXPECT_EQ(psx_read_word(0x80F00000u), 0u) << "unmapped before any allocation";
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80F00000u);
  EXPECT_EQ(psx_read_word(0x80F00000u), 0u) << "zero-filled";
  psx_write_word(0x80F00000u, 0x12345678u);
  EXPECT_EQ(psx_read_word(0x00F00000u), 0x12345678u);
  EXPECT_EQ(psx_read_half(0x1FF00002u), 0x1234u) << "every physical address with those low 24 bits";
  psx_write_half(0x80F00006u, 0xBEEFu);
  EXPECT_EQ(psx_read_word(0x80F00004u), 0xBEEF0000u);
  EXPECT_EQ(psx_read_word(0x80F00006u), 0u) << "runs past the used length: unmapped";
}

TEST_F(BusTest, ModWindowShowsOnlyItsUsedPart) {
  EXPECT_EQ(psx_read_word(0x9F000000u), 0xFFFFFFFFu) << "expansion region without an allocation";
  ASSERT_EQ(psx_mod_memory_alloc(8, 0), 0x9F000000u);
  EXPECT_EQ(psx_read_word(0x9F000004u), 0u);
  EXPECT_EQ(psx_read_half(0x9F000006u), 0u);
  EXPECT_EQ(psx_read_word(0x9F000008u), 0xFFFFFFFFu);
  EXPECT_EQ(psx_read_half(0x9F000008u), 0xFFFFu);
  EXPECT_EQ(psx_read_word(0x9F000006u), 0xFFFFFFFFu) << "an access that does not fit falls through";
  // Byte 3 is the top byte of a little-endian word, and 0x1F000003 reaches the same physical
  // window as 0x9F000000 and 0xBF000000.
  psx_write_byte(0x1F000003u, 0xAB);
  EXPECT_EQ(psx_read_word(0xBF000000u), 0xAB000000u);
}

}  // namespace
