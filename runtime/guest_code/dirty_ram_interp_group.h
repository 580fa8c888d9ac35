// Straight-line groups of the quick path: a run of up to 30 plain ALU instructions (no
// memory access, no multiply/divide, no call out of the quick path), possibly led by one load
// from RAM and closed by a branch or jump without a link whose delay slot is another such
// instruction, decoded once into a group kept per start address, and run with one cycle step
// for the plain instructions, worked out in closed form. A leading load makes its own step
// first, exactly as on its own; when that step commits cycles (so that a device service may
// have run) or the rest cannot run as a group, the load alone has run.
//
// A group's steps are the same as its instructions' steps one after the other:
//   - no load pending: the credit c of the current slot s pays for the steps up to and
//     including the first one that touches s's register (all of them when none does), at
//     most c of them; that touch ends the credit;
//   - the group opens in a load's delay slot (current slot 0 without credit): the first step
//     costs a cycle and retires the load, whose credit then pays in the same way for the
//     following steps up to the first one that touches the loaded register.
// Every other register a step touches ends its credit. The cycles are charged only where the
// charges one by one would have stayed inside the open batch (or opened one and stayed below
// its limit): then no commit, and so no device service, falls inside the group, and the
// clock, the batch and its limit come out exactly as one by one. Everywhere else (a commit
// due, the other load states, an instruction-cache tag that does not match, the return
// address or the instruction guard inside the group) the group does nothing and the
// instructions run one at a time.
//
// A group serves while the RAM words at its address are the words it was decoded from and
// the site tables have the generation it was decoded with.
//
// Included only by dirty_ram_interp_fast.h, before the runs that use it.
#pragma once

int32_t g_interp_groups = 1;
uint64_t g_dirty_ram_group_insns = 0;

// At most 32 words with a branch and its slot: the executed-word marks span two bitmap words.
static constexpr uint32_t k_group_max = 30;
static constexpr uint32_t k_group_entries = 1u << 11;

struct GroupOp {
  uint8_t kind;  // quick operation code, K_GENERAL: writes r0 only (nothing to do)
  uint8_t rs, rt, dst;
  uint32_t imm;
};

struct QuickGroup {
  uint32_t key;  // start address | 1 (0 never matches)
  uint32_t gen;  // g_ws_site_gen when decoded
  uint32_t n;    // instructions, 2..k_group_max + 2
  uint32_t alu;  // of those, the ones before the branch, the load included (n - 2 or n)
  uint32_t branch;  // 1: ends with a branch or jump and its delay slot
  uint32_t lead;    // 1: starts with a load (ops[0]), outside the closed form
  uint32_t all;  // registers the closed-form steps touch (r0 left out)
  uint32_t mark_i0, mark_b0, mark_i1, mark_b1;  // their executed-word marks: words and bits
  uint32_t touch[32];  // per register: bit i set when instruction i touches it (not the load)
  uint32_t words[k_group_max + 2];
  GroupOp ops[k_group_max + 2];
};

static QuickGroup s_groups[k_group_entries];

static inline int group_member(uint32_t kind) {
  return (kind >= K_SLL && kind <= K_SRAV) || (kind >= K_ADDU && kind <= K_LUI);
}

