/*
 * Runs coprocessor commands in software on a RefRegs block, giving a result that other code can be
 * compared against. ref_command unpacks the packed registers into a Model of 64-bit numbers, runs
 * a chain of stages picked by the command's low six bits, and packs the Model back. The stages
 * talk through the Model: one leaves its result in MAC and IR, and the next reads IR, so their
 * order matters. Limits hit on the way set bits in the shared flag word, which starts at zero for
 * each command. An unknown command returns before the packing step and leaves the registers
 * untouched.
 */
#include "gte_reference.h"

namespace {

// The reciprocal table as the coprocessor's documentation lists it (257 entries).
const uint8_t kUnrTable[257] = {
    0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1, 0xEF, 0xEE, 0xEC, 0xEA, 0xE8, 0xE6, 0xE4, 0xE3,
    0xE1, 0xDF, 0xDD, 0xDC, 0xDA, 0xD8, 0xD6, 0xD5, 0xD3, 0xD1, 0xD0, 0xCE, 0xCD, 0xCB, 0xC9, 0xC8,
    0xC6, 0xC5, 0xC3, 0xC1, 0xC0, 0xBE, 0xBD, 0xBB, 0xBA, 0xB8, 0xB7, 0xB5, 0xB4, 0xB2, 0xB1, 0xB0,
    0xAE, 0xAD, 0xAB, 0xAA, 0xA9, 0xA7, 0xA6, 0xA4, 0xA3, 0xA2, 0xA0, 0x9F, 0x9E, 0x9C, 0x9B, 0x9A,
    0x99, 0x97, 0x96, 0x95, 0x94, 0x92, 0x91, 0x90, 0x8F, 0x8D, 0x8C, 0x8B, 0x8A, 0x89, 0x87, 0x86,
    0x85, 0x84, 0x83, 0x82, 0x81, 0x7F, 0x7E, 0x7D, 0x7C, 0x7B, 0x7A, 0x79, 0x78, 0x77, 0x75, 0x74,
    0x73, 0x72, 0x71, 0x70, 0x6F, 0x6E, 0x6D, 0x6C, 0x6B, 0x6A, 0x69, 0x68, 0x67, 0x66, 0x65, 0x64,
    0x63, 0x62, 0x61, 0x60, 0x5F, 0x5E, 0x5D, 0x5D, 0x5C, 0x5B, 0x5A, 0x59, 0x58, 0x57, 0x56, 0x55,
    0x54, 0x53, 0x53, 0x52, 0x51, 0x50, 0x4F, 0x4E, 0x4D, 0x4D, 0x4C, 0x4B, 0x4A, 0x49, 0x48, 0x48,
    0x47, 0x46, 0x45, 0x44, 0x43, 0x43, 0x42, 0x41, 0x40, 0x3F, 0x3F, 0x3E, 0x3D, 0x3C, 0x3C, 0x3B,
    0x3A, 0x39, 0x39, 0x38, 0x37, 0x36, 0x36, 0x35, 0x34, 0x33, 0x33, 0x32, 0x31, 0x31, 0x30, 0x2F,
    0x2E, 0x2E, 0x2D, 0x2C, 0x2C, 0x2B, 0x2A, 0x2A, 0x29, 0x28, 0x28, 0x27, 0x26, 0x26, 0x25, 0x24,
    0x24, 0x23, 0x22, 0x22, 0x21, 0x20, 0x20, 0x1F, 0x1E, 0x1E, 0x1D, 0x1D, 0x1C, 0x1B, 0x1B, 0x1A,
    0x19, 0x19, 0x18, 0x18, 0x17, 0x16, 0x16, 0x15, 0x15, 0x14, 0x14, 0x13, 0x12, 0x12, 0x11, 0x11,
    0x10, 0x0F, 0x0F, 0x0E, 0x0E, 0x0D, 0x0D, 0x0C, 0x0C, 0x0B, 0x0A, 0x0A, 0x09, 0x09, 0x08, 0x08,
    0x07, 0x07, 0x06, 0x06, 0x05, 0x05, 0x04, 0x04, 0x03, 0x03, 0x02, 0x02, 0x01, 0x01, 0x00, 0x00,
    0x00};

int64_t s16(uint32_t w) {
  return (int16_t)(w & 0xFFFF);
}
int64_t h16(uint32_t w) {
  return (int16_t)(w >> 16);
}
int64_t u16(uint32_t w) {
  return w & 0xFFFF;
}
// Keeps the low 32 bits and sign-extends them, so a value that is too large wraps: 0x80000000
// becomes -0x80000000. IR is then saturated from the wrapped MAC, not from the full sum.
int64_t low32(int64_t v) {
  return (int32_t)(uint32_t)(uint64_t)v;
}

// The register file decoded into numbers; IR, MAC and SZ are indexed as the names go (0..3).
struct Model {
  int64_t v[3][3];
  uint32_t rgbc;
  int64_t otz;
  int64_t ir[4];
  int64_t sx[3], sy[3];
  int64_t sz[4];
  uint32_t rgb[3];
  int64_t mac[4];
  uint32_t lzcs;
  int64_t rt[3][3], tr[3], lm_[3][3], bk[3], lc[3][3], fc[3];
  int64_t ofx, ofy, h, dqa, dqb, zsf3, zsf4;
  uint32_t flag;
  int sf;   // shift of the command, 0 or 12
  bool lm;  // IR lower bound 0
};

// Bits are only ever added, so a command that handles three vertices reports the limits hit by any
// of them.
void raise(Model& m, int bit) {
  m.flag |= 1u << bit;
}

// Both bounds are inclusive; a value equal to lo or hi passes through without raising the flag.
int64_t limit(Model& m, int64_t v, int64_t lo, int64_t hi, int bit) {
  if (v < lo) {
    raise(m, bit);
    return lo;
  }
  if (v > hi) {
    raise(m, bit);
    return hi;
  }
  return v;
}

// IR1 flag is bit 24, IR2 23, IR3 22.
int ir_bit(int i) {
  return 25 - i;
}
int64_t ir_low(const Model& m) {
  return m.lm ? 0 : -0x8000;
}
int64_t sat_ir(Model& m, int i, int64_t v) {
  return limit(m, v, ir_low(m), 0x7FFF, ir_bit(i));
}

// Nine signed elements sit in five words, low half first, and the upper half of the fifth word is
// ignored. Element 5, for example, is the high half of w[2] and lands in out[1][2].
void matrix(int64_t out[3][3], const uint32_t* w) {
  const int64_t e[9] = {s16(w[0]), h16(w[0]), s16(w[1]), h16(w[1]), s16(w[2]),
                        h16(w[2]), s16(w[3]), h16(w[3]), s16(w[4])};
  for (int k = 0; k < 9; ++k) out[k / 3][k % 3] = e[k];
}

// Data registers 15, 23, 28, 29 and 31 are not read, because encode rebuilds them from other
// values. The old FLAG is not read either.
Model decode(const RefRegs& r) {
  Model m{};
  const uint32_t* d = r.d;
  const uint32_t* c = r.c;
  for (int k = 0; k < 3; ++k) {
    m.v[k][0] = s16(d[2 * k]);
    m.v[k][1] = h16(d[2 * k]);
    m.v[k][2] = s16(d[2 * k + 1]);
  }
  m.rgbc = d[6];
  m.otz = u16(d[7]);
  for (int k = 0; k < 4; ++k) m.ir[k] = s16(d[8 + k]);
  for (int k = 0; k < 3; ++k) {
    m.sx[k] = s16(d[12 + k]);
    m.sy[k] = h16(d[12 + k]);
  }
  for (int k = 0; k < 4; ++k) m.sz[k] = u16(d[16 + k]);
  for (int k = 0; k < 3; ++k) m.rgb[k] = d[20 + k];
  for (int k = 0; k < 4; ++k) m.mac[k] = (int32_t)d[24 + k];
  m.lzcs = d[30];
  matrix(m.rt, &c[0]);
  matrix(m.lm_, &c[8]);
  matrix(m.lc, &c[16]);
  for (int k = 0; k < 3; ++k) {
    m.tr[k] = (int32_t)c[5 + k];
    m.bk[k] = (int32_t)c[13 + k];
    m.fc[k] = (int32_t)c[21 + k];
  }
  m.ofx = (int32_t)c[24];
  m.ofy = (int32_t)c[25];
  m.h = u16(c[26]);
  m.dqa = s16(c[27]);
  m.dqb = (int32_t)c[28];
  m.zsf3 = s16(c[29]);
  m.zsf4 = s16(c[30]);
  m.flag = 0;
  return m;
}

// Both halves are masked before joining, so a negative low half cannot spill into the high one:
// pair(-1, 2) gives 0x0002FFFF.
uint32_t pair(int64_t lo, int64_t hi) {
  return (uint32_t)(lo & 0xFFFF) | ((uint32_t)(hi & 0xFFFF) << 16);
}

void encode(const Model& m, RefRegs& r) {
  uint32_t* d = r.d;
  for (int k = 0; k < 3; ++k) {
    d[2 * k] = pair(m.v[k][0], m.v[k][1]);
    d[2 * k + 1] = (uint32_t)(m.v[k][2] & 0xFFFF);
  }
  d[6] = m.rgbc;
  d[7] = (uint32_t)(m.otz & 0xFFFF);
  for (int k = 0; k < 4; ++k) d[8 + k] = (uint32_t)(int32_t)(int16_t)m.ir[k];
  for (int k = 0; k < 3; ++k) d[12 + k] = pair(m.sx[k], m.sy[k]);
  d[15] = d[14];
  for (int k = 0; k < 4; ++k) d[16 + k] = (uint32_t)(m.sz[k] & 0xFFFF);
  for (int k = 0; k < 3; ++k) d[20 + k] = m.rgb[k];
  d[23] = 0;
  for (int k = 0; k < 4; ++k) d[24 + k] = (uint32_t)m.mac[k];
  // Must follow the IR writes above, since the packed colour is computed from the new d[9] to
  // d[11].
  d[28] = d[29] = ref_packed_colour(d[9], d[10], d[11]);
  d[30] = m.lzcs;
  d[31] = ref_lzcr(m.lzcs);
  // Commands change no control register but FLAG.
  uint32_t f = m.flag;
  // Bit 31 summarises bits 30 to 23 and 18 to 13. Bits 22 to 19 and bit 12 are left out, so a
  // clamped colour or IR3 alone does not set it.
  if (f & 0x7F87E000u) f |= 0x80000000u;
  r.c[31] = f;
}

uint32_t byte_of(uint32_t w, int i) {
  return (w >> (8 * i)) & 0xFF;
}

// Drops the oldest colour and appends the new one. The components are not masked here, so callers
// must pass 0 to 255; the top byte is copied from the RGBC register.
void push_rgb(Model& m, const int64_t col[3]) {
  m.rgb[0] = m.rgb[1];
  m.rgb[1] = m.rgb[2];
  m.rgb[2] = (uint32_t)col[0] | ((uint32_t)col[1] << 8) | ((uint32_t)col[2] << 16) |
             (m.rgbc & 0xFF000000u);
}

// Colour flags: R bit 21, G 20, B 19.
int col_bit(int i) {
  return 22 - i;
}

void stage_lt(Model& m, int vec) {
  for (int i = 1; i <= 3; ++i) {
    int64_t sum = 0;
    for (int j = 0; j < 3; ++j) sum += m.lm_[i - 1][j] * m.v[vec][j];
    m.mac[i] = low32(sum >> 12);
    m.ir[i] = sat_ir(m, i, m.mac[i]);
  }
}

// All three sums are finished before any IR is written, because each row reads all of IR1 to IR3.
// The background colour is scaled by 0x1000 to line up with the 12 fraction bits of the products.
void stage_lc(Model& m) {
  int64_t sum[4];
  for (int i = 1; i <= 3; ++i) {
    sum[i] = m.bk[i - 1] * 0x1000;
    for (int j = 0; j < 3; ++j) sum[i] += m.lc[i - 1][j] * m.ir[j + 1];
  }
  for (int i = 1; i <= 3; ++i) {
    m.mac[i] = low32(sum[i] >> 12);
    m.ir[i] = sat_ir(m, i, m.mac[i]);
  }
}

// Moves IR towards the far colour by the fraction IR0, where 0x1000 means all the way. With sf =
// 12, IR = 0x100, far colour 0x300 and IR0 = 0x800, t is 0x200 and the result is 0x200. The
// difference t may go negative even when lm is set; just the final IR obeys lm.
void stage_dc(Model& m) {
  for (int i = 1; i <= 3; ++i) {
    int64_t t = ((m.fc[i - 1] - m.ir[i]) * 0x1000) >> m.sf;
    t = limit(m, t, -0x8000, 0x7FFF, ir_bit(i));
    m.mac[i] = low32((m.ir[i] * 0x1000 + m.ir[0] * t) >> m.sf);
    m.ir[i] = sat_ir(m, i, m.mac[i]);
  }
}

// IR x colour byte >> 8 into MAC and IR; returns the products.
void colour_product(Model& m, int64_t p[4]) {
  for (int i = 1; i <= 3; ++i) {
    p[i] = m.ir[i] * byte_of(m.rgbc, i - 1);
    m.mac[i] = p[i] >> 8;
    // No upper check is needed: 0x7FFF * 255 >> 8 is 32639, which still fits. The smallest result
    // is -32640, above -0x8000, so this branch is taken only when lm makes the lower bound 0.
    if (m.mac[i] < ir_low(m)) {
      raise(m, ir_bit(i));
      m.ir[i] = 0;
    } else {
      m.ir[i] = m.mac[i];
    }
  }
}

// Colours come from the full products: IR = 0x1000 with a colour byte of 0x80 gives p = 0x80000,
// and p >> 12 is 0x80 again. So an IR of 0x1000 leaves the byte unchanged.
void stage_co(Model& m) {
  int64_t p[4];
  colour_product(m, p);
  int64_t col[3];
  for (int i = 1; i <= 3; ++i) {
    if (p[i] < 0) {
      raise(m, col_bit(i));
      col[i - 1] = 0;
    } else if ((p[i] >> 12) > 255) {
      raise(m, col_bit(i));
      col[i - 1] = 255;
    } else {
      col[i - 1] = p[i] >> 12;
    }
  }
  push_rgb(m, col);
}

// MAC carries four extra fraction bits here: 4095 becomes 255 without a flag, while 4096 also
// gives 255 but raises one.
void stage_mf(Model& m) {
  int64_t col[3];
  for (int i = 1; i <= 3; ++i) {
    if (m.mac[i] < 0) {
      raise(m, col_bit(i));
      col[i - 1] = 0;
    } else if (m.mac[i] > 4095) {
      raise(m, col_bit(i));
      col[i - 1] = 255;
    } else {
      col[i - 1] = m.mac[i] >> 4;
    }
  }
  push_rgb(m, col);
}

// The range test uses the full value, but the stored result wraps instead of clamping: 0x80000000
// raises bit 16 and is stored as -0x80000000.
void mac0_from(Model& m, int64_t v) {
  if (v > 0x7FFFFFFFLL) raise(m, 16);
  if (v < -0x80000000LL) raise(m, 15);
  m.mac[0] = low32(v);
}

void project(Model& m, int vec, bool last) {
  int64_t full[3];
  for (int i = 0; i < 3; ++i) {
    full[i] = m.tr[i] * 0x1000;
    for (int j = 0; j < 3; ++j) full[i] += m.rt[i][j] * m.v[vec][j];
    m.mac[i + 1] = low32(full[i] >> m.sf);
  }
  m.ir[1] = sat_ir(m, 1, m.mac[1]);
  m.ir[2] = sat_ir(m, 2, m.mac[2]);
  const int64_t lo = ir_low(m);
  // IR3 is clamped without a flag here, because its flag is decided from z, which is shifted by 12
  // whatever sf says. With sf = 0, a zero vector and a Z translation of 0x100, MAC3 is 0x100000
  // and IR3 becomes 0x7FFF, yet z is 0x100 and bit 22 stays clear.
  m.ir[3] = m.mac[3] < lo ? lo : m.mac[3] > 0x7FFF ? 0x7FFF : m.mac[3];
  const int64_t z = low32(full[2] >> 12);
  if (z < -0x8000 || z > 0x7FFF) raise(m, 22);
  // The depth queue moves before the new entry is stored, and the divide below needs the clamped
  // SZ3.
  for (int k = 0; k < 3; ++k) m.sz[k] = m.sz[k + 1];
  m.sz[3] = limit(m, z, 0, 0xFFFF, 18);

  bool overflow = false;
  const int64_t n = ref_divide((uint32_t)m.h, (uint32_t)m.sz[3], &overflow);
  if (overflow) raise(m, 17);
  // n has 16 fraction bits, 0x10000 being 1.0, so the offsets are in the same format and the shift
  // by 16 further down gives whole pixels.
  const int64_t x = m.ir[1] * n + m.ofx;
  const int64_t y = m.ir[2] * n + m.ofy;
  for (int k = 0; k < 2; ++k) {
    m.sx[k] = m.sx[k + 1];
    m.sy[k] = m.sy[k + 1];
  }
  m.sx[2] = limit(m, x >> 16, -0x400, 0x3FF, 14);
  m.sy[2] = limit(m, y >> 16, -0x400, 0x3FF, 13);
  // Depth cueing runs once per command, so after three vertices MAC0 and IR0 belong to the last
  // one.
  if (last) {
    const int64_t dq = n * m.dqa + m.dqb;
    mac0_from(m, dq);
    m.ir[0] = limit(m, low32(dq >> 12), 0, 0x1000, 12);
  }
}

// The caller supplies scale times depth sum. A scale of 0x555 with three depths of 300 gives
// 1228500, and >> 12 makes that 299. A clamp here raises bit 18, which the SZ3 clamp in project
// also uses.
void average(Model& m, int64_t sum) {
  mac0_from(m, sum);
  m.otz = limit(m, low32(sum >> 12), 0, 0xFFFF, 18);
}

// Scales each byte by 16, so 0xFF becomes 0xFF0; stage_mf undoes this with its >> 4.
void from_rgb(Model& m, uint32_t w) {
  for (int i = 1; i <= 3; ++i) m.ir[i] = (int64_t)byte_of(w, i - 1) << 4;
}

}  // namespace

