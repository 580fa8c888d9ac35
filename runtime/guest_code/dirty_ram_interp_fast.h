// The interpreter's quick path for the instructions that make up most guest code: ALU
// operations, multiply/divide, loads and stores, run from their decoded form (a compact
// operation code with the operands taken out of the word once) with the cycle step and the
// charge done inline. Each quick operation does exactly what the general executor does for
// that instruction, in the same order: the executed-word marks, the instruction-cache fetch,
// the overlap scoreboard and the clock, the bus operation, the register write.
//
// An instruction takes the general executor instead when the quick form could differ: a
// widescreen site at its address (or the automatic hooks that look at it), precise geometry
// on, a delayed load in flight, kernel code (whose loads land one instruction late), or a
// misaligned access. Site verdicts are decoded with the site tables' generation
// (g_ws_site_gen), so a new table decodes the instruction again.
//
// Runs of quick instructions take straight lines of plain ALU instructions as one group with
// a single cycle step (dirty_ram_interp_group.h).
//
// Included only by dirty_ram_interp_exec.cpp, after its interpreter state and decoding tables.
#pragma once

// Operation codes of the quick path; K_GENERAL runs the general executor.
enum : uint8_t {
  K_GENERAL = 0,
  K_SLL, K_SRL, K_SRA, K_SLLV, K_SRLV, K_SRAV,
  K_MFHI, K_MTHI, K_MFLO, K_MTLO, K_MULT, K_MULTU, K_DIV, K_DIVU,
  K_ADDU, K_SUBU, K_AND, K_OR, K_XOR, K_NOR, K_SLT, K_SLTU,
  K_ADDIU, K_SLTI, K_SLTIU, K_ANDI, K_ORI, K_XORI, K_LUI,
  K_LB, K_LH, K_LWL, K_LW, K_LBU, K_LHU, K_LWR,
  K_SB, K_SH, K_SWL, K_SW, K_SWR,
  // Branches and jumps without a link, whose delay slot may itself be quick.
  K_BEQ, K_BNE, K_BLEZ, K_BGTZ, K_BLTZ, K_BGEZ, K_J, K_JR,
};

