/*
 * Emulates the PlayStation's geometry coprocessor: register transfers plus the matrix, lighting,
 * depth-cue and projection commands. gte_execute picks a body from the low six command bits,
 * unpacks the registers of CPUState into a GTEState, runs the body and packs the result back.
 * Bodies clear FLAG with begin, run shared stages that pass values along in MAC and IR and collect
 * flag bits, and close with finish. Transfers exist in two forms, on a GTEState and directly on
 * CPUState. A replay flag lets commands run without notifying the precision tracker.
 */
#include "gpu/gte.h"

#include <stdio.h>

#include "gpu/gpu.h"
#include "gpu/gte_ws.h"
#include "gpu/pgxp.h"
#include "runtime/cpu_state.h"
#include "runtime/psx_cycles.h"
#include "runtime/traps.h"

using PSXTrelvik::GTE::GTEState;
using PSXTrelvik::GTE::GTEVector;

namespace {

// FLAG bits.
constexpr uint32_t F_MAC1_POS = 1u << 30, F_MAC2_POS = 1u << 29, F_MAC3_POS = 1u << 28;
constexpr uint32_t F_MAC1_NEG = 1u << 27, F_MAC2_NEG = 1u << 26, F_MAC3_NEG = 1u << 25;
constexpr uint32_t F_IR1 = 1u << 24, F_IR2 = 1u << 23, F_IR3 = 1u << 22;
constexpr uint32_t F_COLOR_R = 1u << 21, F_COLOR_G = 1u << 20, F_COLOR_B = 1u << 19;
constexpr uint32_t F_SZ_OTZ = 1u << 18;
constexpr uint32_t F_DIVIDE = 1u << 17;
constexpr uint32_t F_MAC0_POS = 1u << 16, F_MAC0_NEG = 1u << 15;
constexpr uint32_t F_SX2 = 1u << 14, F_SY2 = 1u << 13;
constexpr uint32_t F_IR0 = 1u << 12;
constexpr uint32_t F_SUMMARY = 1u << 31;
// Bits 30 to 23 and 18 to 13. IR3, the three colour bits and IR0 are left out, so saturation there
// alone does not raise the summary bit.
constexpr uint32_t F_SUMMARY_MASK = 0x7F87E000u;
// Bits 30 to 12. Bit 31 is derived by finish and the low twelve bits stay zero, so a write drops
// both.
constexpr uint32_t FLAG_WRITABLE = 0x7FFFF000u;

constexpr uint32_t F_IR[3] = {F_IR1, F_IR2, F_IR3};
constexpr uint32_t F_COLOR[3] = {F_COLOR_R, F_COLOR_G, F_COLOR_B};
constexpr uint32_t F_MAC_POS[3] = {F_MAC1_POS, F_MAC2_POS, F_MAC3_POS};
constexpr uint32_t F_MAC_NEG[3] = {F_MAC1_NEG, F_MAC2_NEG, F_MAC3_NEG};

// Control registers kept zero- or sign-extended from their low 16 bits.
constexpr uint32_t CTRL_ZEXT = 0x04101010u;  // 4, 12, 20, 26
constexpr uint32_t CTRL_SEXT = 0x68000000u;  // 27, 29, 30

// While non-zero, commands and register writes still change registers but skip the tracker's
// updates, the geometry cache, the projection count and the precise winding test.
uint8_t s_gte_replay_sandbox = 0;

// Seeds for the reciprocal, filled by the first divide that does not overflow.
uint8_t s_gte_div_table[257];
bool s_gte_div_table_init = false;

uint64_t s_nclip_precise_hits = 0;
uint64_t s_nclip_fallbacks = 0;
uint64_t s_nclip_disagreements = 0;
// MAC0 of the latest NCLIP. gte_nclip_precise_bltz compares its argument with this before it uses
// the precise sign.
int32_t s_nclip_last_native = 0;
int s_nclip_last_precise_sign = 0;
bool s_nclip_last_precise_valid = false;


inline uint32_t zext16(uint32_t v) {
  return v & 0xFFFFu;
}
inline uint32_t sext16(uint32_t v) {
  return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu);
}
inline int16_t lo16(uint32_t v) {
  return (int16_t)(v & 0xFFFFu);
}
inline int16_t hi16(uint32_t v) {
  return (int16_t)(v >> 16);
}
inline uint32_t pack16(int16_t lo, int16_t hi) {
  return (uint16_t)lo | ((uint32_t)(uint16_t)hi << 16);
}

// Packs the three values into 5-bit fields, ir1 lowest. Each drops seven bits and is limited to
// 0..31: 0x0F80 gives 31, 0x7FFF would give 255 and is held at 31, a negative value gives 0.
// Inputs must be sign-extended, or a negative halfword would come out as 31.
uint32_t packed_colour(int32_t ir1, int32_t ir2, int32_t ir3) {
  auto field = [](int32_t v) -> uint32_t {
    if (v <= 0) return 0;
    v >>= 7;
    return v > 31 ? 31u : (uint32_t)v;
  };
  return field(ir1) | (field(ir2) << 5) | (field(ir3) << 10);
}

uint32_t leading_sign_bits(uint32_t x) {
  // With all bits equal the XOR below would yield 0, for which __builtin_clz is undefined.
  if (x == 0 || x == 0xFFFFFFFFu) return 32;
  // The XOR turns leading ones of a negative value into leading zeros: 0xFFFF0000 becomes
  // 0x0000FFFF, which gives 16.
  return (uint32_t)__builtin_clz(x ^ (uint32_t)((int32_t)x >> 31));
}

inline bool speculative(void) {
  return gte_speculative_active();
}

void div_table_fill(void) {
  for (int i = 0; i < 257; ++i) {
    // Entry 0 is 1025 / 2 - 257 = 255. Entry 256 comes to 513 / 2 - 257 = -1, which is why the
    // store below clamps at 0.
    int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    s_gte_div_table[i] = (uint8_t)(v > 0 ? v : 0);
  }
  s_gte_div_table_init = true;
}

// H / SZ3 in 16.16, by the coprocessor's reciprocal (one table look-up, two refinement steps).
uint32_t perspective_divide(GTEState& s) {
  const uint32_t h = s.H, sz = s.SZ3;
  // Also catches sz of 0, since h is never below 0. Past this point sz has a bit set and
  // __builtin_clz is defined.
  if (h >= 2 * sz) {
    s.FLAG |= F_DIVIDE;
    return 0x1FFFF;
  }
  if (!s_gte_div_table_init) div_table_fill();
  // Shifts sz until bit 15 is set, so d lies in 0x8000..0xFFFF and the table index below in
  // 0..256.
  const int z = __builtin_clz(sz) - 16;
  int64_t d = (int64_t)(sz << z);
  const int64_t u = (int64_t)s_gte_div_table[(d - 0x7FC0) >> 7] + 0x101;
  // For H = 0x100 and SZ3 = 0x200: z is 6, d starts at 0x8000 and u is 0x200. This line makes d
  // 0x10000, the next 0x20000, and n comes to 0x8000, one half in 16.16.
  d = (0x2000080 - d * u) >> 8;
  d = (0x80 + d * u) >> 8;
  const uint64_t n = ((uint64_t)(h << z) * (uint64_t)d + 0x8000u) >> 16;
  return n > 0x1FFFF ? 0x1FFFFu : (uint32_t)n;
}

