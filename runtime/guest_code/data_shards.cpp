// Data shards. Positions 0..0x1FFFFF track main RAM and 0x200000..0x2003FF the scratchpad;
// per position a read flag (read before written, first value kept), a write flag; pages of
// 4,096 positions are cleared only when a capture touched them. A capture is armed at entry
// when no shard matches, runs until the matching return (same context, sp and ra) and is
// dropped when poisoned (device register, DMA, thread switch, budget, re-entry).
#include "runtime/guest_code/data_shards.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "devices/crc32.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"

// 1 from arming until the matching return, even after poisoning. While it is set, no shard is
// replayed and no second capture starts.
int32_t g_ds_recording = 0;

namespace {

constexpr uint32_t kPositions = 0x200400u;
constexpr uint32_t kScratchBase = 0x200000u;
// The 2 MB of RAM fill 512 pages; the 1,024 scratchpad positions take a partly used last one.
constexpr uint32_t kPages = 513;
// Limit on counted touches, where a position counts at most twice: once as read and once as
// written.
constexpr uint32_t kBudget = 0x400000u;
constexpr uint32_t kChunk = 2048;  // replayed cycles between interrupt checks

struct Range {
  uint32_t pos, len;
};

// One recorded call: the arguments and memory it depended on, and the memory, registers and cycles
// it produced. The bytes of all ranges lie back to back in range order. A shard owns its four
// buffers.
struct Shard {
  Shard* next;
  uint32_t key;
  uint32_t args[4];
  uint32_t crc;
  uint32_t n_in, n_out;
  Range* in;
  uint8_t* in_bytes;
  uint32_t in_total, out_total;
  Range* out;
  uint8_t* out_bytes;
  uint32_t regs[19];  // gpr[1..15], gpr[24], gpr[25], hi, lo
  uint64_t cycles;
  uint64_t replays;
};

struct Stats {
  uint64_t enters, replays, armed, ok, poisoned, verify_fail, bytes_replayed, cyc_credited;
  uint32_t shards, last_key, last_poison_key;
  uint32_t poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
};

int s_enabled = 0;
bool s_poisoned = false;
uint8_t* s_rd_flag = nullptr;
uint8_t* s_wr_flag = nullptr;
// The byte at each position when it was first read; meaningful only where the read flag is set.
uint8_t* s_rd_orig = nullptr;
uint8_t s_page_touched[kPages];
uint32_t s_pages[kPages];
uint32_t s_npages = 0;
uint32_t s_bytes_touched = 0;
CPUState* s_arm_cpu = nullptr;
uint32_t s_arm_key = 0, s_arm_sp = 0, s_arm_ra = 0;
uint32_t s_arm_args[4];
uint64_t s_arm_cyc0 = 0;
Shard* s_buckets[64];
uint32_t s_loaded_keys[256];
int32_t s_loaded_n = 0;
char s_cache_dir[1024] = "";
Stats s_st;

enum Cause { kMmio, kDma, kThread, kBudget_, kStale };

void poison(Cause c) {
  // The first cause wins, so a capture counts once in the statistics. Tracking stops, but the
  // capture stays armed until its return.
  if (s_poisoned) return;
  s_poisoned = true;
  ++s_st.poisoned;
  s_st.last_poison_key = s_arm_key;
  switch (c) {
    case kMmio:
      ++s_st.poison_mmio;
      break;
    case kDma:
      ++s_st.poison_dma;
      break;
    case kThread:
      ++s_st.poison_thread;
      break;
    case kBudget_:
      ++s_st.poison_budget;
      break;
    case kStale:
      ++s_st.poison_stale;
      break;
  }
}

uint8_t* mem_at(uint32_t pos) {
  return pos < kScratchBase ? g_psx_ram + pos : memory_get_scratchpad_ptr() + (pos - kScratchBase);
}

// -> the tracking position of a guest address, -1 for the ROM and above (ignored), -2 for a
// device or other window (poisons).
int64_t position_of(uint32_t addr) {
  const uint32_t p = addr & 0x1FFFFFFFu;
  // The 2 MB of RAM repeat through the first 8 MB, and mirrors share positions: 0x80200010 and
  // 0x00000010 both give 0x10.
  if (p < 0x800000u) return p & 0x1FFFFFu;
  if (p >= 0x1F800000u && p < 0x1F800400u) return kScratchBase + (p - 0x1F800000u);
  if (p < 0x1FC00000u) return -2;
  return -1;
}

void note_page(uint32_t pos) {
  const uint32_t pg = pos >> 12;
  if (!s_page_touched[pg]) {
    s_page_touched[pg] = 1;
    // Each page is listed once, so the list cannot outgrow its 513 entries.
    s_pages[s_npages++] = pg;
  }
}

void count_touch(void) {
  if (++s_bytes_touched > kBudget) poison(kBudget_);
}

// Costs only as much as the capture touched. The saved read values may stay, since a cleared read
// flag makes them irrelevant. It also lifts the poison and restarts the budget.
void clear_touched(void) {
  for (uint32_t i = 0; i < s_npages; ++i) {
    const uint32_t pg = s_pages[i];
    const uint32_t base = pg << 12;
    // The last page has just 0x200400 - 0x200000 = 1,024 positions, so a full 4,096 would run past
    // the arrays.
    const uint32_t n = std::min<uint32_t>(4096, kPositions - base);
    memset(s_rd_flag + base, 0, n);
    memset(s_wr_flag + base, 0, n);
    s_page_touched[pg] = 0;
  }
  s_npages = 0;
  s_bytes_touched = 0;
  s_poisoned = false;
}

// Maximal runs of flagged positions over the touched pages in ascending order.
void build_ranges(const uint8_t* flags, Range** out, uint32_t* count, uint32_t* total) {
  // Pages are listed in the order they were touched, so they must be sorted for runs to join
  // across neighbours. Flags at 0x0FFF and 0x1000 give one range of length 2.
  std::sort(s_pages, s_pages + s_npages);
  uint32_t cap = 64, n = 0, sum = 0;
  Range* r = (Range*)malloc(cap * sizeof(Range));
  bool open = false;
  uint32_t prev_page = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < s_npages && r; ++i) {
    const uint32_t pg = s_pages[i];
    // A run cannot continue over an untouched page, such as from page 3 to page 5.
    if (open && pg != prev_page + 1) open = false;
    prev_page = pg;
    const uint32_t base = pg << 12, end = std::min<uint32_t>(base + 4096, kPositions);
    for (uint32_t p = base; p < end; ++p) {
      if (!flags[p]) {
        open = false;
        continue;
      }
      ++sum;
      if (open) {
        ++r[n - 1].len;
        continue;
      }
      if (n == cap) {
        cap *= 2;
        Range* g = (Range*)realloc(r, cap * sizeof(Range));
        // A null result means out of memory; when no position is flagged, the array is still
        // non-null with a count of 0.
        if (!g) {
          free(r);
          r = nullptr;
          break;
        }
        r = g;
      }
      r[n++] = Range{p, 1};
      open = true;
    }
  }
  *out = r;
  *count = r ? n : 0;
  *total = r ? sum : 0;
}

