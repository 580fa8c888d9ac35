/*
 * Carries sub-pixel vertex positions along with the integer words the guest moves around.
 * Positions enter through pgxp_gte_push_sxy, follow the data through the CPU and COP2 hooks into
 * registers and memory, and are read back by pgxp_get_precise_vertex and its relatives. A shared
 * generation number decides which shadows count, so advancing it drops them together. Suppression
 * nests: while it lasts the CPU hooks do nothing, and an invalidation is held back until the last
 * pgxp_suppress_end.
 */
#include "gpu/pgxp.h"

#include <stdlib.h>
#include <string.h>

#include "gpu/gte.h"

int32_t g_pgxp_active = 0;

namespace {

// A power of two, since mem_shadow wraps addresses with kRamWords - 1.
constexpr uint32_t kRamWords = 0x80000;  // 2 MB of guest RAM
constexpr int kHi = 32;
constexpr int kLo = 33;

PGXPValue s_gpr[34];  // r0..r31, HI, LO
PGXPValue s_gte[32];
PGXPValue s_scratch[256];
PGXPValue* s_ram = nullptr;  // allocated on the first enable, kept for the process

int s_enabled = 0;
int s_cpu_mode = 0;
float s_tolerance = 0.5f;
uint32_t s_gen = 1;
int s_suppress = 0;
int s_deferred_invalidate = 0;
PgxpStats s_stats;

// Zeroed storage has generation 0 and s_gen starts at 1, so a cleared shadow is not current.
inline bool current(const PGXPValue& s) {
  return s.generation == s_gen;
}

// A current shadow without valid halves: the integer word is known, but no precision. Writing it
// also replaces whatever the place held before.
inline PGXPValue plain(uint32_t word) {
  return PGXPValue{0, 0, 0, 0, word, s_gen};
}

inline PGXPValue precise(int32_t x, int32_t y, uint16_t flags, uint32_t word) {
  return PGXPValue{x, y, 0, flags, word, s_gen};
}

// Moves a 16-bit integer to 16.16 with its sign: 0xFFFF becomes 0xFFFF0000, which is -1.0.
inline int32_t half_fixed(uint32_t half16) {
  return (int32_t)(half16 << 16);
}

// Drops the precise value of every half whose 16 bits no longer match the word.
void validate(PGXPValue& s, uint32_t word) {
  if (!current(s)) return;
  uint32_t d = word ^ s.value;
  // The depth belongs to the whole vertex, so losing either half also drops Z. The other half
  // keeps its precision.
  if ((d & 0xFFFFu) && (s.flags & PGXP_VALID_X))
    s.flags &= (uint16_t) ~(PGXP_VALID_X | PGXP_VALID_Z);
  if (d > 0xFFFFu && (s.flags & PGXP_VALID_Y)) s.flags &= (uint16_t) ~(PGXP_VALID_Y | PGXP_VALID_Z);
  s.value = word;
}

// The shadow that follows a word copied from a place shadowed by `src`.
PGXPValue carry(PGXPValue& src, uint32_t word) {
  // A stale source still gives a current result, only without precision. Otherwise the source
  // itself is validated in place, so its dropped halves and new word remain there as well.
  if (!current(src)) return plain(word);
  validate(src, word);
  return src;
}

// The segment bits are ignored and RAM repeats every 2 MB within its 8 MB window: 0x80000010,
// 0xA0000010 and 0x00200010 all reach word 4. Addresses outside RAM and scratchpad have no shadow,
// and RAM has none before the first enable.
PGXPValue* mem_shadow(uint32_t a) {
  if ((a & 0x1F800000u) == 0) return s_ram ? &s_ram[(a >> 2) & (kRamWords - 1)] : nullptr;
  if ((a & 0x1FFFFC00u) == 0x1F800000u) return &s_scratch[(a >> 2) & 0xFFu];
  return nullptr;
}

void advance_generation() {
  uint32_t old = s_gen;
  s_gen = old + 1;
  if (old == 0xFFFFFFFFu) {
    // After a wrap an old generation number could match again: start from clean tables.
    if (s_ram) memset(s_ram, 0, sizeof(PGXPValue) * kRamWords);
    memset(s_scratch, 0, sizeof(s_scratch));
    memset(s_gpr, 0, sizeof(s_gpr));
    memset(s_gte, 0, sizeof(s_gte));
    s_gen = 1;
  }
}

// r0 is constant zero, so its shadow is not written.
inline void set_gpr(uint32_t r, const PGXPValue& v) {
  if (r != 0) s_gpr[r] = v;
}

// The precise low half of register r holding `op`, or the integer half itself.
int32_t prec_x(uint32_t r, uint32_t op) {
  // The half must still match the operand the instruction read. If it does not, the integer is
  // taken as a whole coordinate, which lets a precise value be added to a plain offset.
  const PGXPValue& s = s_gpr[r];
  if (r != 0 && current(s) && (s.flags & PGXP_VALID_X) && ((s.value ^ op) & 0xFFFFu) == 0)
    return s.x;
  return half_fixed(op & 0xFFFFu);
}

int32_t prec_y(uint32_t r, uint32_t op) {
  const PGXPValue& s = s_gpr[r];
  if (r != 0 && current(s) && (s.flags & PGXP_VALID_Y) && ((s.value ^ op) >> 16) == 0) return s.y;
  return (int32_t)(op & 0xFFFF0000u);
}

// Tells whether an operand adds any precision. Without this test, a sum of two plain integers
// would be marked as precise.
bool has_valid_half(uint32_t r, uint32_t op) {
  if (r == 0) return false;
  const PGXPValue& s = s_gpr[r];
  if (!current(s)) return false;
  uint32_t d = s.value ^ op;
  return ((s.flags & PGXP_VALID_X) && (d & 0xFFFFu) == 0) ||
         ((s.flags & PGXP_VALID_Y) && (d >> 16) == 0);
}

void alu_special(uint32_t instr, uint32_t result, uint32_t op1, uint32_t op2) {
  const uint32_t rs = (instr >> 21) & 31, rt = (instr >> 16) & 31, rd = (instr >> 11) & 31;
  const uint32_t funct = instr & 63;
  switch (funct) {
    case 0x11:    // MTHI
    case 0x13: {  // MTLO
      PGXPValue& dst = s_gpr[funct == 0x11 ? kHi : kLo];
      // HI and LO serve as storage here: a vertex word parked in them keeps its shadow in CPU mode
      // and becomes plain otherwise.
      dst =
          (s_cpu_mode && rs != 0 && current(s_gpr[rs])) ? carry(s_gpr[rs], result) : plain(result);
      return;
    }
    case 0x10:    // MFHI
    case 0x12: {  // MFLO
      if (rd == 0) return;
      PGXPValue& src = s_gpr[funct == 0x10 ? kHi : kLo];
      s_gpr[rd] = (s_cpu_mode && current(src)) ? carry(src, result) : plain(result);
      return;
    }
    case 0x00:
    case 0x02:
    case 0x03:  // SLL, SRL, SRA
    case 0x04:
    case 0x06:
    case 0x07: {  // SLLV, SRLV, SRAV
      if (rd == 0) return;
      // A shift by 16 moves one coordinate into the other half, as when packing or unpacking a
      // vertex word; other shift amounts mix the halves and lose precision.
      if (s_cpu_mode && (op2 & 31) == 16 && rt != 0 && current(s_gpr[rt])) {
        validate(s_gpr[rt], op1);
        const PGXPValue r = s_gpr[rt];
        const bool left = funct == 0x00 || funct == 0x04;
        // Left: the old X becomes Y and the low half is exactly 0. Right: the old Y becomes X and
        // the upper half comes from the result's extension. For example, 0xFFFE0003 with Y = -1.5
        // shifted right by SRA gives 0xFFFFFFFE with X = -1.5.
        if (left)
          s_gpr[rd] = precise(
              0, r.x, (uint16_t)(PGXP_VALID_X | ((r.flags & PGXP_VALID_X) ? PGXP_VALID_Y : 0)),
              result);
        else
          s_gpr[rd] = precise(
              r.y, (int32_t)(result & 0xFFFF0000u),
              (uint16_t)(PGXP_VALID_Y | ((r.flags & PGXP_VALID_Y) ? PGXP_VALID_X : 0)), result);
        return;
      }
      s_gpr[rd] = plain(result);
      return;
    }
    default:
      break;
  }
  if (rd == 0) return;
  const bool add = funct == 0x20 || funct == 0x21;
  const bool sub = funct == 0x22 || funct == 0x23;
  const bool is_or = funct == 0x25;
  if ((add || is_or) && (rs == 0 || rt == 0)) {
    // A move written as an addition or OR with r0: the value passes through unchanged.
    uint32_t other = rs == 0 ? rt : rs;
    // A move works without CPU mode and keeps the depth too, because the whole word is unchanged.
    s_gpr[rd] = other != 0 ? carry(s_gpr[other], result) : plain(result);
    return;
  }
  if ((add || sub) && s_cpu_mode) {
    const uint32_t lo1 = op1 & 0xFFFFu, lo2 = op2 & 0xFFFFu;
    // X and Y are added separately, so no carry or borrow may cross between the halves. 0x0001FFFF
    // + 1 = 0x00020000 is refused: its high half became 2, while the separate sum of the high
    // halves is 1.
    const bool exact =
        add ? (result == op1 + op2 && lo1 + lo2 <= 0xFFFFu) : (result == op1 - op2 && lo1 >= lo2);
    if (exact && (has_valid_half(rs, op1) || has_valid_half(rt, op2))) {
      int32_t x1 = prec_x(rs, op1), x2 = prec_x(rt, op2);
      int32_t y1 = prec_y(rs, op1), y2 = prec_y(rt, op2);
      // Unsigned arithmetic makes overflow wrap. Fractions may add up to a pixel the integers
      // lack: 10.5 + 3.5 = 14.0 beside 10 + 3 = 13. The truncation test in pgxp_get_precise_vertex
      // then rejects it.
      int32_t x =
          add ? (int32_t)((uint32_t)x1 + (uint32_t)x2) : (int32_t)((uint32_t)x1 - (uint32_t)x2);
      int32_t y =
          add ? (int32_t)((uint32_t)y1 + (uint32_t)y2) : (int32_t)((uint32_t)y1 - (uint32_t)y2);
      s_gpr[rd] = precise(x, y, PGXP_VALID_X | PGXP_VALID_Y, result);
      return;
    }
  }
  if (is_or && s_cpu_mode && (op1 & op2) == 0) {
    // Two halves assembled from two registers: each half comes from the operand that holds it.
    PGXPValue t = plain(result);
    // With op1 = 0x000A0000 and op2 = 0x00000005, the low half comes from rt and the high half
    // from rs.
    const uint32_t lo_src = (op1 & 0xFFFFu) ? rs : rt;
    const uint32_t lo_op = (op1 & 0xFFFFu) ? op1 : op2;
    const uint32_t hi_src = op1 < 0x10000u ? rt : rs;
    const uint32_t hi_op = op1 < 0x10000u ? op2 : op1;
    const PGXPValue& l = s_gpr[lo_src];
    if (lo_src != 0 && current(l) && (l.flags & PGXP_VALID_X) &&
        ((l.value ^ lo_op) & 0xFFFFu) == 0) {
      t.x = l.x;
      t.flags |= PGXP_VALID_X;
    } else if ((result & 0xFFFFu) == 0) {
      // A half that is zero in the result is exactly 0, and t already holds 0 there, so only the
      // flag is needed.
      t.flags |= PGXP_VALID_X;
    }
    const PGXPValue& h = s_gpr[hi_src];
    if (hi_src != 0 && current(h) && (h.flags & PGXP_VALID_Y) && ((h.value ^ hi_op) >> 16) == 0) {
      t.y = h.y;
      t.flags |= PGXP_VALID_Y;
    } else if ((result >> 16) == 0) {
      t.flags |= PGXP_VALID_Y;
    }
    s_gpr[rd] = t;
    return;
  }
  s_gpr[rd] = plain(result);
}

void alu_immediate(uint32_t instr, uint32_t result, uint32_t op1) {
  const uint32_t op = instr >> 26;
  const uint32_t rs = (instr >> 21) & 31, rt = (instr >> 16) & 31;
  if (rt == 0) return;
  switch (op) {
    case 0x08:    // ADDI
    case 0x09: {  // ADDIU
      const int32_t imm = (int16_t)(instr & 0xFFFFu);
      if (imm == 0) {
        // Adding 0 is the usual register move, so the complete shadow passes on, in either mode.
        s_gpr[rt] = rs != 0 ? carry(s_gpr[rs], result) : plain(result);
        return;
      }
      const uint32_t low = (op1 & 0xFFFFu) + (uint32_t)imm;  // a carry or borrow leaves 0..0xFFFF
      // The range test on low catches both directions: 0xFFFC + 8 carries to 0x10004, and 3 - 5
      // wraps to 0xFFFFFFFE. When 10 - 3 stays in range, a precise X of 10.5 becomes 7.5 and Y is
      // unchanged.
      if (s_cpu_mode && rs != 0 && result == op1 + (uint32_t)imm && low <= 0xFFFFu &&
          has_valid_half(rs, op1)) {
        int32_t x = (int32_t)((uint32_t)prec_x(rs, op1) + ((uint32_t)imm << 16));
        s_gpr[rt] = precise(x, prec_y(rs, op1), PGXP_VALID_X | PGXP_VALID_Y, result);
        return;
      }
      s_gpr[rt] = plain(result);
      return;
    }
    case 0x0D: {  // ORI
      const uint32_t imm = instr & 0xFFFFu;
      // ORI is followed in two forms: with 0 it is a move, and onto an empty low half it inserts
      // the immediate as an exact X, as after LUI. Any other OR changes bits inside X.
      if (imm == 0 || (s_cpu_mode && (op1 & 0xFFFFu) == 0)) {
        PGXPValue t = plain(result);
        const PGXPValue& r = s_gpr[rs];
        if (rs != 0 && current(r)) {
          if ((r.flags & PGXP_VALID_Y) && ((r.value ^ op1) >> 16) == 0) {
            t.y = r.y;
            t.flags |= PGXP_VALID_Y;
          }
          if (imm != 0) {
            t.x = half_fixed(imm);
            t.flags |= PGXP_VALID_X;
          } else if ((r.flags & PGXP_VALID_X) && ((r.value ^ op1) & 0xFFFFu) == 0) {
            t.x = r.x;
            t.flags |= PGXP_VALID_X;
          }
        } else if (imm != 0) {
          t.x = half_fixed(imm);
          t.flags |= PGXP_VALID_X;
        }
        s_gpr[rt] = t;
        return;
      }
      s_gpr[rt] = plain(result);
      return;
    }
    case 0x0F:  // LUI: both halves are exact
      s_gpr[rt] = precise(0, (int32_t)(result & 0xFFFF0000u), PGXP_VALID_X | PGXP_VALID_Y, result);
      return;
    default:
      s_gpr[rt] = plain(result);
      return;
  }
}

}  // namespace

