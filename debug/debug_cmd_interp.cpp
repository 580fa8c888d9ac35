// Debug commands: the interpreter's counters and logs, the data-shard memoiser, the block and
// function lockstep, the crossing probe, and the watches set on interpreted code (break window,
// instruction gate, trace freeze, call/return, s3 and ra). Each reads the interpreter's state
// or sets one of its switches; the interpreter reads them back on the same thread.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_server_state.h"
#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/dirty_ram_interp_diag.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/memory.h"

namespace {

// Keeps the low 29 bits, so mirrored addresses compare equal: 0x80051234 and 0xA0051234 both
// become 0x00051234. In these commands it is applied to the freeze address alone; the other
// windows and targets are stored as the client gave them.
constexpr uint32_t k_phys_mask = 0x1FFFFFFFu;

// Indexed by MIPS register number, so the order must match the snapshot arrays: index 29 is sp and
// index 31 is ra. The names also become the JSON keys of every register snapshot.
const char* const k_reg_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
                                     "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7",
                                     "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                                     "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// ,"regs":{"zero":"0x..",...} of a register snapshot.
void add_regs(DebugText* t, const uint32_t regs[32]) {
  // The text starts with a comma, so the caller must already have written at least one member of
  // the object it is filling.
  debug_text_add(t, ",\"regs\":{");
  for (int i = 0; i < 32; ++i)
    debug_text_add(t, "%s\"%s\":\"0x%08X\"", i ? "," : "", k_reg_names[i], regs[i]);
  debug_text_add(t, "}");
}

// An address key, or `def` when it is absent.
uint32_t hex_key(const char* line, const char* key, uint32_t def) {
  // The result of json_get_hex is ignored on purpose: v already holds the default, and that value
  // survives when the key is absent.
  uint32_t v = def;
  json_get_hex(line, key, &v);
  return v;
}

// ,"key":[16 words of a bitmap]; a text near the end of its buffer stops the list early.
void add_words(DebugText* t, const char* key, uint32_t (*word)(uint32_t)) {
  debug_text_add(t, ",\"%s\":[", key);
  // The limit belongs to the 32768-byte buffer of handle_dirty_ram_stats, the caller of this
  // helper: 32703 leaves 65 bytes, while one more word takes at most 13. A list cut short still
  // gets its closing bracket, so the reader must not count on 16 words.
  for (uint32_t i = 0; i < 16 && t->len <= 32703; ++i)
    debug_text_add(t, "%s\"0x%08X\"", i ? "," : "", word(i));
  debug_text_add(t, "]");
}

// A one-line log reply in a heap buffer of `size` bytes, begun with the log's count and the
// range asked for under its key names ("<prefix>_lo", "<prefix>_hi"), the entries array opened;
// null after the "oom" reply. `extra` goes between the range and the entries.
char* log_begin(int id, size_t size, DebugText* t, uint64_t total, const char* prefix, uint32_t lo,
                uint32_t hi, const char* extra = "") {
  // On success the buffer belongs to the caller through t->buf, and finish_log frees it. On null
  // the error reply has already gone out, so the caller must just return without sending another.
  char* b = (char*)malloc(size);
  if (!b) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    return nullptr;
  }
  debug_text_init(t, b, size);
  // "total" counts every record ever logged, but these logs hold just the latest one, which is why
  // "available" is 1 or 0. The object and its entries array stay open here; finish_log closes
  // both.
  debug_text_add(t,
                 "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"%s_lo\":\"0x%08X\","
                 "\"%s_hi\":\"0x%08X\"%s,\"entries\":[",
                 id, (unsigned long long)total, total ? 1 : 0, prefix, lo, prefix, hi, extra);
  return b;
}

// Counterpart of log_begin: closes the array and object, sends the line, then frees the buffer. It
// must run exactly once for each successful log_begin, and the text must not be touched
// afterwards.
void finish_log(DebugText* t, int emitted) {
  debug_text_add(t, "],\"emitted\":%d}\n", emitted);
  debug_server_send_line(t->buf);
  free(t->buf);
}