// Decodes the group at addr into g: 0 when fewer than two instructions qualify.
static __attribute__((noinline)) int group_build(uint32_t addr, QuickGroup& g) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  const uint32_t page = phys >> 12;
  uint32_t n = 0, all = 0;
  memset(g.touch, 0, sizeof g.touch);
  g.lead = 0;
  {
    const DecodedInsn& e = decoded_quick(addr, ram_word(phys));
    const uint32_t k = e.kind;
    if (k == K_LB || k == K_LBU || k == K_LH || k == K_LHU || k == K_LW) {
      GroupOp& op = g.ops[0];
      op.kind = (uint8_t)k;
      op.rs = e.rs;
      op.rt = e.rt;
      op.dst = e.rt;
      op.imm = e.imm;
      g.words[0] = e.word;
      g.lead = 1;
      n = 1;
    }
  }
  for (; n < k_group_max; ++n) {
    const uint32_t a = addr + 4 * n;
    if (((a & 0x1FFFFFFFu) >> 12) != page) break;
    const uint32_t word = ram_word(a & 0x1FFFFFFFu);
    const DecodedInsn& e = decoded_quick(a, word);
    if (!group_member(e.kind) || !e.steps) break;
    const uint32_t regs = e.regs & ~1u;
    all |= regs;
    for (uint32_t m = regs; m; m &= m - 1) g.touch[__builtin_ctz(m)] |= 1u << n;
    GroupOp& op = g.ops[n];
    const uint32_t dst = e.kind >= K_ADDIU ? e.rt : e.rd;
    op.kind = dst ? e.kind : (uint8_t)K_GENERAL;
    op.rs = e.rs;
    op.rt = e.rt;
    op.dst = (uint8_t)dst;
    op.imm = e.imm;
    g.words[n] = word;
  }
  g.alu = n;
  g.branch = 0;
  // A branch in the same page as its slot, the slot a plain instruction: both join.
  {
    const uint32_t a = addr + 4 * n;
    const uint32_t pa = a & 0x1FFFFFFFu;
    if ((pa >> 12) == page && (((pa + 4) >> 12) == page)) {
      const uint32_t bw = ram_word(pa), sw = ram_word(pa + 4);
      const DecodedInsn& b = decoded_quick(a, bw);
      const uint32_t bkind = b.kind;
      const uint32_t bregs = b.regs & ~1u;
      const uint8_t brs = b.rs, brt = b.rt;
      const uint32_t bimm = b.imm;
      const DecodedInsn& sl = decoded_quick(a + 4, sw);
      if (bkind >= K_BEQ && group_member(sl.kind) && sl.steps) {
        const uint32_t sregs = sl.regs & ~1u;
        all |= bregs | sregs;
        for (uint32_t m = bregs; m; m &= m - 1) g.touch[__builtin_ctz(m)] |= 1u << n;
        for (uint32_t m = sregs; m; m &= m - 1) g.touch[__builtin_ctz(m)] |= 1u << (n + 1);
        GroupOp& bo = g.ops[n];
        bo.kind = (uint8_t)bkind;
        bo.rs = brs;
        bo.rt = brt;
        bo.dst = 0;
        // J keeps its 26-bit target field, the others their word offset.
        bo.imm = bkind == K_J ? (bw & 0x3FFFFFFu) : bimm;
        GroupOp& so = g.ops[n + 1];
        const uint32_t dst = sl.kind >= K_ADDIU ? sl.rt : sl.rd;
        so.kind = dst ? sl.kind : (uint8_t)K_GENERAL;
        so.rs = sl.rs;
        so.rt = sl.rt;
        so.dst = (uint8_t)dst;
        so.imm = sl.imm;
        g.words[n] = bw;
        g.words[n + 1] = sw;
        g.branch = 1;
        n += 2;
      }
    }
  }
  if (n < 2) {
    g.key = 0;
    return 0;
  }
  g.n = n;
  g.all = all;
  const uint32_t first = phys + 4 * g.lead, last = phys + 4 * (n - 1);
  const uint32_t i0 = (first >> 7) & 0x3FFFu, i1 = (last >> 7) & 0x3FFFu;
  const uint32_t f = (first >> 2) & 31, l = (last >> 2) & 31;
  if (i0 == i1) {
    g.mark_i0 = g.mark_i1 = i0;
    g.mark_b0 = (l == 31 ? 0xFFFFFFFFu : ((1u << (l + 1)) - 1)) & ~((1u << f) - 1);
    g.mark_b1 = 0;
  } else {
    g.mark_i0 = i0;
    g.mark_b0 = ~((1u << f) - 1);
    g.mark_i1 = i1;
    g.mark_b1 = l == 31 ? 0xFFFFFFFFu : ((1u << (l + 1)) - 1);
  }
  g.key = addr | 1u;
  g.gen = g_ws_site_gen;
  return 1;
}

// -> 1 when the RAM words at code are still the group's words (its first word, already
// matched by the decoded instruction, is compared again: groups are short), with *tags_ok
// = 1 when every instruction-cache tag of the group matches its address. The tags stay as
// they are while the group runs: only a fetch that misses, a reset and the verifier's shadow
// runs change them, and none of those happens inside a group.
static inline __attribute__((always_inline)) int group_words_match(const uint8_t* code,
                                                                   const QuickGroup& g,
                                                                   uint32_t addr,
                                                                   int* tags_ok) {
  uint32_t diff = 0, tags = 0;
  for (uint32_t i = 0; i < g.n; ++i) {
    uint32_t w;
    memcpy(&w, code + 4 * i, 4);
    diff |= w ^ g.words[i];
    const uint32_t a = addr + 4 * i;
    tags |= g_psx_icache_tv[(a & 0xFFCu) >> 2] ^ a;
  }
  *tags_ok = tags == 0;
  return diff == 0;
}

