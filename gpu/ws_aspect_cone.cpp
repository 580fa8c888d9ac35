// Widening beyond the plain screen-edge tests: the aspect cone (a 3D visibility test widened
// horizontally, with a guard band, per-object hysteresis and queue limits), the backdrop
// (full-screen pictures stretched over the wide surface, backdrop coordinates and clamps
// widened) and the 2D background layout.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_aspect_cone_math.h"
#include "gpu/ws_internal.h"
#include "gpu/ws_ui_group.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"

// Backdrop-stretch settings read by the renderers (debug commands change them).
int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;
int32_t g_ws_bd_phase_mode = 1;
int32_t g_ws_bd_phase_thresh = 24;
int32_t g_ws_tex_edge_pct = 0;
int32_t g_ws_bd_margin = 0;
int32_t g_ws_bd_from_interp = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
int32_t g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;

// These defaults hold until gpu_ws_bg2d_configure replaces them, which it does without checking
// the values. The column count has to be a power of two, because bg2d_compare_column finds a ring
// column with the mask g_bg2d_ring_cols - 1, so 64 gives the mask 63.
uint32_t g_bg2d_layer_base = 0x800971F8u, g_bg2d_ring_base = 0x800A21B8u,
         g_bg2d_map_size_addr = 0x800CD338u, g_bg2d_layer_stride_addr = 0x8008EC10u,
         g_bg2d_ring_cols = 64, g_bg2d_layer_count = 3, g_bg2d_layer_struct_stride = 84,
         g_bg2d_packet_cap = 1000;
int32_t g_bg2d_parent_links = 1, g_kv9t_freshfix = 1;
int32_t g_kv9t_refill_cols = 0;  // no column hook calls the refill in this system
int32_t g_bg2d_native_cols = 21;  // columns drawn at 4:3; no column hook runs to change it

