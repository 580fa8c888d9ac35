// MDEC movie decoder: ports, command decoder, run-length blocks, dequantisation, IDCT and
// colour conversion.
//
// States: idle -> busy (a command word that needs input, start_command) -> executing (at
// once, inside the write of its last input halfword, execute_command) -> idle with output
// waiting -> output drained (read_output puts length and position back to 0). A new decode
// discards output nobody read. A control-word reset (write_control) clears the registers and
// counters but keeps the buffers, the quantisation tables and the IDCT matrix.
//
// Invariants (the save-state reader checks the same ones): expected <= MDEC_SNAPSHOT_MAX_INPUT,
// received <= expected <= input capacity, output position <= output length <= output capacity.
//
// The arithmetic follows the console's decoder bit for bit: coefficients clamped to 15 bits,
// two IDCT passes rounding at bit 15, 9-bit wrap and 8-bit clamp of every sample, and the
// fixed-point colour constants below. The production IDCT and 24-bit conversion are the fast
// forms; mdec_init proves them equal to the plain forms on generated data before anything
// is decoded.
#include "devices/mdec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "debug/crash_trace.h"
#include "devices/mdec_state.h"
#include "runtime/psx_cycles.h"

// ---- Constants ----

// The usual zig-zag order with rows and columns exchanged: the decoder's coefficient rows are
// horizontal frequencies.
static const uint8_t k_zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

enum : uint16_t { MDEC_FILLER = 0xFE00 };  // padding between blocks, and the end-of-block code
// Sizes follow from the pixel counts: 16 x 16 x 2 = 512, 16 x 16 x 3 = 768, and 8 x 8 x 1 = 64.
enum : uint32_t { MB_BYTES_15 = 512, MB_BYTES_24 = 768, MONO_BLOCK_BYTES = 64 };
// Two quantisation tables of 64 bytes fill 64 halfwords and one alone fills 32; the IDCT matrix
// also takes 64, one halfword per entry.
enum : uint32_t { MDEC_QUANT_LUMA_ONLY_HALFWORDS = 32, MDEC_TABLE_HALFWORDS = 64 };

// Fixed-point colour constants (8 fractional bits): 1.402, -0.3437 and -0.7143, 1.772.
enum : int32_t { K_CR_R = 359, K_CB_G = -88, K_CR_G = -183, K_CB_B = 454 };

// Self-test generator: x' = x * A + C (mod 2^32).
enum : uint32_t { LCG_A = 1664525u, LCG_C = 1013904223u };
enum : uint32_t { SELFTEST_IDCT_SEED = 0x00C0FFEEu, SELFTEST_COLOUR_SEED = 0xBADC0DEEu };
enum : int { SELFTEST_IDCT_BLOCKS = 512, SELFTEST_ROWS_UNSIGNED = 256, SELFTEST_ROWS_SIGNED = 64 };

// ---- State ----

MdecRegs g_mdec;
// Quantisation tables stay in zig-zag order as uploaded, while the IDCT matrix is stored row by
// row.
MdecTables g_mdec_tables;
// Capacities count halfwords for the input and bytes for the output. Growing may move either
// buffer, so a pointer into one is good only until the next grow call.
MdecBuffers g_mdec_buf;
uint32_t g_mdec_decode_count = 0;
uint64_t mdec_last_color_decode_cycle = MDEC_NEVER_DECODED;

// ---- Helpers ----

static inline int32_t sext9(int32_t v) {
  // Moves bit 8 up to the sign bit and back, so sums wrap at 9 bits before any clamp: 300 becomes
  // -212, which clamp8 then turns into -128 rather than 127.
  return (int32_t)((uint32_t)v << 23) >> 23;
}
static inline int32_t sext10(uint32_t v) {
  // The upper bits of the halfword fall off in the left shift, so callers need not mask them:
  // 0x3FF gives -1 and 0x200 gives -512.
  return (int32_t)(v << 22) >> 22;
}
static inline int32_t clamp8(int32_t v) {
  return v < -128 ? -128 : v > 127 ? 127 : v;
}

static bool grow_buffer(void** buf, uint32_t* cap, uint32_t need, uint32_t min_cap, size_t elem) {
  // The test on the pointer makes the first call allocate even for a need of 0.
  if (need <= *cap && *buf) return true;
  // Doubling is done in 64 bits so it cannot wrap: a capacity of 1000 and a need of 2500 give
  // 4000. The minimum must not be 0, or doubling would never reach the need.
  uint64_t c = *cap ? *cap : min_cap;
  while (c < need) c *= 2;
  if (c > 0xFFFFFFFFull) return false;
  void* p = realloc(*buf, (size_t)c * elem);
  // A failed realloc leaves the old block alive, and pointer and capacity are still unchanged
  // here, so the buffer stays usable at its former size.
  if (!p) return false;
  *buf = p;
  *cap = (uint32_t)c;
  return true;
}

