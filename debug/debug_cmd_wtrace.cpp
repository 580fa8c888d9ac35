// Debug commands: write, read and I/O traces. The commands keep the range tables, clear the
// rings and report on them; the recorders that would fill the rings are the empty write and
// I/O hooks of debug_server.h, so the dumps and statistics answer with what the rings hold:
// nothing. Range bounds are physical addresses (the top three bits cleared).
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_wtrace_state.h"

// Keeps two tables of address ranges and seven ring stores, and answers the commands that edit,
// clear and report them. debug_cmd_wtrace_start has to run first: it allocates the rings and loads
// the starting ranges, and a dump of a ring without records is answered with an error. Adding a
// range goes through arm_range for both tables. Dumps get their buffer from dump_text and hand it
// to send_dump, while statistics are worked out from a ring's total and capacity alone.
const DebugTraceRange k_wtrace_start_ranges[DEBUG_WTRACE_START_RANGES] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954},
    {0x1B6810, 0x1B6830}, {0x7514, 0x7518},   {0x7528, 0x7530},   {0x755A, 0x755C},
    {0x7520, 0x7524},     {0x74A4, 0x74A8},   {0x75C0, 0x75C8},   {0x74B8, 0x74C0},
    {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0}, {0x97420, 0x97430},
    {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

// Only the first s_wtrace_range_count entries are in force; what lies behind them is left over and
// has no meaning.
DebugTraceRange s_wtrace_ranges[DEBUG_WTRACE_MAX_RANGES];
int32_t s_wtrace_range_count = 0;
// This count and the next are set at start and only reported by the statistics; the add and delete
// commands do not change them.
uint8_t s_wtrace_boot_range_count = 0;
uint8_t s_wtrace_trans_range_count = 0;
DebugTraceRange s_mmio_rtrace_ranges[DEBUG_RTRACE_MAX_RANGES];
int32_t s_mmio_rtrace_range_count = 0;

// Each ring starts with null records and a total of 0. The total counts on past the capacity,
// which is what the sequence numbers below are derived from.
DebugRingStore s_wtrace = {nullptr, 262144, 104, 0};
DebugRingStore s_wtrace_boot = {nullptr, 262144, 104, 0};
DebugRingStore s_wtrace_all = {nullptr, 4194304, 32, 0};
DebugRingStore s_wtrace_trans = {nullptr, 1048576, 72, 0};
DebugRingStore s_call_focus = {nullptr, 1048576, 208, 0};
DebugRingStore s_mmio_trace = {nullptr, 262144, 80, 0};
DebugRingStore s_mmio_rtrace = {nullptr, 262144, 80, 0};

namespace {

// Makes the mirrors of an address equal: 0x80079EB0 and 0xA0079EB0 both become 0x00079EB0.
constexpr uint32_t k_phys = 0x1FFFFFFFu;
constexpr size_t k_dump_text_limit = 128u << 20;

// "lo" and "hi" of a range command, masked -> false after answering the missing one.
bool range_bounds(int id, const char* line, uint32_t* lo, uint32_t* hi) {
  // The two bounds are checked in turn and the first one missing ends the request, so the client
  // gets a single error.
  if (!json_get_hex(line, "lo", lo)) {
    debug_send_error(id, "missing lo");
    return false;
  }
  if (!json_get_hex(line, "hi", hi)) {
    debug_send_error(id, "missing hi");
    return false;
  }
  *lo &= k_phys;
  *hi &= k_phys;
  return true;
}

// Appends to the table it is given; table, count and max must belong together. Duplicates are not
// looked for, so the same range sent twice takes two slots.
void arm_range(int id, const char* line, DebugTraceRange* table, int32_t* count, int32_t max) {
  uint32_t lo = 0, hi = 0;
  if (!range_bounds(id, line, &lo, &hi)) return;
  // Tested before the count is raised, so a full table stays unchanged.
  if (*count >= max) {
    debug_send_error(id, "max ranges reached");
    return;
  }
  // The old count is the new slot: with 3 ranges in the table the new one goes to slot 3 and the
  // count becomes 4.
  const int32_t slot = (*count)++;
  table[slot] = DebugTraceRange{lo, hi};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}",
                        id, slot, lo, hi);
}

