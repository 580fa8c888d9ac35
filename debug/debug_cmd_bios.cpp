// Debug commands: the BIOS image and its call traces, guest thread context switches, the
// kernel's event control blocks, dispatch misses, the stack-domain and dispatch-tail rings, the
// watched kernel word and the CPU/VRAM copy histories. They only read; the trace families this
// build does not keep answer with empty results.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_server_state.h"
#include "debug/frame_count.h"
#include "gpu/gpu_diag.h"
#include "runtime/bios_hle.h"
#include "runtime/cpu_state.h"
#include "runtime/fntrace.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_scheduler.h"

// Where the BIOS kernel keeps what the event-block snapshot reads (RAM offsets).
namespace {
constexpr uint32_t k_evcb_table_ptr = 0x120;   // u32: the event control block table
constexpr uint32_t k_evcb_table_size = 0x124;  // u32: its size in bytes
constexpr uint32_t k_kernel_counter = 0x7514;  // u32
constexpr uint32_t k_kernel_flag_b = 0x755A;   // u8
constexpr uint32_t k_kernel_flag_w = 0x75C0;   // u32
// The stride of the table walk. Seven words make up a block, of which handle_evcb_snapshot shows
// the first five.
constexpr uint32_t k_evcb_bytes = 28;
// Caps the blocks of one snapshot whatever size the kernel word gives; handle_evcb_walk_stats
// reports the same number as max_entries.
constexpr uint32_t k_evcb_max_entries = 32;
// Reducing an address modulo this size drops its segment bits, so 0x8000E004 and 0xA000E004 both
// become offset 0xE004.
constexpr uint32_t k_ram_bytes = 0x200000;
constexpr uint32_t k_evcb_ring_entries = 4096;

// One walk of the event blocks; this build records none, the ring only has to exist.
struct EvcbWalkRecord {
  uint64_t seq;
  uint32_t frame, kind, entries, pad;
};
// Null until debug_cmd_bios_start has run, and still null if that allocation failed. The commands
// look only at whether it exists; handle_evcb_walk_dump turns a null into an error reply.
EvcbWalkRecord* s_evcb_ring = nullptr;

// On failure the error reply has already gone out when this returns null, so a caller must just
// return and send nothing more. On success the caller owns the buffer and gives it up through
// send_and_free or free. The message is a parameter because handle_a0_history answers in capitals.
char* line_buffer(int id, size_t size, const char* oom = "oom") {
  char* b = (char*)malloc(size);
  if (!b) debug_send_error(id, oom);
  return b;
}

// Takes over the text's buffer, which therefore has to come from malloc; handlers that build their
// text in a stack array send it themselves. The text must not be used afterwards, since its
// pointer is left as it was.
void send_and_free(DebugText* t) {
  debug_server_send_line(t->buf);
  free(t->buf);
}

// Reads a little-endian word through the guest's byte reader, so the offset needs no alignment.
// The offset is placed in the segment starting at 0x80000000.
uint32_t ram_word(uint32_t off) {
  uint32_t v = 0;
  // Runs from the highest byte down, so each shift makes room for the next lower one: bytes 78 56
  // 34 12 in memory build 0x12, 0x1234, 0x123456 and then 0x12345678.
  for (int i = 3; i >= 0; --i) v = (v << 8) | psx_guest_read_byte(0x80000000u | (off + (uint32_t)i));
  return v;
}

// The unique-table slots ranked by count on a copy: the lowest slot wins a tie.
struct Ranked {
  uint32_t phys;
  uint64_t count;
};
// Selects by repeated passes, each taking the largest count left and then clearing it in the copy.
// Counts 5, 9, 9 in slots 0, 1, 2 come out as slot 1, slot 2, slot 0. The result is the number of
// entries written, which is below max when fewer slots are in use and 0 for an empty table.
int rank_unknown(Ranked* out, int max) {
  // Static to keep a whole table off the stack, which also means two calls must not overlap.
  static UnknownUniqueSlot copy[DEBUG_UNKNOWN_UNIQUE_SIZE];
  memcpy(copy, s_unknown_unique, sizeof copy);
  int n = 0;
  while (n < max) {
    int best = -1;
    for (uint32_t i = 0; i < DEBUG_UNKNOWN_UNIQUE_SIZE; ++i)
      if (copy[i].count && (best < 0 || copy[i].count > copy[best].count)) best = (int)i;
    // No slot with a count is left, so the ranking ends before reaching max.
    if (best < 0) break;
    out[n++] = {copy[best].phys, copy[best].count};
    // A zero count marks a slot as empty, which keeps the next pass from choosing this one again.
    // Only the copy changes; the live counters stay as they are.
    copy[best].count = 0;
  }
  return n;
}

// How many of a ring's newest records a command shows: `count` (default 64; below 2 it is 1)
// of the `total` ever written, at most the ring's `cap`.
uint64_t ring_shown(const char* line, uint64_t total, uint64_t cap) {
  int count = json_get_int(line, "count", 64);
  // Has to come before the cast below: a negative count turned into uint64_t would become a huge
  // number and ask for the whole ring.
  if (count < 2) count = 1;
  uint64_t n = (uint64_t)count;
  // With a count of 500, a total of 300 and a cap of 256 this gives 300 first and 256 at the end.
  // A total of 0 gives 0, so callers must cope with an empty result, and total minus n can never
  // wrap.
  if (n > total) n = total;
  return n < cap ? n : cap;
}

// The empty answer of a trace family this build does not keep.
void empty_line(int id, const char* tail) {
  // The tail is pasted between the closing bracket of the entries and the closing brace, so a
  // non-empty one has to begin with a comma.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]%s}", id,
                        tail);
}
// The first sequence number hle_dump shows, of `total` records ever written.
uint64_t hle_dump_start(uint64_t total, int tail, int since) {
  // Without a since value the dump covers the newest `tail` records. With one, tail no longer
  // limits the range: it only had to be positive for the caller to get this far.
  if (since < 0) {
    uint64_t n = (uint64_t)tail;
    if (n > PSX_HLE_RING_SIZE) n = PSX_HLE_RING_SIZE;
    // Keeps the subtraction below from wrapping while fewer records than asked for have been
    // written.
    if (n > total) n = total;
    return total - n;
  }
  const uint64_t s = (uint64_t)since;
  // A since value older than the ring's reach is raised to the oldest record it can still hold: if
  // total is the ring size plus 100, since 40 starts at 100. The size is added on the left, not
  // subtracted from total, because total may be smaller than the ring. A since value at or past
  // total is returned as it is and the caller's loop shows nothing.
  return s + PSX_HLE_RING_SIZE < total ? total - PSX_HLE_RING_SIZE : s;
}
}  // namespace

