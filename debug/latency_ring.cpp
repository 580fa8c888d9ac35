// The latency ring. One record per presented frame, indexed by frame number; a slot whose frame
// field is not its index has been reused (more than 4,096 frames back) and is skipped. The
// summary works in one static scratch array and allocates nothing.
#include "debug/latency_ring.h"

#include "debug/latency_ring_state.h"

#include <SDL3/SDL_timer.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t k_mask = LATENCY_RING_SIZE - 1;
constexpr int k_default_window = 240;
constexpr int k_default_count = 120;
constexpr size_t k_list_room = 128;  // kept free after every raw entry for the closing bracket

LatencyRecord s_ring[LATENCY_RING_SIZE];
// The number of the next frame. The open record is s_head - 1, and 0 means that no record has been
// opened yet.
uint64_t s_head = 0;
char s_backend[16] = "?";
int32_t s_present_mode = 1;
// One element per ring slot is enough, since no more frames than that can still be held.
double s_scratch[LATENCY_RING_SIZE];

LatencyClock s_clock = {SDL_GetPerformanceCounter, SDL_GetPerformanceFrequency};

uint64_t now_ticks(void) {
  return s_clock.now();
}

double ticks_to_us(double ticks) {
  const uint64_t f = s_clock.frequency();
  return f ? ticks * 1000000.0 / (double)f : ticks * 1000000.0;
}

// Appends a formatted piece; a piece that does not fit is cut at the buffer's end, and the
// length counts only the bytes really written.
__attribute__((format(printf, 4, 5))) void put(char* buf, size_t size, size_t* len, const char* fmt,
                                               ...) {
  // The last byte is kept for the terminator, so once the buffer is full further pieces are
  // ignored.
  if (!buf || size == 0 || *len >= size - 1) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf + *len, size - *len, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the whole piece would have had. A 10-byte piece with room for 4
  // therefore adds 4, not 10.
  const size_t room = size - 1 - *len;
  *len += (size_t)n < room ? (size_t)n : room;
}

// True while the slot still holds frame f. Callers keep f below s_head, because an untouched slot
// also reads as frame 0.
bool counts(uint64_t f) {
  return s_ring[f & k_mask].frame == f;
}

enum Interval { FRAME_PERIOD, INPUT_TO_SWAP, SWAP_BLOCK, INPUT_TO_PACED };

// The caller has already checked frame f itself; only the frame period needs a second record, so
// only that case checks f - 1.
bool sample(Interval which, uint64_t f, double* out) {
  const LatencyRecord& r = s_ring[f & k_mask];
  uint64_t a = 0, b = 0;
  switch (which) {
    case FRAME_PERIOD:
      if (f == 0 || !counts(f - 1)) return false;
      a = s_ring[(f - 1) & k_mask].input;
      b = r.input;
      break;
    case INPUT_TO_SWAP:
      a = r.input;
      b = r.swap_begin;
      break;
    case SWAP_BLOCK:
      a = r.swap_begin;
      b = r.swap_end;
      break;
    case INPUT_TO_PACED:
      a = r.input;
      b = r.paced;
      break;
  }
  // A zero stamp was never taken. An end before its start, possible when the input is stamped
  // again after a mark, would wrap to a huge unsigned difference.
  if (a == 0 || b == 0 || b < a) return false;
  *out = ticks_to_us((double)(b - a));
  return true;
}

}  // namespace

void latency_ring_use_clock(const LatencyClock* clock) {
  if (clock && clock->now && clock->frequency)
    s_clock = *clock;
  else
    s_clock = LatencyClock{SDL_GetPerformanceCounter, SDL_GetPerformanceFrequency};
}