// Returns a reference so that stages can loop over the components and write through it. An index
// other than 0 or 1 means the third one.
inline int16_t& ir(GTEState& s, int i) {
  return i == 0 ? s.IR1 : i == 1 ? s.IR2 : s.IR3;
}
inline int32_t& mac(GTEState& s, int i) {
  return i == 0 ? s.MAC1 : i == 1 ? s.MAC2 : s.MAC3;
}

// lm raises the lower bound from -0x8000 to 0. The flag bit for component i is set only when the
// value is really clamped.
inline int16_t sat_ir(GTEState& s, int32_t v, bool lm, int i) {
  const int32_t lo = lm ? 0 : -0x8000;
  if (v < lo) {
    s.FLAG |= F_IR[i];
    return (int16_t)lo;
  }
  if (v > 0x7FFF) {
    s.FLAG |= F_IR[i];
    return 0x7FFF;
  }
  return (int16_t)v;
}

// MACi := low 32 bits of the shifted sum, IRi := MACi saturated.
inline void set_mac_ir(GTEState& s, int i, int64_t shifted, bool lm) {
  // Truncation comes before saturation: a shifted sum of 0x100000000 leaves 0 in both MAC and IR
  // and sets no flag here.
  const int32_t m = (int32_t)shifted;
  mac(s, i) = m;
  ir(s, i) = sat_ir(s, m, lm, i);
}

inline uint8_t colour_byte(const GTEState& s, int i) {
  return (uint8_t)(s.RGBC >> (8 * i));
}

void push_colour(GTEState& s, uint32_t r, uint32_t g, uint32_t b) {
  s.RGB0 = s.RGB1;
  s.RGB1 = s.RGB2;
  // The top byte of RGBC travels unchanged with each colour pushed.
  s.RGB2 = r | (g << 8) | (b << 16) | (s.RGBC & 0xFF000000u);
}

void push_sz(GTEState& s, uint16_t z) {
  s.SZ0 = s.SZ1;
  s.SZ1 = s.SZ2;
  s.SZ2 = s.SZ3;
  s.SZ3 = z;
}

// FLAG describes one command. A command on three vertices calls this once, so the bits of all
// three gather in the same word.
inline void begin(GTEState& s) {
  s.FLAG = 0;
}

// Has to run after the last stage, since a bit set later would not reach the summary.
inline void finish(GTEState& s) {
  if (s.FLAG & F_SUMMARY_MASK) s.FLAG |= F_SUMMARY;
}

inline bool cmd_lm(uint32_t cmd) {
  return (cmd >> 10) & 1;
}
// Bit 19 of the command drops the 12 fraction bits of the products; without it they stay in MAC.
inline int cmd_shift(uint32_t cmd) {
  return ((cmd >> 19) & 1) ? 12 : 0;
}

// ---- Shared stages ----

void light_transform(GTEState& s, const GTEVector& v, bool lm) {
  for (int i = 0; i < 3; ++i) {
    // Entries of L have 12 fraction bits, so an entry of 0x1000 passes a component of 0x800
    // through as 0x800. The result left in IR1 to IR3 is what light_color reads.
    int64_t sum = (int64_t)s.L[i][0] * v.x + (int64_t)s.L[i][1] * v.y + (int64_t)s.L[i][2] * v.z;
    set_mac_ir(s, i, sum >> 12, lm);
  }
}

// Turns the light intensities in IR1 to IR3 into a colour: LR times IR plus the background colour,
// which is scaled by 0x1000 to line up with the products.
void light_color(GTEState& s, bool lm) {
  const int32_t bk[3] = {s.RBK, s.GBK, s.BBK};
  // Copied out before set_mac_ir overwrites IR, and widened so that the products are formed in 64
  // bits.
  const int64_t in[3] = {s.IR1, s.IR2, s.IR3};
  int64_t sum[3];
  for (int i = 0; i < 3; ++i)
    sum[i] = (int64_t)bk[i] * 0x1000 + s.LR[i][0] * in[0] + s.LR[i][1] * in[1] + s.LR[i][2] * in[2];
  for (int i = 0; i < 3; ++i) set_mac_ir(s, i, sum[i] >> 12, lm);
}

// Moves each component from its IR value toward the far colour by the fraction IR0, where 0x1000
// is one. With shift 12, IR 0x800, far colour 0x1000 and IR0 0x800, t is 0x800 and the result is
// (0x800000 + 0x400000) >> 12 = 0xC00.
void depth_cue_from_ir(GTEState& s, int sh, bool lm) {
  const int32_t fc[3] = {s.RFC, s.GFC, s.BFC};
  for (int i = 0; i < 3; ++i) {
    const int64_t cur = ir(s, i);
    int64_t t = (((int64_t)fc[i] - cur) * 0x1000) >> sh;
    // The difference is held to the signed 16-bit range whatever lm says; lm only bounds the final
    // result. Both clamps report through the same flag bit.
    if (t < -0x8000) {
      t = -0x8000;
      s.FLAG |= F_IR[i];
    } else if (t > 0x7FFF) {
      t = 0x7FFF;
      s.FLAG |= F_IR[i];
    }
    set_mac_ir(s, i, (cur * 0x1000 + (int64_t)s.IR0 * t) >> sh, lm);
  }
}

// IRi := IRi x colour byte >> 8, 0 (flagged) below the lower bound. Returns the products.
void scale_ir_by_colour(GTEState& s, bool lm, int32_t p[3]) {
  // This bound matters only with lm set. A colour byte is at most 255, so m stays within
  // -32640..32639 and needs no upper clamp either.
  const int32_t lo = lm ? 0 : -0x8000;
  for (int i = 0; i < 3; ++i) {
    p[i] = (int32_t)ir(s, i) * colour_byte(s, i);
    const int32_t m = p[i] >> 8;
    mac(s, i) = m;
    if (m < lo) {
      ir(s, i) = 0;
      s.FLAG |= F_IR[i];
    } else {
      ir(s, i) = (int16_t)m;
    }
  }
}

// Scales IR by the RGBC bytes and pushes a colour taken from the full products rather than from
// MAC. IR 0x1000 with byte 0x80 gives p = 0x80000: MAC and IR become 0x800 and the colour byte is
// p >> 12 = 0x80.
void color_output(GTEState& s, bool lm) {
  int32_t p[3];
  scale_ir_by_colour(s, lm, p);
  uint32_t c[3];
  for (int i = 0; i < 3; ++i) {
    if (p[i] < 0) {
      c[i] = 0;
      s.FLAG |= F_COLOR[i];
    } else if ((p[i] >> 12) > 255) {
      c[i] = 255;
      s.FLAG |= F_COLOR[i];
    } else {
      c[i] = (uint32_t)(p[i] >> 12);
    }
  }
  push_colour(s, c[0], c[1], c[2]);
}

// Drops four fraction bits from MAC to get the colour byte: 0x800 gives 0x80. From 4096 up the
// byte is held at 255, below 0 at 0, and both cases are flagged.
void color_from_mac(GTEState& s) {
  uint32_t c[3];
  for (int i = 0; i < 3; ++i) {
    const int32_t m = mac(s, i);
    if (m < 0) {
      c[i] = 0;
      s.FLAG |= F_COLOR[i];
    } else if (m > 4095) {
      c[i] = 255;
      s.FLAG |= F_COLOR[i];
    } else {
      c[i] = (uint32_t)(m >> 4);
    }
  }
  push_colour(s, c[0], c[1], c[2]);
}

// The order is fixed by IR, which carries the result from stage to stage: normal to light, light
// to colour, colour faded by depth, then scaled by RGBC and pushed.
void ncds_body(GTEState& s, const GTEVector& v, uint32_t cmd) {
  const bool lm = cmd_lm(cmd);
  light_transform(s, v, lm);
  light_color(s, lm);
  depth_cue_from_ir(s, cmd_shift(cmd), lm);
  color_output(s, lm);
}

