/*
 * Plays the runtime under recompiled guest code: a flat RAM, a cycle clock, and doubles of the
 * functions that generated code calls, many of which append their arguments to g_log. The bus
 * callbacks in the context and the timed loads both end in s_ram, and accesses to device addresses
 * are also logged with the clock and a digest of the registers. Settings in g_log steer the
 * answers, such as the result of a system call or the block the slicer takes. machine_reset has to
 * run before a program, and because it replaces g_log, settings are made after it.
 */
#include "exec_machine.h"

#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/interrupts.h"
#include "runtime/psx_dispatch.h"
#include "runtime/traps.h"

#include <cstring>

StandinLog g_log;
CPUState* g_ctx = nullptr;
static void note_reg_view(void);

// ---- The clock and its flags (what psx_cycles.h's inline functions use) ----
uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int32_t g_psx_cyc_bb_defer = 0;
// All ones lies beyond any clock value a test reaches, so no service is due until an earlier cycle
// is stored here.
uint64_t psx_next_service_cycle = ~0ull;
int32_t psx_in_device_service = 0;
int32_t g_event_step_conservative = 0;
int32_t g_ls_replay_active = 0;
int32_t g_ls_mode = 0;
int32_t g_ds_recording = 0;
// Moves the clock and nothing else; passing psx_next_service_cycle here does not start a device
// service.
void psx_advance_cycles_slow(uint32_t n) {
  psx_cycle_count += n;
}
// The next service counts from the clock at this call, not from the cycle that was due: a service
// run at 1010 with a period of 300 arms 1310. The xor means that two services with the same
// service_irq leave i_stat as it was.
void psx_devices_service_to_now(void) {
  g_log.services.push_back(psx_cycle_count);
  psx_next_service_cycle = g_log.service_period ? psx_cycle_count + g_log.service_period : ~0ull;
  i_stat ^= g_log.service_irq;
}
void psx_poll_skip_loop_service(void) { psx_devices_service_to_now(); }

// ---- Flat RAM ----
static uint8_t s_ram[0x200000];
uint8_t* g_psx_ram = s_ram;
int32_t g_psx_load_delay = 1;
int64_t g_psx_poll_proof_cycles = 0;
int32_t g_dma_exec_depth = 0;
int psx_load_delay_enabled(void) {
  return g_psx_load_delay = 1;
}

// The mask drops the segment bits and folds mirrors, so 0x80100004, 0xA0100004 and 0x00100004 are
// one byte. Device addresses fold too: 0x1F801070 shares its storage with RAM offset 0x1070.
uint8_t ram_byte(uint32_t addr) {
  return s_ram[addr & 0x1FFFFFu];
}
void set_ram_byte(uint32_t addr, uint8_t v) {
  s_ram[addr & 0x1FFFFFu] = v;
}
// Builds the little-endian word from its top byte down. Each byte is masked on its own, so any
// alignment works and a word at the end of RAM wraps to offset 0.
uint32_t ram_word(uint32_t addr) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | ram_byte(addr + (uint32_t)k);
  return v;
}
void set_ram_word(uint32_t addr, uint32_t v) {
  for (int k = 0; k < 4; ++k) set_ram_byte(addr + (uint32_t)k, (uint8_t)(v >> (8 * k)));
}
void load_into_ram(uint32_t addr, const std::vector<uint8_t>& bytes) {
  for (size_t k = 0; k < bytes.size(); ++k) set_ram_byte(addr + (uint32_t)k, bytes[k]);
}

// The multiply after each xor makes the digest depend on which register holds a value, not just on
// the set of values. Before the first machine_reset there is no context and nothing is noted.
static void note_reg_view(void) {
  if (!g_ctx) return;
  uint64_t h = 1469598103934665603ull;
  for (uint32_t r : g_ctx->gpr) h = (h ^ r) * 1099511628211ull;
  g_log.reg_views.push_back(h);
}

// Accepts the top 8 MB of the 512 MB physical space through any segment: 0x1F801070 and 0xBF801070
// pass, 0x80100000 does not. The scratchpad at 0x1F800000 therefore counts as a device as well.
static bool device_addr(uint32_t a) {
  return (a & 0x1F800000u) != 0 && (a & 0x1FFFFFFFu) >= 0x1F800000u;
}
static void note_device(char kind, uint32_t a, uint32_t v) {
  if (!device_addr(a)) return;
  // irq_reg is compared with the whole address, so it must be given in the segment form the
  // program stores through. I_STAT changes before the access is recorded.
  if (kind == 's' && g_log.irq_reg != 0 && a == g_log.irq_reg) i_stat = (i_stat & ~1u) | (v & 1u);
  g_log.device.push_back({kind, a, v, psx_get_cycle_count()});
  note_reg_view();
}

