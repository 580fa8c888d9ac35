#include "runtime/psx_dispatch.h"

#include "debug/debug_server.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/load_accel.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_icache.h"
#include "runtime/traps.h"

// The game unit's record is referenced weakly: without a game unit everything runs in the
// interpreter, and the lookups answer 0.
extern const PsxGameUnit k_psx_game_unit __attribute__((weak));

uint32_t g_psx_last_fn_entry = 0;
uint32_t g_debug_last_store_pc = 0;
int32_t g_psx_cps_mode = 0;

int32_t g_psx_dispatch_depth = 0;
int32_t g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_psx_bail_anomaly = 0;
uint64_t g_dispatch_static_hits = 0;
uint64_t g_psx_game_native_calls = 0;
uint32_t g_debug_current_func_addr = 0;
PsxBiosHleHookFn g_psx_bios_hle_hook = nullptr;
const PsxGameUnit* g_psx_game_unit = &k_psx_game_unit;

static const uint32_t ROM_PHYS = 0x1FC00000u;
static const uint32_t EXCEPTION_SENTINEL = 0x80000048u;

static inline bool masked_eq(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }
static inline bool in_scratchpad(uint32_t sp) { return (sp & 0xFFFFFC00u) == 0x1F800000u; }

// The shell's RAM copy, by physical address (d, not the folded key).
static inline bool in_shell_window(uint32_t d) {
  return psx_bios_image.shell_size != 0 && d - psx_bios_image.shell_entry_phys < psx_bios_image.shell_size;
}

static inline bool in_kernel_window(uint32_t key) {
  const PsxBiosImage& im = psx_bios_image;
  return im.kbless_ram_hi > im.kbless_ram_lo && key - im.kbless_ram_lo < im.kbless_ram_hi - im.kbless_ram_lo;
}

static inline uint32_t dispatch_key(uint32_t pc) {
  const PsxBiosImage& im = psx_bios_image;
  uint32_t d = pc & 0x1FFFFFFFu;
  uint32_t key = d >= 0x800000u ? d : (pc & 0x1FFFFFu);
  if (im.kbless_ram_hi > im.kbless_ram_lo) {
    uint32_t rom = ROM_PHYS + im.kbless_rom_off;
    if (key - rom < im.kbless_ram_hi - im.kbless_ram_lo) key = key - rom + im.kbless_ram_lo;
  }
  if (im.shell_size != 0 && key - im.shell_entry_phys < im.shell_size)
    key = key - im.shell_entry_phys + ROM_PHYS + im.shell_rom_off;
  return key;
}

uint32_t psx_dispatch_key(uint32_t pc) { return dispatch_key(pc); }

int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != EXCEPTION_SENTINEL; }

// The tables are constant: a lookup's answer (a miss too) is kept for the next one of the
// same key in the same table, so that a loop calling the same few functions skips the search.
struct LookupMemo {
  const void* table;
  uint32_t count;
  uint32_t key;
  const void* found;
};
constexpr uint32_t kLookupMemoSize = 256;
static LookupMemo s_bios_memo[kLookupMemoSize];

static inline LookupMemo& memo_slot(LookupMemo* memo, uint32_t key) {
  return memo[((key >> 2) ^ (key >> 10)) & (kLookupMemoSize - 1)];
}

static const PsxDispatchEntry* bios_table_find(uint32_t key) {
  const PsxDispatchEntry* t = psx_bios_dispatch_table;
  LookupMemo& m = memo_slot(s_bios_memo, key);
  // Memos are made only for a table with entries (an empty memo finds nothing): a hit needs no
  // test of the table.
  if (m.key == key && m.table == t && m.count == psx_bios_dispatch_table_count)
    return (const PsxDispatchEntry*)m.found;
  if (!t || psx_bios_dispatch_table_count == 0) return nullptr;
  const PsxDispatchEntry* found = nullptr;
  int64_t lo = 0, hi = (int64_t)psx_bios_dispatch_table_count - 1;
  while (lo <= hi) {
    int64_t mid = (lo + hi) / 2;
    uint32_t k = t[mid].key;
    if (k == key) {
      found = &t[mid];
      break;
    }
    if (k > key) hi = mid - 1;
    else lo = mid + 1;
  }
  m = LookupMemo{t, psx_bios_dispatch_table_count, key, found};
  return found;
}

