// Cull-site tables and the widened results of the game's own screen-edge tests. Each table
// names guest instructions (29-bit addresses, so every segment view of one instruction
// matches); the executor of the guest code replaces the instruction's result at a site.
#include <math.h>

#include "gpu/gpu.h"
#include "gpu/ws_internal.h"

namespace {

constexpr int kMaxSites = 64;
constexpr uint32_t kAddrMask = 0x1FFFFFFFu;

// Only the first n addresses are valid; what lies behind them may be left over from a longer list.
struct SiteList {
  uint32_t addr[kMaxSites];
  int32_t n;
};

// Sites that must also hold a given instruction word, so that other guest code loaded at the same
// address does not match. The three arrays run in parallel, and result is used by the keep sites
// only.
struct WordSiteList {
  uint32_t addr[kMaxSites];
  uint32_t expected[kMaxSites];
  uint32_t result[kMaxSites];
  int32_t n;
};

SiteList s_bias, s_slti, s_range, s_slti_lower, s_negsub, s_vxrange, s_depth, s_plane_nx,
    s_xclip_load;
WordSiteList s_keep, s_angle, s_signed_bound;

// Immediates that mark a comparison as a screen-width test; the first s_w_imm_n entries are valid.
// The heights below work the same way.
uint32_t s_w_imms[8] = {320, 321};
int32_t s_w_imm_n = 2;
uint32_t s_h_imms[8] = {224, 241};
int32_t s_h_imm_n = 2;
int32_t s_auto_cull = 0, s_auto_backdrop = 0;

uint64_t s_angle_calls = 0, s_angle_identity = 0;
uint32_t s_angle_max_plain = 0, s_angle_max_wide = 0;

inline int32_t clamp_count(int32_t n) {
  return n <= 0 ? 0 : n > kMaxSites ? kMaxSites : n;
}

// A null array or a count of 0 or less empties the list, and anything past 64 is dropped. The
// generation moves even if the list stays the same.
void set_list(SiteList& list, const uint32_t* sites, int32_t n) {
  ++g_ws_site_gen;
  n = sites ? clamp_count(n) : 0;
  list.n = n;
  for (int i = 0; i < n; ++i) list.addr[i] = sites[i] & kAddrMask;
}

void set_word_list(WordSiteList& list, const uint32_t* addrs, const uint32_t* expected,
                   const uint32_t* results, int32_t n) {
  ++g_ws_site_gen;
  n = (addrs && expected) ? clamp_count(n) : 0;
  list.n = n;
  for (int i = 0; i < n; ++i) {
    list.addr[i] = addrs[i] & kAddrMask;
    list.expected[i] = expected[i];
    list.result[i] = results ? (results[i] != 0 ? 1u : 0u) : 0u;
  }
}

inline int in_list(const SiteList& list, uint32_t pc) {
  const uint32_t a = pc & kAddrMask;
  for (int i = 0; i < list.n; ++i)
    if (list.addr[i] == a) return 1;
  return 0;
}

inline int find_word(const WordSiteList& list, uint32_t pc, uint32_t word) {
  const uint32_t a = pc & kAddrMask;
  for (int i = 0; i < list.n; ++i)
    if (list.addr[i] == a && list.expected[i] == word) return i;
  return -1;
}

// Sign-extends the low half as the MIPS SLTI instruction does with its immediate, so 0xFFF0 is
// -16.
inline int32_t s16(uint32_t v) {
  return (int32_t)(int16_t)(v & 0xFFFFu);
}

inline bool in_imms(const uint32_t* list, int32_t n, uint32_t v) {
  for (int i = 0; i < n; ++i)
    if (list[i] == v) return true;
  return false;
}

inline bool is_slti_or_sltiu(uint32_t w) {
  // The top six bits are the MIPS opcode: 10 is SLTI and 11 is SLTIU.
  const uint32_t op = w >> 26;
  return op == 10 || op == 11;
}

inline bool slti_width(uint32_t w) {
  return is_slti_or_sltiu(w) && in_imms(s_w_imms, s_w_imm_n, w & 0xFFFFu);
}

// Rounds a / b to the nearest integer, halves away from zero.
int32_t round_div(int64_t a, int64_t b) {
  // The divisor is made positive first so that the half added below has the right sign: 7 / -2
  // becomes -7 / 2 and gives -4. The divisor must not be 0.
  if (b < 0) {
    a = -a;
    b = -b;
  }
  const int64_t q = a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
  return (int32_t)q;
}

}  // namespace

