// Debug commands: the event ring, the parity and device traces, the latency and starvation
// rings and the memory-card rings. Each reads its ring through the ring's own getters and
// formats a bounded text; a list stops adding entries near the end of its buffer and still
// closes the JSON.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/card_data_writes.h"
#include "debug/card_read_summary.h"
#include "debug/debug_cmd_handlers.h"
#include "debug/device_trace.h"
#include "debug/event_ring.h"
#include "debug/latency_ring.h"
#include "debug/parity_trace.h"
#include "debug/starvation_ring.h"

namespace {

// Copies or walks debug rings kept by other modules and prints them as JSON. The parity and device
// dumps share one route: dump_buffers allocates a record copy and a text, the handler fills both,
// and finish_dump sends the text and frees the two. The starvation ring is read record by record
// through its sequence numbers instead. The ctl commands go through apply_ctl and then report the
// resulting state. Several handlers format into static buffers, so requests have to be served one
// at a time.
constexpr size_t k_big_text = 12u << 20;  // the parity and device dumps
// The buffer has 12582912 bytes, so this leaves 2048 for one last parity entry and the tail; the
// device limit below leaves 256 for its much shorter entries.
constexpr size_t k_parity_stop = 12580864;
constexpr size_t k_device_stop = 12582656;

// An integer key with default d where values below 2 become 1 and values above m become m.
int count_key(const char* line, const char* key, int d, int m) {
  // The lower bound of 1 keeps the buffer sizes worked out from the result above zero, and m keeps
  // them within the arrays they index.
  return debug_clamp(json_get_int(line, key, d), 1, m);
}

// "reset" non-zero resets first; "arm" 0 or 1 then sets the armed state (other values and
// absence leave it).
void apply_ctl(const char* line, void (*reset)(void), void (*arm)(int)) {
  // Resetting before arming lets one request empty the trace and start a fresh recording.
  if (json_get_int(line, "reset", 0) != 0) reset();
  const int on = json_get_int(line, "arm", -1);
  if (on == 0 || on == 1) arm(on);
}

// The copied records and the 12 MiB text of a dump; false (both freed) when either is missing.
bool dump_buffers(size_t record_bytes, void** recs, char** text) {
  *recs = malloc(record_bytes);
  *text = *recs ? (char*)malloc(k_big_text) : nullptr;
  // The text is not tried when the records failed, so a null text covers both cases. After false
  // the record pointer is stale and the caller must not use or free it.
  if (*text) return true;
  free(*recs);
  return false;
}

// Takes over the text and the records, so neither may be used after the call. The emitted number
// comes last because filtering, merging and the size limit decide it only during the loop.
void finish_dump(DebugText* t, uint32_t emitted, void* recs) {
  debug_text_add(t, "],\"emitted\":%u}\n", emitted);
  debug_server_send_line(t->buf);
  free(t->buf);
  free(recs);
}

// Goes through text because a cycle number may not fit in an int. Base 0 accepts both decimal and
// 0x forms, and text that is no number reads as 0.
uint64_t u64_key(const char* line, const char* key, uint64_t def) {
  char text[32];
  if (!json_get_str(line, key, text, sizeof text)) return def;
  return strtoull(text, nullptr, 0);
}

}  // namespace

// ---- Event ring ----

void handle_event_ring_dump(int id, const char* line) {
  char path[256] = "event_ring.json";
  json_get_str(line, "path", path, sizeof path);
  // The path comes from the request, so it is checked before anything is opened or written.
  if (!debug_path_confined(path)) {
    // With the empty line that ends this family's replies.
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, k_debug_path_error);
    return;
  }
  const int entries = event_ring_dump_file(path);
  if (entries < 0) {
    debug_send_error(id, "event_ring file open failed");
    return;
  }
  char esc[sizeof path * 6];
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id,
                        json_escape(path, esc, sizeof esc), entries);
}

