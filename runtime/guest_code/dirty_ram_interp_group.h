// Straight-line groups of the quick path: a run of up to 30 instructions that are plain ALU
// operations (no multiply/divide, no call out of the quick path) or loads from RAM, closed by
// a branch or jump without a link whose delay slot is a plain ALU instruction, decoded once
// into a group kept per start address and run with its cycles charged in few adds.
//
// A group's steps are the same as its instructions' steps one after the other. The plain
// instructions before the first load (the head) are charged in closed form from the state the
// group finds:
//   - no load pending: the credit c of the current slot s pays for the steps up to and
//     including the first one that touches s's register (all of them when none does), at
//     most c of them; that touch ends the credit;
//   - the group opens in a load's delay slot (current slot 0 without credit): the first step
//     costs a cycle and retires the load, whose credit then pays in the same way for the
//     following steps up to the first one that touches the loaded register.
// Every other register a step touches ends its credit. The first load then makes its own
// step, exactly as on its own. From there on nothing the group finds decides its cost any
// more: the current slot is 0 without credit and the load is pending with its fixed credit,
// so the rest (the tail) was stepped once when the group was decoded, and costs one constant
// and one known set of scoreboard entries. Where the charges one by one would stay inside the
// open batch they are one add; where they would commit on the way, the commits are worked out
// from the charges in order, as psx_cyc_charge makes them, as long as none of them reaches a
// device service (the head's single cycles likewise). Either way the clock, the batch and its
// limit come out exactly as one by one, and no device service falls inside a group.
//
// (With the load-delay model off loads make no step, and a group ends after its first load.)
//
// Where the group cannot go on as a group (a device service due, a load whose address is not
// plain RAM or is misaligned, the other load states, an instruction-cache tag that does not
// match, the return address or the instruction guard inside the group) it stops before the
// instruction concerned, with every step before it made, and the instructions from there run
// one at a time.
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
  uint32_t alu;  // of those, the ones before the branch (n - 2 or n)
  uint32_t branch;  // 1: ends with a branch or jump and its delay slot
  uint32_t load0;   // the first load, alu when there is none
  uint32_t all;     // registers the head's closed-form steps touch (r0 left out)
  uint32_t mark_i0, mark_b0, mark_i1, mark_b1;  // their executed-word marks: words and bits
  // The tail (after the first load's step): its cycles, the scoreboard entries it leaves
  // (bit e of tail_set for entry e, 0..32) and the load state it ends in.
  uint32_t tail_cost;
  uint64_t tail_set;
  uint8_t tail_slot, tail_pending, tail_last;
  uint8_t tail_sb[33];
  uint32_t tail_charges;  // its charges one by one, in order
  uint8_t tail_charge[2 * (k_group_max + 2)];
  uint32_t touch[32];  // per register: bit i set when head instruction i touches it
  uint32_t words[k_group_max + 2];
  uint32_t regs[k_group_max + 2];  // per instruction: the registers its step clears (r0 out)
  GroupOp ops[k_group_max + 2];
};

static QuickGroup s_groups[k_group_entries];

static inline __attribute__((always_inline)) int group_member(uint32_t kind) {
  return (kind >= K_SLL && kind <= K_SRAV) || (kind >= K_ADDU && kind <= K_LUI);
}

static inline __attribute__((always_inline)) int group_load(uint32_t kind) {
  return kind == K_LB || kind == K_LBU || kind == K_LH || kind == K_LHU || kind == K_LW;
}

// The load state as the steps see it, worked out when a group is decoded; -1: not known.
struct GroupSim {
  int16_t sb[33];
  uint8_t slot, pending, last;
  uint32_t credit, cost;
  uint32_t charges;  // the charges made, in order (at most two a step)
  uint8_t charge[2 * (k_group_max + 2)];
};

