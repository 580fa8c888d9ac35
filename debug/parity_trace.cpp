// The parity trace. Its two rings are 25 MiB each and only a chase of a thread hang fills them,
// so they are allocated on the first record; until then the trace reads back empty. A record
// reads at most ten guest words; the write hook tests two flags and scans six slots.
#include "debug/parity_trace.h"

#include <stdlib.h>
#include <string.h>

#include "debug/frame_count.h"
#include "runtime/psx_cycles.h"

// Kept equal to "armed and not frozen" by update_write_watch, which must run after either of the
// two changes.
int32_t g_parity_write_watch = 0;

namespace {

constexpr uint32_t k_mask = PARITY_TRACE_RING_SIZE - 1;
constexpr uint32_t k_pcb_pointer =
    0x108;  // the kernel's PCB pointer; the PCB's first word is the TCB

// The latest write seen to one watched word; s_writer uses the same index as Settings::words.
struct LastWriter {
  uint32_t pc;
  uint64_t cycle;
  uint32_t frame;
  uint32_t tcb;
};

struct Settings {
  uint32_t watched_tcb = 0;
  uint32_t trigger = 0;
  int32_t epc_offset = 136;
  int32_t state_offset = 0;
  int32_t watch_count = 0;
  uint32_t words[PARITY_TRACE_WATCH_MAX] = {};
};

Settings s_set;
LastWriter s_writer[PARITY_TRACE_WATCH_MAX];
// The thread seen by the latest parity_trace_record call, including calls the thread filter then
// drops. Writes are credited to it, as the write hook reads no guest memory itself.
uint32_t s_last_tcb = 0;
int32_t s_armed = 0;
uint8_t s_frozen = 0;

void update_write_watch(void) { g_parity_write_watch = s_armed && !s_frozen; }
ParityTraceRecord* s_main = nullptr;
ParityTraceRecord* s_reads = nullptr;
uint64_t s_main_count = 0;
uint64_t s_reads_count = 0;

// Takes the pointer by reference so that the first use stores the new ring in s_main or s_reads.
// After a failed allocation it stays null and the next call tries again.
ParityTraceRecord* ring(ParityTraceRecord*& r) {
  if (!r)
    r = static_cast<ParityTraceRecord*>(calloc(PARITY_TRACE_RING_SIZE, sizeof(ParityTraceRecord)));
  return r;
}

uint32_t window(const ParityTraceRecord* r, uint64_t count, ParityTraceRecord* out, uint32_t n) {
  if (!r || !out || n == 0 || count == 0) return 0;
  uint64_t take = n;
  if (take > count) take = count;
  if (take > PARITY_TRACE_RING_SIZE) take = PARITY_TRACE_RING_SIZE;
  // With count 10 and n 3, first is 7 and slots 7, 8 and 9 are copied, oldest first.
  const uint64_t first = count - take;
  for (uint64_t i = 0; i < take; ++i) out[i] = r[(first + i) & k_mask];
  return (uint32_t)take;
}

void clear_ring(ParityTraceRecord* r, uint64_t count) {
  if (!r) return;
  // Slots never written are still zero from the allocation.
  const uint64_t used = count < PARITY_TRACE_RING_SIZE ? count : PARITY_TRACE_RING_SIZE;
  memset(r, 0, used * sizeof(ParityTraceRecord));
}

}  // namespace

uint32_t parity_host_frame(void) {
  return (uint32_t)s_frame_count;
}
uint64_t parity_host_cycle(void) {
  return psx_get_cycle_count();
}

void parity_trace_config(uint32_t tcb, uint32_t trigger, int32_t epc_offset, int32_t state_offset,
                         const uint32_t* watch, int count) {
  s_set.watched_tcb = tcb;
  s_set.trigger = trigger;
  s_set.epc_offset = epc_offset;
  s_set.state_offset = state_offset;
  s_set.watch_count =
      count < 0 ? 0 : (count > PARITY_TRACE_WATCH_MAX ? PARITY_TRACE_WATCH_MAX : count);
  // Unused entries become 0, which the hooks take as "no word here".
  for (int i = 0; i < PARITY_TRACE_WATCH_MAX; ++i)
    s_set.words[i] = (watch && i < s_set.watch_count) ? watch[i] : 0;
  // The writers belong to the old word list, so they go with it. The read trace also starts again
  // at 0, while the main ring is kept.
  memset(s_writer, 0, sizeof(s_writer));
  s_reads_count = 0;
}

// Arming does not lift a freeze; that takes parity_trace_reset.
void parity_trace_arm(int on) {
  s_armed = on != 0;
  update_write_watch();
}

void parity_trace_reset(void) {
  clear_ring(s_main, s_main_count);
  clear_ring(s_reads, s_reads_count);
  s_main_count = 0;
  s_reads_count = 0;
  s_frozen = 0;
  update_write_watch();
  memset(s_writer, 0, sizeof(s_writer));
  s_last_tcb = 0;
}

int parity_trace_is_armed(void) {
  return s_armed;
}
int parity_trace_is_frozen(void) {
  return s_frozen;
}
uint64_t parity_trace_total(void) {
  return s_main_count;
}
uint64_t parity_trace_reads_total(void) {
  return s_reads_count;
}

