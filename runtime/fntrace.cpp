/*
 * Does the bookkeeping for each guest dispatch. A dispatch first reaches the mods, then the ring
 * of recent dispatches and, if the stack pointer changed region, a second ring; text translation,
 * parity tracing and the game-start test follow. The function-entry trace comes last and records
 * only armed addresses, or everything on request. Each ring has a running sequence number whose
 * low bits pick the slot. Arming functions invalidate a cached flag that lets an unarmed dispatch
 * skip the target search.
 */
#include "runtime/fntrace.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/frame_count.h"
#include "debug/parity_trace.h"
#include "devices/cdrom.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/traps.h"
#include "state/boot_state.h"

// The tail record holds 8 + 3 * 4 = 20 bytes, padded to 24 for its 64-bit member; the others are
// 16 + 6 * 4 = 40 and 9 * 4 = 36.
static_assert(sizeof(FntraceDispTail) == 24 && sizeof(FntraceSpdomRecord) == 40 && sizeof(FntraceRecord) == 36,
              "ring records keep their sizes");

FntraceDispTail g_disp_tail[FNTRACE_DISP_TAIL_SIZE];
uint64_t g_disp_tail_seq = 0;
FntraceSpdomRecord g_spdom_ring[FNTRACE_SPDOM_SIZE];
uint64_t g_spdom_seq = 0;
FntraceRecord* g_fntrace_ring = nullptr;
uint64_t g_fntrace_seq = 0;
int32_t g_insn_log_frozen = 0;

uint32_t g_fntrace_game_entry_phys = 0;
bool g_fntrace_game_started = false;
// Zero means no stack pointer seen yet.
static uint32_t s_spdom_prev_sp = 0;
static uint32_t s_arm_targets[32];
static uint32_t s_arm_count = 0;
static bool s_arm_record_all = false;
static uint64_t s_last_flat = 0;
// Whether the function-entry trace may record at all (PSX_FNTRACE_ALL, record-all or an armed
// target); -1 until worked out again after the arming changed.
static int32_t s_trace_any = -1;

static uint32_t parity_rw_cb(CPUState* ctx, uint32_t addr) { return ctx->read_word(addr); }

// PSX_FNTRACE_ALL: on when set, not empty and not beginning with "0"; read once.
static bool record_all_from_env(void) {
  static int32_t s_all = -1;
  if (s_all < 0) {
    const char* v = getenv("PSX_FNTRACE_ALL");
    s_all = (v && v[0] && v[0] != '0') ? 1 : 0;
  }
  return s_all == 1;
}

// Compares the full address, so a target of 0x80010000 does not match a dispatch at 0x00010000.
static bool armed(uint32_t pc) {
  for (uint32_t i = 0; i < s_arm_count; ++i)
    if (s_arm_targets[i] == pc) return true;
  return false;
}

// The 150 MB ring is made only when something is recorded; without memory nothing is.
static void fntrace_append(CPUState* ctx, uint32_t pc) {
  if (!g_fntrace_ring) {
    g_fntrace_ring = (FntraceRecord*)calloc(FNTRACE_RING_SIZE, sizeof(FntraceRecord));
    if (!g_fntrace_ring) {
      static bool s_warned = false;
      if (!s_warned) fprintf(stderr, "psxtrelvik: fntrace: no memory for the function-entry ring\n");
      s_warned = true;
      return;
    }
  }
  // The mask works because the ring size is a power of two: sequence 4194304 lands on slot 0 again
  // and overwrites the oldest record.
  FntraceRecord& r = g_fntrace_ring[g_fntrace_seq & (FNTRACE_RING_SIZE - 1)];
  r.frame = (uint32_t)s_frame_count;
  r.pc = pc;
  r.ra = ctx->gpr[31];
  r.a0 = ctx->gpr[4];
  r.a1 = ctx->gpr[5];
  r.a2 = ctx->gpr[6];
  r.a3 = ctx->gpr[7];
  r.s3 = ctx->gpr[19];
  r.sp = ctx->gpr[29];
  ++g_fntrace_seq;
}