bool mdec_grow_input(uint32_t halfwords) {
  return grow_buffer((void**)&g_mdec_buf.in, &g_mdec_buf.in_cap, halfwords, MDEC_IN_MIN_HALFWORDS,
                     sizeof(int16_t));
}

bool mdec_grow_output(uint32_t bytes) {
  return grow_buffer((void**)&g_mdec_buf.out, &g_mdec_buf.out_cap, bytes, MDEC_OUT_MIN_BYTES, 1);
}

static inline bool output_waiting(void) {
  return g_mdec.out_pos < g_mdec.out_len;
}
static inline bool needs_input(void) {
  return g_mdec.busy && g_mdec.received < g_mdec.expected;
}
// Waiting output blocks input even when the decoder is idle, which keeps a DMA transfer from
// starting a decode that would discard unread pixels.
static inline bool accepts_input(void) {
  return !output_waiting() && (!g_mdec.busy || needs_input());
}

// ---- Kernels ----

static inline bool all_zero(const int16_t* v, int n) {
  int16_t acc = 0;
  for (int i = 0; i < n; ++i) acc |= v[i];
  return acc == 0;
}

static inline int32_t round15(uint32_t sum) {
  // Adding half of 2^15 before the arithmetic shift rounds to nearest, with halves going up: 49152
  // (1.5) gives 2 and -16384 (-0.5) gives 0. The unsigned sum wraps without undefined behaviour.
  return (int32_t)(sum + 0x4000u) >> 15;
}

// Reference form that mdec_self_test compares with the fast one. Each pass multiplies rows by the
// matrix; the first stores its result transposed, so the second can walk rows again and leaves the
// samples in normal order.
void mdec_idct_plain(const int16_t* s, const int16_t* x, int8_t* out) {
  if (all_zero(x + 1, 63)) {
    for (int i = 0; i < 8; ++i) {
      // With the self-test matrix, whose first entry is -1024, a DC of 700 gives -716800 / 32768 =
      // -21.875, stored as -22. The second pass then makes -22 x -1024 into 1.
      const int32_t t = (int16_t)round15((uint32_t)(x[0] * s[i * 8]));
      for (int k = 0; k < 8; ++k)
        out[i * 8 + k] = (int8_t)clamp8(sext9(round15((uint32_t)(t * s[k * 8]))));
    }
    return;
  }
  int16_t t[64];
  for (int i = 0; i < 8; ++i) {
    // Skipping an all-zero row changes nothing, since round15(0) is 0.
    const bool zero = all_zero(x + i * 8, 8);
    for (int k = 0; k < 8; ++k) {
      uint32_t sum = 0;
      for (int j = 0; !zero && j < 8; ++j) sum += (uint32_t)(s[k * 8 + j] * x[i * 8 + j]);
      // The cast wraps the first pass to 16 bits instead of saturating; the fast form has to
      // reproduce this.
      t[k * 8 + i] = zero ? 0 : (int16_t)round15(sum);
    }
  }
  for (int i = 0; i < 8; ++i) {
    const bool zero = all_zero(t + i * 8, 8);
    for (int k = 0; k < 8; ++k) {
      uint32_t sum = 0;
      for (int j = 0; !zero && j < 8; ++j) sum += (uint32_t)(s[k * 8 + j] * t[i * 8 + j]);
      out[i * 8 + k] = zero ? 0 : (int8_t)clamp8(sext9(round15(sum)));
    }
  }
}

#if defined(__SSE2__)
// Eight dot products of the matrix rows with one 8-element row, four pairwise 16-bit
// multiply-adds per product, summed in wrapping 32-bit lanes: k = 0..3 in lo, 4..7 in hi.
static inline void dot8(const __m128i* srow, __m128i v, __m128i* lo, __m128i* hi) {
  __m128i m[8];
  for (int k = 0; k < 8; ++k) m[k] = _mm_madd_epi16(srow[k], v);
  for (int h = 0; h < 2; ++h) {
    const __m128i* q = m + 4 * h;
    // Each register of q holds four partial sums of one product. Interleaving and adding folds
    // these to two per product, and the 64-bit unpacks below fold them to one, leaving four
    // finished totals in row order.
    __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(q[0], q[1]), _mm_unpackhi_epi32(q[0], q[1]));
    __m128i b = _mm_add_epi32(_mm_unpacklo_epi32(q[2], q[3]), _mm_unpackhi_epi32(q[2], q[3]));
    __m128i r = _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
    r = _mm_srai_epi32(_mm_add_epi32(r, _mm_set1_epi32(0x4000)), 15);
    (h ? *hi : *lo) = r;
  }
}

static inline __m128i low16_signed(__m128i v) {
  // Wraps each lane to a signed 16-bit value, as the int16_t cast does in the plain form. The
  // saturating pack then finds nothing to clamp: 40000 becomes -25536, where the pack alone would
  // give 32767.
  return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}
static inline __m128i low9_signed(__m128i v) {
  return _mm_srai_epi32(_mm_slli_epi32(v, 23), 23);
}
#endif

