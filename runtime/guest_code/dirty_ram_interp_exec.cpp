// The interpreter proper: the decoding tables, the one delayed load in flight, delay slots,
// the guest's address-error exception, one instruction at a time (exec_one_fetched), and the
// block dispatch that runs a routed address instruction by instruction with its interrupt
// pump. Keeping the dispatch loop here lets the executor inline into it. Plain instructions
// run through the quick path of dirty_ram_interp_fast.h, from their decoded form. The routing
// around it and precise slicing are in dirty_ram_interp.cpp.
//
// Emulation thread only; all state is plain static data.
#include "runtime/guest_code/dirty_ram_interp.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "gpu/ws_aspect_cone_math.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/dirty_ram_interp_diag.h"
#include "runtime/guest_code/dirty_ram_interp_internal.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_icache.h"
#include "runtime/traps.h"

// ---- Interpreter state ----
uint8_t g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = "";
uint64_t g_dirty_ram_aborts = 0;
uint32_t g_dirty_ram_exec_page_bitmap[16];
uint32_t g_dirty_ram_exec_pc_bitmap[16384];
uint32_t g_dirty_ram_dispatch_pc_bitmap[16384];
int32_t g_interp_quick = 1;

// One delayed load in flight: its register keeps the old value for one more instruction.
static uint8_t s_ld_pend_armed = 0;
static uint8_t s_ld_pend_age = 0;
static uint32_t s_ld_pend_rt = 0;
static uint32_t s_ld_pend_val = 0;

// While a delay slot runs: the branch that owns it (0 when none) and where it goes.
static uint32_t s_slot_branch = 0;
static uint32_t s_slot_target = 0;

static uint8_t* s_ram = nullptr;

static uint32_t s_interp_entry_poll = 0;
static int32_t s_recursion_limit = 0;  // 0 until read
static int32_t s_recursion_tripped = 0;
static int32_t s_entry_poll_on = -1;
static int32_t s_pczero_latched = 0;
static uint32_t s_fp_snapshot[34];

// ---- Small helpers ----

static int env_on_unless_zero(const char* name) {
  const char* v = getenv(name);
  return !(v && v[0] == '0');
}

static inline const uint8_t* ram_base(void) {
  if (__builtin_expect(s_ram == nullptr, 0)) s_ram = memory_get_ram_ptr();
  return s_ram;
}