// The BIOS's four-instruction jumps into its function tables at 0xA0, 0xB0 and 0xC0:
// lui t0, hi; addiu t0, t0, lo; jr t0; nop. Run in place, they only cost their steps.
static bool run_jump_stub(CPUState* ctx, uint32_t a, uint32_t d) {
  uint32_t w0 = ctx->read_word(d), w1 = ctx->read_word(d | 4);
  uint32_t w2 = ctx->read_word(d | 8), w3 = ctx->read_word(d | 0xC);
  if ((w0 & 0xFFFF0000u) != 0x3C080000u || (w1 & 0xFFFF0000u) != 0x25080000u || w2 != 0x01000008u || w3 != 0)
    return false;
  psx_icache_fetch(ctx, a);
  psx_cyc_step(ctx, 0x100);
  psx_cyc_step(ctx, 0x100);
  psx_cyc_step(ctx, 0x101);
  psx_cyc_step(ctx, 0x1);
  uint32_t target = (w0 << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
  ctx->gpr[8] = target;
  ctx->pc = target;
  return true;
}

static inline bool text_address_dirty(uint32_t d);

// One round: run whatever implements address a; its successor is left in pc.
static void dispatch_round(CPUState* ctx, uint32_t a, uint32_t return_pc) {
  ctx->pc = 0;
  uint32_t d = a & 0x1FFFFFFFu;
  if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, d)) {
    ctx->pc = ctx->gpr[31];  // the emulated routine returns to its caller at once
    return;
  }
  if ((d == 0xA0u || d == 0xB0u || d == 0xC0u) && run_jump_stub(ctx, a, d)) return;

  int started = fntrace_is_game_started();
  bool in_shell = in_shell_window(d);
  bool in_text = psx_game_address_in_text(a) != 0;
  if ((in_shell && (started || (in_text && dirty_ram_text_native_ok(d)))) || (in_text && text_address_dirty(d))) {
    if (dirty_ram_dispatch(ctx, a, return_pc)) return;
  }

  uint32_t key = dispatch_key(a);
  const PsxDispatchEntry* e = bios_table_find(key);
  // Compiled kernel code runs only while its RAM copy is still the BIOS's own code.
  if (e && in_kernel_window(key) && !psx_kernel_bless_dispatchable(key)) e = nullptr;
  if (e && e->fn) {
    g_debug_current_func_addr = key;
    debug_server_trace_dispatch(key);
    e->fn(ctx);
    ++g_dispatch_static_hits;
    return;
  }
  if (!dirty_ram_dispatch(ctx, a, return_pc)) psx_unknown_dispatch(ctx, a, key);
}

