// Runs a guest PS-X EXE in the interpreter on the machine's own memory bus: an empty BIOS
// ROM, RAM holding the program, every RAM page marked as code to interpret. Dispatch is a
// plain loop over the routing until the program's report block says it is done.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_device_table.h"
#include "runtime/timers.h"
#if __has_include("runtime/psx_bios_registry.h")
#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/psx_bios_registry.h"
#define GUEST_EXE_HAS_BIOS_BACKENDS 1
#endif

namespace guest_exe {

// The report block of tools/guest/include/psx_guest.h.
inline constexpr uint32_t RESULT_ADDR = 0x8000F000u;
inline constexpr uint32_t DONE_ADDR = 0x8000F004u;
inline constexpr uint32_t DETAIL_ADDR = 0x8000F008u;
inline constexpr uint32_t DATA_ADDR = 0x8000F100u;
inline constexpr uint32_t DONE_MAGIC = 0x454E4F44u;
inline constexpr uint32_t RESULT_PASS = 0x600D0000u;

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  return (uint32_t)b[off] | ((uint32_t)b[off + 1] << 8) | ((uint32_t)b[off + 2] << 16) |
         ((uint32_t)b[off + 3] << 24);
}

struct RunResult {
  bool done = false;
  uint32_t result = 0;
  uint32_t detail = 0;
  uint32_t stop_pc = 0;  // where routing refused, when it did
  uint64_t insns = 0;    // interpreted instructions
  uint64_t cycles = 0;   // guest cycles
};

inline uint64_t& insn_budget_end() {
  static uint64_t end = 0;
  return end;
}

// Dispatches from pc until the done word appears, routing refuses an address (-> that
// address), the guest ends with no successor or comes back to return_pc (-> 0), or the
// instruction budget of run() is spent.
inline uint32_t dispatch_loop(CPUState* ctx, uint32_t pc, uint32_t return_pc) {
  uint32_t a = pc;
  while (g_dirty_ram_insns_run < insn_budget_end()) {
    ctx->pc = 0;
    if (!dirty_ram_dispatch(ctx, a, return_pc)) {
      ctx->pc = 0;
      return a;
    }
    uint32_t r = ctx->pc;
    if (r == 0 || ctx->read_word(DONE_ADDR) == DONE_MAGIC) return 0;
    if (return_pc != 0 && r == return_pc) {
      ctx->pc = 0;
      return 0;
    }
    a = r;
  }
  return 0;
}

#ifdef GUEST_EXE_HAS_BIOS_BACKENDS
// Nested dispatches (the handler of a system call, calls into low RAM) go through the
// active BIOS backend: this one runs them through the same loop.
inline void backend_dispatch(CPUState* ctx, uint32_t pc) {
  dispatch_loop(ctx, pc, 0);
}
inline void backend_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t return_pc) {
  dispatch_loop(ctx, pc, return_pc);
}
inline const PsxBiosBackend* routing_backend() {
  static const PsxBiosImage image = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "ROUTING-ONLY",
                                     0, 0, 0};
  static const PsxBiosBackend backend = {
      &image, backend_dispatch, backend_dispatch_call, nullptr, 0, nullptr, 0};
  return &backend;
}
#endif

// The memory map with an all-zero BIOS image (written to bios_path and read back), the devices
// reset, the clock at 0 and the context on the bus, its status and cause words registered with the
// bus and the interrupt lines.
inline bool boot_machine(CPUState* ctx, const std::string& bios_path) {
  if (!write_file(bios_path, std::vector<uint8_t>(PSX_BIOS_SIZE, 0))) return false;
  psx_device_table_set(nullptr);
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  g_ds_recording = 0;
  memory_init(bios_path.c_str());
  remove(bios_path.c_str());  // read in full: a run that ends early leaves nothing behind
  timers_init();
  dma_init();
  psx_cycles_reset_for_boot();
  cpu_state_init(ctx);
  memory_set_sr_ptr(&ctx->cop0[12]);
  psx_irq_set_cause_ptr(&ctx->cop0[13]);
  psx_cycles_resync_after_restore(ctx);
  dirty_ram_mark_executable_range(0, PSX_RAM_SIZE);
#ifdef GUEST_EXE_HAS_BIOS_BACKENDS
  if (!psx_bios_activate(routing_backend())) return false;
#endif
  return true;
}

inline void shut_machine(void) {
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
}

// Copies the EXE's text to its load address through the bus and sets pc, gp and sp from the
// header. -> false for anything that is not a whole PS-X EXE.
inline bool load(CPUState* ctx, const std::vector<uint8_t>& exe) {
  static const char k_magic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
  if (exe.size() < 0x800 || !std::equal(k_magic, k_magic + 8, exe.begin())) return false;
  uint32_t pc0 = le32(exe, 0x10), gp0 = le32(exe, 0x14), t_addr = le32(exe, 0x18),
           t_size = le32(exe, 0x1C);
  uint32_t s_addr = le32(exe, 0x30), s_size = le32(exe, 0x34);
  if (t_size > exe.size() - 0x800 || t_size > PSX_RAM_SIZE) return false;
  for (uint32_t i = 0; i < t_size; ++i) ctx->write_byte(t_addr + i, exe[0x800 + i]);
  ctx->gpr[28] = gp0;
  if (s_addr) ctx->gpr[29] = ctx->gpr[30] = s_addr + s_size;
  ctx->pc = pc0;
  return true;
}

// Runs the loaded program from ctx->pc for at most max_insns interpreted instructions.
inline RunResult run(CPUState* ctx, uint64_t max_insns) {
  RunResult r;
  const uint64_t i0 = g_dirty_ram_insns_run;
  const uint64_t c0 = psx_get_cycle_count();
  insn_budget_end() = i0 + max_insns;
  r.stop_pc = dispatch_loop(ctx, ctx->pc, 0);
  r.done = ctx->read_word(DONE_ADDR) == DONE_MAGIC;
  r.result = ctx->read_word(RESULT_ADDR);
  r.detail = ctx->read_word(DETAIL_ADDR);
  r.insns = g_dirty_ram_insns_run - i0;
  r.cycles = psx_get_cycle_count() - c0;
  return r;
}

}  // namespace guest_exe
