// SPU reverb: reflections, four comb taps and two all-pass stages in a ring buffer in sound
// RAM, from the work-area start (reverb base register x 8) to the end of sound RAM.
//
// Design: the mixer calls reverb_step every second output frame (22,050 Hz) with the average
// of two frames' sends. Every step works its addresses out afresh from the live registers, so
// a guest that moves the work area or changes a tap mid-stream is followed at once; the
// position walks by one 16-bit word per step and re-enters the area at its start. With
// control bit 7 clear nothing is written, yet reads, outputs and the position go on. Every
// access is tested against the IRQ address first. reverb_run does the steps of a whole
// render call while the interrupt is not armed: no register changes within a call, so it
// works the addresses out once for the call, as offsets from the position.
#include <string.h>

#include <algorithm>

#include "devices/spu_state.h"

// Register offsets from 0x1F801DC0 (word index into the reverb block).
namespace {
// clang-format off
enum ReverbReg : uint32_t {
  APF1_DELAY, APF2_DELAY, IIR_VOL, COMB1_VOL, COMB2_VOL, COMB3_VOL, COMB4_VOL, WALL_VOL,
  APF1_VOL, APF2_VOL, SAME_L_DST, SAME_R_DST, COMB1_L, COMB1_R, COMB2_L, COMB2_R,
  SAME_L_SRC, SAME_R_SRC, DIFF_L_DST, DIFF_R_DST, COMB3_L, COMB3_R, COMB4_L, COMB4_R,
  DIFF_L_SRC, DIFF_R_SRC, APF1_L, APF1_R, APF2_L, APF2_R, IN_VOL_L, IN_VOL_R,
};
// clang-format on
}  // namespace

static uint16_t reg(ReverbReg r) {
  return g_spu.regs[((SPU_REVERB_REGS - SPU_REG_BASE) >> 1) + r];
}
static int32_t vol(ReverbReg r) {
  return (int16_t)reg(r);
}

namespace {
// The work area as one step sees it: the registers and the position do not change within a
// step, so its bounds and the position's offset in it are taken once. Every offset a step
// forms lies within two sound RAMs of the base, so 32 bits hold them all. kArmed: control
// bit 6 is set, so every access is tested against the IRQ address.
template <bool kArmed>
struct Area {
  uint32_t base;
  int32_t size, cur;  // cur: the position's offset from the base (may lie outside)
  uint32_t irq_unit;  // the IRQ address register

  Area() {
    base = (uint32_t)spu_reg(SPU_REV_BASE) * 8;
    size = (int32_t)(SPU_RAM_BYTES - base);
    cur = (int32_t)g_spu.rev_cur - (int32_t)base;
    irq_unit = spu_reg(SPU_IRQ_ADDR);
  }

  // The address x 8-byte units from the current position, brought into the work area;
  // `back` bytes earlier for the sample before it. Nearly always the offset is inside already.
  uint32_t addr(int32_t units, int32_t back = 0) const {
    const int32_t off = cur + units * 8 - back;
    if ((uint32_t)off < (uint32_t)size) return base + (uint32_t)off;
    return base + (uint32_t)wrap(off);
  }

  // At most two area sizes off unless the area is tiny, where the remainder decides.
  int32_t wrap(int32_t off) const {
    if (off >= size) {
      off -= size;
      if (off >= size) off %= size;
    } else if (off < 0) {
      off += size;
      if (off < 0) {
        off %= size;
        if (off < 0) off += size;
      }
    }
    return off;
  }

  // Every address lies inside sound RAM, so its unit is a >> 3: only a match needs the test.
  void irq_test(uint32_t a) const {
    if (kArmed && (a >> 3) == irq_unit) spu_irq_test_range(a, a);
  }

  // Sound RAM holds little-endian words, as the host does.
  int32_t rd(uint32_t a) const {
    irq_test(a);
    int16_t v;
    memcpy(&v, &spu_ram[a & 0x7FFFE], 2);
    return v;
  }

  void wr(uint32_t a, int32_t v) const {
    irq_test(a);
    const uint16_t w = (uint16_t)v;
    memcpy(&spu_ram[a & 0x7FFFE], &w, 2);
  }
};
}  // namespace

// Widened: a reflection's input can exceed 16 bits, and the product then leaves 32.
static int32_t mul15(int32_t a, int32_t b) {
  return (int32_t)(((int64_t)a * b) >> 15);
}

