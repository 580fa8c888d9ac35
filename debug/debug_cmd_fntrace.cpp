// Debug commands: function traces. The function-entry trace and its arm list belong to the
// dispatcher (runtime/fntrace.h); these commands arm it and read its ring. The server's own
// entry and exit rings with their address filter have no recorder in this program, so their
// dumps answer with empty lists and zero totals.
#include <stdlib.h>
#include <string.h>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_fntrace_state.h"
#include "runtime/fntrace.h"

// Serves two separate function traces. The fntrace commands arm, clear and list the dispatcher's
// ring, which lives outside this code and is read through g_fntrace_seq and g_fntrace_ring. The fn
// commands work on two stores held here, for entries and exits, and on an address filter with an
// on/off flag. debug_cmd_fntrace_start has to run first: it allocates both stores, and until then
// their dump commands answer with an error. It also applies the arm list and the filter given in
// the environment.
DebugRingStore s_fn_entry = {nullptr, DEBUG_FN_RING_SIZE, 72, 0};
DebugRingStore s_fn_exit = {nullptr, DEBUG_FN_RING_SIZE, 40, 0};
// The default bounds span the whole address space. They are kept apart from the active flag, so
// switching the filter off doesn't lose them.
uint32_t s_fn_trace_filter_lo = 0;
uint32_t s_fn_trace_filter_hi = 0xFFFFFFFFu;
uint8_t s_fn_trace_active = 0;

namespace {

constexpr size_t k_dump_bytes = 4u << 20;
// 1280 bytes short of the 4 MiB buffer, which is room for one more entry and the closing text.
constexpr size_t k_dump_stop = 4193024;  // no entry starts past this much text

// A number as seq_lo and seq_hi are written (json_get_str, then base 0) -> false when absent.
bool get_seq(const char* line, const char* key, uint64_t* out) {
  // Base 0 takes decimal, 0x hex and, after a leading 0, octal, so "010" is 8. Text that isn't a
  // number gives 0 and still counts as present. When the key is absent, *out keeps the caller's
  // default.
  char text[32];
  if (!json_get_str(line, key, text, sizeof text)) return false;
  *out = strtoull(text, nullptr, 0);
  return true;
}

// The keys of fn_entry_dump and fn_exit_dump.
void fn_dump_parse(const char* line, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                   uint32_t* addr_hi, int* count) {
  *seq_lo = *seq_hi = 0;
  *addr_lo = 0;
  *addr_hi = 0xFFFFFFFFu;
  // The results are ignored on purpose: a missing key leaves the default set above.
  get_seq(line, "seq_lo", seq_lo);
  get_seq(line, "seq_hi", seq_hi);
  json_get_hex(line, "addr_lo", addr_lo);
  json_get_hex(line, "addr_hi", addr_hi);
  *count = debug_clamp(json_get_int(line, "count", 256), 1, 2048);
}

void fn_ring_dump(int id, const char* line, const DebugRingStore& r, size_t per_entry) {
  if (!r.records) {
    debug_send_error(id, "not initialized");
    return;
  }
  uint64_t seq_lo, seq_hi;
  uint32_t addr_lo, addr_hi;
  int count;
  fn_dump_parse(line, &seq_lo, &seq_hi, &addr_lo, &addr_hi, &count);
  DebugText t;
  // Sized from the clamped count: the largest entry dump, 2048 entries at 640 bytes, asks for
  // 1310976 bytes.
  char* buf = debug_text_alloc(id, (size_t)count * per_entry + 256, "oom", &t);
  if (!buf) return;
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":0,\"seq_lo\":%llu,\"seq_hi\":0,"
                 "\"entries\":[],\"emitted\":0}",
                 id, (unsigned long long)r.total, (unsigned long long)seq_lo);
  debug_server_send_line(buf);
  free(buf);
}