// The same chain as ncds_body without the fade toward the far colour.
void nccs_body(GTEState& s, const GTEVector& v, uint32_t cmd) {
  const bool lm = cmd_lm(cmd);
  light_transform(s, v, lm);
  light_color(s, lm);
  color_output(s, lm);
}

// Bytes are raised by four bits so that color_from_mac brings them back: 0x80 becomes 0x800, and
// with shift 12 and IR0 of 0 it is pushed as 0x80 again.
void dpcs_body(GTEState& s, uint32_t rgb, uint32_t cmd) {
  s.IR1 = (int16_t)((rgb & 0xFF) << 4);
  s.IR2 = (int16_t)(((rgb >> 8) & 0xFF) << 4);
  s.IR3 = (int16_t)(((rgb >> 16) & 0xFF) << 4);
  depth_cue_from_ir(s, cmd_shift(cmd), cmd_lm(cmd));
  color_from_mac(s);
}

// Needs the 64-bit value, because the overflow can no longer be seen once it is cut down to MAC0.
void mac0_flags(GTEState& s, int64_t v) {
  if (v > 0x7FFFFFFFLL)
    s.FLAG |= F_MAC0_POS;
  else if (v < -0x80000000LL)
    s.FLAG |= F_MAC0_NEG;
}

// m is a depth sum times a scale with 12 fraction bits. A scale of 0x555 and a sum of 900 give
// 1365 * 900 = 1228500, and >> 12 makes OTZ 299. OTZ is taken from m itself, so truncation in MAC0
// does not affect it.
void average_z(GTEState& s, int64_t m) {
  mac0_flags(s, m);
  s.MAC0 = (int32_t)m;
  const int32_t otz = (int32_t)(m >> 12);
  if (otz < 0) {
    s.OTZ = 0;
    s.FLAG |= F_SZ_OTZ;
  } else if (otz > 0xFFFF) {
    s.OTZ = 0xFFFF;
    s.FLAG |= F_SZ_OTZ;
  } else {
    s.OTZ = (uint16_t)otz;
  }
}