void mdec_idct_fast(const int16_t* s, const int16_t* x, int8_t* out) {
  // Only the DC coefficient: both passes collapse onto the matrix's first column.
  if (all_zero(x + 1, 63)) {
    int32_t t[8];
    // The products use only s[0], s[8], ... s[56], because with a lone DC every other matrix
    // column is multiplied by zero.
    for (int i = 0; i < 8; ++i) t[i] = (int16_t)round15((uint32_t)(x[0] * s[i * 8]));
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 8; ++k)
        out[i * 8 + k] = (int8_t)clamp8(sext9(round15((uint32_t)(t[i] * s[k * 8]))));
    return;
  }
  alignas(16) int16_t t[64];
#if defined(__SSE2__)
  __m128i srow[8];
  // Matrix and coefficients are loaded unaligned because the self-test passes ordinary arrays;
  // only the local t is declared aligned, so the second pass may use the aligned load.
  for (int k = 0; k < 8; ++k) srow[k] = _mm_loadu_si128((const __m128i*)(s + k * 8));
  for (int i = 0; i < 8; ++i) {
    const __m128i row = _mm_loadu_si128((const __m128i*)(x + i * 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(row, _mm_setzero_si128())) == 0xFFFF) {
      // The column must be written even for a zero row, as t starts uninitialised and the second
      // pass reads all of it.
      for (int k = 0; k < 8; ++k) t[k * 8 + i] = 0;
      continue;
    }
    __m128i lo, hi;
    dot8(srow, row, &lo, &hi);
    alignas(16) int16_t col[8];
    _mm_store_si128((__m128i*)col, _mm_packs_epi32(low16_signed(lo), low16_signed(hi)));
    for (int k = 0; k < 8; ++k) t[k * 8 + i] = col[k];
  }
  for (int i = 0; i < 8; ++i) {
    const __m128i row = _mm_load_si128((const __m128i*)(t + i * 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(row, _mm_setzero_si128())) == 0xFFFF) {
      memset(out + i * 8, 0, 8);
      continue;
    }
    __m128i lo, hi;
    dot8(srow, row, &lo, &hi);
    // 9-bit wrap, then the saturating packs clamp to -128..127.
    __m128i w = _mm_packs_epi32(low9_signed(lo), low9_signed(hi));
    _mm_storel_epi64((__m128i*)(out + i * 8), _mm_packs_epi16(w, w));
  }
#else
  for (int i = 0; i < 8; ++i) {
    const int16_t* r = x + i * 8;
    for (int k = 0; k < 8; ++k) {
      const int16_t* m = s + k * 8;
      // Pairs are added as int before the unsigned sum. Entries uploaded by set_idct_matrix have
      // 13 bits, so a pair stays within 2 x 4096 x 32768 = 2^28.
      uint32_t a = (uint32_t)(m[0] * r[0] + m[1] * r[1]) + (uint32_t)(m[2] * r[2] + m[3] * r[3]);
      uint32_t b = (uint32_t)(m[4] * r[4] + m[5] * r[5]) + (uint32_t)(m[6] * r[6] + m[7] * r[7]);
      t[k * 8 + i] = (int16_t)round15(a + b);
    }
  }
  for (int i = 0; i < 8; ++i) {
    const int16_t* r = t + i * 8;
    for (int k = 0; k < 8; ++k) {
      const int16_t* m = s + k * 8;
      uint32_t a = (uint32_t)(m[0] * r[0] + m[1] * r[1]) + (uint32_t)(m[2] * r[2] + m[3] * r[3]);
      uint32_t b = (uint32_t)(m[4] * r[4] + m[5] * r[5]) + (uint32_t)(m[6] * r[6] + m[7] * r[7]);
      out[i * 8 + k] = (int8_t)clamp8(sext9(round15(a + b)));
    }
  }
#endif
#ifdef MDEC_FAULT_INJECT_IDCT
  // Test builds only: a wrong last sample whenever the last coefficient is odd, which the
  // start-up self-test must catch.
  if (x[63] & 1) out[63] = (int8_t)(out[63] ^ 1);
#endif
}

// The masks round the two green products down to multiples of 32 and 8 before they are added. For
// y = 10, cb = 0, cr = 50: red is 10 + 70 = 80, green uses -9152 instead of -9150 and gives 10 -
// 36 = -26, blue stays 10.
void mdec_yuv_plain(int y, int cb, int cr, int* r, int* g, int* b) {
  *r = clamp8(sext9(y + ((K_CR_R * cr + 128) >> 8)));
  *g = clamp8(sext9(y + ((((K_CB_G * cb) & ~31) + ((K_CR_G * cr) & ~7) + 128) >> 8)));
  *b = clamp8(sext9(y + ((K_CB_B * cb + 128) >> 8)));
}