namespace {

// One guest comparison whose result the cone may replace. The address is stored in 29 bits,
// expected is the instruction word that must stand there, and cos_thr is the cosine of the cone's
// half angle in 1/1024 units. The register fields are guest register numbers from 0 to 31, so they
// can index ctx->gpr directly.
struct ConeSite {
  uint32_t addr, expected;
  int32_t cos_thr;
  uint8_t obj_reg, x_reg, z_reg, y_reg, queue_guard;
  uint64_t counters[8];
};
// Indices into the counters of a site and into the totals. Each handled call counts kCalls and
// exactly one of the others, so the other seven add up to kCalls. The site debug call copies the
// array as it is, so its readers depend on this order.
enum { kCalls, kIdentity, kVanilla, kVisible, kGuard, kHyst, kOutside, kQueue };

ConeSite ws_aspect_cone_sites[64];
int32_t ws_aspect_cone_n = 0;
uint32_t ws_aspect_cone_forward_addr = 0, ws_aspect_cone_object_type_offset = 0;
int32_t ws_aspect_cone_hysteresis_pixels = 0;
uint32_t ws_aspect_cone_queue_reserve = 0;
uint32_t ws_aspect_cone_queue_count_addrs[3], ws_aspect_cone_queue_capacities[3],
    ws_aspect_cone_queue_type_masks[3];

// What the hysteresis remembers about one object at one site. An entry whose object is 0 is free,
// and frame is the last frame in which the entry was looked up.
struct ConeState {
  uint32_t site, object, frame;
  uint8_t was_visible;
};
ConeState ws_aspect_cone_state[512];
// Set once a call has run with a margin, so that the first call without one clears the state table
// a single time and not at every call.
uint8_t ws_aspect_cone_wide_latched = 0;
uint64_t s_cone_counters[8];
uint32_t s_cone_queue_hw[3];

uint32_t ws_backdrop_sites[16];
int32_t ws_backdrop_site_n = 0;

struct BdRingEntry {
  uint32_t frame, pc;
  int32_t before, after;
  uint32_t base, dl;
  int32_t kind, aux, ext, cam, cnt;
};
BdRingEntry s_bd_ring[512];
// Counts the notes ever written, not the slots in use. The slot is the count modulo 512, and since
// 512 is a power of two the slots stay in sequence even when the 32-bit count wraps.
uint32_t s_bd_ring_seq = 0;

uint32_t s_bdg_frame = 0xFFFFFFFFu;
uint32_t s_dbg_match_n = 0, s_dbg_match_tagged = 0;

void count(ConeSite& s, int which) {
  ++s.counters[which];
  ++s_cone_counters[which];
}

// Finds or creates the state of an object at a site by probing eight neighbouring slots, wrapping
// at the table's end. The returned entry is stamped with the current frame. An object address of 0
// never matches, so it starts with was_visible at 0 on every call.
ConeState& cone_entry(uint32_t site, uint32_t object) {
  const uint32_t now = ws_frame();
  const uint32_t hash = ((object >> 2) * 433u) ^ ((site >> 2) * 119u);
  const uint32_t slot = hash & 0x1FFu;
  int free_slot = -1, oldest = -1;
  for (uint32_t i = 0; i < 8; ++i) {
    ConeState& e = ws_aspect_cone_state[(slot + i) & 0x1FFu];
    // An entry last used in frame 100 is live up to frame 220 and may be reused from 221. The
    // unsigned difference stays right when the frame counter wraps.
    const bool live = e.object != 0 && now - e.frame <= 120u;
    if (live && e.site == site && e.object == object) {
      e.frame = now;
      return e;
    }
    // The search goes on after a free slot, because the wanted entry may lie further along if an
    // earlier neighbour has expired. Stopping here would create a second entry and lose the
    // object's history.
    if (!live && free_slot < 0) free_slot = (int)((slot + i) & 0x1FFu);
    if (live && (oldest < 0 || e.frame < ws_aspect_cone_state[oldest].frame))
      oldest = (int)((slot + i) & 0x1FFu);
  }
  // Without a free slot all eight probed entries are live, so oldest is set and the least recently
  // used one gives way. The evicted object only loses its hysteresis.
  ConeState& e = ws_aspect_cone_state[free_slot >= 0 ? free_slot : oldest];
  e = {site, object, now, 0};
  return e;
}

// Tells whether an extra object must be dropped because the queue for its type is nearly full. The
// first queue whose mask has the type's bit decides alone; a type above 31 has no mask bit and is
// not limited.
bool queue_reject(const ConeSite& s, uint32_t object) {
  if (!s.queue_guard) return false;
  // Without an object no type can be read, so a guarded site refuses it.
  if (object == 0) return true;
  const uint32_t type = psx_guest_read_byte(object + ws_aspect_cone_object_type_offset);
  if (type > 31) return false;
  for (int q = 0; q < 3; ++q) {
    if (!(ws_aspect_cone_queue_type_masks[q] & (1u << type))) continue;
    const uint32_t cap = ws_aspect_cone_queue_capacities[q];
    const uint32_t addr = ws_aspect_cone_queue_count_addrs[q];
    if (cap == 0 || addr == 0) return false;
    const uint32_t reserve = ws_aspect_cone_queue_reserve;
    // With a capacity of 100 and a reserve of 10 the limit is 90: a count of 89 still admits the
    // object, 90 rejects it. A reserve above the capacity gives 0, not an unsigned wrap, and then
    // everything of this type is rejected.
    const uint32_t limit = reserve > cap ? 0 : cap - reserve;
    return psx_guest_read_half(addr) >= limit;
  }
  return false;
}

// Scales value about c by (W + 2 * O) / W, rounding to nearest with halves away from zero so both
// sides of the centre behave alike. With c 160, W 320 and O 53, the edges 0 and 320 become -53 and
// 373, the edges of the wide surface.
inline int32_t wide_scale_about(int32_t value, int32_t c, int32_t W, int32_t O) {
  const int32_t d = value - c;
  return c + ((W + 2 * O) * d + (d < 0 ? -W / 2 : W / 2)) / W;
}

bool widened_native(void) {
  return g_ws.mode == 2 && !gpu_ws_present_native_43();
}

}  // namespace

// ---- Aspect cone ----