// Raised by every site setter, by some more than once per call, so only a change in its value has
// meaning, not the size of the step.
uint32_t g_ws_site_gen = 0;

// ---- Setters ----

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t nbias, const uint32_t* slti,
                                    int32_t nslti, const uint32_t* range, int32_t nrange) {
  set_list(s_bias, bias, nbias);
  set_list(s_slti, slti, nslti);
  set_list(s_range, range, nrange);
}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* s, int32_t n) {
  set_list(s_slti_lower, s, n);
}
void gpu_ws_set_negsub_cull_sites(const uint32_t* s, int32_t n) {
  set_list(s_negsub, s, n);
}
void gpu_ws_set_vxrange_cull_sites(const uint32_t* s, int32_t n) {
  set_list(s_vxrange, s, n);
}
void gpu_ws_set_depth_cull_sites(const uint32_t* s, int32_t n) {
  set_list(s_depth, s, n);
}
void gpu_ws_set_plane_nx_sites(const uint32_t* s, int32_t n) {
  set_list(s_plane_nx, s, n);
}
void gpu_ws_set_xclip_load_sites(const uint32_t* s, int32_t n) {
  set_list(s_xclip_load, s, n);
}

void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected,
                                const uint32_t* results, int32_t n) {
  set_word_list(s_keep, addrs, expected, results, n);
}

void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int32_t n) {
  // No result array is passed because the replacement is computed from the instruction word. The
  // statistics restart since they describe the old table.
  set_word_list(s_angle, addrs, expected, nullptr, n);
  s_angle_calls = s_angle_identity = 0;
  s_angle_max_plain = s_angle_max_wide = 0;
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int32_t n) {
  set_word_list(s_signed_bound, addrs, expected, nullptr, n);
}

// Unlike the site lists, a null or empty array here leaves the current immediates in place, so
// either list can be changed alone. More than eight entries are cut.
void gpu_ws_set_cull_imms(const uint32_t* widths, int32_t nw, const uint32_t* heights, int32_t nh) {
  ++g_ws_site_gen;
  if (widths && nw > 0) {
    s_w_imm_n = nw > 8 ? 8 : nw;
    for (int i = 0; i < s_w_imm_n; ++i) s_w_imms[i] = widths[i];
  }
  if (heights && nh > 0) {
    s_h_imm_n = nh > 8 ? 8 : nh;
    for (int i = 0; i < s_h_imm_n; ++i) s_h_imms[i] = heights[i];
  }
}

void gpu_ws_set_auto_hooks(int32_t auto_cull, int32_t auto_backdrop) {
  ++g_ws_site_gen;
  s_auto_cull = auto_cull ? 1 : 0;
  s_auto_backdrop = auto_backdrop ? 1 : 0;
}

int psx_ws_auto_backdrop_on(void) {
  return s_auto_backdrop;
}

// ---- Membership ----

