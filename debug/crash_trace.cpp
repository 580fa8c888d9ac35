// The crash report and the fatal stop. The report is gathered into one static buffer and written
// with a single file write; every step uses only signal-safe calls (no stdio, no allocation, no
// time-zone code), because the SIGSEGV/SIGABRT handler builds it on the faulting thread, possibly
// on a broken heap and always on the alternate signal stack. Each member is appended whole or not
// at all, and the closing brace has room kept for it, so the file is valid JSON however full.
#include "debug/crash_trace.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "debug/debug_server.h"
#include "debug/frame_count.h"
#include "debug/freeze_heartbeat.h"
#include "debug/report_text.h"
#include "host/stack_profile.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/dirty_ram_interp_diag.h"
#include "runtime/memory.h"
#include "runtime/psx_dispatch.h"

const char* g_psx_fatal_reason = nullptr;
uint32_t g_psx_recent_fn[64];
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;

static const char* s_exit_origin = "unknown";
static constexpr size_t k_report_bytes = 8u << 20;
static char s_report[k_report_bytes];
static constexpr size_t k_close_reserve = 4;  // "\n}\n" and the NUL
static constexpr size_t k_reason_bytes = 383;
static constexpr uint32_t k_scratch_base = 0x1F800000u;
static constexpr uint32_t k_scratch_bytes = 1024;
static constexpr uint32_t k_ram_bytes = 0x200000u;
static constexpr uint32_t k_overlay_peek = 0x80165000u;
static constexpr uint32_t k_dispatch_tail_max = 256;
static constexpr uint32_t k_unknown_tail_max = 50;
// Texts other modules format for the report; only read outside a signal handler.
static char s_site_piece[8192];
static char s_stack_piece[24576];
static char s_xprobe_piece[1048576];
static char s_ce_piece[49152];
// Set while a crash signal is handled: the report then takes no other module's formatter.
static volatile sig_atomic_t s_in_signal = 0;
static constexpr char k_report_name[] = "psx_last_run_report.json";

uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }

void psx_crash_trace_set_exit_origin(const char* origin) {
  if (origin) s_exit_origin = origin;
}

static void put_peek(ReportText* t, const char* name, uint32_t addr, size_t len, bool comma_first) {
  const uint8_t* src;
  const size_t n = report_guest_bytes(addr, len, &src);
  if (comma_first) report_text_put(t, ",");
  report_text_put(t, "\"");
  report_text_put(t, name);
  report_text_put(t, "\":{\"addr\":");
  report_text_hex32_quoted(t, addr);
  report_text_put(t, ",\"len\":");
  report_text_u64(t, n);
  report_text_put(t, ",\"hex\":\"");
  if (n) report_text_hex_bytes(t, src, n);
  report_text_put(t, "\"}");
}

// The target of the J/JAL eight bytes below a return address, or 0.
static uint32_t call_target(uint32_t ra) {
  if (ra < 8) return 0;
  const uint32_t at = (ra & ~3u) - 8;
  const uint8_t* p;
  if (report_guest_bytes(at, 4, &p) < 4) return 0;
  const uint32_t word = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  const uint32_t op = word >> 26;
  if (op != 2 && op != 3) return 0;
  return (at & 0xF0000000u) + (word & 0x03FFFFFFu) * 4;
}

// Opens a member: ",\n  \"key\": " (the separator comes first, so a dropped member leaves no
// dangling comma). Returns the length to roll back to.
static size_t member(ReportText* t, const char* key) {
  const size_t mark = t->len;
  report_text_put(t, ",\n  \"");
  report_text_put(t, key);
  report_text_put(t, "\": ");
  return mark;
}

static void end_member(ReportText* t, size_t mark) {
  if (!t->full) return;
  t->len = mark;
  t->buf[mark] = 0;
  t->full = false;
}

static void text_member(ReportText* t, const char* key, const char* value) {
  const size_t m = member(t, key);
  report_text_put(t, "\"");
  report_text_escaped(t, value, k_reason_bytes);
  report_text_put(t, "\"");
  end_member(t, m);
}

static void hex_member(ReportText* t, const char* key, uint32_t value) {
  const size_t m = member(t, key);
  report_text_hex32_quoted(t, value);
  end_member(t, m);
}