// The instruction log keeps the marker's fields: its pc in `kind`, its target in `value` and
// its transfer code in `tag`; the registers a full record would hold are 0.
void insn_record(DebugText* t, const DirtyInsnLog& r, bool with_task) {
  // The "insn" and "next_pc" members are literal zeros in the format, so a reader must not take
  // them for a fetched instruction or a real successor.
  debug_text_add(t,
                 "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x00000000\",\"next_pc\":\"0x00000000\","
                 "\"target\":\"0x%08X\"",
                 (unsigned long long)r.seq, r.kind, r.value);
  static const char* const k_zero_fields[] = {"before_s0", "after_s0", "sp", "ra", "v0", "v1",
                                              "a0",        "a1",       "a2", "a3", "t0", "t1",
                                              "t2"};
  for (const char* f : k_zero_fields) debug_text_add(t, ",\"%s\":\"0x00000000\"", f);
  // The live reply asks for these extra zero members and the file dump leaves them out, so the two
  // outputs differ in shape although they come from the same record.
  if (with_task) {
    static const char* const k_task_fields[] = {"at",       "k0",        "k1",       "current_tcb",
                                                "task_ptr", "task_mode", "task_submode"};
    for (const char* f : k_task_fields) debug_text_add(t, ",\"%s\":\"0x00000000\"", f);
  }
  debug_text_add(t, ",\"frame\":%u,\"transferred\":%u}", r.frame, (unsigned)r.tag);
}

// Record layout for the dump file. It carries the same members as the reply of
// handle_dirty_block_log, but "sp" comes after "t2" here and before "t0" there, so the two formats
// are not interchangeable text.
void block_record_file(DebugText* t, const DirtyBlockLog& r) {
  debug_text_add(t,
                 "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                 "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
                 "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                 (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1,
                 r.t2, r.sp, r.frame);
}

// Writes "[", the record (when there is one) and "]\n" to the client's file, replacing it only
// once the whole text is written.
void dump_file(int id, const char* line, const char* default_path, bool have,
               void (*record)(DebugText*)) {
  char path[512];
  // The default name is put in first, so it stays in force when the client sends no "path".
  snprintf(path, sizeof path, "%s", default_path);
  json_get_str(line, "path", path, sizeof path);
  // A fixed buffer is enough because at most one record is written. With no record the file still
  // becomes a valid empty array, "[]", and the reply reports 0 entries.
  char text[2048];
  DebugText t;
  debug_text_init(&t, text, sizeof text);
  debug_text_add(&t, "[");
  if (have) record(&t);
  debug_text_add(&t, "]\n");
  const int r = debug_write_file(path, t.buf, t.len);
  if (r != DEBUG_WRITE_OK) {
    // Every reply of the family ends with its own line feed, the refusal too.
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id,
                          r == DEBUG_WRITE_OUTSIDE       ? k_debug_path_error
                          : r == DEBUG_WRITE_OPEN_FAILED ? "open failed"
                                                         : "write failed");
    return;
  }
  char esc[sizeof path * 6];
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id,
                        json_escape(path, esc, sizeof esc), have ? 1 : 0);
}

// lockstep and lockstep_func: the record-only switch, the frame window, then the first
// divergence as the verifier writes it into `size` bytes.
void lockstep_common(int id, const char* line, const char* key, size_t size,
                     void (*set_record_only)(int), void (*set_window)(uint32_t, uint32_t),
                     size_t (*json)(char*, size_t)) {
  // -1 stands for an absent key, which lets 0 be a real value for all three settings. Negative
  // values sent by the client are therefore ignored as well.
  const int lo = json_get_int(line, "lo", -1);
  const int hi = json_get_int(line, "hi", -1);
  const int record_only = json_get_int(line, "record_only", -1);
  if (record_only >= 0) set_record_only(record_only);
  // The window changes only when both ends are given; a lone "lo" or "hi" is dropped without an
  // error. Both settings are applied before the report is fetched below.
  if (lo >= 0 && hi >= 0) set_window((uint32_t)lo, (uint32_t)hi);
  // Shared by both lockstep commands and kept off the stack. The first byte is cleared on each
  // call so that a verifier that writes nothing cannot make the previous report go out again.
  static char buf[8192];
  buf[0] = 0;
  // The requested size is capped at the real buffer: lockstep asks for 4096 bytes and
  // lockstep_func for the full 8192.
  json(buf, size < sizeof buf ? size : sizeof buf);
  // The report is inserted unquoted as a JSON value, so an empty one must become "{}" or the reply
  // would not parse.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, buf[0] ? buf : "{}");
}

}  // namespace