void handle_event_ring_tail(int id, const char* line) {
  const int n = count_key(line, "n", 64, 4000);
  // 256 bytes per event plus 512 for the wrapper: 16896 for the default 64 events, about 1 MB for
  // 4000.
  const size_t size = (size_t)n * 256 + 512;
  char* text = (char*)malloc(size);
  if (!text) {
    debug_send_error(id, "alloc failed");
    return;
  }
  int len = snprintf(text, size, "{\"id\":%d,\"ok\":true,\"ring\":", id);
  // One byte is held back from the ring's text so that the closing brace still fits when that text
  // fills its space.
  len += (int)event_ring_dump_json(text + len, size - (size_t)len - 1, n);
  snprintf(text + len, size - (size_t)len, "}");
  debug_server_send_line(text);
  free(text);
}

void handle_event_ring_clear(int id, const char*) {
  event_ring_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

// ---- Parity and device traces ----

namespace {

// Two dispatches that saw the same thread state and the same watched words.
bool same_dispatch(const ParityTraceRecord& a, const ParityTraceRecord& b) {
  // Sequence number, frame and clock are left out of the comparison, as they differ even between
  // repeats. Records of other kinds never match, so they are always printed singly.
  return a.kind == PARITY_KIND_DISPATCH && b.kind == PARITY_KIND_DISPATCH && a.epc == b.epc &&
         a.state == b.state && memcmp(a.w, b.w, sizeof a.w) == 0;
}

void parity_entry(DebugText* t, const ParityTraceRecord& r, uint32_t reps) {
  debug_text_add(t,
                 "{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_"
                 "tcb\":\"0x%08X\","
                 "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\","
                 "\"state\":\"0x%08X\","
                 "\"target\":\"0x%08X\"",
                 (unsigned long long)r.seq, r.frame, (unsigned long long)r.cycle, reps,
                 parity_kind_str(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target);
  // The two arrays run in parallel: a name and its six words share an index, and the test for k ==
  // 1 below relies on this order.
  const char* const names[] = {"w", "wwpc", "wwt"};
  const uint32_t* const words[] = {r.w, r.wwpc, r.wwt};
  for (int k = 0; k < 3; ++k) {
    debug_text_add(t, ",\"%s\":[", names[k]);
    for (int i = 0; i < 6; ++i) debug_text_add(t, "%s\"0x%08X\"", i ? "," : "", words[k][i]);
    debug_text_add(t, "]");
    if (k == 1) {
      // The clocks and frames of the last writers sit between their pcs and their threads.
      debug_text_add(t, ",\"wwcy\":[");
      for (int i = 0; i < 6; ++i)
        debug_text_add(t, "%s%llu", i ? "," : "", (unsigned long long)r.wwcy[i]);
      debug_text_add(t, "],\"wwf\":[");
      for (int i = 0; i < 6; ++i) debug_text_add(t, "%s%u", i ? "," : "", r.wwf[i]);
      debug_text_add(t, "]");
    }
  }
  debug_text_add(t, "}");
}

}  // namespace

void handle_parity_dump(int id, const char* line) {
  const uint32_t count =
      (uint32_t)count_key(line, "count", (int)PARITY_TRACE_RING_SIZE, (int)PARITY_TRACE_RING_SIZE);
  const bool runs = json_get_int(line, "transitions", 0) != 0;
  void* mem;
  char* text;
  if (!dump_buffers(sizeof(ParityTraceRecord) * count, &mem, &text)) {
    debug_send_error(id, "oom");
    return;
  }
  ParityTraceRecord* recs = (ParityTraceRecord*)mem;
  const uint32_t n = parity_trace_get(recs, count);
  DebugText t;
  debug_text_init(&t, text, k_big_text);
  debug_text_add(
      &t,
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[",
      id, (unsigned long long)parity_trace_total(), parity_trace_is_armed(),
      parity_trace_is_frozen(), n);
  uint32_t emitted = 0, skipped = 0;
  for (uint32_t i = 0; i < n && t.len <= k_parity_stop; ++i) {
    // With "transitions", a record is passed over while the next one matches it, so a run is
    // printed once, as its last record. For A A A B the third A goes out with reps 3 and B with
    // reps 1. The final record has no successor and is never passed over.
    if (runs && i + 1 < n && same_dispatch(recs[i], recs[i + 1])) {
      ++skipped;
      continue;
    }
    if (emitted) debug_text_add(&t, ",");
    parity_entry(&t, recs[i], 1 + skipped);
    // Reset after each printed record so that the next run starts counting from one.
    skipped = 0;
    ++emitted;
  }
  finish_dump(&t, emitted, recs);
}

void handle_parity_ctl(int id, const char* line) {
  apply_ctl(line, parity_trace_reset, parity_trace_arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                        parity_trace_is_armed(), parity_trace_is_frozen(),
                        (unsigned long long)parity_trace_total());
}

void handle_devtrace_dump(int id, const char* line) {
  // The count limits the records copied, before the cycle and source filters apply, so a narrow
  // filter may need a larger count to find its events.
  const uint32_t count = (uint32_t)count_key(line, "count", 65536, (int)DEVICE_TRACE_RING_SIZE);
  const uint64_t lo = u64_key(line, "cyc_lo", 0);
  // The upper bound is exclusive: cyc_lo 100 and cyc_hi 200 keep 100 and 199 but not 200.
  const uint64_t hi = u64_key(line, "cyc_hi", ~0ull);
  const int src = json_get_int(line, "src", -1);
  void* mem;
  char* text;
  if (!dump_buffers(sizeof(DeviceTraceRecord) * count, &mem, &text)) {
    debug_send_error(id, "oom");
    return;
  }
  const DeviceTraceRecord* recs = (const DeviceTraceRecord*)mem;
  const uint32_t n = device_trace_get((DeviceTraceRecord*)mem, count);
  DebugText t;
  debug_text_init(&t, text, k_big_text);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[",
                 id, (unsigned long long)device_trace_total(), device_trace_is_armed(), n);
  uint32_t emitted = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const DeviceTraceRecord& r = recs[i];
    if (r.cycle < lo || r.cycle >= hi || (src >= 0 && r.source != (uint32_t)src)) continue;
    // Tested after the filter, so the loop stops only when there is another matching event and too
    // little room for it.
    if (t.len > k_device_stop) break;
    debug_text_add(
        &t, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
        emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame,
        r.source, device_source_str(r.source), r.detail);
    ++emitted;
  }
  finish_dump(&t, emitted, mem);
}

void handle_devtrace_ctl(int id, const char* line) {
  apply_ctl(line, device_trace_reset, device_trace_arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id,
                        device_trace_is_armed(), (unsigned long long)device_trace_total());
}

// ---- Latency and starvation rings ----

void handle_latency(int id, const char* line) {
  static char summary[2048];
  static char frames[16384];
  latency_ring_summary_json(summary, sizeof summary, json_get_int(line, "window", 240));
  // Without "raw" only the summary goes out, and the per-frame text is not built at all.
  if (json_get_int(line, "raw", 0) == 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
    return;
  }
  latency_ring_dump_json(frames, sizeof frames, json_get_int(line, "count", 120));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary,
                        frames);
}

void handle_starv_ring(int id, const char* line) {
  // Holds the numbers found in the first pass; its length must match the upper limit given to
  // count_key below.
  static uint64_t seqs[2048];
  const int count = count_key(line, "count", 128, 2048);
  const int kind = json_get_int(line, "kind", -1);
  const uint64_t total = starvation_ring_total();
  int found = 0;
  StarvationRingRecord r;
  // Walks from the newest record back. seq stays one above the record's number, so the unsigned
  // counter can stop at 0 without wrapping: a total of 5 visits records 4 down to 0.
  for (uint64_t seq = total; seq > 0 && found < count; --seq) {
    if (!starvation_ring_get(seq - 1, &r)) break;  // older records are gone
    if (kind >= 0 && r.kind != (uint32_t)kind) continue;
    seqs[found++] = seq - 1;
  }
  // The two extra shares of 160 bytes leave room for the header and the tail even when nothing
  // matched.
  const size_t size = (size_t)(found + 2) * 160;
  char* text = (char*)malloc(size);
  if (!text) {
    debug_send_error(id, "oom");
    return;
  }
  DebugText t;
  debug_text_init(&t, text, size);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id,
                 (unsigned long long)total, found);
  // The numbers were gathered newest first, so counting down prints the oldest first. Only numbers
  // were kept, so each record is fetched again here.
  for (int i = found - 1, first = 1; i >= 0; --i) {
    // An entry starts only with at least 192 bytes left, enough for its longest form and the
    // closing brackets.
    if (size - t.len < 192 || !starvation_ring_get(seqs[i], &r)) break;
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\","
                   "\"store_pc\":\"0x%08X\","
                   "\"in_exc\":%u}",
                   first ? "" : ",", (unsigned long long)r.seq, r.kind, (unsigned long long)r.cycle,
                   (unsigned long long)r.us, r.func, r.store_pc, r.in_exc);
    first = 0;
  }
  debug_text_add(&t, "]}");
  debug_server_send_line(text);
  free(text);
}