// -> the quick operation code of word at addr, K_GENERAL where only the general executor
// gives the right result (see the header comment).
static uint8_t quick_kind(uint32_t addr, uint32_t word, const char* why) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (why || (addr & 3) || phys < 0x10000u || phys >= PSX_RAM_SIZE) return K_GENERAL;
  const uint32_t op = word >> 26, rs = (word >> 21) & 31, funct = word & 63;
  const uint32_t uimm = word & 0xFFFFu;
  // The immediate ALU operations (0x08..0x0F) and ADDU/OR are where the backdrop takeover looks.
  const int backdrop = psx_ws_auto_backdrop_on();
  const int auto_cull_imm = psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm);
  switch (op) {
    case 0x00:
      switch (funct) {
        case 0x00: return K_SLL;
        case 0x08: return K_JR;
        case 0x02: return K_SRL;
        case 0x03: return K_SRA;
        case 0x04: return K_SLLV;
        case 0x06: return K_SRLV;
        case 0x07: return K_SRAV;
        case 0x10: return K_MFHI;
        case 0x11: return K_MTHI;
        case 0x12: return K_MFLO;
        case 0x13: return K_MTLO;
        case 0x18: return K_MULT;
        case 0x19: return K_MULTU;
        case 0x1A: return K_DIV;
        case 0x1B: return K_DIVU;
        case 0x20: return K_ADDU;
        case 0x21: return backdrop ? K_GENERAL : K_ADDU;
        case 0x22:
        case 0x23: return (rs == 0 && psx_ws_is_cull_negsub_site(addr)) ? K_GENERAL : K_SUBU;
        case 0x24: return K_AND;
        case 0x25: return backdrop ? K_GENERAL : K_OR;
        case 0x26: return K_XOR;
        case 0x27: return K_NOR;
        case 0x2A:
          return (psx_ws_aspect_cone_site(nullptr, addr, word, 0, nullptr) ||
                  psx_ws_cull_keep_site(addr, word, 0, nullptr))
                     ? K_GENERAL
                     : K_SLT;
        case 0x2B: return psx_ws_cull_keep_site(addr, word, 0, nullptr) ? K_GENERAL : K_SLTU;
        default: return K_GENERAL;
      }
    case 0x01: {
      const uint32_t rt = (word >> 16) & 31;
      if (rt == 1) return K_BGEZ;
      // BLTZ is where the automatic cull detection looks.
      if (rt == 0) return psx_ws_auto_cull_on() ? K_GENERAL : K_BLTZ;
      return K_GENERAL;
    }
    case 0x02: return K_J;
    case 0x04: return K_BEQ;
    case 0x05: return K_BNE;
    case 0x06: return K_BLEZ;
    case 0x07: return K_BGTZ;
    case 0x08:
    case 0x09:
      if (backdrop || psx_ws_angle_site(addr, word, nullptr) || psx_ws_is_cull_bias_site(addr))
        return K_GENERAL;
      return K_ADDIU;
    case 0x0A:
      if (backdrop || psx_ws_aspect_cone_site(nullptr, addr, word, 0, nullptr) ||
          psx_ws_cull_keep_site(addr, word, 0, nullptr) || psx_ws_is_cull_depth_site(addr) ||
          psx_ws_is_cull_slti_lower_site(addr) || psx_ws_is_cull_slti_site(addr) || auto_cull_imm)
        return K_GENERAL;
      return K_SLTI;
    case 0x0B:
      if (backdrop || psx_ws_cull_keep_site(addr, word, 0, nullptr) ||
          psx_ws_is_cull_depth_site(addr) || psx_ws_is_cull_vxrange_site(addr) ||
          psx_ws_is_cull_range_site(addr) || auto_cull_imm)
        return K_GENERAL;
      return K_SLTIU;
    case 0x0C: return backdrop ? K_GENERAL : K_ANDI;
    case 0x0D: return backdrop ? K_GENERAL : K_ORI;
    case 0x0E: return backdrop ? K_GENERAL : K_XORI;
    case 0x0F:
      return (backdrop || psx_ws_is_signed_x_bound_site(addr, word)) ? K_GENERAL : K_LUI;
    case 0x20: return K_LB;
    case 0x21: return K_LH;
    case 0x22: return K_LWL;
    case 0x23:
      return (psx_ws_is_cull_plane_nx_site(addr) || psx_ws_is_cull_xclip_load_site(addr))
                 ? K_GENERAL
                 : K_LW;
    case 0x24: return K_LBU;
    case 0x25: return K_LHU;
    case 0x26: return K_LWR;
    case 0x28: return K_SB;
    case 0x29: return psx_ws_is_backdrop_site(addr) ? K_GENERAL : K_SH;
    case 0x2A: return K_SWL;
    case 0x2B: return K_SW;
    case 0x2E: return K_SWR;
    default: return K_GENERAL;
  }
}

// ---- Inline clock ----

// The batch of charged cycles and its limit, held here while quick instructions run and
// written back before anything else can see the clock (every call out of the quick path),
// read again after it. The switches the quick path obeys are read at the same points, as bits
// of one word: nothing it does inline can change them.
enum : uint32_t {
  QF_NOT_PLAIN = 1u << 0,   // lockstep replay, conservative stepping, device service or
                            // generated code: psx_cyc_charge's batch rules are not the ones below
  QF_HELD_LOAD = 1u << 1,   // a delayed load is in flight
  QF_PGXP = 1u << 2,        // precise geometry on
  QF_ICACHE_ON = 1u << 3,   // the instruction-cache model is on (and no replay)
  QF_ICACHE_ASK = 1u << 4,  // the model is undecided (and no replay)
  QF_DELAY_ON = 1u << 5,    // the load-delay model is on
  QF_DELAY_ASK = 1u << 6,   // the model is undecided
  QF_BUS_LOADS = 1u << 7,   // word and half loads take the bus path (lockstep, shard recording)
  QF_BUS_BYTES = 1u << 8,   // byte loads take the bus path (also replay, a DMA, the poll proof)
};

struct QuickClock {
  uint32_t batch, limit;
  uint32_t flags;  // QF_*
  uint32_t insns;  // instructions run, not yet added to g_dirty_ram_insns_run
};