// One step of psx_cyc_step (load = 0) or psx_cyc_load_step_full (load = 1, into dest) on the
// simulated state: 0 where it would read a scoreboard entry that is not known.
static int group_sim_step(GroupSim& s, uint32_t regs, int load, uint32_t dest) {
  const uint32_t slot = s.slot;
  if (s.sb[slot] < 0) return 0;
  if (s.sb[slot] > 0) {
    --s.sb[slot];
  } else {
    s.cost += 1;
    s.charge[s.charges++] = 1;
  }
  const uint32_t p = s.pending;
  for (uint32_t m = regs; m; m &= m - 1) s.sb[__builtin_ctz(m)] = 0;
  if (!load) {
    s.sb[p] = (int16_t)(uint8_t)s.credit;
    s.last = (uint8_t)p;
    s.slot = (uint8_t)(s.slot | (p & 31));
    s.pending = 32;
    return 1;
  }
  const uint32_t t = (p == dest) ? 0 : p;
  s.sb[t] = (int16_t)(uint8_t)s.credit;
  s.last = (uint8_t)t;
  s.sb[(t & 31) | slot] = 0;
  s.slot = 0;
  s.credit = 5;
  s.cost += 5u | ((t >> 4) & 2u);
  s.charge[s.charges++] = (uint8_t)(5u | ((t >> 4) & 2u));
  s.pending = (uint8_t)dest;
  return 1;
}

// Steps the tail of g (instructions from..n-1) from the state the first load's step leaves:
// current slot 0, entry 0 without credit, the load pending with credit 5. -> the number of
// instructions it could step (n - from when all).
static uint32_t group_sim_tail(const QuickGroup& g, uint32_t from, uint32_t n, GroupSim& s) {
  for (int i = 0; i < 33; ++i) s.sb[i] = -1;
  s.sb[0] = 0;
  s.slot = 0;
  s.pending = g.ops[from - 1].dst;
  s.last = 32;
  s.credit = 5;
  s.cost = 0;
  s.charges = 0;
  for (uint32_t i = from; i < n; ++i) {
    const int load = group_load(g.ops[i].kind) && i < g.alu;
    if (!group_sim_step(s, g.regs[i], load, g.ops[i].dst)) return i - from;
  }
  return n - from;
}

// Decodes the group at addr into g: 0 when fewer than two instructions qualify.
static __attribute__((noinline)) int group_build(uint32_t addr, QuickGroup& g) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  const uint32_t page = phys >> 12;
  uint32_t n = 0, all = 0, load0 = ~0u;
  memset(g.touch, 0, sizeof g.touch);
  for (; n < k_group_max; ++n) {
    const uint32_t a = addr + 4 * n;
    if (((a & 0x1FFFFFFFu) >> 12) != page) break;
    const uint32_t word = ram_word(a & 0x1FFFFFFFu);
    const DecodedInsn& e = decoded_quick(a, word);
    const uint32_t k = e.kind;
    GroupOp& op = g.ops[n];
    const uint32_t regs = e.regs & ~1u;
    if (group_load(k)) {
      if (load0 == ~0u) load0 = n;
      op.kind = (uint8_t)k;
      op.dst = e.rt;
    } else {
      if (!group_member(k) || !e.steps) break;
      const uint32_t dst = k >= K_ADDIU ? e.rt : e.rd;
      op.kind = dst ? (uint8_t)k : (uint8_t)K_GENERAL;
      op.dst = (uint8_t)dst;
      if (load0 == ~0u) {
        all |= regs;
        for (uint32_t m = regs; m; m &= m - 1) g.touch[__builtin_ctz(m)] |= 1u << n;
      }
    }
    op.rs = e.rs;
    op.rt = e.rt;
    op.imm = e.imm;
    g.regs[n] = regs;
    g.words[n] = word;
  }
  g.alu = n;
  g.branch = 0;
  // A branch in the same page as its slot, the slot a plain instruction: both join. A
  // register jump joins only when no instruction before it writes its register, so that
  // the register as the group finds it is where the jump goes.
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
      int jr_written = 0;
      if (bkind == K_JR)
        for (uint32_t i = 0; i < n; ++i) jr_written |= g.ops[i].dst == brs;
      if (bkind >= K_BEQ && !jr_written && group_member(sl.kind) && sl.steps) {
        const uint32_t sregs = sl.regs & ~1u;
        if (load0 == ~0u) {
          all |= bregs | sregs;
          for (uint32_t m = bregs; m; m &= m - 1) g.touch[__builtin_ctz(m)] |= 1u << n;
          for (uint32_t m = sregs; m; m &= m - 1) g.touch[__builtin_ctz(m)] |= 1u << (n + 1);
        }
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
        g.regs[n] = bregs;
        g.regs[n + 1] = sregs;
        g.words[n] = bw;
        g.words[n + 1] = sw;
        g.branch = 1;
        n += 2;
      }
    }
  }
  g.load0 = load0 == ~0u ? g.alu : load0;
  if (load0 != ~0u) {
    // The step rules leave nothing unknown in a tail; a tail that could not be worked out
    // ahead of time would make no group.
    GroupSim s;
    if (group_sim_tail(g, load0 + 1, n, s) != n - load0 - 1) n = 0;
    g.tail_cost = s.cost;
    g.tail_charges = s.charges;
    memcpy(g.tail_charge, s.charge, s.charges);
    g.tail_set = 0;
    for (uint32_t i = 0; i < 33; ++i) {
      g.tail_sb[i] = s.sb[i] < 0 ? 0 : (uint8_t)s.sb[i];
      if (s.sb[i] >= 0) g.tail_set |= 1ull << i;
    }
    g.tail_slot = s.slot;
    g.tail_pending = s.pending;
    g.tail_last = s.last;
  }
  if (n < 2) {
    g.key = 0;
    return 0;
  }
  g.n = n;
  g.all = all;
  const uint32_t first = phys, last = phys + 4 * (n - 1);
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