// Aligned on purpose: a word fetch never reaches past the end of the 2 MB array.
static inline uint32_t ram_word(uint32_t phys) {
  const uint8_t* p = ram_base() + (phys & 0x1FFFFCu);
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint32_t fetch_word(uint32_t phys) {
  return ram_word(phys);
}

static inline uint32_t exception_vector(const CPUState* ctx) {
  return (ctx->cop0[12] & 0x00400000u) ? 0xBFC00180u : 0x80000080u;
}

void dirty_ram_ld_delay_flush(CPUState* ctx) {
  if (!s_ld_pend_armed) return;
  if (s_ld_pend_rt) ctx->gpr[s_ld_pend_rt] = s_ld_pend_val;
  ctx->gpr[0] = 0;
  s_ld_pend_armed = 0;
}

void dirty_ram_ld_delay_discard(void) {
  s_ld_pend_armed = 0;
}

// ---- Decoding tables ----

static constexpr uint64_t bits(std::initializer_list<int> list) {
  uint64_t m = 0;
  for (int b : list) m |= 1ull << b;
  return m;
}

// Primary opcodes executed here (SPECIAL, REGIMM, COP0 and COP2 are checked further).
static constexpr uint64_t k_primary_ok =
    bits({0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,
          11,   12,   13,   14,   15,   0x10, 0x12, 0x20, 0x21, 0x22, 0x23,
          0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x2B, 0x2E, 0x32, 0x3A});
static constexpr uint64_t k_special_ok =
    bits({0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x08, 0x09, 0x0C, 0x0D, 0x0F, 0x10, 0x11, 0x12, 0x13,
          0x18, 0x19, 0x1A, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B});

// Register roles for the overlap scoreboard: bit 0 rs, 1 rt, 2 rd, 3 r31.
struct RoleTables {
  uint8_t primary[64];
  uint8_t special[64];
};

static constexpr RoleTables make_roles() {
  RoleTables t{};
  t.primary[0x01] = 1;
  t.primary[0x03] = 8;
  t.primary[0x04] = t.primary[0x05] = 3;
  t.primary[0x06] = t.primary[0x07] = 1;
  for (int i = 0x08; i <= 0x0E; ++i) t.primary[i] = 3;
  t.primary[0x0F] = 2;
  for (int i = 0x20; i <= 0x26; ++i) t.primary[i] = 1;
  for (int i = 0x28; i <= 0x2B; ++i) t.primary[i] = 3;
  t.primary[0x2E] = 3;
  t.special[0x00] = t.special[0x02] = t.special[0x03] = 6;
  t.special[0x04] = t.special[0x06] = t.special[0x07] = 7;
  t.special[0x08] = t.special[0x09] = 5;
  t.special[0x10] = 4;
  t.special[0x11] = 1;
  t.special[0x12] = 4;
  t.special[0x13] = 1;
  for (int i = 0x18; i <= 0x1B; ++i) t.special[i] = 3;
  for (int i = 0x20; i <= 0x27; ++i) t.special[i] = 7;
  t.special[0x2A] = t.special[0x2B] = 7;
  return t;
}
static constexpr RoleTables k_roles = make_roles();

static inline uint32_t role_mask(uint32_t word) {
  uint32_t op = word >> 26;
  uint32_t roles = op ? k_roles.primary[op] : k_roles.special[word & 63];
  if (op == 1 && ((word >> 17) & 0xFu) == 8) roles |= 8;
  return ((roles & 1u) << ((word >> 21) & 31)) | (((roles >> 1) & 1u) << ((word >> 16) & 31)) |
         (((roles >> 2) & 1u) << ((word >> 11) & 31)) | (((roles >> 3) & 1u) << 31);
}

// -> null when the interpreter executes the word, else why it does not.
static inline const char* unsupported_reason(uint32_t word) {
  uint32_t op = word >> 26;
  if (!((k_primary_ok >> op) & 1u)) return "primary opcode";
  switch (op) {
    case 0x00:
      return ((k_special_ok >> (word & 63)) & 1u) ? nullptr : "SPECIAL funct";
    case 0x01: {
      uint32_t rt = (word >> 16) & 31;
      return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? nullptr : "REGIMM rt";
    }
    case 0x10: {
      uint32_t rs = (word >> 21) & 31;
      if (rs == 0 || rs == 2 || rs == 4 || rs == 6) return nullptr;
      return (rs == 16 && (word & 63) == 0x10) ? nullptr : "COP0 op";
    }
    case 0x12: {
      uint32_t rs = (word >> 21) & 31;
      return (rs >= 16 || rs == 0 || rs == 2 || rs == 4 || rs == 6) ? nullptr : "COP2 op";
    }
    default:
      return nullptr;
  }
}

// ---- Decoded instructions ----

// What the executor works out from an instruction word before running it, kept per word
// address in a direct-mapped table. An entry serves only while the address still holds the
// word it was decoded from, so code that a store, a DMA transfer or an overlay load changed
// is decoded again at its next fetch, whatever wrote it.
struct DecodedInsn {
  uint32_t key;  // address | 1 (instruction addresses are aligned, so 0 never matches)
  uint32_t word;
  uint32_t regs;    // registers the cycle step sees (role_mask)
  uint32_t gen;     // g_ws_site_gen when kind was decided
  const char* why;  // unsupported_reason: null when executed here
  uint32_t imm;     // the operand the quick path uses: shift amount or extended immediate
  uint8_t kind;     // quick operation code (dirty_ram_interp_fast.h), 0 = general executor
  uint8_t rs, rt, rd;
  // The quick step's scoreboard clears: byte offsets into CPUState of the registers in regs
  // (r0 left out), the unused ones naming pending_load_target, which the step rewrites after.
  uint16_t clear[3];
  uint16_t mark_index;  // word of g_dirty_ram_exec_pc_bitmap holding this instruction's bit
  uint8_t align;        // a quick access whose address has these bits set is misaligned
  uint8_t steps;        // 1: the quick path makes the cycle step (loads make their own)
  // The straight-line group starting here (dirty_ram_interp_group.h): 0 not looked for yet,
  // 1 none, 2 built (its entry still checks its own words).
  mutable uint8_t grp;
  uint32_t mark_bit;
};

static constexpr uint32_t k_decoded_entries = 1u << 14;  // 64 KB of guest code
static DecodedInsn s_decoded[k_decoded_entries];
uint64_t g_dirty_ram_decodes = 0;

static uint8_t quick_kind(uint32_t addr, uint32_t word, const char* why);

static __attribute__((noinline)) const DecodedInsn& decode_into(DecodedInsn& d, uint32_t addr,
                                                                uint32_t word) {
  d.key = addr | 1u;
  d.word = word;
  d.regs = role_mask(word);
  d.why = unsupported_reason(word);
  d.gen = g_ws_site_gen;
  d.kind = quick_kind(addr, word, d.why);
  d.rs = (uint8_t)((word >> 21) & 31);
  d.rt = (uint8_t)((word >> 16) & 31);
  d.rd = (uint8_t)((word >> 11) & 31);
  const uint32_t op = word >> 26;
  if (op == 0)
    d.imm = (word >> 6) & 31;
  else if (op >= 0x0C && op <= 0x0E)
    d.imm = word & 0xFFFFu;
  else if (op == 0x0F)
    d.imm = word << 16;
  else
    d.imm = (uint32_t)(int32_t)(int16_t)(word & 0xFFFFu);
  {
    const uint16_t none = (uint16_t)offsetof(CPUState, pending_load_target);
    d.clear[0] = d.clear[1] = d.clear[2] = none;
    uint32_t k = 0;
    for (uint32_t m = d.regs & ~1u; m && k < 3; m &= m - 1)
      d.clear[k++] = (uint16_t)(offsetof(CPUState, scoreboard) + (uint32_t)__builtin_ctz(m));
    // More than three registers (a linking call) never takes the quick path.
    if (__builtin_popcount(d.regs & ~1u) > 3) d.kind = 0;
  }
  d.align = (op == 0x21 || op == 0x25 || op == 0x29) ? 1 : (op == 0x23 || op == 0x2B) ? 3 : 0;
  d.steps = op < 0x20 || op > 0x26;
  d.grp = 0;
  {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    d.mark_index = (uint16_t)((phys >> 7) & 0x3FFFu);
    d.mark_bit = 1u << ((phys >> 2) & 31);
  }
  ++g_dirty_ram_decodes;
  return d;
}

static inline __attribute__((always_inline)) const DecodedInsn& decoded(uint32_t addr,
                                                                        uint32_t word) {
  DecodedInsn& d = s_decoded[(addr >> 2) & (k_decoded_entries - 1)];
  if (__builtin_expect(d.key != (addr | 1u) || d.word != word, 0))
    return decode_into(d, addr, word);
  return d;
}

// The same entry for the quick path, whose verdicts also depend on the site tables.
static inline __attribute__((always_inline)) const DecodedInsn& decoded_quick(uint32_t addr,
                                                                              uint32_t word) {
  DecodedInsn& d = s_decoded[(addr >> 2) & (k_decoded_entries - 1)];
  // Key and word in one compare (the two neighbouring fields read as one where they can be).
  const uint64_t have = (uint64_t)d.word << 32 | d.key, want = (uint64_t)word << 32 | (addr | 1u);
  if (__builtin_expect((have != want) | (d.gen != g_ws_site_gen), 0))
    return decode_into(d, addr, word);
  return d;
}

static inline int is_control_transfer(uint32_t word) {
  uint32_t op = word >> 26;
  if (op >= 1 && op <= 7) return 1;
  return op == 0 && ((word & 63) == 0x08 || (word & 63) == 0x09);
}

int dirty_ram_word_looks_decodable(uint32_t word) {
  if (word == 0xFFFFFFFFu || word == 0xFFFFFFFDu) return 0;
  uint32_t op = word >> 26;
  if (op > 0x3A) return 0;
  if (op == 0) {
    uint32_t f = word & 63;
    return f <= 0x2B && ((0xCFF0F0F33DDull >> f) & 1u);
  }
  if (op == 1) {
    uint32_t rt = (word >> 16) & 31;
    return rt == 0 || rt == 1 || rt == 16 || rt == 17;
  }
  return (int)((0x05054F7F0005FFFCull >> op) & 1u);
}

static int refuse(uint32_t addr, uint32_t word, const char* reason) {
  ++g_dirty_ram_aborts;
  g_unsupported_seen = 1;
  g_unsupported_pc = addr;
  g_unsupported_insn = word;
  g_unsupported_reason = reason;
  return 1;
}

// An address error of the instruction at addr (4 on load and fetch, 5 on store). Raised in a
// delay slot it is the branch's: EPC is the branch and Cause's branch-delay bit is set, so
// that returning to EPC runs the branch again.
static int raise_address_error(CPUState* ctx, uint32_t addr, uint32_t bad, uint32_t code) {
  ctx->cop0[8] = bad;
  uint32_t cause = (ctx->cop0[13] & 0x7FFFFF83u) | (code << 2);
  uint32_t epc = addr;
  if (s_slot_branch) {
    cause |= 0x80000000u;
    epc = s_slot_branch;
  }
  uint32_t sr = ctx->cop0[12];
  ctx->cop0[13] = cause;
  ctx->cop0[12] = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
  ctx->cop0[14] = epc;
  ctx->pc = exception_vector(ctx);
  return 1;
}

// ---- Delay slots, branches and calls ----

// Runs the slot of the branch at branch_pc, which goes to dest afterwards. Returns 1 when the
// slot instruction took control (an exception, or a redirection by a system call or an
// interrupt): the branch then must not store its own target. A refused slot returns 0.
static int run_slot(CPUState* ctx, uint32_t branch_pc, uint32_t dest) {
  uint32_t slot = branch_pc + 4;
  uint32_t w = ram_word(slot & 0x1FFFFFFFu);
  if (is_control_transfer(w)) {
    refuse(slot, w, "control-transfer in delay slot");
    return 0;
  }
  ++g_dirty_ram_insns_run;
  uint32_t saved_branch = s_slot_branch, saved_target = s_slot_target;
  s_slot_branch = branch_pc;
  s_slot_target = dest;
  uint8_t seen_before = g_unsupported_seen;
  uint32_t next;
  int r = exec_one_fetched(ctx, slot, w, &next);
  s_slot_branch = saved_branch;
  s_slot_target = saved_target;
  if (r && g_unsupported_seen && !seen_before) return 0;
  return r;
}

int exec_delay_slot(CPUState* ctx, uint32_t addr) {
  return run_slot(ctx, addr - 4, addr + 4);
}

static int do_branch(CPUState* ctx, uint32_t addr, int taken, uint32_t target) {
  uint32_t dest = taken ? target : addr + 8;
  if (run_slot(ctx, addr, dest)) return 1;
  ctx->pc = dest;
  return 1;
}

// JAL and JALR after linking: the slot, then compiled code, an overlay library, the
// interpreter or a nested dispatch for the callee.
static int do_call(CPUState* ctx, uint32_t addr, uint32_t target, int jalr, uint32_t link,
                   uint32_t* next) {
  if (run_slot(ctx, addr, target)) return 1;
  uint32_t sp = ctx->gpr[29];
  uint32_t ret = addr + 8;
  int rec = jalr ? dirty_ram_callret_open(ctx, addr, target) : -1;
  if (g_ls_replay_active || g_precise_mode) {
    ctx->pc = target;
    if (rec >= 0) dirty_ram_callret_close(rec, ctx, 1);
    return 1;
  }
  ctx->pc = 0;
  uint32_t base = 0;
  if (interp_enter_compiled(ctx, target)) {
    base = 2;
  } else {
    ctx->pc = 0;
    if (overlay_loader_call_native(ctx, target)) base = 7;
  }
  if (base) {
    uint32_t outcome;
    int res = 1;
    if (g_psx_call_bail) {
      outcome = base;
    } else if (ctx->pc != 0) {
      outcome = base + 1;
    } else if (!(jalr && link != 31) && psx_call_contract(ctx, ret, sp)) {
      outcome = base + 2;
    } else {
      res = dirty_ram_finish_call_return(ctx, ret, next);
      outcome = base + 3 + 256u * (uint32_t)res;
    }
    if (rec >= 0) dirty_ram_callret_close(rec, ctx, outcome);
    return res;
  }
  uint32_t tp = target & 0x1FFFFFFCu;
  int interpret = jalr ? (tp >= 0x10000u && dirty_ram_is_dirty(tp))
                       : (tp > 0xFFFFu && dirty_ram_is_dirty(tp) &&
                          dirty_ram_word_looks_decodable(fetch_word(tp)));
  if (interpret) {
    // The callee goes on in this interpreter without a dispatch: its arguments meet the text
    // translation here, as compiled code's calls meet it in the dispatcher.
    text_xlate_on_dispatch(ctx, target);
    ctx->pc = target;
    if (rec >= 0) dirty_ram_callret_close(rec, ctx, 14);
    return 1;
  }
  int res = dispatch_nonlocal_call(ctx, target, ret, next);
  if (rec >= 0)
    dirty_ram_callret_close(rec, ctx,
                            (uint32_t)g_nl_exit_code + ((g_nl_exit_code == 13 && res) ? 256u : 0u));
  return res;
}

// ---- One instruction ----

#define RS ((word >> 21) & 31)
#define RT ((word >> 16) & 31)
#define RD ((word >> 11) & 31)
#define SA ((word >> 6) & 31)
#define SIMM ((uint32_t)(int32_t)(int16_t)(word & 0xFFFF))
#define UIMM (word & 0xFFFFu)

static inline void set_reg(uint32_t* r, uint32_t d, uint32_t v) {
  r[d] = v;
  r[0] = 0;
}

// Results that the widescreen sites may replace; plain when no site applies.
static inline uint32_t slt_result(CPUState* ctx, uint32_t addr, uint32_t word, uint32_t plain) {
  uint32_t out = plain;
  if (psx_ws_aspect_cone_site(ctx, addr, word, plain, &out)) return out;
  out = plain;
  if (psx_ws_cull_keep_site(addr, word, plain, &out)) return out;
  return plain;
}

static inline uint32_t slti_result(CPUState* ctx, uint32_t addr, uint32_t word, int32_t x) {
  int32_t imm = (int16_t)(word & 0xFFFF);
  uint32_t plain = x < imm;
  uint32_t out = plain;
  if (psx_ws_aspect_cone_site(ctx, addr, word, plain, &out)) return out;
  out = plain;
  if (psx_ws_cull_keep_site(addr, word, plain, &out)) return out;
  if (psx_ws_is_cull_depth_site(addr)) return x < psx_ws_depth_bound(imm);
  if (psx_ws_is_cull_slti_lower_site(addr)) return (uint32_t)psx_ws_cull_slti_lower(x, word) != 0;
  if (psx_ws_is_cull_slti_site(addr)) return psx_ws_cull_slti(x, (int32_t)UIMM) != 0;
  if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(UIMM) && ws_cull_site(addr))
    return psx_ws_cull_slti(x, (int32_t)UIMM) != 0;
  return plain;
}

