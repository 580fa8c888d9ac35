// The GPU's input as the console has it: a 16-word command FIFO that the processor may feed
// only when GPUSTAT says so, and that a linked-list DMA on channel 2 feeds a node at a time.
// Our GPU model takes every word at once, so a guest that breaks these rules still shows its
// picture here and only a black screen on a faithful console. This test watches every word
// that reaches GP0 (the processor's stores and the DMA's) and holds our own guest code (the
// BIOS's screens and the bundled demo) to the rules; a fixture program that breaks them shows
// that the watch sees it.
//
// The watch sits in this test alone: the linker hands the GPU's port functions to the
// wrappers below (-Wl,--wrap), the program itself is unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "gpu/gpu_state.h"
#include "runtime/dma.h"

namespace {

constexpr uint32_t k_gp0_port = 0x1F801810u;
constexpr uint32_t k_fifo_words = 16;
constexpr uint32_t k_ready_cmd = 1u << 26;
constexpr uint32_t k_ready_block = 1u << 28;

struct Watch {
  int32_t source = 0;            // where the next GP0 word comes from
  uint32_t status_since_write = 0;  // ready bits seen in GPUSTAT since the last CPU word
  uint32_t cpu_words_since_ready = 0;
  int32_t last_dma_addr = -1;    // the last DMA word's address, to find node boundaries
  uint32_t node_words = 0;
  uint64_t vblank = 0;
  uint64_t cpu_words = 0, list_words = 0, block_words = 0, status_reads = 0;
  std::vector<std::string> faults;
};

Watch s_watch;

void fault(const std::string& what) {
  if (s_watch.faults.size() < 64)
    s_watch.faults.push_back("vblank " + std::to_string(s_watch.vblank) + ": " + what);
}

std::string hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

void on_cpu_word(uint32_t word) {
  Watch& w = s_watch;
  ++w.cpu_words;
  DmaDebugState dma;
  dma_debug_get_state(&dma);
  if (dma.ch[2].chcr & (1u << 24))
    fault("CPU GP0 write " + hex(word) + " while a channel-2 DMA runs");
  if (gp0_state == 0 && !(w.status_since_write & k_ready_cmd))
    fault("CPU GP0 command " + hex(word) + " without GPUSTAT's ready-for-command bit");
  if (gp0_state == 2 && !(w.status_since_write & k_ready_block))
    fault("CPU image data " + hex(word) + " without GPUSTAT's ready-for-block bit");
  if (w.status_since_write) w.cpu_words_since_ready = 0;
  if (++w.cpu_words_since_ready > k_fifo_words)
    fault("CPU GP0 word " + hex(word) + " is word " + std::to_string(w.cpu_words_since_ready) +
          " since GPUSTAT last said ready: more than the FIFO holds");
  w.status_since_write = 0;
  w.last_dma_addr = -1;
}

void on_dma_word(int32_t addr) {
  Watch& w = s_watch;
  DmaDebugState dma;
  dma_debug_get_state(&dma);
  const uint32_t mode = (dma.ch[2].chcr >> 9) & 3;
  if (mode != 2) {
    ++w.block_words;  // block mode waits for the GPU's request before every block
    w.last_dma_addr = -1;
    return;
  }
  ++w.list_words;
  // A node's words lie one after another; its header (not sent) separates it from the next.
  if (w.last_dma_addr < 0 || addr != w.last_dma_addr + 4) w.node_words = 0;
  w.last_dma_addr = addr;
  if (++w.node_words == k_fifo_words + 1)
    fault("linked-list node at " + hex(uint32_t(addr) - 4 * k_fifo_words) +
          " is longer than the FIFO's " + std::to_string(k_fifo_words) + " words");
}

void count_vblank(uint64_t vblank) { s_watch.vblank = vblank; }

}  // namespace

// The wrapped port functions (their C++ names as the linker sees them).
extern "C" {
void __real__Z18gpu_set_gp0_sourcei(int32_t addr);
void __real__Z13gpu_write_gp0j(uint32_t word);
uint32_t __real__Z16gpu_read_gpustatv(void);

void __wrap__Z18gpu_set_gp0_sourcei(int32_t addr) {
  s_watch.source = addr;
  __real__Z18gpu_set_gp0_sourcei(addr);
}

void __wrap__Z13gpu_write_gp0j(uint32_t word) {
  if (s_watch.source == int32_t(k_gp0_port))
    on_cpu_word(word);
  else
    on_dma_word(s_watch.source);
  __real__Z13gpu_write_gp0j(word);
}

uint32_t __wrap__Z16gpu_read_gpustatv(void) {
  const uint32_t v = __real__Z16gpu_read_gpustatv();
  ++s_watch.status_reads;
  s_watch.status_since_write |= v & (k_ready_cmd | k_ready_block);
  return v;
}
}

namespace {

using namespace test_machine;

using e2e::listed;

// Our own guest code: the demo from reset (the BIOS's boot screen, then 1,800 frames), and a
// disc with nothing to boot (the BIOS's message screen).
TEST(Gp0Rules, OurGuestCodeKeepsThem) {
  for (const e2e::OwnCodeRun& c : e2e::own_code_runs(NO_BOOT_DISC)) {
    SCOPED_TRACE(c.name);
    s_watch = Watch{};
    e2e::set_frame_hook(count_vblank);
    CPUState ctx;
    const e2e::DiscRunResult r = e2e::run_disc(&ctx, c.how);
    ASSERT_TRUE(r.booted);
    if (c.demo) {
      ASSERT_TRUE(r.game_started);
      EXPECT_EQ(r.frames, c.how.frames);
      EXPECT_GT(s_watch.list_words, 0u) << "the demo draws through linked-list DMA";
      EXPECT_GT(s_watch.block_words, 0u) << "the demo uploads its textures by DMA";
    }
    EXPECT_GT(s_watch.cpu_words, 0u);
    EXPECT_GT(s_watch.status_reads, 0u);
    EXPECT_TRUE(s_watch.faults.empty()) << listed(s_watch.faults);
  }
}

// The fixture sends one node of 20 words, then writes a command while a list is in flight.
TEST(Gp0Rules, TheWatchSeesAProgramBreakingThem) {
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(RULES_BROKEN_EXE), &exe));
  s_watch = Watch{};
  CPUState ctx;
  const Report rep = run_bare(&ctx, BIOS_IMAGE, exe, GameCode::Interpreted);
  ASSERT_TRUE(rep.done);
  EXPECT_EQ(rep.result, 0x600D0000u);
  bool long_node = false, during_dma = false;
  for (const std::string& f : s_watch.faults) {
    long_node |= f.find("is longer than the FIFO's 16 words") != std::string::npos;
    during_dma |= f.find("CPU GP0 write 0xe6000000 while a channel-2 DMA runs") != std::string::npos;
  }
  EXPECT_TRUE(long_node) << listed(s_watch.faults);
  EXPECT_TRUE(during_dma) << listed(s_watch.faults);
  EXPECT_EQ(s_watch.faults.size(), 2u) << listed(s_watch.faults);
}

}  // namespace