// ---- Settings ----

int pgxp_set_enabled(int on) {
  on = on != 0;
  bool allocated = false;
  // The table is allocated before any state changes, so a failure leaves the feature off as a
  // whole.
  if (on && !s_ram) {
    s_ram = (PGXPValue*)calloc(kRamWords, sizeof(PGXPValue));
    if (!s_ram) {
      s_enabled = 0;
      g_pgxp_active = 0;
      return 0;
    }
    allocated = true;
  }
  if (!allocated && on == s_enabled) return s_enabled;
  s_enabled = on;
  // While the feature was off the hooks saw no writes, so older shadows must not count again.
  // Under suppression the invalidation is deferred, and the active flag stays 0 until the last
  // end.
  pgxp_invalidate_all();
  g_pgxp_active = (s_enabled && s_suppress == 0) ? 1 : 0;
  return s_enabled;
}

int pgxp_enabled(void) {
  return s_enabled;
}

int pgxp_set_cpu_mode(int on) {
  // Off, shadows follow loads, stores and plain moves. On, they also follow shifts by 16,
  // additions, OR, ORI and HI/LO.
  s_cpu_mode = on != 0;
  return s_cpu_mode;
}

int pgxp_cpu_mode(void) {
  return s_cpu_mode;
}

float pgxp_set_tolerance(float pixels) {
  s_tolerance = pixels;
  return s_tolerance;
}

