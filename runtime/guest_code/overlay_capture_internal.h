// Shared between the capture store (overlay_capture.cpp) and its writer threads
// (overlay_capture_auto.cpp), and read by their tests.
#pragma once

#include <stdint.h>

#include <atomic>

inline constexpr uint32_t OVERLAY_CAPTURE_TABLE_SIZE = 4096;
inline constexpr uint32_t OVERLAY_CAPTURE_PATH_MAX = 768;
inline constexpr uint32_t OVERLAY_CAPTURE_MASK_WORDS = 16;       // one bit per 4 KB page of 2 MB
inline constexpr uint32_t OVERLAY_CAPTURE_BITMAP_WORDS = 16384;  // one bit per RAM word

extern std::atomic<uint32_t> g_overlay_capture_seq;  // snapshot sequence; the first is 1

int overlay_capture_enabled(void);
int overlay_capture_active(void);
// The current state over [low, high) (widened), written on the calling thread.
uint64_t overlay_capture_write_range(uint32_t low, uint32_t high, int widen, const char* reason);

// Starts "overlay-preserve-write" when it is not running; -> 1 while a thread exists.
int preserve_writer_start(void);

// Test access: forget everything (table, history, writers joined, switches off).
void overlay_capture_reset_for_tests(void);
void overlay_capture_force_active_for_tests(void);  // as if a block loaded after game start
void overlay_autocapture_reset_for_tests(void);     // also puts the system's provider back
struct CodeProvider;
void overlay_autocapture_set_provider_for_tests(const CodeProvider* provider);
uint32_t overlay_capture_preserve_queue_length(void);