void mdec_rgb24_plain(const int8_t* y, const int8_t* cb, const int8_t* cr, int out_signed,
                      uint8_t* out) {
  for (int j = 0; j < 8; ++j) {
    int c[3];
    mdec_yuv_plain(y[j], cb[j / 2], cr[j / 2], &c[0], &c[1], &c[2]);
    for (int n = 0; n < 3; ++n) out[j * 3 + n] = (uint8_t)(out_signed ? c[n] : c[n] + 128);
  }
}

// Only the low 9 bits of a sum decide its sample (9-bit wrap, then clamp): one table per
// output form, indexed by them.
struct Rgb24Tables {
  uint8_t out[2][512];  // [signed][sum & 0x1FF]
  Rgb24Tables() {
    for (int v = 0; v < 512; ++v) {
      const int32_t c = clamp8(sext9(v));
      // Flipping the top bit equals adding 128 within a byte, so -128 becomes 0 and 127 becomes
      // 255.
      out[0][v] = (uint8_t)(c ^ 0x80);
      out[1][v] = (uint8_t)c;
    }
  }
};
static const Rgb24Tables k_rgb24;

void mdec_rgb24_fast(const int8_t* y, const int8_t* cb, const int8_t* cr, int out_signed,
                     uint8_t* out) {
  // Each table entry already holds wrap, clamp and output offset. Masking also handles negative
  // sums: -20 & 0x1FF is 492, which the table was filled for as -20.
  const uint8_t* tab = k_rgb24.out[out_signed ? 1 : 0];
  int32_t dr[4], dg[4], db[4];
  // Each chroma sample serves two neighbouring pixels, so its three offsets are worked out once
  // and picked by j >> 1 below.
  for (int i = 0; i < 4; ++i) {
    dr[i] = (K_CR_R * cr[i] + 128) >> 8;
    dg[i] = (((K_CB_G * cb[i]) & ~31) + ((K_CR_G * cr[i]) & ~7) + 128) >> 8;
    db[i] = (K_CB_B * cb[i] + 128) >> 8;
  }
  for (int j = 0; j < 8; ++j) {
    out[j * 3 + 0] = tab[(y[j] + dr[j >> 1]) & 0x1FF];
    out[j * 3 + 1] = tab[(y[j] + dg[j >> 1]) & 0x1FF];
    out[j * 3 + 2] = tab[(y[j] + db[j >> 1]) & 0x1FF];
  }
}

static inline uint32_t to5(int v) {
  // Drops the low two bits, then rounds to five: 0 gives (128 + 4) >> 3 = 16. The top value 127
  // gives 256 >> 3 = 32, one too many for five bits, hence the limit.
  const uint32_t c = ((((uint32_t)(v + 128)) & ~3u) + 4) >> 3;
  return c > 31 ? 31 : c;
}

// Components must be signed samples in -128..127. Red lands in bits 0-4, green in 5-9, blue in
// 10-14.
uint16_t mdec_rgb15(int r, int g, int b, int out_bit15, int out_signed) {
  uint32_t p = to5(r) | to5(g) << 5 | to5(b) << 10;
  if (out_bit15) p ^= 0x8000u;
  // 0x4210 is the top bit of each five-bit field. Flipping it turns unsigned levels into two's
  // complement, so a mid-level 16 becomes 0.
  if (out_signed) p ^= 0x4210u;
  return (uint16_t)p;
}

// ---- Decoding ----

// One 8x8 block from the input at *pos with quantisation table q (zig-zag order) into 64
// samples. -> false when the input was already used up.
static bool decode_block(uint32_t* pos, uint32_t total, const uint8_t* q, int8_t* out) {
  alignas(16) int16_t coef[64];
  memset(coef, 0, sizeof coef);
  if (*pos >= total) return false;
  const uint16_t* in = (const uint16_t*)g_mdec_buf.in;
  g_mdec.blocks++;
  uint16_t h = in[(*pos)++];
  while (h == MDEC_FILLER && *pos < total) h = in[(*pos)++];
  // The block's first halfword carries the scale for all its later coefficients in the top six
  // bits and the DC value in the low ten. The DC itself is dequantised without the scale.
  const int32_t scale = h >> 10;
  int32_t v = sext10(h);
  coef[0] = mdec_dequant_dc(v, q[0]);
  uint32_t index = 0, placed = 0;
  // After 63 placed coefficients the loop ends without reading on, so a full block needs no end
  // code. If one follows anyway, the next block skips it as padding.
  while (*pos < total && placed < 63) {
    h = in[(*pos)++];
    if (h == MDEC_FILLER) break;
    // The top six bits count the zeros skipped. From index 0, 0x0805 skips 2 and moves to index 3,
    // so the value 5 goes to coef[2].
    index += (uint32_t)(h >> 10) + 1;
    // A run past the last position ends the block; its halfword is already consumed and its value
    // dropped.
    if (index > 63) break;
    v = sext10(h);
    // q is indexed by zig-zag position but coef by matrix position, so only the destination goes
    // through the table.
    coef[k_zigzag_to_linear[index]] = mdec_dequant_ac(v, q[index] * scale);
    placed++;
  }
  mdec_idct_fast(g_mdec_tables.idct, coef, out);
  return true;
}