float pgxp_tolerance(void) {
  return s_tolerance;
}

void pgxp_get_stats(PgxpStats* out) {
  if (out) *out = s_stats;
}

// ---- Life cycle ----

void pgxp_invalidate_all(void) {
  // Several requests during one suppression collapse into a single advance at its end.
  if (s_suppress > 0) {
    s_deferred_invalidate = 1;
    return;
  }
  advance_generation();
}

int pgxp_suppress_begin(void) {
  // A nested begin returns 0, because the outer one has already cleared the flag.
  int was = g_pgxp_active;
  ++s_suppress;
  g_pgxp_active = 0;
  return was;
}

void pgxp_suppress_end(void) {
  if (s_suppress == 0) return;
  if (--s_suppress == 0) {
    // The deferred advance runs before the hooks become active again, so they start with the new
    // generation. The flag is taken from s_enabled, so a setting changed meanwhile takes effect
    // here.
    if (s_deferred_invalidate) {
      s_deferred_invalidate = 0;
      advance_generation();
    }
    g_pgxp_active = s_enabled;
  }
}

// ---- Guest CPU hooks ----

void psx_pgxp_load(CPUState*, uint32_t instr, uint32_t address, uint32_t value) {
  if (!g_pgxp_active) return;
  const uint32_t op = instr >> 26, rt = (instr >> 16) & 31;
  if (rt == 0) return;
  PGXPValue* m = mem_shadow(address);
  switch (op) {
    case 0x23:  // LW
      s_gpr[rt] = m ? carry(*m, value) : plain(value);
      return;
    case 0x21:    // LH
    case 0x25: {  // LHU
      // The upper half is the exact extension of the loaded half.
      PGXPValue t = precise(0, (int32_t)(value & 0xFFFF0000u), PGXP_VALID_Y, value);
      // Bit 1 of the address selects the half. Loading the upper half of 0x000A0005 with Y = 10.5
      // puts 0x0000000A into the register, and its X becomes 10.5.
      const uint32_t h = (address >> 1) & 1;
      const uint16_t bit = h ? PGXP_VALID_Y : PGXP_VALID_X;
      if (m && current(*m) && (m->flags & bit) &&
          ((m->value >> (16 * h)) & 0xFFFFu) == (value & 0xFFFFu)) {
        t.x = h ? m->y : m->x;
        t.flags = PGXP_VALID_X | PGXP_VALID_Y;
      }
      s_gpr[rt] = t;
      return;
    }
    default:
      s_gpr[rt] = plain(value);
      return;
  }
}

