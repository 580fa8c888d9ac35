// The freeze dump and its policy. The dump is built in one static buffer with the signal-safe
// text helpers and written with write(2): it runs from the fatal stop and from the SIGSEGV/SIGABRT
// handler, so it may neither allocate nor use stdio.
#include "debug/freeze_heartbeat.h"

#include <atomic>

#include "debug/debug_server.h"
#include "debug/frame_count.h"
#include "debug/report_text.h"
#include "devices/sio.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

static char s_backend[32] = "psx-runtime";
// 1 while a caller is filling s_dump; the atomic exchange lets one caller in at a time.
static std::atomic<uint64_t> s_dump_in_progress{0};
static uint32_t s_dump_sequence = 0;
// Static because 64 KiB could overrun the stack of a signal handler.
static char s_dump[64 * 1024];
static constexpr uint32_t k_scratch_base = 0x1F800000u;
static constexpr uint32_t k_scratch_bytes = 1024;
static constexpr uint32_t k_ram_bytes = 0x200000u;
static constexpr uint32_t k_wedge_fatal = 4;
// Healthy observations in a row that end an episode. This is a count of calls, not a time, so its
// length depends on how often the policy is asked.
static constexpr uint32_t k_quiet_to_close = 20;
static constexpr uint32_t k_failures_to_disable = 3;

void freeze_heartbeat_start(const char* name) {
  if (!name || !name[0]) return;
  size_t i = 0;
  for (; name[i] && i < sizeof(s_backend) - 1; ++i) s_backend[i] = name[i];
  s_backend[i] = 0;
}

// A name that was cut returns 0, and the fatal dump then writes nothing. Backend "psx-runtime",
// epoch 1000 and seq 0 give psx_freeze_dump_psx-runtime_1000_0.json.
int freeze_dump_format_path(char* buf, size_t size, const char* backend, int64_t epoch, uint32_t seq) {
  if (!buf || size == 0 || !backend) return 0;
  ReportText t;
  report_text_init(&t, buf, size);
  report_text_put(&t, "psx_freeze_dump_");
  report_text_put(&t, backend);
  report_text_put(&t, "_");
  report_text_i64(&t, epoch);
  report_text_put(&t, "_");
  report_text_u64(&t, seq);
  report_text_put(&t, ".json");
  return t.full ? 0 : 1;
}

static void hb_append_ram_peek(ReportText* t, uint32_t addr, size_t len) {
  const uint8_t* src;
  // n is the number of bytes that could be supplied, and it is n, not the requested len, that the
  // output reports. src is read only when n is not zero.
  const size_t n = report_guest_bytes(addr, len, &src);
  report_text_put(t, "{\"addr\":");
  report_text_hex32_quoted(t, addr);
  report_text_put(t, ",\"len\":");
  report_text_u64(t, n);
  report_text_put(t, ",\"hex\":\"");
  if (n) report_text_hex_bytes(t, src, n);
  report_text_put(t, "\"}");
}

// This helper and the two after it end their line with a comma, so another member must follow in
// the object.
static void head_u64(ReportText* t, const char* key, uint64_t v) {
  report_text_put(t, "  \"");
  report_text_put(t, key);
  report_text_put(t, "\":");
  report_text_u64(t, v);
  report_text_put(t, ",\n");
}

static void head_i64(ReportText* t, const char* key, int64_t v) {
  report_text_put(t, "  \"");
  report_text_put(t, key);
  report_text_put(t, "\":");
  report_text_i64(t, v);
  report_text_put(t, ",\n");
}

static void head_hex(ReportText* t, const char* key, uint32_t v) {
  report_text_put(t, "  \"");
  report_text_put(t, key);
  report_text_put(t, "\":");
  report_text_hex32_quoted(t, v);
  report_text_put(t, ",\n");
}