// -> 1 when a load of kind at ea is one the quick path serves from RAM itself (the
// conditions of quick_load_word / _half / _byte, and aligned).
static inline __attribute__((always_inline)) int group_load_plain(uint32_t kind, uint32_t ea,
                                                                  uint32_t flags) {
  if (kind == K_LW)
    return !((ea & 3) || (flags & QF_BUS_LOADS) || (ea & 0x1F800000u) ||
             (ea & 0x1FFFFFu) > 0x1FFFFCu);
  if (kind == K_LH || kind == K_LHU)
    return !((ea & 1) || (flags & QF_BUS_LOADS) || (ea & 0x1F800000u) ||
             (ea & 0x1FFFFFu) > 0x1FFFFEu);
  return !((flags & QF_BUS_BYTES) || (ea & 0x1F800000u) || ea >= 0xC0000000u);
}

// The value a plain load of kind at ea reads (group_load_plain said yes).
static inline __attribute__((always_inline)) uint32_t group_load_value(uint32_t kind,
                                                                       uint32_t ea) {
  const uint8_t* const p = g_psx_ram + (ea & 0x1FFFFFu);
  switch (kind) {
    case K_LW:
      return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
             ((uint32_t)p[3] << 24);
    case K_LH: return (uint32_t)(int32_t)(int16_t)(p[0] | (p[1] << 8));
    case K_LHU: return (uint32_t)(p[0] | (p[1] << 8));
    case K_LB: return (uint32_t)(int32_t)(int8_t)p[0];
    default: return p[0];
  }
}

// Instruction o of a tail on the registers r: an ALU operation as group_op, or a load that the
// quick path serves from RAM itself. -> 0, having done nothing, for a load it does not.
static inline __attribute__((always_inline)) int group_tail_op(uint32_t* r, const GroupOp& o,
                                                               uint32_t flags) {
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
    case K_LB:
    case K_LBU:
    case K_LH:
    case K_LHU:
    case K_LW: {
      const uint32_t ea = a + imm;
      if (!group_load_plain(o.kind, ea, flags)) return 0;
      r[o.dst] = group_load_value(o.kind, ea);
      r[0] = 0;
      return 1;
    }
    default: return 1;  // writes r0
  }
  r[o.dst] = v;
  return 1;
}