// Start-up: the event-control-block ring comes with its commands.
void debug_cmd_bios_start(void) {
  // A repeated call keeps the first ring. A failed allocation is not reported here; it shows up
  // later as the error of handle_evcb_walk_dump.
  if (!s_evcb_ring) s_evcb_ring = (EvcbWalkRecord*)calloc(k_evcb_ring_entries, sizeof *s_evcb_ring);
}

// ---- Live records ----

void handle_unknown_dispatch_log(int id, const char* line) {
  // Has two answers. A positive tail lists the newest misses from oldest to newest; otherwise the
  // reply is a summary of up to 200 addresses ranked by their counts. Both report the total and
  // the number of unique addresses.
  const int tail = json_get_int(line, "tail", 0);
  const size_t size = 2u << 20;
  char* buf = line_buffer(id, size);
  if (!buf) return;
  DebugText t;
  debug_text_init(&t, buf, size);
  const uint64_t total = s_unknown_seq;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u", id,
                 (unsigned long long)total, s_unknown_unique_count);
  if (tail > 0) {
    // The smallest of the request, the records ever written and the ring size, so the loop reads
    // only slots that have been filled.
    uint64_t n = (uint64_t)tail;
    if (n > total) n = total;
    if (n > DEBUG_UNKNOWN_RING_SIZE) n = DEBUG_UNKNOWN_RING_SIZE;
    debug_text_add(&t, ",\"tail\":%llu,\"entries\":[", (unsigned long long)n);
    // The limit lies 256 bytes below the 2 MiB buffer. An entry needs about 142 characters at
    // most, so one begun at the limit still fits, together with the closing text.
    for (uint64_t k = 0; k < n && t.len <= 2096896; ++k) {
      // Record s lives in slot s modulo the ring size, and the mask does that only while the size
      // is a power of two. With a total of 1000 and n of 3 the loop visits sequences 997, 998 and
      // 999.
      const UnknownDispatchRecord& r = s_unknown_ring[(total - n + k) & (DEBUG_UNKNOWN_RING_SIZE - 1)];
      debug_text_add(&t,
                     "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                     k ? "," : "", (unsigned long long)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1,
                     r.frame);
    }
  } else {
    // Ranked on a copy: the table keeps counting every miss, older than the ring or not.
    static Ranked top[200];
    const int n = rank_unknown(top, 200);
    debug_text_add(&t, ",\"summary\":[");
    // A summary entry takes little more than 50 characters, so 128 spare bytes are enough here.
    for (int i = 0; i < n && t.len <= 2097024; ++i)
      debug_text_add(&t, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", i ? "," : "", top[i].phys,
                     (unsigned long long)top[i].count);
  }
  // Closes the array opened by whichever branch ran, and then the object.
  debug_text_add(&t, "]}\n");
  send_and_free(&t);
}

