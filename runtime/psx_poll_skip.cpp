#include "runtime/psx_poll_skip.h"

#include <stddef.h>
#include <string.h>

#include "debug/debug_server.h"
#include "devices/sio.h"
#include "devices/sio_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_icache.h"
#include "state/psx_selfcheck.h"

int32_t g_psx_poll_skip_enabled = 1;
uint32_t g_psx_poll_skip_handover = 0;
uint64_t g_psx_poll_skip_count = 0;
uint64_t g_psx_poll_skip_passes = 0;
uint64_t g_psx_poll_skip_cycles = 0;

namespace {

// A loop is at most this many instructions from its check point to its back edge.
constexpr uint32_t k_max_insns = 32;
// Loops are remembered by check point in a small table.
constexpr uint32_t k_slots = 64;
// A pass of more cycles than this is no busy-wait worth watching.
constexpr uint32_t k_max_pass_cycles = 4096;
// Skips stop here even when the next event is further off (each pass is worked out).
constexpr uint32_t k_max_passes = 1u << 20;

enum Op : uint8_t {
  OP_NOP, OP_SLL, OP_SRL, OP_SRA, OP_SLLV, OP_SRLV, OP_SRAV, OP_ADDU, OP_SUBU, OP_AND, OP_OR,
  OP_XOR, OP_NOR, OP_SLT, OP_SLTU, OP_ADDIU, OP_SLTI, OP_SLTIU, OP_ANDI, OP_ORI, OP_XORI, OP_LUI,
  OP_LB, OP_LH, OP_LW, OP_LBU, OP_LHU, OP_BEQ, OP_BNE, OP_BLEZ, OP_BGTZ, OP_BLTZ, OP_BGEZ, OP_J,
};

struct Insn {
  uint8_t op;
  uint8_t rs, rt, rd;  // rd: the register written (0: none)
  uint32_t imm;        // sign- or zero-extended immediate, shift amount or branch target
};

enum Verdict : uint8_t { V_NONE, V_LOOP, V_REFUSED };

struct Loop {
  uint32_t pc = 0;
  uint8_t verdict = V_NONE;
  // The interrupt lines whose events can change what a pass reads: the bits of the interrupt
  // status it tests (all of them where the value is used otherwise), the port's line where
  // it reads the port's status; whether it reads memory, which a DMA transfer writes, and
  // the port's status, which every byte's shift changes.
  uint32_t lines = 0;
  uint8_t reads_memory = 0;
  uint8_t reads_port = 0;
  uint32_t n = 0;            // instructions from pc up to the back edge's delay slot
  uint32_t words[k_max_insns];
  Insn insn[k_max_insns];
  // Device services in the loop that it lets go by unasked after watches that skipped
  // nothing, and how many the next such watch earns (each doubles it, a skip clears it).
  uint16_t rest = 0, rest_len = 0;
  // The cycles of the passes a skip last stood in for (0: none yet): a pass that is worked out
  // as it ran and takes as long is as good as two passes of one length in a row.
  uint32_t pass_q = 0;
  // The closed form (closed = 1): registers that only count (one addiu r, r, step per pass,
  // step +1 or -1, read by nothing but branches) and branches that test a counter against a
  // value no pass changes; every other register a pass writes comes out the same each pass.
  uint8_t closed = 0;
  uint32_t counters = 0;  // bit r: register r counts
  int32_t step[32];
  uint8_t tests = 0;  // branches that test a counter
  struct Test {
    uint8_t at;       // instruction index
    uint8_t x, y;     // the counter, and the register it is compared with (beq, bne)
    uint8_t counted;  // the counter's addiu comes before the branch in the pass
  } test[k_max_insns / 2];
};

Loop s_loops[k_slots];

// The timing state a pass starts from: the load scoreboard and its bookkeeping.
constexpr size_t k_timing_off = offsetof(CPUState, scoreboard);
constexpr size_t k_timing_len = offsetof(CPUState, pending_load_credit) + sizeof(uint32_t) - k_timing_off;

// The last check seen, and the one before it at the same point.
struct Watch {
  uint32_t pc = 0;
  uint32_t serial = 0;
  int kind = 0;
  uint32_t streak = 0;  // consecutive passes that the loop's model reproduced
  uint32_t pass = 0;    // their cycles
  uint64_t cycle = 0, stores = 0, others = 0;
  uint32_t gpr[32];
  uint8_t timing[k_timing_len];
  bool have = false;
  bool cached = false;  // every instruction of the pass is in the instruction cache
  bool landed = false;  // a skip just moved the guest here: its check comes next
};

Watch s_w;

// The skip asked for the check now being made (a loop's device service, or the check before
// it): while it follows a loop it may take, it asks for the next one too, a few times at most
// between two skips.
bool s_asked = false;
uint32_t s_asks = 0;
constexpr uint32_t k_max_asks = 8;

inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu); }