// Writes the low byte first whatever the host's byte order is.
void put32(FILE* f, uint32_t v) {
  const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  fwrite(b, 1, 4, f);
}

void write_file(const Shard* s) {
  if (!s_cache_dir[0]) return;
  char path[1100];
  // Named by key and input checksum, so a later shard with the same pair replaces the file.
  snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_cache_dir, s->key, s->crc);
  FILE* f = fopen(path, "wb");
  if (!f) return;
  fwrite("PDS1", 1, 4, f);
  put32(f, s->key);
  put32(f, (uint32_t)s->cycles);
  put32(f, (uint32_t)(s->cycles >> 32));
  put32(f, s->n_in);
  put32(f, s->n_out);
  put32(f, s->in_total);
  put32(f, s->out_total);
  for (uint32_t a : s->args) put32(f, a);
  for (uint32_t v : s->regs) put32(f, v);
  for (uint32_t i = 0; i < s->n_in; ++i) {
    put32(f, s->in[i].pos);
    put32(f, s->in[i].len);
  }
  fwrite(s->in_bytes, 1, s->in_total, f);
  for (uint32_t i = 0; i < s->n_out; ++i) {
    put32(f, s->out[i].pos);
    put32(f, s->out[i].len);
  }
  fwrite(s->out_bytes, 1, s->out_total, f);
  fclose(f);
}