void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected,
                            const int32_t* thresholds, const uint32_t* obj_regs,
                            const uint32_t* x_regs, const uint32_t* z_regs, const uint32_t* y_regs,
                            const uint32_t* queue_guards, int32_t n, uint32_t forward_addr,
                            uint32_t type_offset, int32_t hysteresis, uint32_t reserve,
                            const uint32_t* count_addrs, const uint32_t* capacities,
                            const uint32_t* type_masks) {
  ++g_ws_site_gen;
  if (n < 0 || !addrs) n = 0;
  if (n > 64) n = 64;
  memset(ws_aspect_cone_sites, 0, sizeof ws_aspect_cone_sites);
  ws_aspect_cone_n = n;
  for (int i = 0; i < n; ++i) {
    ConeSite& s = ws_aspect_cone_sites[i];
    // Dropping the top three bits makes 0x80012340 and 0xA0012340 the same site. The lookups mask
    // the program counter in the same way.
    s.addr = addrs[i] & 0x1FFFFFFFu;
    s.expected = expected ? expected[i] : 0;
    s.cos_thr = thresholds ? thresholds[i] : 0;
    s.obj_reg = obj_regs ? (uint8_t)(obj_regs[i] & 31u) : 0;
    s.x_reg = x_regs ? (uint8_t)(x_regs[i] & 31u) : 0;
    s.z_reg = z_regs ? (uint8_t)(z_regs[i] & 31u) : 0;
    s.y_reg = y_regs ? (uint8_t)(y_regs[i] & 31u) : 0;
    s.queue_guard = queue_guards ? (queue_guards[i] != 0) : 1;
  }
  ws_aspect_cone_forward_addr = forward_addr;
  ws_aspect_cone_object_type_offset = type_offset;
  ws_aspect_cone_hysteresis_pixels = hysteresis;
  ws_aspect_cone_queue_reserve = reserve;
  for (int q = 0; q < 3; ++q) {
    ws_aspect_cone_queue_count_addrs[q] = count_addrs ? count_addrs[q] : 0;
    ws_aspect_cone_queue_capacities[q] = capacities ? capacities[q] : 0;
    ws_aspect_cone_queue_type_masks[q] = type_masks ? type_masks[q] : 0;
  }
  // The entries are keyed by site address and were judged with the old thresholds, so they must
  // not feed hysteresis under the new table.
  memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
  ws_aspect_cone_wide_latched = 0;
  memset(s_cone_counters, 0, sizeof s_cone_counters);
  memset(s_cone_queue_hw, 0, sizeof s_cone_queue_hw);
}

// Matches by address and instruction word, since other guest code may be loaded at the same
// address; a word of 0 skips that check. A match returns 1 even when out or ctx is null, in which
// case nothing is evaluated or counted.
int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t plain,
                            uint32_t* out) {
  const uint32_t a = pc & 0x1FFFFFFFu;
  for (int i = 0; i < ws_aspect_cone_n; ++i) {
    const ConeSite& s = ws_aspect_cone_sites[i];
    if (s.addr != a || (word != 0 && s.expected != word)) continue;
    if (out && ctx) {
      const uint32_t* R = ctx->gpr;
      *out = (uint32_t)psx_ws_aspect_cone_result(
          pc, (int32_t)plain, R[s.obj_reg], (int16_t)(R[s.x_reg] & 0xFFFFu),
          (int16_t)(R[s.z_reg] & 0xFFFFu), (int16_t)(R[s.y_reg] & 0xFFFFu));
    }
    return 1;
  }
  return 0;
}

// Tests a camera-relative point against a cone around the forward vector, given in 1/4096 units.
// The offset is split into depth d, vertical v and horizontal l, and only the horizontal limit
// grows with the margin. With t 724 the slope k is about 1, so at depth 1000 and margin 53 the
// limits are about 1000 vertically and 1331 horizontally.
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy,
                                int32_t t, int32_t h) {
  // The range keeps c above 0, so the division for k is defined, and below 1, so the cone has some
  // width.
  if (t < 1 || t > 1023 || h < 0) return 0;
  const double o = hypot((double)fx, (double)fz);
  // Looking straight up or down leaves no horizontal direction, and both v and l divide by o.
  if (o < 1.0) return 0;
  const double d = ((double)fx * x + (double)fz * z + (double)fy * y) / 4096.0;
  if (d <= 0.0) return 0;
  const double c = (double)t / 1024.0;
  // This is the tangent of the half angle, derived from its cosine: the cone's radius per unit of
  // depth.
  const double k = sqrt((1.0 - c * c) / (c * c));
  const double v = fabs(((double)fx * fy * x + (double)fy * fz * z - o * o * y) / (4096.0 * o));
  if (v > d * k) return 0;
  const double l = fabs(((double)fz * x - (double)fx * z) / o);
  return l <= ((double)h + 160.0) / 160.0 * d * k ? 1 : 0;
}