// Reads through the bus callbacks leave no device record; the 'l' records come from the timed
// loads below.
static uint32_t bus_read_word(uint32_t a) {
  return ram_word(a);
}
static uint16_t bus_read_half(uint32_t a) {
  return (uint16_t)(ram_byte(a) | (ram_byte(a + 1) << 8));
}
static uint8_t bus_read_byte(uint32_t a) {
  return ram_byte(a);
}
static void bus_write_word(uint32_t a, uint32_t v) {
  note_device('s', a, v);
  set_ram_word(a, v);
}
static void bus_write_half(uint32_t a, uint32_t v) {
  // The value is cut to the stored width before logging, so the upper register bits, which never
  // reach memory, do not show in the record.
  note_device('s', a, v & 0xFFFFu);
  set_ram_byte(a, (uint8_t)v);
  set_ram_byte(a + 1, (uint8_t)(v >> 8));
}
static void bus_write_byte(uint32_t a, uint32_t v) {
  note_device('s', a, v & 0xFFu);
  set_ram_byte(a, (uint8_t)v);
}

// The timed loads the inline path falls back to, and the byte load, with the RAM timing of
// the inline path: enough for programs whose data lie in RAM.
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t dest_reg,
                                uint32_t reg_mask) {
  // The load step runs before the access is noted, so the record takes its clock after that step.
  psx_cyc_load_step(ctx, dest_reg, reg_mask);
  note_device('l', addr, ram_word(addr));
  return ram_word(addr);
}
uint16_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t dest_reg,
                                uint32_t reg_mask) {
  psx_cyc_load_step(ctx, dest_reg, reg_mask);
  note_device('l', addr, bus_read_half(addr));
  return bus_read_half(addr);
}
uint8_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  psx_cyc_load_step(ctx, dest_reg, reg_mask);
  note_device('l', addr, ram_byte(addr));
  return ram_byte(addr);
}
uint32_t psx_cyc_lwc2_read(CPUState*, uint32_t addr) {
  return ram_word(addr);
}

// ---- What generated code calls ----
// The tags stay invalid and the model undecided, so every line fetch reaches the call.
uint32_t g_psx_icache_tv[1024];
int32_t g_psx_icache_active = -1;
void psx_icache_fetch(CPUState* ctx, uint32_t addr) {
  g_log.fetches.push_back(addr);
  note_reg_view();
  if (!g_log.model_icache || g_psx_icache_active != 1 || g_ls_replay_active) return;
  // A tag is the word's address, with bit 1 set when the word is not filled; a word-aligned fetch
  // address can never equal such a tag.
  if (g_psx_icache_tv[(addr >> 2) & 0x3FF] == addr) return;
  ctx->scoreboard[ctx->cur_slot] = 0;
  ctx->cur_slot = 0;
  uint32_t cost = 4;
  if (addr < 0xA0000000u) {
    // A refill runs from the fetched word to the end of the line. For a miss at 0x80010008, k is
    // 2: words 0 and 1 get the unfilled mark, words 2 and 3 become valid, and the cost is 7 - 2 =
    // 5. Addresses from 0xA0000000 up cost 4 and leave the tags alone.
    uint32_t* line = &g_psx_icache_tv[((addr >> 4) & 0xFF) * 4];
    const uint32_t k = (addr >> 2) & 3;
    for (uint32_t i = 0; i < 4; ++i) line[i] = (addr & ~0xFu) | (i << 2) | (i < k ? 2u : 0u);
    cost = 7 - k;
  }
  psx_advance_cycles(cost);
}
void psx_cyc_run_steps(CPUState* ctx, uint32_t n, uint32_t m0, uint32_t m1, uint32_t m2, uint32_t m3) {
  const uint32_t masks[4] = {m0, m1, m2, m3};
  // There are four masks, so a larger n still runs four steps.
  for (uint32_t k = 0; k < n && k < 4; ++k) psx_cyc_step(ctx, masks[k]);
}
void psx_cyc_load_step_out(CPUState* ctx, uint32_t dest_reg, uint32_t reg_mask) {
  psx_cyc_load_step_full(ctx, dest_reg, reg_mask);
}
uint32_t psx_cyc_load_word_out(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  return psx_cyc_load_word(ctx, addr, dest_reg, reg_mask);
}
uint16_t psx_cyc_load_half_out(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  return psx_cyc_load_half(ctx, addr, dest_reg, reg_mask);
}
uint8_t psx_cyc_load_byte_ram_out(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  return psx_cyc_load_byte_ram(ctx, addr, dest_reg, reg_mask);
}
void psx_cyc_batch_flush_out(void) { psx_cyc_batch_flush(); }
uint32_t g_psx_last_fn_entry = 0;
uint32_t g_debug_last_store_pc = 0;
int32_t g_psx_precise_slice = 0;
int32_t g_psx_cps_mode = 0;

