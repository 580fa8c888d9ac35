// The interpreter's own widescreen site detectors, for code that the game's tables do not
// name: two screen-cull detectors and the backdrop recognizer with its takeover. Each scans
// the guest code around the instruction once and caches the answer by address, RAM code
// generation and instruction word.
#include <string.h>

#include "gpu/gpu.h"
#include "gpu/ws_aspect_cone_math.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/memory.h"

// Guest address range of the backdrop data last seen by ws_backdrop_takeover; it keeps its old
// value when a takeover finds the extent index out of range.
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;

namespace {

constexpr uint32_t kRamBytes = 0x200000u;

// The word alone can't validate an answer, since the answer also depends on the neighbouring
// instructions; gen covers changes there.
struct CullEntry {
  uint32_t addr, gen, word;
  uint8_t result;
};
struct BackdropEntry {
  uint32_t addr, gen, word;
  int8_t kind;
  int16_t magnitude;
};

// Direct-mapped by word index, so addresses 0x8000 bytes apart share a slot and evict each other.
CullEntry s_bltz_cache[8192], s_cull_cache[8192];
BackdropEntry s_bd_cache[8192];
// Scratch for the scans, refilled on every cache miss. 257 words are 128 before the instruction,
// itself and 128 after; the backdrop window has one more at the end.
uint32_t s_cull_window[257], s_bltz_window[257], s_bd_window[258];

// Accepts the 2 MB of RAM and its mirrors up to 8 MB, in any segment, because the top three
// address bits are dropped.
inline bool in_ram(uint32_t pc) {
  return (pc & 0x1FFFFFFFu) < 0x800000u;
}
// Folds the mirrors onto the 2 MB and clears the two low bits, e.g. 0x80212346 becomes 0x12344.
inline uint32_t phys(uint32_t pc) {
  return pc & (kRamBytes - 4u);
}

inline uint32_t ram_word(uint32_t p) {
  uint32_t v;
  memcpy(&v, g_psx_ram + (p & (kRamBytes - 4u)), 4);
  return v;
}

// Copies the words [lo, hi] (both inclusive) into the window; -> the count.
int32_t copy_window(uint32_t* out, int32_t cap, uint32_t lo, uint32_t hi) {
  int32_t n = 0;
  for (uint32_t a = lo; a <= hi && a < kRamBytes && n < cap; a += 4) out[n++] = ram_word(a);
  return n;
}

// With bltz false the answer is that of the whole window; with bltz true the instruction itself
// must also qualify.
int cull_detect(CullEntry* cache, uint32_t* window, uint32_t pc, bool bltz) {
  if (!in_ram(pc) || !g_psx_ram) return 0;
  const uint32_t w = phys(pc);
  const uint32_t word = ram_word(w);
  CullEntry& e = cache[(w >> 2) & 0x1FFFu];
  if (e.addr == pc && e.gen == g_dirty_ram_code_gen && e.word == word) return e.result;
  const uint32_t lo = w >= 512u ? w - 512u : 0u;
  // Clamped so that hi is at most 0x200000, which copy_window excludes; near the end of RAM the
  // window just gets shorter.
  const uint32_t hi = (w < 0x1FFE00u ? w : 0x1FFE00u) + 512u;
  const int32_t n = copy_window(window, 257, lo, hi);
  int result = psx_ws_func_has_screen_cull(window, n);
  // The instruction's index in the window is 128, except near the start of RAM: w = 0x100 gives lo
  // = 0 and index 64.
  if (bltz && result) result = psx_ws_cull_bltz_at(window, n, (int32_t)((w - lo) / 4u)) != 0;
  e = {pc, g_dirty_ram_code_gen, word, (uint8_t)(result ? 1 : 0)};
  return e.result;
}

struct BdSite {
  uint32_t addr;
  int8_t kind;
  int16_t magnitude;
};

inline uint32_t op_of(uint32_t w) {
  return w >> 26;
}
inline uint32_t rs_of(uint32_t w) {
  return (w >> 21) & 31u;
}
inline uint32_t rt_of(uint32_t w) {
  return (w >> 16) & 31u;
}
inline uint32_t rd_of(uint32_t w) {
  return (w >> 11) & 31u;
}
inline uint32_t fn_of(uint32_t w) {
  return w & 63u;
}

// Opcodes 1 to 7 are the conditional branches, J and JAL; function codes 8 and 9 are JR and JALR.
inline bool is_branch_or_jump(uint32_t w) {
  const uint32_t op = op_of(w);
  if (op >= 1 && op <= 7) return true;
  return op == 0 && (fn_of(w) == 8 || fn_of(w) == 9);
}

// The first role recorded for an address wins; once the list holds 32 sites, further ones are
// dropped.
void add_site(BdSite* list, int32_t* n, uint32_t addr, int8_t kind, int16_t mag) {
  for (int i = 0; i < *n; ++i)
    if (list[i].addr == addr) return;
  if (*n >= 32) return;
  list[(*n)++] = {addr, kind, mag};
}

// One role assignment of a MULT at window index i: C the constant, V the value register.
bool try_roles(const uint32_t* win, int32_t n, int32_t i, uint32_t C, uint32_t V, uint32_t base,
               BdSite* list, int32_t* count) {
  bool lui = false, ori = false, lh = false;
  // Looks back at most 32 instructions, stopping at the window's start.
  const int32_t stop = (i > 32 ? i : 32) - 32;
  for (int32_t k = i - 1; k >= stop; --k) {
    const uint32_t w = win[k];
    const uint32_t op = op_of(w);
    // LUI and ORI together build 0x66666667, the reciprocal for a signed division: the high
    // product word shifted right by 5 is a division by 80, so 800 gives 320, then 10. The load
    // must fetch V from offset 0x176.
    if (op == 0x0F && rt_of(w) == C && (w & 0xFFFFu) == 0x6666u) lui = true;
    if (op == 0x0D && rs_of(w) == C && rt_of(w) == C && (w & 0xFFFFu) == 0x6667u) ori = true;
    if ((op == 0x21 || op == 0x25) && rt_of(w) == V && (w & 0xFFFFu) == 0x176u) lh = true;
  }
  if (!(lui && ori && lh) || i + 1 >= n) return false;
  int32_t quotient = -1, sra_at = -1;
  uint32_t T = 0;
  const int32_t fwd_end = (i + 17 < n ? i + 17 : n);
  // The quotient is followed through straight-line code only, for up to 16 instructions: MFHI
  // names its register, then an SRA by 5 of that register puts the result in T.
  for (int32_t k = i + 1; k < fwd_end; ++k) {
    const uint32_t w = win[k];
    if (is_branch_or_jump(w)) break;
    if (op_of(w) == 0 && fn_of(w) == 0x10) quotient = (int32_t)rd_of(w);
    if (op_of(w) == 0 && fn_of(w) == 0x03 && quotient >= 0 && rt_of(w) == (uint32_t)quotient &&
        ((w >> 6) & 31u) == 5u) {
      sra_at = k;
      T = rd_of(w);
      break;
    }
  }
  if (sra_at < 0) return false;
  bool have_move = false, have_add = false;
  uint32_t M = 0, move_site = 0, add_site_addr = 0;
  int32_t A = 0;
  for (int32_t k = sra_at + 1; k <= sra_at + 8 && k < n && !(have_move && have_add); ++k) {
    const uint32_t w = win[k];
    const uint32_t op = op_of(w);
    if (op == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25)) {
      const uint32_t s = rs_of(w), t = rt_of(w);
      // Exactly one operand is register zero, so this ADDU or OR is a plain copy of T. Only the
      // first copy counts, and M remembers where it went.
      if ((s == 0) != (t == 0) && (s == T || t == T) && !have_move) {
        have_move = true;
        M = rd_of(w);
        move_site = base + 4u * (uint32_t)k;
        continue;
      }
      // Arithmetic on the quotient moves the tracked value on: T becomes the destination, so a
      // later copy or add is matched against the adjusted value.
      if (fn_of(w) == 0x21 && s != 0 && t != 0 && (s == T || t == T)) {
        T = rd_of(w);
        continue;
      }
    }
    if (op == 0 && fn_of(w) == 0x23 && (rs_of(w) == T || rt_of(w) == T)) {
      T = rd_of(w);
      continue;
    }
    // The offset may be added to the tracked value or to its copy, whichever register the code
    // uses.
    if ((op == 0x08 || op == 0x09) && !have_add &&
        (rs_of(w) == T || (have_move && rs_of(w) == M))) {
      have_add = true;
      add_site_addr = base + 4u * (uint32_t)k;
      A = (int16_t)(w & 0xFFFFu);
    }
  }
  if (!have_move || !have_add || A == 0) return false;
  const int16_t mag = (int16_t)(A < 0 ? -A : A);
  // The copy and the offset value are the two ends of a range, and the sign of A tells which is
  // which: A = -16 makes the copy the upper end and the sum the lower, A = 20 the reverse. Both
  // carry the same magnitude.
  add_site(list, count, move_site, A < 0 ? 2 : 1, mag);
  add_site(list, count, add_site_addr, A > 0 ? 2 : 1, mag);
  return true;
}