int psx_ws_is_cull_bias_site(uint32_t pc) {
  return in_list(s_bias, pc);
}
int psx_ws_is_cull_slti_site(uint32_t pc) {
  return in_list(s_slti, pc);
}
int psx_ws_is_cull_range_site(uint32_t pc) {
  return in_list(s_range, pc);
}
int psx_ws_is_cull_slti_lower_site(uint32_t pc) {
  return in_list(s_slti_lower, pc);
}
int psx_ws_is_cull_negsub_site(uint32_t pc) {
  return in_list(s_negsub, pc);
}
int psx_ws_is_cull_vxrange_site(uint32_t pc) {
  return in_list(s_vxrange, pc);
}
int psx_ws_is_cull_depth_site(uint32_t pc) {
  return in_list(s_depth, pc);
}
int psx_ws_is_cull_plane_nx_site(uint32_t pc) {
  return in_list(s_plane_nx, pc);
}
int psx_ws_is_cull_xclip_load_site(uint32_t pc) {
  return in_list(s_xclip_load, pc);
}
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
  return find_word(s_signed_bound, pc, word) >= 0 ? 1 : 0;
}
int psx_ws_is_cull_w_imm(uint32_t imm) {
  return in_imms(s_w_imms, s_w_imm_n, imm) ? 1 : 0;
}
int psx_ws_auto_cull_on(void) {
  return s_auto_cull;
}

// Returns 1 for a matching site even without a margin; *out is then the game's own result, so the
// caller can use it either way.
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out) {
  const int i = find_word(s_keep, pc, word);
  if (i < 0) return 0;
  if (out) *out = ws_margin() > 0 ? s_keep.result[i] : plain;
  return 1;
}

int psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out) {
  if (find_word(s_angle, pc, word) < 0) return 0;
  // The angle is the immediate in the instruction itself, sign-extended from its low 16 bits.
  if (out) *out = psx_ws_angle_widen((uint32_t)s16(word));
  return 1;
}

// ---- Widenings ----

int psx_ws_cull_slti(int32_t x, int32_t limit) {
  return x < limit + ws_margin() ? 1 : 0;
}

int psx_ws_cull_slti_lower(int32_t x, uint32_t word) {
  return x < s16(word) - ws_margin() ? 1 : 0;
}

// One unsigned comparison tests both edges, so x is shifted by the margin and the limit grows by
// twice as much. With limit 320 and margin 53, x from -53 to 372 passes: -53 gives 0, and 373
// gives 426, which is not below 426.
int psx_ws_cull_sltiu(int32_t x, int32_t limit) {
  const int32_t m = ws_margin();
  return (uint32_t)(s16((uint32_t)x) + m) < (uint32_t)(limit + 2 * m) ? 1 : 0;
}

int psx_ws_cull_bltz(int32_t x) {
  return x < -ws_margin() ? 1 : 0;
}

// The sum is cut to 16 bits before the test, so a coordinate loaded without sign extension works
// too: 0xFFCB, which is -53, plus a margin of 53 wraps to 0 and passes.
int psx_ws_cull_vxrange(int32_t x, uint32_t word) {
  const int32_t m = ws_margin();
  return ((uint32_t)(x + m) & 0xFFFFu) < (uint32_t)(s16(word) + 2 * m) ? 1 : 0;
}

// Scales the bound by the configured aspect relative to 4:3. For 16:9 a bound of 1000 becomes 1000
// * 48 / 36, rounded to 1333. The product is taken in 64 bits so it cannot overflow on the way.
int32_t psx_ws_depth_bound(int32_t bound) {
  if (ws_margin() <= 0 || g_ws.cfg_den <= 0) return bound;
  return round_div((int64_t)bound * g_ws.cfg_num * 3, (int64_t)g_ws.cfg_den * 4);
}

// The inverse ratio of psx_ws_depth_bound: at 16:9 a component of 4096 shrinks to 3072.
int32_t psx_ws_plane_nx(int32_t value) {
  if (ws_margin() <= 0 || g_ws.cfg_num <= 0) return value;
  return round_div((int64_t)value * g_ws.cfg_den * 4, (int64_t)g_ws.cfg_num * 3);
}

int32_t psx_ws_xclip_bound(int32_t bound) {
  // No 32-bit value is greater than this bound, so the clip against it stops having an effect
  // while a margin is active.
  return ws_margin() > 0 ? 0x7FFFFFFF : bound;
}

int32_t psx_ws_player_x_bound(int32_t bound) {
  const int32_t m = ws_margin();
  if (m <= 0) return bound;
  // Grows in proportion to a 320-pixel frame and truncates towards zero: with margin 53, 100
  // becomes 133 and -100 becomes -133.
  return (int32_t)(uint32_t)((int64_t)bound * (320 + 2 * m) / 320);
}

