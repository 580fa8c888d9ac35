// Per-frame diagnostics of the VBlank host work: the runtime performance report (where the
// host's time goes, per interval, and an optional benchmark window), the FPS readout, the
// frame-number stack-profile ring and the ring of disc-load transitions. Main thread only;
// everything but the two rings costs nothing while switched off.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/debug_host_services.h"

#include "host/stack_profile.h"

// ---- Runtime performance report (PSX_RUNTIME_PERF_DIAG, _MS, PSX_BENCH_WINDOW) ----
enum RuntimePerfTotal : int { PERF_GUEST_WORK = 0, PERF_PACER = 1, PERF_AUTOCAPTURE = 2, PERF_PROVIDER_POLL = 3 };

// Interval text: a decimal number clamped to 250..600,000 ms. -> false when invalid.
bool runtime_perf_parse_interval(const char* text, uint32_t* interval_ms);
// Bench window "start:end", start >= 1 and end > start. -> false when invalid.
bool runtime_perf_parse_bench(const char* text, uint64_t* start, uint64_t* end);

// Once per VBlank at the start of the host work (reads the environment on the first call).
void runtime_perf_diag_tick(void);
// The end of a VBlank's host work, also when it is left by an exception.
void runtime_perf_frame_end(void);
struct RuntimePerfFrameScope {
  RuntimePerfFrameScope() = default;
  RuntimePerfFrameScope(const RuntimePerfFrameScope&) = delete;
  RuntimePerfFrameScope& operator=(const RuntimePerfFrameScope&) = delete;
  ~RuntimePerfFrameScope() { runtime_perf_frame_end(); }
};
// Timed sections: the performance counter now (0 while the report is off), and the time
// since `begin` added to a total.
uint64_t runtime_perf_section_begin(void);
void runtime_perf_section_end(RuntimePerfTotal total, uint64_t begin);
// A pacer wait counted as pacer time.
void runtime_perf_pacer_wait(double period_ms);
bool runtime_perf_enabled(void);
uint32_t runtime_perf_interval_ms(void);

// ---- FPS readout (PSX_FPS_TELEMETRY, the DisplayPerf hotkey) ----
void fps_readout_tick(void);
void fps_readout_toggle(void);
void fps_readout_restart(void);  // after a state load: the next readout starts a new window
// The open readout window: its start (performance counter, 0 = none yet) and the frame then.
extern uint64_t s_fps_last_time;
extern uint64_t s_fps_last_frame;

// ---- Stack profile ----
struct StackProfRecord {
  uint32_t frame;
  uint32_t kb;
};
constexpr uint32_t STACK_PROF_RING = 512;
constexpr uint32_t STACK_PROF_STRIDE = 128;
extern StackProfRecord g_stack_prof[STACK_PROF_RING];
extern uint32_t g_stack_prof_seq;
extern uint32_t g_stack_frame_now;
void stack_profile_tick(uint64_t frame);

// ---- Load transitions (the ring's readers are in host/debug_host_services.h) ----
void load_transition_note(int read, int load, int turbo, int load_run);

// Tests: back to the state before the first VBlank (the rings included).
void frame_diag_reset_for_tests(void);