// Lists recent BIOS calls for a positive tail, otherwise the counters of each table and index
// pair. The index and table filters apply to both forms and combine: a record has to match each
// one that was given.
void handle_bioscall_dump(int id, const char* line) {
  const int tail = json_get_int(line, "tail", 0);
  const int index = json_get_int(line, "index", -1);
  char table_text[32];
  // Whether the key was present is kept apart from its value, because 0 is a value a caller can
  // filter for. Base 0 lets the text be hexadecimal with 0x or plain decimal.
  const bool have_table = json_get_str(line, "table", table_text, sizeof table_text) != nullptr;
  const uint32_t table = have_table ? (uint32_t)strtoul(table_text, nullptr, 0) : 0;
  const size_t size = 2u << 20;
  char* buf = line_buffer(id, size);
  if (!buf) return;
  DebugText t;
  debug_text_init(&t, buf, size);
  const uint64_t total = s_bioscall_seq;
  if (tail > 0) {
    // Limits how many records are examined, not how many are printed. Filtering happens
    // afterwards, so a reply can state a tail of 100 and hold only a few entries.
    uint64_t n = (uint64_t)tail;
    if (n > total) n = total;
    if (n > DEBUG_BIOSCALL_RING_SIZE) n = DEBUG_BIOSCALL_RING_SIZE;
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)n);
    // The comma depends on whether something was printed, not on the loop index, because the
    // filter may skip the first records.
    bool first = true;
    for (uint64_t k = 0; k < n && t.len <= 2096640; ++k) {
      const BiosCallRecord& r = s_bioscall_ring[(total - n + k) & (DEBUG_BIOSCALL_RING_SIZE - 1)];
      if ((index >= 0 && r.index != (uint32_t)index) || (have_table && r.table != table)) continue;
      debug_text_add(&t,
                     "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                     "\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                     first ? "" : ",", (unsigned long long)r.seq, r.table, r.index, r.func, r.a0,
                     r.a1, r.a2, r.a3, r.ra, r.current_func, (unsigned)r.in_exc, r.frame);
      first = false;
    }
  } else {
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"counts\":[", id,
                   (unsigned long long)total, s_bioscall_unique_count);
    bool first = true;
    // Goes through the table in slot order, so unlike the dispatch summary these counts are not
    // ranked.
    for (uint32_t i = 0; i < DEBUG_BIOSCALL_UNIQUE_SIZE && t.len <= 2096896; ++i) {
      const BiosCallUniqueSlot& s = s_bioscall_unique[i];
      // A zero count marks an unused slot, whose table and index mean nothing.
      if (!s.count || (index >= 0 && s.index != (uint32_t)index) || (have_table && s.table != table))
        continue;
      debug_text_add(&t, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",",
                     s.table, s.index, (unsigned long long)s.count);
      first = false;
    }
  }
  debug_text_add(&t, "]}\n");
  send_and_free(&t);
}