// PSX_FN_FILTER: "lo,hi" (or '-', ':', ';' between), each base 0; on only when hi > lo.
void filter_from_env(void) {
  const char* v = getenv("PSX_FN_FILTER");
  if (!v || !v[0]) return;
  char* e = nullptr;
  const uint32_t lo = (uint32_t)strtoul(v, &e, 0);
  // strtoul leaves e at the start when it found no digits, which tells a bad value from a real 0.
  if (e == v) return;
  while (*e == ' ' || *e == '\t') ++e;
  // The end of the string is tested first because strchr also finds the terminator, so a lone
  // "0x1000" would otherwise pass as having a separator.
  if (!*e || !strchr(",-:;", *e)) return;
  ++e;
  while (*e == ' ' || *e == '\t') ++e;
  char* end = nullptr;
  const uint32_t hi = (uint32_t)strtoul(e, &end, 0);
  // The filter variables are written after this last test, so a malformed or empty range leaves
  // the defaults whole. In "0x1000-0x2000" the dash was skipped as separator, so the upper bound
  // isn't read as negative.
  if (end == e || hi <= lo) return;
  s_fn_trace_filter_lo = lo;
  s_fn_trace_filter_hi = hi;
  s_fn_trace_active = 1;
}

}  // namespace

void debug_cmd_fntrace_start(void) {
  debug_ring_store_alloc(&s_fn_entry);
  debug_ring_store_alloc(&s_fn_exit);
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
  // The defaults go in before filter_from_env, which writes nothing unless the variable holds a
  // good range.
  s_fn_trace_active = 0;
  s_fn_trace_filter_lo = 0;
  s_fn_trace_filter_hi = 0xFFFFFFFFu;
  filter_from_env();
}

// ---- The function-entry trace ----

// 0 clears the arm list, 0xFFFFFFFF records every dispatch, any other address is armed.
void handle_fntrace_arm(int id, const char* line) {
  uint32_t target = 0;
  if (!json_get_hex(line, "target", &target)) {
    debug_send_error(id, "missing target");
    return;
  }
  fntrace_arm(target);
  // Clearing through target 0 gets the plain ok reply, the same as handle_fntrace_arm_clear.
  if (target == 0) {
    send_ok(id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                        fntrace_arm_count());
}

void handle_fntrace_arm_clear(int id, const char*) {
  fntrace_arm_clear();
  send_ok(id);
}

void handle_fntrace_armed(int id, const char*) {
  DebugText t;
  char* buf = debug_text_alloc(id, 2048, "oom", &t);
  if (!buf) return;
  // Read once, so that the count in the head and the length of the list agree.
  const uint32_t n = fntrace_arm_count();
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
  for (uint32_t i = 0; i < n; ++i)
    debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
  free(buf);
}

void handle_fntrace_clear(int id, const char*) {
  fntrace_clear();
  send_ok(id);
}

// Newest first by default; with seq_lo or seq_hi the records lo..hi-1 oldest first.
void handle_fntrace_dump(int id, const char* line) {
  // The upper bound is exclusive, so a single function needs target_hi above its address.
  uint32_t target_lo = 0, target_hi = 0xFFFFFFFFu;
  json_get_hex(line, "target_lo", &target_lo);
  json_get_hex(line, "target_hi", &target_hi);
  uint64_t seq_lo = 0, seq_hi = 0;
  // The presence of a key picks the mode, not its value: an explicit seq_lo of 0 already switches
  // to oldest first.
  const bool has_lo = get_seq(line, "seq_lo", &seq_lo);
  const bool has_hi = get_seq(line, "seq_hi", &seq_hi);
  const bool range = has_lo || has_hi;
  const int count = debug_clamp(json_get_int(line, "count", 256), 1, (int)FNTRACE_RING_SIZE);
  // One snapshot of the sequence counter serves all the arithmetic below, so the bounds stay
  // consistent with each other.
  const uint64_t total = g_fntrace_seq;
  const uint64_t avail = total < FNTRACE_RING_SIZE ? total : FNTRACE_RING_SIZE;
  uint64_t lo = 0, hi = 0;
  if (range) {
    // An upper bound of 0 or past the end means up to the newest. The lower bound is raised to the
    // oldest record still in the ring. With 100 records in a ring not yet full, seq_lo 90 alone
    // gives lo 90 and hi 100, so ten visits.
    hi = seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
    lo = seq_lo > total - avail ? seq_lo : total - avail;
    // Without this, a seq_lo beyond the end would make the unsigned hi - lo wrap to a huge number
    // of visits. With it the list is empty.
    if (lo > hi) lo = hi;
  }
  DebugText t;
  char* buf = debug_text_alloc(id, k_dump_bytes, "oom", &t);
  if (!buf) return;
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,"
                 "\"seq_hi\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,"
                 "\"entries\":[",
                 id, (unsigned long long)total, (unsigned long long)avail, (unsigned long long)lo,
                 (unsigned long long)hi, target_lo, target_hi, fntrace_arm_count());
  int emitted = 0;
  const uint64_t visits = range ? hi - lo : avail;
  // A null ring gives an empty list rather than an error. count limits the entries written, not
  // the records looked at.
  for (uint64_t k = 0; g_fntrace_ring && k < visits && emitted < count; ++k) {
    // With a total of 100 the default order visits 99, 98 and so on; a range starts at lo and goes
    // up.
    const uint64_t seq = range ? lo + k : total - 1 - k;
    // The mask stands in for a remainder, which works because the ring size must be a power of
    // two.
    const FntraceRecord& r = g_fntrace_ring[seq & (FNTRACE_RING_SIZE - 1)];
    if (r.pc < target_lo || r.pc >= target_hi) continue;
    // Ends the list early but still leaves well-formed JSON. emitted then tells the client how
    // many entries came.
    if (t.len > k_dump_stop) break;
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                   "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\","
                   "\"sp\":\"0x%08X\",\"frame\":%u}",
                   emitted ? "," : "", (unsigned long long)seq, r.pc, r.ra, r.a0, r.a1, r.a2, r.a3,
                   r.s3, r.sp, r.frame);
    ++emitted;
  }
  debug_text_add(&t, "],\"emitted\":%d}\n", emitted);
  debug_server_send_line(buf);
  free(buf);
}