// Alu operation o on the registers r: its result, or the register left alone when it writes
// r0 only.
static inline __attribute__((always_inline)) void group_op(uint32_t* r, const GroupOp& o) {
  const uint32_t a = r[o.rs], b = r[o.rt], imm = o.imm;
  uint32_t v;
  switch (o.kind) {
    case K_SLL: v = b << imm; break;
    case K_SRL: v = b >> imm; break;
    case K_SRA: v = (uint32_t)((int32_t)b >> imm); break;
    case K_SLLV: v = b << (a & 31); break;
    case K_SRLV: v = b >> (a & 31); break;
    case K_SRAV: v = (uint32_t)((int32_t)b >> (a & 31)); break;
    case K_ADDU: v = a + b; break;
    case K_SUBU: v = a - b; break;
    case K_AND: v = a & b; break;
    case K_OR: v = a | b; break;
    case K_XOR: v = a ^ b; break;
    case K_NOR: v = ~(a | b); break;
    case K_SLT: v = (int32_t)a < (int32_t)b; break;
    case K_SLTU: v = a < b; break;
    case K_ADDIU: v = a + imm; break;
    case K_SLTI: v = (int32_t)a < (int32_t)imm; break;
    case K_SLTIU: v = a < imm; break;
    case K_ANDI: v = a & imm; break;
    case K_ORI: v = a | imm; break;
    case K_XORI: v = a ^ imm; break;
    case K_LUI: v = imm; break;
    default: return;  // writes r0
  }
  r[o.dst] = v;
}

// -> 1 when the group's instructions after its load may run as a group now: the quick path's
// switches allow it, no register jump to a misaligned address.
static inline __attribute__((always_inline)) int group_rest_ok(const CPUState* ctx,
                                                               const QuickGroup& g,
                                                               const QuickClock& q) {
  if (q.flags & (QF_NOT_PLAIN | QF_HELD_LOAD | QF_PGXP | QF_ICACHE_ASK)) return 0;
  if (g.branch && g.ops[g.alu].kind == K_JR && (ctx->gpr[g.ops[g.alu].rs] & 3)) return 0;
  return 1;
}

// What run_group returns when its rest refuses: the load alone when it ran, else nothing.
static inline __attribute__((always_inline)) uint32_t group_lead_only(uint32_t lead,
                                                                      uint32_t* counted) {
  if (!lead) return 0;
  g_dirty_ram_group_insns += 1;
  *counted = 1;
  return 1;
}