void handle_thread_ctx_ring(int id, const char* line) {
  // A count of 0 is accepted here and gives a reply with totals but no entries.
  const int count = debug_clamp(json_get_int(line, "count", 64), 0, 256);
  const uint64_t total = g_thread_ctx_seq;
  const uint32_t avail = total < 256 ? (uint32_t)total : 256;
  const uint32_t n = (uint32_t)count < avail ? (uint32_t)count : avail;
  // The buffer is sized from the entries, 240 bytes each and 256 for the frame around them: 64
  // entries need 15616 bytes. An entry takes about 170 characters at its longest, which is why the
  // loop below has no length check. Adding a field means checking this figure again.
  const size_t size = 240u * n + 256u;
  char* buf = line_buffer(id, size);
  if (!buf) return;
  DebugText t;
  debug_text_init(&t, buf, size);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                 (unsigned long long)total, avail);
  for (uint32_t k = 0; k < n; ++k) {
    // The ring has 256 slots, matching the 256 used for avail and the clamp; the three have to
    // change together.
    const PsxThreadCtxRecord& r = g_thread_ctx_ring[(total - n + k) & 0xFF];
    debug_text_add(&t,
                   "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\","
                   "\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\","
                   "\"epc\":\"0x%08X\"}",
                   k ? "," : "", r.seq, r.frame, r.kind ? "restore" : "save", r.tcb, r.resume, r.sp,
                   r.ra, r.sr, r.epc);
  }
  debug_text_add(&t, "]}\n");
  send_and_free(&t);
}

// Without a positive tail this is a status query on the backend and its boot options. With one it
// dumps records in rising sequence, filtered by fn and route where those are given; route is
// compared with the record's kind.
void handle_hle_dump(int id, const char* line) {
  const int tail = json_get_int(line, "tail", 0);
  const uint64_t total = psx_hle_ring_seq();
  if (tail <= 0) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
        "\"total\":%llu}\n",
        id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
        psx_bios_hle_boot_turbo_active(), (unsigned long long)total);
    return;
  }
  const int fn = json_get_int(line, "fn", -1);
  const int route = json_get_int(line, "route", -1);
  const uint64_t start = hle_dump_start(total, tail, json_get_int(line, "since", -1));
  const size_t size = 8u << 20;
  char* buf = line_buffer(id, size);
  if (!buf) return;
  DebugText t;
  debug_text_init(&t, buf, size);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                 (unsigned long long)total, (unsigned long long)start);
  bool first = true;
  int truncated = 0;
  for (uint64_t s = start; s < total; ++s) {
    // The lookup can return null for a sequence number, and such a record is passed over before
    // its fields are read.
    const PsxHleRingRecord* r = psx_hle_ring_entry(s);
    if (!r || (fn >= 0 && r->fn != (uint32_t)fn) || (route >= 0 && r->kind != (uint32_t)route))
      continue;
    // Comes after the filters, so truncated is set only when a further matching record existed and
    // did not get in. The limit leaves 512 bytes of the 8 MiB buffer for the last entry and the
    // closing text.
    if (t.len > 8388096) {
      truncated = 1;
      break;
    }
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\","
                   "\"fn\":\"0x%02X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                   "\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,"
                   "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                   first ? "" : ",", (unsigned long long)r->seq, (unsigned long long)r->first_cycle,
                   (unsigned long long)r->last_cycle, r->key, r->fn, r->a0, r->a1, r->a2, r->a3,
                   r->ra, r->result, r->count, r->thread, (unsigned)r->in_exception,
                   (unsigned)r->kind);
    first = false;
  }
  debug_text_add(&t, "],\"truncated\":%d}\n", truncated);
  send_and_free(&t);
}