// blk: Cr, Cb, Y1, Y2, Y3, Y4. 16x16 pixels row by row; chroma covers 2x2 pixels.
static void write_macroblock(const int8_t blk[6][64], uint8_t* out) {
  const bool rgb24 = g_mdec.depth == MDEC_DEPTH_24;
  for (int y = 0; y < 16; ++y) {
    for (int xh = 0; xh < 2; ++xh) {
      // For y = 9 and the right half, luma is block 2 + 2 + 1 = 5, row 1, while chroma takes row 4
      // from column 4 on.
      const int8_t* luma = blk[2 + (y >> 3) * 2 + xh] + (y & 7) * 8;
      const int8_t* cr = blk[0] + (y >> 1) * 8 + xh * 4;
      const int8_t* cb = blk[1] + (y >> 1) * 8 + xh * 4;
      const int px = y * 16 + xh * 8;
      if (rgb24) {
        mdec_rgb24_fast(luma, cb, cr, g_mdec.out_signed, out + px * 3);
        continue;
      }
      uint8_t rgb[24];
      // mdec_rgb15 expects signed samples, so the conversion is always asked for them here; the
      // command's own sign setting is applied when packing.
      mdec_rgb24_fast(luma, cb, cr, 1, rgb);
      for (int j = 0; j < 8; ++j) {
        const uint16_t p = mdec_rgb15((int8_t)rgb[j * 3], (int8_t)rgb[j * 3 + 1],
                                      (int8_t)rgb[j * 3 + 2], g_mdec.out_bit15, g_mdec.out_signed);
        out[(px + j) * 2] = (uint8_t)p;
        out[(px + j) * 2 + 1] = (uint8_t)(p >> 8);
      }
    }
  }
}

static void decode_colour(uint32_t total) {
  int8_t blk[6][64];
  const uint32_t bytes = g_mdec.depth == MDEC_DEPTH_24 ? MB_BYTES_24 : MB_BYTES_15;
  uint32_t pos = 0;
  while (pos < total) {
    int b = 0;
    for (; b < 6; ++b)
      if (!decode_block(&pos, total, b < 2 ? g_mdec_tables.quant_chroma : g_mdec_tables.quant_luma,
                        blk[b]))
        break;
    if (b < 6) {
      // The number tells which block found no input. If only padding is left, the Cr block
      // swallows it, Cb then fails with b = 1, the result is 3, and no pixels are written for that
      // group.
      g_mdec.result = 2 + (uint32_t)b;
      break;
    }
    // Without room the macroblock is counted but not written.
    if (mdec_grow_output(g_mdec.out_len + bytes)) {
      // The address is formed after the grow call, which may have moved the buffer.
      write_macroblock(blk, g_mdec_buf.out + g_mdec.out_len);
      g_mdec.out_len += bytes;
    }
    g_mdec.macroblocks++;
  }
  if (!g_mdec.result) g_mdec.result = MDEC_RESULT_COMPLETE;
  g_mdec.consumed = pos;
  // Stamped even when the data ended inside a macroblock. Mono decodes leave it alone, so the
  // movie detection below reacts to colour only.
  mdec_last_color_decode_cycle = psx_cycle_count;
}

static void decode_mono(uint32_t total) {
  int8_t blk[64];
  uint32_t pos = 0;
  while (pos < total) {
    if (!decode_block(&pos, total, g_mdec_tables.quant_luma, blk)) {
      g_mdec.result = MDEC_RESULT_MONO_SHORT;
      break;
    }
    // Without room the block is dropped, but the loop still ends because decode_block has already
    // moved pos forward.
    if (!mdec_grow_output(g_mdec.out_len + MONO_BLOCK_BYTES)) continue;
    uint8_t* out = g_mdec_buf.out + g_mdec.out_len;
    for (int i = 0; i < 64; ++i) out[i] = (uint8_t)(g_mdec.out_signed ? blk[i] : blk[i] + 128);
    g_mdec.out_len += MONO_BLOCK_BYTES;
  }
  if (!g_mdec.result) g_mdec.result = MDEC_RESULT_COMPLETE;
  g_mdec.consumed = pos;
}

static void decode_macroblocks(void) {
  g_mdec_decode_count++;
  // Emptying the output first makes the new picture start at offset 0. Both decoders append at
  // out_len and report through result, so these fields must be cleared before either runs.
  g_mdec.out_len = g_mdec.out_pos = 0;
  g_mdec.macroblocks = g_mdec.blocks = g_mdec.result = g_mdec.consumed = 0;
  g_mdec.reads = g_mdec.reads_past_end = 0;
  g_mdec.input_total = g_mdec.received;
  if (g_mdec.depth >= MDEC_DEPTH_24)
    decode_colour(g_mdec.received);
  else
    decode_mono(g_mdec.received);
}