// Also takes a half-built shard, since its fields start as null and free accepts null.
void shard_free(Shard* s) {
  free(s->in);
  free(s->in_bytes);
  free(s->out);
  free(s->out_bytes);
  free(s);
}

// Compares the recorded inputs with memory as it is now. A shard without inputs matches on key and
// arguments alone.
bool inputs_match(const Shard* s) {
  const uint8_t* b = s->in_bytes;
  for (uint32_t i = 0; i < s->n_in; ++i) {
    if (memcmp(mem_at(s->in[i].pos), b, s->in[i].len) != 0) return false;
    b += s->in[i].len;
  }
  return true;
}

// The inverse of the register save at the end of a capture. Registers 16..23 and 28..31 are left
// out because the MIPS calling convention has a function hand them back unchanged.
void set_regs(CPUState* ctx, const uint32_t* regs) {
  for (int r = 1; r <= 15; ++r) ctx->gpr[r] = regs[r - 1];
  ctx->gpr[24] = regs[15];
  ctx->gpr[25] = regs[16];
  ctx->hi = regs[17];
  ctx->lo = regs[18];
}

void ds_apply(CPUState* ctx, const Shard* s) {
  const uint8_t* b = s->out_bytes;
  for (uint32_t i = 0; i < s->n_out; ++i) {
    const Range& r = s->out[i];
    if (r.pos < kScratchBase) {
      // Goes through the normal guest write path, byte by byte, at the cached RAM address:
      // position 0x10 becomes 0x80000010.
      for (uint32_t k = 0; k < r.len; ++k) psx_write_byte(0x80000000u + r.pos + k, b[k]);
      dirty_ram_mark_executable_range(r.pos, r.len);
    } else {
      // Turns a position back into a scratchpad address: 0x200010 + 0x1F600000 = 0x1F800010.
      for (uint32_t k = 0; k < r.len; ++k) psx_write_byte(r.pos + k + 0x1F600000u, b[k]);
    }
    b += r.len;
  }
  set_regs(ctx, s->regs);
  s_st.bytes_replayed += s->out_total;
  // Memory and registers are final before time advances, so the interrupt checks meet the state
  // after the call. A cost of 5,000 cycles is spent as 2,048, 2,048 and 904, with a check after
  // each part.
  for (uint64_t left = s->cycles; left > 0;) {
    const uint32_t c = left > kChunk ? kChunk : (uint32_t)left;
    psx_advance_cycles(c);
    psx_check_interrupts_at(ctx, ctx->gpr[31]);
    left -= c;
  }
  s_st.cyc_credited += s->cycles;
}

void note_key(uint32_t key) {
  for (int32_t i = 0; i < s_loaded_n; ++i)
    if (s_loaded_keys[i] == key) return;
  if (s_loaded_n < 256) s_loaded_keys[s_loaded_n++] = key;
}

}  // namespace

void ds_set_enabled(int flag) {
  s_enabled = flag ? 1 : 0;
}

void ds_init(const char* cache_dir, const char* game_id) {
  if (!cache_dir || !game_id) return;
  snprintf(s_cache_dir, sizeof s_cache_dir, "%s/%s/datashards", cache_dir, game_id);
}

const char* ds_shard_dir(void) {
  return s_cache_dir;
}