// Puts the description of the built-in image beside the checksum of the BIOS now in memory; match
// is 1 only if the two word sums are equal.
void handle_bios_info(int id, const char*) {
  const PsxBiosImage& b = psx_bios_image;
  char image_id[128], sha[160];
  // Both texts may be null, and a null must not reach the escaper; they are then shown as empty
  // strings.
  json_escape(b.image_id ? b.image_id : "", image_id, sizeof image_id);
  json_escape(b.sha256 ? b.sha256 : "", sha, sizeof sha);
  const uint32_t loaded = memory_get_bios_checksum();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
      "\"bundled\":%u,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\","
      "\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\","
      "\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
      id, image_id, sha, b.crc32, b.size, b.bundled ? 1u : 0u, b.kbless_ram_lo, b.kbless_ram_hi,
      b.kbless_rom_off, b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded,
      b.image_wordsum == loaded ? 1 : 0);
}

// Reads the kernel's table from guest memory at the moment of the command, independent of the walk
// ring. The reply goes out in pieces: a header, one piece for each block, then the closing
// brackets.
void handle_evcb_snapshot(int id, const char*) {
  // The header prints guest registers a0, a1 and v0, so there is no answer without a CPU state.
  if (!s_cpu) {
    debug_send_error(id, "no cpu ptr");
    return;
  }
  const uint32_t base = ram_word(k_evcb_table_ptr);
  const uint32_t bytes = ram_word(k_evcb_table_size);
  // Whole blocks only: 448 bytes give 16 and a remainder is ignored. A size of 1000 gives 35, cut
  // to 32, while evcb_total_bytes still shows the uncut 1000. A size of 0 leaves the entries
  // empty.
  uint32_t count = bytes / k_evcb_bytes;
  if (count > k_evcb_max_entries) count = k_evcb_max_entries;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
  // Both sequence numbers are fixed text, the largest 64-bit value, and do not count snapshots.
  debug_server_send_fmt(
      "{\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\","
      "\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\","
      "\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":\"0x%08X\","
      "\"flag_75C0\":\"0x%08X\",\"frame\":%llu,\"entries\":[",
      base, bytes, count, s_cpu->gpr[4], s_cpu->gpr[5], s_cpu->gpr[2], ram_word(k_kernel_counter),
      (uint32_t)psx_guest_read_byte(0x80000000u | k_kernel_flag_b), ram_word(k_kernel_flag_w),
      (unsigned long long)s_frame_count);
  // The table base is taken within RAM; a block that would pass its end reads as zeros.
  const uint32_t first = base % k_ram_bytes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = first + k_evcb_bytes * i;
    // Cleared for each block, so one that does not fit in RAM is still listed under its index,
    // with zeros, and the numbering has no gaps.
    uint32_t w[5] = {};
    // The last offset at which a block fits is 0x1FFFE4, 28 bytes before the end of the 2 MiB.
    if (at + k_evcb_bytes <= k_ram_bytes)
      for (uint32_t k = 0; k < 5; ++k) w[k] = ram_word(at + 4 * k);
    if (i) debug_server_send_line(",");
    debug_server_send_fmt(
        "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\","
        "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
        i, w[0], w[1], w[2], w[3], w[4]);
  }
  debug_server_send_line("]}");
  debug_server_send_line("}\n");
}

void handle_d44_ring(int id, const char*) {
  // The ring has 32 records of about 200 characters at most, roughly 6500 in all, so a stack array
  // of this size holds a full dump.
  char text[8192];
  DebugText t;
  debug_text_init(&t, text, sizeof text);
  const uint64_t total = g_d44_seq;
  const uint32_t n = total < 32 ? (uint32_t)total : 32;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                 (unsigned long long)total);
  for (uint32_t k = 0; k < n && t.len < 7936; ++k) {
    const PsxD44Record& r = g_d44_ring[(total - n + k) & 31];
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\","
                   "\"store_pc\":\"0x%08X\",\"dma_depth\":%d,\"dma_ch\":%d,"
                   "\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                   k ? "," : "", (unsigned long long)r.seq, r.frame, r.old_value, r.new_value,
                   r.store_pc, (int32_t)r.dma_depth, (int32_t)r.dma_channel, r.dma_madr, r.dma_bcr);
  }
  debug_text_add(&t, "]}");
  // The text lives on the stack, so it is sent directly; send_and_free would pass it to free.
  debug_server_send_line(text);
}