static inline __attribute__((always_inline)) void qc_load(QuickClock& q) {
  q.insns = 0;
  q.batch = g_psx_cyc_batch;
  q.limit = g_psx_cyc_batch_limit;
  uint32_t f = 0;
  if ((uint32_t)(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) |
      (uint32_t)(g_psx_cyc_bb_defer > 0))
    f |= QF_NOT_PLAIN;
  if (s_ld_pend_armed) f |= QF_HELD_LOAD;
  if (g_pgxp_active) f |= QF_PGXP;
  if (!g_ls_replay_active || psx_icache_shadow_replaying()) {
    if (g_psx_icache_active > 0) f |= QF_ICACHE_ON;
    if (g_psx_icache_active < 0) f |= QF_ICACHE_ASK;
  }
  if (g_psx_load_delay > 0) f |= QF_DELAY_ON;
  if (g_psx_load_delay < 0) f |= QF_DELAY_ASK;
  if (g_ls_mode | g_ds_recording) f |= QF_BUS_LOADS;
  if ((g_ls_mode | g_ls_replay_active | g_ds_recording | (int32_t)(g_dma_exec_depth > 0) |
       (int32_t)(g_psx_poll_proof_cycles != 0)))
    f |= QF_BUS_BYTES;
  q.flags = f;
}

static inline __attribute__((always_inline)) void qc_store(QuickClock& q) {
  g_psx_cyc_batch = q.batch;
  g_psx_cyc_batch_limit = q.limit;
  g_dirty_ram_insns_run += q.insns;
  g_dirty_ram_quick_insns += q.insns;
  q.insns = 0;
}

// psx_cyc_charge outside generated code, with its common cases (the batch open and below its
// limit, or opening) done here; everything else is the real function.
static inline __attribute__((always_inline)) void quick_charge(QuickClock& q, uint32_t n) {
  const uint32_t b = q.batch, s = b + n;
  if (__builtin_expect(!(q.flags & QF_NOT_PLAIN) && s >= b, 1)) {
    if (b != 0) {
      if (__builtin_expect(s < q.limit, 1)) {
        q.batch = s;
        return;
      }
    } else {
      // An empty batch opens with its limit: 64 cycles, never past the next device service.
      uint32_t limit = 1;
      if (psx_next_service_cycle > psx_cycle_count) {
        const uint64_t d = psx_next_service_cycle - psx_cycle_count;
        limit = d < 64 ? (uint32_t)d : 64;
      }
      if (__builtin_expect(n < limit, 1)) {
        q.limit = limit;
        q.batch = n;
        return;
      }
    }
  }
  qc_store(q);
  psx_cyc_charge(n);
  qc_load(q);
}

// Calls out of the quick path see the clock and the instruction count as they stand and leave
// them to be read again.
#define QUICK_OUT(q, call) \
  do {                     \
    qc_store(q);           \
    call;                  \
    qc_load(q);            \
  } while (0)

// The scoreboard clears of a decoded instruction (its registers, r0 left out). Call with the
// pending load target already read: an unused clear lands on it.
static inline __attribute__((always_inline)) void quick_clear(CPUState* ctx, const DecodedInsn& d) {
  uint8_t* base = reinterpret_cast<uint8_t*>(ctx);
  base[d.clear[0]] = 0;
  base[d.clear[1]] = 0;
  base[d.clear[2]] = 0;
}

// psx_cyc_step with the quick charge, for the decoded instruction d.
static inline __attribute__((always_inline)) void quick_step(CPUState* ctx, const DecodedInsn& d,
                                                             QuickClock& q) {
  const uint8_t slot = ctx->cur_slot;
  if (ctx->scoreboard[slot] > 0)
    --ctx->scoreboard[slot];
  else
    quick_charge(q, 1);
  const uint8_t t = ctx->pending_load_target;
  quick_clear(ctx, d);
  ctx->scoreboard[t] = (uint8_t)ctx->pending_load_credit;
  ctx->last_load_target = t;
  // Written only when it changes (no load was pending, t = 32, most of the time): merged with
  // the store before, the byte writes cost more than the test.
  if (t & 31) ctx->cur_slot |= t & 31;
  ctx->pending_load_target = 32;
}