template <typename T>
inline T clamp_to(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Projects one vertex: rotate and translate, push the depth, divide H by it, scale IR1 and IR2 by
// the quotient and push the screen point. Three calls in a row therefore leave three vertices in
// the depth and screen FIFOs, the newest in SZ3 and SXY2.
void rtps_internal(GTEState& s, const GTEVector& v, bool last, uint32_t cmd) {
  const int sh = cmd_shift(cmd);
  const bool lm = cmd_lm(cmd);
  // The translation has no fraction bits while the products have 12, hence the factor 0x1000.
  const int64_t m1 = (int64_t)s.TRX * 0x1000 + (int64_t)s.RT[0][0] * v.x +
                     (int64_t)s.RT[0][1] * v.y + (int64_t)s.RT[0][2] * v.z;
  const int64_t m2 = (int64_t)s.TRY * 0x1000 + (int64_t)s.RT[1][0] * v.x +
                     (int64_t)s.RT[1][1] * v.y + (int64_t)s.RT[1][2] * v.z;
  const int64_t m3 = (int64_t)s.TRZ * 0x1000 + (int64_t)s.RT[2][0] * v.x +
                     (int64_t)s.RT[2][1] * v.y + (int64_t)s.RT[2][2] * v.z;
  s.MAC1 = (int32_t)(m1 >> sh);
  s.MAC2 = (int32_t)(m2 >> sh);
  s.MAC3 = (int32_t)(m3 >> sh);
  s.IR1 = sat_ir(s, s.MAC1, lm, 0);
  s.IR2 = sat_ir(s, s.MAC2, lm, 1);
  // IR3 is clamped silently; its flag reports the depth itself leaving 16 bits.
  s.IR3 = (int16_t)clamp_to<int32_t>(s.MAC3, lm ? 0 : -0x8000, 0x7FFF);
  // The depth drops 12 bits even when the command leaves MAC3 unshifted.
  const int32_t depth = (int32_t)(m3 >> 12);
  if (depth < -0x8000 || depth > 0x7FFF) s.FLAG |= F_IR3;

  if (depth < 0 || depth > 0xFFFF) s.FLAG |= F_SZ_OTZ;
  // Has to come before the divide, which reads the new depth from SZ3.
  push_sz(s, (uint16_t)clamp_to<int32_t>(depth, 0, 0xFFFF));

  const uint32_t n = perspective_divide(s);
  int64_t p = (int64_t)s.IR1 * n;
  // Only the x product passes through this hook; y is used as computed.
  p = gte_ws_adjust_projection(p, s.SZ3, s_gte_replay_sandbox != 0);
  gte_ws_dome_probe_note(s.SZ3, s_gte_replay_sandbox != 0);
  // Products and offsets are 16.16. If the hook leaves p alone, IR1 = 100, n = 0x8000 and OFX =
  // 160 << 16 give 50 + 160 = 210.
  const int64_t x = p + s.OFX;
  const int64_t y = (int64_t)s.IR2 * n + s.OFY;

  int64_t sx = x >> 16, sy = y >> 16;
  // The screen registers are limited to -1024..1023. x and y themselves keep their fraction and
  // wider range for the precision calls below.
  if (sx < -0x400 || sx > 0x3FF) {
    sx = clamp_to<int64_t>(sx, -0x400, 0x3FF);
    s.FLAG |= F_SX2;
  }
  if (sy < -0x400 || sy > 0x3FF) {
    sy = clamp_to<int64_t>(sy, -0x400, 0x3FF);
    s.FLAG |= F_SY2;
  }
  const uint32_t word = ((uint32_t)(uint16_t)sy << 16) | (uint16_t)sx;
  s.SXY0 = s.SXY1;
  s.SXY1 = s.SXY2;
  s.SXY2 = s.SXYP = word;

  if (!s_gte_replay_sandbox)
    pgxp_gte_push_sxy((int32_t)clamp_to<int64_t>(x, -0x10000000, 0x0FFFFFFF),
                      (int32_t)clamp_to<int64_t>(y, -0x10000000, 0x0FFFFFFF), s.SZ3, word);
  // Gets the clamped position together with the unclamped 16.16 one. The tracker call above limits
  // its pair to about 4096 pixels either way, which fits 32 bits.
  if (!s_gte_replay_sandbox) gte_geom_cache_record((int32_t)sx, (int32_t)sy, x, y);

  if (last) {
    // The depth-cue factor is linear in the quotient: n = 0x8000, DQA = 0x100 and DQB = 0 give d =
    // 0x800000 and IR0 = 0x800, half of the allowed 0x1000.
    const int64_t d = (int64_t)n * s.DQA + s.DQB;
    mac0_flags(s, d);
    s.MAC0 = (int32_t)d;
    const int32_t ir0 = (int32_t)(d >> 12);
    if (ir0 < 0 || ir0 > 0x1000) s.FLAG |= F_IR0;
    s.IR0 = (int16_t)clamp_to<int32_t>(ir0, 0, 0x1000);
  }
}

// Lighting alone: the colour comes straight from MAC, so the low three bytes of RGBC do not scale
// it.
void ncs_internal(GTEState& s, const GTEVector& v, uint32_t cmd) {
  const bool lm = cmd_lm(cmd);
  light_transform(s, v, lm);
  light_color(s, lm);
  color_from_mac(s);
}

// ---- The command frame ----

void load_matrix(int16_t m[3][3], const uint32_t* c) {
  m[0][0] = lo16(c[0]);
  m[0][1] = hi16(c[0]);
  // Nine halfwords in row order fill five words, so this word straddles two rows: its low half
  // ends row 0 and its high half starts row 1.
  m[0][2] = lo16(c[1]);
  m[1][0] = hi16(c[1]);
  m[1][1] = lo16(c[2]);
  m[1][2] = hi16(c[2]);
  m[2][0] = lo16(c[3]);
  m[2][1] = hi16(c[3]);
  m[2][2] = lo16(c[4]);
}

void store_matrix(const int16_t m[3][3], uint32_t* c) {
  c[0] = pack16(m[0][0], m[0][1]);
  c[1] = pack16(m[0][2], m[1][0]);
  c[2] = pack16(m[1][1], m[1][2]);
  c[3] = pack16(m[2][0], m[2][1]);
  // The unused high half is stored as zero, the form gte_cpu_canonicalize_backing keeps for
  // control words 4, 12 and 20.
  c[4] = (uint16_t)m[2][2];
}

// Takes only registers with a value of their own. SXYP is copied from d[14] and LZCR is computed
// from d[30], while d[15], d[23], d[28], d[29] and d[31] are not read at all.
void state_load(GTEState& s, const CPUState* ctx) {
  const uint32_t* d = ctx->cop2_data;
  const uint32_t* c = ctx->cop2_ctrl;
  s = GTEState{};
  s.V0 = GTEVector{lo16(d[0]), hi16(d[0]), lo16(d[1])};
  s.V1 = GTEVector{lo16(d[2]), hi16(d[2]), lo16(d[3])};
  s.V2 = GTEVector{lo16(d[4]), hi16(d[4]), lo16(d[5])};
  s.RGBC = d[6];
  s.OTZ = (uint16_t)d[7];
  s.IR0 = lo16(d[8]);
  s.IR1 = lo16(d[9]);
  s.IR2 = lo16(d[10]);
  s.IR3 = lo16(d[11]);
  s.SXY0 = d[12];
  s.SXY1 = d[13];
  s.SXY2 = d[14];
  s.SXYP = d[14];
  s.SZ0 = (uint16_t)d[16];
  s.SZ1 = (uint16_t)d[17];
  s.SZ2 = (uint16_t)d[18];
  s.SZ3 = (uint16_t)d[19];
  s.RGB0 = d[20];
  s.RGB1 = d[21];
  s.RGB2 = d[22];
  s.MAC0 = (int32_t)d[24];
  s.MAC1 = (int32_t)d[25];
  s.MAC2 = (int32_t)d[26];
  s.MAC3 = (int32_t)d[27];
  s.LZCS = d[30];
  s.LZCR = leading_sign_bits(d[30]);

  load_matrix(s.RT, &c[0]);
  s.TRX = (int32_t)c[5];
  s.TRY = (int32_t)c[6];
  s.TRZ = (int32_t)c[7];
  load_matrix(s.L, &c[8]);
  s.RBK = (int32_t)c[13];
  s.GBK = (int32_t)c[14];
  s.BBK = (int32_t)c[15];
  load_matrix(s.LR, &c[16]);
  s.RFC = (int32_t)c[21];
  s.GFC = (int32_t)c[22];
  s.BFC = (int32_t)c[23];
  s.OFX = (int32_t)c[24];
  s.OFY = (int32_t)c[25];
  s.H = (uint16_t)c[26];
  s.DQA = lo16(c[27]);
  s.DQB = (int32_t)c[28];
  s.ZSF3 = lo16(c[29]);
  s.ZSF4 = lo16(c[30]);
  s.FLAG = c[31] & FLAG_WRITABLE;
}

// Counterpart of state_load: a register written here but not loaded there would be wiped by the
// next command, as the state starts out zeroed. Halfwords leave in the same extended form that the
// direct transfers use.
void state_store(const GTEState& s, CPUState* ctx) {
  uint32_t* d = ctx->cop2_data;
  uint32_t* c = ctx->cop2_ctrl;
  d[0] = pack16(s.V0.x, s.V0.y);
  d[1] = (uint16_t)s.V0.z;
  d[2] = pack16(s.V1.x, s.V1.y);
  d[3] = (uint16_t)s.V1.z;
  d[4] = pack16(s.V2.x, s.V2.y);
  d[5] = (uint16_t)s.V2.z;
  d[6] = s.RGBC;
  d[7] = s.OTZ;
  d[8] = (uint32_t)(int32_t)s.IR0;
  d[9] = (uint32_t)(int32_t)s.IR1;
  d[10] = (uint32_t)(int32_t)s.IR2;
  d[11] = (uint32_t)(int32_t)s.IR3;
  d[12] = s.SXY0;
  d[13] = s.SXY1;
  d[14] = s.SXY2;
  d[15] = s.SXYP;
  d[16] = s.SZ0;
  d[17] = s.SZ1;
  d[18] = s.SZ2;
  d[19] = s.SZ3;
  d[20] = s.RGB0;
  d[21] = s.RGB1;
  d[22] = s.RGB2;
  d[23] = 0;
  d[24] = (uint32_t)s.MAC0;
  d[25] = (uint32_t)s.MAC1;
  d[26] = (uint32_t)s.MAC2;
  d[27] = (uint32_t)s.MAC3;
  // Both colour views follow from the final IR values, so they need no field in the state.
  d[28] = d[29] = packed_colour(s.IR1, s.IR2, s.IR3);
  d[30] = s.LZCS;
  d[31] = s.LZCR;

  store_matrix(s.RT, &c[0]);
  c[5] = (uint32_t)s.TRX;
  c[6] = (uint32_t)s.TRY;
  c[7] = (uint32_t)s.TRZ;
  store_matrix(s.L, &c[8]);
  c[13] = (uint32_t)s.RBK;
  c[14] = (uint32_t)s.GBK;
  c[15] = (uint32_t)s.BBK;
  store_matrix(s.LR, &c[16]);
  c[21] = (uint32_t)s.RFC;
  c[22] = (uint32_t)s.GFC;
  c[23] = (uint32_t)s.BFC;
  c[24] = (uint32_t)s.OFX;
  c[25] = (uint32_t)s.OFY;
  c[26] = s.H;
  c[27] = (uint32_t)(int32_t)s.DQA;
  c[28] = (uint32_t)s.DQB;
  c[29] = (uint32_t)(int32_t)s.ZSF3;
  c[30] = (uint32_t)(int32_t)s.ZSF4;
  c[31] = s.FLAG;
}

// Does not return; gte_execute relies on this, as it would otherwise go on to call a null body.
[[noreturn]] void undefined_command(uint32_t command) {
  char reason[96];
  snprintf(reason, sizeof(reason), "GTE: undefined command 0x%02X (command word 0x%08X)",
           command & 0x3Fu, command);
  trap_crash(reason);
}

}  // namespace

// ---- Transfers on a GTEState ----