void fntrace_record(CPUState* ctx, uint32_t pc) {
  mod_runtime_on_dispatch(pc);

  const uint32_t sp = ctx->gpr[29], ra = ctx->gpr[31];
  FntraceDispTail& t = g_disp_tail[g_disp_tail_seq & (FNTRACE_DISP_TAIL_SIZE - 1)];
  t.cycle = psx_get_cycle_count();
  t.pc = pc;
  t.ra = ra;
  t.sp = sp;
  ++g_disp_tail_seq;

  // True when the upper 16 bits differ. Going from 0x801F0000 to 0x801EFFF0 counts although it is
  // 16 bytes, while 0x801FFF00 to 0x801F0100 does not.
  if ((sp ^ s_spdom_prev_sp) >= 0x10000u) {
    if (s_spdom_prev_sp != 0) {
      FntraceSpdomRecord& s = g_spdom_ring[g_spdom_seq & (FNTRACE_SPDOM_SIZE - 1)];
      uint32_t pcb = psx_read_word(0x00000108u);
      s.seq = g_spdom_seq;
      s.cycle = psx_get_cycle_count();
      s.prev_sp = s_spdom_prev_sp;
      s.new_sp = sp;
      s.pc = pc;
      s.ra = ra;
      s.thread = pcb ? psx_read_word(pcb & 0x1FFFFFFFu) : 0;
      s.frame = (uint32_t)s_frame_count;
      ++g_spdom_seq;
    }
    s_spdom_prev_sp = sp;
  }

  text_xlate_on_dispatch(ctx, pc);
  if (parity_trace_is_armed()) parity_trace_record(0, pc, ra, sp, pc, parity_rw_cb, ctx);

  // Compares the counter with its last seen value, so several increments between two dispatches
  // give one record.
  if (g_psx_bail_flattened != s_last_flat) {
    s_last_flat = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, sp, pc, ra);
  }

  if (!g_fntrace_game_started && g_fntrace_game_entry_phys != 0) fntrace_maybe_mark_game_started(ctx, pc);

  // A jump into the first 64 bytes (through a null pointer) freezes the trace after it,
  // so the trace keeps the path that led there.
  int32_t was_frozen = g_insn_log_frozen;
  // The mask drops the segment and the low six bits, so 0x80000010 matches and 0x80000040 does
  // not. The old flag is tested below, so this dispatch can still be recorded; the two rings above
  // never freeze.
  if ((pc & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;
  if (was_frozen) return;
  if (__builtin_expect(s_trace_any < 0, 0)) s_trace_any = record_all_from_env() || s_arm_record_all || s_arm_count;
  if (s_trace_any && (record_all_from_env() || s_arm_record_all || armed(pc))) fntrace_append(ctx, pc);
}

void fntrace_set_game_range(uint32_t game_entry) {
  // Stored without segment bits, because the entry test masks pc the same way: 0x80010000 is kept
  // as 0x00010000.
  g_fntrace_game_entry_phys = game_entry & 0x1FFFFFFFu;
  g_fntrace_game_started = false;
}

void fntrace_mark_game_started(CPUState* ctx) {
  if (g_fntrace_game_started) return;
  // Set before the work, so a nested or later call returns at once and the work runs once until a
  // new range is set.
  g_fntrace_game_started = true;
  dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  cdrom_notify_game_started();
  boot_state_trigger_capture(ctx);
}

void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t pc) {
  if (g_fntrace_game_entry_phys == 0 || g_fntrace_game_started) return;
  bool at_entry = (pc & 0x1FFFFFFFu) == g_fntrace_game_entry_phys;
  // Compiled game code being entered also means the game runs.
  bool compiled = dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok(pc);
  if (at_entry || compiled) fntrace_mark_game_started(ctx);
}

void fntrace_arm(uint32_t addr) {
  // Forces the next unfrozen dispatch to work the flag out again; without it a new target could
  // stay unnoticed.
  s_trace_any = -1;
  if (addr == 0xFFFFFFFFu) {
    s_arm_record_all = true;
    return;
  }
  if (addr == 0) {
    s_arm_count = 0;
    s_arm_record_all = false;
    return;
  }
  // A duplicate, or a new target when all 32 slots are taken, is dropped silently.
  if (armed(addr) || s_arm_count >= 32) return;
  s_arm_targets[s_arm_count++] = addr;
}

void fntrace_arm_clear(void) {
  s_trace_any = -1;
  s_arm_count = 0;
  s_arm_record_all = false;
  memset(s_arm_targets, 0, sizeof(s_arm_targets));
}

uint32_t fntrace_arm_count(void) { return s_arm_count; }
uint32_t fntrace_arm_get(uint32_t index) { return index < s_arm_count ? s_arm_targets[index] : 0; }

static bool is_separator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';'; }

void fntrace_arm_from_env(const char* name) {
  const char* v = name ? getenv(name) : nullptr;
  if (!v) return;
  s_trace_any = -1;
  const char* p = v;
  while (*p) {
    if (is_separator(*p)) {
      ++p;
      continue;
    }
    // Matches "all" in any case, but only as a whole token; "allow" falls through and is skipped.
    if (tolower((unsigned char)p[0]) == 'a' && tolower((unsigned char)p[1]) == 'l' &&
        tolower((unsigned char)p[2]) == 'l' && (p[3] == 0 || is_separator(p[3]))) {
      s_arm_record_all = true;
      p += 3;
      continue;
    }
    if (isdigit((unsigned char)*p)) {
      char* end = nullptr;
      // Base 0 follows C prefixes: "0x10" is 16, "010" is 8, and "80010000" without a prefix is
      // decimal. An entry of 0 clears what was armed before it in the list.
      unsigned long long n = strtoull(p, &end, 0);
      if (n <= 0xFFFFFFFFull) fntrace_arm((uint32_t)n);  // wider numbers are no guest address
      p = end;
    }
    while (*p && !is_separator(*p)) ++p;  // the rest of a token that is not a number
  }
}

// Restarts the numbering alone; the ring's memory, the armed targets and the freeze flag stay as
// they are.
void fntrace_clear(void) { g_fntrace_seq = 0; }