// ---- Memoisation, lockstep and crossing probe ----

void handle_data_shards(int id, const char* line) {
  const int enable = json_get_int(line, "enable", -1);
  // Values other than 0 and 1, and a missing key, leave the switch alone, which makes the bare
  // command a plain query.
  if (enable == 0 || enable == 1) ds_set_enabled(enable);
  char stats[1024];
  stats[0] = 0;
  ds_stats_json(stats, sizeof stats);
  // The statistics are a run of members without braces, not an object of their own. The comma is
  // added only when there is text, since a trailing one would break the JSON.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

void handle_lockstep(int id, const char* line) {
  lockstep_common(id, line, "lockstep", 4096, ls_set_record_only, ls_set_window,
                  ls_get_diverge_json);
}

void handle_lockstep_func(int id, const char* line) {
  lockstep_common(id, line, "lockstep_func", 8192, ls_func_set_record_only, ls_func_set_window,
                  ls_get_func_json);
}

void handle_xprobe(int id, const char*) {
  static char probe[56000];
  // Clearing the first byte lets an unwritten report show as "{}" instead of repeating what an
  // earlier call left in the static buffer.
  probe[0] = 0;
  dirty_ram_xprobe_json(probe, sizeof probe);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, probe[0] ? probe : "{}");
}

// This command has no query form: missing keys become 0 and are passed on, so a bare call still
// arms the probe, with three zeros.
void handle_xprobe_arm(int id, const char* line) {
  const int frame_trip = json_get_int(line, "frame_trip", 0);
  const int stk_kb = json_get_int(line, "stk_kb", 0);
  const int warmup = json_get_int(line, "warmup", 0);
  dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id,
                        frame_trip, stk_kb, warmup);
}