static inline uint32_t sltiu_result(uint32_t addr, uint32_t word, uint32_t x) {
  uint32_t imm = SIMM;
  uint32_t plain = x < imm;
  uint32_t out = plain;
  if (psx_ws_cull_keep_site(addr, word, plain, &out)) return out;
  if (psx_ws_is_cull_depth_site(addr)) return x < (uint32_t)psx_ws_depth_bound((int32_t)imm);
  if (psx_ws_is_cull_vxrange_site(addr)) return psx_ws_cull_vxrange((int32_t)x, word) != 0;
  if (psx_ws_is_cull_range_site(addr)) return x < imm + 2u * (uint32_t)psx_ws_activation_margin();
  if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(UIMM) && ws_cull_site(addr))
    return psx_ws_cull_sltiu((int32_t)x, (int32_t)UIMM) != 0;
  return plain;
}

static inline __attribute__((always_inline)) int exec_special(CPUState* ctx, uint32_t addr,
                                                              uint32_t word, uint32_t* next) {
  uint32_t* r = ctx->gpr;
  uint32_t rs = RS, rt = RT, rd = RD;
  uint32_t a = r[rs], b = r[rt], v;
  switch (word & 63) {
    case 0x00:
      v = b << SA;
      goto shift;
    case 0x02:
      v = b >> SA;
      goto shift;
    case 0x03:
      v = (uint32_t)((int32_t)b >> SA);
      goto shift;
    case 0x04:
      v = b << (a & 31);
      goto shiftv;
    case 0x06:
      v = b >> (a & 31);
      goto shiftv;
    case 0x07:
      v = (uint32_t)((int32_t)b >> (a & 31));
      goto shiftv;
    shift:
      set_reg(r, rd, v);
      if (rd) psx_pgxp_alu(ctx, word, v, b, SA);
      return 0;
    shiftv:
      set_reg(r, rd, v);
      if (rd) psx_pgxp_alu(ctx, word, v, b, a & 31);
      return 0;

    case 0x08:  // JR
      if (a & 3) return raise_address_error(ctx, addr, a, 4);
      if (run_slot(ctx, addr, a)) return 1;
      ctx->pc = a;
      return 1;
    case 0x09: {  // JALR
      if (a & 3) return raise_address_error(ctx, addr, a, 4);
      uint32_t link = rd ? rd : 31;
      set_reg(r, link, addr + 8);
      return do_call(ctx, addr, a, 1, link, next);
    }
    case 0x0C: {  // SYSCALL: EPC comes from pc; a slot's exception belongs to its branch
      uint32_t branch = s_slot_branch;
      if (branch) {
        ctx->pc = branch;
        ctx->cop0[13] |= 0x80000000u;
      } else {
        ctx->pc = addr;
        ctx->cop0[13] &= ~0x80000000u;
      }
      s_slot_branch = 0;  // the handler may run nested: it is not in this slot
      psx_syscall(ctx, (word >> 6) & 0xFFFFFu);
      s_slot_branch = branch;
      return ctx->pc != 0;
    }
    case 0x0D:
      psx_break(ctx, (word >> 6) & 0xFFFFFu, addr);
      return 1;
    case 0x0F:
      return 0;

    case 0x10:
      psx_muldiv_stall(ctx);
      set_reg(r, rd, ctx->hi);
      if (rd) psx_pgxp_alu(ctx, word, ctx->hi, ctx->hi, 0);
      return 0;
    case 0x11:
      ctx->hi = a;
      psx_pgxp_alu(ctx, word, a, a, 0);
      return 0;
    case 0x12:
      psx_muldiv_stall(ctx);
      set_reg(r, rd, ctx->lo);
      if (rd) psx_pgxp_alu(ctx, word, ctx->lo, ctx->lo, 0);
      return 0;
    case 0x13:
      ctx->lo = a;
      psx_pgxp_alu(ctx, word, a, a, 0);
      return 0;

    case 0x18: {
      int64_t p = (int64_t)(int32_t)a * (int64_t)(int32_t)b;
      ctx->lo = (uint32_t)p;
      ctx->hi = (uint32_t)((uint64_t)p >> 32);
      psx_muldiv_set(ctx, psx_mult_latency_s((int32_t)a));
      psx_pgxp_muldiv(ctx, word, ctx->hi, ctx->lo);
      return 0;
    }
    case 0x19: {
      uint64_t p = (uint64_t)a * (uint64_t)b;
      ctx->lo = (uint32_t)p;
      ctx->hi = (uint32_t)(p >> 32);
      psx_muldiv_set(ctx, psx_mult_latency_u(a));
      psx_pgxp_muldiv(ctx, word, ctx->hi, ctx->lo);
      return 0;
    }
    case 0x1A:
      mips_div(ctx, a, b);
      psx_muldiv_set(ctx, 37);
      psx_pgxp_muldiv(ctx, word, ctx->hi, ctx->lo);
      return 0;
    case 0x1B:
      mips_divu(ctx, a, b);
      psx_muldiv_set(ctx, 37);
      psx_pgxp_muldiv(ctx, word, ctx->hi, ctx->lo);
      return 0;

    case 0x20:  // ADD: wraps here, see the header
    case 0x21:
      v = a + b;
      set_reg(r, rd, v);
      if (rd) psx_pgxp_alu(ctx, word, v, a, b);
      return 0;
    case 0x22:  // SUB: wraps here, see the header
    case 0x23:
      if (rs == 0 && psx_ws_is_cull_negsub_site(addr))
        v = 0u - b - (uint32_t)psx_ws_x_margin();
      else
        v = a - b;
      set_reg(r, rd, v);
      if (rd) psx_pgxp_alu(ctx, word, v, a, b);
      return 0;
    case 0x24:
      set_reg(r, rd, a & b);
      return 0;
    case 0x25:
      v = a | b;
      set_reg(r, rd, v);
      if (rd) psx_pgxp_alu(ctx, word, v, a, b);
      return 0;
    case 0x26:
      set_reg(r, rd, a ^ b);
      return 0;
    case 0x27:
      set_reg(r, rd, ~(a | b));
      return 0;
    case 0x2A:
      set_reg(r, rd, slt_result(ctx, addr, word, (int32_t)a < (int32_t)b));
      return 0;
    case 0x2B: {
      uint32_t plain = a < b, out = plain;
      set_reg(r, rd, psx_ws_cull_keep_site(addr, word, plain, &out) ? out : plain);
      return 0;
    }
  }
  return refuse(addr, word, "SPECIAL funct");
}