// Runs the group at addr (whose first instruction is d) when it may: returns the number of
// instructions run (1: only its load), or 0 having done nothing. *counted: the instructions
// the dispatch counts (a delay slot is not counted there); less than the number run when the group ended with a
// branch and pc holds where the guest goes on, else the guest goes on 4 bytes past the last.
// count: instructions the dispatch has run so far; return_addr: where its block ends.
static inline __attribute__((always_inline)) uint32_t run_group(CPUState* ctx, uint32_t addr,
                                                                const DecodedInsn& d,
                                                                QuickClock& q, uint32_t count,
                                                                uint32_t return_addr,
                                                                uint32_t* counted) {
  if (q.flags & (QF_NOT_PLAIN | QF_HELD_LOAD | QF_PGXP | QF_ICACHE_ASK)) return 0;
  QuickGroup& g = s_groups[(addr >> 2) & (k_group_entries - 1)];
  const uint8_t* const code = g_psx_ram + (addr & 0x1FFFFCu);
  int tags_ok = 0;
  if (__builtin_expect(d.grp != 2 || g.key != (addr | 1u) || g.gen != g_ws_site_gen ||
                           !group_words_match(code, g, addr, &tags_ok),
                       0)) {
    if (!group_build(addr, g)) {
      d.grp = 1;
      return 0;
    }
    d.grp = 2;
    group_words_match(code, g, addr, &tags_ok);
  }
  // With the cache model on, a tag that does not match is a fetch: one at a time.
  if ((q.flags & QF_ICACHE_ON) && !tags_ok) return 0;
  const uint32_t n = g.n, alu = g.alu, branch = g.branch, lead = g.lead;
  const uint32_t counts = n - branch;
  if (count + counts > 1000000u) return 0;
  // The return address after one of the plain instructions ends the run there.
  if (return_addr - addr - 4 < 4 * (branch ? alu : n - 1)) return 0;
  uint32_t* const r = ctx->gpr;
  if (lead) {
    // The load as the quick path runs it on its own, where it reads RAM directly.
    const GroupOp& o = g.ops[0];
    if (q.flags & QF_DELAY_ASK) return 0;
    const uint32_t ea = r[o.rs] + o.imm;
    if (o.kind == K_LW) {
      if ((ea & 3) || (q.flags & QF_BUS_LOADS) || (ea & 0x1F800000u) || (ea & 0x1FFFFFu) > 0x1FFFFCu)
        return 0;
    } else if (o.kind == K_LH || o.kind == K_LHU) {
      if ((ea & 1) || (q.flags & QF_BUS_LOADS) || (ea & 0x1F800000u) || (ea & 0x1FFFFFu) > 0x1FFFFEu)
        return 0;
    } else if ((q.flags & QF_BUS_BYTES) || (ea & 0x1F800000u) || ea >= 0xC0000000u) {
      return 0;
    }
    quick_mark(d);
    const uint64_t committed = psx_cycle_count;
    if (q.flags & QF_DELAY_ON) quick_load_step(ctx, o.rt, d, q);
    const uint8_t* const p = g_psx_ram + (ea & 0x1FFFFFu);
    uint32_t v;
    switch (o.kind) {
      case K_LW:
        v = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
        break;
      case K_LH: v = (uint32_t)(int32_t)(int16_t)(p[0] | (p[1] << 8)); break;
      case K_LHU: v = (uint32_t)(p[0] | (p[1] << 8)); break;
      case K_LB: v = (uint32_t)(int32_t)(int8_t)p[0]; break;
      default: v = p[0]; break;
    }
    r[o.rt] = v;
    r[0] = 0;
    // The rest only where the load's step committed nothing and the quick path may go on.
    if (psx_cycle_count != committed || !group_rest_ok(ctx, g, q)) {
      g_dirty_ram_group_insns += 1;
      *counted = 1;
      return 1;
    }
  } else if (!group_rest_ok(ctx, g, q)) {
    return 0;
  }

  // The plain instructions' cycles in closed form.
  const uint32_t m = n - lead;  // their steps
  uint8_t* const sb = ctx->scoreboard;
  const uint32_t t = ctx->pending_load_target;
  uint32_t slot, tm, drawn;
  uint32_t c;
  if (t == 32) {
    slot = ctx->cur_slot;
    c = sb[slot];
    tm = g.touch[slot & 31] >> lead;
    const uint32_t span = tm ? (uint32_t)__builtin_ctz(tm) + 1 : m;
    drawn = c < span ? c : span;
  } else {
    if (ctx->cur_slot | sb[0]) return group_lead_only(lead, counted);
    slot = t;
    c = (uint8_t)ctx->pending_load_credit;
    tm = (g.touch[t & 31] >> lead) & ~1u;
    const uint32_t span = tm ? (uint32_t)__builtin_ctz(tm) : m - 1;
    drawn = c < span ? c : span;
  }
  const uint32_t cost = m - drawn;
  uint32_t batch = q.batch, limit = q.limit;
  if (cost) {
    if (batch != 0) {
      const uint32_t s = batch + cost;
      if (s < batch || s >= limit) return group_lead_only(lead, counted);
      batch = s;
    } else {
      limit = 1;
      if (psx_next_service_cycle > psx_cycle_count) {
        const uint64_t left = psx_next_service_cycle - psx_cycle_count;
        limit = left < 64 ? (uint32_t)left : 64;
      }
      if (cost >= limit) return group_lead_only(lead, counted);
      batch = cost;
    }
  }

  // Nothing can refuse the group from here on.
  q.batch = batch;
  q.limit = limit;
  {
    uint32_t* const pcm = g_dirty_ram_exec_pc_bitmap;
    if (((pcm[g.mark_i0] & g.mark_b0) != g.mark_b0) | ((pcm[g.mark_i1] & g.mark_b1) != g.mark_b1)) {
      pcm[g.mark_i0] |= g.mark_b0;
      pcm[g.mark_i1] |= g.mark_b1;
      const uint32_t page = g.mark_i0 >> 5;
      g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    }
  }
  for (uint32_t m = g.all; m; m &= m - 1) sb[__builtin_ctz(m)] = 0;
  sb[slot] = (uint8_t)(tm ? 0 : c - drawn);
  if (t == 32) {
    sb[32] = (uint8_t)ctx->pending_load_credit;
    ctx->last_load_target = 32;
  } else {
    ctx->cur_slot = (uint8_t)t;
    ctx->pending_load_target = 32;
    if (m > 1) {
      sb[32] = (uint8_t)c;
      ctx->last_load_target = 32;
    } else {
      ctx->last_load_target = (uint8_t)t;
    }
  }

  for (uint32_t i = lead; i < alu; ++i) group_op(r, g.ops[i]);
  if (branch) {
    const GroupOp& o = g.ops[alu];
    const uint32_t a = r[o.rs], b = r[o.rt];
    const uint32_t at = addr + 4 * alu;
    uint32_t target = at + 4 + (o.imm << 2);
    int taken;
    switch (o.kind) {
      case K_BEQ: taken = a == b; break;
      case K_BNE: taken = a != b; break;
      case K_BLEZ: taken = (int32_t)a <= 0; break;
      case K_BGTZ: taken = (int32_t)a > 0; break;
      case K_BLTZ: taken = (int32_t)a < 0; break;
      case K_BGEZ: taken = (int32_t)a >= 0; break;
      case K_J:
        taken = 1;
        target = ((at + 4) & 0xF0000000u) | (o.imm << 2);
        break;
      default:  // K_JR
        taken = 1;
        target = a;
        break;
    }
    group_op(r, g.ops[alu + 1]);
    ctx->pc = taken ? target : at + 8;
  }
  g_dirty_ram_group_insns += n;
  *counted = counts;
  return n;
}