// psx_cyc_step and psx_cyc_load_step_full with the quick charge, for an instruction whose
// step clears the registers regs (r0 left out).
static inline __attribute__((always_inline)) void group_step(CPUState* ctx, uint32_t regs,
                                                             QuickClock& q) {
  uint8_t* const sb = ctx->scoreboard;
  const uint8_t slot = ctx->cur_slot;
  if (sb[slot] > 0)
    --sb[slot];
  else
    quick_charge(q, 1);
  const uint8_t t = ctx->pending_load_target;
  for (uint32_t m = regs; m; m &= m - 1) sb[__builtin_ctz(m)] = 0;
  sb[t] = (uint8_t)ctx->pending_load_credit;
  ctx->last_load_target = t;
  ctx->cur_slot |= t & 31;
  ctx->pending_load_target = 32;
}

static inline __attribute__((always_inline)) void group_load_step(CPUState* ctx, uint32_t regs,
                                                                  uint32_t dest,
                                                                  QuickClock& q) {
  uint8_t* const sb = ctx->scoreboard;
  const uint8_t slot = ctx->cur_slot;
  if (sb[slot] > 0)
    --sb[slot];
  else
    quick_charge(q, 1);
  const uint8_t p = ctx->pending_load_target;
  for (uint32_t m = regs; m; m &= m - 1) sb[__builtin_ctz(m)] = 0;
  const uint8_t t = (p == dest) ? 0 : p;
  sb[t] = (uint8_t)ctx->pending_load_credit;
  ctx->last_load_target = t;
  sb[(t & 31) | ctx->cur_slot] = 0;
  ctx->cur_slot = 0;
  ctx->pending_load_target = 32;
  ctx->pending_load_credit = 5;
  quick_charge(q, 5u | ((t >> 4) & 2u));
  ctx->pending_load_target = (uint8_t)dest;
}

// The executed-word marks of instructions from..to-1 of the group at phys.
static __attribute__((noinline)) void group_mark_range(uint32_t phys, uint32_t from,
                                                       uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    const uint32_t a = phys + 4 * i;
    const uint32_t wi = (a >> 7) & 0x3FFFu, bit = 1u << ((a >> 2) & 31);
    if (!(g_dirty_ram_exec_pc_bitmap[wi] & bit)) {
      g_dirty_ram_exec_pc_bitmap[wi] |= bit;
      const uint32_t page = wi >> 5;
      g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    }
  }
}

// The executed-word marks of the whole group (and of its page).
static inline __attribute__((always_inline)) void group_mark_all(const QuickGroup& g) {
  uint32_t* const pcm = g_dirty_ram_exec_pc_bitmap;
  if (((pcm[g.mark_i0] & g.mark_b0) != g.mark_b0) | ((pcm[g.mark_i1] & g.mark_b1) != g.mark_b1)) {
    pcm[g.mark_i0] |= g.mark_b0;
    pcm[g.mark_i1] |= g.mark_b1;
    const uint32_t page = g.mark_i0 >> 5;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
  }
}

// The group's first k instructions have run with their steps made: what run_group returns.
static inline uint32_t group_ran(uint32_t k, uint32_t* counted) {
  g_dirty_ram_group_insns += k;
  *counted = k;
  return k;
}

// A load of the tail at instruction j cannot be served here: the steps of the tail's
// instructions before it (from the state the first load left, which the scoreboard still
// holds) and their marks, so that the group has run its first j instructions. The tail's
// charges were seen to reach no device service, so these make at most the commits the tail's
// own would have made.
static __attribute__((noinline)) uint32_t group_stop_in_tail(CPUState* ctx, const QuickGroup& g,
                                                             uint32_t addr, uint32_t j,
                                                             QuickClock& q, uint32_t* counted) {
  for (uint32_t i = g.load0 + 1; i < j; ++i) {
    if (group_load(g.ops[i].kind))
      group_load_step(ctx, g.regs[i], g.ops[i].dst, q);
    else
      group_step(ctx, g.regs[i], q);
  }
  group_mark_range(addr & 0x1FFFFFFFu, g.load0 + 1, j);
  return group_ran(j, counted);
}