void handle_xprobe_watch(int id, const char* line) {
  char targets[512];
  // Without "targets" the list is left as it is and merely reported. The count is read after the
  // change, so the reply shows the new list.
  if (json_get_str(line, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
  const uint32_t n = dirty_ram_xprobe_watch_count();
  char list[768];
  DebugText t;
  debug_text_init(&t, list, sizeof list);
  // Each entry takes 13 characters with its comma, so stopping at 744 leaves room for the last one
  // plus the terminator in 768 bytes. That allows up to 58 addresses: 57 take 740 characters and
  // the 58th brings the text to 753. "count" still gives the full number, so it can exceed the
  // length of the list.
  for (uint32_t i = 0; i < n && t.len < 744; ++i) {
    uint32_t v = 0;
    if (dirty_ram_xprobe_watch_get(i, &v)) debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", v);
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"count\":%u,\"watching\":[%s]%s}", id, n, list,
      n ? ""
        : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of "
          "what the game calls; pass targets=0x... to watch\"");
}

// ---- Interpreter counters and logs ----

void handle_dirty_ram_stats(int id, const char*) {
  static char text[32768];
  DebugText t;
  debug_text_init(&t, text, sizeof text);
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,"
                 "\"guard_yields\":%llu,\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\","
                 "\"per_pc\":[",
                 id, (unsigned long long)g_dirty_ram_blocks_run,
                 (unsigned long long)g_dirty_ram_insns_run, (unsigned long long)g_dirty_ram_aborts,
                 (unsigned long long)g_dirty_ram_guard_yields,
                 (unsigned long long)g_dirty_ram_native_handoffs, dirty_ram_get_bitmap());
  bool first = true;
  // Stopping at 30719 keeps about 2 KB of the buffer for what must follow the table: three bitmaps
  // of roughly 200 characters each and the text counters. A full table is thus cut short while the
  // reply stays valid JSON.
  for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE && t.len <= 30719; ++i) {
    const DirtyRamPcEntry& e = g_dirty_ram_pc_table[i];
    // Unused slots may lie between used ones, so they are skipped and the scan goes on.
    if (e.phys == 0 || e.entries == 0) continue;
    // The JSON names do not match the fields: "hits" is e.entries, and "entries" is e.new_entries.
    debug_text_add(&t, "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu}",
                   first ? "" : ",", e.phys, (unsigned long long)e.entries,
                   (unsigned long long)e.insns, (unsigned long long)e.new_entries);
    // A flag is needed for the comma because the loop index also counts skipped slots.
    first = false;
  }
  debug_text_add(&t, "]");
  add_words(&t, "dirty_bitmap_words", dirty_ram_get_bitmap_word);
  uint64_t mismatches = 0;
  uint32_t last[5] = {};
  // Fills the five details of the last mismatch in the order in which they are printed below:
  // range, length, mismatch address, live value and reference value.
  dirty_ram_text_exact_mismatch_stats(&mismatches, last);
  debug_text_add(&t,
                 ",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,"
                 "\"text_exact_mismatches\":%llu,\"text_exact_last_range\":\"0x%08X\","
                 "\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
                 "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u",
                 (unsigned long long)dirty_ram_text_native_blocked(),
                 dirty_ram_text_diverged_pages(), (unsigned long long)mismatches, last[0], last[1],
                 last[2], last[3], last[4]);
  add_words(&t, "text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word);
  add_words(&t, "text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word);
  debug_text_add(&t, "}\n");
  debug_server_send_line(text);
}

void handle_dirty_ram_unsupported(int id, const char*) {
  char reason[512];
  // The reason is a null pointer until one is recorded, which would be invalid for %s, so it is
  // shown as an empty string. Escaping keeps quotes in the text from ending the JSON string early.
  json_escape(g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "",
              reason, sizeof reason);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\","
      "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\","
      "\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
      id, (unsigned long long)g_dirty_ram_aborts,
      (unsigned long long)g_dirty_ram_unsupported_midblock, g_dirty_ram_last_unsupported_entry,
      g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp,
      g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc,
      g_dirty_ram_last_unsupported_insn, reason);
}

// The range is half open: with target_lo=0x80010000 and target_hi=0x80020000, a target of
// 0x8001FFFC is shown and 0x80020000 is not. By default nearly everything passes; only 0xFFFFFFFF
// itself falls outside.
void handle_dirty_block_log(int id, const char* line) {
  const uint32_t lo = hex_key(line, "target_lo", 0);
  const uint32_t hi = hex_key(line, "target_hi", 0xFFFFFFFFu);
  const uint64_t total = g_dirty_ram_block_log_seq;
  DebugText t;
  if (!log_begin(id, 4u << 20, &t, total, "target", lo, hi)) return;
  const DirtyBlockLog& r = g_dirty_ram_block_log;
  // The test on total keeps the still-empty record from being shown as a real one before anything
  // is logged. When the filter rejects the record, "total" is nonzero while "emitted" is 0.
  const bool show = total && r.target >= lo && r.target < hi;
  if (show)
    debug_text_add(&t,
                   "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                   "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
                   "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u}",
                   (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0,
                   r.t1, r.t2, r.frame);
  finish_log(&t, show ? 1 : 0);
}

// Same filter and reply frame as handle_dirty_block_log, applied to the latest control transfer.
// The range is matched against the destination, not against the "pc" the transfer came from.
void handle_dirty_flow_log(int id, const char* line) {
  const uint32_t lo = hex_key(line, "target_lo", 0);
  const uint32_t hi = hex_key(line, "target_hi", 0xFFFFFFFFu);
  const uint64_t total = g_dirty_ram_flow_log_seq;
  DebugText t;
  if (!log_begin(id, 2u << 20, &t, total, "target", lo, hi)) return;
  const DirtyFlowLog& r = g_dirty_ram_flow_log;
  const bool show = total && r.target >= lo && r.target < hi;
  if (show)
    debug_text_add(&t,
                   "{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\","
                   "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                   "\"sp\":\"0x%08X\",\"frame\":%u}",
                   (unsigned long long)r.seq, r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp,
                   r.frame);
  finish_log(&t, show ? 1 : 0);
}

void handle_dirty_insn_log(int id, const char* line) {
  const uint32_t lo = hex_key(line, "pc_lo", 0);
  const uint32_t hi = hex_key(line, "pc_hi", 0xFFFFFFFFu);
  const int changed_only = json_get_int(line, "changed_only", 0);
  const uint64_t total = g_dirty_ram_insn_log_seq;
  char extra[32];
  // The flag is echoed between the range and the entries, so it needs its own leading comma. The
  // longest int gives 27 characters, which fits in 32 bytes.
  snprintf(extra, sizeof extra, ",\"changed_only\":%d", changed_only);
  DebugText t;
  if (!log_begin(id, 16u << 20, &t, total, "pc", lo, hi, extra)) return;
  // The range is tested against r.kind because that field holds the marker's pc.
  const DirtyInsnLog& r = g_dirty_ram_insn_log;
  // s0 before and after are not kept, so they never differ.
  const bool show = total && r.kind >= lo && r.kind < hi && !changed_only;
  if (show) insn_record(&t, r, true);
  finish_log(&t, show ? 1 : 0);
}

// Takes no range: whatever record is latest goes to the file. The lambda captures nothing, as it
// must to convert to the plain function pointer dump_file takes, and so it reads the global log
// itself.
void handle_dirty_insn_dump_file(int id, const char* line) {
  dump_file(id, line, "dirty_insn_log.json", g_dirty_ram_insn_log_seq != 0,
            [](DebugText* t) { insn_record(t, g_dirty_ram_insn_log, false); });
}

void handle_dirty_block_dump_file(int id, const char* line) {
  dump_file(id, line, "dirty_block_log.json", g_dirty_ram_block_log_seq != 0,
            [](DebugText* t) { block_record_file(t, g_dirty_ram_block_log); });
}

// ---- Watches ----

void handle_dirty_break_range(int id, const char* line) {
  // All checks come before the first assignment, so a refused request leaves an earlier window and
  // its last hit untouched.
  uint32_t lo = 0, hi = 0;
  if (!json_get_hex(line, "lo", &lo)) {
    debug_send_error(id, "missing lo");
    return;
  }
  if (!json_get_hex(line, "hi", &hi)) {
    debug_send_error(id, "missing hi");
    return;
  }
  // Equal bounds are refused too, as they would describe an empty window. Stopping the watch is
  // the job of handle_dirty_break_clear.
  if (lo >= hi) {
    debug_send_error(id, "invalid range");
    return;
  }
  s_dirty_break_lo = lo;
  s_dirty_break_hi = hi;
  // The previous hit is forgotten; the count of hits stays.
  s_dirty_break_target = s_dirty_break_ra = s_dirty_break_sp = s_dirty_break_frame = 0;
  s_dirty_break_a0 = s_dirty_break_a1 = s_dirty_break_a2 = s_dirty_break_a3 = 0;
  // Raised last, once the new window is in place and the old hit is wiped.
  s_dirty_break_active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}",
                        id, lo, hi);
}

