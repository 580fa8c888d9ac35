/*
 * Keeps passive records of GPU traffic in static storage for debug queries to read later. Packets
 * go into a ring that overwrites its oldest entry once full, while the transfer histories and the
 * quad capture stop at their capacity and so keep the earliest records. For transfers, an open
 * call picks a slot and saves the guest registers, and the word calls that follow fill that slot.
 * No locking is done here, so recorders and getters must not run at the same time on different
 * threads.
 */
#include "gpu/gpu_diag.h"

#include <stdlib.h>
#include <string.h>

#include "debug/debug_server.h"
#include "debug/frame_count.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_ui_group.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"
#include "runtime/psx_dispatch.h"

uint64_t gp0_nop_count = 0;
uint64_t gp0_fill_count = 0;
uint64_t gp0_draw_count = 0;
uint64_t gp0_env_count = 0;
uint64_t gp0_copy_count = 0;
uint32_t gp0_opcode_count[256];

uint32_t g_gp0_last_copy_sp = 0;

namespace {

constexpr uint32_t kRingCapacity = 1048576;  // a power of two: the head wraps by masking
constexpr uint32_t kRingMaxWords = 12;
constexpr int32_t kUploadHistory = 128;
constexpr int32_t kDownloadHistory = 32;
constexpr int32_t kShadedQuadCapacity = 32;

// words keeps the first four data words, but count goes on past four, so count is the transfer's
// length and not the number of valid words.
struct UploadEntry {
  uint16_t x, y, w, h;
  uint32_t words[4];
  uint32_t count;
  uint32_t func;
  uint32_t sp, ra, s1, s2, a0, a1;
  uint32_t frame;
  uint32_t stack[10];
};

struct DownloadEntry {
  uint16_t x, y, w, h;
  uint32_t func;
  uint32_t sp, s1;
  uint32_t words[4];
  int32_t count;
};

}  // namespace

// The ring is 104 MB: it exists only once something has been recorded.
static GpuGp0RingEntry* gp0_ring = nullptr;
static uint32_t gp0_ring_head = 0;
static uint64_t gp0_ring_seq = 0;

static UploadEntry a0_history[kUploadHistory];
static int32_t a0_history_count = 0;
static int32_t a0_capture_slot = -1;
static DownloadEntry c0_history_fwd[kDownloadHistory];
static int32_t c0_history_count_fwd = 0;
// -1 means no recorded download is open, and gpu_diag_download_word then drops its words.
static int32_t c0_capture_slot_fwd = -1;

uint8_t sq_cap_armed = 0;
static int32_t sq_cap_count = 0;
static GpuShadedQuadCapture sq_cap_buf[kShadedQuadCapacity];

// The mask folds the address into the 2 MB RAM and drops the byte offset: 0x801FFFFE reads offset
// 0x1FFFFC. Without RAM the result is 0, which in_code_range rejects.
static uint32_t ram_word(uint32_t addr) {
  if (!g_psx_ram) return 0;
  uint32_t off = addr & 0x1FFFFCu;
  uint32_t w;
  memcpy(&w, g_psx_ram + off, 4);
  return w;
}

// Accepts word-aligned addresses from 0x80010000 up to but not including 0x80120000; the same code
// seen through another address segment does not match.
static int in_code_range(uint32_t w) {
  return (w & 3u) == 0 && w >= 0x80010000u && w < 0x80010000u + 0x110000u;
}

// True for the MIPS calls JAL (major opcode 3) and JALR (major opcode 0, function 9). For example,
// 0x0C004000 >> 26 is 3.
static int is_call_insn(uint32_t insn) {
  uint32_t op = insn >> 26;
  return op == 3 || (op == 0 && (insn & 0x3Fu) == 9);
}

// Finds who issued a VRAM-to-VRAM copy: return addresses on the guest stack that follow a call.
static void copy_stack_search(GpuGp0RingEntry* e) {
  uint32_t sp = debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0;
  g_gp0_last_copy_sp = sp;
  // These bits are zero in the first 8 MB of each segment, where main RAM sits. A stack in the
  // scratchpad at 0x1F800000 fails the test and is not searched.
  if ((sp & 0x1F800000u) == 0 && g_psx_ram) {
    int n = 0;
    for (uint32_t i = 0; i < 256 && n < 6; i++) {
      uint32_t w = ram_word(sp + 4 * i);
      // MIPS sets the return address to the call plus 8 because a delay slot follows the call, so
      // a real return address has JAL or JALR two words before it. A stale code pointer without
      // one is passed over.
      if (in_code_range(w) && is_call_insn(ram_word(w - 8))) e->copy_ra[n++] = w;
    }
    // When nothing passes the call test, the same 1 KB of stack is scanned again and code-range
    // words are taken without it, so these entries are weaker evidence.
    if (n == 0) {
      for (uint32_t i = 0; i < 256 && n < 6; i++) {
        uint32_t w = ram_word(sp + 4 * i);
        if (in_code_range(w)) e->copy_ra[n++] = w;
      }
    }
  }
  e->copy_sp = sp;
}