// Returns 0 to keep the object and 1 to cull it. The tests run from the surest reason to keep to
// the weakest: the game's own result, the inner cone, the full margin, then hysteresis. Only
// objects kept by the last two have to pass the queue limit.
int32_t psx_ws_aspect_cone_result(uint32_t pc, int32_t game, uint32_t object, int32_t x, int32_t z,
                                  int32_t y) {
  const uint32_t a = pc & 0x1FFFFFFFu;
  ConeSite* site = nullptr;
  for (int i = 0; i < ws_aspect_cone_n && !site; ++i)
    if (ws_aspect_cone_sites[i].addr == a) site = &ws_aspect_cone_sites[i];
  if (!site) return game;
  count(*site, kCalls);
  const int32_t m = ws_margin();
  if (m <= 0) {
    count(*site, kIdentity);
    // Visibility recorded while wide must not carry over into a later wide period, so it is
    // dropped when the margin goes away.
    if (ws_aspect_cone_wide_latched) {
      memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
      ws_aspect_cone_wide_latched = 0;
    }
    return game;
  }
  ws_aspect_cone_wide_latched = 1;
  for (int q = 0; q < 3; ++q) {
    if (!ws_aspect_cone_queue_count_addrs[q]) continue;
    const uint32_t c = psx_guest_read_half(ws_aspect_cone_queue_count_addrs[q]);
    if (c > s_cone_queue_hw[q]) s_cone_queue_hw[q] = c;
  }
  // Looked up before the game's result is examined, so that an object the game itself keeps is
  // also remembered as visible and gets hysteresis when it drifts out.
  ConeState& e = cone_entry(a, object);
  // The cone only ever adds objects. One the game keeps stays, whatever the cone or the queues
  // say.
  if (game == 0) {
    e.was_visible = 1;
    count(*site, kVanilla);
    return 0;
  }
  const uint32_t f = ws_aspect_cone_forward_addr;
  // The forward vector lies in guest memory as three signed halfwords in the order x, z, y, the
  // same order as the coordinate arguments.
  const int32_t fx = (int16_t)psx_guest_read_half(f), fz = (int16_t)psx_guest_read_half(f + 2),
                fy = (int16_t)psx_guest_read_half(f + 4);
  // With a margin of 53 and a guard of 16 the inner margin is 37. Objects inside it skip the queue
  // limit, while those between 37 and 53 are the guard band and need queue room. A guard wider
  // than the margin leaves an inner margin of 0.
  const int32_t inner = m - g_ws.cull_guard > 0 ? m - g_ws.cull_guard : 0;
  if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cos_thr, inner)) {
    e.was_visible = 1;
    count(*site, kVisible);
    return 0;
  }
  bool guard = psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cos_thr, m) != 0;
  bool hyst = false;
  // Only an object that was visible at its last test gets the extra hysteresis width, which stops
  // flicker at the edge. A new one has to come inside the margin itself.
  if (!guard && e.was_visible)
    hyst = psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cos_thr,
                                       m + ws_aspect_cone_hysteresis_pixels) != 0;
  if (!guard && !hyst) {
    e.was_visible = 0;
    count(*site, kOutside);
    return 1;
  }
  if (queue_reject(*site, object)) {
    // Forgetting the visibility means a rejected object cannot come back through hysteresis; it
    // must first be inside the margin again.
    e.was_visible = 0;
    count(*site, kQueue);
    return 1;
  }
  e.was_visible = 1;
  count(*site, guard ? kGuard : kHyst);
  return 0;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsConeSiteDebug* out) {
  if (!out) return 0;
  const uint32_t a = address & 0x1FFFFFFFu;
  for (int i = 0; i < ws_aspect_cone_n; ++i) {
    if (ws_aspect_cone_sites[i].addr != a) continue;
    out->address = a | 0x80000000u;
    memcpy(out->counters, ws_aspect_cone_sites[i].counters, sizeof out->counters);
    return 1;
  }
  return 0;
}

void ws_aspect_cone_debug_fill(GpuWsDebugInfo* out) {
  out->cone_calls = s_cone_counters[kCalls];
  out->cone_identity_43 = s_cone_counters[kIdentity];
  out->cone_vanilla_keep = s_cone_counters[kVanilla];
  out->cone_visible_keep = s_cone_counters[kVisible];
  out->cone_guard_keep = s_cone_counters[kGuard];
  out->cone_hysteresis_keep = s_cone_counters[kHyst];
  out->cone_outside_reject = s_cone_counters[kOutside];
  out->cone_queue_reject = s_cone_counters[kQueue];
  for (int q = 0; q < 3; ++q) out->cone_queue_hw[q] = s_cone_queue_hw[q];
}