void handle_dirty_break_clear(int id, const char*) {
  // Lowers the flag alone. The window, the last hit and the count stay readable through
  // handle_dirty_break_state.
  s_dirty_break_active = 0;
  send_ok(id);
}

void handle_dirty_break_state(int id, const char*) {
  // "paused" is a fixed false in the format; no state stands behind it.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
      "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
      id, s_dirty_break_active ? "true" : "false", s_dirty_break_lo, s_dirty_break_hi,
      (unsigned long long)s_dirty_break_hits, s_dirty_break_target, s_dirty_break_ra,
      s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp,
      s_dirty_break_frame);
}

void handle_dirty_insn_gate(int id, const char* line) {
  // Each bound is updated on its own and a missing key keeps the old value, so a bare call reads
  // the gate. The order of the bounds is not checked.
  json_get_hex(line, "lo", &g_insn_gate_lo);
  json_get_hex(line, "hi", &g_insn_gate_hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n",
                        id, g_insn_gate_lo, g_insn_gate_hi);
}

void handle_insn_freeze(int id, const char* line) {
  uint32_t addr = 0;
  // Without "addr" the earlier address stays in force. The reply shows the masked form, so a
  // client that sends 0x80051234 reads back 0x00051234.
  if (json_get_hex(line, "addr", &addr)) g_insn_freeze_addr = addr & k_phys_mask;
  // Unlike the address, this falls back to 1 on every call that omits it, so an earlier "nth" is
  // not remembered.
  g_insn_freeze_nth = (uint32_t)json_get_int(line, "nth", 1);
  // Every call starts the count again and lets the log run, even one without arguments. To look at
  // a freeze without losing it, use handle_insn_freeze_status.
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%d}\n", id,
                        g_insn_freeze_addr, (int32_t)g_insn_freeze_nth);
}

