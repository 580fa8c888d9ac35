#include "runtime/memory.h"

#include <stdlib.h>

#include "runtime/psx_cycles.h"

static uint8_t s_ram[PSX_RAM_SIZE];

uint8_t* g_psx_ram = s_ram;
int32_t g_psx_load_delay = -1;
uint32_t i_stat = 0;
uint32_t i_mask = 0;
uint64_t g_guest_store_count = 0;
uint64_t g_mmio_access_count = 0;

uint8_t* memory_get_ram_ptr(void) { return s_ram; }

// Main RAM in any of its mirrors (KUSEG, KSEG0, KSEG1); KSEG2 is not memory.
static bool ram_offset(uint32_t addr, uint32_t* off) {
  if (addr >= 0xC0000000u) return false;
  uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys >= 0x00800000u) return false;
  *off = phys & (PSX_RAM_SIZE - 1);
  return true;
}

// Byte-wise with the mirror wrap, so a misaligned access at the end of RAM stays inside it.
static uint32_t ram_read(uint32_t off, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= (uint32_t)s_ram[(off + i) & (PSX_RAM_SIZE - 1)] << (8 * i);
  return v;
}

static void ram_write(uint32_t off, uint32_t value, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) s_ram[(off + i) & (PSX_RAM_SIZE - 1)] = (uint8_t)(value >> (8 * i));
}

// The bus reaches main RAM only until the rest of the memory map lands: other loads read 0,
// other stores vanish.
uint32_t psx_read_word(uint32_t addr) {
  uint32_t off;
  return ram_offset(addr, &off) ? ram_read(off, 4) : 0;
}

uint16_t psx_read_half(uint32_t addr) {
  uint32_t off;
  return ram_offset(addr, &off) ? (uint16_t)ram_read(off, 2) : 0;
}

uint8_t psx_read_byte(uint32_t addr) {
  uint32_t off;
  return ram_offset(addr, &off) ? s_ram[off] : 0;
}

void psx_write_word(uint32_t addr, uint32_t value) {
  uint32_t off;
  ++g_guest_store_count;
  if (ram_offset(addr, &off)) ram_write(off, value, 4);
}

void psx_write_half(uint32_t addr, uint32_t value) {
  uint32_t off;
  ++g_guest_store_count;
  if (ram_offset(addr, &off)) ram_write(off, value, 2);
}

void psx_write_byte(uint32_t addr, uint32_t value) {
  uint32_t off;
  ++g_guest_store_count;
  if (ram_offset(addr, &off)) s_ram[off] = (uint8_t)value;
}

int psx_load_delay_enabled(void) {
  if (g_psx_load_delay < 0) {
    const char* v = getenv("PSX_LOAD_DELAY");
    g_psx_load_delay = (v && v[0] == '0') ? 0 : 1;
  }
  return g_psx_load_delay;
}

// Register wait states of a timed load; PSX_MMIO_WAIT beginning with "0" turns them off.
static uint32_t psx_mmio_read_wait(uint32_t phys, uint32_t size) {
  static int32_t s_on = -1;
  if (s_on < 0) {
    const char* v = getenv("PSX_MMIO_WAIT");
    s_on = (v && v[0] == '0') ? 0 : 1;
  }
  if (!s_on) return 0;
  if (phys >= 0x1F801C00u && phys <= 0x1F801FFFu) return size == 4 ? 36 : 16;
  if (phys >= 0x1F801800u && phys <= 0x1F80180Fu) return 6 * size;
  if ((phys >= 0x1F801810u && phys <= 0x1F801817u) || (phys >= 0x1F801820u && phys <= 0x1F801827u) ||
      (phys >= 0x1F801040u && phys <= 0x1F80105Fu) || (phys >= 0x1F801070u && phys <= 0x1F801077u) ||
      (phys >= 0x1F801000u && phys <= 0x1F801023u) || (phys >= 0x1F801080u && phys <= 0x1F8010FFu) ||
      (phys >= 0x1F801100u && phys <= 0x1F80113Fu))
    return 1;
  return 0;
}

// Extra cycles per main-RAM load (PSX_POLL_PROOF, decimal; 0 when unset or empty).
static uint32_t poll_proof_cycles(void) {
  static int64_t s_cycles = -1;
  if (s_cycles < 0) {
    const char* v = getenv("PSX_POLL_PROOF");
    s_cycles = (v && v[0]) ? strtoll(v, nullptr, 10) : 0;
    if (s_cycles < 0 || s_cycles > 0xFFFFFFFFll) s_cycles = 0;
  }
  return (uint32_t)s_cycles;
}

static void psx_cyc_readmem(CPUState* ctx, uint32_t phys, uint32_t size, uint32_t base, uint32_t dest_reg) {
  ctx->scoreboard[ctx->cur_slot] = 0;
  ctx->cur_slot = 0;
  if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) {  // scratchpad: no wait, no overlap
    ctx->pending_load_credit = 0;
    ctx->pending_load_target = (uint8_t)dest_reg;
    return;
  }
  uint32_t wait = 0;
  if (phys < 0x00800000u) wait = 3;
  else if (phys >= 0x1F801000u && phys <= 0x1F802FFFu) wait = psx_mmio_read_wait(phys, size);
  uint32_t cost = base + wait;
  ctx->pending_load_credit = cost;
  psx_advance_cycles(cost + (ctx->last_load_target == 32 ? 2 : 0));
  ctx->pending_load_target = (uint8_t)dest_reg;
  if (phys < 0x00800000u && !g_ls_replay_active) {
    uint32_t extra = poll_proof_cycles();
    if (extra) psx_advance_cycles(extra);
  }
}

static void psx_cyc_load_timing(CPUState* ctx, uint32_t addr, uint32_t size, uint32_t dest_reg,
                                uint32_t reg_mask) {
  if (!psx_load_delay_enabled()) return;
  uint8_t slot = ctx->cur_slot;
  if (ctx->scoreboard[slot] > 0) --ctx->scoreboard[slot];
  else psx_cyc_charge(1);
  for (uint32_t m = reg_mask & ~1u; m; m &= m - 1) ctx->scoreboard[__builtin_ctz(m)] = 0;
  uint8_t t = ctx->pending_load_target;
  if (t == dest_reg) t = 0;
  ctx->scoreboard[t] = (uint8_t)ctx->pending_load_credit;
  ctx->last_load_target = t;
  ctx->cur_slot |= t & 31;
  ctx->pending_load_target = 32;
  psx_cyc_readmem(ctx, addr & 0x1FFFFFFFu, size, 2, dest_reg);
}

uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  psx_cyc_load_timing(ctx, addr, 4, dest_reg, reg_mask);
  return psx_read_word(addr);
}

uint16_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  psx_cyc_load_timing(ctx, addr, 2, dest_reg, reg_mask);
  return psx_read_half(addr);
}