// ---- Backdrop ----

void psx_ws_set_backdrop_sites(const uint32_t* addrs, int32_t n) {
  ++g_ws_site_gen;
  // The count is cleared first, so a null array or a count of 0 or less empties the table.
  ws_backdrop_site_n = 0;
  if (!addrs || n <= 0) return;
  if (n > 16) n = 16;
  for (int i = 0; i < n; ++i) ws_backdrop_sites[i] = addrs[i] & 0x1FFFFFFFu;
  ws_backdrop_site_n = n;
}

int psx_ws_is_backdrop_site(uint32_t pc) {
  const uint32_t a = pc & 0x1FFFFFFFu;
  for (int i = 0; i < ws_backdrop_site_n; ++i)
    if (ws_backdrop_sites[i] == a) return 1;
  return 0;
}

// Only the low 16 bits count, read as signed. On the native-wide surface the coordinate is
// stretched about the centre of the local frame; otherwise it goes through ws_squash about the
// display centre. It passes unchanged when the two ratio terms are equal or the picture is
// presented as native 4:3.
int32_t psx_ws_backdrop_x(int32_t value) {
  value = (int16_t)(value & 0xFFFF);
  if (widened_native()) {
    const int32_t W = ws_disp_w();
    return wide_scale_about(value, ws_local_base() + W / 2, W, ws_nw_configured_offset());
  }
  if (g_ws.xnum == g_ws.xden || gpu_ws_present_native_43()) return value;
  const int32_t c = ws_disp_w() / 2;
  return c + ws_squash(value - c);
}

int psx_ws_backdrop_preload(void) {
  return (psx_ws_auto_backdrop_on() && widened_native()) ? 1 : 0;
}

// Moves a backdrop clamp outwards: with a margin of 16 an upper bound of 320 becomes 336 and a
// lower bound of 0 becomes -16. A negative margin opens the clamp to 0 and 0x7FFF whatever the
// value was. The default margin of 0 leaves the bound as it is.
int32_t psx_ws_backdrop_value(int32_t value, int32_t upper, int32_t aux) {
  if (!psx_ws_auto_backdrop_on() || g_ws.mode != 2) return value;
  if (gpu_ws_present_native_43()) return value;
  const int32_t from_interp = g_ws_bd_from_interp;
  // The flag serves one call: it is taken and cleared here, and when it was set the result is
  // returned without a ring note.
  g_ws_bd_from_interp = 0;
  const int32_t m = g_ws_bd_margin;
  int32_t result;
  if (m >= 0)
    result = upper ? value + m : value - m;
  else
    result = upper ? 0x7FFF : 0;
  if (from_interp) return result;
  psx_ws_backdrop_ring_note(0, upper ? 2 : 1, aux < 0 ? -aux : aux, value, result, 0, 0, 0, 0, 0);
  return result;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t aux, int32_t before,
                               int32_t after, int32_t ext, int32_t cam, int32_t cnt, uint32_t base,
                               uint32_t dl) {
  // The initializer follows the field order of BdRingEntry, which differs from the parameter
  // order. A field moved in the struct must be moved here too.
  s_bd_ring[s_bd_ring_seq & 511u] = {ws_frame(), pc,  before, after, base, dl,
                                     kind,       aux, ext,    cam,   cnt};
  ++s_bd_ring_seq;
}

int32_t psx_ws_backdrop_ring_json(char* buf, int32_t size) {
  if (!buf || size <= 0) return 0;
  int32_t len = 0;
  auto put = [&](const char* fmt, auto... args) {
    if (len >= size) return;
    const int k = snprintf(buf + len, (size_t)(size - len), fmt, args...);
    // snprintf returns the length it would have needed, so a cut text is clamped to size - 1,
    // where its terminating zero stands.
    if (k > 0) len = len + k < size ? len + k : size - 1;
  };
  const uint32_t n = s_bd_ring_seq < 512u ? s_bd_ring_seq : 512u;
  put("\"seq\":%u,\"n\":%u,\"ents\":[", s_bd_ring_seq, n);
  bool first = true;
  // Runs from the oldest held entry to the newest and stops once 200 bytes or fewer remain, which
  // leaves room for the closing bracket. The list can therefore be shorter than the n printed
  // before it. Comparing with != keeps the loop right when the sequence number wraps.
  for (uint32_t i = s_bd_ring_seq - n; i != s_bd_ring_seq && size - len > 200; ++i) {
    const BdRingEntry& e = s_bd_ring[i & 511u];
    put("%s{\"f\":%u,\"pc\":\"%08X\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,"
        "\"cam\":%d,\"cnt\":%d,\"base\":\"%08X\",\"dl\":\"%08X\"}",
        first ? "" : ",", e.frame, e.pc, e.kind, e.aux, (int16_t)e.before, (int16_t)e.after, e.ext,
        e.cam, e.cnt, e.base, e.dl);
    first = false;
  }
  put("]");
  return len;
}