static int exec_cop0(CPUState* ctx, uint32_t addr, uint32_t word) {
  uint32_t* r = ctx->gpr;
  uint32_t rs = RS, rt = RT, rd = RD;
  switch (rs) {
    case 0:
    case 2:
      set_reg(r, rt, ctx->cop0[rd]);
      ctx->pending_load_target = (uint8_t)rt;
      ctx->pending_load_credit = 0;
      return 0;
    case 4:
    case 6: {
      uint32_t v = r[rt];
      if (rd == 13)
        ctx->cop0[13] = (ctx->cop0[13] & ~0x300u) | (v & 0x300u);
      else
        ctx->cop0[rd] = v;
      if (rd != 12 && rd != 13) return 0;
      uint32_t sr = ctx->cop0[12];
      if (!(sr & ctx->cop0[13] & 0x300u) || !(sr & 1u)) return 0;
      // A software interrupt is taken at once. Raised by a delay slot it comes between the
      // slot and the branch target, so the target is where the guest resumes.
      uint32_t branch = s_slot_branch;
      uint32_t resume = branch ? s_slot_target : addr + 4;
      dirty_ram_ld_delay_flush(ctx);
      uint32_t saved = g_dirty_safe_resume_pc;
      g_dirty_safe_resume_pc = resume;
      ctx->pc = resume;
      s_slot_branch = 0;
      psx_check_interrupts(ctx);
      s_slot_branch = branch;
      g_dirty_safe_resume_pc = saved;
      if (ctx->pc == 0) ctx->pc = resume;
      return ctx->pc != resume;
    }
    case 16: {
      uint32_t sr = ctx->cop0[12];
      ctx->cop0[12] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
      psx_rfe_mark_escape();
      return 0;
    }
  }
  return refuse(addr, word, "COP0 op");
}