void handle_sp_ring(int id, const char* line) {
  const uint64_t total = g_spdom_seq;
  const uint64_t n = ring_shown(line, total, FNTRACE_SPDOM_SIZE);
  // Writing stops at 200 bytes for each record, and the buffer reaches 256 bytes further, so the
  // entry begun last has room. For 64 records that is 12800 of 13056 bytes. With no records the
  // limit is 0 and the loop does not run.
  const size_t limit = 200u * (size_t)n;
  char* buf = line_buffer(id, limit + 256u);
  if (!buf) return;
  DebugText t;
  debug_text_init(&t, buf, limit + 256u);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                 (unsigned long long)total);
  for (uint64_t k = 0; k < n && t.len < limit; ++k) {
    const FntraceSpdomRecord& r = g_spdom_ring[(total - n + k) & (FNTRACE_SPDOM_SIZE - 1)];
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\","
                   "\"new_sp\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                   k ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame,
                   r.prev_sp, r.new_sp, r.pc, r.ra, r.thread);
  }
  debug_text_add(&t, "]}");
  send_and_free(&t);
}

void handle_disp_ring(int id, const char* line) {
  const uint64_t total = g_disp_tail_seq;
  const uint64_t n = ring_shown(line, total, FNTRACE_DISP_TAIL_SIZE);
  // This lies 200 bytes below the end of the buffer, more than the roughly 116 characters an entry
  // can take.
  const size_t limit = 130u * (size_t)n + 56u;
  char* buf = line_buffer(id, 130u * (size_t)n + 256u);
  if (!buf) return;
  DebugText t;
  debug_text_init(&t, buf, 130u * (size_t)n + 256u);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                 (unsigned long long)total);
  for (uint64_t k = 0; k < n && t.len < limit; ++k) {
    // The sequence number is worked out from the position in the ring, not taken from the record
    // as in handle_sp_ring.
    const uint64_t seq = total - n + k;
    const FntraceDispTail& r = g_disp_tail[seq & (FNTRACE_DISP_TAIL_SIZE - 1)];
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\","
                   "\"sp\":\"0x%08X\"}",
                   k ? "," : "", (unsigned long long)seq, (unsigned long long)r.cycle, r.pc, r.ra,
                   r.sp);
  }
  debug_text_add(&t, "]}");
  send_and_free(&t);
}

void handle_a0_history(int id, const char*) {
  const size_t size = 64u << 10;
  char* buf = line_buffer(id, size, "OOM");
  if (!buf) return;
  DebugText t;
  debug_text_init(&t, buf, size);
  const int32_t n = gpu_get_a0_count();
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, n);
  bool first = true;
  // The 500 bytes held back cover one upload with its ten stack words, about 400 characters at
  // most.
  for (int32_t i = 0; i < n && t.len < 65036; ++i) {
    // Declared inside the loop so that each upload starts from zeros and nothing carries over from
    // the one before.
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0,
             frame = 0, stk[10] = {};
    // An index without a record is skipped, so i in the reply can have gaps. The two calls after
    // it add register and source details for the same index.
    if (!gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words)) continue;
    gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
    gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
    debug_text_add(&t,
                   "%s{\"i\":%d,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"fw0\":\"0x%08X\","
                   "\"fw1\":\"0x%08X\",\"words\":%u,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                   "\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"a0\":\"0x%08X\","
                   "\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                   first ? "" : ",", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1,
                   frame);
    for (int k = 0; k < 10; ++k) debug_text_add(&t, "%s\"0x%08X\"", k ? "," : "", stk[k]);
    debug_text_add(&t, "]}");
    first = false;
  }
  debug_text_add(&t, "]}");
  send_and_free(&t);
}