// Widens only a rectangle that covers the whole display, so smaller boxes keep their place. With
// base 0, width 320 and offset 53, x 0 and w 320 become -53 and 426, while a rectangle starting at
// x 8 is left alone.
void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h) {
  if (!x || !w || !widened_native()) return;
  const int32_t B = ws_local_base(), W = ws_disp_w(), H = ws_display_height();
  if (!(*x <= B && y <= 0 && *x + *w >= B + W && y + h >= H)) return;
  const int32_t O = ws_nw_configured_offset();
  *x -= O;
  *w += 2 * O;
}

void ws_nw_backdrop_stretch_quad(int32_t x[4], int32_t y[4]) {
  if (!g_ws.nw_backdrop || !widened_native()) return;
  const int32_t O = ws_nw_configured_offset();
  if (O < 1) return;
  const int32_t B = ws_local_base(), W = ws_disp_w();
  int32_t x0 = x[0], x1 = x[0], y0 = y[0], y1 = y[0];
  for (int i = 1; i < 4; ++i) {
    if (x[i] < x0) x0 = x[i];
    if (x[i] > x1) x1 = x[i];
    if (y[i] < y0) y0 = y[i];
    if (y[i] > y1) y1 = y[i];
  }
  // The quad counts as a backdrop only when its bounds come within 24 pixels of both side edges
  // and it is at least 64 pixels high. For a 320-pixel frame at base 0 that means a left bound up
  // to 24 and a right bound from 296.
  if (x0 > B + 24 || x1 < B + W - 24 || y1 - y0 < 64) return;
  // Each corner must lie within 24 pixels of a side of the bounding box in both directions. This
  // lets slightly uneven quads through and leaves out rotated or strongly slanted ones.
  for (int i = 0; i < 4; ++i) {
    if (x[i] - x0 > 24 && x1 - x[i] > 24) return;
    if (y[i] - y0 > 24 && y1 - y[i] > 24) return;
  }
  const int32_t c = B + W / 2;
  for (int i = 0; i < 4; ++i) x[i] = wide_scale_about(x[i], c, W, O);
}

// Classifies the primitive now in the GP0 command buffer. It also records the source address range
// of the frame, so each call has an effect even when the answer is 0.
int psx_ws_prim_in_backdrop(void) {
  const uint32_t frame = ws_frame();
  if (gp0_cmd_source_addr != -1) {
    const uint32_t s = (uint32_t)gp0_cmd_source_addr;
    // The first primitive with a known source in a new frame restarts the range at its own
    // address; later ones only widen it. A source of -1 means no address is known.
    if (frame != s_bdg_frame) {
      s_bdg_frame = frame;
      g_bdg_src_lo = g_bdg_src_hi = s;
    } else {
      if (s < g_bdg_src_lo) g_bdg_src_lo = s;
      if (s > g_bdg_src_hi) g_bdg_src_hi = s;
    }
  }
  const uint32_t cmd = gp0_cmd_buf[0];
  const uint32_t op = cmd >> 24;
  // The mask checks the three top bits for a polygon and bit 26 for texturing, so it matches flat
  // and shaded, three- and four-cornered textured polygons alike.
  const bool tex_poly = (cmd & 0xE4000000u) == 0x24000000u;
  // While a debug mode is set it replaces the normal decision entirely: matching primitives are
  // treated as backdrop and all others are not.
  if (g_dbg_mode != 0) {
    const bool textured = tex_poly || (op >= 0x64 && op <= 0x67);
    const bool tagged = psx_ws_prim_is_tagged() != 0;
    const uint32_t src = (uint32_t)gp0_cmd_source_addr & 0x1FFFFFFFu;
    bool match = false;
    switch (g_dbg_mode) {
      case 1:
        match =
            gp0_cmd_source_addr != -1 && g_dbg_lo < g_dbg_hi && src >= g_dbg_lo && src <= g_dbg_hi;
        break;
      case 2:
        // Both textured polygons and textured rectangles carry the palette in the upper half of
        // their third word.
        match = textured && (gp0_cmd_buf[2] >> 16) == g_dbg_clut;
        break;
      case 3:
        match = textured && ((gp0_cmd_buf[4] >> 16) & 0x1FFu) == (g_dbg_clut & 0x1FFu);
        break;
      case 4:
        match = tagged;
        break;
      case 5:
        match = textured && !tagged;
        break;
      case 6:
        match = textured;
        break;
      case 7:
        match = true;
        break;
      case 8:
        match = !textured;
        break;
      default:
        break;
    }
    if (!match) return 0;
    ++s_dbg_match_n;
    if (tagged) ++s_dbg_match_tagged;
    return 1;
  }
  if (g_ws.nw_textured_edges && tex_poly) return 2;
  const bool fresh = ws_bg_phase_new_frame();
  // With nw_phase_backdrop the drawing phase alone decides, and a fresh frame counts as backdrop
  // at once. Without it a primitive must also be tagged.
  if (g_ws.nw_phase_backdrop) {
    if (fresh) return 1;
    return ws_bg_phase_over() ? 0 : 1;
  }
  if (!ws_bg_phase_over()) return psx_ws_prim_is_tagged() ? 1 : 0;
  return 0;
}

