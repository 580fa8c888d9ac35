// The parity trace: which BIOS thread is current at every recorded guest-function dispatch and
// scheduler switch, the watched thread's saved EPC and state word, and up to six watched guest
// words with who last wrote each. A trigger address freezes the trace the first time it is
// dispatched, so the ring ends at the moment of interest. Off until armed; emulation thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

inline constexpr uint32_t PARITY_TRACE_RING_SIZE = 131072;
inline constexpr int PARITY_TRACE_WATCH_MAX = 6;

enum : uint32_t {
  PARITY_KIND_DISPATCH = 0,
  PARITY_KIND_CHANGETHREAD = 1,
  PARITY_KIND_RFE = 2,
  PARITY_KIND_YIELD = 3,
  PARITY_KIND_SAVE = 4,
  PARITY_KIND_RESTORE = 5,
  PARITY_KIND_TRIGGER = 6,
};

struct ParityTraceRecord {
  uint64_t seq;
  uint32_t frame;
  uint32_t kind;
  uint64_t cycle;
  uint32_t cur_tcb;
  uint32_t pc;
  uint32_t ra;
  uint32_t sp;
  uint32_t epc;
  uint32_t state;
  uint32_t target;
  uint32_t w[6];
  uint32_t wwpc[6];
  uint64_t wwcy[6];
  uint32_t wwf[6];
  uint32_t wwt[6];
};

// Reads the guest word at `addr` for the record path.
typedef uint32_t (*ParityReadWordFn)(CPUState* ctx, uint32_t addr);

// Stores the settings, watches the first min(count, 6) words (null: none) and clears the
// last-writer tables and the reads ring; the main ring and the frozen flag are kept.
void parity_trace_config(uint32_t tcb, uint32_t trigger, int32_t epc_offset, int32_t state_offset,
                         const uint32_t* watch, int count);
void parity_trace_arm(int on);
// Both rings emptied, frozen cleared, last writers forgotten; settings and arming kept.
void parity_trace_reset(void);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         ParityReadWordFn read_word, CPUState* ctx);
// Every raw RAM write (or the pc that started the DMA doing it). Armed and not frozen is what
// the write hook needs to do anything; the flag below says so, so that every other write passes
// with one test.
extern int32_t g_parity_write_watch;
void parity_trace_note_write_watched(uint32_t address, uint32_t length, uint32_t writer_pc);
inline void parity_trace_note_write(uint32_t address, uint32_t length, uint32_t writer_pc) {
  if (g_parity_write_watch) parity_trace_note_write_watched(address, length, writer_pc);
}
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t reader_pc);
// The newest min(n, total, ring size) records, oldest first -> how many were copied.
uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t n);
uint64_t parity_trace_reads_total(void);
uint32_t parity_trace_reads_get(ParityTraceRecord* out, uint32_t n);
const char* parity_kind_str(uint32_t kind);
uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);