// The gate stays shut, so every check reaches the recording stand-in below.
uint8_t g_psx_irq_gate = 1;
uint32_t g_psx_irq_fast_maint = 0;
uint64_t g_psx_irq_fast_none_inline = 0, g_psx_irq_fast_sr_inline = 0;
uint32_t i_stat = 0, i_mask = 0;
int32_t g_ls_suppress_record = 0;
int32_t g_idle_skip_enabled = 0;
uint32_t g_idle_skip_rest = 0;
void psx_check_interrupts_at(CPUState*, uint32_t resume_pc) {
  // checks and check_clocks grow together, so the same index in both belongs to one call.
  g_log.checks.push_back(resume_pc);
  note_reg_view();
  g_log.check_clocks.push_back(psx_get_cycle_count());
}
int psx_slice_block_impl(CPUState*, uint32_t block_pc, uint32_t instruction_count, int force) {
  g_log.slices.emplace_back(block_pc, instruction_count, force);
  return block_pc == g_log.slice_takes;
}
int psx_game_text_native_ok(uint32_t addr) {
  g_log.native_queries.push_back(addr);
  return g_log.native_ok;
}
int psx_syscall(CPUState* ctx, uint32_t x) {
  // The pc is logged before it is overwritten below; it is the address the generated code stored
  // ahead of the call.
  g_log.syscalls.push_back({ctx->pc, ctx->gpr[4], x});
  ctx->gpr[2] = g_log.syscall_v0;
  if (g_log.syscall_result)
    ctx->pc = g_log.syscall_pc;
  else
    ctx->pc = 0;
  return g_log.syscall_result;
}
void psx_break(CPUState*, uint32_t code, uint32_t pc) {
  g_log.breaks.emplace_back(code, pc);
}
void psx_arith_overflow(CPUState* ctx) {
  g_log.overflow_pcs.push_back(ctx->pc);
}
void psx_unaligned_access(CPUState*, uint32_t addr, uint32_t pc) {
  g_log.unaligned.emplace_back(addr, pc);
}
void psx_unknown_dispatch(CPUState*, uint32_t addr, uint32_t phys) {
  g_log.unknown.emplace_back(addr, phys);
}
void psx_rfe_mark_escape(void) {
  ++g_log.rfe_marks;
}
void psx_restore_state_escape(void) {
  // This call receives no context, so the pc comes from the one machine_reset registered.
  g_log.restore_escape_pcs.push_back(g_ctx ? g_ctx->pc : 0);
}
void psx_dispatch_impl(CPUState*, uint32_t, uint32_t) {
  ++g_log.dispatch_impl_calls;
}

uint32_t gte_read_data(CPUState*, uint32_t reg) {
  // The answer ignores earlier writes on purpose of telling paths apart: register 9 gives
  // 0xABC0009, which a direct read of cop2_data would not.
  return 0xABC0000u | reg;
}
uint32_t gte_read_ctrl(CPUState*, uint32_t reg) {
  return 0xDEF0000u | reg;
}
void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value) {
  g_log.gte_data_writes.emplace_back(reg, value);
  ctx->cop2_data[reg & 31] = value;
}
void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value) {
  g_log.gte_ctrl_writes.emplace_back(reg, value);
  ctx->cop2_ctrl[reg & 31] = value;
}
void gte_precision_store_word(uint32_t address, uint32_t reg) {
  g_log.precision_stores.emplace_back(address, reg);
}
void gte_execute(CPUState*, uint32_t command) {
  g_log.gte_commands.push_back(command);
}

void machine_reset(CPUState* ctx) {
  std::memset(s_ram, 0, sizeof s_ram);
  std::memset(ctx, 0, sizeof *ctx);
  // Guest registers are 0 to 31, so 32 names none and no load is pending. These fields and the bus
  // pointers must be filled after the memset, which would wipe them.
  ctx->pending_load_target = 32;
  ctx->last_load_target = 32;
  ctx->read_word = bus_read_word;
  ctx->read_half = bus_read_half;
  ctx->read_byte = bus_read_byte;
  ctx->write_word = bus_write_word;
  ctx->write_half = bus_write_half;
  ctx->write_byte = bus_write_byte;
  psx_cycle_count = 0;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  psx_next_service_cycle = ~0ull;
  g_psx_load_delay = 1;
  g_psx_precise_slice = 0;
  g_psx_last_fn_entry = 0;
  g_debug_last_store_pc = 0;
  // Also puts the settings back to their defaults. The instruction cache tags, i_stat and i_mask
  // are not touched by this function and keep their values across a reset.
  g_log = StandinLog{};
  g_ctx = ctx;
}