// Kind (0 none, 1 lower, 2 upper clamp) and magnitude of the instruction at physical w.
void backdrop_lookup(uint32_t pc, int8_t* kind, int16_t* magnitude) {
  *kind = 0;
  *magnitude = 0;
  if (!in_ram(pc) || !g_psx_ram) return;
  const uint32_t w = phys(pc);
  const uint32_t word = ram_word(w);
  BackdropEntry& e = s_bd_cache[(w >> 2) & 0x1FFFu];
  if (e.addr == pc && e.gen == g_dirty_ram_code_gen && e.word == word) {
    *kind = e.kind;
    *magnitude = e.magnitude;
    return;
  }
  const uint32_t lo = w >= 512u ? w - 512u : 0u;
  const uint32_t hi = (w < 0x1FFDFCu ? w : 0x1FFDFCu) + 516u;
  const int32_t n = copy_window(s_bd_window, 258, lo, hi);
  BdSite list[32];
  int32_t count = 0;
  for (int32_t i = 1; i < n; ++i) {
    const uint32_t m = s_bd_window[i];
    // Only MULT with two different registers; either operand may hold the constant, so both role
    // assignments are tried.
    if (op_of(m) != 0 || fn_of(m) != 0x18 || rs_of(m) == rt_of(m)) continue;
    if (!try_roles(s_bd_window, n, i, rs_of(m), rt_of(m), lo, list, &count))
      try_roles(s_bd_window, n, i, rt_of(m), rs_of(m), lo, list, &count);
  }
  // Sites are recorded at physical addresses, hence the comparison with w and not pc.
  for (int i = 0; i < count; ++i) {
    if (list[i].addr != w) continue;
    *kind = list[i].kind;
    *magnitude = list[i].magnitude;
    break;
  }
  // A miss is cached too, as kind 0, so ordinary instructions are not rescanned.
  e = {pc, g_dirty_ram_code_gen, word, *kind, *magnitude};
}

}  // namespace

