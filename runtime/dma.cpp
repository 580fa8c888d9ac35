#include "runtime/dma.h"

int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;

// These do the least until the DMA controller lands: the registers hold what the guest
// wrote (DPCR starts at its reset priorities), and no transfer or event ever happens.
static const uint32_t DPCR_RESET = 0x07654321u;
static uint32_t s_regs[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, DPCR_RESET, 0, 0, 0};

void dma_init(void) {
  for (uint32_t& r : s_regs) r = 0;
  s_regs[(0x1F8010F0u - 0x1F801080u) >> 2] = DPCR_RESET;
  g_dma_exec_depth = 0;
  g_dma_initiator_pc = 0;
  g_dma_cur_ch = -1;
  g_dma_cur_madr = 0;
  g_dma_cur_bcr = 0;
}

uint32_t dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
void dma_advance(uint32_t) {}

static bool reg_index(uint32_t addr, uint32_t* index) {
  if (addr < 0x1F801080u || addr > 0x1F8010FFu || (addr & 3)) return false;
  *index = (addr - 0x1F801080u) >> 2;
  return true;
}

uint32_t dma_read(uint32_t addr) {
  uint32_t i;
  return reg_index(addr, &i) ? s_regs[i] : 0;
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

void dma_write_masked(uint32_t addr, uint32_t value, uint32_t lane_mask) {
  uint32_t i;
  if (reg_index(addr, &i)) s_regs[i] = (s_regs[i] & ~lane_mask) | (value & lane_mask);
}
