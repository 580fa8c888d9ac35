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
// works the addresses out once for the call, as offsets from the position. Each access of
// eight consecutive steps then covers eight consecutive words, so where the preset keeps
// every read and write of nearby steps in their order, eight steps go together, one access
// of all of them at a time as a vector (the reflections' feedback from step to step four
// reflections abreast).
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr int32_t GROUP = 8;  // steps that go together, one access of all of them at a time

// What the registers make of a step: they do not change during a render call. The work
// area lies at the top of sound RAM, so a position inside it needs no mask.
struct Plan {
  uint32_t base, size;
  uint32_t at[ACCESSES];
  int32_t in_l, in_r, iir, wall, comb[4], apf1, apf2, out_l, out_r;
  bool grouped;  // writing steps may go a group at a time (groups_keep_order)
#if defined(__SSE2__)
  // The volumes in every 16-bit lane; v_in alternates left and right, v_iir is in the low
  // half of each 32-bit lane.
  __m128i v_in, v_iir, v_wall, v_comb[4], v_apf1, v_apf2, v_out_l, v_out_r;
#endif
  void make();
};

// A group goes access by access, each access over all its steps: first the four reflections'
// previous samples, sources and targets, each kind for the four together, then the comb taps
// and the all-pass stages in a step's order. Two accesses of one address, one of them a
// write, must come in the same order as step by step: the one the group makes first must
// not fall in a later step than the other, nor in the same step after it. A reflection's
// previous sample is what it wrote a step before, handed on within the group instead.
bool groups_keep_order(const Plan& p) {
  if (p.size < 4 * GROUP) return false;  // two accesses then meet at most once in a group
  struct Stage {
    Access a;
    uint8_t rank;  // its place in a step
    bool write;
    int8_t chain;  // a previous sample: the stage of the write it hands on; else -1
  };
  // clang-format off
  static const Stage k_stages[] = {
      {SAME_L_PREV, 0, false, 8}, {SAME_R_PREV, 3, false, 9},
      {DIFF_L_PREV, 6, false, 10}, {DIFF_R_PREV, 9, false, 11},
      {SAME_L_SRC_AT, 1, false, -1}, {SAME_R_SRC_AT, 4, false, -1},
      {DIFF_R_SRC_AT, 7, false, -1}, {DIFF_L_SRC_AT, 10, false, -1},
      {SAME_L_AT, 2, true, -1}, {SAME_R_AT, 5, true, -1},
      {DIFF_L_AT, 8, true, -1}, {DIFF_R_AT, 11, true, -1},
      {COMB1_L_AT, 12, false, -1}, {COMB1_R_AT, 16, false, -1}, {COMB2_L_AT, 13, false, -1},
      {COMB2_R_AT, 17, false, -1}, {COMB3_L_AT, 14, false, -1}, {COMB3_R_AT, 18, false, -1},
      {COMB4_L_AT, 15, false, -1}, {COMB4_R_AT, 19, false, -1},
      {APF1_L_IN, 20, false, -1}, {APF1_L_AT, 21, true, -1}, {APF1_L_IN, 22, false, -1},
      {APF1_R_IN, 23, false, -1}, {APF1_R_AT, 24, true, -1}, {APF1_R_IN, 25, false, -1},
      {APF2_L_IN, 26, false, -1}, {APF2_L_AT, 27, true, -1}, {APF2_L_IN, 28, false, -1},
      {APF2_R_IN, 29, false, -1}, {APF2_R_AT, 30, true, -1}, {APF2_R_IN, 31, false, -1},
  };
  // clang-format on
  constexpr int32_t kStages = (int32_t)(sizeof k_stages / sizeof k_stages[0]);
  for (int32_t x = 0; x < kStages; ++x)
    for (int32_t y = x + 1; y < kStages; ++y) {
      const Stage &sx = k_stages[x], &sy = k_stages[y];
      if ((!sx.write && !sy.write) || sx.chain == y) continue;
      // x in step i and y in step j meet where d = 2 (j - i) modulo the size.
      const uint32_t ox = p.at[sx.a], oy = p.at[sy.a];
      const uint32_t d = ox >= oy ? ox - oy : ox + p.size - oy;
      if (d > p.size - 2 * GROUP || (d == 0 && sx.rank > sy.rank)) return false;
    }
  return true;
}