int dcmp(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void latency_ring_frame_begin(void) {
  LatencyRecord& r = s_ring[s_head & k_mask];
  // Clears the marks left by the frame 4,096 back; otherwise a mark that is skipped this time
  // would show that frame's stamp.
  r = LatencyRecord{};
  r.frame = s_head;
  r.input = now_ticks();
  ++s_head;
}

// Marks go to the newest record, and a repeated mark overwrites the earlier stamp.
void latency_ring_mark(int index) {
  if (s_head == 0) return;
  LatencyRecord& r = s_ring[(s_head - 1) & k_mask];
  switch (index) {
    case LATENCY_MARK_PACED:
      r.paced = now_ticks();
      break;
    case LATENCY_MARK_SWAP_BEGIN:
      r.swap_begin = now_ticks();
      break;
    case LATENCY_MARK_SWAP_END:
      r.swap_end = now_ticks();
      break;
    default:
      break;
  }
}

void latency_ring_restamp_input(void) {
  if (s_head) s_ring[(s_head - 1) & k_mask].input = now_ticks();
}

void latency_ring_set_backend(const char* name) {
  if (!name) return;
  snprintf(s_backend, sizeof(s_backend), "%s", name);
}

void latency_ring_set_present_mode(int mode) {
  s_present_mode = mode;
}

size_t latency_ring_summary_json(char* buf, size_t size, int window) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  size_t len = 0;
  put(buf, size, &len, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend,
      s_present_mode, (unsigned long long)s_head);
  const uint64_t w = window <= 0 ? (uint64_t)k_default_window : (uint64_t)window;
  // A window larger than the ring starts at frames already overwritten, which counts() then
  // rejects.
  const uint64_t first = s_head > w ? s_head - w : 0;
  static const char* const k_names[] = {"frame_period", "input_to_swap", "swap_block",
                                        "input_to_paced"};
  // Each interval gathers its own samples, so a frame without a swap stamp is missing from the
  // swap figures but still counts in the frame period.
  for (int set = 0; set < 4; ++set) {
    int n = 0;
    for (uint64_t f = first; f < s_head && n < (int)LATENCY_RING_SIZE; ++f) {
      double us;
      if (counts(f) && sample((Interval)set, f, &us)) s_scratch[n++] = us;
    }
    double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
    if (n > 0) {
      qsort(s_scratch, (size_t)n, sizeof(double), dcmp);
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += s_scratch[i];
      mean = sum / n;
      lo = s_scratch[0];
      hi = s_scratch[n - 1];
      // With 240 samples the median is element 120 and the 95th percentile element 228 of the
      // sorted array; with one sample both are element 0.
      p50 = s_scratch[n / 2];
      p95 = s_scratch[(n * 95) / 100];
    }
    // An interval without samples prints zeros, and its n of 0 tells them from real measurements.
    put(buf, size, &len,
        "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%."
        "1f,\"n\":%d}",
        set ? "," : "", k_names[set], mean, lo, hi, p50, p95, n);
  }
  put(buf, size, &len, "}");
  return len;
}

size_t latency_ring_dump_json(char* buf, size_t size, int count) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  if (size < 3) return 0;  // not even "[]" fits
  size_t len = 0;
  put(buf, size, &len, "[");
  const uint64_t c = count <= 0 ? (uint64_t)k_default_count : (uint64_t)count;
  const uint64_t first = s_head > c ? s_head - c : 0;
  bool any = false;
  uint64_t base = 0;
  for (uint64_t f = first; f < s_head; ++f) {
    if (!counts(f)) continue;
    const LatencyRecord& r = s_ring[f & k_mask];
    // The first record listed sets the zero point, so its own input prints as 0.0 and later stamps
    // count from there.
    if (!any) base = r.input;
    // The signed cast turns a stamp taken before the base into a negative time instead of a huge
    // one. A stamp never taken prints as -1.0.
    auto rel = [base](uint64_t t) { return t ? ticks_to_us((double)(int64_t)(t - base)) : -1.0; };
    char entry[192];
    const int n = snprintf(
        entry, sizeof(entry),
        "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
        any ? "," : "", (unsigned long long)f, ticks_to_us((double)(int64_t)(r.input - base)),
        rel(r.paced), rel(r.swap_begin), rel(r.swap_end));
    // An entry goes in whole, with the closing bracket's room kept, or the list ends here.
    if (n < 0 || (size_t)n >= sizeof(entry) || len + (size_t)n + 2 > size) break;
    // The extra byte is the terminator, so the buffer stays a proper string if the list ends here.
    memcpy(buf + len, entry, (size_t)n + 1);
    len += (size_t)n;
    any = true;
    if (size - len < k_list_room) break;
  }
  put(buf, size, &len, "]");
  return len;
}