void psx_pgxp_store(CPUState*, uint32_t instr, uint32_t address, uint32_t value) {
  if (!g_pgxp_active) return;
  PGXPValue* m = mem_shadow(address);
  if (!m) return;
  const uint32_t op = instr >> 26, rt = (instr >> 16) & 31;
  switch (op) {
    case 0x2B:  // SW
      *m = (rt != 0 && current(s_gpr[rt])) ? carry(s_gpr[rt], value) : plain(value);
      return;
    case 0x29: {  // SH
      const uint32_t h = (address >> 1) & 1;
      const uint32_t half = value & 0xFFFFu;
      const uint16_t bit = h ? PGXP_VALID_Y : PGXP_VALID_X;
      // A stale shadow starts over with the other half as 0 and not valid. A second SH to that
      // half completes the word, so a vertex stored as two halfwords ends up fully precise.
      if (!current(*m)) *m = plain(half << (16 * h));
      m->value = (m->value & ~(0xFFFFu << (16 * h))) | (half << (16 * h));
      m->flags &= (uint16_t) ~(bit | PGXP_VALID_Z);
      m->z = 0;
      const PGXPValue& r = s_gpr[rt];
      // SH stores the register's low half, so the precision comes from its X even when it lands in
      // the memory word's Y.
      if (rt != 0 && current(r) && (r.flags & PGXP_VALID_X) && (r.value & 0xFFFFu) == half) {
        if (h)
          m->y = r.x;
        else
          m->x = r.x;
        m->flags |= bit;
      }
      return;
    }
    case 0x28: {  // SB
      // A stale shadow needs no update, since it does not count. In a current one only the half
      // containing the byte loses its precision.
      if (!current(*m)) return;
      const uint32_t b = address & 3;
      m->value = (m->value & ~(0xFFu << (8 * b))) | ((value & 0xFFu) << (8 * b));
      m->flags &= (uint16_t) ~((b >= 2 ? PGXP_VALID_Y : PGXP_VALID_X) | PGXP_VALID_Z);
      m->z = 0;
      return;
    }
    default:  // SWL, SWR: the merged word is not followed
      // advance_generation skips 0, so this shadow stays stale until a later store rebuilds it.
      m->generation = 0;
      return;
  }
}