// One reflection: the target's previous sample blended towards input + wall x source.
template <bool kArmed>
static inline __attribute__((always_inline)) void reflect(const Area<kArmed>& ar, ReverbReg dst,
                                                          ReverbReg src, int32_t in, bool we) {
  const int32_t p = ar.rd(ar.addr(reg(dst), 2));
  const uint32_t src_addr = ar.addr(reg(src));
  if (!we) {
    ar.irq_test(src_addr);
    return;
  }
  const int32_t s = ar.rd(src_addr);
  ar.wr(ar.addr(reg(dst)), spu_clamp16(p + mul15(vol(IIR_VOL), in + mul15(vol(WALL_VOL), s) - p)));
}

template <bool kArmed>
static void step(int32_t in_l, int32_t in_r, bool we) {
  const Area<kArmed> ar;
  const int32_t lin = mul15(vol(IN_VOL_L), in_l), rin = mul15(vol(IN_VOL_R), in_r);
  reflect(ar, SAME_L_DST, SAME_L_SRC, lin, we);
  reflect(ar, SAME_R_DST, SAME_R_SRC, rin, we);
  reflect(ar, DIFF_L_DST, DIFF_R_SRC, lin, we);
  reflect(ar, DIFF_R_DST, DIFF_L_SRC, rin, we);

  static const ReverbReg k_comb_l[4] = {COMB1_L, COMB2_L, COMB3_L, COMB4_L};
  static const ReverbReg k_comb_r[4] = {COMB1_R, COMB2_R, COMB3_R, COMB4_R};
  static const ReverbReg k_comb_vol[4] = {COMB1_VOL, COMB2_VOL, COMB3_VOL, COMB4_VOL};
  int32_t l = 0, r = 0;
  for (int i = 0; i < 4; ++i) l += mul15(vol(k_comb_vol[i]), ar.rd(ar.addr(reg(k_comb_l[i]))));
  for (int i = 0; i < 4; ++i) r += mul15(vol(k_comb_vol[i]), ar.rd(ar.addr(reg(k_comb_r[i]))));

  const int32_t d1 = reg(APF1_DELAY), d2 = reg(APF2_DELAY);
  const int32_t apf1 = vol(APF1_VOL), apf2 = vol(APF2_VOL);
  const int32_t a1 = ar.rd(ar.addr((int32_t)reg(APF1_L) - d1));
  const int32_t l1 = spu_clamp16(l - mul15(apf1, a1));
  if (we) ar.wr(ar.addr(reg(APF1_L)), l1);
  const int32_t a1b = ar.rd(ar.addr((int32_t)reg(APF1_L) - d1));
  const int32_t b1 = ar.rd(ar.addr((int32_t)reg(APF1_R) - d1));
  const int32_t r1 = spu_clamp16(r - mul15(apf1, b1));
  if (we) ar.wr(ar.addr(reg(APF1_R)), r1);
  const int32_t b1b = ar.rd(ar.addr((int32_t)reg(APF1_R) - d1));

  const int32_t a2 = ar.rd(ar.addr((int32_t)reg(APF2_L) - d2));
  const int32_t l2 = spu_clamp16(a1b + mul15(l1, apf1) - mul15(apf2, a2));
  if (we) ar.wr(ar.addr(reg(APF2_L)), l2);
  const int32_t a2b = ar.rd(ar.addr((int32_t)reg(APF2_L) - d2));
  const int32_t b2 = ar.rd(ar.addr((int32_t)reg(APF2_R) - d2));
  const int32_t r2 = spu_clamp16(b1b + mul15(apf1, r1) - mul15(apf2, b2));
  if (we) ar.wr(ar.addr(reg(APF2_R)), r2);
  const int32_t b2b = ar.rd(ar.addr((int32_t)reg(APF2_R) - d2));

  g_spu.rev_out_l = mul15(spu_clamp16(a2b + mul15(apf2, l2)), (int16_t)spu_reg(SPU_REV_OUT_L));
  g_spu.rev_out_r = mul15(spu_clamp16(b2b + mul15(apf2, r2)), (int16_t)spu_reg(SPU_REV_OUT_R));
  const uint32_t base = (uint32_t)spu_reg(SPU_REV_BASE) * 8;
  const uint32_t next = (g_spu.rev_cur + 2) & 0x7FFFE;
  g_spu.rev_cur = next < base ? base : next;
}

void reverb_step(int32_t in_l, int32_t in_r, bool we) {
  if (spu_reg(SPU_CTRL) & SPU_CTRL_IRQ_ENABLE)
    step<true>(in_l, in_r, we);
  else
    step<false>(in_l, in_r, we);
}

// ---- A run of steps ----