static void set_quant_tables(void) {
  const uint16_t* in = (const uint16_t*)g_mdec_buf.in;
  for (int k = 0; k < 32; ++k) {
    g_mdec_tables.quant_luma[2 * k] = (uint8_t)in[k];
    g_mdec_tables.quant_luma[2 * k + 1] = (uint8_t)(in[k] >> 8);
  }
  // Bit 0 clear means only 32 halfwords arrived. Chroma then copies luma, since the halfwords from
  // 32 on would be leftovers of earlier input.
  if (!(g_mdec.command & 1u)) {
    memcpy(g_mdec_tables.quant_chroma, g_mdec_tables.quant_luma, 64);
    return;
  }
  for (int k = 0; k < 32; ++k) {
    g_mdec_tables.quant_chroma[2 * k] = (uint8_t)in[32 + k];
    g_mdec_tables.quant_chroma[2 * k + 1] = (uint8_t)(in[32 + k] >> 8);
  }
}

// The matrix arrives column by column and keeps its top 13 bits.
static void set_idct_matrix(void) {
  for (int k = 0; k < 64; ++k)
    g_mdec_tables.idct[(k % 8) * 8 + k / 8] = (int16_t)(g_mdec_buf.in[k] >> 3);
}

static void execute_command(void) {
  // Unknown commands never get this far, since start_command gives them no input to wait for and
  // drops busy again.
  switch (g_mdec.command >> MDEC_CMD_SHIFT) {
    case MDEC_CMD_DECODE:
      decode_macroblocks();
      break;
    case MDEC_CMD_SET_QUANT:
      set_quant_tables();
      break;
    case MDEC_CMD_SET_IDCT:
      set_idct_matrix();
      break;
    default:
      break;
  }
}

static void start_command(uint32_t w) {
  g_mdec.command = w;
  g_mdec.out_bit15 = (w & MDEC_CMD_OUT_BIT15) ? 1 : 0;
  g_mdec.out_signed = (w & MDEC_CMD_OUT_SIGNED) ? 1 : 0;
  g_mdec.depth = (uint8_t)((w >> MDEC_CMD_DEPTH_SHIFT) & 3u);
  g_mdec.block = MDEC_BLOCK_START;
  g_mdec.received = 0;
  g_mdec.busy = 1;
  switch (w >> MDEC_CMD_SHIFT) {
    case MDEC_CMD_DECODE:
      // The count in the command is in 32-bit words and becomes halfwords here, at most 131070; a
      // count of 0x20 gives 64.
      g_mdec.expected = 2 * (w & 0xFFFFu);
      break;
    case MDEC_CMD_SET_QUANT:
      g_mdec.expected = (w & 1u) ? MDEC_TABLE_HALFWORDS : MDEC_QUANT_LUMA_ONLY_HALFWORDS;
      break;
    case MDEC_CMD_SET_IDCT:
      g_mdec.expected = MDEC_TABLE_HALFWORDS;
      break;
    default:
      g_mdec.expected = 0;
      break;
  }
  // A decode of length 0, an unknown command or a failed allocation ends at once and never
  // executes. The output flags and depth from the word still stay set and show in the status.
  if (g_mdec.expected == 0 || !mdec_grow_input(g_mdec.expected)) {
    g_mdec.expected = 0;
    g_mdec.busy = 0;
  }
}

// A word at the data port: input of the command collecting it, or else a new command.
static void write_data(uint32_t w) {
  // Waiting output is not checked on this path, so a port write starts a command even with pixels
  // unread. DMA callers can ask mdec_dma_write_ready first.
  if (!needs_input()) {
    start_command(w);
    return;
  }
  g_mdec_buf.in[g_mdec.received++] = (int16_t)(w & 0xFFFFu);
  if (g_mdec.received < g_mdec.expected) g_mdec_buf.in[g_mdec.received++] = (int16_t)(w >> 16);
  if (g_mdec.received == g_mdec.expected) {
    // The command runs inside this write, so its output is ready as soon as the write returns.
    // Busy drops only afterwards, which lets the next word be taken as a new command.
    execute_command();
    g_mdec.busy = 0;
  }
}

static uint32_t read_output(void) {
  g_mdec.reads++;
  if (!output_waiting()) {
    g_mdec.reads_past_end++;
    return 0;
  }
  const uint32_t left = g_mdec.out_len - g_mdec.out_pos;
  const uint8_t* p = g_mdec_buf.out + g_mdec.out_pos;
  uint32_t v = 0;
  // Bytes are assembled lowest first, whatever the host's byte order, and a tail shorter than four
  // bytes would be filled up with zeros.
  for (uint32_t b = 0; b < 4 && b < left; ++b) v |= (uint32_t)p[b] << (8 * b);
  g_mdec.out_pos += 4;
  if (g_mdec.out_pos >= g_mdec.out_len) g_mdec.out_pos = g_mdec.out_len = 0;
  return v;
}