// Sequence numbers start at 0 and the ring holds the last "capacity" of them. With a capacity of
// 262144 and a total of 262150, the oldest is 6, the newest 262149, and 262144 are available.
uint64_t oldest_seq(const DebugRingStore& r) {
  return r.total > r.capacity ? r.total - r.capacity : 0;
}
uint64_t newest_seq(const DebugRingStore& r) {
  // An empty ring gives 0, the same as a ring with one entry; only the total tells them apart.
  return r.total ? r.total - 1 : 0;
}
uint32_t available(const DebugRingStore& r) {
  return r.total < r.capacity ? (uint32_t)r.total : r.capacity;
}

// Empties the ring only; the range tables stay as they are.
void clear_ring(int id, DebugRingStore* r) {
  debug_ring_store_clear(r);
  send_ok(id);
}

// The reply text of a dump, sized from its "count" -> null after answering the error (the
// ring missing, or no memory for the text).
char* dump_text(int id, const char* line, const DebugRingStore& r, const char* missing, int def,
                int max, size_t per_entry, DebugText* t) {
  // The records are null until start has allocated them, and stay so if that allocation failed.
  if (!r.records) {
    debug_send_error(id, missing);
    return nullptr;
  }
  const int count = debug_clamp(json_get_int(line, "count", def), 1, max);
  // With a count of 256 and 512 bytes an entry this is 131328 bytes; the extra 256 are for the
  // head and tail.
  size_t cap = (size_t)count * per_entry + 256;
  // The largest request, 262144 entries of 512 bytes, is exactly 128 MiB, so with the 256 added it
  // is trimmed back to the limit.
  if (cap > k_dump_text_limit) cap = k_dump_text_limit;
  return debug_text_alloc(id, cap, "oom", t);
}

// No recorder fills the rings, so every dump closes an empty list.
void send_dump(char* buf, DebugText* t, const char* tail) {
  // The tail must close the list that the caller's head opened. The buffer is freed here, so the
  // caller gives it up with this call.
  debug_text_add(t, "%s", tail);
  debug_server_send_line(buf);
  free(buf);
}

void dump_by_available(int id, const char* line, const DebugRingStore& r, const char* missing,
                       int def, int max, size_t per_entry) {
  DebugText t;
  char* buf = dump_text(id, line, r, missing, def, max, per_entry, &t);
  // The error has already been sent by dump_text, so a second answer must not follow.
  if (!buf) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                 (unsigned long long)r.total, available(r));
  send_dump(buf, &t, "],\"emitted\":0}");
}

}  // namespace

void debug_cmd_wtrace_start(void) {
  // Every ring of this group has to be listed here, or its dump would go on reporting that it is
  // not initialized.
  for (DebugRingStore* r : {&s_wtrace, &s_wtrace_boot, &s_wtrace_all, &s_wtrace_trans,
                            &s_call_focus, &s_mmio_trace, &s_mmio_rtrace})
    debug_ring_store_alloc(r);
  // Overwrites the table from slot 0 and then sets the count, so ranges added before this call are
  // dropped.
  memcpy(s_wtrace_ranges, k_wtrace_start_ranges, sizeof k_wtrace_start_ranges);
  s_wtrace_range_count = DEBUG_WTRACE_START_RANGES;
  s_wtrace_boot_range_count = 1;
  s_wtrace_trans_range_count = 1;
  s_mmio_rtrace_ranges[0] = DebugTraceRange{0x1F801800u, 0x1F801804u};  // CD-ROM registers
  s_mmio_rtrace_ranges[1] = DebugTraceRange{0x1F801070u, 0x1F801078u};  // I_STAT and I_MASK
  s_mmio_rtrace_range_count = 2;
}

// ---- Write ranges ----

// wtrace_arm and wtrace_add.
void handle_wtrace_add(int id, const char* line) {
  arm_range(id, line, s_wtrace_ranges, &s_wtrace_range_count, DEBUG_WTRACE_MAX_RANGES);
}

