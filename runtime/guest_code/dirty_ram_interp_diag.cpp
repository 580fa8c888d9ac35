/*
 * Keeps the interpreter's diagnostics in fixed arrays and prints some of them as JSON into a
 * caller's buffer. The site counters and the crossing probe work per frame: a frame's figures are
 * gathered in current values and pushed to a ring when a later frame is first noted or, for the
 * probe, when it is printed. Call/return records are filled in two steps, and the slot number from
 * the opening must be handed to the closing. The rings overwrite their oldest records, and nothing
 * is locked, so noting and printing belong on one thread.
 */
#include "runtime/guest_code/dirty_ram_interp_diag.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/crash_trace.h"
#include "debug/frame_count.h"
#include "runtime/cpu_state.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

static uint32_t frame_now(void) {
  return (uint32_t)s_frame_count;
}

// Appends to a bounded text; the length keeps counting what did not fit, as snprintf does.
struct JsonOut {
  char* buf;
  size_t size;
  size_t len;
};

// vsnprintf gets a null buffer with size 0 once the text is full, which it permits, and still
// reports the length it needed. With size 100 and len 95, a piece of 10 characters stores 4 and a
// terminator, and len becomes 105.
__attribute__((format(printf, 2, 3))) static void out_printf(JsonOut* o, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t room = o->len < o->size ? o->size - o->len : 0;
  int n = vsnprintf(room ? o->buf + o->len : nullptr, room, fmt, ap);
  va_end(ap);
  if (n > 0) o->len += (size_t)n;
}

// Room left, terminator included. The record loops compare it with a bound larger than their
// longest record, so a record is printed whole or not at all.
static size_t out_left(const JsonOut* o) {
  return o->len < o->size ? o->size - o->len : 0;
}

// Returns the characters really stored, so a text cut at size 100 gives 99. With size 0 nothing is
// stored and the full length needed is returned.
static int out_result(const JsonOut* o) {
  if (o->size && o->len >= o->size) return (int)(o->size - 1);
  return (int)o->len;
}

// ---- Site counters ----

DirtySiteCounter g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};
// The frame number 0xFFFFFFFF means that no call was noted yet, which keeps the first note from
// filing an empty record.
DirtySiteCounter g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
DirtySiteCounter g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};

// Counts calls per frame and files the finished frame when a call arrives in another one. Three
// calls in frame 10 and one in frame 12 file {10, 3} and leave 12 with a count of 1; frame 11 gets
// no record.
void dirty_ram_site_note(DirtySiteCounter* c) {
  uint32_t f = frame_now();
  if (c->cur_frame == f) {
    ++c->cur_count;
    return;
  }
  if (c->cur_frame != 0xFFFFFFFFu) {
    DirtySiteRecord& r = c->ring[c->seq & 31];
    r.frame = c->cur_frame;
    r.count = c->cur_count;
    // This is the time of filing, that is of the first call in the later frame, not a time within
    // the recorded frame.
    r.cycle = psx_get_cycle_count();
    ++c->seq;
    // Only finished frames count towards the maximum; the running count is printed separately.
    if (c->cur_count > c->max_per_frame) c->max_per_frame = c->cur_count;
  }
  c->cur_frame = f;
  c->cur_count = 1;
}

static void site_json(JsonOut* o, const char* key, const DirtySiteCounter* c) {
  out_printf(o, "\"%s\":{\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", key,
             c->max_per_frame, c->cur_frame, c->cur_count);
  // Prints the oldest record first. With seq 40 the 32 kept records are numbers 8 to 39, and
  // masking with 31 gives their places.
  uint64_t n = c->seq < 32 ? c->seq : 32;
  for (uint64_t i = 0; i < n && out_left(o) >= 96; ++i) {
    const DirtySiteRecord& r = c->ring[(c->seq - n + i) & 31];
    out_printf(o, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i ? "," : "", r.frame, r.count,
               (unsigned long long)r.cycle);
  }
  // Ends with a comma, so the result is a run of members to be placed inside an object with
  // another member after it.
  out_printf(o, "]},\n");
}

int dirty_ram_re954_json(char* buf, size_t size) {
  JsonOut o = {buf, size, 0};
  if (size) buf[0] = 0;
  site_json(&o, "reentry_interp_8001A954", &g_site_interp);
  site_json(&o, "dispatch_8001A954", &g_site_dd954);
  site_json(&o, "dispatch_80046264", &g_site_dd264);
  return out_result(&o);
}