// Counts the leading bits equal to the sign bit: 0x00FFFFFF gives 8, while 0 and 0xFFFFFFFF both
// give 32, where the test on b ends the loop.
uint32_t ref_lzcr(uint32_t x) {
  const uint32_t sign = x >> 31;
  uint32_t n = 0;
  for (int b = 31; b >= 0 && ((x >> b) & 1) == sign; --b) ++n;
  return n;
}

// Each IR becomes a 5-bit field, IR1 lowest. Negative values give 0 and anything from 0xF80
// upwards gives 31.
uint32_t ref_packed_colour(uint32_t ir1, uint32_t ir2, uint32_t ir3) {
  const uint32_t w[3] = {ir1, ir2, ir3};
  uint32_t out = 0;
  for (int i = 0; i < 3; ++i) {
    int64_t v = s16(w[i]);
    int64_t f = v <= 0 ? 0 : (v / 128 > 31 ? 31 : v / 128);
    out |= (uint32_t)f << (5 * i);
  }
  return out;
}

uint32_t ref_divide(uint32_t h, uint32_t sz3, bool* overflow) {
  *overflow = false;
  // Ratios of 2.0 and above overflow, and so does sz3 = 0. That also keeps zero away from the
  // normalising loop below, which would find no set bit to stop at.
  if (!(h < sz3 * 2)) {
    *overflow = true;
    return 0x1FFFF;
  }
  int z = 0;
  while (((sz3 << z) & 0x8000) == 0) ++z;
  uint64_t n = (uint64_t)h << z;
  int64_t d = (int64_t)(sz3 << z);
  // Normalising puts d between 0x8000 and 0xFFFF, so the index runs from 0 to 256 and stays inside
  // the table.
  const int64_t u = kUnrTable[(d - 0x7FC0) >> 7] + 0x101;
  // Refines the table's estimate of the reciprocal. For h = sz3 = 1, z is 15, u is 0x200, d
  // becomes 0x10000 and then 0x20000, and q comes out as 0x10000, exactly 1.0.
  d = (0x2000080 - d * u) >> 8;
  d = (0x80 + d * u) >> 8;
  const uint64_t q = (n * (uint64_t)d + 0x8000) >> 16;
  return q > 0x1FFFF ? 0x1FFFF : (uint32_t)q;
}