void handle_insn_freeze_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%d,\"count\":%u,\"frozen\":%d,"
      "\"insn_log_seq\":%llu}\n",
      id, g_insn_freeze_addr, (int32_t)g_insn_freeze_nth, g_insn_freeze_count,
      g_insn_log_frozen ? 1 : 0, (unsigned long long)g_dirty_ram_insn_log_seq);
}

void handle_insn_freeze_target(int id, const char* line) {
  json_get_hex(line, "target", &g_insn_freeze_on_target);
  // The frozen flag is shared with handle_insn_freeze, so this call also releases a log frozen by
  // address, though it leaves that command's count as it is. The flag is cleared even when no
  // "target" is sent.
  g_insn_log_frozen = 0;
  // Only the valid mark is dropped. The stored registers keep their old values, so a reader must
  // check "valid" before using a snapshot.
  g_freeze_snap_valid = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id,
                        g_insn_freeze_on_target);
}

void handle_insn_freeze_snapshot(int id, const char*) {
  char text[2048];
  DebugText t;
  debug_text_init(&t, text, sizeof text);
  // "target" is the current setting and not part of the snapshot; the other values are what was
  // stored at the freeze.
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"valid\":%u,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\","
                 "\"tcb\":\"0x%08X\",\"target\":\"0x%08X\"",
                 id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
                 g_insn_freeze_on_target);
  add_regs(&t, g_freeze_snap_gpr);
  debug_text_add(&t, "}\n");
  debug_server_send_line(text);
}

