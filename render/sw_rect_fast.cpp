// Row-wise forms of the commonest unfiltered textured rectangles: 4-bit texels through
// tables of stored pixels made once from the CLUT, and raw 15-bit texels copied eight at a
// time. They read texels ahead of the pixels they store, so they take only rectangles that
// never draw onto the texels or CLUT entries they read.
#include "render/sw_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A 4-bit CLUT's stored pixels under one modulation and mask setting: out is what is stored,
// keep the bits of the old pixel that stay (all of them for a transparent texel, else none),
// for one texel and for each texel byte as two of four pixels. Kept with the CLUT words and
// settings they came from, so that the next rectangle with the same ones reuses them.
struct Clut4 {
  bool valid;
  bool raw;
  uint8_t mr, mg, mb;
  uint16_t set;
  uint16_t clut[16];
  uint16_t out1[16], keep1[16];  // one texel
  // A halfword's low byte as the low pair of four pixels, its high byte as the high pair.
  uint64_t out_lo[256], keep_lo[256], out_hi[256], keep_hi[256];
};
constexpr int kClutSlots = 4;
Clut4 s_clut[kClutSlots];
int s_clut_next, s_clut_last;  // the slot to fill next, the slot found last

inline bool same_clut(const uint16_t* a, const uint16_t* b) {
  uint64_t x[4], y[4];
  memcpy(x, a, sizeof x);
  memcpy(y, b, sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}

const Clut4& clut4(int32_t clut_x, int32_t clut_y, bool raw, uint16_t set) {
  const uint16_t* row = g_vram + (size_t)(clut_y & 511) * 1024;
  const int32_t cx = clut_x & 1023;
  uint16_t gathered[16];
  const uint16_t* words = row + cx;
  if (cx > 1024 - 16) {
    for (int k = 0; k < 16; ++k) gathered[k] = row[(cx + k) & 1023];
    words = gathered;
  }
  const uint8_t mr = raw ? 0 : g_mod_r, mg = raw ? 0 : g_mod_g, mb = raw ? 0 : g_mod_b;
  auto same = [&](const Clut4& c) {
    return c.valid && c.raw == raw && c.mr == mr && c.mg == mg && c.mb == mb && c.set == set &&
           same_clut(c.clut, words);
  };
  if (same(s_clut[s_clut_last])) return s_clut[s_clut_last];
  for (int k = 0; k < kClutSlots; ++k)
    if (same(s_clut[k])) return s_clut[s_clut_last = k];
  Clut4& c = s_clut[s_clut_last = s_clut_next];
  s_clut_next = (s_clut_next + 1) % kClutSlots;
  c.valid = true, c.raw = raw, c.mr = mr, c.mg = mg, c.mb = mb, c.set = set;
  memcpy(c.clut, words, sizeof c.clut);
  for (int k = 0; k < 16; ++k) {
    const bool drawn = words[k] != 0;
    c.out1[k] = drawn ? (uint16_t)(sw_modulate(words[k], raw, mr, mg, mb) | set) : 0;
    c.keep1[k] = drawn ? 0 : 0xFFFF;
  }
  for (int b = 0; b < 256; ++b) {
    c.out_lo[b] = c.out1[b & 15] | (uint64_t)c.out1[b >> 4] << 16;
    c.keep_lo[b] = c.keep1[b & 15] | (uint64_t)c.keep1[b >> 4] << 16;
    c.out_hi[b] = c.out_lo[b] << 32, c.keep_hi[b] = c.keep_lo[b] << 32;
  }
  return c;
}

// How each row of a 4-bit rectangle at scale 1 reads the page, the same for every row:
// `head` single texels from texel tu up to a halfword's start, `quads` whole halfwords (four
// texels each) from halfword h on, wrapping at 64 as tu does at 256, then `tail` single
// texels from texel tail_tu. Neither single run leaves its halfword.
struct Cut4 {
  int32_t tu, h, tail_tu;
  int64_t head, quads, tail;
};

Cut4 cut4(int32_t tu, int64_t n) {
  Cut4 k;
  k.tu = tu;
  k.head = (4 - (tu & 3)) & 3;
  if (k.head > n) k.head = n;
  k.quads = (n - k.head) / 4;
  k.tail = (n - k.head) % 4;
  const int32_t at = (int32_t)((tu + k.head) & 0xFF);
  k.h = at >> 2;
  k.tail_tu = (int32_t)((at + 4 * k.quads) & 0xFF);
  return k;
}

// One row of 4-bit texels onto p from the page's halfwords; Singles = false when the rows
// are whole halfwords only. -> whether a pixel was stored.
template <bool Singles>
bool row_4bit(uint16_t* p, const uint16_t* page, const Cut4& k, const Clut4& c) {
  uint64_t stored = 0;
  auto singles = [&](int32_t at, int64_t n) {
    const uint32_t w = page[at >> 2] >> ((at & 3) * 4);
    for (int64_t m = 0; m < n; ++m, ++p) {
      const uint32_t idx = (w >> (4 * m)) & 15;
      *p = (uint16_t)((*p & c.keep1[idx]) | c.out1[idx]);
      stored |= (uint16_t)~c.keep1[idx];
    }
  };
  if (Singles && k.head) singles(k.tu, k.head);
  auto quad = [&](uint32_t w) {
    const uint32_t lo = w & 0xFF, hi = w >> 8;
    const uint64_t keep = c.keep_lo[lo] | c.keep_hi[hi];
    uint64_t d;
    memcpy(&d, p, 8);
    d = (d & keep) | c.out_lo[lo] | c.out_hi[hi];
    memcpy(p, &d, 8);
    stored |= ~keep;
    p += 4;
  };
  // The halfword index wraps at the page's end only where tu wraps at 256.
  if (k.h + k.quads <= 64) {
    for (const uint16_t *src = page + k.h, *end = src + k.quads; src < end; ++src) quad(*src);
  } else {
    for (int64_t q = 0; q < k.quads; ++q) quad(page[(k.h + q) & 63]);
  }
  if (Singles && k.tail) singles(k.tail_tu, k.tail);
  return stored != 0;
}

// The texture row each rectangle row reads: v stepped by the row, the window applied.
struct TexRows {
  int32_t v, page_y, keep_v, put_v;
  int32_t at(int64_t i) const {
    return (page_y + (((int32_t)((v + i) & 0xFF) & keep_v) | put_v)) & 511;
  }
};

template <bool Singles>
void rows_4bit(const SwRenderTarget& t, uint16_t* p, int32_t y, int64_t i0, int64_t i1,
               const TexRows& tex, int32_t page_x, const Cut4& k, const Clut4& c) {
  const size_t stride = (size_t)t.w;
  for (int64_t i = i0; i < i1; ++i, p += stride) {
    const uint16_t* page = g_vram + (size_t)tex.at(i) * 1024 + page_x;
    if (row_4bit<Singles>(p, page, k, c)) sw_mark_row(t, (int32_t)(y + i));
  }
}

// n raw 15-bit texels from src onto p: a texel of 0 leaves its pixel, any other is stored
// with bit 15 from the mask setting; eight at a time, then four. -> whether a pixel was
// stored.
bool run_raw15(uint16_t* p, const uint16_t* src, int64_t n, uint16_t set) {
  const uint64_t low = 0x7FFF7FFF7FFF7FFFull, top = 0x8000800080008000ull;
  const uint64_t set4 = set * 0x0001000100010001ull;
  uint64_t any = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), low8 = _mm_set1_epi16(0x7FFF);
  const __m128i set8 = _mm_set1_epi16((short)set);
  __m128i seen = zero;
  for (; n >= 8; n -= 8, p += 8, src += 8) {
    const __m128i tex = _mm_loadu_si128((const __m128i*)src);
    const __m128i dst = _mm_loadu_si128((const __m128i*)p);
    const __m128i stays = _mm_cmpeq_epi16(tex, zero);
    const __m128i put = _mm_or_si128(_mm_and_si128(tex, low8), set8);
    _mm_storeu_si128((__m128i*)p,
                     _mm_or_si128(_mm_and_si128(stays, dst), _mm_andnot_si128(stays, put)));
    seen = _mm_or_si128(seen, tex);
  }
  any = _mm_movemask_epi8(_mm_cmpeq_epi16(seen, zero)) != 0xFFFF;
#endif
  for (; n >= 4; n -= 4, p += 4, src += 4) {
    uint64_t tex, dst;
    memcpy(&tex, src, 8);
    memcpy(&dst, p, 8);
    const uint64_t nonzero = (((tex & low) + low) | tex) & top;  // bit 15 of each lane != 0
    const uint64_t lanes = (nonzero >> 15) * 0xFFFF;
    dst = (dst & ~lanes) | (((tex & low) | set4) & lanes);
    memcpy(p, &dst, 8);
    any |= nonzero;
  }
  for (; n > 0; --n, ++p, ++src) {
    const uint16_t tex = *src;
    if (tex) *p = (uint16_t)((tex & 0x7FFF) | set);
    any |= tex;
  }
  return any != 0;
}