// ---- The server's entry and exit traces and their filter ----

// An absent bound keeps its value.
void handle_fn_filter(int id, const char* line) {
  json_get_hex(line, "lo", &s_fn_trace_filter_lo);
  json_get_hex(line, "hi", &s_fn_trace_filter_hi);
  // Turns the filter on even when the request names no bound, so after fn_disable a bare fn_filter
  // resumes the earlier range.
  s_fn_trace_active = 1;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id,
      s_fn_trace_filter_lo, s_fn_trace_filter_hi, (int)s_fn_trace_active);
}

void handle_fn_disable(int id, const char*) {
  s_fn_trace_active = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void handle_fn_clear(int id, const char*) {
  debug_ring_store_clear(&s_fn_entry);
  debug_ring_store_clear(&s_fn_exit);
  send_ok(id);
}

void handle_fn_stats(int id, const char*) {
  // Totals, capacities and the filter are live values; the remaining counters are written as fixed
  // zeros.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":0,"
      "\"unmatched_returns\":0,\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":%llu,"
      "\"exit_capacity\":%llu,\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,"
      "\"direct_seen\":0,\"direct_no_cpu\":0,\"direct_filtered\":0}\n",
      id, (unsigned long long)s_fn_entry.total, (unsigned long long)s_fn_exit.total,
      (unsigned long long)s_fn_entry.capacity, (unsigned long long)s_fn_exit.capacity,
      s_fn_trace_filter_lo, s_fn_trace_filter_hi, (int)s_fn_trace_active);
}

void handle_fn_entry_dump(int id, const char* line) {
  fn_ring_dump(id, line, s_fn_entry, 640);
}

void handle_fn_exit_dump(int id, const char* line) {
  fn_ring_dump(id, line, s_fn_exit, 512);
}

void handle_fn_entry_tail(int id, const char* line) {
  if (!s_fn_entry.records) {
    debug_send_error(id, "not initialized");
    return;
  }
  // The tail takes no range or address keys, just a count of at most 256, which keeps its buffer
  // to 131328 bytes.
  const int count = debug_clamp(json_get_int(line, "count", 64), 1, 256);
  DebugText t;
  char* buf = debug_text_alloc(id, (size_t)count * 512 + 256, "oom", &t);
  if (!buf) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[],\"emitted\":0}", id,
                 (unsigned long long)s_fn_entry.total);
  debug_server_send_line(buf);
  free(buf);
}