namespace {
// Every access of a step as an offset from the position, already brought into 0..size - 1,
// so one subtraction wraps it; in the order the accesses are made.
// clang-format off
enum Access : uint32_t {
  SAME_L_PREV, SAME_L_SRC_AT, SAME_L_AT, SAME_R_PREV, SAME_R_SRC_AT, SAME_R_AT,
  DIFF_L_PREV, DIFF_R_SRC_AT, DIFF_L_AT, DIFF_R_PREV, DIFF_L_SRC_AT, DIFF_R_AT,
  COMB1_L_AT, COMB2_L_AT, COMB3_L_AT, COMB4_L_AT, COMB1_R_AT, COMB2_R_AT, COMB3_R_AT, COMB4_R_AT,
  APF1_L_IN, APF1_L_AT, APF1_R_IN, APF1_R_AT, APF2_L_IN, APF2_L_AT, APF2_R_IN, APF2_R_AT,
  ACCESSES
};
// clang-format on

// What the registers make of a step: they do not change during a render call. The work
// area lies at the top of sound RAM, so a position inside it needs no mask.
struct Plan {
  uint32_t base, size;
  uint32_t at[ACCESSES];
  int32_t in_l, in_r, iir, wall, comb[4], apf1, apf2, out_l, out_r;

  Plan() {
    base = (uint32_t)spu_reg(SPU_REV_BASE) * 8;
    size = SPU_RAM_BYTES - base;
    const int32_t d1 = reg(APF1_DELAY), d2 = reg(APF2_DELAY);
    // clang-format off
    const int32_t off[ACCESSES] = {
        reg(SAME_L_DST) * 8 - 2, reg(SAME_L_SRC) * 8, reg(SAME_L_DST) * 8,
        reg(SAME_R_DST) * 8 - 2, reg(SAME_R_SRC) * 8, reg(SAME_R_DST) * 8,
        reg(DIFF_L_DST) * 8 - 2, reg(DIFF_R_SRC) * 8, reg(DIFF_L_DST) * 8,
        reg(DIFF_R_DST) * 8 - 2, reg(DIFF_L_SRC) * 8, reg(DIFF_R_DST) * 8,
        reg(COMB1_L) * 8, reg(COMB2_L) * 8, reg(COMB3_L) * 8, reg(COMB4_L) * 8,
        reg(COMB1_R) * 8, reg(COMB2_R) * 8, reg(COMB3_R) * 8, reg(COMB4_R) * 8,
        (reg(APF1_L) - d1) * 8, reg(APF1_L) * 8, (reg(APF1_R) - d1) * 8, reg(APF1_R) * 8,
        (reg(APF2_L) - d2) * 8, reg(APF2_L) * 8, (reg(APF2_R) - d2) * 8, reg(APF2_R) * 8,
    };
    // clang-format on
    for (uint32_t i = 0; i < ACCESSES; ++i) {
      int32_t o = off[i] % (int32_t)size;
      at[i] = (uint32_t)(o < 0 ? o + (int32_t)size : o);
    }
    in_l = vol(IN_VOL_L), in_r = vol(IN_VOL_R), iir = vol(IIR_VOL), wall = vol(WALL_VOL);
    comb[0] = vol(COMB1_VOL), comb[1] = vol(COMB2_VOL), comb[2] = vol(COMB3_VOL);
    comb[3] = vol(COMB4_VOL);
    apf1 = vol(APF1_VOL), apf2 = vol(APF2_VOL);
    out_l = (int16_t)spu_reg(SPU_REV_OUT_L), out_r = (int16_t)spu_reg(SPU_REV_OUT_R);
  }
};

// Both factors within 16 bits: the product fits 32.
static inline int32_t mul16(int32_t a, int32_t b) {
  return (a * b) >> 15;
}

// Steps at positions `cur` bytes into the area (even, below size): the same reads, writes
// and arithmetic as step() with the interrupt not armed. Between two refreshes no access
// and not the position itself leaves the area, so each access lies a fixed distance from the
// position.
template <bool kWrite>
struct Walker {
  const Plan& p;
  uint8_t* area;  // sound RAM at the work area's start
  uint32_t cur;
  uint32_t steps;  // before the next refresh
  int32_t rel[ACCESSES];

  void refresh(uint32_t at) {
    cur = at;
    steps = (p.size - cur) / 2;
    for (uint32_t i = 0; i < ACCESSES; ++i) {
      uint32_t o = cur + p.at[i];
      if (o >= p.size) o -= p.size;
      rel[i] = (int32_t)o - (int32_t)cur;
      steps = std::min(steps, (p.size - o) / 2);
    }
  }
  // The next step's position: a refresh when an access or the position would leave the area.
  void advance() {
    cur += 2;
    if (--steps == 0) refresh(cur < p.size ? cur : 0);
  }
  int16_t* at(Access a) const { return (int16_t*)(void*)(area + cur + rel[a]); }
  int32_t rd(Access a) const {
    int16_t v;
    memcpy(&v, at(a), 2);
    return v;
  }
  void wr(Access a, int32_t v) const {
    const int16_t w = (int16_t)v;
    memcpy(at(a), &w, 2);
  }
  void reflect(Access prev, Access src, Access dst, int32_t in) const {
    if (!kWrite) return;  // the reads have no effect of their own
    const int32_t q = rd(prev);
    wr(dst, spu_clamp16(q + mul15(p.iir, in + mul16(p.wall, rd(src)) - q)));
  }