// wtrace_disarm and wtrace_del: the later ranges move down one slot.
void handle_wtrace_del(int id, const char* line) {
  // An absent slot becomes -1 and is refused like any other number outside the table.
  const int slot = json_get_int(line, "slot", -1);
  if (slot < 0 || slot >= s_wtrace_range_count) {
    debug_send_error(id, "invalid slot");
    return;
  }
  // Deleting slot 1 of 4 moves 4 - 1 - 1 = 2 ranges down; deleting the last one moves nothing.
  // Later ranges get new slot numbers, so a client must read them again before its next delete.
  memmove(&s_wtrace_ranges[slot], &s_wtrace_ranges[slot + 1],
          (size_t)(s_wtrace_range_count - slot - 1) * sizeof s_wtrace_ranges[0]);
  --s_wtrace_range_count;
  send_ok(id);
}

void handle_wtrace_disarm_all(int id, const char*) {
  // Only the count is reset; the old entries stay in memory and are overwritten by later adds.
  s_wtrace_range_count = 0;
  send_ok(id);
}

void handle_wtrace_range(int id, const char* line) {
  uint32_t lo = 0, hi = 0;
  if (!range_bounds(id, line, &lo, &hi)) return;
  // Replaces the whole table, not just slot 0, because the count below becomes 1 at most.
  s_wtrace_ranges[0] = DebugTraceRange{lo, hi};
  // Equal bounds stand for no range and empty the table. They are compared after masking, so
  // 0x80001000 and 0x00001000 count as equal.
  s_wtrace_range_count = lo == hi ? 0 : 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Sized for the whole table: 64 ranges take about 3 KiB.
void handle_wtrace_ranges(int id, const char*) {
  DebugText t;
  char* buf = debug_text_alloc(id, (size_t)DEBUG_WTRACE_MAX_RANGES * 64 + 128, "oom", &t);
  if (!buf) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_wtrace_range_count);
  for (int32_t i = 0; i < s_wtrace_range_count; ++i)
    debug_text_add(&t, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i,
                   s_wtrace_ranges[i].lo, s_wtrace_ranges[i].hi);
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
  free(buf);
}

// ---- Read ranges ----

void handle_rtrace_arm(int id, const char* line) {
  // Works like the write ranges, with its own table and limit. After start the first range added
  // gets slot 2, behind the CD-ROM and interrupt registers.
  arm_range(id, line, s_mmio_rtrace_ranges, &s_mmio_rtrace_range_count, DEBUG_RTRACE_MAX_RANGES);
}

void handle_rtrace_ranges(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id,
                        s_mmio_rtrace_range_count);
  for (int32_t i = 0; i < s_mmio_rtrace_range_count; ++i) {
    if (i) debug_server_send_line(",");
    debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i,
                          s_mmio_rtrace_ranges[i].lo, s_mmio_rtrace_ranges[i].hi);
  }
  debug_server_send_line("]}");
}

// ---- Clears ----

// wtrace_reset and wtrace_clear.
void handle_wtrace_clear(int id, const char*) {
  clear_ring(id, &s_wtrace);
}
// wtrace_boot_reset.
void handle_wtrace_boot_clear(int id, const char*) {
  clear_ring(id, &s_wtrace_boot);
}
void handle_wtrace_all_reset(int id, const char*) {
  clear_ring(id, &s_wtrace_all);
}
void handle_wtrace_trans_reset(int id, const char*) {
  clear_ring(id, &s_wtrace_trans);
}
void handle_call_focus_reset(int id, const char*) {
  clear_ring(id, &s_call_focus);
}
void handle_mmio_clear(int id, const char*) {
  clear_ring(id, &s_mmio_trace);
}
void handle_rtrace_clear(int id, const char*) {
  clear_ring(id, &s_mmio_rtrace);
}

// ---- Statistics ----

namespace {

// The range count comes from the caller because the ring store does not know which table belongs
// to it.
void ranged_stats(int id, const DebugRingStore& r, int ranges) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":"
      "%llu,\"ranges\":%d}",
      id, (unsigned long long)r.total, (int)r.capacity, (unsigned long long)oldest_seq(r),
      (unsigned long long)newest_seq(r), ranges);
}

// For the rings that have no range table; the reply is otherwise the same as that of ranged_stats.
void plain_stats(int id, const DebugRingStore& r) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":"
      "%llu}",
      id, (unsigned long long)r.total, (int)r.capacity, (unsigned long long)oldest_seq(r),
      (unsigned long long)newest_seq(r));
}

}  // namespace

void handle_wtrace_stats(int id, const char*) {
  ranged_stats(id, s_wtrace, s_wtrace_range_count);
}