// At least one word must be readable whatever count says, because words[0] is always decoded for
// the command byte.
void gp0_ring_record(const uint32_t* words, int32_t count) {
  if (!g_debug_query_rings) return;
  if (!gp0_ring) {
    gp0_ring = static_cast<GpuGp0RingEntry*>(calloc(kRingCapacity, sizeof(GpuGp0RingEntry)));
    if (!gp0_ring) return;
  }
  GpuGp0RingEntry* e = &gp0_ring[gp0_ring_head];
  memset(e, 0, sizeof(*e));
  e->frame = (uint32_t)s_frame_count;
  e->seq = (uint32_t)gp0_ring_seq;
  e->source_addr = gp0_cmd_source_addr;
  e->store_pc = g_debug_last_store_pc;
  e->func_addr = g_debug_current_func_addr;
  e->guest_ra = debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0;
  e->cmd = (uint8_t)(words[0] >> 24);
  e->word_count = count < 0 ? 1 : (count > 255 ? 255 : (uint8_t)count);
  // The linked-list prepass does not rank packets yet: every packet is unranked.
  e->ot_rank = gp0_ot_rank;
  // A count of 300 is stored as 255 above while 12 words are copied here; a negative count is
  // stored as 1 and copies none.
  int32_t n = count < 0 ? 0 : (count > (int32_t)kRingMaxWords ? (int32_t)kRingMaxWords : count);
  for (int32_t i = 0; i < n; i++) e->words[i] = words[i];
  if (e->cmd == 0x80) copy_stack_search(e);
  gp0_ring_head = (gp0_ring_head + 1) & (kRingCapacity - 1);
  // Goes on counting after the head has wrapped, which is how ring_fill tells a full ring from a
  // partly filled one.
  gp0_ring_seq++;
}

void gpu_diag_upload_open(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (a0_history_count >= kUploadHistory) return;
  UploadEntry* e = &a0_history[a0_history_count];
  memset(e, 0, sizeof(*e));
  e->x = (uint16_t)x;
  e->y = (uint16_t)y;
  e->w = (uint16_t)w;
  e->h = (uint16_t)h;
  e->func = g_debug_current_func_addr;
  e->frame = (uint32_t)s_frame_count;
  if (debug_cpu_ptr) {
    const CPUState* c = debug_cpu_ptr;
    e->sp = c->gpr[29];
    e->ra = c->gpr[31];
    e->s1 = c->gpr[17];
    e->s2 = c->gpr[18];
    e->a0 = c->gpr[4];
    e->a1 = c->gpr[5];
    // Only the words that lie below the end of the 2 MB RAM.
    uint32_t avail = (0x200000u - (e->sp & 0x1FFFFFu)) / 4;
    // With sp at 0x801FFFF0, avail is 16 / 4 = 4, so stack[4] to stack[9] keep the zeros from the
    // memset.
    if (g_psx_ram)
      for (uint32_t i = 0; i < 10 && i < avail; i++) e->stack[i] = psx_guest_read_word(e->sp + 4 * i);
  }
  a0_capture_slot = a0_history_count++;
}

void gpu_diag_upload_word(uint32_t word) {
  if (a0_capture_slot < 0) return;
  UploadEntry* e = &a0_history[a0_capture_slot];
  if (e->count < 4) e->words[e->count] = word;
  e->count++;
}

void gpu_diag_download_open(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (c0_history_count_fwd >= kDownloadHistory) return;
  DownloadEntry* e = &c0_history_fwd[c0_history_count_fwd];
  memset(e, 0, sizeof(*e));
  e->x = (uint16_t)x;
  e->y = (uint16_t)y;
  e->w = (uint16_t)w;
  e->h = (uint16_t)h;
  e->func = g_debug_current_func_addr;
  if (debug_cpu_ptr) {
    e->sp = debug_cpu_ptr->gpr[29];
    e->s1 = debug_cpu_ptr->gpr[17];
  }
  c0_capture_slot_fwd = c0_history_count_fwd++;
}

void gpu_diag_download_word(uint32_t word, int ended) {
  if (c0_capture_slot_fwd < 0) return;
  DownloadEntry* e = &c0_history_fwd[c0_capture_slot_fwd];
  if (e->count < 4) e->words[e->count] = word;
  e->count++;
  if (ended) c0_capture_slot_fwd = -1;
}

void gpu_diag_shaded_quad(const int32_t x[4], const int32_t y[4], const uint32_t colour[4]) {
  // A full buffer drops further quads instead of overwriting, so the capture holds the first 32
  // after arming.
  if (!sq_cap_armed || sq_cap_count >= kShadedQuadCapacity) return;
  GpuShadedQuadCapture* e = &sq_cap_buf[sq_cap_count++];
  for (int i = 0; i < 4; i++) {
    e->x[i] = x[i];
    e->y[i] = y[i];
    e->colour[i] = colour[i] & 0xFFFFFFu;
  }
}

uint64_t gpu_get_gp0_count(void) { return gp0_write_count; }