static void registers(ReportText* t) {
  static const CPUState k_zero = {};
  // Without a CPU state the registers print as zeros, so the object keeps the same members either
  // way.
  const CPUState* c = debug_cpu_ptr ? debug_cpu_ptr : &k_zero;
  report_text_put(t, "  \"cpu\":{\"pc\":");
  report_text_hex32_quoted(t, c->pc);
  report_text_put(t, ",\"hi\":");
  report_text_hex32_quoted(t, c->hi);
  report_text_put(t, ",\"lo\":");
  report_text_hex32_quoted(t, c->lo);
  report_text_put(t, ",\"sr\":");
  report_text_hex32_quoted(t, c->cop0[12]);
  report_text_put(t, ",\"cause\":");
  report_text_hex32_quoted(t, c->cop0[13]);
  report_text_put(t, ",\"epc\":");
  report_text_hex32_quoted(t, c->cop0[14]);
  report_text_put(t, ",\"iec\":");
  // Bit 0 of the status register is the current interrupt enable; bit 10, printed next, is the
  // mask bit of the hardware interrupt line.
  report_text_u64(t, c->cop0[12] & 1u);
  report_text_put(t, ",\"im2\":");
  report_text_u64(t, (c->cop0[12] >> 10) & 1u);
  report_text_put(t, ",\"gpr\":[");
  for (int i = 0; i < 32; ++i) {
    if (i) report_text_put(t, ",");
    report_text_hex32_quoted(t, c->gpr[i]);
  }
  report_text_put(t, "]},\n  \"scratchpad\":\"");
  const uint8_t* sp = memory_get_scratchpad_ptr();
  if (sp) report_text_hex_bytes(t, sp, k_scratch_bytes);
  report_text_put(t, "\",\n  \"ram_peeks\":{\"ra\":");
  // Both addresses are rounded down to a word. The peeks start a little before them, 32 bytes for
  // ra and 16 for s0, to show what lies on both sides; the comparisons below keep a small address
  // from wrapping below zero.
  const uint32_t ra = c->gpr[31] & ~3u, s0 = c->gpr[16] & ~3u;
  hb_append_ram_peek(t, ra >= 32 ? ra - 32 : ra, 64);
  report_text_put(t, ",\"s0\":");
  hb_append_ram_peek(t, s0 >= 16 ? s0 - 16 : s0, 48);
  report_text_put(t, ",\"jal_target\":");
  uint32_t target = 0;
  // A MIPS call returns past its delay slot, so the jump itself sits at ra - 8. Its word is put
  // together from little-endian bytes, and opcodes 2 (J) and 3 (JAL) carry a word index in the low
  // 26 bits. For 0x0C005000 at 0x80010000 the target is 0x80000000 + 0x5000 * 4 = 0x80014000. A
  // call through a register leaves target 0.
  if (c->gpr[31] >= 8) {
    const uint32_t at = ra - 8;
    const uint8_t* p;
    if (report_guest_bytes(at, 4, &p) == 4) {
      const uint32_t w = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
      if ((w >> 26) == 2 || (w >> 26) == 3) target = (at & 0xF0000000u) + (w & 0x03FFFFFFu) * 4;
    }
  }
  // With no target found the peek asks for zero bytes, but the member is still written.
  hb_append_ram_peek(t, target, target ? 64 : 0);
  report_text_put(t, ",\"overlay_80165000\":");
  hb_append_ram_peek(t, 0x80165000u, 64);
  report_text_put(t, "}");
}