// Returns 1 when a shard stood in for the call, with pc already at the return address. On 0 the
// caller has to run the guest code, which may now be under capture.
int psx_datashard_enter(CPUState* ctx, uint32_t key) {
  if (!s_enabled) return 0;
  ++s_st.enters;
  s_st.last_key = key;
  if (g_ds_recording) {
    // A call of another function inside the capture is part of it; a re-entry is not.
    if (ctx == s_arm_cpu && key != s_arm_key) return 0;
    poison(kStale);
    return 0;
  }
  note_key(key);
  for (Shard* s = s_buckets[(key >> 2) & 63]; s; s = s->next) {
    // The arguments are a0..a3, gpr 4..7. They are compared before memory because that is far
    // cheaper.
    if (s->key != key || memcmp(s->args, &ctx->gpr[4], sizeof s->args) != 0) continue;
    if (!inputs_match(s)) {
      // Counts rejected shards, not calls: one call may fail on several before another matches.
      ++s_st.verify_fail;
      continue;
    }
    ds_apply(ctx, s);
    ++s->replays;
    ++s_st.replays;
    ctx->pc = ctx->gpr[31];
    return 1;
  }
  if (!s_rd_flag) {
    s_rd_flag = (uint8_t*)calloc(kPositions, 1);
    s_wr_flag = (uint8_t*)calloc(kPositions, 1);
    s_rd_orig = (uint8_t*)calloc(kPositions, 1);
    // All three arrays or none, so a non-null read array is enough to show that tracking is
    // possible.
    if (!s_rd_flag || !s_wr_flag || !s_rd_orig) {
      free(s_rd_flag);
      free(s_wr_flag);
      free(s_rd_orig);
      s_rd_flag = s_wr_flag = s_rd_orig = nullptr;
      return 0;
    }
  }
  clear_touched();
  s_arm_cpu = ctx;
  s_arm_key = key;
  // The stack pointer and return address identify this call's own return among those of nested
  // calls.
  s_arm_sp = ctx->gpr[29];
  s_arm_ra = ctx->gpr[31];
  memcpy(s_arm_args, &ctx->gpr[4], sizeof s_arm_args);
  s_arm_cyc0 = psx_get_cycle_count();
  g_ds_recording = 1;
  ++s_st.armed;
  return 0;
}

void ds_note_read(uint32_t addr, uint32_t size) {
  if (!g_ds_recording || s_poisoned) return;
  const int64_t p = position_of(addr);
  if (p == -2) return poison(kMmio);
  // ROM contents cannot change, so reading them adds no input.
  if (p < 0) return;
  for (uint32_t i = 0; i < size && p + i < kPositions; ++i) {
    const uint32_t q = (uint32_t)p + i;
    // A byte the call wrote itself is no input, and a second read adds nothing. Read then written,
    // a byte is both input and output; written then read, it is output alone.
    if (s_wr_flag[q] || s_rd_flag[q]) continue;
    s_rd_flag[q] = 1;
    s_rd_orig[q] = *mem_at(q);
    note_page(q);
    count_touch();
  }
}

// Flags the position only; the value is taken at the return, so the last of several writes counts.
void ds_note_write(uint32_t addr, uint32_t size) {
  if (!g_ds_recording || s_poisoned) return;
  const int64_t p = position_of(addr);
  if (p == -2) return poison(kMmio);
  if (p < 0) return;
  for (uint32_t i = 0; i < size && p + i < kPositions; ++i) {
    const uint32_t q = (uint32_t)p + i;
    if (s_wr_flag[q]) continue;
    s_wr_flag[q] = 1;
    note_page(q);
    count_touch();
  }
}

// DMA changes memory without the call's own writes, so the result would not follow from the
// recorded inputs.
void ds_note_dma_write(void) {
  if (g_ds_recording) poison(kDma);
}

// Another thread's accesses would otherwise be recorded as part of this call.
void ds_note_thread_switch(void) {
  if (g_ds_recording) poison(kThread);
}

void ds_note_mmio(void) {
  if (g_ds_recording) poison(kMmio);
}