// ---- Memory-card rings ----

void handle_card_read_summary(int id, const char*) {
  static char text[16384];
  // The getter receives no size, so the table must have the full capacity.
  CardReadSummary table[k_card_read_summary_capacity];
  const uint32_t n = card_read_summary_get(table);
  DebugText t;
  debug_text_init(&t, text, sizeof text);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, n,
                 (int)k_card_read_summary_capacity);
  // The limit leaves 513 bytes of the buffer for the last entry and the tail.
  for (uint32_t i = 0; i < n && t.len <= 15871; ++i) {
    const CardReadSummary& e = table[i];
    char peek[33];
    // Each call writes two digits and a closing zero that the next call overwrites, so 16 bytes
    // need 33 characters.
    for (int b = 0; b < 16; ++b) snprintf(peek + 2 * b, 3, "%02X", e.data[b]);
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,"
                   "\"checksum\":\"0x%02X\","
                   "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\","
                   "\"dest_ram\":\"0x%08X\","
                   "\"data_peek\":\"%s\"}",
                   i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.slot,
                   e.command, e.sector, e.checksum, e.data_index, e.current_function,
                   e.last_store_pc, e.destination, peek);
  }
  debug_text_add(&t, "]}");
  debug_server_send_line(text);
}

void handle_card_read_summary_reset(int id, const char*) {
  card_read_summary_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_card_data_writes(int id, const char* line) {
  // The whole ring is copied whatever count asks for, since the getter takes no limit; the wanted
  // part is picked out afterwards.
  static CardDataWrite ring[k_card_data_writes_capacity];
  static char text[65536];
  const int count = count_key(line, "count", 256, (int)k_card_data_writes_capacity);
  uint64_t total = 0;
  uint32_t head = 0;
  const uint32_t avail = card_data_writes_get(ring, &total, &head);
  // Never more than the ring holds, so slots not yet written are not printed.
  const uint32_t n = (uint32_t)count < avail ? (uint32_t)count : avail;
  DebugText t;
  debug_text_init(&t, text, sizeof text);
  debug_text_add(
      &t, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
      (unsigned long long)total, avail, (int)n);
  const uint32_t cap = k_card_data_writes_capacity;
  for (uint32_t i = 0; i < n && t.len < 65024; ++i) {
    // head is the slot after the newest write, so the last n records begin n slots before it.
    // Adding cap keeps the unsigned sum from staying wrapped below zero: with cap 8, head 2 and n
    // 3 the slots are 7, 0, 1, oldest first.
    const CardDataWrite& w = ring[(head - n + cap + i) % cap];
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\","
                   "\"width\":%u,\"mc_state\":%u,"
                   "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                   i ? "," : "", (unsigned long long)w.seq, (unsigned long long)w.cycle, w.address,
                   w.value, w.width, w.card_state, w.card_index, w.slot, w.store_pc, w.function);
  }
  debug_text_add(&t, "]}");
  debug_server_send_line(text);
}

void handle_card_data_writes_reset(int id, const char*) {
  card_data_writes_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}