void freeze_heartbeat_fatal_dump(const char*) {
  static bool s_fatal_dumped = false;
  if (s_fatal_dumped) return;
  // Set before any other work, so a crash inside the dump that comes back here through the signal
  // handler returns at once instead of recursing.
  s_fatal_dumped = true;
  // Everything is gathered before the first byte is written.
  uint64_t checks = 0, exc_entries = 0, exc_blocks = 0;
  uint32_t dispatches = 0, in_exc = 0;
  psx_get_freeze_diag(&checks, &dispatches, &in_exc, nullptr, &exc_entries, &exc_blocks);
  const int64_t epoch = report_text_now();
  const uint64_t frames = s_frame_count;
  const uint64_t cycles = psx_get_cycle_count();
  const uint32_t func = g_debug_current_func_addr, store_pc = g_debug_last_store_pc;
  const uint32_t istat = i_stat, imask = i_mask;
  const uint64_t tx_writes = sio_get_tx_writes();
  // A second caller must not touch s_dump while the first is still filling it.
  if (s_dump_in_progress.exchange(1) != 0) return;

  char path[128];
  if (freeze_dump_format_path(path, sizeof(path), s_backend, epoch, s_dump_sequence++)) {
    ReportText t;
    report_text_init(&t, s_dump, sizeof(s_dump));
    report_text_put(&t, "{\n  \"backend\":\"");
    report_text_escaped(&t, s_backend, sizeof(s_backend));
    report_text_put(&t, "\",\n  \"wall_clock_epoch\":");
    report_text_i64(&t, epoch);
    report_text_put(&t, ",\n");
    head_u64(&t, "frame_count", frames);
    head_u64(&t, "psx_cycle_count", cycles);
    head_hex(&t, "current_func", func);
    head_hex(&t, "last_store_pc", store_pc);
    head_u64(&t, "total_checks", checks);
    head_u64(&t, "dispatch_count", dispatches);
    head_i64(&t, "in_exception", in_exc);
    head_u64(&t, "exception_entries", exc_entries);
    head_u64(&t, "exception_reentry_blocks", exc_blocks);
    head_hex(&t, "i_stat", istat);
    head_hex(&t, "i_mask", imask);
    head_i64(&t, "tx_writes", (int64_t)tx_writes);
    head_u64(&t, "dirty_ram_blocks", g_dirty_ram_blocks_run);
    head_u64(&t, "dirty_ram_insns", g_dirty_ram_insns_run);
    head_u64(&t, "dirty_pump_max_gap_insns", g_dirty_pump_max_gap_insns);
    head_u64(&t, "dirty_pump_count", g_dirty_pump_count);
    head_u64(&t, "tcp_send_stall_ms", debug_server_get_tcp_stall_ms());
    head_u64(&t, "tcp_clients_dropped", debug_server_get_tcp_drops());
    head_u64(&t, "wedge_kind", k_wedge_fatal);
    report_text_put(&t, "  \"wedge_kind_name\":\"fatal\",\n");
    report_text_put(&t,
                    "  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,"
                    "\"thread\":65536,\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
    report_text_put(&t, "  \"heartbeat_ring\":[\n  ],\n");
    static const char* const k_sections[] = {"wtrace_all", "wtrace", "frame_history", "sio_pc_trace",
                                             "thread_trace", "restore_trace", "fn_entry", "dirty_block"};
    for (const char* s : k_sections) {
      report_text_put(&t, "  \"");
      report_text_put(&t, s);
      report_text_put(&t, "\":[],\n");
    }
    report_text_put(&t, "  \"main_stack\":[]\n,\n");
    // The registers come last because they end without a comma, which lets the closing brace
    // follow.
    registers(&t);
    report_text_put(&t, "\n}\n");
    // A text that overflowed would be broken JSON, so it leaves no file.
    if (!t.full) report_text_write_file(path, s_dump, t.len);
  }
  s_dump_in_progress.store(0);
}

// pending_kind is left alone: an episode can close while the result of its granted dump is still
// awaited.
static void end_episode(FreezeDumpPolicy* p) {
  p->quiet_observations = 0;
  p->episode_kind = 0;
  p->episode_active = 0;
}

static int grant_a(FreezeDumpPolicy* p) {
  if (p->disabled_a) {
    ++p->triggers_suppressed;
    return 0;
  }
  // Remembers the class of the grant, which freeze_dump_policy_record_result needs to credit the
  // outcome.
  p->pending_kind = 1;
  return 1;
}

// Grants at most one dump when an episode opens, and one more if a class B episode later turns
// into class A. An inhibited call changes nothing, not even the quiet count.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int inhibit) {
  if (!p || inhibit) return 0;
  if (kind == 0) {
    if (p->episode_active && ++p->quiet_observations >= k_quiet_to_close) end_episode(p);
    return 0;
  }
  // Kind 4 and unknown kinds leave before the quiet count is reset, so they neither open nor
  // prolong an episode.
  if (kind != 1 && kind != 2 && kind != 3 && kind != 5) return 0;
  p->quiet_observations = 0;
  if (!p->episode_active) {
    p->episode_active = 1;
    p->episode_kind = kind;
    if (kind == 1) return grant_a(p);
    if (p->disabled_b) {
      // The episode stays open although nothing is granted, so a lasting wedge adds one suppressed
      // trigger instead of one per observation.
      ++p->triggers_suppressed;
      return 0;
    }
    p->pending_kind = kind;
    return 1;
  }
  // Inside an open episode only the step from class B to class A matters. After 2, 2, 1, 1 the
  // first 2 and the first 1 ask for a dump and the repeats return 0.
  if (kind != 1 || p->episode_kind == 1) return 0;
  p->episode_kind = 1;
  return grant_a(p);
}

// Does nothing unless a grant is pending, so a result reported twice counts once. One success
// disables its class for good, as no code here clears the flag.
void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int success) {
  if (!p || !p->pending_kind) return;
  const bool class_a = p->pending_kind == 1;
  if (success) {
    (class_a ? p->disabled_a : p->disabled_b) = 1;
    ++p->dumps_written;
  } else {
    ++p->dumps_failed;
    uint32_t& failures = class_a ? p->failures_a : p->failures_b;
    // Failures add up across episodes; the third one in a class disables that class.
    if (++failures >= k_failures_to_disable) (class_a ? p->disabled_a : p->disabled_b) = 1;
    // An open episode would swallow further observations of the same kind. Closing it lets the
    // next one open a new episode and ask for another try.
    end_episode(p);
  }
  p->pending_kind = 0;
}