// psx_cyc_load_step_full with the quick charge.
static inline __attribute__((always_inline)) void quick_load_step(CPUState* ctx, uint32_t dest_reg,
                                                                  const DecodedInsn& d,
                                                                  QuickClock& q) {
  const uint8_t slot = ctx->cur_slot;
  if (ctx->scoreboard[slot] > 0)
    --ctx->scoreboard[slot];
  else
    quick_charge(q, 1);
  const uint8_t p = ctx->pending_load_target;
  quick_clear(ctx, d);
  const uint8_t t = (p == dest_reg) ? 0 : p;
  ctx->scoreboard[t] = (uint8_t)ctx->pending_load_credit;
  ctx->last_load_target = t;
  ctx->scoreboard[(t & 31) | ctx->cur_slot] = 0;
  ctx->cur_slot = 0;
  ctx->pending_load_target = 32;
  ctx->pending_load_credit = 5;
  quick_charge(q, 5u | ((ctx->last_load_target >> 4) & 2u));
  ctx->pending_load_target = (uint8_t)dest_reg;
}

// ---- Loads: the conditions of psx_cyc_load_word / _half / _byte_ram, with the quick step ----

// A load served from main RAM here: the load-delay question where it must be asked, then the
// load's own step.
static inline __attribute__((always_inline)) void quick_ram_load_step(CPUState* ctx,
                                                                      uint32_t dest_reg,
                                                                      const DecodedInsn& d,
                                                                      QuickClock& q) {
  if (q.flags & QF_DELAY_ASK) QUICK_OUT(q, psx_load_delay_enabled());
  if (q.flags & (QF_DELAY_ON | QF_DELAY_ASK)) quick_load_step(ctx, dest_reg, d, q);
}