static int exec_cop2(CPUState* ctx, uint32_t addr, uint32_t word) {
  uint32_t* r = ctx->gpr;
  uint32_t rs = RS, rt = RT, rd = RD;
  if (rs >= 16) {
    gte_execute(ctx, word & 0x1FFFFFFu);
    return 0;
  }
  switch (rs) {
    case 0: {
      psx_gte_read(ctx, rt);
      uint32_t v = gte_read_data(ctx, rd);
      set_reg(r, rt, v);
      psx_pgxp_cop2(ctx, word, v, 0);
      return 0;
    }
    case 2: {
      psx_gte_read(ctx, rt);
      uint32_t v = gte_read_ctrl(ctx, rd);
      set_reg(r, rt, v);
      psx_pgxp_cop2(ctx, word, v, 0);
      return 0;
    }
    case 4:
      psx_gte_stall(ctx);
      gte_write_data(ctx, rd, r[rt]);
      psx_pgxp_cop2(ctx, word, r[rt], 0);
      return 0;
    case 6:
      psx_gte_stall(ctx);
      gte_write_ctrl(ctx, rd, r[rt]);
      return 0;
  }
  return refuse(addr, word, "COP2 op");
}

static inline __attribute__((always_inline)) int exec_insn(CPUState* ctx, uint32_t addr,
                                                           uint32_t word, uint32_t* next) {
  const DecodedInsn& dec = decoded(addr, word);
  if (__builtin_expect(dec.why != nullptr, 0)) return refuse(addr, word, dec.why);
  const uint32_t regs = dec.regs;
  uint32_t* r = ctx->gpr;
  uint32_t op = word >> 26;
  uint32_t rt = RT;

  if (s_ld_pend_armed) {
    if (s_ld_pend_age || ((word & 0xEC000000u) == 0x88000000u && rt == s_ld_pend_rt)) {
      if (s_ld_pend_rt) r[s_ld_pend_rt] = s_ld_pend_val;
      r[0] = 0;
      s_ld_pend_armed = 0;
    } else {
      s_ld_pend_age = 1;
    }
  }

  // Kernel code and ROM see their loads one instruction late, as the CPU delivers them.
  int delayed = 0;
  uint32_t before = 0;
  if (op - 0x20u <= 6u && rt != 0 &&
      ((addr & 0x1FFF0000u) == 0 || (addr & 0x1FF80000u) == 0x1FC00000u)) {
    delayed = 1;
    before = r[rt];
  }

  uint32_t phys = addr & 0x1FFFFFFFu;
  if (!(addr & 3) && phys < PSX_RAM_SIZE) {
    uint32_t wi = phys >> 7, bit = 1u << ((phys >> 2) & 31);
    if (!(g_dirty_ram_exec_pc_bitmap[wi] & bit)) {
      g_dirty_ram_exec_pc_bitmap[wi] |= bit;
      uint32_t page = phys >> 12;
      g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    }
  }

  *next = addr + 4;

  // A lockstep replay sees the cache only where it replays the recorded tags.
  if (!g_ls_replay_active || psx_icache_shadow_replaying()) {
    int32_t ia = g_psx_icache_active;
    if (ia < 0)
      psx_icache_fetch(ctx, addr);
    else if (ia > 0 && g_psx_icache_tv[(addr & 0xFFCu) >> 2] != addr)
      psx_icache_fetch_miss(ctx, addr);
  }

  if (op - 0x20u > 6u) psx_cyc_step(ctx, regs);

  if ((op - 0x08u <= 7u || (op == 0 && ((word & 63) == 0x21 || (word & 63) == 0x25))) &&
      psx_ws_backdrop_preload() && ws_backdrop_takeover(ctx, addr, word)) {
    r[0] = 0;
    return 0;
  }

  int res = 0;
  uint32_t rs = RS;
  switch (op) {
    case 0x00:
      res = exec_special(ctx, addr, word, next);
      break;
    case 0x01: {
      int32_t s = (int32_t)r[rs];
      int taken;
      if (rt & 1) {
        taken = s >= 0;
      } else {
        taken = s < 0;
        if (rt == 0 && psx_ws_auto_cull_on() && ws_cull_bltz_site(addr))
          taken = psx_ws_cull_bltz(s) != 0;
      }
      if (rt & 16) set_reg(r, 31, addr + 8);
      res = do_branch(ctx, addr, taken, addr + 4 + (SIMM << 2));
      break;
    }
    case 0x02:
      res = do_branch(ctx, addr, 1, ((addr + 4) & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2));
      break;
    case 0x03: {
      uint32_t target = ((addr + 4) & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2);
      set_reg(r, 31, addr + 8);
      res = do_call(ctx, addr, target, 0, 31, next);
      break;
    }
    case 0x04:
      res = do_branch(ctx, addr, r[rs] == r[rt], addr + 4 + (SIMM << 2));
      break;
    case 0x05:
      res = do_branch(ctx, addr, r[rs] != r[rt], addr + 4 + (SIMM << 2));
      break;
    case 0x06:
      res = do_branch(ctx, addr, (int32_t)r[rs] <= 0, addr + 4 + (SIMM << 2));
      break;
    case 0x07:
      res = do_branch(ctx, addr, (int32_t)r[rs] > 0, addr + 4 + (SIMM << 2));
      break;

    case 0x08:  // ADDI: wraps here, see the header
    case 0x09: {
      uint32_t a = r[rs], v;
      uint32_t out;
      if (psx_ws_angle_site(addr, word, &out)) {
        v = out;
      } else {
        v = a + SIMM;
        if (psx_ws_is_cull_bias_site(addr)) v += (uint32_t)psx_ws_activation_margin();
      }
      set_reg(r, rt, v);
      if (rt) psx_pgxp_alu(ctx, word, v, a, SIMM);
      break;
    }
    case 0x0A:
      set_reg(r, rt, slti_result(ctx, addr, word, (int32_t)r[rs]));
      break;
    case 0x0B:
      set_reg(r, rt, sltiu_result(addr, word, r[rs]));
      break;
    case 0x0C:
      set_reg(r, rt, r[rs] & UIMM);
      break;
    case 0x0D: {
      uint32_t a = r[rs], v = a | UIMM;
      set_reg(r, rt, v);
      if (rt) psx_pgxp_alu(ctx, word, v, a, UIMM);
      break;
    }
    case 0x0E:
      set_reg(r, rt, r[rs] ^ UIMM);
      break;
    case 0x0F: {
      uint32_t v = UIMM << 16;
      if (psx_ws_is_signed_x_bound_site(addr, word))
        v = (uint32_t)psx_ws_player_x_bound((int32_t)v);
      set_reg(r, rt, v);
      if (rt) psx_pgxp_alu(ctx, word, v, 0, 0);
      break;
    }

    case 0x10:
      res = exec_cop0(ctx, addr, word);
      break;
    case 0x12:
      res = exec_cop2(ctx, addr, word);
      break;

    case 0x20: {
      uint32_t ea = r[rs] + SIMM;
      uint32_t v = (uint32_t)(int32_t)(int8_t)psx_cyc_load_byte(ctx, ea, rt, 1u << rs);
      set_reg(r, rt, v);
      psx_pgxp_load(ctx, word, ea, v);
      break;
    }
    case 0x21: {
      uint32_t ea = r[rs] + SIMM;
      if (ea & 1) return raise_address_error(ctx, addr, ea, 4);
      uint32_t v = (uint32_t)(int32_t)(int16_t)psx_cyc_load_half(ctx, ea, rt, 1u << rs);
      set_reg(r, rt, v);
      psx_pgxp_load(ctx, word, ea, v);
      break;
    }
    case 0x22: {
      uint32_t ea = r[rs] + SIMM;
      uint32_t v = psx_lwl(ctx, ea, r[rt], rt, 1u << rs);
      set_reg(r, rt, v);
      psx_pgxp_load(ctx, word, ea, v);
      break;
    }
    case 0x23: {
      uint32_t ea = r[rs] + SIMM;
      if (ea & 3) return raise_address_error(ctx, addr, ea, 4);
      uint32_t v = psx_cyc_load_word(ctx, ea, rt, 1u << rs);
      if (psx_ws_is_cull_plane_nx_site(addr))
        v = (uint32_t)psx_ws_plane_nx((int32_t)v);
      else if (psx_ws_is_cull_xclip_load_site(addr))
        v = (uint32_t)psx_ws_xclip_bound((int32_t)v);
      set_reg(r, rt, v);
      psx_pgxp_load(ctx, word, ea, v);
      break;
    }
    case 0x24: {
      uint32_t ea = r[rs] + SIMM;
      uint32_t v = psx_cyc_load_byte(ctx, ea, rt, 1u << rs);
      set_reg(r, rt, v);
      psx_pgxp_load(ctx, word, ea, v);
      break;
    }
    case 0x25: {
      uint32_t ea = r[rs] + SIMM;
      if (ea & 1) return raise_address_error(ctx, addr, ea, 4);
      uint32_t v = psx_cyc_load_half(ctx, ea, rt, 1u << rs);
      set_reg(r, rt, v);
      psx_pgxp_load(ctx, word, ea, v);
      break;
    }
    case 0x26: {
      uint32_t ea = r[rs] + SIMM;
      uint32_t v = psx_lwr(ctx, ea, r[rt], rt, 1u << rs);
      set_reg(r, rt, v);
      psx_pgxp_load(ctx, word, ea, v);
      break;
    }

    case 0x28: {
      uint32_t ea = r[rs] + SIMM, v = r[rt] & 0xFFu;
      g_debug_last_store_pc = addr;
      ctx->write_byte(ea, v);
      psx_pgxp_store(ctx, word, ea, v);
      break;
    }
    case 0x29: {
      uint32_t ea = r[rs] + SIMM;
      if (ea & 1) return raise_address_error(ctx, addr, ea, 5);
      uint32_t v = r[rt] & 0xFFFFu;
      if (psx_ws_is_backdrop_site(addr))
        v = (uint32_t)psx_ws_backdrop_x((int32_t)(int16_t)v) & 0xFFFFu;
      g_debug_last_store_pc = addr;
      ctx->write_half(ea, v);
      psx_pgxp_store(ctx, word, ea, v);
      break;
    }
    case 0x2A: {
      uint32_t ea = r[rs] + SIMM;
      g_debug_last_store_pc = addr;
      psx_swl(ctx, ea, r[rt]);
      psx_pgxp_store(ctx, word, ea, r[rt]);
      break;
    }
    case 0x2B: {
      uint32_t ea = r[rs] + SIMM;
      if (ea & 3) return raise_address_error(ctx, addr, ea, 5);
      g_debug_last_store_pc = addr;
      ctx->write_word(ea, r[rt]);
      psx_pgxp_store(ctx, word, ea, r[rt]);
      break;
    }
    case 0x2E: {
      uint32_t ea = r[rs] + SIMM;
      g_debug_last_store_pc = addr;
      psx_swr(ctx, ea, r[rt]);
      psx_pgxp_store(ctx, word, ea, r[rt]);
      break;
    }

    case 0x32: {
      uint32_t ea = r[rs] + SIMM;
      psx_gte_stall(ctx);
      uint32_t v = psx_cyc_lwc2_read(ctx, ea);
      gte_write_data(ctx, rt, v);
      psx_pgxp_cop2(ctx, word, v, ea);
      break;
    }
    case 0x3A: {
      uint32_t ea = r[rs] + SIMM;
      psx_gte_stall(ctx);
      g_debug_last_store_pc = addr;
      uint32_t v = gte_read_data(ctx, rt);
      ctx->write_word(ea, v);
      gte_precision_store_word(ea, rt);
      psx_pgxp_cop2(ctx, word, v, ea);
      break;
    }
    default:
      return refuse(addr, word, "primary opcode");
  }

  if (delayed) {
    uint32_t loaded = r[rt];
    if (loaded != before) {
      if (s_ld_pend_armed && s_ld_pend_rt != rt && s_ld_pend_rt != 0)
        r[s_ld_pend_rt] = s_ld_pend_val;
      r[rt] = before;
      s_ld_pend_armed = 1;
      s_ld_pend_age = 0;
      s_ld_pend_rt = rt;
      s_ld_pend_val = loaded;
    } else if (s_ld_pend_armed && s_ld_pend_rt == rt) {
      // An older load of the same register must not land after this one.
      s_ld_pend_armed = 0;
    }
  }
  return res;
}