int32_t psx_ws_cull_keep_result(int32_t game, int32_t forced) {
  return ws_margin() > 0 ? (forced != 0 ? 1 : 0) : game;
}

// Widens a half angle of 4096 units per turn by scaling its tangent, since the screen edge moves
// in proportion to the tangent and not to the angle. With margin 53, 512 (45 degrees) becomes 604.
uint32_t psx_ws_widen_angle_q12(uint32_t a, int32_t m) {
  if (m <= 0) return a;
  if (a == 0) return 0;
  // At 1024, a quarter turn, the tangent has its pole, so the result stops at 1023.
  if (a >= 1024u) return 1023;
  const double two_pi = 6.283185307179586;
  const double t = tan((double)a * two_pi / 4096.0) * (double)(m + 160) / 160.0;
  long w = lround(atan(t) * 4096.0 / two_pi);
  if (w < 1) w = 1;
  if (w > 1023) w = 1023;
  return (uint32_t)w;
}

uint32_t psx_ws_angle_widen(uint32_t a) {
  ++s_angle_calls;
  const int32_t m = ws_margin();
  if (m <= 0) {
    ++s_angle_identity;
    return a;
  }
  const uint32_t w = psx_ws_widen_angle_q12(a, m);
  if (a > s_angle_max_plain) s_angle_max_plain = a;
  if (w > s_angle_max_wide) s_angle_max_wide = w;
  return w;
}

void ws_angle_debug_fill(GpuWsDebugInfo* out) {
  out->angle_calls = s_angle_calls;
  out->angle_identity_43 = s_angle_identity;
  out->angle_max_unwidened = s_angle_max_plain;
  out->angle_max_widened = s_angle_max_wide;
}

// ---- Automatic detection patterns ----

int psx_ws_func_has_screen_cull(const uint32_t* words, int32_t n) {
  if (!words || n <= 0) return 0;
  bool width = false, height = false;
  for (int i = 0; i < n; ++i) {
    const uint32_t w = words[i];
    if (!is_slti_or_sltiu(w)) continue;
    const uint32_t imm = w & 0xFFFFu;
    if (in_imms(s_w_imms, s_w_imm_n, imm))
      width = true;
    else if (in_imms(s_h_imms, s_h_imm_n, imm))
      height = true;
    if (width && height) return 1;
  }
  return 0;
}

// Recognizes a BLTZ that belongs to a screen-edge test in one of two shapes: followed directly by
// a width comparison, or testing a sum whose matching difference is then compared with the width.
int psx_ws_cull_bltz_at(const uint32_t* words, int32_t n, int32_t i) {
  if (!words || i < 0 || i >= n || (words[i] & 0xFC1F0000u) != 0x04000000u) return 0;
  // The word after a MIPS branch is its delay slot, where the right-edge comparison may already
  // stand.
  if (i + 1 < n && slti_width(words[i + 1])) return 1;
  if (i == 0) return 0;
  const uint32_t addu = words[i - 1];
  if ((addu & 0xFC00003Fu) != 0x21u) return 0;
  // The ADDU must write the very register the branch tests; otherwise the sum has nothing to do
  // with this test.
  if (((addu >> 11) & 31u) != ((words[i] >> 21) & 31u)) return 0;
  if (i + 1 >= n) return 0;
  // Searches the four words after the branch for a SUBU with the same two source registers, which
  // the equal upper halves prove. This is the pattern centre + extent < 0, then centre - extent <
  // width, with the width comparison one or two words after the SUBU.
  for (int k = i + 1; k <= i + 4 && k < n; ++k) {
    const uint32_t w = words[k];
    if ((w & 0xFC00003Fu) == 0x23u && (w >> 16) == (addu >> 16) && k + 1 < n) {
      if (slti_width(words[k + 1]) || (k + 2 < n && slti_width(words[k + 2]))) return 1;
    }
  }
  return 0;
}