void psx_ws_dbg_gate_frame_snapshot(void) {
  g_dbg_match_n = s_dbg_match_n;
  g_dbg_match_tagged = s_dbg_match_tagged;
  s_dbg_match_n = s_dbg_match_tagged = 0;
}

// ---- 2D background layout ----

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap) {
  g_bg2d_layer_base = layer_base;
  g_bg2d_ring_base = ring_base;
  g_bg2d_map_size_addr = map_size_addr;
  g_bg2d_layer_stride_addr = layer_stride_addr;
  g_bg2d_ring_cols = ring_cols;
  g_bg2d_layer_count = layer_count;
  g_bg2d_layer_struct_stride = layer_struct_stride;
  g_bg2d_packet_cap = packet_cap;
}

int32_t gpu_ws_bg2d_set_parent_links(int32_t on) {
  g_bg2d_parent_links = on ? 1 : 0;
  return g_bg2d_parent_links;
}

void gpu_ws_kv9t_set_freshfix(int32_t on) {
  g_kv9t_freshfix = on ? 1 : 0;
}
int32_t gpu_ws_kv9t_freshfix_get(void) {
  return g_kv9t_freshfix;
}
int32_t gpu_ws_kv9t_refill_cols(void) {
  return g_kv9t_refill_cols;
}

// ---- Background check ----
//
// The game streams each 2D background layer into a ring of ring_cols x 32 u16 tile entries,
// one 16-pixel column at a time. Its map is cut into pages of 256 pixels (16 tile columns);
// a layer's record names its first and last page. The maps of all layers lie back to back
// from the tile-map base word at 0x1F800004, each map-size rows of `stride` tile numbers
// (u16, the stride per layer at layer_stride_addr); a tile number indexes the u16 entries of
// the tile-data table whose base word is at 0x1F800008. The entry a column puts into the ring
// is the tile-data entry of its map cell.