static void put_cpu(ReportText* t) {
  const size_t m = member(t, "cpu");
  const CPUState* c = debug_cpu_ptr;
  if (!c) {
    report_text_put(t, "null");
    end_member(t, m);
    return;
  }
  static const char* const k_names[] = {"pc", "hi", "lo", "sr", "cause", "epc"};
  const uint32_t vals[] = {c->pc, c->hi, c->lo, c->cop0[12], c->cop0[13], c->cop0[14]};
  report_text_put(t, "{");
  for (int i = 0; i < 6; ++i) {
    report_text_put(t, i ? ",\n    \"" : "\n    \"");
    report_text_put(t, k_names[i]);
    report_text_put(t, "\": ");
    report_text_hex32_quoted(t, vals[i]);
  }
  report_text_put(t, ",\n    \"iec\": ");
  report_text_u64(t, c->cop0[12] & 1u);
  report_text_put(t, ",\n    \"im2\": ");
  report_text_u64(t, (c->cop0[12] >> 10) & 1u);
  report_text_put(t, ",\n    \"gpr\": [");
  for (int i = 0; i < 32; ++i) {
    if (i) report_text_put(t, ",");
    report_text_hex32_quoted(t, c->gpr[i]);
  }
  report_text_put(t, "]\n  }");
  end_member(t, m);
}