void Plan::make() {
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
  grouped = groups_keep_order(*this);
#if defined(__SSE2__)
  v_in = _mm_set1_epi32((int32_t)((uint32_t)(uint16_t)in_l | (uint32_t)in_r << 16));
  v_iir = _mm_set1_epi32((uint16_t)iir);
  v_wall = _mm_set1_epi16((int16_t)wall);
  for (int i = 0; i < 4; ++i) v_comb[i] = _mm_set1_epi16((int16_t)comb[i]);
  v_apf1 = _mm_set1_epi16((int16_t)apf1), v_apf2 = _mm_set1_epi16((int16_t)apf2);
  v_out_l = _mm_set1_epi16((int16_t)out_l), v_out_r = _mm_set1_epi16((int16_t)out_r);
#endif
}

// The registers a plan is made of: while they hold, the last call's plan does.
struct PlanKey {
  uint16_t reverb[32];
  uint16_t base, out_l, out_r;
};

PlanKey plan_key() {
  PlanKey k;
  memcpy(k.reverb, &g_spu.regs[(SPU_REVERB_REGS - SPU_REG_BASE) >> 1], sizeof k.reverb);
  k.base = spu_reg(SPU_REV_BASE);
  k.out_l = spu_reg(SPU_REV_OUT_L), k.out_r = spu_reg(SPU_REV_OUT_R);
  return k;
}

const Plan& plan() {
  static Plan s_plan;
  static PlanKey s_key;
  static bool s_made;
  const PlanKey k = plan_key();
  if (!s_made || memcmp(&k, &s_key, sizeof k) != 0) {
    s_plan.make();
    s_key = k;
    s_made = true;
  }
  return s_plan;
}

// Both factors within 16 bits: the product fits 32.
inline int32_t mul16(int32_t a, int32_t b) {
  return (a * b) >> 15;
}

#if defined(__SSE2__)
struct Wide {
  __m128i lo, hi;  // eight 32-bit values
};
inline Wide widen(__m128i x) {
  return {_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16),
          _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16)};
}
// (x v) >> 15 of eight 16-bit x and v, from the products' two halves.
inline Wide mul8(__m128i x, __m128i v) {
  const __m128i lo = _mm_mullo_epi16(x, v), hi = _mm_mulhi_epi16(x, v);
  return {_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15),
          _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15)};
}
inline Wide operator+(Wide a, Wide b) {
  return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
}
inline Wide operator-(Wide a, Wide b) {
  return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)};
}
// Each value clamped to 16 bits.
inline __m128i narrow(Wide a) {
  return _mm_packs_epi32(a.lo, a.hi);
}
inline __m128i load4(const int32_t* p) {
  return _mm_loadu_si128((const __m128i*)(const void*)p);
}
inline void store4(int32_t* p, __m128i v) {
  _mm_storeu_si128((__m128i*)(void*)p, v);
}

// One reflection step of four reflections (32-bit lanes): clamp16(q + ((iir (x - q)) >> 15))
// as 16-bit values in the low half. x - q takes up to 18 bits, so the product is taken in two
// parts, of its low 15 bits and of the rest: (iir d) >> 15 = iir (d >> 15) + ((iir (d & 0x7FFF))
// >> 15), each product within 32 bits.
inline __m128i reflect4(__m128i q, __m128i x, __m128i iir) {
  const __m128i d = _mm_sub_epi32(x, q);
  const __m128i low = _mm_madd_epi16(_mm_and_si128(d, _mm_set1_epi32(0x7FFF)), iir);
  const __m128i m =
      _mm_add_epi32(_mm_srai_epi32(low, 15), _mm_madd_epi16(_mm_srai_epi32(d, 15), iir));
  return _mm_packs_epi32(_mm_add_epi32(q, m), _mm_setzero_si128());
}
#endif

// Steps at positions `cur` bytes into the area (even, below size): the same reads, writes
// and arithmetic as step() with the interrupt not armed. Between two refreshes no access
// and not the position itself leaves the area, so each access lies a fixed distance from the
// position. A step's inputs and outputs are left, right pairs.
template <bool kWrite>
struct Walker {
  const Plan& p;
  uint8_t* area;  // sound RAM at the work area's start
  uint32_t cur;
  uint32_t steps;            // before the next refresh
  uintptr_t from[ACCESSES];  // each access at from + cur