void psx_pgxp_alu(CPUState*, uint32_t instr, uint32_t result, uint32_t op1, uint32_t op2) {
  if (!g_pgxp_active) return;
  if ((instr >> 26) == 0)
    alu_special(instr, result, op1, op2);
  else
    alu_immediate(instr, result, op1);
}

void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t hi, uint32_t lo) {
  if (!g_pgxp_active) return;
  // Products and quotients are new numbers, so HI and LO lose any position parked in them.
  s_gpr[kHi] = plain(hi);
  s_gpr[kLo] = plain(lo);
}

void psx_pgxp_cop2(CPUState*, uint32_t instr, uint32_t value, uint32_t address) {
  if (!g_pgxp_active) return;
  const uint32_t op = instr >> 26, rs = (instr >> 21) & 31, rt = (instr >> 16) & 31,
                 rd = (instr >> 11) & 31;
  switch (op) {
    case 0x12:  // COP2
      switch (rs) {
        case 0:  // MFC2
          // carry checks the GTE shadow against the value actually read, so a register changed
          // without notice loses its mismatching halves here.
          if (rt != 0) s_gpr[rt] = carry(s_gte[rd], value);
          return;
        case 2:  // CFC2
          set_gpr(rt, plain(value));
          return;
        case 4:  // MTC2
          s_gte[rd] = rt != 0 ? carry(s_gpr[rt], value) : plain(value);
          return;
        default:  // CTC2 and commands
          return;
      }
    case 0x32: {  // LWC2
      PGXPValue* m = mem_shadow(address);
      s_gte[rt] = m ? carry(*m, value) : plain(value);
      return;
    }
    case 0x3A: {  // SWC2
      PGXPValue* m = mem_shadow(address);
      if (m) *m = carry(s_gte[rt], value);
      return;
    }
    default:
      return;
  }
}