// ---- Crossing probe ----

XprobeDetail g_xdet[XPROBE_DETAIL_SIZE];
uint64_t g_xdet_seq = 0;
XprobeSummary g_xsum[XPROBE_SUMMARY_SIZE];
uint64_t g_xsum_seq = 0;
int32_t g_xprobe_frame_trip = 0;
int32_t g_xprobe_stk_kb = 0;
int32_t g_xprobe_warmup = 0;

static uint32_t s_xprobe_watch[XPROBE_WATCH_MAX];
static uint32_t s_xprobe_watch_n = 0;
static int32_t s_xprobe_watch_read =
    0;  // the environment's list is read once, unless a list was set first
static int32_t s_xprobe_env_read = 0;
static int32_t s_xprobe_tripped = 0;
static uint32_t s_xprobe_trip_frame = 0;

// The current frame's figures.
static int32_t s_xcur_open = 0;
static uint32_t s_xcur_frame = 0;
static uint32_t s_xcur_crossings = 0;
static uint32_t s_xcur_a954 = 0;
static int32_t s_xcur_max_depth = 0;
static uint64_t s_xcur_cycle0 = 0;
static uint64_t s_xcur_first_det = 0;  // detail sequence of the frame's first record
static int32_t s_xfirst_depth_seen = 0;
static uint32_t s_xfirst_depth_frame = 0;
static uint64_t s_xfirst_depth_cycle = 0;

static const char* const k_xprobe_ops[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

// Clearing the tripped flag lets the probe stop the run again. A frame_trip of 0 or less records
// without ever stopping.
void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stk_kb, int32_t warmup) {
  g_xprobe_frame_trip = frame_trip;
  g_xprobe_stk_kb = stk_kb;
  g_xprobe_warmup = warmup;
  s_xprobe_tripped = 0;
}

static int watch_separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';';
}

// Replaces the list; null or empty text clears it. Base 0 accepts hex, decimal and octal, and
// reading stops at the first thing that is not a number. Addresses are stored without segment
// bits, so "0x8001A954, 0x80046264" becomes 0x1A954 and 0x46264. Marking the list as read first
// keeps the environment from replacing it later.
void dirty_ram_xprobe_watch_set(const char* text) {
  s_xprobe_watch_read = 1;
  s_xprobe_watch_n = 0;
  if (!text) return;
  const char* p = text;
  while (s_xprobe_watch_n < XPROBE_WATCH_MAX) {
    while (watch_separator(*p)) ++p;
    char* end = nullptr;
    unsigned long v = strtoul(p, &end, 0);
    if (end == p) break;
    s_xprobe_watch[s_xprobe_watch_n++] = (uint32_t)v & 0x1FFFFFFFu;
    p = end;
  }
}

static void xprobe_watch_read_env(void) {
  if (s_xprobe_watch_read) return;
  s_xprobe_watch_read = 1;
  const char* v = getenv("PSX_XPROBE_WATCH");
  if (v) dirty_ram_xprobe_watch_set(v);
}

int dirty_ram_xprobe_watch_get(uint32_t index, uint32_t* out) {
  xprobe_watch_read_env();
  if (index >= s_xprobe_watch_n) return 0;
  if (out) *out = s_xprobe_watch[index];
  return 1;
}

uint32_t dirty_ram_xprobe_watch_count(void) {
  xprobe_watch_read_env();
  return s_xprobe_watch_n;
}

// The segment bits are dropped here as well, so a target matches through any of its mirrors.
static int xprobe_watched(uint32_t target) {
  xprobe_watch_read_env();
  uint32_t t = target & 0x1FFFFFFFu;
  for (uint32_t i = 0; i < s_xprobe_watch_n; ++i)
    if (s_xprobe_watch[i] == t) return 1;
  return 0;
}

static void xprobe_close_frame(void) {
  if (!s_xcur_open) return;
  XprobeSummary& s = g_xsum[g_xsum_seq % XPROBE_SUMMARY_SIZE];
  s.frame = s_xcur_frame;
  s.crossings = s_xcur_crossings;
  s.crossings_a954 = s_xcur_a954;
  s.max_depth = s_xcur_max_depth;
  s.stk = 0;
  // The span runs from the frame's first watched crossing to this moment, not over the whole
  // frame.
  s.cycles = psx_get_cycle_count() - s_xcur_cycle0;
  ++g_xsum_seq;
}