// Finds the current thread through the kernel's pointers, applies the thread filter, then stores
// the registers, the watched words and the last writer of each. When disarmed or frozen it returns
// before reading any guest memory.
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         ParityReadWordFn read, CPUState* user) {
  if (!read || !s_armed || s_frozen) return;
  const uint32_t pcb = read(user, k_pcb_pointer);
  const uint32_t cur_tcb = pcb ? read(user, pcb) : 0;
  s_last_tcb = cur_tcb;
  if (s_set.watched_tcb && s_set.watched_tcb != cur_tcb) return;
  ParityTraceRecord* r = ring(s_main);
  if (!r) return;

  ParityTraceRecord& e = r[s_main_count & k_mask];
  e.seq = s_main_count;
  e.frame = parity_host_frame();
  e.cycle = parity_host_cycle();
  e.kind = (uint32_t)kind;
  e.cur_tcb = cur_tcb;
  e.pc = pc;
  e.ra = ra;
  e.sp = sp;
  e.target = target;
  if (s_set.watched_tcb) {
    // The offsets are signed; after the cast a negative one wraps in 32-bit arithmetic and reaches
    // below the TCB.
    e.epc = read(user, s_set.watched_tcb + (uint32_t)s_set.epc_offset);
    e.state = read(user, s_set.watched_tcb + (uint32_t)s_set.state_offset);
  } else {
    e.epc = 0;
    e.state = 0;
  }
  for (int i = 0; i < PARITY_TRACE_WATCH_MAX; ++i) {
    e.w[i] = (i < s_set.watch_count && s_set.words[i]) ? read(user, s_set.words[i]) : 0;
    e.wwpc[i] = s_writer[i].pc;
    e.wwcy[i] = s_writer[i].cycle;
    e.wwf[i] = s_writer[i].frame;
    e.wwt[i] = s_writer[i].tcb;
  }
  ++s_main_count;
  // The trigger is tested after the record is stored, so the record that hit it is the newest one
  // kept. Freezing then stops both rings and the write watch. A call dropped by the thread filter
  // cannot trigger.
  if (s_set.trigger && target == s_set.trigger) {
    e.kind = PARITY_KIND_TRIGGER;
    s_frozen = 1;
    update_write_watch();
  }
}

void parity_trace_note_write_watched(uint32_t address, uint32_t length, uint32_t writer_pc) {
  if (!s_armed || s_frozen) return;
  // Dropping the top three bits makes the cached and uncached views of an address equal:
  // 0x80012340 and 0xA0012340 both become 0x00012340.
  const uint32_t a = address & 0x1FFFFFFFu;
  // A length of 0 is treated as one byte, so that it can still hit a word.
  const uint32_t end = a + length + (length == 0 ? 1 : 0);
  for (int i = 0; i < s_set.watch_count; ++i) {
    if (!s_set.words[i]) continue;
    const uint32_t w = s_set.words[i] & 0x1FFFFFFFu;
    // The spans overlap if each starts before the other ends. A one-byte write at 0x12342 ends at
    // 0x12343 and hits the word at 0x12340. The scan goes on after a hit, because a long write can
    // cover several words.
    if (a < w + 4 && end > w)
      s_writer[i] = LastWriter{writer_pc, parity_host_cycle(), parity_host_frame(), s_last_tcb};
  }
}

void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t reader_pc) {
  if (!s_armed || s_frozen) return;
  const uint32_t a = address & 0x1FFFFFFFu;
  for (int i = 0; i < s_set.watch_count; ++i) {
    if (!s_set.words[i]) continue;
    const uint32_t w = s_set.words[i] & 0x1FFFFFFFu;
    // The read is taken as four bytes wide, whatever its real width.
    if (!(a < w + 4 && w < a + 4)) continue;
    ParityTraceRecord* r = ring(s_reads);
    if (!r) return;
    ParityTraceRecord& e = r[s_reads_count & k_mask];
    // Only one watch entry is filled below, so the rest of a reused slot must be cleared first.
    memset(&e, 0, sizeof(e));
    e.seq = s_reads_count;
    e.frame = parity_host_frame();
    e.cycle = parity_host_cycle();
    e.kind = PARITY_KIND_DISPATCH;
    e.pc = reader_pc;
    // Read records reuse two fields: epc holds the unmasked address that was read and target the
    // value.
    e.epc = address;
    e.target = value;
    e.w[i] = value;
    e.wwpc[i] = s_writer[i].pc;
    e.wwcy[i] = s_writer[i].cycle;
    e.wwf[i] = s_writer[i].frame;
    e.wwt[i] = s_writer[i].tcb;
    ++s_reads_count;
    // One read makes one record, for the first matching word, even if it overlaps two.
    return;
  }
}

uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t n) {
  return window(s_main, s_main_count, out, n);
}
uint32_t parity_trace_reads_get(ParityTraceRecord* out, uint32_t n) {
  return window(s_reads, s_reads_count, out, n);
}

const char* parity_kind_str(uint32_t kind) {
  // Indexed by record kind, so the order must follow the kind values; a kind of 7 or more gives
  // "?".
  static const char* const k_names[] = {"dispatch", "changethread", "rfe",    "yield",
                                        "save",     "restore",      "trigger"};
  return kind < sizeof(k_names) / sizeof(k_names[0]) ? k_names[kind] : "?";
}