static inline __attribute__((always_inline)) uint32_t quick_load_word(CPUState* ctx, uint32_t addr,
                                                                      uint32_t dest_reg,
                                                                      const DecodedInsn& d,
                                                                      QuickClock& q) {
  if ((q.flags & QF_BUS_LOADS) || (addr & 0x1F800000u) || (addr & 0x1FFFFFu) > 0x1FFFFCu)
  {
    uint32_t v;
    QUICK_OUT(q, v = psx_cyc_load_word_slow(ctx, addr, dest_reg, 1u << d.rs));
    return v;
  }
  quick_ram_load_step(ctx, dest_reg, d, q);
  const uint8_t* p = g_psx_ram + (addr & 0x1FFFFFu);
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline __attribute__((always_inline)) uint16_t quick_load_half(CPUState* ctx, uint32_t addr,
                                                                      uint32_t dest_reg,
                                                                      const DecodedInsn& d,
                                                                      QuickClock& q) {
  if ((q.flags & QF_BUS_LOADS) || (addr & 0x1F800000u) || (addr & 0x1FFFFFu) > 0x1FFFFEu)
  {
    uint16_t v;
    QUICK_OUT(q, v = psx_cyc_load_half_slow(ctx, addr, dest_reg, 1u << d.rs));
    return v;
  }
  quick_ram_load_step(ctx, dest_reg, d, q);
  const uint8_t* p = g_psx_ram + (addr & 0x1FFFFFu);
  return (uint16_t)(p[0] | (p[1] << 8));
}

static inline __attribute__((always_inline)) uint8_t quick_load_byte(CPUState* ctx, uint32_t addr,
                                                                     uint32_t dest_reg,
                                                                     const DecodedInsn& d,
                                                                     QuickClock& q) {
  if ((q.flags & QF_BUS_BYTES) || (addr & 0x1F800000u) || addr >= 0xC0000000u)
  {
    uint8_t v;
    QUICK_OUT(q, v = psx_cyc_load_byte(ctx, addr, dest_reg, 1u << d.rs));
    return v;
  }
  quick_ram_load_step(ctx, dest_reg, d, q);
  return g_psx_ram[addr & 0x1FFFFFu];
}

// ---- One quick instruction ----

// The executed-word mark of the decoded instruction d (and of its page).
static inline __attribute__((always_inline)) void quick_mark(const DecodedInsn& d) {
  const uint32_t wi = d.mark_index;
  if (!(g_dirty_ram_exec_pc_bitmap[wi] & d.mark_bit)) {
    g_dirty_ram_exec_pc_bitmap[wi] |= d.mark_bit;
    const uint32_t page = wi >> 5;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
  }
}

// Runs the decoded instruction d at addr when the quick path may: returns 1 (the guest goes on
// at addr + 4), or 0 having done nothing, for the general executor.
static inline __attribute__((always_inline)) int exec_quick(CPUState* ctx, uint32_t addr,
                                                            const DecodedInsn& d, QuickClock& q) {
  const uint32_t kind = d.kind;
  if (kind == K_GENERAL || (q.flags & (QF_HELD_LOAD | QF_PGXP))) return 0;
  uint32_t* r = ctx->gpr;
  const uint32_t rs = d.rs, rt = d.rt, rd = d.rd, imm = d.imm;
  // Misaligned accesses raise the guest's exception: the general executor does that.
  uint32_t ea = 0;
  if (kind >= K_LB) {
    ea = r[rs] + imm;
    if (ea & d.align) return 0;
  }

  quick_mark(d);
  {
    if (q.flags & QF_ICACHE_ASK)
      QUICK_OUT(q, psx_icache_fetch(ctx, addr));
    else if ((q.flags & QF_ICACHE_ON) && g_psx_icache_tv[(addr & 0xFFCu) >> 2] != addr)
      QUICK_OUT(q, psx_icache_fetch_miss(ctx, addr));
  }
  if (d.steps) quick_step(ctx, d, q);

  const uint32_t a = r[rs], b = r[rt];
  switch (kind) {
    case K_SLL: r[rd] = b << imm; break;
    case K_SRL: r[rd] = b >> imm; break;
    case K_SRA: r[rd] = (uint32_t)((int32_t)b >> imm); break;
    case K_SLLV: r[rd] = b << (a & 31); break;
    case K_SRLV: r[rd] = b >> (a & 31); break;
    case K_SRAV: r[rd] = (uint32_t)((int32_t)b >> (a & 31)); break;
    case K_MFHI:
      QUICK_OUT(q, psx_muldiv_stall(ctx));
      r[rd] = ctx->hi;
      break;
    case K_MTHI: ctx->hi = a; break;
    case K_MFLO:
      QUICK_OUT(q, psx_muldiv_stall(ctx));
      r[rd] = ctx->lo;
      break;
    case K_MTLO: ctx->lo = a; break;
    case K_MULT: {
      const int64_t p = (int64_t)(int32_t)a * (int64_t)(int32_t)b;
      ctx->lo = (uint32_t)p;
      ctx->hi = (uint32_t)((uint64_t)p >> 32);
      QUICK_OUT(q, psx_muldiv_set(ctx, psx_mult_latency_s((int32_t)a)));
      break;
    }
    case K_MULTU: {
      const uint64_t p = (uint64_t)a * (uint64_t)b;
      ctx->lo = (uint32_t)p;
      ctx->hi = (uint32_t)(p >> 32);
      QUICK_OUT(q, psx_muldiv_set(ctx, psx_mult_latency_u(a)));
      break;
    }
    case K_DIV:
      mips_div(ctx, a, b);
      QUICK_OUT(q, psx_muldiv_set(ctx, 37));
      break;
    case K_DIVU:
      mips_divu(ctx, a, b);
      QUICK_OUT(q, psx_muldiv_set(ctx, 37));
      break;
    case K_ADDU: r[rd] = a + b; break;
    case K_SUBU: r[rd] = a - b; break;
    case K_AND: r[rd] = a & b; break;
    case K_OR: r[rd] = a | b; break;
    case K_XOR: r[rd] = a ^ b; break;
    case K_NOR: r[rd] = ~(a | b); break;
    case K_SLT: r[rd] = (int32_t)a < (int32_t)b; break;
    case K_SLTU: r[rd] = a < b; break;
    case K_ADDIU: r[rt] = a + imm; break;
    case K_SLTI: r[rt] = (int32_t)a < (int32_t)imm; break;
    case K_SLTIU: r[rt] = a < imm; break;
    case K_ANDI: r[rt] = a & imm; break;
    case K_ORI: r[rt] = a | imm; break;
    case K_XORI: r[rt] = a ^ imm; break;
    case K_LUI: r[rt] = imm; break;
    case K_LB: r[rt] = (uint32_t)(int32_t)(int8_t)quick_load_byte(ctx, ea, rt, d, q); break;
    case K_LBU: r[rt] = quick_load_byte(ctx, ea, rt, d, q); break;
    case K_LH: r[rt] = (uint32_t)(int32_t)(int16_t)quick_load_half(ctx, ea, rt, d, q); break;
    case K_LHU: r[rt] = quick_load_half(ctx, ea, rt, d, q); break;
    case K_LW: r[rt] = quick_load_word(ctx, ea, rt, d, q); break;
    case K_LWL: {
      const uint32_t w = quick_load_word(ctx, ea & ~3u, rt, d, q);
      switch (ea & 3) {
        case 0: r[rt] = (w << 24) | (b & 0x00FFFFFFu); break;
        case 1: r[rt] = (w << 16) | (b & 0x0000FFFFu); break;
        case 2: r[rt] = (w << 8) | (b & 0x000000FFu); break;
        default: r[rt] = w; break;
      }
      break;
    }
    case K_LWR: {
      const uint32_t w = quick_load_word(ctx, ea & ~3u, rt, d, q);
      switch (ea & 3) {
        case 0: r[rt] = w; break;
        case 1: r[rt] = (w >> 8) | (b & 0xFF000000u); break;
        case 2: r[rt] = (w >> 16) | (b & 0xFFFF0000u); break;
        default: r[rt] = (w >> 24) | (b & 0xFFFFFF00u); break;
      }
      break;
    }
    case K_SB:
      g_debug_last_store_pc = addr;
      QUICK_OUT(q, ctx->write_byte(ea, b & 0xFFu));
      break;
    case K_SH:
      g_debug_last_store_pc = addr;
      QUICK_OUT(q, ctx->write_half(ea, b & 0xFFFFu));
      break;
    case K_SW:
      g_debug_last_store_pc = addr;
      QUICK_OUT(q, ctx->write_word(ea, b));
      break;
    case K_SWL:
      g_debug_last_store_pc = addr;
      QUICK_OUT(q, psx_swl(ctx, ea, b));
      break;
    case K_SWR:
      g_debug_last_store_pc = addr;
      QUICK_OUT(q, psx_swr(ctx, ea, b));
      break;
  }
  r[0] = 0;
  return 1;
}

// A delay slot's quick instruction: one copy out of line keeps the runs' loop small.
static __attribute__((noinline)) int exec_quick_slot(CPUState* ctx, uint32_t addr,
                                                     const DecodedInsn& d, QuickClock& q) {
  return exec_quick(ctx, addr, d, q);
}

// Runs the decoded branch or jump d at addr and its delay slot when the quick path may:
// returns 1 with pc = where the guest goes on (the target, the instruction after the slot, or
// where the slot sent it), or 0 having done nothing, for the general executor.
static inline __attribute__((always_inline)) int exec_quick_branch(CPUState* ctx, uint32_t addr,
                                                                   const DecodedInsn& d,
                                                                   QuickClock& q) {
  if (q.flags & QF_HELD_LOAD) return 0;
  const uint32_t* r = ctx->gpr;
  const uint32_t a = r[d.rs], b = r[d.rt];
  const uint32_t kind = d.kind;
  if (kind == K_JR && (a & 3)) return 0;  // the general executor raises the address error

  quick_mark(d);
  {
    if (q.flags & QF_ICACHE_ASK)
      QUICK_OUT(q, psx_icache_fetch(ctx, addr));
    else if ((q.flags & QF_ICACHE_ON) && g_psx_icache_tv[(addr & 0xFFCu) >> 2] != addr)
      QUICK_OUT(q, psx_icache_fetch_miss(ctx, addr));
  }
  quick_step(ctx, d, q);

  int taken;
  uint32_t target = addr + 4 + (d.imm << 2);
  switch (kind) {
    case K_BEQ: taken = a == b; break;
    case K_BNE: taken = a != b; break;
    case K_BLEZ: taken = (int32_t)a <= 0; break;
    case K_BGTZ: taken = (int32_t)a > 0; break;
    case K_BLTZ: taken = (int32_t)a < 0; break;
    case K_BGEZ: taken = (int32_t)a >= 0; break;
    case K_J:
      taken = 1;
      target = ((addr + 4) & 0xF0000000u) | ((d.word & 0x3FFFFFFu) << 2);
      break;
    default:  // K_JR
      taken = 1;
      target = a;
      break;
  }
  const uint32_t dest = taken ? target : addr + 8;

  const uint32_t slot = addr + 4;
  const DecodedInsn& sd = decoded_quick(slot, ram_word(slot & 0x1FFFFFFFu));
  if (sd.kind != K_GENERAL && sd.kind < K_BEQ && g_interp_quick && exec_quick_slot(ctx, slot, sd, q)) {
    ++q.insns;
  } else {
    int took;
    QUICK_OUT(q, took = run_slot(ctx, addr, dest));
    if (took) return 1;
  }
  ctx->pc = dest;
  return 1;
}

// Straight-line groups, which the runs below start where they can.
#include "runtime/guest_code/dirty_ram_interp_group.h"

// The dispatch's interrupt check at target (irq_check_at) after a control transfer, with the
// check's two common outcomes decided here by the inline check of generated code itself
// (psx_check_interrupts_fast_tail_unwatched): nothing pending with idle skip off, or something
// pending that SR masks. Either counts and ends the check as the full one would; everything else,
// and a delayed load in flight, takes irq_check_at.
// -> 1 when the check ended in one of those outcomes and the batch it committed first
// could not reach a device service: nothing outside the guest's registers can have changed.
static inline __attribute__((always_inline)) int quick_irq_check_at(CPUState* ctx,
                                                                    uint32_t target) {
  g_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  ctx->pc = target;
  if (psx_interrupts_checked_at_current_cycle(target)) return 0;
  if (__builtin_expect(!s_ld_pend_armed, 1)) {
    const int quiet = psx_next_service_cycle != 0 &&
                      psx_cycle_count + g_psx_cyc_batch < psx_next_service_cycle;
    psx_cyc_batch_flush();
    if (psx_check_interrupts_fast_tail_unwatched(ctx)) return quiet;
  }
  irq_check_at(ctx, target, 1);
  return 0;
}

// How a run of quick instructions (run_quick) ended.
enum QuickRunEnd : int {
  QR_NONE = 0,     // nothing ran: the instruction at *cur is the general executor's
  QR_SEQUENTIAL,   // the last instruction went on to *cur: finish its step of the dispatch
  QR_TRANSFER,     // the last was a branch or jump, pc set: finish its step of the dispatch
  QR_AGAIN,        // the block goes on at *cur, its step finished: back to the loop's top
  QR_END_NO_CHAIN, // a call bail started at the check: the block ends, chain 0
  QR_END_CHAIN_PC, // the check redirected the guest: the block ends, chain = pc
  QR_END_CHAIN,    // the target is not code to interpret here: the block ends, chain = *cur
  QR_CANDIDATE,    // the target may be an overlay entry: the dispatch decides from *cur on
};

// Quick instructions from *cur on, stepped exactly as the block dispatch steps them on code
// that must be interpreted (the dispatch's entry w, its return address, the page of *cur).
// Each instruction is counted (g_dirty_ram_insns_run and *n). After a sequential instruction
// the run goes on while the next one is in the same page and is not the return address; after
// a branch or jump it makes the dispatch's interrupt check at the target and goes on there
// when the target is interpreted code. It stops before *n reaches 1,000,000 (the dispatch's
// instruction guard). *cur and *page follow the run.
static __attribute__((noinline)) int run_quick(CPUState* ctx, uint32_t* cur_io, uint32_t* n,
                                               uint32_t w, uint32_t return_addr,
                                               uint32_t* page_io) {
  const uint8_t* const ram = g_psx_ram;  // the word fetch of ram_word
  uint32_t cur = *cur_io, page = *page_io, count = *n;
  int progressed = 0;
  int end;
  QuickClock q;
  qc_load(q);
  int held = 1;  // q is the clock (else the globals are)
  // A loop that is one group: the group last run whole from the start of the code the last
  // transfer entered (looped = 1), that transfer's target and the dirty-RAM generation its
  // tests were made at. Going round again with nothing run in between but the group itself
  // and quiet checks (no call out of the quick path, no device service, no debugger poll),
  // nothing those tests and the group's own checks look at can have changed: the target is
  // still interpreted code and no overlay entry, and the group's words and cache tags are
  // the ones it last ran with.
  uint32_t seg_start = 1, seg_gen = 0;  // 1: no target (instruction addresses are aligned)
  const DecodedInsn* loop_d = nullptr;
  int looped = 0, known = 0;
  for (;;) {
    if (count >= 1000000u) {
      end = progressed ? QR_AGAIN : QR_NONE;
      break;
    }
    const DecodedInsn* dp;
    if (known) {
      dp = loop_d;
    } else {
      const uint8_t* const wp = ram + (cur & 0x1FFFFCu);
      const uint32_t word = (uint32_t)wp[0] | ((uint32_t)wp[1] << 8) | ((uint32_t)wp[2] << 16) |
                            ((uint32_t)wp[3] << 24);
      dp = &decoded_quick(cur, word);
    }
    const DecodedInsn& d = *dp;
    const uint32_t kind = d.kind;
    if (kind == K_GENERAL) {
      end = progressed ? QR_AGAIN : QR_NONE;
      break;
    }
    if (d.grp != 1 && g_interp_groups) {
      uint32_t counted = 0;
      const uint32_t ran = run_group(ctx, cur, d, q, count, return_addr, &counted, known);
      known = 0;
      if (ran) {
        q.insns += ran;
        count += counted;
        progressed = 1;
        if (counted != ran) {  // it ended with a branch and its slot
          looped = cur == seg_start;
          loop_d = &d;
          goto transferred;
        }
        cur += 4 * ran;
        if (cur == return_addr || ((cur & 0x1FFFFFFFu) >> 12) != page) {
          end = QR_SEQUENTIAL;
          break;
        }
        continue;
      }
    }
    if (kind < K_BEQ) {
      if (!exec_quick(ctx, cur, d, q)) {
        end = progressed ? QR_AGAIN : QR_NONE;
        break;
      }
      ++q.insns;
      ++count;
      progressed = 1;
      cur += 4;
      if (cur == return_addr || ((cur & 0x1FFFFFFFu) >> 12) != page) {
        end = QR_SEQUENTIAL;
        break;
      }
      continue;
    }
    if (!exec_quick_branch(ctx, cur, d, q)) {
      end = progressed ? QR_AGAIN : QR_NONE;
      break;
    }
    ++q.insns;
    ++count;
    progressed = 1;
    looped = 0;
  transferred:
    // The dispatch's step after a control transfer, for its common outcomes.
    qc_store(q);
    held = 0;
    const uint32_t target = ctx->pc;
    if (g_psx_call_bail || g_rfe_escape_pending || target == 0) {
      end = QR_TRANSFER;
      break;
    }
    const int quiet = quick_irq_check_at(ctx, target);
    if (g_psx_call_bail) {
      end = QR_END_NO_CHAIN;
      break;
    }
    if (masked_ne(ctx->pc, target)) {
      end = QR_END_CHAIN_PC;
      break;
    }
    const uint32_t tp = target & 0x1FFFFFFFu;
    cur = target;
    if (looped && quiet && target == seg_start && g_dirty_ram_code_gen == seg_gen) {
      known = 1;
    } else {
      if (!(w >= 0x10000u && target != return_addr && tp >= 0x10000u && dirty_ram_is_dirty(tp))) {
        end = QR_END_CHAIN;
        break;
      }
      if (overlay_loader_is_candidate(target)) {
        end = QR_CANDIDATE;
        break;
      }
      seg_start = target;
      seg_gen = g_dirty_ram_code_gen;
    }
    page = tp >> 12;
    if ((count & 4095u) == 0) {
      debug_server_poll();
      debug_server_wait_if_paused();
      known = 0;
      seg_start = 1;
    }
    if (quiet && known) {
      // Only the check's commit of the batch changed what q holds.
      q.batch = g_psx_cyc_batch;
      q.limit = g_psx_cyc_batch_limit;
    } else {
      qc_load(q);
    }
    held = 1;
  }
  if (held) qc_store(q);
  *n = count;
  *cur_io = cur;
  *page_io = page;
  return end;
}