// An unset or empty variable leaves the value alone, while text that is not a number sets it to 0.
static void env_override(const char* name, int32_t* value) {
  const char* v = getenv(name);
  if (v && *v) *value = (int32_t)strtol(v, nullptr, 10);
}

// Records one crossing of a watched target. The phase selects which register goes into ds: v0 when
// it is nonzero, a0 when it is 0. The record is written before the threshold is tested, so the
// crossing that stops the run is the last one in the ring.
void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t return_addr, int phase) {
  if (!xprobe_watched(target)) return;
  uint32_t f = frame_now();
  if (!s_xcur_open || s_xcur_frame != f) {
    xprobe_close_frame();
    s_xcur_open = 1;
    s_xcur_frame = f;
    s_xcur_crossings = 1;
    s_xcur_a954 = 0;
    s_xcur_max_depth = 0;
    s_xcur_cycle0 = psx_get_cycle_count();
    s_xcur_first_det = g_xdet_seq;
    // Depth left over from an earlier frame would otherwise count towards this frame's maximum.
    g_mixed_depth = 0;
  } else {
    ++s_xcur_crossings;
  }
  if (target == 0x8001A954u) ++s_xcur_a954;
  if (g_mixed_depth > s_xcur_max_depth) s_xcur_max_depth = g_mixed_depth;
  if (g_mixed_depth > 0 && !s_xfirst_depth_seen) {
    s_xfirst_depth_seen = 1;
    s_xfirst_depth_frame = f;
    s_xfirst_depth_cycle = psx_get_cycle_count();
  }

  XprobeDetail& d = g_xdet[g_xdet_seq % XPROBE_DETAIL_SIZE];
  d.frame = f;
  d.cycle = psx_get_cycle_count();
  d.src = return_addr;
  d.target = target;
  d.ds = phase ? ctx->gpr[2] : ctx->gpr[4];
  d.sp = ctx->gpr[29];
  d.ra = ctx->gpr[31];
  d.stk = 0;
  d.istat = i_stat;
  d.imask = i_mask;
  // The field has 16 bits, so the depth is clamped instead of being cut to its low half.
  d.depth = (uint16_t)(g_mixed_depth < 0 ? 0 : (g_mixed_depth > 0xFFFF ? 0xFFFF : g_mixed_depth));
  d.op = 6;
  d.site = phase ? 21 : 20;
  ++g_xdet_seq;

  // Read once, at the first watched crossing. Variables that are set replace the thresholds in
  // place at that time; values armed later stand.
  if (!s_xprobe_env_read) {
    s_xprobe_env_read = 1;
    env_override("PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip);
    env_override("PSX_XPROBE_STK_KB", &g_xprobe_stk_kb);
    env_override("PSX_XPROBE_WARMUP", &g_xprobe_warmup);
  }
  if (s_xprobe_tripped || f < (uint32_t)(g_xprobe_warmup < 0 ? 0 : g_xprobe_warmup)) return;
  // The limit itself is still allowed: with a trip of 100 the 101st crossing in a frame halts.
  if (g_xprobe_frame_trip > 0 && s_xcur_crossings > (uint32_t)g_xprobe_frame_trip) {
    s_xprobe_tripped = 1;
    s_xprobe_trip_frame = f;
    psx_fatal_halt(
        "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
        "threshold — see xprobe rings)");
  }
}

static void xprobe_detail_json(JsonOut* o, const XprobeDetail& d, int first, int with_irq) {
  // An operation number beyond the name table prints as "?" instead of reading past it.
  const char* op = d.op < sizeof(k_xprobe_ops) / sizeof(k_xprobe_ops[0]) ? k_xprobe_ops[d.op] : "?";
  out_printf(
      o,
      "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
      "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
      first ? "" : ",", d.frame, (unsigned long long)d.cycle, op, d.site, d.src, d.target, d.ds,
      d.sp, d.ra, d.depth, d.stk);
  if (with_irq) out_printf(o, ",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\"", d.istat, d.imask);
  out_printf(o, "}");
}

int dirty_ram_xprobe_json(char* buf, size_t size) {
  JsonOut o = {buf, size, 0};
  if (size) buf[0] = 0;
  // Files the open frame first, so that the figures gathered so far appear in the summary below.
  xprobe_close_frame();
  out_printf(
      &o,
      "{\"tripped\":%d,\"trip_frame\":%u,\"mixed_depth_now\":%d,\"first_depth_frame\":%u,"
      "\"first_depth_cycle\":%llu,\"frame_trip\":%d,\"stk_kb_trip\":%d,\"warmup\":%d,\"watched\":[",
      s_xprobe_tripped, s_xprobe_trip_frame, g_mixed_depth, s_xfirst_depth_frame,
      (unsigned long long)s_xfirst_depth_cycle, g_xprobe_frame_trip, g_xprobe_stk_kb,
      g_xprobe_warmup);

  uint64_t n = g_xdet_seq < XPROBE_DETAIL_SIZE ? g_xdet_seq : XPROBE_DETAIL_SIZE;
  int first = 1;
  for (uint64_t i = g_xdet_seq - n; i < g_xdet_seq && out_left(&o) >= 240; ++i) {
    const XprobeDetail& d = g_xdet[i % XPROBE_DETAIL_SIZE];
    // Records with op 6 come from the call note, which stores watched targets only, so they are
    // printed even if the list has changed since.
    if (d.op != 6 && !xprobe_watched(d.target)) continue;
    xprobe_detail_json(&o, d, first, 0);
    first = 0;
  }

  out_printf(&o, "],\"summary\":[");
  uint64_t ns = g_xsum_seq < XPROBE_SUMMARY_SIZE ? g_xsum_seq : XPROBE_SUMMARY_SIZE;
  for (uint64_t i = g_xsum_seq - ns; i < g_xsum_seq && out_left(&o) >= 160; ++i) {
    const XprobeSummary& s = g_xsum[i % XPROBE_SUMMARY_SIZE];
    out_printf(&o, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
               i == g_xsum_seq - ns ? "" : ",", s.frame, s.crossings, s.crossings_a954, s.max_depth,
               s.stk, (unsigned long long)s.cycles);
  }

  out_printf(&o, "],\"detail\":[");
  uint64_t start;
  // The detail part begins 24 records before the current frame's first one, to show what led up to
  // it, or at the last 24 records when no frame was opened. With a first record of 1000 it begins
  // at 976.
  if (s_xcur_open)
    start = s_xcur_first_det >= 24 ? s_xcur_first_det - 24 : 0;
  else
    start = g_xdet_seq >= 24 ? g_xdet_seq - 24 : 0;
  // Older sequence numbers have been overwritten, so the start is moved up to the oldest record
  // still in the ring.
  if (start < g_xdet_seq - n) start = g_xdet_seq - n;
  first = 1;
  for (uint64_t i = start; i < g_xdet_seq && out_left(&o) >= 240; ++i) {
    xprobe_detail_json(&o, g_xdet[i % XPROBE_DETAIL_SIZE], first, 1);
    first = 0;
  }
  out_printf(&o, "]}");
  return out_result(&o);
}

// ---- Call/return ring ----

CallRetRecord g_callret_ring[CALLRET_RING_SIZE];
uint64_t g_callret_seq = 0;
uint32_t g_callret_lo = 0;
uint32_t g_callret_hi = 0;

int callret_armed(void) {
  return g_callret_lo < g_callret_hi;
}

// The count is the fifth result; the others are not wanted. It is cut to 32 bits, which is enough
// for the differences taken below.
static uint32_t exception_entries_now(void) {
  uint64_t entries = 0;
  psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
  return (uint32_t)entries;
}

// Records calls made from the half-open range [g_callret_lo, g_callret_hi), which is empty when
// both ends are equal. Outside it the result is -1, which dirty_ram_callret_close ignores, so
// callers can pass the result on unchecked.
int dirty_ram_callret_open(const CPUState* ctx, uint32_t call_pc, uint32_t target) {
  if (g_callret_lo >= g_callret_hi || call_pc < g_callret_lo || call_pc >= g_callret_hi) return -1;
  int slot = (int)(g_callret_seq % CALLRET_RING_SIZE);
  ++g_callret_seq;
  CallRetRecord& r = g_callret_ring[slot];
  memset(&r, 0, sizeof(r));
  r.cycle = psx_get_cycle_count();
  r.frame = frame_now();
  r.call_pc = call_pc;
  r.target = target;
  r.sp = ctx->gpr[29];
  r.ra = ctx->gpr[31];
  r.s0 = ctx->gpr[16];
  r.s3 = ctx->gpr[19];
  // These three hold the counters' starting values until the close turns them into differences.
  r.static_hits = (uint32_t)g_dispatch_static_hits;
  r.blocks = (uint32_t)g_dirty_ram_blocks_run;
  r.exception_entries = exception_entries_now();
  return slot;
}

// Completes the record with the state after the call. It must come before CALLRET_RING_SIZE
// further opens, as those reuse the slot.
void dirty_ram_callret_close(int slot, const CPUState* ctx, uint32_t outcome) {
  if (slot < 0 || slot >= (int)CALLRET_RING_SIZE) return;
  CallRetRecord& r = g_callret_ring[slot];
  r.outcome = outcome;
  r.ret_pc = ctx->pc;
  r.ret_ra = ctx->gpr[31];
  r.ret_sp = ctx->gpr[29];
  r.ret_s0 = ctx->gpr[16];
  r.ret_s3 = ctx->gpr[19];
  r.ret_v0 = ctx->gpr[2];
  r.ret_call_bail = (uint32_t)g_psx_call_bail;
  r.ret_rfe_pending = (uint32_t)g_rfe_escape_pending;
  r.ret_escape_reason = g_exc_escape_reason;
  r.ret_in_exception = (uint32_t)psx_get_in_exception();
  // Unsigned subtraction stays right when the low 32 bits wrap in between: from 0xFFFFFFFE to 3
  // gives 5.
  r.static_hits = (uint32_t)g_dispatch_static_hits - r.static_hits;
  r.blocks = (uint32_t)g_dirty_ram_blocks_run - r.blocks;
  r.exception_entries = exception_entries_now() - r.exception_entries;
  r.func_addr = g_debug_current_func_addr;
}

// ---- Instruction-log marker ----

DirtyInsnLog g_dirty_ram_insn_log;
uint64_t g_dirty_ram_insn_log_seq = 0;
uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_nth = 0;
uint32_t g_insn_freeze_count = 0;

// There is a single record, so each marker replaces the one before. Once the log is frozen,
// neither the record nor its sequence number moves.
void dirty_ram_log_marker(uint32_t kind, uint32_t value, uint32_t tag) {
  if (g_insn_log_frozen) return;
  memset(&g_dirty_ram_insn_log, 0, sizeof(g_dirty_ram_insn_log));
  g_dirty_ram_insn_log.seq = ++g_dirty_ram_insn_log_seq;
  g_dirty_ram_insn_log.kind = kind;
  g_dirty_ram_insn_log.value = value;
  g_dirty_ram_insn_log.frame = frame_now();
  // Kept in 8 bits, so the sum wraps: tag 5 becomes 205 and tag 60 becomes 4.
  g_dirty_ram_insn_log.tag = (uint8_t)(tag + 200u);
}

// Freezes the log at the nth pass over the watched address, in any segment; with an n of 3 the
// first two passes only count. An address of 0 switches it off. The count is not reset here, so it
// has to be cleared before a new watch is to start from 1.
void dirty_ram_insn_freeze_note(uint32_t addr) {
  const uint32_t want = g_insn_freeze_addr & 0x1FFFFFFFu;
  if (want == 0 || (addr & 0x1FFFFFFFu) != want) return;
  // The count is compared after it moves, so an n of 0 (or a negative one) never matches.
  const uint32_t count = ++g_insn_freeze_count;
  if ((int32_t)g_insn_freeze_nth > 0 && count == g_insn_freeze_nth) g_insn_log_frozen = 1;
}

// ---- Block and flow logs, watches ----

DirtyBlockLog g_dirty_ram_block_log;
uint64_t g_dirty_ram_block_log_seq = 0;
DirtyFlowLog g_dirty_ram_flow_log;
uint64_t g_dirty_ram_flow_log_seq = 0;

uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0;
uint32_t g_insn_freeze_on_target = 0;
uint32_t g_freeze_snap_valid = 0, g_freeze_snap_pc = 0, g_freeze_snap_insn = 0,
         g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32];
uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
uint32_t g_s3_smear_valid = 0, g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0,
         g_s3_smear_new = 0, g_s3_smear_tgt = 0, g_s3_smear_frame = 0;
uint32_t g_ra_load_watch = 0;
uint32_t g_ra_load_snap_valid = 0, g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0,
         g_ra_load_snap_before_ra = 0, g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32];