namespace {

constexpr uint32_t k_bg_map_base_word = 0x1F800004u;
constexpr uint32_t k_bg_tile_base_word = 0x1F800008u;
constexpr uint32_t k_bg_ring_rows = 32;
// The parent field holds a layer index in 7 bits; no layout has more layers to check.
constexpr uint32_t k_bg_max_layers = 128;

// The check only looks: reads take the bus's map without side effects, and a device register
// reads 0.
uint32_t bg_peek(uint32_t addr, uint32_t bytes) {
  // The zeroed buffer makes one- and two-byte reads zero-extend. Callers that need a signed value
  // cast the result themselves.
  uint8_t b[4] = {};
  if (!memory_debug_read(addr, b, bytes)) return 0;
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

uint32_t bg_layer_record(uint32_t layer) {
  return g_bg2d_layer_base + layer * g_bg2d_layer_struct_stride;
}

// Compares the column at map x `x` of `layer`, rows from y (17 rows from the top when y is
// negative, else 18 from y's row), with the layer's ring. `scroll_x` is the layer's scroll.
// -> 0 when the map's size or a base is unset, 2 when x lies outside the map's pages, 1 when
// compared (each entry counted in *compared, each one the ring holds differently in *bad).
int bg2d_compare_column(uint32_t layer, int32_t x, int32_t y, int32_t scroll_x, uint32_t* compared,
                        uint32_t* bad) {
  const uint32_t rec = bg_layer_record(layer);
  const int32_t first = (int32_t)bg_peek(rec + 77, 1), last = (int32_t)bg_peek(rec + 78, 1);
  // The shift rounds down, so x -16 gives page -1, which is below any first page and is reported
  // as outside the map.
  int32_t page = x >> 8;
  if (page < first) return 2;
  if (page > last) {
    // The column one past the end is the first page again while the layer still shows the map.
    if (page != last + 1 || (scroll_x >> 8) > last) return 2;
    page = first;
  }
  const uint32_t map_rows = bg_peek(g_bg2d_map_size_addr, 1);
  const uint32_t map_base = bg_peek(k_bg_map_base_word, 4);
  const uint32_t tile_base = bg_peek(k_bg_tile_base_word, 4);
  if (map_rows == 0 || map_base == 0 || tile_base == 0 || g_bg2d_ring_cols == 0) return 0;
  const uint32_t stride = bg_peek(g_bg2d_layer_stride_addr + 2 * layer, 2);
  // For x 564 in a map whose first page is 1, the page is 2 and the column within it 3, so map_col
  // is 19. The ring ignores pages and wraps by its own width: with 64 columns the same x falls in
  // ring column 35.
  const uint32_t map_col = (uint32_t)(page - first) * 16 + (((uint32_t)x >> 4) & 15);
  const uint32_t ring = g_bg2d_ring_base + layer * g_bg2d_ring_cols * k_bg_ring_rows * 2;
  const uint32_t ring_col = ((uint32_t)x >> 4) & (g_bg2d_ring_cols - 1);
  const uint32_t row0 = y < 0 ? 0 : (uint32_t)y >> 4;
  const uint32_t rows = y < 0 ? 17 : 18;
  for (uint32_t k = 0; k < rows; ++k) {
    const uint32_t row = row0 + k;
    // Map and ring wrap at different heights. With 30 map rows, row 31 is read from map row 1 but
    // from ring row 31. The layers before this one are skipped as layer * map_rows rows of this
    // layer's own stride.
    const uint32_t cell = (layer * map_rows + row % map_rows) * stride + map_col;
    const uint32_t tile = bg_peek(map_base + 2 * cell, 2);
    const uint32_t want = bg_peek(tile_base + 2 * tile, 2);
    const uint32_t held =
        bg_peek(ring + 2 * ((row % k_bg_ring_rows) * g_bg2d_ring_cols + ring_col), 2);
    ++*compared;
    if (held != want) ++*bad;
  }
  return 1;
}

}  // namespace

int32_t gpu_ws_kv9t_validate(int32_t* bad) {
  uint32_t compared = 0, mismatched = 0;
  const uint32_t layers =
      g_bg2d_layer_count < k_bg_max_layers ? g_bg2d_layer_count : k_bg_max_layers;
  for (uint32_t layer = 0; layer < layers; ++layer) {
    const uint32_t rec = bg_layer_record(layer);
    int32_t x = (int16_t)bg_peek(rec + 10, 2), y = (int16_t)bg_peek(rec + 14, 2);
    const uint32_t parent = bg_peek(rec + 82, 1);
    // Bit 7 in the parent byte means that the layer has no parent. Only one level is followed: the
    // scroll of the parent's own parent is not added.
    if (g_bg2d_parent_links && !(parent & 0x80) && parent < g_bg2d_layer_count) {
      const uint32_t prec = bg_layer_record(parent);
      x += (int16_t)bg_peek(prec + 10, 2);
      y += (int16_t)bg_peek(prec + 14, 2);
    }
    // Columns outside the map or without a set base add nothing to either count, so a result of 0
    // means nothing was checked, not that all matched. Three layers of 21 columns and 18 rows give
    // at most 1134 entries.
    for (int32_t j = 0; j < g_bg2d_native_cols; ++j)
      bg2d_compare_column(layer, x + 16 * j, y, x, &compared, &mismatched);
  }
  if (bad) *bad = (int32_t)mismatched;
  return (int32_t)compared;
}