// The charges ch[0..k-1] one after the other from the batch b and its limit L, where they do
// not all fit in the batch: the commits they make, as psx_cyc_charge makes them, into *clock,
// *b and *L. -> 0, having changed nothing, where one of those commits would reach a device
// service (then only the charges one by one may make it).
static __attribute__((noinline)) int group_charges_commit(const uint8_t* ch, uint32_t k,
                                                          uint64_t* clock, uint32_t* b_io,
                                                          uint32_t* l_io) {
  const uint64_t next = psx_next_service_cycle;
  if (next == 0) return 0;
  uint64_t c = psx_cycle_count;
  uint32_t b = *b_io, l = *l_io;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t n = ch[i];
    if (b != 0) {
      const uint32_t s = b + n;
      if (s < l) {
        b = s;
        continue;
      }
      b = 0;
      l = 0;
      c += s;
      if (c >= next) return 0;
    } else {
      uint32_t lim = 1;
      if (next > c) {
        const uint64_t d = next - c;
        lim = d < 64 ? (uint32_t)d : 64;
      }
      if (n < lim) {
        l = lim;
        b = n;
      } else {
        l = 0;
        c += n;
        if (c >= next) return 0;
      }
    }
  }
  *clock = c;
  *b_io = b;
  *l_io = l;
  return 1;
}