#undef RS
#undef RT
#undef RD
#undef SA
#undef SIMM
#undef UIMM

#include "runtime/guest_code/dirty_ram_interp_fast.h"

int exec_one_fetched(CPUState* ctx, uint32_t addr, uint32_t word, uint32_t* next) {
  return exec_insn(ctx, addr, word, next);
}

// ---- Block dispatch ----

void dirty_ram_irq_ambient_resync_after_restore(void) {
  g_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  s_interp_entry_poll = 0;
}

static int recursion_limit(void) {
  if (s_recursion_limit == 0) {
    const char* v = getenv("PSX_RECURSION_LIMIT");
    long n = 256;
    if (v && *v) {
      char* end = nullptr;
      long p = strtol(v, &end, 10);
      if (end != v) n = p;
    }
    s_recursion_limit = n < 33 ? 32 : (n > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)n);
  }
  return s_recursion_limit;
}

static void record_last_unsupported(const CPUState* ctx, uint32_t entry, uint32_t n) {
  g_dirty_ram_last_unsupported_entry = entry;
  g_dirty_ram_last_unsupported_entry_ra = ctx->gpr[31];
  g_dirty_ram_last_unsupported_entry_sp = ctx->gpr[29];
  g_dirty_ram_last_unsupported_insns = n;
  g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
  g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
  g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
}