  void refresh(uint32_t at) {
    cur = at;
    steps = (p.size - cur) / 2;
    for (uint32_t i = 0; i < ACCESSES; ++i) {
      uint32_t o = cur + p.at[i];
      if (o >= p.size) o -= p.size;
      from[i] = (uintptr_t)(area + o) - cur;
      steps = std::min(steps, (p.size - o) / 2);
    }
  }
  // Past m steps (at most `steps`): a refresh when an access or the position would leave the
  // area.
  void advance(uint32_t m) {
    cur += 2 * m;
    steps -= m;
    if (steps == 0) refresh(cur < p.size ? cur : 0);
  }
  int16_t* at(Access a) const { return (int16_t*)(void*)(from[a] + cur); }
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

  void step(const int16_t* in, int32_t* out) const {
    const int32_t lin = mul16(p.in_l, in[0]), rin = mul16(p.in_r, in[1]);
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

    out[0] = mul16(spu_clamp16(a2b + mul16(p.apf2, l2)), p.out_l);
    out[1] = mul16(spu_clamp16(b2b + mul16(p.apf2, r2)), p.out_r);
  }

#if defined(__SSE2__)
  __m128i ld(Access a) const {
    return _mm_loadu_si128((const __m128i*)(const void*)at(a));
  }
  void st(Access a, __m128i v) const {
    _mm_storeu_si128((__m128i*)(void*)at(a), v);
  }

