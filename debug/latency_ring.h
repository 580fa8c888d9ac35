// The frame latency ring: for every presented frame, when its input was sampled, when frame
// pacing released it and when the buffer swap began and ended, on the host's performance
// counter. The front end opens one record per presented frame; the presenters stamp the swap.
// Main (emulation) thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t LATENCY_RING_SIZE = 4096;

enum : int {
  LATENCY_MARK_PACED = 1,
  LATENCY_MARK_SWAP_BEGIN = 2,
  LATENCY_MARK_SWAP_END = 3,
};

struct LatencyRecord {
  uint64_t input;
  uint64_t paced;
  uint64_t swap_begin;
  uint64_t swap_end;
  uint64_t frame;
};

// Opens the record of the next frame with its input stamped now.
void latency_ring_frame_begin(void);
// Stamps now into the open record: 1 paced, 2 swap begin, 3 swap end; other indexes are ignored.
void latency_ring_mark(int index);
// Stamps now as the open record's input (after input has really been polled).
void latency_ring_restamp_input(void);
// At most 15 characters are kept ("opengl", "software"); null is ignored.
void latency_ring_set_backend(const char* name);
// The effective swap interval.
void latency_ring_set_present_mode(int mode);
// Mean, minimum, maximum, median and 95th percentile of four intervals over the last `window`
// frames (<= 0: 240) -> the bytes written (never more than size - 1).
size_t latency_ring_summary_json(char* buf, size_t size, int window);
// The raw stamps of the last `count` frames (<= 0: 120) as a JSON array -> the bytes written.
size_t latency_ring_dump_json(char* buf, size_t size, int count);
// Ascending order of two doubles, for qsort.
int dcmp(const void* a, const void* b);