// ---- GTE side ----

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t word) {
  ++s_stats.produced;
  // Registers 12 to 14 form the screen position FIFO, and the oldest entry drops out. The copies
  // must run in this order, or the new vertex would overwrite the older ones. Register 15 mirrors
  // the newest.
  s_gte[12] = s_gte[13];
  s_gte[13] = s_gte[14];
  s_gte[14] = PGXPValue{x, y, z, (uint16_t)(z ? 7 : 3), word, s_gen};
  s_gte[15] = s_gte[14];
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t word) {
  // Writes during suppression leave the shadows as they were before it.
  if (reg > 31 || s_suppress > 0) return;
  s_gte[reg] = plain(word);
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
  PGXPValue* m = mem_shadow(address);
  const PGXPValue& g = s_gte[reg & 31];
  // A stale register leaves the memory shadow untouched; readers still compare its value with the
  // word present.
  if (!m || !current(g)) return;
  ++s_stats.swc2_stores;
  *m = g;
}

// ---- Consumers ----

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* out_x,
                            int32_t* out_y, uint16_t* out_z) {
  // Tries the memory shadow first and the geometry cache second, then applies the same two tests
  // to either. A shadow that fails those tests goes straight to the integers; the cache is asked
  // only when no shadow matched.
  ++s_stats.lookups;
  const int32_t ix = half_fixed((uint32_t)x), iy = half_fixed((uint32_t)y);
  int32_t px = 0, py = 0;
  uint16_t pz = 0;
  int source = 0;
  if (address != 0xFFFFFFFFu && s_enabled) {
    const PGXPValue* m = mem_shadow(address);
    if (m && current(*m) && (m->flags & (PGXP_VALID_X | PGXP_VALID_Y))) {
      // Both halves and the whole word must match. A shadow with only one valid half counts as a
      // mismatch too.
      if ((m->flags & 3) == 3 && m->value == word) {
        px = m->x;
        py = m->y;
        pz = (m->flags & PGXP_VALID_Z) ? m->z : 0;
        source = 2;
      } else {
        ++s_stats.value_mismatch;
      }
    }
  }
  bool ok = true;
  if (source == 0) {
    if (gte_geometry_correction_lookup(word, &px, &py)) {
      pz = 0;
      source = 1;
    } else {
      ok = false;
    }
  }
  // The shift rounds down, so -1.5 belongs to pixel -2. A position in another pixel than the word
  // says is refused.
  if (ok && ((px >> 16) != x || (py >> 16) != y)) {
    ++s_stats.trunc_reject;
    ok = false;
  }
  if (ok && s_tolerance >= 0.0f) {
    // After the test above the difference lies between 0 and just under 1, so it needs no absolute
    // value. With the default 0.5, 10.5 passes and 10.75 falls back to 10.0.
    double fx = (double)(px - ix) / 65536.0, fy = (double)(py - iy) / 65536.0;
    if (fx > (double)s_tolerance || fy > (double)s_tolerance) {
      ++s_stats.tolerance_reject;
      ok = false;
    }
  }
  if (!ok) {
    ++s_stats.native;
    if (out_x) *out_x = ix;
    if (out_y) *out_y = iy;
    if (out_z) *out_z = 0;
    return 0;
  }
  if (source == 2)
    ++s_stats.dataflow_hit;
  else
    ++s_stats.fallback_hit;
  if (pz != 0) ++s_stats.w_valid;
  if (out_x) *out_x = px;
  if (out_y) *out_y = py;
  if (out_z) *out_z = pz;
  return source;
}

