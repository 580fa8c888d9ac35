// Two additions to the GTE's perspective projection: the widescreen narrowing of the screen X
// (with dome widening of far geometry and depth statistics), and the geometry-correction
// cache that remembers the precise position of the vertex projected to each integer pixel.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "gpu/gte_ws.h"
#include "gpu/pgxp.h"

namespace {

// Equal terms mean no scaling, which is how the projection detects a 4:3 setting; both terms
// change together.
int32_t s_ws_xnum = 1, s_ws_xden = 1;
int32_t s_ws_dome_on = 0, s_ws_dome_num = 1, s_ws_dome_den = 1;
int32_t s_ws_far_threshold = 900;
int32_t s_ws_suppress = 0;
uint32_t s_ws_dome_call_sites[32];
int32_t s_ws_dome_call_sites_n = 0;
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;
int32_t s_dome_probe_on = 0, s_dome_probe_thr = 4000;
// A count of 0 marks a free slot, so the return address itself needs no reserved value.
struct ProbeEntry {
  uint32_t ra, count;
  int32_t max_sz;
};
ProbeEntry s_dome_probe[48];
uint32_t s_call_ra = 0;

// One cell per integer pixel. A cell counts only while its generation equals s_geom_generation, so
// a single increment empties the whole table.
struct GeomEntry {
  int32_t x, y;
  uint32_t generation, ambiguous;
};
int s_geom_enabled = 0;
GeomEntry* s_geom_cache = nullptr;
uint32_t s_geom_generation = 1;
uint32_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;
int32_t s_speculative_depth = 0;
bool s_speculative_timeline_invalidated = false;

constexpr size_t kGeomEntries = 2048u * 2048u;

int64_t gcd(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// A factor's terms are products of the caller's numbers, formed wide; a pair that does not fit
// 32 bits is no factor, so that a projected position (under 2^32) times a term fits 64 bits.
bool fits_term(int64_t v) {
  return v > 0 && v <= INT32_MAX;
}

inline void note_sz(uint16_t sz) {
  if (sz < s_ws_sz_min) s_ws_sz_min = sz;
  if (sz > s_ws_sz_max) s_ws_sz_max = sz;
  ++s_ws_sz_n;
}

// The 64-bit product comes before the division, which truncates toward zero: p = -5 with 3/4 gives
// -15 / 4 = -3.
inline int64_t scale(int64_t p, int32_t a, int32_t b) {
  return p * a / b;
}

void geom_generation_advance(void) {
  const uint32_t old = s_geom_generation;
  s_geom_generation = old + 1;
  // After the wrap, cells stamped long ago could match a reused number, so this one advance has to
  // clear the table itself.
  if (old == 0xFFFFFFFFu) {
    if (s_geom_cache) memset(s_geom_cache, 0, kGeomEntries * sizeof(GeomEntry));
    s_geom_generation = 1;  // generation 0 means "never recorded"
  }
}

}  // namespace

// ---- Projection ----

void gte_ws_set_call_ra(uint32_t ra) {
  s_call_ra = ra;
}

// Ordinary call sites are narrowed and return early. Listed dome sites skip the narrowing, and so
// does far geometry while suppression is on; both go on to the dome step, which widens only depths
// at or beyond the threshold. A native 4:3 presentation turns off both scalings.
int64_t gte_ws_adjust_projection(int64_t p, uint16_t sz3, bool sandbox) {
  const bool configured = s_ws_xnum != s_ws_xden;
  const bool native43 = configured || (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den)
                            ? gpu_ws_present_native_43() != 0
                            : false;
  const bool wide = configured && !native43;
  // A MIPS call returns past its delay slot, so the call is at ra - 8. The mask removes the
  // segment bits: ra 0x80012348 gives site 0x00012340.
  const uint32_t site = (s_call_ra - 8u) & 0x1FFFFFFFu;
  bool dome_site = false;
  for (int i = 0; i < s_ws_dome_call_sites_n && !dome_site; ++i)
    dome_site = s_ws_dome_call_sites[i] == site;
  if (!dome_site) {
    if (wide && s_ws_suppress) {
      if (!sandbox) note_sz(sz3);
      if ((int32_t)sz3 < s_ws_far_threshold) return scale(p, s_ws_xnum, s_ws_xden);
      if (!sandbox) ++s_ws_sz_far;
    } else if (wide) {
      return scale(p, s_ws_xnum, s_ws_xden);
    }
  }
  if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !native43) {
    if (!sandbox) note_sz(sz3);
    if ((int32_t)sz3 >= s_ws_far_threshold) {
      p = scale(p, s_ws_dome_num, s_ws_dome_den);
      if (!sandbox) ++s_ws_sz_far;
    }
  }
  return p;
}