// The runs each raw 15-bit row reads, the same for every row: from texel tu on, cut where
// the texel column wraps at 256 or the VRAM column at 1024. -> false when n needs more runs
// than a row of VRAM can.
struct Runs15 {
  int count;
  int32_t col[10];
  int64_t len[10];
};

bool runs15(Runs15* r, int32_t page_x, int32_t tu, int64_t n) {
  r->count = 0;
  while (n > 0) {
    if (r->count == 10) return false;
    const int32_t col = (page_x + tu) & 1023;
    int64_t k = n;
    if (k > 256 - tu) k = 256 - tu;
    if (k > 1024 - col) k = 1024 - col;
    r->col[r->count] = col, r->len[r->count] = k, ++r->count;
    n -= k;
    tu = (int32_t)((tu + k) & 0xFF);
  }
  return true;
}

bool row_raw15(uint16_t* p, const uint16_t* trow, const Runs15& r, uint16_t set) {
  bool any = false;
  for (int k = 0; k < r.count; p += r.len[k], ++k)
    any |= run_raw15(p, trow + r.col[k], r.len[k], set);
  return any;
}

// Whether columns a .. a + n - 1 (inside one VRAM row) meet columns b .. b + m - 1 taken
// around the row's end.
bool columns_meet(int64_t a, int64_t n, int32_t b, int32_t m) {
  const int64_t e = b + m;
  if (a < (e < 1024 ? e : 1024) && b < a + n) return true;
  return e > 1024 && a < e - 1024;
}

}  // namespace