void handle_c0_history(int id, const char*) {
  char text[8192];
  DebugText t;
  debug_text_init(&t, text, sizeof text);
  const int32_t n = gpu_get_c0_count();
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, n);
  bool first = true;
  // Leaves 300 bytes of the stack array for one entry of at most about 170 characters and the
  // closing brackets.
  for (int32_t i = 0; i < n && t.len < 7892; ++i) {
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0;
    int32_t words = 0;
    if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &words)) continue;
    debug_text_add(&t,
                   "%s{\"i\":%d,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"func\":\"0x%08X\","
                   "\"sp\":\"0x%08X\",\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\","
                   "\"reads\":%d}",
                   first ? "" : ",", i, x, y, w, h, func, sp, s1, fw0, fw1, words);
    first = false;
  }
  debug_text_add(&t, "]}");
  debug_server_send_line(text);
}

// The sequence counter of the miss log doubles as the miss total, so miss_total equals the total
// that handle_unknown_dispatch_log reports.
void handle_dispatch_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,"
                        "\"miss_unique\":%u}",
                        id, (unsigned long long)g_dispatch_static_hits,
                        (unsigned long long)s_unknown_seq, s_unknown_unique_count);
}

// ---- Traces this build does not keep: the keys are read, the results are empty ----

void handle_dispatch_check(int id, const char* line) {
  char text[64];
  // A missing addr and text that is not a number both become address 0, the one value answered
  // with found true.
  const bool have = json_get_str(line, "addr", text, sizeof text) != nullptr;
  const uint32_t addr = have ? (uint32_t)strtoul(text, nullptr, 0) : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}\n", id,
                        addr, addr == 0 ? "true" : "false");
}

void handle_dispatch_tail(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
  debug_server_send_line("]}\n");
}

void handle_chain_trace(int id, const char*) { empty_line(id, ""); }

void handle_restore_trace(int id, const char*) {
  // Nothing is written to this buffer. Its one effect is that the command answers with an error,
  // not an empty result, when the memory cannot be had.
  char* b = line_buffer(id, 256);
  if (!b) return;
  free(b);
  empty_line(id, "");
}

void handle_restore_trace_window(int id, const char* line) {
  // The key is required, and a negative value counts as missing. The check precedes the
  // allocation, so a bad request costs no 4 MiB buffer. The number itself is only echoed.
  const int byte_seq = json_get_int(line, "byte_seq", -1);
  if (byte_seq < 0) {
    debug_send_error(id, "missing byte_seq");
    return;
  }
  char* b = line_buffer(id, 4u << 20);
  if (!b) return;
  free(b);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],"
      "\"emitted\":0}",
      id, byte_seq);
}

void handle_restore_trace_clear(int id, const char*) { send_ok(id); }

void handle_thread_trace(int id, const char*) {
  empty_line(id, ",\"emitted\":0,\"oldest_seq\":0");
}

void handle_thread_trace_clear(int id, const char*) { send_ok(id); }

void handle_sreg_trace_dump(int id, const char* line) {
  // The count affects nothing but the size of the trial allocation, up to 4194560 bytes for 4096
  // records.
  const int count = debug_clamp(json_get_int(line, "count", 256), 1, 4096);
  char* b = line_buffer(id, 1024u * (size_t)count + 256u);
  if (!b) return;
  free(b);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],"
      "\"emitted\":0}",
      id);
}

void handle_sreg_trace_find(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void handle_sreg_trace_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}",
                        id);
}

void handle_sreg_trace_clear(int id, const char*) { send_ok(id); }

void handle_probe_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
  debug_server_send_line("]}\n");
}

void handle_probe_clear(int id, const char*) { send_ok(id); }

void handle_evcb_walk_dump(int id, const char*) {
  // A missing ring is reported as an error, to tell it apart from a ring without records.
  if (!s_evcb_ring) {
    debug_send_error(id, "evcb ring not allocated");
    return;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,"
      "\"snapshots\":[",
      id);
  debug_server_send_line("]}\n");
}

// Answers from constants alone, so it works even if the ring was never allocated.
void handle_evcb_walk_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
      "\"pending_active\":0,\"ring_cap\":%u,\"max_entries\":%u}\n",
      id, k_evcb_ring_entries, k_evcb_max_entries);
}