// Turns a finished capture into a shard. Returns with another context, stack pointer or return
// address are ignored, so nested calls leave the capture running.
void psx_datashard_ret(CPUState* ctx) {
  if (!g_ds_recording || ctx != s_arm_cpu || ctx->gpr[29] != s_arm_sp || ctx->gpr[31] != s_arm_ra)
    return;
  g_ds_recording = 0;
  if (!s_poisoned) {
    // Zeroed memory lets shard_free run safely if a later allocation fails.
    Shard* s = (Shard*)calloc(1, sizeof(Shard));
    if (s) {
      s->key = s_arm_key;
      memcpy(s->args, s_arm_args, sizeof s->args);
      build_ranges(s_rd_flag, &s->in, &s->n_in, &s->in_total);
      build_ranges(s_wr_flag, &s->out, &s->n_out, &s->out_total);
      // At least one byte, because malloc(0) may return null and would look like a failure below.
      s->in_bytes = (uint8_t*)malloc(s->in_total ? s->in_total : 1);
      s->out_bytes = (uint8_t*)malloc(s->out_total ? s->out_total : 1);
      if (!s->in || !s->out || !s->in_bytes || !s->out_bytes) {
        shard_free(s);
        s = nullptr;
      }
    }
    if (s) {
      uint8_t* b = s->in_bytes;
      for (uint32_t i = 0; i < s->n_in; ++i) {
        // Inputs come from the saved first-read values, as the call may since have overwritten
        // live memory.
        memcpy(b, s_rd_orig + s->in[i].pos, s->in[i].len);
        b += s->in[i].len;
      }
      b = s->out_bytes;
      for (uint32_t i = 0; i < s->n_out; ++i) {
        // Outputs come from live memory, which now holds the final values.
        memcpy(b, mem_at(s->out[i].pos), s->out[i].len);
        b += s->out[i].len;
      }
      s->crc = crc32_compute(s->in_bytes, s->in_total);
      for (int r = 1; r <= 15; ++r) s->regs[r - 1] = ctx->gpr[r];
      s->regs[15] = ctx->gpr[24];
      s->regs[16] = ctx->gpr[25];
      s->regs[17] = ctx->hi;
      s->regs[18] = ctx->lo;
      s->cycles = psx_get_cycle_count() - s_arm_cyc0;
      ++s_st.ok;
      ++s_st.shards;
      Shard** bucket = &s_buckets[(s->key >> 2) & 63];
      // Inserted at the head, so the newest shard of a bucket is tried first.
      s->next = *bucket;
      *bucket = s;
      write_file(s);
    }
  }
  // Reached by poisoned captures too, which resets the poison along with the flags.
  clear_touched();
}

int ds_stats_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  // Writes members without the enclosing braces, for the caller to embed in an object.
  const int n = snprintf(
      buf, size,
      "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%"
      "llu,"
      "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_"
      "credited\":%llu,"
      "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
      "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
      s_enabled, (unsigned long long)s_st.enters, (unsigned long long)s_st.replays,
      (unsigned long long)s_st.armed, (unsigned long long)s_st.ok,
      (unsigned long long)s_st.poisoned, (unsigned long long)s_st.verify_fail, s_st.shards,
      (unsigned long long)s_st.bytes_replayed, (unsigned long long)s_st.cyc_credited,
      g_ds_recording, s_st.last_key, s_st.last_poison_key, s_st.poison_mmio, s_st.poison_dma,
      s_st.poison_thread, s_st.poison_budget, s_st.poison_stale);
  if (n < 0) return 0;
  // snprintf returns the length it wanted; a 400-character report in a 100-byte buffer is cut and
  // reported as 99.
  return (size_t)n >= size ? (int)size - 1 : n;
}

void ds_reset_for_tests(void) {
  if (s_rd_flag) clear_touched();
  // The reference makes the loop advance the bucket itself, so each bucket ends as null.
  for (Shard*& b : s_buckets) {
    while (b) {
      Shard* n = b->next;
      shard_free(b);
      b = n;
    }
  }
  s_enabled = 0;
  g_ds_recording = 0;
  s_arm_cpu = nullptr;
  s_loaded_n = 0;
  s_cache_dir[0] = 0;
  s_st = Stats{};
}