  // The four reflections over the group, side by side: each step's previous sample is what
  // the step before wrote, so only the first is read. lr: the inputs times their volumes,
  // (left, right) for two steps a vector.
  void reflections(const __m128i* lr) const {
    // The sources from eight steps a reflection to two steps of four reflections a vector.
    const __m128i a = ld(SAME_L_SRC_AT), b = ld(SAME_R_SRC_AT);
    const __m128i c = ld(DIFF_R_SRC_AT), d = ld(DIFF_L_SRC_AT);
    const __m128i ab0 = _mm_unpacklo_epi16(a, b), ab1 = _mm_unpackhi_epi16(a, b);
    const __m128i cd0 = _mm_unpacklo_epi16(c, d), cd1 = _mm_unpackhi_epi16(c, d);
    const __m128i src[4] = {_mm_unpacklo_epi32(ab0, cd0), _mm_unpackhi_epi32(ab0, cd0),
                            _mm_unpacklo_epi32(ab1, cd1), _mm_unpackhi_epi32(ab1, cd1)};
    __m128i q = _mm_setr_epi32(rd(SAME_L_PREV), rd(SAME_R_PREV), rd(DIFF_L_PREV), rd(DIFF_R_PREV));
    __m128i y[4];
#pragma GCC unroll 4
    for (int h = 0; h < 4; ++h) {
      const Wide w = mul8(src[h], p.v_wall);
      const __m128i y0 = reflect4(q, _mm_add_epi32(w.lo, _mm_shuffle_epi32(lr[h], 0x44)), p.v_iir);
      q = _mm_srai_epi32(_mm_unpacklo_epi16(y0, y0), 16);
      const __m128i y1 = reflect4(q, _mm_add_epi32(w.hi, _mm_shuffle_epi32(lr[h], 0xEE)), p.v_iir);
      q = _mm_srai_epi32(_mm_unpacklo_epi16(y1, y1), 16);
      y[h] = _mm_unpacklo_epi64(y0, y1);
    }
    // Back to eight steps a reflection.
    const __m128i t0 = _mm_unpacklo_epi16(y[0], y[1]), t1 = _mm_unpackhi_epi16(y[0], y[1]);
    const __m128i t2 = _mm_unpacklo_epi16(y[2], y[3]), t3 = _mm_unpackhi_epi16(y[2], y[3]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    st(SAME_L_AT, _mm_unpacklo_epi64(u0, u2));
    st(SAME_R_AT, _mm_unpackhi_epi64(u0, u2));
    st(DIFF_L_AT, _mm_unpacklo_epi64(u1, u3));
    st(DIFF_R_AT, _mm_unpackhi_epi64(u1, u3));
  }

  // GROUP steps (no refresh among them), access by access as groups_keep_order allows.
  void group(const int16_t* in, int32_t* out) const {
    if (kWrite) {
      const Wide w0 = mul8(_mm_loadu_si128((const __m128i*)(const void*)in), p.v_in);
      const Wide w1 = mul8(_mm_loadu_si128((const __m128i*)(const void*)(in + 8)), p.v_in);
      const __m128i lr[4] = {w0.lo, w0.hi, w1.lo, w1.hi};
      reflections(lr);
    }
    Wide l = mul8(ld(COMB1_L_AT), p.v_comb[0]), r = mul8(ld(COMB1_R_AT), p.v_comb[0]);
#pragma GCC unroll 3
    for (int i = 1; i < 4; ++i) {
      l = l + mul8(ld((Access)(COMB1_L_AT + i)), p.v_comb[i]);
      r = r + mul8(ld((Access)(COMB1_R_AT + i)), p.v_comb[i]);
    }

    const __m128i l1 = narrow(l - mul8(ld(APF1_L_IN), p.v_apf1));
    if (kWrite) st(APF1_L_AT, l1);
    const __m128i a1b = ld(APF1_L_IN);
    const __m128i r1 = narrow(r - mul8(ld(APF1_R_IN), p.v_apf1));
    if (kWrite) st(APF1_R_AT, r1);
    const __m128i b1b = ld(APF1_R_IN);

    const __m128i l2 = narrow(widen(a1b) + mul8(l1, p.v_apf1) - mul8(ld(APF2_L_IN), p.v_apf2));
    if (kWrite) st(APF2_L_AT, l2);
    const __m128i a2b = ld(APF2_L_IN);
    const __m128i r2 = narrow(widen(b1b) + mul8(r1, p.v_apf1) - mul8(ld(APF2_R_IN), p.v_apf2));
    if (kWrite) st(APF2_R_AT, r2);
    const __m128i b2b = ld(APF2_R_IN);

    const Wide ol = mul8(narrow(widen(a2b) + mul8(l2, p.v_apf2)), p.v_out_l);
    const Wide orr = mul8(narrow(widen(b2b) + mul8(r2, p.v_apf2)), p.v_out_r);
    store4(out, _mm_unpacklo_epi32(ol.lo, orr.lo));
    store4(out + 4, _mm_unpackhi_epi32(ol.lo, orr.lo));
    store4(out + 8, _mm_unpacklo_epi32(ol.hi, orr.hi));
    store4(out + 12, _mm_unpackhi_epi32(ol.hi, orr.hi));
  }
#endif
};

// The steps of one run: their inputs (the averaged sends) and outputs, left and right. The
// outputs start with those from before the run.
constexpr int32_t MAX_STEPS = SPU_RENDER_MAX / 2 + 1;
struct Steps {
  alignas(16) int16_t in[2 * MAX_STEPS];
  alignas(16) int32_t out[2 * (MAX_STEPS + 1)];
};
Steps s_steps;
uint64_t s_grouped_steps;

// The run's steps from the position on, their outputs into s_steps.
template <bool kWrite>
void walk(const Plan& p, int32_t count) {
  Steps& st = s_steps;
  int32_t* out = st.out + 2;
  Walker<kWrite> wk{p, &spu_ram[p.base], 0, 0, {}};
  uint32_t pos = g_spu.rev_cur;
  for (int32_t k = 0; k < count;) {
    if ((pos & 1) == 0 && pos >= p.base && pos < SPU_RAM_BYTES) {
      if (wk.steps == 0 || pos - p.base != wk.cur) wk.refresh(pos - p.base);
#if defined(__SSE2__)
      if ((!kWrite || p.grouped) && wk.steps >= (uint32_t)GROUP && count - k >= GROUP) {
        do {
          wk.group(&st.in[2 * k], &out[2 * k]);
          wk.advance(GROUP);
          k += GROUP;
          s_grouped_steps += GROUP;
        } while (wk.steps >= (uint32_t)GROUP && count - k >= GROUP);
        pos = p.base + wk.cur;
        continue;
      }
#endif
      wk.step(&st.in[2 * k], &out[2 * k]);
      wk.advance(1);
      pos = p.base + wk.cur;
    } else {
      // A position the guest or a restored state left outside the area's grid: the
      // general step, after which the position is back on it.
      g_spu.rev_cur = pos;
      step<false>(st.in[2 * k], st.in[2 * k + 1], kWrite);
      out[2 * k] = g_spu.rev_out_l, out[2 * k + 1] = g_spu.rev_out_r;
      pos = g_spu.rev_cur;
    }
    ++k;
  }
  g_spu.rev_cur = pos;
}

// The step inputs of frame pairs (a held frame, then a stepping one) from send on.
void pair_inputs(const int32_t* send, int32_t pairs, int16_t* in) {
  int32_t k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= pairs; k += 4) {
    const int32_t* s = send + 4 * k;
    __m128i sum[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i a = load4(s + 8 * h), b = load4(s + 8 * h + 4);
      sum[h] = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)), 1);
    }
    _mm_storeu_si128((__m128i*)(void*)(in + 2 * k), _mm_packs_epi32(sum[0], sum[1]));
  }