static uint32_t read_status(void) {
  // The field holds the remaining words minus one: 64 halfwords outstanding read as 31, the last
  // two as 0. When no input is wanted all its bits are set.
  uint32_t s = needs_input()
                   ? (((g_mdec.expected - g_mdec.received + 1) >> 1) - 1) & MDEC_STAT_WORDS_LEFT
                   : MDEC_STAT_WORDS_LEFT;
  s |= (uint32_t)(g_mdec.block & 7u) << MDEC_STAT_BLOCK_SHIFT;
  if (g_mdec.out_bit15) s |= MDEC_STAT_BIT15;
  if (g_mdec.out_signed) s |= MDEC_STAT_SIGNED;
  s |= (uint32_t)(g_mdec.depth & 3u) << MDEC_STAT_DEPTH_SHIFT;
  const bool waiting = output_waiting();
  if (g_mdec.dma_out && waiting) s |= MDEC_STAT_OUT_REQUEST;
  if (g_mdec.dma_in && accepts_input()) s |= MDEC_STAT_IN_REQUEST;
  if (g_mdec.busy) s |= MDEC_STAT_BUSY;
  if (waiting || (g_mdec.busy && g_mdec.received >= g_mdec.expected)) s |= MDEC_STAT_IN_FULL;
  if (!waiting) s |= MDEC_STAT_OUT_EMPTY;
  g_mdec.last_status = s;
  return s;
}

static void write_control(uint32_t v) {
  // The reset comes first so that one write can both reset and enable DMA. It also abandons a
  // half-collected command and any unread output.
  if (v & MDEC_CTRL_RESET) g_mdec = MdecRegs{};
  g_mdec.dma_in = (v & MDEC_CTRL_DMA_IN) ? 1 : 0;
  g_mdec.dma_out = (v & MDEC_CTRL_DMA_OUT) ? 1 : 0;
}

// ---- Registers ----

uint32_t mdec_read(uint32_t addr) {
  // Only offset 0 of each eight-byte group is the data port, and reading it consumes output. Any
  // other offset returns the status.
  return (addr & 7u) ? read_status() : read_output();
}

void mdec_write(uint32_t addr, uint32_t value) {
  if (addr & 7u)
    write_control(value);
  else
    write_data(value);
}

// ---- DMA ----

void mdec_dma_write_word(uint32_t word) {
  write_data(word);
}

// Returns how many words were taken, which may be fewer than count: a decode that produces output
// stops the loop, and the caller must offer the rest again once that output is drained.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
  uint32_t i = 0;
  while (i < count && accepts_input()) {
    if (!g_mdec.busy) {
      start_command(words[i++]);
      continue;
    }
    // The rest of the command's input in one run.
    int16_t* in = g_mdec_buf.in;
    // The pointer is fetched anew on every outer pass because start_command may move the buffer;
    // nothing inside this run can grow it.
    while (i < count && g_mdec.received < g_mdec.expected) {
      const uint32_t w = words[i++];
      in[g_mdec.received++] = (int16_t)(w & 0xFFFFu);
      if (g_mdec.received < g_mdec.expected) in[g_mdec.received++] = (int16_t)(w >> 16);
    }
    if (g_mdec.received == g_mdec.expected) {
      execute_command();
      g_mdec.busy = 0;
    }
  }
  return i;
}

int mdec_dma_write_ready(void) {
  return accepts_input() ? 1 : 0;
}

uint32_t mdec_dma_read_word(void) {
  return read_output();
}

// Stops when the output runs dry and returns the words delivered, whereas the single-word read
// would return 0 and count a read past the end.
uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count) {
  uint32_t n = 0;
  while (n < count && output_waiting()) out[n++] = read_output();
  return n;
}

int mdec_dma_read_ready(void) {
  return output_waiting() ? 1 : 0;
}

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) {
  g_mdec.dma_in_words += words;
}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

// ---- Movie detection ----

uint32_t mdec_get_decode_count(void) {
  return g_mdec_decode_count;
}

uint64_t mdec_color_age_cycles(void) {
  const uint64_t now = psx_cycle_count;
  // All ones stands for "no age": no colour decode so far, or a cycle counter now behind the
  // stamp, where subtracting would wrap.
  if (mdec_last_color_decode_cycle == MDEC_NEVER_DECODED || now < mdec_last_color_decode_cycle)
    return ~(uint64_t)0;
  return now - mdec_last_color_decode_cycle;
}

int mdec_recently_active(uint32_t n) {
  const uint64_t age = mdec_color_age_cycles();
  if (age == ~(uint64_t)0) return 0;
  // The window is n units plus half a unit, so n = 2 accepts ages up to 2.5 units, and n = 0 still
  // accepts half of one.
  return age <= (uint64_t)n * MDEC_CYCLES_PER_HUNDREDTH + MDEC_CYCLES_PER_HUNDREDTH / 2 ? 1 : 0;
}

// ---- Start-up and self-test ----

static inline uint32_t lcg(uint32_t x) {
  return x * LCG_A + LCG_C;
}