void ref_command(RefRegs& r, uint32_t cmd) {
  Model m = decode(r);
  m.sf = (cmd & (1u << 19)) ? 12 : 0;
  m.lm = (cmd & (1u << 10)) != 0;
  switch (cmd & 0x3F) {
    case 0x01:
      project(m, 0, true);
      break;
    // Three pushes replace all the screen positions, while SZ0 ends up holding the SZ3 from before
    // the command.
    case 0x30:
      project(m, 0, false);
      project(m, 1, false);
      project(m, 2, true);
      break;
    // Twice the signed area of the screen triangle. (0,0), (10,0), (0,10) gives 100, and swapping
    // two corners gives -100, so the sign tells the winding.
    case 0x06: {
      const int64_t v = m.sx[0] * (m.sy[1] - m.sy[2]) + m.sx[1] * (m.sy[2] - m.sy[0]) +
                        m.sx[2] * (m.sy[0] - m.sy[1]);
      mac0_from(m, v);
      break;
    }
    case 0x0C: {
      const int64_t d1 = m.rt[0][0], d2 = m.rt[1][1], d3 = m.rt[2][2];
      // Copied first, since the loop below overwrites IR1 to IR3. The other operand of the cross
      // product is the diagonal of the rotation matrix.
      const int64_t a = m.ir[1], b = m.ir[2], c = m.ir[3];
      const int64_t res[3] = {c * d2 - b * d3, a * d3 - c * d1, b * d1 - a * d2};
      for (int i = 1; i <= 3; ++i) {
        m.mac[i] = low32(res[i - 1] >> m.sf);
        m.ir[i] = sat_ir(m, i, m.mac[i]);
      }
      break;
    }
    case 0x10:
      from_rgb(m, m.rgbc);
      stage_dc(m);
      stage_mf(m);
      break;
    case 0x2A:
      for (int k = 0; k < 3; ++k) {
        // Reading entry 0 each time still visits all three colours, because stage_mf pushes its
        // result and moves the next one to the front.
        from_rgb(m, m.rgb[0]);
        stage_dc(m);
        stage_mf(m);
      }
      break;
    case 0x11:
      stage_dc(m);
      stage_mf(m);
      break;
    case 0x12: {
      static const int64_t zero[3][3] = {};
      // Matrix selector 3 keeps this zero matrix; translation selector 3 likewise leaves t at
      // zero.
      const int64_t(*mx)[3] = zero;
      switch ((cmd >> 17) & 3) {
        case 0:
          mx = m.rt;
          break;
        case 1:
          mx = m.lm_;
          break;
        case 2:
          mx = m.lc;
          break;
      }
      int64_t vec[3];
      const uint32_t vsel = (cmd >> 15) & 3;
      // Vector selector 3 takes IR1 to IR3, copied here because the command later writes its
      // results to the same registers.
      for (int j = 0; j < 3; ++j) vec[j] = vsel == 3 ? m.ir[j + 1] : m.v[vsel][j];
      int64_t t[3] = {0, 0, 0};
      switch ((cmd >> 13) & 3) {
        case 0:
          for (int j = 0; j < 3; ++j) t[j] = m.tr[j];
          break;
        case 1:
          for (int j = 0; j < 3; ++j) t[j] = m.bk[j];
          break;
        case 2:
          for (int j = 0; j < 3; ++j) t[j] = m.fc[j];
          break;
      }
      int64_t res[3];
      for (int i = 0; i < 3; ++i) {
        int64_t sum = t[i] * 0x1000;
        for (int j = 0; j < 3; ++j) sum += mx[i][j] * vec[j];
        res[i] = sum >> m.sf;
      }
      for (int i = 1; i <= 3; ++i) {
        if (res[i - 1] > 0x7FFFFFFFFLL) raise(m, 31 - i);
        if (res[i - 1] < -0x800000000LL) raise(m, 28 - i);
        m.mac[i] = low32(res[i - 1]);
        m.ir[i] = sat_ir(m, i, m.mac[i]);
      }
      break;
    }
    case 0x13:
      stage_lt(m, 0);
      stage_lc(m);
      stage_dc(m);
      stage_co(m);
      break;
    case 0x16:
      // stage_lt reloads IR1 to IR3 from vector k, so the passes share just IR0, the flags and the
      // colour queue.
      for (int k = 0; k < 3; ++k) {
        stage_lt(m, k);
        stage_lc(m);
        stage_dc(m);
        stage_co(m);
      }
      break;
    case 0x14:
      stage_lc(m);
      stage_dc(m);
      stage_co(m);
      break;
    case 0x1B:
      stage_lt(m, 0);
      stage_lc(m);
      stage_co(m);
      break;
    case 0x3F:
      for (int k = 0; k < 3; ++k) {
        stage_lt(m, k);
        stage_lc(m);
        stage_co(m);
      }
      break;
    case 0x1C:
      stage_lc(m);
      stage_co(m);
      break;
    case 0x1E:
      stage_lt(m, 0);
      stage_lc(m);
      stage_mf(m);
      break;
    case 0x20:
      for (int k = 0; k < 3; ++k) {
        stage_lt(m, k);
        stage_lc(m);
        stage_mf(m);
      }
      break;
    case 0x28:
      for (int i = 1; i <= 3; ++i) {
        // With sf = 0 an IR of 0x100 gives MAC = 0x10000, and IR saturates to 0x7FFF.
        m.mac[i] = low32((m.ir[i] * m.ir[i]) >> m.sf);
        m.ir[i] = sat_ir(m, i, m.mac[i]);
      }
      break;
    case 0x29: {
      // The products are not needed here; stage_dc continues from the IR values that
      // colour_product leaves behind.
      int64_t p[4];
      colour_product(m, p);
      stage_dc(m);
      stage_mf(m);
      break;
    }
    case 0x2D:
      // Uses the three newest depths; the four-point form below adds SZ0, the oldest.
      average(m, m.zsf3 * (m.sz[1] + m.sz[2] + m.sz[3]));
      break;
    case 0x2E:
      average(m, m.zsf4 * (m.sz[0] + m.sz[1] + m.sz[2] + m.sz[3]));
      break;
    case 0x3D:
      for (int i = 1; i <= 3; ++i) {
        m.mac[i] = low32((m.ir[i] * m.ir[0]) >> m.sf);
        m.ir[i] = sat_ir(m, i, m.mac[i]);
      }
      stage_mf(m);
      break;
    case 0x3E:
      for (int i = 1; i <= 3; ++i) {
        // MAC is scaled up first so that the final shift cancels out for it. With sf = 12, MAC =
        // 0x100, IR = 0x80 and IR0 = 0x1000 the result is 0x180. Multiplying avoids left-shifting
        // a negative MAC.
        m.mac[i] = low32(((m.mac[i] * ((int64_t)1 << m.sf)) + m.ir[i] * m.ir[0]) >> m.sf);
        m.ir[i] = sat_ir(m, i, m.mac[i]);
      }
      stage_mf(m);
      break;
    default:
      return;
  }
  encode(m, r);
}
