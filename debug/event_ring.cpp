// The event ring. A record is a handful of stores into a power-of-two array indexed by its
// sequence number; the window read back is the newest min(count, capacity) records, oldest first.
#include "debug/event_ring.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "debug/debug_cmd.h"
#include "debug/report_text.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

static constexpr uint64_t k_capacity = 65536;
static constexpr size_t k_json_room = 600;
static constexpr int k_default_tail = 256;
static constexpr uint8_t k_mode_static = 1;
static EventRingRecord s_ring[k_capacity];
static uint64_t s_count = 0;

void event_ring_record_aux(int kind, int detail, int aux) {
  const uint64_t s = s_count++;
  EventRingRecord& r = s_ring[s & (k_capacity - 1)];
  r.seq = s;
  r.cycle = psx_get_cycle_count();
  r.pc = g_debug_last_store_pc;
  r.func = g_debug_current_func_addr;
  r.ovl = 0;  // no native overlay calls are made in this build
  r.istat = i_stat;
  r.imask = i_mask;
  r.aux = (uint32_t)aux;
  r.kind = (uint16_t)kind;
  r.mode = k_mode_static;
  r.detail = (uint8_t)detail;
  // The ring is far larger than the caches: fetch the next record's line now, while nothing
  // waits for it, rather than stall the next record's stores on it.
  __builtin_prefetch(&s_ring[s_count & (k_capacity - 1)], 1, 0);
}

void event_ring_record(int kind, int detail) { event_ring_record_aux(kind, detail, 0); }

void event_ring_clear(void) {
  s_count = 0;
  memset(s_ring, 0, sizeof(s_ring));
}

uint64_t event_ring_count(void) { return s_count; }

static const char* kind_name(uint16_t k) {
  static const char* const k_names[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                        "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",        "DEQ"};
  return k < sizeof(k_names) / sizeof(k_names[0]) ? k_names[k] : "NONE";
}

static const char* mode_name(uint8_t m) {
  switch (m) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
  }
}

static int record_json(const EventRingRecord& r, char out[512]) {
  const int n = snprintf(out, 512,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                         "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                         (unsigned long long)r.seq, (unsigned long long)r.cycle, kind_name(r.kind), mode_name(r.mode), r.pc,
                         r.func, r.ovl, r.istat, r.imask, (unsigned)r.detail, r.aux);
  return n < 0 ? 0 : (n < 512 ? n : 511);
}

int event_ring_dump_file(const char* path) {
  // The whole text first, so the file is replaced only by a complete one.
  const uint64_t first = s_count > k_capacity ? s_count - k_capacity : 0;
  std::string text = "[";
  text.reserve((size_t)(s_count - first) * 200 + 4);
  char rec[512];
  for (uint64_t s = first; s < s_count; ++s) {
    if (s != first) text += ",\n";
    const int n = record_json(s_ring[s & (k_capacity - 1)], rec);
    text.append(rec, (size_t)n);
  }
  text += "]\n";
  if (debug_write_file(path ? path : "event_ring.json", text.data(), text.size()) != DEBUG_WRITE_OK)
    return -1;
  return (int)(s_count - first);
}

size_t event_ring_dump_json(char* buf, size_t size, int n) {
  if (!buf || size == 0) return 0;
  ReportText t;
  report_text_init(&t, buf, size);
  report_text_put(&t, "{\"total\":");
  report_text_u64(&t, s_count);
  report_text_put(&t, ",\"events\":[");
  const uint64_t want = n <= 0 ? (uint64_t)k_default_tail : (uint64_t)n;
  uint64_t first = s_count > want ? s_count - want : 0;
  if (s_count - first > k_capacity) first = s_count - k_capacity;
  char rec[512];
  for (uint64_t s = first; s < s_count; ++s) {
    if (size - t.len < k_json_room) break;
    if (s != first) report_text_put(&t, ",");
    record_json(s_ring[s & (k_capacity - 1)], rec);
    report_text_put(&t, rec);
  }
  report_text_put(&t, "]}");
  return t.len;
}