namespace PSXTrelvik {
namespace GTE {

// Only the low eight bits of the number count, so 256 acts as register 0.
void gte_mtc2(GTEState& s, uint32_t reg, uint32_t value) {
  switch (reg & 0xFFu) {
    case 0:
      s.V0.x = lo16(value);
      s.V0.y = hi16(value);
      break;
    case 1:
      s.V0.z = lo16(value);
      break;
    case 2:
      s.V1.x = lo16(value);
      s.V1.y = hi16(value);
      break;
    case 3:
      s.V1.z = lo16(value);
      break;
    case 4:
      s.V2.x = lo16(value);
      s.V2.y = hi16(value);
      break;
    case 5:
      s.V2.z = lo16(value);
      break;
    case 6:
      s.RGBC = value;
      break;
    case 7:
      s.OTZ = (uint16_t)value;
      break;
    case 8:
      s.IR0 = lo16(value);
      break;
    case 9:
      s.IR1 = lo16(value);
      break;
    case 10:
      s.IR2 = lo16(value);
      break;
    case 11:
      s.IR3 = lo16(value);
      break;
    case 12:
      s.SXY0 = value;
      break;
    case 13:
      s.SXY1 = value;
      break;
    case 14:
      s.SXY2 = s.SXYP = value;
      break;
    case 15:
      // Writing register 15 pushes the screen FIFO. The oldest entry moves first, or SXY1 would be
      // overwritten before it reached SXY0. Register 14 above replaces the newest entry without a
      // push.
      s.SXY0 = s.SXY1;
      s.SXY1 = s.SXY2;
      s.SXY2 = s.SXYP = value;
      break;
    case 16:
      s.SZ0 = (uint16_t)value;
      break;
    case 17:
      s.SZ1 = (uint16_t)value;
      break;
    case 18:
      s.SZ2 = (uint16_t)value;
      break;
    case 19:
      s.SZ3 = (uint16_t)value;
      break;
    case 20:
      s.RGB0 = value;
      break;
    case 21:
      s.RGB1 = value;
      break;
    case 22:
      s.RGB2 = value;
      break;
    case 24:
      s.MAC0 = (int32_t)value;
      break;
    case 25:
      s.MAC1 = (int32_t)value;
      break;
    case 26:
      s.MAC2 = (int32_t)value;
      break;
    case 27:
      s.MAC3 = (int32_t)value;
      break;
    case 28:
      // Spreads three 5-bit fields over IR, each at bits 7 to 11: 0x7FFF sets all three to 0xF80.
      // The packed value itself is not kept, since gte_mfc2 builds it from IR again.
      s.IR1 = (int16_t)((value & 0x1F) << 7);
      s.IR2 = (int16_t)((value << 2) & 0xF80);
      s.IR3 = (int16_t)((value >> 3) & 0xF80);
      break;
    case 30:
      s.LZCS = value;
      s.LZCR = leading_sign_bits(value);
      break;
    default:
      break;  // 23, 29, 31 are derived; numbers above 31 do not exist
  }
}

uint32_t gte_mfc2(const GTEState& s, uint32_t reg) {
  switch (reg & 0xFFu) {
    case 0:
      return pack16(s.V0.x, s.V0.y);
    case 1:
      return (uint16_t)s.V0.z;
    case 2:
      return pack16(s.V1.x, s.V1.y);
    case 3:
      return (uint16_t)s.V1.z;
    case 4:
      return pack16(s.V2.x, s.V2.y);
    case 5:
      return (uint16_t)s.V2.z;
    case 6:
      return s.RGBC;
    case 7:
      return s.OTZ;
    case 8:
      // The IR registers read back sign-extended, so -1 gives 0xFFFFFFFF, whereas the z halves of
      // the vectors above are zero-extended.
      return (uint32_t)(int32_t)s.IR0;
    case 9:
      return (uint32_t)(int32_t)s.IR1;
    case 10:
      return (uint32_t)(int32_t)s.IR2;
    case 11:
      return (uint32_t)(int32_t)s.IR3;
    case 12:
      return s.SXY0;
    case 13:
      return s.SXY1;
    case 14:
      return s.SXY2;
    case 15:
      return s.SXYP;
    case 16:
      return s.SZ0;
    case 17:
      return s.SZ1;
    case 18:
      return s.SZ2;
    case 19:
      return s.SZ3;
    case 20:
      return s.RGB0;
    case 21:
      return s.RGB1;
    case 22:
      return s.RGB2;
    case 24:
      return (uint32_t)s.MAC0;
    case 25:
      return (uint32_t)s.MAC1;
    case 26:
      return (uint32_t)s.MAC2;
    case 27:
      return (uint32_t)s.MAC3;
    case 28:
    case 29:
      return packed_colour(s.IR1, s.IR2, s.IR3);
    case 30:
      return s.LZCS;
    case 31:
      return s.LZCR;
    default:
      return 0;  // RES1, and numbers above 31
  }
}

void gte_ctc2(GTEState& s, uint32_t reg, uint32_t value) {
  reg &= 0xFFu;
  if (reg > 31) return;
  auto set_pair = [&](int16_t m[3][3], int k) {
    // Matrix word k of five: elements 2k and 2k+1 in row order.
    const int e = 2 * k;
    // For k = 1, e is 2: the low half goes to m[0][2] and the high half to m[1][0].
    m[e / 3][e % 3] = lo16(value);
    // Word 4 holds only m[2][2]; its high half would land in row 3, outside the matrix.
    if (k < 4) m[(e + 1) / 3][(e + 1) % 3] = hi16(value);
  };
  if (reg <= 4) {
    set_pair(s.RT, (int)reg);
    return;
  }
  if (reg >= 8 && reg <= 12) {
    set_pair(s.L, (int)reg - 8);
    return;
  }
  if (reg >= 16 && reg <= 20) {
    set_pair(s.LR, (int)reg - 16);
    return;
  }
  switch (reg) {
    case 5:
      s.TRX = (int32_t)value;
      break;
    case 6:
      s.TRY = (int32_t)value;
      break;
    case 7:
      s.TRZ = (int32_t)value;
      break;
    case 13:
      s.RBK = (int32_t)value;
      break;
    case 14:
      s.GBK = (int32_t)value;
      break;
    case 15:
      s.BBK = (int32_t)value;
      break;
    case 21:
      s.RFC = (int32_t)value;
      break;
    case 22:
      s.GFC = (int32_t)value;
      break;
    case 23:
      s.BFC = (int32_t)value;
      break;
    case 24:
      s.OFX = (int32_t)value;
      break;
    case 25:
      s.OFY = (int32_t)value;
      break;
    case 26:
      s.H = (uint16_t)value;
      break;
    case 27:
      s.DQA = lo16(value);
      break;
    case 28:
      s.DQB = (int32_t)value;
      break;
    case 29:
      s.ZSF3 = lo16(value);
      break;
    case 30:
      s.ZSF4 = lo16(value);
      break;
    case 31:
      s.FLAG = value & FLAG_WRITABLE;
      break;
    default:
      break;
  }
}

uint32_t gte_cfc2(const GTEState& s, uint32_t reg) {
  reg &= 0xFFu;
  if (reg > 31) return 0;
  auto get_pair = [&](const int16_t m[3][3], int k) -> uint32_t {
    const int e = 2 * k;
    // The fifth word has no second element and reads back with a zero high half.
    return k < 4 ? pack16(m[e / 3][e % 3], m[(e + 1) / 3][(e + 1) % 3]) : (uint16_t)m[2][2];
  };
  if (reg <= 4) return get_pair(s.RT, (int)reg);
  if (reg >= 8 && reg <= 12) return get_pair(s.L, (int)reg - 8);
  if (reg >= 16 && reg <= 20) return get_pair(s.LR, (int)reg - 16);
  switch (reg) {
    case 5:
      return (uint32_t)s.TRX;
    case 6:
      return (uint32_t)s.TRY;
    case 7:
      return (uint32_t)s.TRZ;
    case 13:
      return (uint32_t)s.RBK;
    case 14:
      return (uint32_t)s.GBK;
    case 15:
      return (uint32_t)s.BBK;
    case 21:
      return (uint32_t)s.RFC;
    case 22:
      return (uint32_t)s.GFC;
    case 23:
      return (uint32_t)s.BFC;
    case 24:
      return (uint32_t)s.OFX;
    case 25:
      return (uint32_t)s.OFY;
    case 26:
      return s.H;
    case 27:
      return (uint32_t)(int32_t)s.DQA;
    case 28:
      return (uint32_t)s.DQB;
    case 29:
      return (uint32_t)(int32_t)s.ZSF3;
    case 30:
      return (uint32_t)(int32_t)s.ZSF4;
    default:
      // Only 31 arrives here: the matrix words, the numbers listed above and those beyond 31 have
      // already returned.
      return s.FLAG;
  }
}

// ---- Commands ----

void gte_rtps(GTEState& s, uint32_t cmd) {
  begin(s);
  rtps_internal(s, s.V0, true, cmd);
  finish(s);
}

void gte_rtpt(GTEState& s, uint32_t cmd) {
  begin(s);
  rtps_internal(s, s.V0, false, cmd);
  rtps_internal(s, s.V1, false, cmd);
  // Only the third vertex computes MAC0 and IR0, so the depth-cue factor left behind is that of
  // V2.
  rtps_internal(s, s.V2, true, cmd);
  finish(s);
}

// MAC0 becomes twice the signed area of the screen triangle, and its sign tells the winding. The
// points (0,0), (10,0) and (0,10) give 10 * (10 - 0) = 100; with the last two swapped it is -100.
void gte_nclip(GTEState& s, uint32_t) {
  begin(s);
  const int64_t sx0 = lo16(s.SXY0), sy0 = hi16(s.SXY0);
  const int64_t sx1 = lo16(s.SXY1), sy1 = hi16(s.SXY1);
  const int64_t sx2 = lo16(s.SXY2), sy2 = hi16(s.SXY2);
  const int64_t m = sx0 * (sy1 - sy2) + sx1 * (sy2 - sy0) + sx2 * (sy0 - sy1);
  mac0_flags(s, m);
  s.MAC0 = (int32_t)m;
  finish(s);

  // The precise winding is kept beside the result for callers that want it; MAC0 stays integer.
  s_nclip_last_native = s.MAC0;
  // Cleared before the early returns, so that the sign of an earlier triangle is never paired with
  // this MAC0.
  s_nclip_last_precise_valid = false;
  if (!gpu_ws_precise_nclip_enabled() || s_gte_replay_sandbox || speculative()) return;
  int32_t x[3], y[3];
  const uint32_t words[3] = {s.SXY0, s.SXY1, s.SXY2};
  for (int i = 0; i < 3; ++i) {
    // A single vertex without a usable precise position gives up the precise result for the whole
    // triangle, and callers fall back to the integer sign.
    if (!pgxp_get_gte_sxy_checked(i, words[i], 1, &x[i], &y[i])) {
      ++s_nclip_fallbacks;
      return;
    }
  }
  ++s_nclip_precise_hits;
  // Carried shadows may hold any 32-bit value: differences are taken in 64 bits.
  const int64_t c = ((int64_t)x[1] - x[0]) * ((int64_t)y[2] - y[0]) -
                    ((int64_t)x[2] - x[0]) * ((int64_t)y[1] - y[0]);
  s_nclip_last_precise_sign = c > 0 ? 1 : c < 0 ? -1 : 0;
  s_nclip_last_precise_valid = true;
  // An integer area of 0 counts as a disagreement too when the precise one has a sign, as with a
  // thin triangle whose corners round onto one line.
  if ((c > 0 && s.MAC0 <= 0) || (c < 0 && s.MAC0 >= 0)) ++s_nclip_disagreements;
}

// Cross product of the diagonal of RT with the vector in IR.
void gte_op(GTEState& s, uint32_t cmd) {
  begin(s);
  const int sh = cmd_shift(cmd);
  const bool lm = cmd_lm(cmd);
  const int64_t d1 = s.RT[0][0], d2 = s.RT[1][1], d3 = s.RT[2][2];
  // Copied first, because each set_mac_ir below overwrites one IR that a later component still
  // needs.
  const int64_t i1 = s.IR1, i2 = s.IR2, i3 = s.IR3;
  set_mac_ir(s, 0, (i3 * d2 - i2 * d3) >> sh, lm);
  set_mac_ir(s, 1, (i1 * d3 - i3 * d1) >> sh, lm);
  set_mac_ir(s, 2, (i2 * d1 - i1 * d2) >> sh, lm);
  finish(s);
}

void gte_dpcs(GTEState& s, uint32_t cmd) {
  begin(s);
  dpcs_body(s, s.RGBC, cmd);
  finish(s);
}

void gte_dpct(GTEState& s, uint32_t cmd) {
  begin(s);
  // RGB0 is read afresh in each round. The push at the end of dpcs_body moves the next colour into
  // it, so three rounds replace the whole colour FIFO in order.
  for (int k = 0; k < 3; ++k) dpcs_body(s, s.RGB0, cmd);
  finish(s);
}

// Fades the values already in IR, where DPCS starts from the colour in RGBC.
void gte_intpl(GTEState& s, uint32_t cmd) {
  begin(s);
  depth_cue_from_ir(s, cmd_shift(cmd), cmd_lm(cmd));
  color_from_mac(s);
  finish(s);
}

void gte_mvmva(GTEState& s, uint32_t cmd) {
  begin(s);
  const int sh = cmd_shift(cmd);
  const bool lm = cmd_lm(cmd);
  // Selector 3 names no matrix and uses this one, which leaves just the translation in the result.
  static const int16_t kZero[3][3] = {};
  const int16_t(*m)[3] = kZero;
  switch ((cmd >> 17) & 3) {
    case 0:
      m = s.RT;
      break;
    case 1:
      m = s.L;
      break;
    case 2:
      m = s.LR;
      break;
    default:
      break;
  }
  // Holds copies, since with selector 3 the vector is IR itself and the results are written there.
  int64_t v[3];
  switch ((cmd >> 15) & 3) {
    case 0:
      v[0] = s.V0.x;
      v[1] = s.V0.y;
      v[2] = s.V0.z;
      break;
    case 1:
      v[0] = s.V1.x;
      v[1] = s.V1.y;
      v[2] = s.V1.z;
      break;
    case 2:
      v[0] = s.V2.x;
      v[1] = s.V2.y;
      v[2] = s.V2.z;
      break;
    default:
      v[0] = s.IR1;
      v[1] = s.IR2;
      v[2] = s.IR3;
      break;
  }
  // Stays zero for translation selector 3.
  int64_t t[3] = {0, 0, 0};
  switch ((cmd >> 13) & 3) {
    case 0:
      t[0] = s.TRX;
      t[1] = s.TRY;
      t[2] = s.TRZ;
      break;
    case 1:
      t[0] = s.RBK;
      t[1] = s.GBK;
      t[2] = s.BBK;
      break;
    case 2:
      t[0] = s.RFC;
      t[1] = s.GFC;
      t[2] = s.BFC;
      break;
    default:
      break;
  }
  int64_t r[3];
  // All three rows are finished before the first result is stored.
  for (int i = 0; i < 3; ++i)
    r[i] = (t[i] * 0x1000 + m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2]) >> sh;
  for (int i = 0; i < 3; ++i) {
    if (r[i] > 0x7FFFFFFFFLL)
      s.FLAG |= F_MAC_POS[i];
    else if (r[i] < -0x800000000LL)
      s.FLAG |= F_MAC_NEG[i];
    set_mac_ir(s, i, r[i], lm);
  }
  finish(s);
}

void gte_ncds(GTEState& s, uint32_t cmd) {
  begin(s);
  ncds_body(s, s.V0, cmd);
  finish(s);
}

void gte_ncdt(GTEState& s, uint32_t cmd) {
  begin(s);
  ncds_body(s, s.V0, cmd);
  ncds_body(s, s.V1, cmd);
  ncds_body(s, s.V2, cmd);
  finish(s);
}

// Starts at light_color: IR must already hold the light intensities, because no normal is
// transformed here.
void gte_cdp(GTEState& s, uint32_t cmd) {
  begin(s);
  const bool lm = cmd_lm(cmd);
  light_color(s, lm);
  depth_cue_from_ir(s, cmd_shift(cmd), lm);
  color_output(s, lm);
  finish(s);
}

void gte_nccs(GTEState& s, uint32_t cmd) {
  begin(s);
  nccs_body(s, s.V0, cmd);
  finish(s);
}

// Pushes three colours, one for each vertex, so that of V0 ends in RGB0 and that of V2 in RGB2.
void gte_ncct(GTEState& s, uint32_t cmd) {
  begin(s);
  nccs_body(s, s.V0, cmd);
  nccs_body(s, s.V1, cmd);
  nccs_body(s, s.V2, cmd);
  finish(s);
}

// The path of CDP without the depth fade; it too expects light intensities in IR.
void gte_cc(GTEState& s, uint32_t cmd) {
  begin(s);
  const bool lm = cmd_lm(cmd);
  light_color(s, lm);
  color_output(s, lm);
  finish(s);
}

void gte_ncs(GTEState& s, uint32_t cmd) {
  begin(s);
  ncs_internal(s, s.V0, cmd);
  finish(s);
}

void gte_nct(GTEState& s, uint32_t cmd) {
  begin(s);
  ncs_internal(s, s.V0, cmd);
  ncs_internal(s, s.V1, cmd);
  ncs_internal(s, s.V2, cmd);
  finish(s);
}

void gte_sqr(GTEState& s, uint32_t cmd) {
  begin(s);
  const int sh = cmd_shift(cmd);
  const bool lm = cmd_lm(cmd);
  for (int i = 0; i < 3; ++i) {
    // Read once before set_mac_ir replaces it. With shift 12 an IR of 0x1000, which is one,
    // squares to 0x1000 again.
    const int64_t v = ir(s, i);
    set_mac_ir(s, i, (v * v) >> sh, lm);
  }
  finish(s);
}

void gte_dpcl(GTEState& s, uint32_t cmd) {
  begin(s);
  const bool lm = cmd_lm(cmd);
  int32_t p[3];
  // Called for its effect on IR, which the fade reads next. The products in p are not used here,
  // because the colour is taken from MAC after the fade.
  scale_ir_by_colour(s, lm, p);
  depth_cue_from_ir(s, cmd_shift(cmd), lm);
  color_from_mac(s);
  finish(s);
}

void gte_avsz3(GTEState& s, uint32_t) {
  begin(s);
  // Uses the three newest depths, the ones an RTPT leaves in SZ1 to SZ3.
  average_z(s, (int64_t)s.ZSF3 * ((int64_t)s.SZ1 + s.SZ2 + s.SZ3));
  finish(s);
}

void gte_avsz4(GTEState& s, uint32_t) {
  begin(s);
  // Includes SZ0, so four depths must have been pushed for the average to cover one quad.
  average_z(s, (int64_t)s.ZSF4 * ((int64_t)s.SZ0 + s.SZ1 + s.SZ2 + s.SZ3));
  finish(s);
}

void gte_gpf(GTEState& s, uint32_t cmd) {
  begin(s);
  const int sh = cmd_shift(cmd);
  const bool lm = cmd_lm(cmd);
  // IR0 is the common factor: with shift 12 an IR0 of 0x800 halves each component.
  for (int i = 0; i < 3; ++i) set_mac_ir(s, i, ((int64_t)ir(s, i) * s.IR0) >> sh, lm);
  color_from_mac(s);
  finish(s);
}

void gte_gpl(GTEState& s, uint32_t cmd) {
  begin(s);
  const int sh = cmd_shift(cmd);
  const bool lm = cmd_lm(cmd);
  // MAC is raised by the shift first so that it lines up with the product. With shift 12, MAC
  // 0x100, IR 0x200 and IR0 0x800 the sum is 0x100000 + 0x100000, and the result is 0x200.
  for (int i = 0; i < 3; ++i)
    set_mac_ir(s, i, (((int64_t)mac(s, i) << sh) + (int64_t)ir(s, i) * s.IR0) >> sh, lm);
  color_from_mac(s);
  finish(s);
}

}  // namespace GTE
}  // namespace PSXTrelvik

