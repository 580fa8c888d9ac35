// The least machine generated code needs to run in a test: a flat 2 MB RAM behind the
// context's bus operations, the real inline cycle functions on a clock of their own, and
// recording stand-ins of the runtime functions the generated code calls.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/psx_generated_abi.h"

struct StandinLog {
  std::vector<uint32_t> checks;   // psx_check_interrupts_at resume pcs
  std::vector<uint32_t> fetches;  // psx_icache_fetch addresses
  struct Syscall {
    uint32_t pc, a0, code;
  };
  std::vector<Syscall> syscalls;
  int syscall_result = 0;
  uint32_t syscall_v0 = 41;
  uint32_t syscall_pc = 0;                               // pc a leaving system call sets
  std::vector<std::pair<uint32_t, uint32_t>> unaligned;  // addr, pc
  std::vector<uint32_t> overflow_pcs;
  std::vector<std::pair<uint32_t, uint32_t>> breaks;  // code, pc
  int rfe_marks = 0;
  std::vector<uint32_t> restore_escape_pcs;  // ctx->pc when the escape was called
  int native_ok = 1;
  std::vector<uint32_t> native_queries;
  std::vector<std::tuple<uint32_t, uint32_t, int>> slices;  // block, count, force
  uint32_t slice_takes = 0;  // block address the slicer takes, 0 = none
  std::vector<std::pair<uint32_t, uint32_t>> gte_data_writes, gte_ctrl_writes;
  std::vector<uint32_t> gte_commands;
  std::vector<std::pair<uint32_t, uint32_t>> precision_stores;
  std::vector<std::pair<uint32_t, uint32_t>> unknown;
  int dispatch_impl_calls = 0;
  // The cycle differential test's view: the clock each check saw, every access to a device
  // register (kind 'l' load, 's' store; the value read or written) with the clock it saw,
  // and the clock of every device service.
  std::vector<uint64_t> check_clocks;
  // A digest of the guest registers as the context held them at each device access, full
  // check and line fetch call: what those calls from generated code could see. (A device
  // service is left out: a charged run of steps may run it before its instructions.)
  std::vector<uint64_t> reg_views;
  struct DeviceAccess {
    char kind;
    uint32_t addr, value;
    uint64_t clock;
    bool operator==(const DeviceAccess& o) const {
      return kind == o.kind && addr == o.addr && value == o.value && clock == o.clock;
    }
  };
  std::vector<DeviceAccess> device;
  std::vector<uint64_t> services;
  // When set, psx_icache_fetch works like the runtime's: a hit does nothing, a miss tags the
  // line, ends the running load overlap and charges the refill.
  bool model_icache = false;
  // Interrupt lines the devices raise: a store to irq_reg (when not 0) sets I_STAT bit 0 from
  // the value's bit 0, and every device service flips the bits of service_irq in I_STAT and,
  // when service_period is not 0, arms the next service that many cycles on.
  uint32_t irq_reg = 0;
  uint32_t service_irq = 0;
  uint32_t service_period = 0;
};

extern StandinLog g_log;
extern CPUState* g_ctx;  // the context the stand-ins see

// Clears RAM, the clock, the log and the context, and points the bus at the flat RAM.
void machine_reset(CPUState* ctx);
uint32_t ram_word(uint32_t addr);
void set_ram_word(uint32_t addr, uint32_t v);
uint8_t ram_byte(uint32_t addr);
void set_ram_byte(uint32_t addr, uint8_t v);
void load_into_ram(uint32_t addr, const std::vector<uint8_t>& bytes);