  void step(int32_t in_l, int32_t in_r, int32_t* out_l, int32_t* out_r) {
    const int32_t lin = mul16(p.in_l, in_l), rin = mul16(p.in_r, in_r);
    reflect(SAME_L_PREV, SAME_L_SRC_AT, SAME_L_AT, lin);
    reflect(SAME_R_PREV, SAME_R_SRC_AT, SAME_R_AT, rin);
    reflect(DIFF_L_PREV, DIFF_R_SRC_AT, DIFF_L_AT, lin);
    reflect(DIFF_R_PREV, DIFF_L_SRC_AT, DIFF_R_AT, rin);
    int32_t l = 0, r = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) l += mul16(p.comb[i], rd((Access)(COMB1_L_AT + i)));
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) r += mul16(p.comb[i], rd((Access)(COMB1_R_AT + i)));

    const int32_t l1 = spu_clamp16(l - mul16(p.apf1, rd(APF1_L_IN)));
    if (kWrite) wr(APF1_L_AT, l1);
    const int32_t a1b = rd(APF1_L_IN);
    const int32_t r1 = spu_clamp16(r - mul16(p.apf1, rd(APF1_R_IN)));
    if (kWrite) wr(APF1_R_AT, r1);
    const int32_t b1b = rd(APF1_R_IN);

    const int32_t l2 = spu_clamp16(a1b + mul16(l1, p.apf1) - mul16(p.apf2, rd(APF2_L_IN)));
    if (kWrite) wr(APF2_L_AT, l2);
    const int32_t a2b = rd(APF2_L_IN);
    const int32_t r2 = spu_clamp16(b1b + mul16(p.apf1, r1) - mul16(p.apf2, rd(APF2_R_IN)));
    if (kWrite) wr(APF2_R_AT, r2);
    const int32_t b2b = rd(APF2_R_IN);

    *out_l = mul16(spu_clamp16(a2b + mul16(p.apf2, l2)), p.out_l);
    *out_r = mul16(spu_clamp16(b2b + mul16(p.apf2, r2)), p.out_r);
  }
};

template <bool kWrite>
static void run(const int32_t* send, int32_t n, int32_t* rev) {
  const Plan p;
  Walker<kWrite> wk{p, &spu_ram[p.base], 0, 0, {}};
  uint8_t phase = g_spu.rev_phase;
  int32_t hold_l = g_spu.rev_in_hold_l, hold_r = g_spu.rev_in_hold_r;
  int32_t out_l = g_spu.rev_out_l, out_r = g_spu.rev_out_r;
  for (int32_t f = 0; f < n; ++f) {
    if (phase == 0) {
      hold_l = send[2 * f];
      hold_r = send[2 * f + 1];
      rev[2 * f] = out_l;
      rev[2 * f + 1] = out_r;
      phase = 1;
      continue;
    }
    const int32_t in_l = spu_clamp16((send[2 * f] + hold_l) >> 1);
    const int32_t in_r = spu_clamp16((send[2 * f + 1] + hold_r) >> 1);
    const int32_t old_l = out_l, old_r = out_r;
    const uint32_t pos = g_spu.rev_cur;
    if ((pos & 1) == 0 && pos >= p.base && pos < SPU_RAM_BYTES) {
      if (wk.steps == 0 || pos - p.base != wk.cur) wk.refresh(pos - p.base);
      wk.step(in_l, in_r, &out_l, &out_r);
      wk.advance();
      g_spu.rev_cur = p.base + wk.cur;
    } else {
      // A position the guest or a restored state left outside the area's grid: the
      // general step, after which the position is back on it.
      step<false>(in_l, in_r, kWrite);
      out_l = g_spu.rev_out_l, out_r = g_spu.rev_out_r;
    }
    rev[2 * f] = (old_l + out_l) >> 1;
    rev[2 * f + 1] = (old_r + out_r) >> 1;
    phase = 0;
  }
  g_spu.rev_phase = phase;
  g_spu.rev_in_hold_l = hold_l, g_spu.rev_in_hold_r = hold_r;
  g_spu.rev_out_l = out_l, g_spu.rev_out_r = out_r;
}
}  // namespace

void reverb_run(const int32_t* send, int32_t n, bool write_enable, int32_t* rev) {
  if (write_enable)
    run<true>(send, n, rev);
  else
    run<false>(send, n, rev);
}
