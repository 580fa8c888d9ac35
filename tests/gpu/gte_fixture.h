// Common ground for the GTE, PGXP and triangle tests: a fresh CPU context with the clock at
// boot, PGXP switched on with its default settings, and a small deterministic generator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "gte_reference.h"
#include "runtime/cpu_state.h"
#include "runtime/psx_cycles.h"

// xorshift64*: the same sequence on every run.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed ? seed : 1) {}
  uint32_t next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return (uint32_t)((s_ * 2685821657736338717ull) >> 32);
  }
  // A value in [lo, hi].
  int32_t range(int32_t lo, int32_t hi) { return lo + (int32_t)(next() % (uint32_t)(hi - lo + 1)); }

 private:
  uint64_t s_;
};

inline uint32_t zx16(uint32_t v) {
  return v & 0xFFFFu;
}
inline uint32_t sx16(uint32_t v) {
  return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu);
}

// The canonical form of 64 register words, written from the register tables.
inline void canonical_form(RefRegs& r) {
  for (int k : {1, 3, 5, 7, 16, 17, 18, 19}) r.d[k] = zx16(r.d[k]);
  for (int k = 8; k <= 11; ++k) r.d[k] = sx16(r.d[k]);
  r.d[15] = r.d[14];
  r.d[23] = 0;
  r.d[28] = r.d[29] = ref_packed_colour(r.d[9], r.d[10], r.d[11]);
  r.d[31] = ref_lzcr(r.d[30]);
  for (int k : {4, 12, 20, 26}) r.c[k] = zx16(r.c[k]);
  for (int k : {27, 29, 30}) r.c[k] = sx16(r.c[k]);
}

inline uint32_t pack(int32_t lo, int32_t hi) {
  return ((uint32_t)lo & 0xFFFFu) | ((uint32_t)hi << 16);
}

inline int32_t fixed(double v) {
  return (int32_t)(v * 65536.0);
}

class GteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycles_reset_for_boot();
    cpu_state_init(&ctx);
    psx_cycles_resync_after_restore(&ctx);
    gte_replay_side_effects_end();
    gpu_texture_correction_set(0);
    gte_geometry_correction_set(0);
    pgxp_set_enabled(1);
    pgxp_invalidate_all();
    pgxp_set_cpu_mode(0);
    pgxp_set_tolerance(0.5f);
  }

  void TearDown() override { gte_replay_side_effects_end(); }

  void load(const RefRegs& r) {
    std::memcpy(ctx.cop2_data, r.d, sizeof r.d);
    std::memcpy(ctx.cop2_ctrl, r.c, sizeof r.c);
  }

  RefRegs regs() const {
    RefRegs r;
    std::memcpy(r.d, ctx.cop2_data, sizeof r.d);
    std::memcpy(r.c, ctx.cop2_ctrl, sizeof r.c);
    return r;
  }

  // Sets up a projection of V0 = 0 whose translation alone gives the screen position:
  // with sf = 1, IR1 = tx, IR2 = ty, SZ3 = tz and n = H / SZ3.
  void translation_only(int32_t tx, int32_t ty, int32_t tz, uint32_t h) {
    gte_write_ctrl(&ctx, 5, (uint32_t)tx);
    gte_write_ctrl(&ctx, 6, (uint32_t)ty);
    gte_write_ctrl(&ctx, 7, (uint32_t)tz);
    gte_write_ctrl(&ctx, 26, h);
  }

  CPUState ctx;
};

// Command words.
inline constexpr uint32_t SF = 1u << 19;
inline constexpr uint32_t LM = 1u << 10;
inline uint32_t mvmva_word(uint32_t mx, uint32_t v, uint32_t cv) {
  return 0x12u | (mx << 17) | (v << 15) | (cv << 13);
}

// MIPS instruction words for the PGXP hooks.
inline uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
inline uint32_t r_type(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
inline uint32_t cop2_move(uint32_t rs_field, uint32_t rt, uint32_t rd) {
  return (0x12u << 26) | (rs_field << 21) | (rt << 16) | (rd << 11);
}