// Looks for the slot of this return address first and takes a free one only if there is none, so
// an address never fills two slots. With all 48 taken, new addresses are dropped.
void gte_ws_dome_probe_note(uint16_t sz3, bool sandbox) {
  if (sandbox || !s_dome_probe_on || (int32_t)sz3 < s_dome_probe_thr) return;
  ProbeEntry* e = nullptr;
  for (int i = 0; i < 48 && !e; ++i)
    if (s_dome_probe[i].count != 0 && s_dome_probe[i].ra == s_call_ra) e = &s_dome_probe[i];
  for (int i = 0; i < 48 && !e; ++i)
    if (s_dome_probe[i].count == 0) e = &s_dome_probe[i];
  if (!e) return;
  e->ra = s_call_ra;
  ++e->count;
  if ((int32_t)sz3 > e->max_sz) e->max_sz = sz3;
}

void gte_set_display_aspect(int32_t w, int32_t h) {
  if (w > 0 && h > 0) {
    // The factor is (4/3) / (w/h) in lowest terms. For 16:9, a = 36, b = 48 and g = 12 give 3/4.
    // Invalid sizes and terms beyond 32 bits fall back to 1/1.
    const int64_t a = 4 * (int64_t)h, b = 3 * (int64_t)w;
    const int64_t g = gcd(a, b);
    if (fits_term(a / g) && fits_term(b / g)) {
      s_ws_xnum = (int32_t)(a / g);
      s_ws_xden = (int32_t)(b / g);
      return;
    }
  }
  s_ws_xnum = s_ws_xden = 1;
}

void gte_ws_get_scale(int32_t* xnum, int32_t* xden) {
  if (xnum) *xnum = s_ws_xnum;
  if (xden) *xden = s_ws_xden;
}

void gte_ws_set_dome_expand(int32_t on, int32_t num, int32_t den) {
  s_ws_dome_on = on ? 1 : 0;
  // The ratio num/den is taken relative to 4:3 and kept only when it widens: 16/9 gives 48/36,
  // while 4/3 gives 12/12 and is stored as 1/1. Since d4 < n3, checking n3 covers both terms.
  const int64_t n3 = 3 * (int64_t)num, d4 = 4 * (int64_t)den;
  if (num > 0 && den > 0 && d4 < n3 && fits_term(n3)) {
    s_ws_dome_num = (int32_t)n3;
    s_ws_dome_den = (int32_t)d4;
  } else {
    s_ws_dome_num = s_ws_dome_den = 1;
  }
}

void gte_ws_get_dome(int32_t* on, int32_t* num, int32_t* den) {
  if (on) *on = s_ws_dome_on;
  if (num) *num = s_ws_dome_num;
  if (den) *den = s_ws_dome_den;
}

// The threshold is compared with a 16-bit depth: 0 or less makes every vertex far, above 65535
// none.
void gte_ws_set_far_threshold(int32_t sz) {
  s_ws_far_threshold = sz;
}
int32_t gte_ws_get_far_threshold(void) {
  return s_ws_far_threshold;
}
int32_t gte_ws_set_suppress(int32_t on) {
  s_ws_suppress = on ? 1 : 0;
  return s_ws_suppress;
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t count) {
  if (!sites || count <= 0) count = 0;
  if (count > 32) count = 32;
  // Masked the same way as the site computed in gte_ws_adjust_projection, otherwise a cached and
  // an uncached address of the same code would not match.
  for (int i = 0; i < count; ++i) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
  s_ws_dome_call_sites_n = count;
}