int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
  if (!s_enabled) return 0;
  const PGXPValue* m = mem_shadow(address);
  if (!m || !current(*m) || m->value != word || (m->flags & 3) != 3) return 0;
  // The outputs are filled in even when the depth is 0 and the result is 0; on the earlier return
  // they stay untouched.
  const uint16_t depth = (m->flags & PGXP_VALID_Z) ? m->z : 0;
  if (x) *x = m->x;
  if (y) *y = m->y;
  if (z) *z = depth;
  return depth != 0;
}

int pgxp_get_gte_sxy_checked(int i, uint32_t word, int check, int32_t* x, int32_t* y) {
  if (i < 0 || i > 3) return 0;
  // Index 0 to 2 runs from the oldest to the newest FIFO entry, and 3 is the mirror of the newest.
  // With check 0 the word is not compared.
  const PGXPValue& s = s_gte[12 + i];
  if (!current(s) || (s.flags & 3) != 3 || (check && s.value != word)) return 0;
  if (x) *x = s.x;
  if (y) *y = s.y;
  return 1;
}

int pgxp_get_gte_sxy(int i, int32_t* x, int32_t* y) {
  return pgxp_get_gte_sxy_checked(i, 0, 0, x, y);
}

// ---- Test and debug hooks ----

void pgxp_test_seed_gte_sxy(int i, uint32_t word, int32_t x, int32_t y, uint16_t z, int valid) {
  if (i < 0 || i > 3) return;
  // Writes just this one register: the FIFO does not move, and seeding index 2 leaves the mirror
  // at 3 alone.
  s_gte[12 + i] = PGXPValue{x, y, z, (uint16_t)(z ? 7 : 3), word, valid ? s_gen : 0u};
}

void pgxp_test_get_gte_sxy(int i, uint32_t* word, int32_t* x, int32_t* y, uint16_t* z, int* valid) {
  if (i < 0 || i > 3) return;
  const PGXPValue& s = s_gte[12 + i];
  if (word) *word = s.value;
  if (x) *x = s.x;
  if (y) *y = s.y;
  if (z) *z = s.z;
  if (valid) *valid = current(s) ? s.flags : 0;
}

uint32_t pgxp_test_generation(void) {
  return s_gen;
}

void pgxp_test_set_generation(uint32_t generation) {
  // The tables are not cleared, so shadows stamped with this number become current. Setting
  // 0xFFFFFFFF makes the next advance take the wrap path and end at 1.
  s_gen = generation;
}

int pgxp_test_suppress_depth(void) {
  return s_suppress;
}

int pgxp_test_active(void) {
  return g_pgxp_active;
}