// ---- Transfers on the CPU context ----

void gte_cpu_canonicalize_backing(CPUState* ctx) {
  // Every register by name, without loops: this runs before every register write.
  uint32_t* d = ctx->cop2_data;
  uint32_t* c = ctx->cop2_ctrl;
  // Vector z halves, OTZ and the depths are kept zero-extended, the IR registers two lines below
  // sign-extended.
  d[1] = zext16(d[1]), d[3] = zext16(d[3]), d[5] = zext16(d[5]), d[7] = zext16(d[7]);
  d[16] = zext16(d[16]), d[17] = zext16(d[17]), d[18] = zext16(d[18]), d[19] = zext16(d[19]);
  d[8] = sext16(d[8]), d[9] = sext16(d[9]), d[10] = sext16(d[10]), d[11] = sext16(d[11]);
  d[15] = d[14];
  d[23] = 0;
  // Has to follow the sign extension of d[9] to d[11], because packed_colour recognises negative
  // values by their sign.
  d[28] = d[29] = packed_colour((int32_t)d[9], (int32_t)d[10], (int32_t)d[11]);
  d[31] = leading_sign_bits(d[30]);
  // Ties the lines below to the two masks: changing a mask without changing these assignments
  // stops the build.
  static_assert(CTRL_ZEXT == 0x04101010u && CTRL_SEXT == 0x68000000u, "halfword registers");
  c[4] = zext16(c[4]), c[12] = zext16(c[12]), c[20] = zext16(c[20]), c[26] = zext16(c[26]);
  c[27] = sext16(c[27]), c[29] = sext16(c[29]), c[30] = sext16(c[30]);
}