void psx_dispatch_impl(CPUState* ctx, uint32_t pc, uint32_t return_pc) {
  const int32_t saved_depth = g_psx_dispatch_depth++;
  const bool nested = saved_depth != 0;
  const uint32_t entry_sp = ctx->gpr[29];
  uint32_t a = pc;
  for (;;) {
    fntrace_record(ctx, a);
    dispatch_round(ctx, a, return_pc);
    psx_rfe_escape_check(ctx);

    uint32_t r = ctx->pc;
    bool returned = false;  // the call came back: leave through the common end
    if (g_psx_call_bail == 1) {
      if (return_pc != 0 && masked_eq(r, return_pc) && ctx->gpr[29] == entry_sp) {
        g_psx_call_bail = 0;
        ++g_psx_bail_resolved;
        ctx->pc = 0;
        returned = true;
      } else if (nested) {
        --g_psx_dispatch_depth;  // the bail travels outwards
        return;
      } else {
        g_psx_call_bail = 0;
        ++g_psx_bail_flattened;
        a = r;
        continue;
      }
    } else if (r == 0 && return_pc == 0) {
      --g_psx_dispatch_depth;
      if (!nested) psx_check_interrupts(ctx);
      return;
    } else if (r == 0) {
      uint32_t ra = ctx->gpr[31];
      if (ctx->gpr[29] == entry_sp && masked_eq(ra, return_pc)) {
        returned = true;
      } else {
        // The callee ended with no successor but not back at the caller: unwind to the
        // activation this return belongs to, or carry on at ra when none does.
        ++g_psx_bail_first;
        g_psx_call_bail = 1;
        ctx->pc = ra;
        if (nested) {
          --g_psx_dispatch_depth;
          return;
        }
        g_psx_call_bail = 0;
        ++g_psx_bail_flattened;
        a = ra;
        continue;
      }
    } else if (r != return_pc) {
      a = r;
      continue;
    } else {
      uint32_t sp = ctx->gpr[29];
      // Also a return: the routine moved its stack into the scratchpad or back out of it.
      if (sp == entry_sp || (masked_eq(ctx->gpr[31], return_pc) && in_scratchpad(entry_sp) != in_scratchpad(sp))) {
        ctx->pc = 0;
        returned = true;
      } else {
        a = r;  // the same return address at another depth, as in recursion
        continue;
      }
    }

    if (returned) {
      --g_psx_dispatch_depth;
      if (nested) return;
      psx_check_interrupts_at(ctx, return_pc);
      if (masked_eq(ctx->pc, return_pc)) ctx->pc = 0;
      return;
    }
  }
}

// ---- Game lookups ----

// The game table's memo, per address: where it was found (or not), and two answers of the
// RAM tracking that are kept while nothing they rest on changes (the text guard's generation,
// the routing bounds): the address is not dirty, and its entry may run natively, its text
// having been found unchanged without a byte compared. Units are constant records, so a memo
// made from one unit serves as long as the same unit is linked in.
struct GameMemo {
  uint32_t key;
  uint32_t known;  // MEMO_* below, given under gen, floor and text_lo
  const PsxGameUnit* unit;
  const PsxGameDispatchEntry* found;
  uint64_t gen;
  uint32_t floor, text_lo;
};
enum : uint32_t { MEMO_NOT_DIRTY = 1u, MEMO_NATIVE_CLEAN = 2u };
static GameMemo s_game_memo[kLookupMemoSize];