static constexpr uint8_t k_group_ones[k_group_max + 2] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Runs the group at addr (whose first instruction is d) when it may: returns the number of
// instructions run, or 0 having done nothing. *counted: the instructions the dispatch counts
// (a delay slot is not counted there); less than the number run when the group ended with a
// branch and pc holds where the guest goes on, else the guest goes on 4 bytes past the last.
// count: instructions the dispatch has run so far; return_addr: where its block ends. known:
// the group ran whole from addr just before, with nothing in between that could change its
// words, its cache tags or the site tables (see run_quick): they are not compared again.
static inline __attribute__((always_inline)) uint32_t run_group(CPUState* ctx, uint32_t addr,
                                                                const DecodedInsn& d,
                                                                QuickClock& q, uint32_t count,
                                                                uint32_t return_addr,
                                                                uint32_t* counted, int known) {
  if (q.flags & (QF_NOT_PLAIN | QF_HELD_LOAD | QF_PGXP | QF_ICACHE_ASK)) return 0;
  QuickGroup& g = s_groups[(addr >> 2) & (k_group_entries - 1)];
  if (!known) {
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
  }
  const uint32_t n = g.n, alu = g.alu, branch = g.branch, load0 = g.load0;
  const uint32_t counts = n - branch;
  if (count + counts > 1000000u) return 0;
  // The return address after one of the plain instructions ends the run there.
  if (return_addr - addr - 4 < 4 * (branch ? alu : n - 1)) return 0;
  // A register jump to a misaligned address raises the guest's exception: one at a time.
  if (branch && g.ops[alu].kind == K_JR && (ctx->gpr[g.ops[alu].rs] & 3)) return 0;
  const int loads = load0 < alu;
  if (loads && (q.flags & QF_DELAY_ASK)) return 0;
  uint32_t* const r = ctx->gpr;
  uint8_t* const sb = ctx->scoreboard;

  // The head: the plain instructions before the first load (all of them when there is
  // none), in closed form.
  const uint32_t m = loads ? load0 : n;
  if (m) {
    const uint32_t t = ctx->pending_load_target;
    uint32_t slot, tm, drawn;
    uint32_t c;
    if (t == 32) {
      slot = ctx->cur_slot;
      c = sb[slot];
      tm = g.touch[slot & 31];
      const uint32_t span = tm ? (uint32_t)__builtin_ctz(tm) + 1 : m;
      drawn = c < span ? c : span;
    } else {
      if (ctx->cur_slot | sb[0]) return 0;
      slot = t;
      c = (uint8_t)ctx->pending_load_credit;
      tm = g.touch[t & 31] & ~1u;
      const uint32_t span = tm ? (uint32_t)__builtin_ctz(tm) : m - 1;
      drawn = c < span ? c : span;
    }
    // Its charges are cost single cycles (the steps that draw on a credit charge nothing).
    const uint32_t cost = m - drawn;
    uint32_t batch = q.batch, limit = q.limit;
    if (cost) {
      int fits;
      if (batch != 0) {
        const uint32_t s = batch + cost;
        fits = s >= batch && s < limit;
        if (fits) batch = s;
      } else {
        limit = 1;
        if (psx_next_service_cycle > psx_cycle_count) {
          const uint64_t left = psx_next_service_cycle - psx_cycle_count;
          limit = left < 64 ? (uint32_t)left : 64;
        }
        fits = cost < limit;
        if (fits) {
          batch = cost;
        } else {
          batch = 0;
          limit = q.limit;
        }
      }
      if (!fits) {
        uint64_t clock;
        if (!group_charges_commit(k_group_ones, cost, &clock, &batch, &limit)) return 0;
        psx_cycle_count = clock;
      }
    }
    q.batch = batch;
    q.limit = limit;
    for (uint32_t e = g.all; e; e &= e - 1) sb[__builtin_ctz(e)] = 0;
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
    if (!loads) {
      group_mark_all(g);  // the whole group
    }
    for (uint32_t i = 0; i < alu && i < m; ++i) group_op(r, g.ops[i]);
  }

  if (loads) {
    // The first load, as the quick path runs it on its own.
    const GroupOp& o = g.ops[load0];
    const uint32_t ea = r[o.rs] + o.imm;
    if (!group_load_plain(o.kind, ea, q.flags)) {
      if (!load0) return 0;
      group_mark_range(addr & 0x1FFFFFFFu, 0, load0);
      return group_ran(load0, counted);
    }
    if (load0)
      group_mark_range(addr & 0x1FFFFFFFu, 0, load0 + 1);
    else
      quick_mark(d);
    const uint64_t committed = psx_cycle_count;
    if (q.flags & QF_DELAY_ON) group_load_step(ctx, g.regs[load0], o.dst, q);
    r[o.dst] = group_load_value(o.kind, ea);
    r[0] = 0;
    // The tail only where that step committed nothing (so that no device service ran),
    // leaving the state the tail was worked out from, and where its cycles stay inside the
    // open batch.
    if (!(q.flags & QF_DELAY_ON) || psx_cycle_count != committed || sb[0] != 0 || load0 + 1 == n)
      return group_ran(load0 + 1, counted);
    // Where the tail's charges do not all fit in the batch, the commits they make on the way
    // (none of which may reach a device service) are worked out first and kept for the end.
    uint64_t tail_clock = 0;
    uint32_t tail_batch = q.batch + g.tail_cost, tail_limit = q.limit;
    const int tail_commits = tail_batch >= q.limit;
    if (tail_commits) {
      tail_batch = q.batch;
      if (!group_charges_commit(g.tail_charge, g.tail_charges, &tail_clock, &tail_batch,
                                &tail_limit))
        return group_ran(load0 + 1, counted);
    }

    // The tail.
    for (uint32_t i = load0 + 1; i < alu; ++i)
      if (!group_tail_op(r, g.ops[i], q.flags))
        return group_stop_in_tail(ctx, g, addr, i, q, counted);
    q.batch = tail_batch;
    q.limit = tail_limit;
    if (tail_commits) psx_cycle_count = tail_clock;
    for (uint64_t e = g.tail_set; e; e &= e - 1) {
      const uint32_t k = (uint32_t)__builtin_ctzll(e);
      sb[k] = g.tail_sb[k];
    }
    ctx->cur_slot = g.tail_slot;
    ctx->pending_load_target = g.tail_pending;
    ctx->last_load_target = g.tail_last;
    group_mark_all(g);
  }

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