// Extends or derives the value on each read, so the result is right even if the backing words are
// not in canonical form. ctx itself is not changed.
uint32_t gte_read_data(CPUState* ctx, uint32_t reg) {
  reg &= 0xFFu;
  if (reg > 31) return 0;
  const uint32_t* d = ctx->cop2_data;
  switch (reg) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 16:
    case 17:
    case 18:
    case 19:
      return zext16(d[reg]);
    case 8:
    case 9:
    case 10:
    case 11:
      return sext16(d[reg]);
    case 15:
      return d[14];
    case 23:
      return 0;
    case 28:
    case 29:
      return packed_colour((int32_t)sext16(d[9]), (int32_t)sext16(d[10]), (int32_t)sext16(d[11]));
    case 31:
      return leading_sign_bits(d[30]);
    default:
      return d[reg];
  }
}

// Applies the same masks as gte_write_ctrl. FLAG comes back as stored, with the summary bit that
// the last command left.
uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg) {
  reg &= 0xFFu;
  if (reg > 31) return 0;
  const uint32_t v = ctx->cop2_ctrl[reg];
  if (CTRL_ZEXT & (1u << reg)) return zext16(v);
  if (CTRL_SEXT & (1u << reg)) return sext16(v);
  return v;
}

void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value) {
  reg &= 0xFFu;
  if (reg > 31) return;
  // Runs before the write so that the cases below can build derived registers from source words
  // already in canonical form.
  gte_cpu_canonicalize_backing(ctx);
  uint32_t* d = ctx->cop2_data;
  // During replay the register still changes but the tracker is not told.
  const bool tell = !s_gte_replay_sandbox;
  switch (reg) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 16:
    case 17:
    case 18:
    case 19:
      d[reg] = zext16(value);
      break;
    case 8:
      d[8] = sext16(value);
      break;
    case 9:
    case 10:
    case 11:
      d[reg] = sext16(value);
      // The packed colour depends on these three registers and would go stale if it were not
      // rebuilt here.
      d[28] = d[29] = packed_colour((int32_t)d[9], (int32_t)d[10], (int32_t)d[11]);
      break;
    case 12:
    case 13:
      d[reg] = value;
      if (tell) pgxp_gte_reg_written(reg, value);
      break;
    case 14:
    case 15:
      if (reg == 15) {
        // A write of SXYP pushes the screen FIFO; the older shadows are left where they are.
        d[12] = d[13];
        d[13] = d[14];
      }
      d[14] = d[15] = value;
      if (tell) {
        // Registers 14 and 15 are one value under two names, so the tracker is told about both.
        pgxp_gte_reg_written(14, value);
        pgxp_gte_reg_written(15, value);
      }
      break;
    case 23:
      d[23] = 0;
      break;
    case 28:
      d[9] = (value & 0x1Fu) << 7;
      d[10] = (value << 2) & 0xF80u;
      d[11] = (value >> 3) & 0xF80u;
      // Equal to packing the three IR values just written, because five bits shifted up by seven
      // come back unchanged when shifted down.
      d[28] = d[29] = value & 0x7FFFu;
      break;
    case 29:
      // The written value is dropped; the register keeps showing IR.
      d[28] = d[29] = packed_colour((int32_t)d[9], (int32_t)d[10], (int32_t)d[11]);
      break;
    case 30:
      d[30] = value;
      d[31] = leading_sign_bits(value);
      break;
    case 31:
      // Also read-only: the count follows d[30] whatever is written here.
      d[31] = leading_sign_bits(d[30]);
      break;
    default:
      d[reg] = value;
      break;
  }
}