void handle_wtrace_boot_stats(int id, const char*) {
  // Reports "stored" and "full" in place of the oldest sequence number. "full" turns true when the
  // total reaches 262144, the point from which "stored" no longer grows.
  const DebugRingStore& r = s_wtrace_boot;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,"
      "\"ranges\":%d,\"full\":%s}",
      id, (unsigned long long)r.total, available(r), (int)r.capacity,
      (unsigned long long)newest_seq(r), (int)s_wtrace_boot_range_count,
      r.total >= r.capacity ? "true" : "false");
}

void handle_wtrace_all_stats(int id, const char*) {
  plain_stats(id, s_wtrace_all);
}
void handle_wtrace_trans_stats(int id, const char*) {
  ranged_stats(id, s_wtrace_trans, s_wtrace_trans_range_count);
}
void handle_call_focus_stats(int id, const char*) {
  plain_stats(id, s_call_focus);
}
void handle_rtrace_stats(int id, const char*) {
  ranged_stats(id, s_mmio_rtrace, s_mmio_rtrace_range_count);
}

// ---- Dumps ----

void handle_wtrace_dump(int id, const char* line) {
  // The three numbers are the default count, the largest count and the text bytes reserved for
  // each entry; the other dumps pass theirs in the same order.
  dump_by_available(id, line, s_wtrace, "trace not initialized", 256, 2048, 512);
}

void handle_wtrace_boot_dump(int id, const char* line) {
  DebugText t;
  // Calls dump_text itself instead of dump_by_available because its reply names the count
  // "stored"; at most 1024 entries can be asked for.
  char* buf = dump_text(id, line, s_wtrace_boot, "boot trace not initialized", 256, 1024, 512, &t);
  if (!buf) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
                 (unsigned long long)s_wtrace_boot.total, available(s_wtrace_boot));
  send_dump(buf, &t, "],\"emitted\":0}");
}

void handle_wtrace_boot_summary(int id, const char*) {
  // This reply needs no heap text, so it does not pass through dump_text and has to test the ring
  // itself.
  if (!s_wtrace_boot.records) {
    debug_send_error(id, "boot trace not initialized");
    return;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":0,\"overflow\":false,"
      "\"entries\":[]}",
      id, (unsigned long long)s_wtrace_boot.total, available(s_wtrace_boot));
}

void handle_wtrace_all_dump(int id, const char* line) {
  dump_by_available(id, line, s_wtrace_all, "wtrace_all not initialized", 256, 2048, 200);
}

void handle_wtrace_trans_dump(int id, const char* line) {
  DebugText t;
  char* buf =
      dump_text(id, line, s_wtrace_trans, "wtrace_trans not initialized", 256, 2048, 448, &t);
  if (!buf) return;
  // The available count is 32 bits wide and is cast to match the %llu in the format.
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                 (unsigned long long)s_wtrace_trans.total,
                 (unsigned long long)available(s_wtrace_trans));
  send_dump(buf, &t, "],\"emitted\":0}");
}

void handle_call_focus_dump(int id, const char* line) {
  DebugText t;
  // Entries are given 1280 bytes each, so the largest count of 512 asks for 655616 bytes.
  char* buf = dump_text(id, line, s_call_focus, "call_focus not initialized", 128, 512, 1280, &t);
  if (!buf) return;
  // The sequence bounds are fixed at 0 because the list is empty; "oldest" still follows from the
  // ring's total.
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,"
                 "\"seq_lo\":0,\"seq_hi\":0,\"entries\":[",
                 id, (unsigned long long)s_call_focus.total,
                 (unsigned long long)available(s_call_focus),
                 (unsigned long long)oldest_seq(s_call_focus));
  send_dump(buf, &t, "],\"emitted\":0}");
}

void handle_mmio_dump(int id, const char* line) {
  // Even without a "count" this asks for 65536 x 512 + 256 bytes, about 32 MiB, so running out of
  // memory is a case to expect; dump_text then answers "oom".
  dump_by_available(id, line, s_mmio_trace, "mmio trace not initialized", 65536, 262144, 512);
}

void handle_rtrace_dump(int id, const char* line) {
  // Has the same sizes as the mmio dump, so its largest count also meets the 128 MiB limit.
  dump_by_available(id, line, s_mmio_rtrace, "rtrace not initialized", 65536, 262144, 512);
}