static void put_peeks(ReportText* t) {
  const size_t m = member(t, "ram_peeks");
  const CPUState* c = debug_cpu_ptr;
  const uint32_t ra = c ? c->gpr[31] & ~3u : 0;
  const uint32_t s0 = c ? c->gpr[16] & ~3u : 0;
  report_text_put(t, "{");
  put_peek(t, "ra", ra >= 32 ? ra - 32 : ra, 64, false);
  put_peek(t, "s0", s0 >= 16 ? s0 - 16 : s0, 48, true);
  const uint32_t target = c ? call_target(c->gpr[31]) : 0;
  if (target)
    put_peek(t, "jal_target", target, 64, true);
  else
    report_text_put(t, ",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
  put_peek(t, "overlay_80165000", k_overlay_peek, 64, true);
  put_peek(t, "scratchpad", k_scratch_base, k_scratch_bytes, true);
  report_text_put(t, "}");
  end_member(t, m);
}

static void put_recent_fn(ReportText* t) {
  const size_t m = member(t, "recent_fn");
  const uint32_t total = g_psx_recent_fn_i;
  const uint32_t count = total < 64 ? total : 64;
  report_text_put(t, "{\n    \"total\": ");
  report_text_u64(t, total);
  report_text_put(t, ",\n    \"count\": ");
  report_text_u64(t, count);
  report_text_put(t, ",\n    \"addrs\": [");
  for (uint32_t i = 0; i < count; ++i) {
    if (i) report_text_put(t, ",");
    report_text_hex32_quoted(t, g_psx_recent_fn[(total - count + i) & 63]);
  }
  report_text_put(t, "]\n  }");
  end_member(t, m);
}

static void put_dispatch_tail(ReportText* t) {
  const size_t m = member(t, "dispatch_tail");
  const uint64_t total = crash_trace_dispatch_seq_get();
  const uint64_t count = total < k_dispatch_tail_max ? total : k_dispatch_tail_max;
  report_text_put(t, "{\n    \"total\": ");
  report_text_u64(t, total);
  report_text_put(t, ",\n    \"count\": ");
  report_text_u64(t, count);
  report_text_put(t, ",\n    \"addrs\": [");
  for (uint64_t i = 0; i < count; ++i) {
    if (i) report_text_put(t, ",");
    report_text_hex32_quoted(t, crash_trace_dispatch_ring_get((uint32_t)((total - count + i) & 0xFFFF)));
  }
  report_text_put(t, "]\n  }");
  end_member(t, m);
}

static void put_interp_unsupported(ReportText* t) {
  const size_t m = member(t, "interp_unsupported");
  report_text_put(t, "{\n    \"midblock_count\": ");
  report_text_u64(t, g_dirty_ram_unsupported_midblock);
  report_text_put(t, ",\n    \"pc\": ");
  report_text_hex32_quoted(t, g_dirty_ram_last_unsupported_pc);
  report_text_put(t, ",\n    \"insn\": ");
  report_text_hex32_quoted(t, g_dirty_ram_last_unsupported_insn);
  report_text_put(t, ",\n    \"reason\": \"");
  const char* why = g_dirty_ram_last_unsupported_reason;
  report_text_escaped(t, why ? why : "(none)", k_reason_bytes);
  report_text_put(t, "\",\n    \"block_entry\": ");
  report_text_hex32_quoted(t, g_dirty_ram_last_unsupported_entry);
  report_text_put(t, ",\n    \"entry_ra\": ");
  report_text_hex32_quoted(t, g_dirty_ram_last_unsupported_entry_ra);
  report_text_put(t, ",\n    \"entry_sp\": ");
  report_text_hex32_quoted(t, g_dirty_ram_last_unsupported_entry_sp);
  report_text_put(t, ",\n    \"insns_into_block\": ");
  report_text_u64(t, g_dirty_ram_last_unsupported_insns);
  report_text_put(t, "\n  }");
  end_member(t, m);
}

// A piece another module formatted: either members of their own, each ending in ",\n", or one
// object for `key`. Taken only when it came whole.
static void put_piece(ReportText* t, const char* key, char* text, int n, size_t cap) {
  if (n <= 0 || (size_t)n >= cap - 1) return;
  size_t len = (size_t)n;
  if (!key) {
    while (len && (text[len - 1] == '\n' || text[len - 1] == ',')) --len;
    if (!len) return;
  }
  const size_t m = key ? member(t, key) : t->len;
  if (!key) report_text_put(t, ",\n  ");
  text[len] = 0;
  report_text_put(t, text);
  end_member(t, m);
}

static void put_unknown_tail(ReportText* t) {
  const size_t m = member(t, "unknown_dispatch_tail");
  const uint64_t total = crash_trace_unknown_seq_get();
  const uint64_t count = total < k_unknown_tail_max ? total : k_unknown_tail_max;
  report_text_put(t, "{\n    \"total\": ");
  report_text_u64(t, total);
  report_text_put(t, ",\n    \"count\": ");
  report_text_u64(t, count);
  report_text_put(t, ",\n    \"entries\": [");
  const size_t head_len = t->len;
  // A head that did not fit leaves the whole member out (end_member below).
  for (uint64_t i = 0; i < count && !t->full; ++i) {
    UnknownDispatchRecord r;
    crash_trace_unknown_get(&r, total - count + i);
    const size_t entry = t->len;
    report_text_put(t, i ? ",{\"seq\":" : "{\"seq\":");
    report_text_u64(t, r.seq);
    const char* const keys[] = {",\"addr\":", ",\"phys\":", ",\"ra\":", ",\"a0\":", ",\"a1\":"};
    const uint32_t vals[] = {r.addr, r.phys, r.ra, r.a0, r.a1};
    for (int k = 0; k < 5; ++k) {
      report_text_put(t, keys[k]);
      report_text_hex32_quoted(t, vals[k]);
    }
    report_text_put(t, ",\"frame\":");
    report_text_u64(t, r.frame);
    report_text_put(t, "}");
    if (t->full) {
      // The section keeps its total; entries stop where the room ends.
      t->len = entry > head_len ? entry : head_len;
      t->buf[t->len] = 0;
      t->full = false;
      break;
    }
  }
  report_text_put(t, "]\n  }");
  end_member(t, m);
}

size_t crash_trace_format_report(char* buf, size_t cap, const char* reason) {
  if (!buf || cap <= k_close_reserve) return 0;
  ReportText t;
  report_text_init(&t, buf, cap - k_close_reserve);

  // The reason: at most 383 bytes of escaped text; an empty result reads "(unknown)".
  char why[k_reason_bytes + 1];
  ReportText w;
  report_text_init(&w, why, sizeof(why));
  if (reason) report_text_escaped(&w, reason, k_reason_bytes - 1);
  report_text_put(&t, "{\n  \"reason\": \"");
  report_text_put(&t, w.len ? why : "(unknown)");
  report_text_put(&t, "\"");
  if (t.full) {
    buf[0] = 0;
    return 0;
  }
  text_member(&t, "exit_origin", s_exit_origin);
  text_member(&t, "build", "psxtrelvik (" __DATE__ " " __TIME__ ")");
  size_t m = member(&t, "timestamp");
  report_text_put(&t, "\"");
  const int64_t now = report_text_now();
  if (now) report_text_utc(&t, now);
  report_text_put(&t, "\"");
  end_member(&t, m);
  m = member(&t, "frame");
  report_text_u64(&t, s_frame_count);
  end_member(&t, m);
  m = member(&t, "dispatch_depth");
  report_text_i64(&t, g_psx_dispatch_depth);
  end_member(&t, m);
  hex_member(&t, "last_func_addr", g_debug_current_func_addr);
  hex_member(&t, "last_store_pc", g_debug_last_store_pc);
  put_interp_unsupported(&t);
  put_cpu(&t);
  put_peeks(&t);
  hex_member(&t, "recursion_func", g_psx_recursion_func);
  put_recent_fn(&t);
  if (!s_in_signal) {
    put_piece(&t, nullptr, s_site_piece, dirty_ram_re954_json(s_site_piece, sizeof(s_site_piece)),
              sizeof(s_site_piece));
    put_piece(&t, "stack_profile", s_stack_piece,
              stack_profile_json(s_stack_piece, (int)sizeof(s_stack_piece)), sizeof(s_stack_piece));
    put_piece(&t, "xprobe", s_xprobe_piece, dirty_ram_xprobe_json(s_xprobe_piece, sizeof(s_xprobe_piece)),
              sizeof(s_xprobe_piece));
    put_piece(&t, "ce_profile", s_ce_piece, ce_profile_json(s_ce_piece, sizeof(s_ce_piece)),
              sizeof(s_ce_piece));
  }
  put_dispatch_tail(&t);
  put_unknown_tail(&t);

  t.cap += k_close_reserve;
  report_text_put(&t, "\n}\n");
  return t.len;
}

int psx_crash_trace_dump(const char* reason) {
  const size_t n = crash_trace_format_report(s_report, sizeof(s_report), reason);
  if (n == 0) return 0;
  return report_text_write_file(k_report_name, s_report, n);
}

static void say(const char* a, const char* b) {
  for (const char* part : {a, b, "\n"}) {
    size_t n = 0;
    while (part[n]) ++n;
    if (write(2, part, n) < 0) return;
  }
}

// Set by a signal handler or the debug server's quit, read by the main thread.
static std::atomic<int> s_stop_request{0};
static_assert(std::atomic<int>::is_always_lock_free, "set inside a signal handler");

int psx_stop_request(int origin) {
  int none = 0;
  if (s_stop_request.compare_exchange_strong(none, origin)) return 0;
  return none;
}

int psx_stop_pending(void) {
  return s_stop_request.load();
}

void psx_fatal_halt(const char* reason) {
  static bool s_halted = false;
  if (!s_halted) {
    s_halted = true;
    g_psx_fatal_reason = reason ? reason : "(fatal)";
    say("psxtrelvik: crash report: ", g_psx_fatal_reason);
    psx_crash_trace_dump(g_psx_fatal_reason);
    freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
  }
  int listening = 0, port = 0;
  debug_server_get_status(&listening, &port, nullptr);
  fflush(stdout);
  if (!listening) exit(1);
  // The guest never runs again; its rings stay readable through the debug commands until a
  // quit or a signal asks for the end.
  fprintf(stderr,
          "FATAL: %s \u2014 emulation halted; TCP debug server stays live on port %d for "
          "post-mortem ring queries.\n",
          g_psx_fatal_reason, port);
  fflush(stderr);
  for (;;) {
    debug_server_poll();
    if (psx_stop_pending()) {
      debug_server_shutdown();
      fflush(stdout);
      exit(1);
    }
    const timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
}

// SIGSEGV and SIGABRT: a fresh report (also after a fatal stop: the newer one replaces it), the
// freeze dump if none was written yet, then the signal's own default action.
static void crash_signal(int sig) {
  static char s_signal_reason[64];
  ReportText t;
  report_text_init(&t, s_signal_reason, sizeof(s_signal_reason));
  report_text_put(&t, "signal_");
  report_text_i64(&t, sig);
  s_in_signal = 1;
  psx_crash_trace_dump(s_signal_reason);
  if (!g_psx_fatal_reason) g_psx_fatal_reason = s_signal_reason;
  freeze_heartbeat_fatal_dump(s_signal_reason);
  signal(sig, SIG_DFL);
  raise(sig);
}

static void crash_trace_atexit(void) {
  if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit");
}

int crash_trace_install_crash_handlers(void) {
  // The handlers run here, not on the faulting stack: a stack overflow still gets its report.
  static char s_alt_stack[256 * 1024];
  stack_t ss = {};
  ss.ss_sp = s_alt_stack;
  ss.ss_size = sizeof(s_alt_stack);
  sigaltstack(&ss, nullptr);
  static const int k_crash_signals[] = {SIGSEGV, SIGABRT};
  for (int sig : k_crash_signals) {
    struct sigaction sa = {};
    sa.sa_handler = crash_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &sa, nullptr);
  }
  return atexit(crash_trace_atexit);
}
