// Common start for the interpreter tests: guest RAM cleared, a context whose bus operations
// read and write that RAM directly (no devices, no store tracking), the clock at 0, the
// instruction-cache model off and every interpreter and routing flag in its idle state.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_device_table.h"
#include "runtime/psx_icache.h"
#include "runtime/timers.h"
#if __has_include("runtime/psx_bios_registry.h")
#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/psx_bios_registry.h"
#include "runtime/psx_dispatch.h"
#define INTERP_FIXTURE_HAS_BIOS_BACKENDS 1
#endif

namespace flat_bus {
inline uint8_t* ram() {
  return memory_get_ram_ptr();
}
inline uint32_t off(uint32_t a) {
  return a & (PSX_RAM_SIZE - 1);
}
inline uint32_t read_word(uint32_t a) {
  uint32_t v;
  memcpy(&v, ram() + (off(a) & ~3u), 4);
  return v;
}
inline uint16_t read_half(uint32_t a) {
  uint16_t v;
  memcpy(&v, ram() + (off(a) & ~1u), 2);
  return v;
}
inline uint8_t read_byte(uint32_t a) {
  return ram()[off(a)];
}
inline void write_word(uint32_t a, uint32_t v) {
  memcpy(ram() + (off(a) & ~3u), &v, 4);
}
inline void write_half(uint32_t a, uint32_t v) {
  uint16_t h = (uint16_t)v;
  memcpy(ram() + (off(a) & ~1u), &h, 2);
}
inline void write_byte(uint32_t a, uint32_t v) {
  ram()[off(a)] = (uint8_t)v;
}
}  // namespace flat_bus

// Nested calls (non-local calls, system-call handlers) run through the active BIOS backend
// once the dispatcher exists; this one follows routed code until the guest comes back.
inline void routed_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t return_pc) {
  uint32_t a = pc;
  for (int rounds = 0; rounds < 1000; ++rounds) {
    ctx->pc = 0;
    if (!dirty_ram_dispatch(ctx, a, return_pc)) break;
    uint32_t r = ctx->pc;
    if (r == 0 || g_psx_call_bail) return;
    if (r == return_pc) break;
    a = r;
  }
  ctx->pc = 0;
}

inline void activate_routing_backend() {
#ifdef INTERP_FIXTURE_HAS_BIOS_BACKENDS
  static const PsxBiosImage image = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "ROUTING-ONLY",
                                     0, 0, 0};
  static const PsxBiosBackend backend = {&image,  nullptr, routed_dispatch_call, nullptr, 0,
                                         nullptr, 0};
  ASSERT_EQ(psx_bios_activate(&backend), 1);
#endif
}

class InterpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_device_table_set(nullptr);
    psx_cycles_reset_for_boot();
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_ds_recording = 0;
    g_psx_load_delay = 1;
    i_stat = 0;
    i_mask = 0;
    timers_init();
    memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    dirty_ram_reset_for_boot();
    cpu_state_init(&ctx);
    ctx.read_word = flat_bus::read_word;
    ctx.read_half = flat_bus::read_half;
    ctx.read_byte = flat_bus::read_byte;
    ctx.write_word = flat_bus::write_word;
    ctx.write_half = flat_bus::write_half;
    ctx.write_byte = flat_bus::write_byte;
    ctx.pc = 0;
    ctx.cop0[12] = 0;  // no BEV: exceptions go to 0x80000080
    g_psx_icache_active = 0;
    psx_cycles_resync_after_restore(&ctx);
    dirty_ram_ld_delay_discard();
    g_unsupported_seen = 0;
    g_psx_call_bail = 0;
    g_precise_mode = 0;
    g_psx_precise_slice = 0;
    g_psx_dispatch_depth = 0;
    g_dirty_interp_chain_target = 0;
  }

  void TearDown() override {
    psx_device_table_set(nullptr);
    g_psx_call_bail = 0;
    g_psx_precise_slice = 0;
    i_stat = 0;
    i_mask = 0;
  }

  static void put(uint32_t addr, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      flat_bus::write_word(addr, w);
      addr += 4;
    }
  }
  static uint32_t word_at(uint32_t addr) { return flat_bus::read_word(addr); }
  // Makes the 4 KB pages of [addr, addr + len) code that must be interpreted.
  static void mark_dirty(uint32_t addr, uint32_t len) {
    dirty_ram_mark_executable_range(addr & 0x1FFFFFFFu, len);
  }

  // One instruction, fetched from RAM at addr. -> exec_one_fetched's result.
  int step(uint32_t addr, uint32_t* next_out = nullptr) {
    uint32_t next = 0;
    int r = exec_one_fetched(&ctx, addr, fetch_word(addr & 0x1FFFFFFFu), &next);
    if (next_out) *next_out = next;
    return r;
  }

  // Runs from addr, instruction by instruction, until control leaves the n-th instruction
  // sequentially or by a transfer; -> the address execution goes on at.
  uint32_t run(uint32_t addr, int n) {
    for (int i = 0; i < n; ++i) {
      uint32_t next = 0;
      int r = exec_one_fetched(&ctx, addr, fetch_word(addr & 0x1FFFFFFFu), &next);
      addr = r ? ctx.pc : next;
    }
    return addr;
  }

  CPUState ctx;
};