// Row r of the test matrix is the row before rotated right by one place through the nine
// values -1024, -768, ..., 1024.
static void load_test_matrix(int16_t* s) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) s[r * 8 + c] = (int16_t)(256 * ((((c - r) % 9) + 9) % 9 - 4));
}

// The generator state goes in and out through x, so each row gets fresh values. Eight of a row's
// 16 values are luma, the rest alternate Cb and Cr. Returns 1 at the first differing byte.
static int selftest_colour_rows(uint32_t* x, int rows, int out_signed, char* msg, uint32_t size) {
  for (int row = 0; row < rows; ++row) {
    int8_t v[16];
    uint32_t s = *x;
    for (int k = 0; k < 16; ++k) {
      s = lcg(s);
      // The remainder is 0..254, so samples cover -128..126.
      v[k] = (int8_t)((int32_t)(s % 255u) - 128);
    }
    *x = s;
    int8_t cb[4], cr[4];
    for (int i = 0; i < 4; ++i) {
      cb[i] = v[8 + 2 * i];
      cr[i] = v[9 + 2 * i];
    }
    uint8_t fast[24], plain[24];
    mdec_rgb24_fast(v, cb, cr, out_signed, fast);
    mdec_rgb24_plain(v, cb, cr, out_signed, plain);
    for (int n = 0; n < 24; ++n) {
      if (fast[n] != plain[n]) {
        snprintf(msg, size,
                 "24-bit colour conversion, %s row %d byte %d: fast 0x%02X, plain 0x%02X",
                 out_signed ? "signed" : "unsigned", row, n, fast[n], plain[n]);
        return 1;
      }
    }
  }
  return 0;
}

int mdec_self_test(char* msg, uint32_t size) {
  if (size) msg[0] = 0;
  // Overwrites the live matrix, which is cleared again after the IDCT part, so a matrix uploaded
  // earlier does not survive this call.
  load_test_matrix(g_mdec_tables.idct);
  uint32_t x = SELFTEST_IDCT_SEED;
  int failed = 0;
  for (int b = 0; b < SELFTEST_IDCT_BLOCKS && !failed; ++b) {
    int16_t blk[64];
    // The first eight blocks carry only a DC of 0, 100, ... 700 and so test the shortcut; the
    // random blocks after them exercise the full two passes.
    if (b <= 7) {
      memset(blk, 0, sizeof blk);
      blk[0] = (int16_t)(100 * b);
      // The generator still advances by 64 values, so the later blocks get the same data as if
      // these had used theirs.
      for (int n = 0; n < 64; ++n) x = lcg(x);
    } else {
      for (int n = 0; n < 64; ++n) {
        x = lcg(x);
        blk[n] = (int16_t)(uint16_t)((x >> 16) ^ 0x8000u);
      }
    }
    int8_t plain[64], fast[64];
    mdec_idct_plain(g_mdec_tables.idct, blk, plain);
    mdec_idct_fast(g_mdec_tables.idct, blk, fast);
    for (int n = 0; n < 64; ++n) {
      if (plain[n] != fast[n]) {
        snprintf(msg, size, "IDCT block %d sample %d: fast %d, plain %d", b, n, fast[n], plain[n]);
        failed = 1;
        break;
      }
    }
  }
  memset(g_mdec_tables.idct, 0, sizeof g_mdec_tables.idct);
  if (!failed) {
    g_mdec.depth = MDEC_DEPTH_24;
    g_mdec.out_signed = 0;
    x = SELFTEST_COLOUR_SEED;
    failed = selftest_colour_rows(&x, SELFTEST_ROWS_UNSIGNED, 0, msg, size);
    g_mdec.out_signed = 1;
    if (!failed) failed = selftest_colour_rows(&x, SELFTEST_ROWS_SIGNED, 1, msg, size);
  }
  g_mdec.depth = MDEC_DEPTH_15;
  g_mdec.out_signed = 0;
  return failed;
}

void mdec_init(void) {
  g_mdec = MdecRegs{};
  // Until a program uploads its own tables, every quantiser step is 1 and the IDCT matrix is all
  // zeros.
  memset(g_mdec_tables.quant_luma, 1, sizeof g_mdec_tables.quant_luma);
  memset(g_mdec_tables.quant_chroma, 1, sizeof g_mdec_tables.quant_chroma);
  memset(g_mdec_tables.idct, 0, sizeof g_mdec_tables.idct);
  g_mdec_decode_count = 0;
  mdec_last_color_decode_cycle = MDEC_NEVER_DECODED;
  mdec_grow_input(MDEC_IN_MIN_HALFWORDS);
  mdec_grow_output(MDEC_OUT_MIN_BYTES);
  char msg[160];
  if (mdec_self_test(msg, sizeof msg)) {
    // The fast paths cannot be trusted on this machine: nothing may be decoded with them.
    char reason[200];
    snprintf(reason, sizeof reason, "MDEC self-test failed: %s", msg);
    fprintf(stderr, "psxtrelvik: %s\n", reason);
    psx_fatal_halt(reason);
  }
}