// Register accesses other than reads of the registers a poll may read.
inline uint64_t other_accesses() { return g_mmio_access_count - g_mmio_poll_read_count; }

// One instruction, or false where it is nothing a skipped pass may contain.
bool decode(uint32_t w, uint32_t at, Insn* d) {
  const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
  const uint32_t sa = (w >> 6) & 31, fn = w & 63;
  *d = Insn{OP_NOP, (uint8_t)rs, (uint8_t)rt, 0, 0};
  const uint32_t target = at + 4 + (sext16(w) << 2);
  switch (op) {
    case 0x00: {
      static const uint8_t k_special[64] = {
          OP_SLL, 0, OP_SRL, OP_SRA, OP_SLLV, 0, OP_SRLV, OP_SRAV, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0, OP_ADDU, 0, OP_SUBU, OP_AND, OP_OR, OP_XOR, OP_NOR, 0, 0, OP_SLT, OP_SLTU, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      const uint8_t o = k_special[fn];
      if (w == 0) return true;  // nop
      if (o == 0 && fn != 0) return false;
      d->op = o;
      d->rd = (uint8_t)rd;
      d->imm = sa;
      return true;
    }
    case 0x01:
      if (rt != 0 && rt != 1) return false;  // the linking forms write ra
      d->op = rt ? OP_BGEZ : OP_BLTZ;
      d->imm = target;
      return true;
    case 0x02:
      d->op = OP_J;
      d->imm = (at & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
      return true;
    case 0x04: d->op = OP_BEQ; d->imm = target; return true;
    case 0x05: d->op = OP_BNE; d->imm = target; return true;
    case 0x06: if (rt) return false; d->op = OP_BLEZ; d->imm = target; return true;
    case 0x07: if (rt) return false; d->op = OP_BGTZ; d->imm = target; return true;
    case 0x09: d->op = OP_ADDIU; d->rd = (uint8_t)rt; d->imm = sext16(w); return true;
    case 0x0A: d->op = OP_SLTI; d->rd = (uint8_t)rt; d->imm = sext16(w); return true;
    case 0x0B: d->op = OP_SLTIU; d->rd = (uint8_t)rt; d->imm = sext16(w); return true;
    case 0x0C: d->op = OP_ANDI; d->rd = (uint8_t)rt; d->imm = w & 0xFFFFu; return true;
    case 0x0D: d->op = OP_ORI; d->rd = (uint8_t)rt; d->imm = w & 0xFFFFu; return true;
    case 0x0E: d->op = OP_XORI; d->rd = (uint8_t)rt; d->imm = w & 0xFFFFu; return true;
    case 0x0F: d->op = OP_LUI; d->rd = (uint8_t)rt; d->imm = (w & 0xFFFFu) << 16; return true;
    case 0x20: d->op = OP_LB; d->rd = (uint8_t)rt; d->imm = sext16(w); return true;
    case 0x21: d->op = OP_LH; d->rd = (uint8_t)rt; d->imm = sext16(w); return true;
    case 0x23: d->op = OP_LW; d->rd = (uint8_t)rt; d->imm = sext16(w); return true;
    case 0x24: d->op = OP_LBU; d->rd = (uint8_t)rt; d->imm = sext16(w); return true;
    case 0x25: d->op = OP_LHU; d->rd = (uint8_t)rt; d->imm = sext16(w); return true;
    default: return false;
  }
}

inline bool is_branch(uint8_t op) { return op >= OP_BEQ; }
inline bool is_load(uint8_t op) { return op >= OP_LB && op <= OP_LHU; }

// The registers an instruction reads (bit r for register r).
uint32_t reads_of(const Insn& d) {
  switch (d.op) {
    case OP_NOP: case OP_LUI: case OP_J: return 0;
    case OP_SLL: case OP_SRL: case OP_SRA: return 1u << d.rt;
    case OP_ADDIU: case OP_SLTI: case OP_SLTIU: case OP_ANDI: case OP_ORI: case OP_XORI:
    case OP_LB: case OP_LH: case OP_LW: case OP_LBU: case OP_LHU:
    case OP_BLEZ: case OP_BGTZ: case OP_BLTZ: case OP_BGEZ: return 1u << d.rs;
    default: return (1u << d.rs) | (1u << d.rt);
  }
}

// What a pass read from the devices.
struct Reads {
  bool device = false;      // a device register
  uint32_t port_stat = 0;   // of those, reads of the controller port's status
  bool never = false;       // an access no pass of this loop could ever take
};

// Reads guest memory as a skipped pass would see it, or false for an access it cannot take:
// main RAM and the scratchpad (nothing stores to them during a skip, and no DMA moves before
// the next device event), the interrupt status and mask registers and the controller port's
// status, which only device events and stores change (the port's only while a read of it
// changes nothing else).
bool load(uint8_t op, uint32_t addr, uint32_t* out, Reads* rd) {
  const uint32_t size = (op == OP_LW) ? 4 : (op == OP_LH || op == OP_LHU) ? 2 : 1;
  if ((addr & (size - 1)) || addr >= 0xC0000000u) {
    rd->never = true;
    return false;
  }
  const uint32_t p = addr & 0x1FFFFFFFu;
  uint32_t v;
  if (p < 0x800000u) {
    const uint8_t* m = memory_get_ram_ptr() + (p & (PSX_RAM_SIZE - 1));
    v = m[0];
    if (size >= 2) v |= (uint32_t)m[1] << 8;
    if (size == 4) v |= ((uint32_t)m[2] << 16) | ((uint32_t)m[3] << 24);
  } else if ((p & 0x1FFFFC00u) == 0x1F800000u) {
    const uint8_t* m = memory_get_scratchpad_ptr() + (p - 0x1F800000u);
    v = m[0];
    if (size >= 2) v |= (uint32_t)m[1] << 8;
    if (size == 4) v |= ((uint32_t)m[2] << 16) | ((uint32_t)m[3] << 24);
  } else if (p >= 0x1F801070u && p <= 0x1F801077u) {
    const uint32_t reg = p < 0x1F801074u ? i_stat : i_mask;
    v = reg >> ((p & 3u) * 8);
    rd->device = true;
  } else if (p == 0x1F801044u) {
    uint16_t st;
    if (!sio_stat_read_is_plain(&st)) return false;  // not while a read would act
    v = st;
    rd->device = true;
    ++rd->port_stat;
  } else {
    rd->never = true;  // each load reads the same address every pass
    return false;
  }
  switch (op) {
    case OP_LB: *out = (uint32_t)(int32_t)(int8_t)v; break;
    case OP_LBU: *out = v & 0xFFu; break;
    case OP_LH: *out = (uint32_t)(int32_t)(int16_t)v; break;
    case OP_LHU: *out = v & 0xFFFFu; break;
    default: *out = v; break;
  }
  return true;
}

// One pass on r from the check point: true when it comes back to the check point through the
// loop's own back edge having read only what load() serves; *taken gets the branches it took
// (bit i for the branch at instruction i).
bool run_pass(const Loop& l, uint32_t* r, uint32_t* taken, Reads* rd) {
  uint32_t t = 0;
  uint32_t i = 0;
  while (i < l.n) {
    const Insn& d = l.insn[i];
    uint32_t v = 0;
    const uint32_t a = r[d.rs], b = r[d.rt];
    switch (d.op) {
      case OP_NOP: break;
      case OP_SLL: v = b << d.imm; break;
      case OP_SRL: v = b >> d.imm; break;
      case OP_SRA: v = (uint32_t)((int32_t)b >> d.imm); break;
      case OP_SLLV: v = b << (a & 31); break;
      case OP_SRLV: v = b >> (a & 31); break;
      case OP_SRAV: v = (uint32_t)((int32_t)b >> (a & 31)); break;
      case OP_ADDU: v = a + b; break;
      case OP_SUBU: v = a - b; break;
      case OP_AND: v = a & b; break;
      case OP_OR: v = a | b; break;
      case OP_XOR: v = a ^ b; break;
      case OP_NOR: v = ~(a | b); break;
      case OP_SLT: v = (int32_t)a < (int32_t)b; break;
      case OP_SLTU: v = a < b; break;
      case OP_ADDIU: v = a + d.imm; break;
      case OP_SLTI: v = (int32_t)a < (int32_t)d.imm; break;
      case OP_SLTIU: v = a < d.imm; break;
      case OP_ANDI: v = a & d.imm; break;
      case OP_ORI: v = a | d.imm; break;
      case OP_XORI: v = a ^ d.imm; break;
      case OP_LUI: v = d.imm; break;
      case OP_LB: case OP_LH: case OP_LW: case OP_LBU: case OP_LHU:
        if (!load(d.op, a + d.imm, &v, rd)) return false;
        break;
      default: {
        bool go;
        switch (d.op) {
          case OP_BEQ: go = a == b; break;
          case OP_BNE: go = a != b; break;
          case OP_BLEZ: go = (int32_t)a <= 0; break;
          case OP_BGTZ: go = (int32_t)a > 0; break;
          case OP_BLTZ: go = (int32_t)a < 0; break;
          case OP_BGEZ: go = (int32_t)a >= 0; break;
          default: go = true; break;  // j
        }
        // The delay slot (never a branch: the loop was refused otherwise) runs either way.
        const Insn& s = l.insn[i + 1];
        uint32_t sv = 0;
        const uint32_t sa = r[s.rs], sb = r[s.rt];
        switch (s.op) {
          case OP_NOP: break;
          case OP_SLL: sv = sb << s.imm; break;
          case OP_SRL: sv = sb >> s.imm; break;
          case OP_SRA: sv = (uint32_t)((int32_t)sb >> s.imm); break;
          case OP_SLLV: sv = sb << (sa & 31); break;
          case OP_SRLV: sv = sb >> (sa & 31); break;
          case OP_SRAV: sv = (uint32_t)((int32_t)sb >> (sa & 31)); break;
          case OP_ADDU: sv = sa + sb; break;
          case OP_SUBU: sv = sa - sb; break;
          case OP_AND: sv = sa & sb; break;
          case OP_OR: sv = sa | sb; break;
          case OP_XOR: sv = sa ^ sb; break;
          case OP_NOR: sv = ~(sa | sb); break;
          case OP_SLT: sv = (int32_t)sa < (int32_t)sb; break;
          case OP_SLTU: sv = sa < sb; break;
          case OP_ADDIU: sv = sa + s.imm; break;
          case OP_SLTI: sv = (int32_t)sa < (int32_t)s.imm; break;
          case OP_SLTIU: sv = sa < s.imm; break;
          case OP_ANDI: sv = sa & s.imm; break;
          case OP_ORI: sv = sa | s.imm; break;
          case OP_XORI: sv = sa ^ s.imm; break;
          case OP_LUI: sv = s.imm; break;
          default:
            if (!load(s.op, sa + s.imm, &sv, rd)) return false;
            break;
        }
        if (s.rd) r[s.rd] = sv;
        if (go) {
          t |= 1u << i;
          // Only the back edge, from the loop's last branch, may be taken.
          if (d.imm != l.pc || i + 2 != l.n) return false;
          *taken = t;
          return true;
        }
        i += 2;
        continue;
      }
    }
    if (d.rd) r[d.rd] = v;
    ++i;
  }
  return false;
}

// Reads and checks the loop's instructions at pc: a straight run of what run_pass can do,
// with no branch in a delay slot and no instruction right after a load that touches the
// loaded register (its value would depend on the load delay), ending in a branch or jump
// back to pc whose delay slot is the last instruction.
bool analyse(Loop* l, uint32_t pc) {
  l->pc = pc;
  l->n = 0;
  l->lines = 0;
  l->reads_memory = 0;
  l->reads_port = 0;
  if (pc & 3u) return false;
  const uint8_t* code = memory_code_bytes(pc, 4 * k_max_insns);
  if (!code) return false;
  for (uint32_t i = 0; i < k_max_insns; ++i) {
    const uint32_t at = pc + 4 * i;
    uint32_t w;
    memcpy(&w, code + 4 * i, 4);
    Insn d;
    if (!decode(w, at, &d)) return false;
    l->words[i] = w;
    l->insn[i] = d;
    if (i > 0) {
      const Insn& prev = l->insn[i - 1];
      if (is_branch(prev.op) && is_branch(d.op)) return false;
      if (is_load(prev.op) && prev.rd && (((reads_of(d) >> prev.rd) & 1u) || d.rd == prev.rd)) return false;
      if (is_branch(prev.op) && prev.imm == pc) {
        l->n = i + 1;
        // Every load reads the same address each pass.
        uint32_t written = 0;
        for (uint32_t k = 0; k < l->n; ++k) written |= 1u << l->insn[k].rd;
        written &= ~1u;
        for (uint32_t k = 0; k < l->n; ++k)
          if (is_load(l->insn[k].op) && ((written >> l->insn[k].rs) & 1u)) return false;
        return true;
      }
    }
  }
  return false;
}

// The bits of a value loaded at instruction i that anything after it can see: where each
// reader up to the next write of the register is an andi, the bits it keeps (the whole
// value where the register is still live at the end of the pass or read otherwise).
uint32_t seen_bits(const Loop& l, uint32_t i) {
  const uint32_t r = l.insn[i].rd;
  if (r == 0) return 0;
  uint32_t bits = 0;
  for (uint32_t k = i + 1; k < l.n; ++k) {
    const Insn& d = l.insn[k];
    if ((reads_of(d) >> r) & 1u) {
      if (d.op != OP_ANDI || d.rs != r) return 0xFFFFFFFFu;
      bits |= d.imm;
    }
    if (d.rd == r) return bits;
  }
  return 0xFFFFFFFFu;
}

// The event sources a pass can see (Loop::lines, reads_memory, reads_port), from the addresses
// its loads take on the pass's starting registers (the loop was refused where a load's base is
// not the same every pass).
void note_sources(Loop* l, const uint32_t* r0) {
  uint32_t r[32];
  memcpy(r, r0, sizeof r);
  for (uint32_t i = 0; i < l->n; ++i) {
    const Insn& d = l->insn[i];
    if (is_load(d.op)) {
      const uint32_t p = (r[d.rs] + d.imm) & 0x1FFFFFFFu;
      if (p >= 0x1F801070u && p <= 0x1F801073u) {
        l->lines |= seen_bits(*l, i) << ((p & 3u) * 8);
      } else if (p == 0x1F801044u) {
        l->lines |= 1u << 7;
        l->reads_port = 1;
      } else if (!(p >= 0x1F801074u && p <= 0x1F801077u)) {
        l->reads_memory = 1;  // the mask register changes only when stored to
      }
    }
  }
  l->lines &= 0x7FFu;
}

// Works out whether the loop has the closed form (see Loop).
void classify(Loop* l) {
  uint32_t written = 0;
  for (uint32_t i = 0; i < l->n; ++i) written |= l->insn[i].rd ? 1u << l->insn[i].rd : 0u;
  written &= ~1u;
  // Counters: written by exactly one addiu of themselves with step +-1.
  uint32_t counters = 0;
  for (uint32_t r = 1; r < 32; ++r) {
    if (!((written >> r) & 1u)) continue;
    int writes = 0, adds = 0;
    for (uint32_t i = 0; i < l->n; ++i) {
      const Insn& d = l->insn[i];
      if (d.rd != r) continue;
      ++writes;
      if (d.op == OP_ADDIU && d.rs == r && (d.imm == 1u || d.imm == 0xFFFFFFFFu)) {
        ++adds;
        l->step[r] = (int32_t)d.imm;
      }
    }
    if (writes == 1 && adds == 1) counters |= 1u << r;
  }
  uint32_t counted = 0;  // counters whose addiu has run so far in the pass
  l->tests = 0;
  for (uint32_t i = 0; i < l->n; ++i) {
    const Insn& d = l->insn[i];
    const uint32_t rd = reads_of(d) & ~1u;
    if (is_branch(d.op)) {
      const uint32_t c = rd & counters;
      if (c == 0) continue;  // decided by values no pass changes
      if ((c & (c - 1)) != 0 || d.op == OP_J) return;
      const uint32_t x = (uint32_t)__builtin_ctz(c);
      const uint32_t other = (d.op == OP_BEQ || d.op == OP_BNE) ? (d.rs == x ? d.rt : d.rs) : 0;
      if (other == x) return;
      Loop::Test& t = l->test[l->tests++];
      t.at = (uint8_t)i;
      t.x = (uint8_t)x;
      t.y = (uint8_t)other;
      t.counted = (uint8_t)((counted >> x) & 1u);
      continue;
    }
    if (d.rd && ((counters >> d.rd) & 1u)) {
      counted |= 1u << d.rd;
      continue;  // the counter's own addiu
    }
    if (rd & counters) return;  // a value worked out from a counter changes from pass to pass
  }
  l->counters = counters;
  l->closed = 1;
}

// The first pass j >= 0 at which a branch that tests counter value x0 + j * step (step +-1,
// 32 bits) goes the other way than it went (taken); all ones when none does before 2^32.
uint64_t first_turn(uint8_t op, uint32_t x0, int32_t step, uint32_t y, bool taken) {
  if (op == OP_BEQ || op == OP_BNE) {
    // Equal at exactly one pass of the 2^32.
    const uint32_t j_eq = step > 0 ? y - x0 : x0 - y;
    const bool eq_taken = op == OP_BEQ;
    if (eq_taken == taken) return j_eq == 0 ? 1 : 0;  // holds only while equal
    return j_eq;
  }
  // Signed tests against 0: the value moves by one a pass, crossing the test's threshold once
  // and wrapping around once.
  const int64_t s0 = (int32_t)x0;
  bool at_zero_side;  // the test holds for v <= lim (lim 0 or -1) ...
  int64_t lim;
  switch (op) {
    case OP_BLEZ: lim = 0; at_zero_side = true; break;
    case OP_BGTZ: lim = 0; at_zero_side = false; break;
    case OP_BLTZ: lim = -1; at_zero_side = true; break;
    default: lim = -1; at_zero_side = false; break;  // bgez
  }
  const bool low = s0 <= lim;  // the value is on the low side of the threshold
  if ((low == at_zero_side) != taken) return 0;
  if (step < 0) {
    const uint64_t wrap = (uint64_t)(s0 - (int64_t)INT32_MIN) + 1;  // to INT32_MAX
    if (low) return wrap;                 // stays low down to INT32_MIN, then jumps high
    const uint64_t cross = (uint64_t)(s0 - lim);  // first pass with v <= lim
    return cross < wrap ? cross : wrap;
  }
  const uint64_t wrap = (uint64_t)((int64_t)INT32_MAX - s0) + 1;  // to INT32_MIN
  if (!low) return wrap;
  const uint64_t cross = (uint64_t)(lim + 1 - s0);  // first pass with v > lim
  return cross < wrap ? cross : wrap;
}

// The loop's instructions are still those it was read from.
bool still_there(const Loop& l) {
  const uint8_t* code = memory_code_bytes(l.pc, 4 * l.n);
  return code && memcmp(code, l.words, 4 * l.n) == 0;
}

// Every instruction of a cached loop is in the instruction cache (an uncached one is fetched
// the same way every pass), so a pass fetches nothing that changes the next one.
bool fetches_settled(const Loop& l) {
  if (g_psx_icache_active != 1) return g_psx_icache_active == 0;
  for (uint32_t i = 0; i < l.n; ++i) {
    const uint32_t a = l.pc + 4 * i;
    if (a < 0xA0000000u && g_psx_icache_tv[(a >> 2) & 0x3FFu] != a) return false;
  }
  return true;
}

Loop* loop_for(uint32_t pc) {
  Loop* l = &s_loops[(pc >> 2) & (k_slots - 1)];
  if (l->pc != pc || l->verdict == V_NONE || (l->verdict == V_LOOP && !still_there(*l))) {
    *l = Loop{};
    l->verdict = analyse(l, pc) ? V_LOOP : V_REFUSED;
    l->pc = pc;
    if (l->verdict == V_LOOP) classify(l);
  }
  return l;
}

void note(const CPUState* ctx, uint32_t pc) {
  s_w.pc = pc;
  s_w.cycle = psx_cycle_count;
  s_w.stores = g_guest_store_count;
  s_w.others = other_accesses();
  memcpy(s_w.gpr, ctx->gpr, sizeof s_w.gpr);
  memcpy(s_w.timing, (const uint8_t*)ctx + k_timing_off, k_timing_len);
  s_w.have = true;
  s_w.cached = false;
}

// Nothing that would see the passes one by one is running.
bool may_skip(void) {
  return g_psx_poll_skip_enabled && !g_ls_mode && !g_ls_replay_active && !g_ds_recording &&
         !g_event_step_conservative && !psx_in_device_service && !g_precise_mode && !g_psx_call_bail &&
         g_exec_phase != 1 && !g_ram_read_watch_active && g_dma_exec_depth <= 0 && g_psx_cyc_batch == 0 &&
         !psx_selfcheck_enabled();
}

// The next check goes to the full one, where the watch goes on.
void ask_next(void) {
  g_psx_irq_gate |= PSX_IRQ_GATE_POLL;
  if (g_psx_poll_skip_handover == 0) g_psx_poll_skip_handover = 1;
  s_asked = true;
}

// Asks for the next check while the watch gets on with a loop it may take; once it has asked
// too often for nothing, the loop's services go by unasked for a while.
void ask_on(Loop* l) {
  if (++s_asks <= k_max_asks) {
    ask_next();
    return;
  }
  s_asks = 0;
  l->rest_len = l->rest_len ? (uint16_t)(l->rest_len < 1024 ? l->rest_len * 2 : 1024) : 1;
  l->rest = l->rest_len;
}

}  // namespace

// Device services since the last boot or state load (psx_poll_skip_service_tick).
static uint32_t s_services = 0;

void psx_poll_skip_reset(void) {
  for (Loop& l : s_loops) l = Loop{};
  s_w = Watch{};
  s_asked = false;
  s_asks = 0;
  // What was asked of the checks before the boot or load: a run from here asks as a fresh one.
  s_services = 0;
  g_psx_poll_skip_handover = 0;
  g_psx_irq_gate &= (uint8_t)~PSX_IRQ_GATE_POLL;
}

bool psx_poll_skip_serves_port_status(void) {
  uint16_t stat;
  return sio_stat_read_is_plain(&stat) != 0;
}

void psx_poll_skip_break(void) {
  // A check that landed a skip and then ran the safe-point polls: the loop is taken up again
  // from the next check on. After any other the next check is nothing the skip asked for.
  const bool again = s_asked && s_w.landed;
  s_asked = false;
  s_w.pc = 0;
  s_w.landed = false;
  if (again) ask_next();
}

void psx_poll_skip_loop_service(void) {
  psx_devices_service_to_now();
  if (g_psx_poll_skip_enabled) {
    g_psx_irq_gate |= PSX_IRQ_GATE_POLL;
    s_asked = true;
  }
}

void psx_poll_skip_service_tick(void) {
  // Every 64th service the next five checks go to the full one: enough for a loop that waits
  // on memory alone, whose passes are otherwise all decided inline, to be seen and skipped.
  if ((++s_services & 63u) == 0 && g_psx_poll_skip_enabled) {
    g_psx_irq_gate |= PSX_IRQ_GATE_POLL;
    g_psx_poll_skip_handover = 4;
  }
}

uint32_t psx_poll_skip_at_check(CPUState* ctx, uint32_t pc, uint32_t checks_left, uint32_t serial, int kind) {
  const bool asked = s_asked;
  s_asked = false;
  // Most checks are at another point than the last one: only noted, as cheaply as can be.
  const uint64_t q64 = psx_cycle_count - s_w.cycle;
  const bool next_check = kind == s_w.kind && serial - s_w.serial == 1u;
  s_w.serial = serial;
  s_w.kind = kind;
  const bool same = pc == s_w.pc && next_check && g_guest_store_count == s_w.stores &&
                    other_accesses() == s_w.others && pc != 0;
  if (same && q64 == 0 && s_w.landed) {
    // The check a skip landed on, which ended as the skipped ones did: the watch goes on from
    // here with the pass after it.
    s_w.landed = false;
    if (asked) ask_next();
    return 0;
  }
  s_w.landed = false;
  if (!same || q64 == 0 || q64 > k_max_pass_cycles || !may_skip()) {
    s_w.pc = pc;
    s_w.cycle = psx_cycle_count;
    s_w.stores = g_guest_store_count;
    s_w.others = other_accesses();
    s_w.have = false;
    s_w.streak = 0;
    // A loop skipped before is noted in full at once: its next pass may be its last one run.
    const Loop& k = s_loops[(pc >> 2) & (k_slots - 1)];
    if (k.pc == pc && k.pass_q && k.verdict == V_LOOP && pc != 0) {
      note(ctx, pc);
      s_w.cached = fetches_settled(k);
    }
    if (asked && pc != 0 && may_skip()) {
      Loop* l = loop_for(pc);
      if (l->verdict == V_LOOP) {
        if (l->rest) --l->rest;
        else ask_on(l);
      }
    }
    return 0;
  }
  // The same check point again with nothing stored: is this a loop we can work out?
  Loop* l = loop_for(pc);
  if (l->verdict != V_LOOP) {
    s_w.cycle = psx_cycle_count;
    return 0;
  }
  if (!s_w.have) {  // the pass from here on is the one checked at the next sighting
    note(ctx, pc);
    s_w.cached = fetches_settled(*l);
    if (asked) ask_on(l);
    return 0;
  }
  const uint32_t q = (uint32_t)q64;
  // The pass just made, worked out from where it began: it must come out as it did, from the
  // same timing state it ended in, with every instruction cached at both ends.
  uint32_t r[32];
  memcpy(r, s_w.gpr, sizeof r);
  uint32_t taken = 0;
  Reads seen;
  const bool changes = memcmp(s_w.gpr, ctx->gpr, sizeof r) != 0;
  const bool same_timing = memcmp(s_w.timing, (const uint8_t*)ctx + k_timing_off, k_timing_len) == 0;
  const bool cached = fetches_settled(*l);
  const bool reproduced = run_pass(*l, r, &taken, &seen) && memcmp(r, ctx->gpr, sizeof r) == 0;
  const bool device = seen.device;
  const bool was_cached = s_w.cached;
  const bool steady = same_timing && cached && was_cached && reproduced && (s_w.streak == 0 || s_w.pass == q);
  const uint32_t streak = steady ? s_w.streak + 1 : 0;
  note(ctx, pc);
  s_w.cached = cached;
  s_w.pass = q;
  s_w.streak = streak;
  // A loop that reads only memory waits for an interrupt, and then changes no register; one
  // that changes registers must read the interrupt status or mask, or it is a computation,
  // which is never watched again; nor is one that reads what a skip cannot stand in for.
  if ((reproduced && !device && changes) || seen.never) {
    l->verdict = V_REFUSED;
    return 0;
  }
  if ((streak < 2 && !(streak == 1 && q == l->pass_q)) || checks_left == 0) {
    if (asked) ask_on(l);
    return 0;
  }

  // The passes until the next device event: each reads what this one read, since only an
  // event or a store could change it.
  if (sio_diag_unstick_pending()) return 0;
  // Which events the passes could see: those of the lines they test, of every enabled line
  // (it would end a check's "nothing pending") and the VBlank (where frames are observed).
  l->lines = 0;
  l->reads_memory = 0;
  l->reads_port = 0;
  note_sources(l, ctx->gpr);
  const uint32_t h =
      psx_devices_cycles_to_event_on(l->lines | i_mask | 1u, l->reads_memory, l->reads_port);
  if (h == 0) return 0;
  uint32_t most = h / q;
  if (most > checks_left + 1) most = checks_left + 1;  // the check landed on may run the polls
  if (most > k_max_passes) most = k_max_passes;
  if (most < 2) return 0;
  uint32_t passes = 0;
  uint32_t cur[32], next[32];
  memcpy(cur, ctx->gpr, sizeof cur);
  if (!device) {
    passes = most;  // nothing changes from pass to pass
  } else {
    // The first pass is worked out in full; in the closed form it must come out as the form
    // says (counters moved by their step, nothing else changed), and the passes after it go
    // the same way until a counter test turns.
    memcpy(next, cur, sizeof next);
    uint32_t t = 0;
    Reads first;
    if (!run_pass(*l, next, &t, &first) || t != taken) return 0;
    bool closed = l->closed != 0;
    if (closed) {
      for (uint32_t r = 1; r < 32 && closed; ++r) {
        const uint32_t want = ((l->counters >> r) & 1u) ? cur[r] + (uint32_t)l->step[r] : cur[r];
        closed = next[r] == want;
      }
    }
    if (closed) {
      uint64_t limit = most;
      for (uint32_t i = 0; i < l->tests; ++i) {
        const Loop::Test& b = l->test[i];
        const int32_t st = l->step[b.x];
        const uint32_t x0 = cur[b.x] + (b.counted ? (uint32_t)st : 0u);
        const uint64_t turn = first_turn(l->insn[b.at].op, x0, st, cur[b.y], ((taken >> b.at) & 1u) != 0);
        if (turn < limit) limit = turn;
      }
      passes = (uint32_t)limit;
      for (uint32_t r = 1; r < 32; ++r)
        if ((l->counters >> r) & 1u) cur[r] += (uint32_t)l->step[r] * passes;
    } else {
      memcpy(cur, next, sizeof cur);
      passes = 1;
      while (passes < most) {
        memcpy(next, cur, sizeof next);
        t = 0;
        Reads more;
        if (!run_pass(*l, next, &t, &more) || t != taken) break;
        memcpy(cur, next, sizeof cur);
        ++passes;
      }
    }
    if (passes < 2) return 0;
  }
  memcpy(ctx->gpr, cur, sizeof cur);
  if (seen.port_stat) sio_note_skipped_stat_reads((uint64_t)seen.port_stat * passes);
  const uint32_t skipped = q * passes;
  ++g_psx_poll_skip_count;
  g_psx_poll_skip_passes += passes;
  g_psx_poll_skip_cycles += skipped;
  psx_advance_cycles(skipped);
  note(ctx, pc);
  s_w.cached = cached;
  // The caller makes the check of the last pass skipped; the watch goes on after it, where
  // the next event may have changed nothing the loop reads.
  s_w.serial = serial + passes - 1u;
  s_w.landed = true;
  l->rest = l->rest_len = 0;
  l->pass_q = q;
  s_asks = 0;
  ask_next();
  return passes;
}