// The checks every routed dispatch ends with: the first case of a pc left at 0, and the
// interrupt check that a long run of interpreted instructions owes.
static inline void routed_exit(CPUState* ctx, uint32_t addr) {
  if (ctx->pc == 0) {
    ++g_pczero_count;
    if (!s_pczero_latched) {
      s_pczero_latched = 1;
      g_pczero_addr = addr;
      g_pczero_ra = ctx->gpr[31];
      g_pczero_in_exc = (uint32_t)psx_get_in_exception();
      g_pczero_async_rfe = g_async_rfe_resume_pc;
      g_pczero_dirty_safe = g_dirty_safe_resume_pc;
    }
  }
  uint64_t gap = g_dirty_ram_insns_run - g_last_dirty_irq_pump_insns;
  if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
  if (gap >= 4096u) {
    g_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    ++g_dirty_pump_count;
    uint32_t saved_pc = ctx->pc;
    int32_t saved_site = g_cosim_dirty_pump_site;
    dirty_ram_ld_delay_flush(ctx);
    g_dirty_safe_resume_pc = saved_pc;
    g_cosim_dirty_pump_site = 6;
    psx_check_interrupts(ctx);
    g_cosim_dirty_pump_site = saved_site;
    if (ctx->pc == 0 && saved_pc != 0) {
      ctx->pc = saved_pc;
      ++g_async_rfe_fire_count;
    }
    g_dirty_safe_resume_pc = 0;
  }
}

static int route_uncompiled(CPUState* ctx, uint32_t addr, uint32_t return_addr, int32_t saved_active,
                            int32_t saved_phase, uint8_t saved_unsupported);

// Compiled game code is what most dispatches of a game meet: it is tried here, with nothing
// more in the frame than it needs; the sentinel, overlays and the interpreter follow in
// route_uncompiled, which starts from the same flags as this path would have left.
int dirty_ram_dispatch(CPUState* ctx, uint32_t addr, uint32_t return_addr) {
  if (!s_recursion_tripped && g_psx_dispatch_depth > recursion_limit()) {
    s_recursion_tripped = 1;
    psx_fatal_halt(
        "dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block "
        "cycle "
        "for the recursing PC)");
  }
  if (fntrace_game_start_pending()) fntrace_maybe_mark_game_started(ctx, addr);
  if (addr == 0x80046264u)
    dirty_ram_site_note(&g_site_dd264);
  else if (addr == 0x8001A954u)
    dirty_ram_site_note(&g_site_dd954);

  const int32_t saved_active = g_dirty_interp_active;
  const int32_t saved_phase = g_exec_phase;
  // A nested dispatch (a handler, a non-local call) must not pass its refused instruction
  // on to the instruction of the caller that started it.
  const uint8_t saved_unsupported = g_unsupported_seen;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;

  if (addr != 0x80000048u) {
    if (const PsxGameDispatchEntry* native = psx_game_native_entry(addr)) {
      if (interp_run_compiled_entry(ctx, addr, native)) {
        routed_exit(ctx, addr);
        g_dirty_interp_active = saved_active;
        g_exec_phase = saved_phase;
        g_unsupported_seen = saved_unsupported;
        return 1;
      }
    }
  }
  return route_uncompiled(ctx, addr, return_addr, saved_active, saved_phase, saved_unsupported);
}