// All five pointers are written without a test and must be valid, unlike the history getters,
// which skip null ones.
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
  *nop = gp0_nop_count;
  *fill = gp0_fill_count;
  *draw = gp0_draw_count;
  *env = gp0_env_count;
  *copy = gp0_copy_count;
}

uint32_t gpu_get_opcode_count(uint32_t cmd) { return cmd < 256 ? gp0_opcode_count[cmd] : 0; }

uint64_t gpu_gp0_ring_total(void) { return gp0_ring_seq; }
uint32_t gpu_gp0_ring_capacity(void) { return kRingCapacity; }
uint32_t gpu_gp0_ring_max_words(void) { return kRingMaxWords; }

// Index of the oldest entry and how many entries the ring holds.
static uint32_t ring_fill(uint32_t* oldest) {
  // After 1,048,577 records the head is 1: slot 0 holds the newest entry and slot 1 the oldest.
  // Before the ring fills, the oldest is slot 0.
  if (gp0_ring_seq >= kRingCapacity) {
    *oldest = gp0_ring_head;
    return kRingCapacity;
  }
  *oldest = 0;
  return (uint32_t)gp0_ring_seq;
}

// Scans from the oldest entry, so when a frame has more than max packets the result holds its
// earliest ones. The frame is matched on its low 32 bits.
int32_t gpu_gp0_ring_dump_frame(uint32_t frame, GpuGp0RingEntry* out, int32_t max) {
  if (!gp0_ring || gp0_ring_seq == 0 || max <= 0 || !out) return 0;
  uint32_t start;
  uint32_t n = ring_fill(&start);
  int32_t copied = 0;
  for (uint32_t i = 0; i < n && copied < max; i++) {
    const GpuGp0RingEntry* e = &gp0_ring[(start + i) & (kRingCapacity - 1)];
    if (e->frame == frame) out[copied++] = *e;
  }
  return copied;
}

// Gives 0 and 0 for an empty ring, which reads the same as a ring holding only frame 0;
// gpu_gp0_ring_total tells them apart.
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest) {
  uint32_t lo = 0, hi = 0;
  if (gp0_ring && gp0_ring_seq != 0) {
    uint32_t start;
    uint32_t n = ring_fill(&start);
    lo = gp0_ring[start].frame;
    hi = gp0_ring[(start + n - 1) & (kRingCapacity - 1)].frame;
  }
  if (oldest) *oldest = lo;
  if (newest) *newest = hi;
}

int32_t gpu_get_a0_count(void) { return a0_history_count; }
int32_t gpu_get_c0_count(void) { return c0_history_count_fwd; }

// Returns 0 and leaves the outputs untouched when the index is out of range; otherwise fills only
// the non-null ones.
int gpu_get_a0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* first,
                       uint32_t* second, uint32_t* words) {
  if (i < 0 || i >= a0_history_count) return 0;
  const UploadEntry* e = &a0_history[i];
  if (x) *x = e->x;
  if (y) *y = e->y;
  if (w) *w = e->w;
  if (h) *h = e->h;
  if (first) *first = e->words[0];
  if (second) *second = e->words[1];
  if (words) *words = e->count;
  return 1;
}

int gpu_get_a0_extra(int32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                     uint32_t stack[10]) {
  if (i < 0 || i >= a0_history_count) return 0;
  const UploadEntry* e = &a0_history[i];
  if (func) *func = e->func;
  if (sp) *sp = e->sp;
  if (ra) *ra = e->ra;
  if (s1) *s1 = e->s1;
  if (stack) memcpy(stack, e->stack, sizeof(e->stack));
  return 1;
}

int gpu_get_a0_src(int32_t i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
  if (i < 0 || i >= a0_history_count) return 0;
  const UploadEntry* e = &a0_history[i];
  if (s2) *s2 = e->s2;
  if (a0) *a0 = e->a0;
  if (a1) *a1 = e->a1;
  if (frame) *frame = e->frame;
  return 1;
}

int gpu_get_c0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func,
                       uint32_t* sp, uint32_t* s1, uint32_t* first, uint32_t* second, int32_t* words) {
  if (i < 0 || i >= c0_history_count_fwd) return 0;
  const DownloadEntry* e = &c0_history_fwd[i];
  if (x) *x = e->x;
  if (y) *y = e->y;
  if (w) *w = e->w;
  if (h) *h = e->h;
  if (func) *func = e->func;
  if (sp) *sp = e->sp;
  if (s1) *s1 = e->s1;
  if (first) *first = e->words[0];
  if (second) *second = e->words[1];
  if (words) *words = e->count;
  return 1;
}

void gpu_arm_shaded_quad_capture(void) {
  sq_cap_armed = 1;
  sq_cap_count = 0;
}

// The pointer refers to the live static buffer, not a copy. Disarming here keeps its entries still
// while the caller reads them, until the capture is armed again.
int32_t gpu_get_shaded_quad_capture(GpuShadedQuadCapture** out) {
  if (out) *out = sq_cap_buf;
  sq_cap_armed = 0;
  return sq_cap_count;
}