void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value) {
  reg &= 0xFFu;
  if (reg > 31) return;
  gte_cpu_canonicalize_backing(ctx);
  uint32_t v = value;
  if (CTRL_ZEXT & (1u << reg))
    v = zext16(value);
  else if (CTRL_SEXT & (1u << reg))
    v = sext16(value);
  else if (reg == 31)
    v = value & FLAG_WRITABLE;
  // Writing FLAG stores just its writable bits, and the summary bit is not worked out from them.
  ctx->cop2_ctrl[reg] = v;
}

void gte_canonicalize_cpu_state(CPUState* ctx) {
  gte_cpu_canonicalize_backing(ctx);
  // Shadows and cached positions from before the load belong to another timeline.
  pgxp_invalidate_all();
  // Follows the tracker's invalidation, so both sources of precise positions leave the old state
  // behind.
  gte_precision_timeline_advance();
}

void gte_precision_store_word(uint32_t address, uint32_t reg) {
  // Registers 12 to 15 are the screen coordinates, the ones for which the tracker holds precise
  // positions; a store of another register is ignored.
  if (reg >= 12 && reg <= 15 && !s_gte_replay_sandbox) pgxp_store_gte_reg(address, reg);
}

// Returns 1 only to the caller that really opened the sandbox. There is no nesting count, so a
// caller that got 0 must not call the end function, or it would close the outer sandbox early.
int gte_replay_side_effects_begin(void) {
  if (s_gte_replay_sandbox) return 0;
  s_gte_replay_sandbox = 1;
  pgxp_suppress_begin();
  return 1;
}

void gte_replay_side_effects_end(void) {
  if (!s_gte_replay_sandbox) return;
  pgxp_suppress_end();
  s_gte_replay_sandbox = 0;
}

// ---- Commands ----

void gte_execute(CPUState* ctx, uint32_t command) {
  using namespace PSXTrelvik::GTE;
  typedef void (*Body)(GTEState&, uint32_t);
  // Set by each listed command; the default case never comes back, so the call below has a target.
  Body body = nullptr;
  switch (command & 0x3Fu) {
    case 0x01:
      body = gte_rtps;
      break;
    case 0x06:
      body = gte_nclip;
      break;
    case 0x0C:
      body = gte_op;
      break;
    case 0x10:
      body = gte_dpcs;
      break;
    case 0x11:
      body = gte_intpl;
      break;
    case 0x12:
      body = gte_mvmva;
      break;
    case 0x13:
      body = gte_ncds;
      break;
    case 0x14:
      body = gte_cdp;
      break;
    case 0x16:
      body = gte_ncdt;
      break;
    case 0x1B:
      body = gte_nccs;
      break;
    case 0x1C:
      body = gte_cc;
      break;
    case 0x1E:
      body = gte_ncs;
      break;
    case 0x20:
      body = gte_nct;
      break;
    case 0x28:
      body = gte_sqr;
      break;
    case 0x29:
      body = gte_dpcl;
      break;
    case 0x2A:
      body = gte_dpct;
      break;
    case 0x2D:
      body = gte_avsz3;
      break;
    case 0x2E:
      body = gte_avsz4;
      break;
    case 0x30:
      body = gte_rtpt;
      break;
    case 0x3D:
      body = gte_gpf;
      break;
    case 0x3E:
      body = gte_gpl;
      break;
    case 0x3F:
      body = gte_ncct;
      break;
    default:
      undefined_command(command);
  }
  // Bodies work on this local copy, and ctx sees their register results only when state_store
  // runs.
  GTEState s;
  state_load(s, ctx);
  // The projection's call site is the JAL before the return address of the calling code.
  gte_ws_set_call_ra(ctx->gpr[31]);
  // Passes the number of vertices about to be projected, one or three, and does so before the body
  // runs.
  if (!s_gte_replay_sandbox) {
    if (body == gte_rtps)
      psx_ws_note_gte_project(1);
    else if (body == gte_rtpt)
      psx_ws_note_gte_project(3);
  }
  body(s, command);
  state_store(s, ctx);
  // Passes on the latency of this command, so the timing code can account for the time the
  // coprocessor is busy.
  psx_gte_set(ctx, psx_gte_cmd_latency(command));
}

// Each pointer may be null if the caller does not want that count.
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits) *hits = s_nclip_precise_hits;
  if (fallbacks) *fallbacks = s_nclip_fallbacks;
  if (disagreements) *disagreements = s_nclip_disagreements;
}

// Answers whether an NCLIP result is negative. The precise sign is used only if value equals the
// latest MAC0: with value 0 and a precise sign of -1 the answer is 1, where the integer test would
// give 0. Otherwise bit 31 of value decides.
int gte_nclip_precise_bltz(int32_t value) {
  if (s_nclip_last_precise_valid && value == s_nclip_last_native)
    return s_nclip_last_precise_sign < 0 ? 1 : 0;
  return (int)((uint32_t)value >> 31);
}

// ---- Geometry correction and precision tracking ----

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
  // Returns 0 without asking the tracker, so x, y and z are not written in that case.
  if (speculative()) return 0;
  return pgxp_load_precise_word(address, word, x, y, z);
}

void gte_precision_tracking_set(int on) {
  pgxp_set_enabled(on);
}