static const PsxGameDispatchEntry* game_table_search(const PsxGameUnit* u, uint32_t key) {
  if (!u->dispatch) return nullptr;
  uint32_t lo = 0, hi = u->dispatch_count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t k = u->dispatch[mid].addr & 0x1FFFFFFFu;
    if (k == key) return &u->dispatch[mid];
    if (k < key) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

static inline void game_memo_fill(GameMemo& m, const PsxGameUnit* u, uint32_t key) {
  m = GameMemo{key, 0, u, game_table_search(u, key), g_text_guard_gen, g_overlay_region_floor, g_text_image_lo};
}

// The memo of physical address key in unit u (not null), its answers dropped when the
// tracking moved on since they were given.
static inline GameMemo* game_memo(const PsxGameUnit* u, uint32_t key) {
  GameMemo& m = s_game_memo[((key >> 2) ^ (key >> 10)) & (kLookupMemoSize - 1)];
  if (m.key != key || m.unit != u) {
    game_memo_fill(m, u, key);
  } else if (m.gen != g_text_guard_gen || m.floor != g_overlay_region_floor || m.text_lo != g_text_image_lo) {
    m.known = 0;
    m.gen = g_text_guard_gen;
    m.floor = g_overlay_region_floor;
    m.text_lo = g_text_image_lo;
  }
  return &m;
}

static const PsxGameDispatchEntry* game_entry_find(uint32_t addr) {
  const PsxGameUnit* u = g_psx_game_unit;
  if (!u) return nullptr;
  return game_memo(u, addr & 0x1FFFFFFFu)->found;
}

// The memo of key when it holds answer `flag` under the tracking as it is now, else null. The
// question every dispatch asks, kept to a few compares and no call.
static inline const GameMemo* game_memo_knows(uint32_t key, uint32_t flag) {
  const GameMemo& m = s_game_memo[((key >> 2) ^ (key >> 10)) & (kLookupMemoSize - 1)];
  if (m.key == key && (m.known & flag) && m.unit == g_psx_game_unit && m.gen == g_text_guard_gen &&
      m.floor == g_overlay_region_floor && m.text_lo == g_text_image_lo)
    return &m;  // only a memo made from a unit knows anything
  return nullptr;
}

static __attribute__((noinline)) bool text_address_dirty_ask(uint32_t d) {
  const PsxGameUnit* u = g_psx_game_unit;
  if (!u) return dirty_ram_is_dirty(d) != 0;
  GameMemo* m = game_memo(u, d);
  if (m->known & MEMO_NOT_DIRTY) return false;
  if (dirty_ram_is_dirty(d)) return true;
  m->known |= MEMO_NOT_DIRTY;
  return false;
}

// dirty_ram_is_dirty(d) for a physical address d in the game text.
static inline bool text_address_dirty(uint32_t d) {
  return game_memo_knows(d, MEMO_NOT_DIRTY) ? false : text_address_dirty_ask(d);
}

// The entry's code ranges still equal the text they were compiled from. An entry whose
// ranges lie outside the unit's range table never runs natively.
static __attribute__((noinline)) const PsxGameDispatchEntry* game_native_entry_ask(uint32_t key) {
  const PsxGameUnit* u = g_psx_game_unit;
  if (!u) return nullptr;
  GameMemo* m = game_memo(u, key);
  const PsxGameDispatchEntry* e = m->found;
  if (m->known & MEMO_NATIVE_CLEAN) return e;
  if (!e || e->range_count == 0 || !u->code_ranges) return nullptr;
  if (e->range_index >= u->code_range_count || e->range_count > u->code_range_count - e->range_index) return nullptr;
  const int verdict = dirty_ram_text_ranges_verdict(&u->code_ranges[e->range_index], e->range_count);
  if (verdict == 2) m->known |= MEMO_NATIVE_CLEAN;  // asked again, it would answer the same, counting nothing
  return verdict != 0 ? e : nullptr;
}

const PsxGameDispatchEntry* psx_game_native_entry(uint32_t addr) {
  const uint32_t key = addr & 0x1FFFFFFFu;
  const GameMemo& m = s_game_memo[((key >> 2) ^ (key >> 10)) & (kLookupMemoSize - 1)];
  // An address with no entry never runs natively, whatever the tracking says (with no unit
  // either: the empty memo of no unit finds nothing).
  if (m.key == key && m.unit == g_psx_game_unit && !m.found) return nullptr;
  if (const GameMemo* k = game_memo_knows(key, MEMO_NATIVE_CLEAN)) return k->found;
  return game_native_entry_ask(key);
}

int psx_game_address_in_text(uint32_t addr) {
  const PsxGameUnit* u = g_psx_game_unit;
  if (!u) return 0;
  return ((addr & 0x1FFFF800u) - u->text_lo) < u->text_size ? 1 : 0;
}

int psx_game_text_native_ok(uint32_t addr) { return psx_game_native_entry(addr) ? 1 : 0; }

int psx_game_text_native_ok_full(uint32_t addr) { return psx_game_text_native_ok(addr); }

int psx_game_is_function_entry(uint32_t addr) { return game_entry_find(addr) ? 1 : 0; }

int psx_dispatch_game_entry(CPUState* ctx, uint32_t pc, const PsxGameDispatchEntry* e) {
  if (!e->fn) return 0;
  psx_check_interrupts_dispatch_entry(ctx, pc);
  ctx->pc = e->resume_pc;
  if (psx_vsync_query_hle_try(ctx, pc)) return 1;
  ++g_psx_game_native_calls;
  e->fn(ctx);
  return 1;
}

int psx_dispatch_game_compiled(CPUState* ctx, uint32_t pc) {
  const PsxGameDispatchEntry* e = psx_game_native_entry(pc);
  return e ? psx_dispatch_game_entry(ctx, pc, e) : 0;
}