// Reading starts a new measuring period: the statistics are reset even when the output pointers
// are null. Without samples the minimum is reported as 0 instead of its start value.
void gte_ws_get_sz_stats(int32_t* min, int32_t* max, int32_t* n, int32_t* far) {
  if (min) *min = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
  if (max) *max = s_ws_sz_max;
  if (n) *n = s_ws_sz_n;
  if (far) *far = s_ws_sz_far;
  s_ws_sz_min = 0x7FFFFFFF;
  s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_dome_probe(int32_t on, int32_t threshold) {
  s_dome_probe_on = on ? 1 : 0;
  if (threshold > 0) s_dome_probe_thr = threshold;
  // Only switching on clears the table, so results can still be dumped after the probe is switched
  // off.
  if (on) memset(s_dome_probe, 0, sizeof s_dome_probe);
}

int32_t gte_dome_probe_dump(uint32_t* ra, uint32_t* count, int32_t* max_sz, int32_t max) {
  int32_t n = 0;
  for (int i = 0; i < 48 && n < max; ++i) {
    if (s_dome_probe[i].count == 0) continue;
    if (ra) ra[n] = s_dome_probe[i].ra;
    if (count) count[n] = s_dome_probe[i].count;
    if (max_sz) max_sz[n] = s_dome_probe[i].max_sz;
    ++n;
  }
  return n;
}

// ---- Geometry-correction cache ----

void gte_geom_cache_record(int32_t sx, int32_t sy, int64_t x, int64_t y) {
  if (!s_geom_cache || !s_geom_enabled || s_speculative_depth > 0) return;
  // The outermost values -1024 and 1023 are left out because the GTE saturates to them, so such a
  // pixel says little about the real position.
  if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
  GeomEntry& e = s_geom_cache[(size_t)(sy + 1024) * 2048u + (size_t)(sx + 1024)];
  const int32_t px = (int32_t)x, py = (int32_t)y;
  // The first position in a generation claims the pixel. A different one, such as X 10.25 and then
  // 10.75 on pixel 10, marks it ambiguous until the generation advances; an identical one changes
  // nothing.
  if (e.generation != s_geom_generation) {
    e = {px, py, s_geom_generation, 0};
  } else if (e.x != px || e.y != py) {
    e.ambiguous = 1;
  }
}

void gte_geometry_correction_set(int on) {
  s_geom_enabled = on != 0;
  s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
  // The table is allocated once and kept when correction is switched off. calloc leaves generation
  // 0 in each cell, which reads as never recorded.
  if (s_geom_enabled && !s_geom_cache) {
    s_geom_cache = (GeomEntry*)calloc(kGeomEntries, sizeof(GeomEntry));
    if (!s_geom_cache) s_geom_enabled = 0;
  }
  geom_generation_advance();
  gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled(void) {
  return s_geom_enabled;
}
uint32_t gte_geometry_correction_hits(void) {
  return s_geom_hits;
}

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrec,
                                   uint32_t* miss_ambig) {
  if (lookups) *lookups = s_geom_lookups;
  if (hits) *hits = s_geom_hits;
  if (miss_unrec) *miss_unrec = s_geom_miss_unrec;
  if (miss_ambig) *miss_ambig = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t word, int32_t* x, int32_t* y) {
  if (!s_geom_cache || !s_geom_enabled || s_speculative_depth > 0) return 0;
  // The word packs signed X in the low half and signed Y in the high half. The range check keeps
  // the index within the table: (1023, 1023) gives 2047 * 2048 + 2047, the last cell.
  const int32_t sx = (int16_t)(word & 0xFFFFu), sy = (int16_t)(word >> 16);
  if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return 0;
  ++s_geom_lookups;
  const GeomEntry& e = s_geom_cache[(size_t)(sy + 1024) * 2048u + (size_t)(sx + 1024)];
  if (e.generation != s_geom_generation) {
    ++s_geom_miss_unrec;
    return 0;
  }
  if (e.ambiguous) {
    ++s_geom_miss_ambig;
    return 0;
  }
  if (x) *x = e.x;
  if (y) *y = e.y;
  ++s_geom_hits;
  return 1;
}

// ---- Speculation and timeline ----

bool gte_speculative_active(void) {
  return s_speculative_depth > 0;
}

// A speculative run must leave the recorded positions usable, so the advance waits until the
// outermost end.
void gte_precision_timeline_advance(void) {
  if (s_speculative_depth > 0)
    s_speculative_timeline_invalidated = true;
  else
    geom_generation_advance();
}

int gte_precision_speculative_begin(void) {
  // Only the outermost begin clears the mark; a nested one would otherwise lose an advance
  // requested earlier in the same run.
  if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = false;
  return pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
  // An unmatched end stops here, before pgxp_suppress_end, so that it cannot release a suppression
  // begun by someone else.
  if (s_speculative_depth == 0) return;
  pgxp_suppress_end();
  if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
    s_speculative_timeline_invalidated = false;
    geom_generation_advance();
  }
}

// During speculation both calls only leave a mark, and both caches are dropped when the run ends.
void gte_precision_timeline_invalidate(void) {
  pgxp_invalidate_all();
  gte_precision_timeline_advance();
}

void gte_precision_invalidate_word(void) {}