int ws_cull_site(uint32_t pc) {
  return cull_detect(s_cull_cache, s_cull_window, pc, false);
}

int ws_cull_bltz_site(uint32_t pc) {
  return cull_detect(s_bltz_cache, s_bltz_window, pc, true);
}

// Carries out the instruction at pc with the clamped value in place of its own result. Returns 0
// with the registers untouched when pc is no backdrop site, so the instruction still has to be run
// normally.
int ws_backdrop_takeover(CPUState* ctx, uint32_t pc, uint32_t word) {
  int8_t kind;
  int16_t magnitude;
  backdrop_lookup(pc, &kind, &magnitude);
  if (kind == 0 || !ctx) return 0;
  uint32_t* r = ctx->gpr;
  const uint32_t op = op_of(word);
  uint32_t dest, input;
  if (op == 0) {
    dest = rd_of(word);
    // input is what the instruction would have written: the nonzero operand of the copy, or below,
    // the register plus the sign-extended immediate.
    input = rt_of(word) != 0 ? r[rt_of(word)] : r[rs_of(word)];
  } else {
    dest = rt_of(word);
    input = r[rs_of(word)] + (uint32_t)(int32_t)(int16_t)(word & 0xFFFFu);
  }
  g_ws_bd_from_interp = 1;
  const int32_t value = psx_ws_backdrop_value((int32_t)input, kind == 2 ? 1 : 0, magnitude);
  if (dest != 0) r[dest] = (uint32_t)value;
  r[0] = 0;
  // The upper half of this scratchpad word is the halfword at offset 0x176, the same offset the
  // recognizer looks for in the load.
  const uint32_t scratch = ctx->read_word(0x1F800174u);
  const uint32_t second = ctx->read_word((r[16] + 3u) & ~3u);
  const int32_t ext = (int16_t)(r[23] & 0xFFFFu);
  // Picks the byte at r[16] + 3 out of its aligned word: for r[16] = 0x1001 the word is at 0x1004
  // and the shift is 0.
  const int32_t cnt = (int32_t)((second >> ((r[16] * 8u + 24u) & 31u)) & 0xFFu);
  psx_ws_backdrop_ring_note(pc, kind, magnitude, (int32_t)input, value, ext, (int32_t)scratch >> 16,
                            cnt, r[20], r[16]);
  // ext indexes a table of words at r[20]; values outside 1 to 256 are not used for a guest read
  // and leave the range as it was.
  if (ext >= 1 && ext <= 256) {
    const uint32_t extent = ctx->read_word(r[20] + 4u * (uint32_t)ext);
    g_ws_backdrop_lo = r[20];
    g_ws_backdrop_hi = r[20] + extent + 1024u;
  }
  return 1;
}