// The rest of the routing after the compiled game code declined: the exception-return
// sentinel, overlay libraries, and the interpreter's blocks.
static __attribute__((noinline)) int route_uncompiled(CPUState* ctx, uint32_t addr, uint32_t return_addr,
                                                      int32_t saved_active, int32_t saved_phase,
                                                      uint8_t saved_unsupported) {
  const uint32_t w = addr & 0x1FFFFFFFu;
  DirtyRamPcEntry* entry = nullptr;
  int fp_pending = 0;
  uint32_t n = 0;

  if (addr == 0x80000048u) {
    int in_exc = psx_get_in_exception();
    ++g_sentinel_reach_dirty;
    if (!in_exc) ++g_sentinel_reach_traps;
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    ctx->pc = 0;
    if (in_exc) {
      g_dirty_interp_active = saved_active;
      g_exec_phase = saved_phase;
      psx_exception_longjmp();
    }
    if (g_async_rfe_resume_pc) {
      ++g_async_rfe_fire_count;
      ctx->pc = g_async_rfe_resume_pc;
    }
    goto common_exit;
  }

  {
    const int in_text = psx_game_address_in_text(addr);
    const int dirty = dirty_ram_is_dirty(w);
    if (overlay_fp_enabled() && (w < 0x10000u || dirty) && overlay_loader_is_candidate(w)) {
      overlay_regs_snap(s_fp_snapshot, ctx);
      dirty_ram_insn_freeze_note(addr);
      fp_pending = 1;
    }
    if (overlay_loader_dispatch(ctx, addr)) {
      if (fp_pending) overlay_fp_log(addr, s_fp_snapshot, ctx, 1);
      goto common_exit;
    }

    if ((!dirty && !in_text) || w >= PSX_RAM_SIZE) {
      g_dirty_interp_active = saved_active;
      g_exec_phase = saved_phase;
      g_unsupported_seen = saved_unsupported;
      return 0;
    }
    if (w < 0x10000u || dirty) ++g_dirty_window_dispatches;

    // A misaligned entry is the guest's own fetch address error, taken where it jumped to.
    if (addr & 3) {
      raise_address_error(ctx, addr, addr, 4);
      goto common_exit;
    }

    g_unsupported_seen = 0;
    psx_mod_function_entry(ctx, addr);

    g_dirty_ram_dispatch_pc_bitmap[w >> 7] |= 1u << ((w >> 2) & 31);
    entry = pc_table_slot(addr, 1);
    if (entry) {
      ++entry->entries;
      if (addr != g_dirty_interp_chain_target) ++entry->new_entries;
    }
    g_dirty_interp_chain_target = 0;
    int block_dirty = dirty;

    if (s_entry_poll_on < 0) s_entry_poll_on = env_on_unless_zero("PSX_DIRTY_ENTRY_POLL");
    if (s_entry_poll_on) {
      ++s_interp_entry_poll;
      uint32_t sr = ctx->cop0[12];
      int deliverable =
          (i_stat & i_mask) != 0 && !psx_get_in_exception() && (sr & 1u) && (sr & 0x400u);
      if (deliverable || (s_interp_entry_poll & 63u) == 0) {
        ctx->pc = addr;
        g_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
        dirty_ram_ld_delay_flush(ctx);
        psx_check_interrupts_at(ctx, addr);
        if (ctx->pc == 0) {
          ctx->pc = addr;
        } else if (masked_ne(ctx->pc, addr)) {
          ++g_dirty_ram_blocks_run;
          g_dirty_interp_chain_target = ctx->pc;
          dirty_ram_ld_delay_flush(ctx);
          if (fp_pending) overlay_fp_log(addr, s_fp_snapshot, ctx, 0);
          goto common_exit;
        }
      }
    }

    uint32_t cur = addr;
    uint32_t page = w >> 12;
    uint32_t chain = 0;
    for (;;) {
      if (__builtin_expect(n >= 1000000u, 0)) {
        uint32_t cw = cur & 0x1FFFFFFFu;
        g_dirty_ram_last_unsupported_pc = cur;
        g_dirty_ram_last_unsupported_insn = fetch_word(cw);
        g_dirty_ram_last_unsupported_reason = "instruction guard";
        ++g_dirty_ram_guard_yields;
        ++g_dirty_ram_blocks_run;
        ctx->pc = cur;
        if (entry) entry->insns += 1000000u;
        g_dirty_interp_chain_target = cur;
        if (g_dirty_ram_insns_run - g_last_dirty_irq_pump_insns >= 4096u) {
          g_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
          dirty_ram_ld_delay_flush(ctx);
          uint32_t saved_safe = g_dirty_safe_resume_pc;
          int32_t saved_site = g_cosim_dirty_pump_site;
          g_dirty_safe_resume_pc = cur;
          g_cosim_dirty_pump_site = 4;
          psx_check_interrupts(ctx);
          g_dirty_safe_resume_pc = saved_safe;
          g_cosim_dirty_pump_site = saved_site;
          if (ctx->pc == 0) {
            ctx->pc = cur;
            ++g_async_rfe_fire_count;
          }
        }
        goto common_exit;
      }

      uint32_t word;
      uint32_t next;
      int res = -1;
      if (g_interp_quick && block_dirty && !in_text) {
        // A run of quick instructions counts them and makes their steps of this loop, but
        // for the last one where it says so.
        switch (run_quick(ctx, &cur, &n, w, return_addr, &page)) {
          case QR_NONE:
            break;
          case QR_SEQUENTIAL:
            next = cur;
            res = 0;
            goto stepped;
          case QR_TRANSFER:
            res = 1;
            goto stepped;
          case QR_AGAIN:
            continue;
          case QR_END_NO_CHAIN:
            chain = 0;
            goto end_block;
          case QR_END_CHAIN_PC:
            chain = ctx->pc;
            goto end_block;
          case QR_END_CHAIN:
            chain = cur;
            goto end_block;
          default:  // QR_CANDIDATE
            if (overlay_loader_dispatch(ctx, cur)) {
              ++g_dirty_ram_native_handoffs;
              chain = 0;
              goto end_block;
            }
            page = (cur & 0x1FFFFFFFu) >> 12;
            if ((n & 4095u) == 0) {
              debug_server_poll();
              debug_server_wait_if_paused();
            }
            continue;
        }
      }
      word = ram_word(cur & 0x1FFFFFFFu);
      if (g_interp_quick) {
        const DecodedInsn& d = decoded_quick(cur, word);
        if (d.kind != K_GENERAL) {
          QuickClock q;
          qc_load(q);
          if (d.kind < K_BEQ) {
            if (exec_quick(ctx, cur, d, q)) res = 0;
          } else if (exec_quick_branch(ctx, cur, d, q)) {
            res = 1;
          }
          qc_store(q);
        }
        next = cur + 4;
      }
      if (res < 0) res = exec_insn(ctx, cur, word, &next);

      if (__builtin_expect(g_unsupported_seen, 0)) {
        dirty_ram_ld_delay_flush(ctx);
        if (n == 0) {
          g_dirty_interp_active = saved_active;
          g_exec_phase = saved_phase;
          g_unsupported_seen = saved_unsupported;
          return 0;
        }
        record_last_unsupported(ctx, addr, n);
        ++g_dirty_ram_unsupported_midblock;
        ctx->pc = 0;
        if (fp_pending) overlay_fp_log(addr, s_fp_snapshot, ctx, 0);
        goto common_exit;
      }

      ++g_dirty_ram_insns_run;

      // An MTC0 to SR or Cause may have enabled a pending software interrupt.
      if (__builtin_expect((word & 0xFFE00000u) == 0x40800000u, 0)) {
        uint32_t rd = (word >> 11) & 31;
        uint32_t sr = ctx->cop0[12];
        if ((rd == 12 || rd == 13) && (sr & ctx->cop0[13] & 0x300u) && (sr & 1u)) {
          uint32_t resume = res ? ctx->pc : (next ? next : cur + 4);
          uint32_t saved_safe = g_dirty_safe_resume_pc;
          ctx->pc = resume;
          g_dirty_safe_resume_pc = resume;
          dirty_ram_ld_delay_flush(ctx);
          psx_check_interrupts(ctx);
          g_dirty_safe_resume_pc = saved_safe;
          if (ctx->pc == 0) ctx->pc = resume;
          if (!res && masked_ne(ctx->pc, resume)) res = 1;
        }
      }

      ++n;

    stepped:
      if (res) {
        if (g_psx_call_bail) {
          chain = 0;
          goto end_block;
        }
        if (g_rfe_escape_pending) psx_rfe_escape_check(ctx);
        uint32_t target = ctx->pc;
        if (target != 0) {
          irq_check_at(ctx, target, 1);
          if (g_psx_call_bail) {
            chain = 0;
            goto end_block;
          }
          if (masked_ne(ctx->pc, target)) {
            chain = ctx->pc;
            goto end_block;
          }
        }
        uint32_t tp = target & 0x1FFFFFFFu;
        if (w >= 0x10000u && target != 0 && target != return_addr && tp >= 0x10000u &&
            dirty_ram_is_dirty(tp)) {
          if (overlay_loader_is_candidate(target) && overlay_loader_dispatch(ctx, target)) {
            ++g_dirty_ram_native_handoffs;
            chain = 0;
            goto end_block;
          }
          if (in_text && interp_enter_compiled(ctx, target)) {
            ++g_dirty_ram_native_handoffs;
            chain = ctx->pc;
            goto end_block;
          }
          page = tp >> 12;
          block_dirty = 1;
          if ((n & 4095u) == 0) {
            debug_server_poll();
            debug_server_wait_if_paused();
          }
          cur = target;
          continue;
        }
        chain = target;
        goto end_block;
      }

      if (in_text && psx_game_text_native_ok_full(next) && interp_enter_compiled(ctx, next)) {
        ++g_dirty_ram_native_handoffs;
        chain = ctx->pc;
        goto end_block;
      }
      if (return_addr != 0 && next == return_addr) {
        irq_check_at(ctx, return_addr, 2);
        chain = (g_psx_call_bail || masked_ne(ctx->pc, return_addr)) ? ctx->pc : return_addr;
        goto end_block;
      }
      {
        uint32_t np = next & 0x1FFFFFFFu;
        if ((np >> 12) == page && block_dirty) {
          cur = next;
          continue;
        }
        if (dirty_ram_is_dirty(np)) {
          if ((np >> 12) != page) {
            page = np >> 12;
            block_dirty = 1;
          }
          cur = next;
          continue;
        }
        ctx->pc = next;
        int redirected = dirty_ram_pump_boundary(ctx, next, 3);
        chain = redirected ? ctx->pc : next;
        goto end_block;
      }
    }

  end_block:
    ++g_dirty_ram_blocks_run;
    if (entry) entry->insns += n;
    g_dirty_interp_chain_target = chain;
    dirty_ram_ld_delay_flush(ctx);
    if (fp_pending) overlay_fp_log(addr, s_fp_snapshot, ctx, 0);
  }

common_exit:
  routed_exit(ctx, addr);
  g_dirty_interp_active = saved_active;
  g_exec_phase = saved_phase;
  g_unsupported_seen = saved_unsupported;
  return 1;
}