void handle_s3_smear_watch(int id, const char* line) {
  uint32_t lo = 0;
  // Without "lo" nothing changes and the call reports the last capture; "hi" or "excl" sent alone
  // are ignored.
  if (json_get_hex(line, "lo", &lo)) {
    g_s3_smear_lo = lo;
    // A missing "hi" becomes 0, which leaves the window empty. Sending lo=0x80010000 alone
    // therefore switches the watch off, and the reply says "armed":false because lo is not below
    // hi.
    g_s3_smear_hi = hex_key(line, "hi", 0);
    g_s3_smear_excl = hex_key(line, "excl", 0);
    g_s3_smear_valid = 0;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
      "\"valid\":%u,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\","
      "\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\",\"frame\":%u}\n",
      id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
      g_s3_smear_excl, g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old,
      g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

// One command with several forms, told apart by the keys present and tested in this order: disarm,
// arm with both bounds, a nonzero "lo" alone (refused), "lo" of 0 alone (disarm), and otherwise a
// dump of the ring. A lone "hi" ends up in the dump and has no effect.
void handle_callret_watch(int id, const char* line) {
  const auto disarmed = [id](const char* note) {
    g_callret_lo = g_callret_hi = 0;
    // Resetting the sequence also discards the recorded calls as far as the dump is concerned, so
    // a client should read the ring before disarming.
    g_callret_seq = 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"%s%s%s}\n",
        id, note ? ",\"note\":\"" : "", note ? note : "", note ? "\"" : "");
  };
  if (json_get_int(line, "disarm", 0) != 0) {
    disarmed(nullptr);
    return;
  }
  uint32_t lo = 0, hi = 0;
  const bool have_lo = json_get_hex(line, "lo", &lo) != 0;
  const bool have_hi = json_get_hex(line, "hi", &hi) != 0;
  // A new window restarts the recording, so old and new calls never mix in one dump. An empty
  // window is stored as well and empties the dump, but the reply reports it as not armed.
  if (have_lo && have_hi) {
    g_callret_lo = lo;
    g_callret_hi = hi;
    g_callret_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n",
                          id, lo, hi, lo < hi ? "true" : "false",
                          lo < hi ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    return;
  }
  // A nonzero "lo" by itself is ambiguous, so it is refused and both the window and the records
  // survive. The reply carries the window still in force.
  if (have_lo && lo != 0) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
        "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to "
        "stop; window left unchanged\"}\n",
        id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
    return;
  }
  if (have_lo) {
    disarmed("disarmed (legacy lo=0 spelling; prefer disarm=true)");
    return;
  }
  const uint64_t total = g_callret_seq;
  // The sequence keeps growing after the ring wraps, so the number of records that can be listed
  // is capped at the ring's size.
  const uint32_t n = total < CALLRET_RING_SIZE ? (uint32_t)total : CALLRET_RING_SIZE;
  // 512 bytes for each record plus 512 for the head and the closing text; with no records the
  // spare part alone holds the reply.
  const size_t size = 512u * n + 512u;
  char* buf = (char*)malloc(size);
  if (!buf) {
    debug_send_error(id, "oom");
    return;
  }
  DebugText t;
  debug_text_init(&t, buf, size);
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                 "\"total\":%llu,\"entries\":[",
                 id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi,
                 (unsigned long long)total);
  // Stops while at least 600 bytes are left for the next record and the closing brackets: the
  // buffer has 512 * n + 512 bytes, and the text must be shorter than 512 * n - 88.
  for (uint32_t i = 0; i < n && t.len + 88 < 512u * n; ++i) {
    // Lists the oldest kept record first. With a ring of 4 and a total of 10, n is 4 and the
    // positions run from 10 - 4 = 6, giving slots 2, 3, 0 and 1.
    const CallRetRecord& r = g_callret_ring[(total - n + i) % CALLRET_RING_SIZE];
    // Keys ending in "_b" come from the plain fields and those ending in "_a" from the ret_
    // fields, so the two sides of one call can be compared within a single entry.
    debug_text_add(&t,
                   "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,"
                   "\"sp_b\":\"0x%08X\",\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\","
                   "\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\",\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\","
                   "\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,\"esc\":%u,"
                   "\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,"
                   "\"last_func\":\"0x%08X\"}",
                   i ? "," : "", (unsigned long long)r.cycle, r.frame, r.call_pc, r.target,
                   r.outcome, r.sp, r.ra, r.s0, r.s3, r.ret_pc, r.ret_ra, r.ret_sp, r.ret_s0,
                   r.ret_s3, r.ret_v0, r.ret_call_bail, r.ret_rfe_pending, r.ret_escape_reason,
                   r.ret_in_exception, r.static_hits, r.blocks, r.exception_entries, r.func_addr);
  }
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
  free(buf);
}

void handle_ra_load_watch(int id, const char* line) {
  uint32_t value = 0;
  // Without "value" the call only reports, so a capture can be read repeatedly. Setting a value,
  // even the same one again, drops the valid mark and with it the earlier capture.
  if (json_get_hex(line, "value", &value)) {
    g_ra_load_watch = value;
    g_ra_load_snap_valid = 0;
  }
  char text[2048];
  DebugText t;
  debug_text_init(&t, text, sizeof text);
  // As long as "valid" is 0, the load fields and the registers below do not belong to the watch
  // value shown; they may be left from an earlier one.
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%u,\"load_pc\":\"0x%08X\","
                 "\"insn\":\"0x%08X\",\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\"",
                 id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc,
                 g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr);
  add_regs(&t, g_ra_load_snap_gpr);
  debug_text_add(&t, "}\n");
  debug_server_send_line(text);
}
