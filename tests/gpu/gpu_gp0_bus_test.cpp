// The GP0 port as the machine reaches it: stores to the port through the memory bus, and
// DMA channel 2 as a linked list and as a block transfer, each announcing where its words
// come from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/timers.h"
#include "tests/gpu/fake_backend.h"

namespace {

const uint32_t GP0 = 0x1F801810u, GPUSTAT = 0x1F801814u;
const uint32_t DPCR = 0x1F8010F0u, MADR2 = 0x1F8010A0u, BCR2 = 0x1F8010A4u, CHCR2 = 0x1F8010A8u;

uint32_t xy(int32_t x, int32_t y) { return ((uint32_t)x & 0x7FFu) | ((uint32_t)y & 0x7FFu) << 16; }

// memory_init reads a BIOS image at start-up; a blank one made here and removed again.
void init_memory_with_blank_bios(void) {
  const std::string p = ::testing::TempDir() + "gpu_bus_" + std::to_string((long)getpid()) + ".bin";
  std::vector<uint8_t> zeros(PSX_BIOS_SIZE);
  FILE* f = fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(zeros.data(), 1, zeros.size(), f);
  fclose(f);
  memory_init(p.c_str());
  unlink(p.c_str());
}

class Gp0BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycles_reset_for_boot();
    init_memory_with_blank_bios();
    timers_init();
    dma_init();
    cpu_state_init(&ctx_);
    psx_cycles_resync_after_restore(&ctx_);
    fake_backend_install();
    gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);
    fake_backend_reset();
  }
  void set_ram_word(uint32_t a, uint32_t v) { memcpy(memory_get_ram_ptr() + a, &v, 4); }
  // Runs the DMA controller until channel 2 is idle again.
  void run_channel2(void) {
    for (int i = 0; i < 10000 && (dma_read(CHCR2) & 0x01000000u); ++i) dma_advance(1);
    ASSERT_EQ(dma_read(CHCR2) & 0x01000000u, 0u);
  }
  CPUState ctx_;
};

TEST_F(Gp0BusTest, PortStoresAndLoadsReachTheGpu) {
  for (uint32_t w : {0x20000010u, xy(0, 0), xy(8, 0), xy(0, 8)}) psx_write_word(GP0, w);
  const auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].op, "draw_flat_triangle");
  EXPECT_EQ(gp0_cmd_source_addr, (int32_t)GP0);
  EXPECT_EQ(psx_read_word(GPUSTAT), gpu_read_gpustat());

  vram[0] = 0x1234;
  vram[1] = 0x5678;
  for (uint32_t w : {0xC0000000u, 0u, 2u | 1u << 16}) psx_write_word(GP0, w);
  EXPECT_EQ(psx_read_word(GP0), 0x56781234u);
}

TEST_F(Gp0BusTest, LinkedListPacketsCarryTheirRamAddress) {
  set_ram_word(0x1000, 0x04FFFFFFu);  // four words, end of list
  set_ram_word(0x1004, 0x20000010u);
  set_ram_word(0x1008, xy(0, 0));
  set_ram_word(0x100C, xy(8, 0));
  set_ram_word(0x1010, xy(0, 8));
  dma_write(DPCR, 0x00000800u);  // channel 2 enabled
  dma_write(MADR2, 0x1000);
  dma_write(CHCR2, 0x01000401u);
  run_channel2();
  const auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].op, "draw_flat_triangle");
  EXPECT_EQ(gp0_cmd_source_addr & 0x1FFFFF, 0x1004);
}

TEST_F(Gp0BusTest, BlockTransferFeedsAnUpload) {
  for (uint32_t w : {0xA0000000u, 4u | 2u << 16, 2u | 2u << 16}) psx_write_word(GP0, w);
  set_ram_word(0x2000, 0x00020001u);
  set_ram_word(0x2004, 0x00040003u);
  dma_write(DPCR, 0x00000800u);
  dma_write(MADR2, 0x2000);
  dma_write(BCR2, 2u | 1u << 16);  // one block of two words
  dma_write(CHCR2, 0x01000201u);
  run_channel2();
  EXPECT_EQ(gp0_state, 0);
  EXPECT_EQ(vram[2 * 1024 + 4], 1);
  EXPECT_EQ(vram[2 * 1024 + 5], 2);
  EXPECT_EQ(vram[3 * 1024 + 4], 3);
  EXPECT_EQ(vram[3 * 1024 + 5], 4);
}

}  // namespace