bool sw_textured_rect_fast(const SwRenderTarget& t, int32_t x, int32_t y, int64_t i0, int64_t i1,
                           int64_t j0, int64_t j1, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, int32_t tpage) {
  if (!sw_textured_rect_fast_mode(t, tpage)) return false;
  const int32_t depth = (tpage >> 7) & 3;
  const bool raw = sw_modulation_raw();
  const int32_t page_x = (tpage & 15) * 64;
  const TexRows tex{v, (tpage & 0x10) ? 256 : 0, ~(g_tw_mask_y * 8),
                    (g_tw_off_y & g_tw_mask_y) * 8};
  // A row drawn onto the columns of the page (64 halfwords at 4 bits, 256 at 15) of the
  // texture row it reads, or rows drawn onto the CLUT, are left to the per-pixel loop.
  if (t.buf == g_vram) {
    const int64_t dx = x + j0, dn = j1 - j0;
    if (columns_meet(dx, dn, page_x, depth == 0 ? 64 : 256))
      for (int64_t i = i0; i < i1; ++i)
        if ((int32_t)(y + i) == tex.at(i)) return false;
    const int64_t clut_row = clut_y & 511;
    if (depth == 0 && clut_row >= y + i0 && clut_row < y + i1 &&
        columns_meet(dx, dn, clut_x & 1023, 16))
      return false;
  }
  const uint16_t set = g_mask_set_bit ? 0x8000 : 0;
  const int32_t tu = (int32_t)((u + j0) & 0xFF);
  const int64_t n = j1 - j0;
  uint16_t* p = t.buf + (size_t)(int32_t)(y + i0) * (size_t)t.w + (size_t)(int32_t)(x + j0);
  if (depth == 0) {
    const Clut4& c = clut4(clut_x, clut_y, raw, set);
    const Cut4 k = cut4(tu, n);
    if (k.head || k.tail)
      rows_4bit<true>(t, p, y, i0, i1, tex, page_x, k, c);
    else
      rows_4bit<false>(t, p, y, i0, i1, tex, page_x, k, c);
  } else {
    Runs15 r;
    if (!runs15(&r, page_x, tu, n)) return false;
    for (int64_t i = i0; i < i1; ++i, p += t.w) {
      const uint16_t* trow = g_vram + (size_t)tex.at(i) * 1024;
      if (row_raw15(p, trow, r, set)) sw_mark_row(t, (int32_t)(y + i));
    }
  }
  return true;
}