#endif
  for (; k < pairs; ++k) {
    in[2 * k] = (int16_t)spu_clamp16((send[4 * k + 2] + send[4 * k]) >> 1);
    in[2 * k + 1] = (int16_t)spu_clamp16((send[4 * k + 3] + send[4 * k + 1]) >> 1);
  }
}

// The reverb of frame pairs from rev on: the held frame plays the outputs from before the
// pair's step, the stepping one their average with the step's. out: the outputs before the
// first pair's step, then each pair's.
void pair_outputs(const int32_t* out, int32_t pairs, int32_t* rev) {
  int32_t k = 0;
#if defined(__SSE2__)
  for (; k + 2 <= pairs; k += 2) {
    const __m128i before = load4(out + 2 * k), after = load4(out + 2 * k + 2);
    const __m128i mid = _mm_srai_epi32(_mm_add_epi32(before, after), 1);
    store4(rev + 4 * k, _mm_unpacklo_epi64(before, mid));
    store4(rev + 4 * k + 4, _mm_unpackhi_epi64(before, mid));
  }
#endif
  for (; k < pairs; ++k)
    for (int c = 0; c < 2; ++c) {
      rev[4 * k + c] = out[2 * k + c];
      rev[4 * k + 2 + c] = (out[2 * k + c] + out[2 * k + 2 + c]) >> 1;
    }
}

// At most SPU_RENDER_MAX frames: the half-rate scheme's inputs, the steps, its outputs. A
// step whose frame pair began in the last call comes first, a pair that the next call ends
// last.
template <bool kWrite>
void run(const int32_t* send, int32_t n, int32_t* rev) {
  Steps& st = s_steps;
  const int32_t first = g_spu.rev_phase ? 1 : 0;  // frames before the first whole pair
  const int32_t pairs = (n - first) / 2;
  const bool last = (n - first) & 1;  // a held frame at the end
  const int32_t count = first + pairs;
  if (first) {
    st.in[0] = (int16_t)spu_clamp16((send[0] + g_spu.rev_in_hold_l) >> 1);
    st.in[1] = (int16_t)spu_clamp16((send[1] + g_spu.rev_in_hold_r) >> 1);
  }
  pair_inputs(send + 2 * first, pairs, st.in + 2 * first);
  if (last) {
    g_spu.rev_in_hold_l = send[2 * n - 2], g_spu.rev_in_hold_r = send[2 * n - 1];
  } else if (pairs) {
    g_spu.rev_in_hold_l = send[2 * n - 4], g_spu.rev_in_hold_r = send[2 * n - 3];
  }

  st.out[0] = g_spu.rev_out_l, st.out[1] = g_spu.rev_out_r;
  walk<kWrite>(plan(), count);

  if (first)
    for (int c = 0; c < 2; ++c) rev[c] = (st.out[c] + st.out[2 + c]) >> 1;
  pair_outputs(st.out + 2 * first, pairs, rev + 2 * first);
  const int32_t* end = st.out + 2 * count;  // the last outputs
  if (last) rev[2 * n - 2] = end[0], rev[2 * n - 1] = end[1];
  g_spu.rev_out_l = end[0], g_spu.rev_out_r = end[1];
  g_spu.rev_phase = (uint8_t)(last ? 1 : 0);
}
}  // namespace

uint64_t spu_reverb_grouped_steps(void) {
  return s_grouped_steps;
}

void reverb_run(const int32_t* send, int32_t n, bool write_enable, int32_t* rev) {
  for (int32_t done = 0; done < n; done += SPU_RENDER_MAX) {
    const int32_t m = n - done < SPU_RENDER_MAX ? n - done : SPU_RENDER_MAX;
    if (write_enable)
      run<true>(send + 2 * done, m, rev + 2 * done);
    else
      run<false>(send + 2 * done, m, rev + 2 * done);
  }
}
