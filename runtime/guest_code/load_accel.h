// Load acceleration: the VSync-query shortcut. One guest function that games poll while the
// CD-ROM loads can be produced natively for a query (a0 = -1), with its register results,
// stack traffic and cycle charges; during a disc load, from a listed call site, the clock is
// first advanced to the next device event. Unconfigured, it never engages. Emulation thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

inline constexpr uint32_t VSYNC_QUERY_SITE_MAX = 48;
inline constexpr uint32_t VSYNC_QUERY_GPUSTAT = 0x1F801814u;
inline constexpr uint32_t VSYNC_QUERY_TIMER1 = 0x1F801110u;
inline constexpr uint32_t VSYNC_QUERY_SKIP_MIN = 65;
inline constexpr uint32_t VSYNC_QUERY_SKIP_MAX = 1200000;

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr,
                                   uint32_t timer1_ptr, uint32_t timer1_cache);
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t pc);  // -> nonzero when it took the call
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t func, uint32_t counter, uint32_t gpustat_ptr,
                              uint32_t timer1_ptr, uint32_t timer1_cache);
void psx_vsync_query_hle_set_enabled(int flag);
void psx_vsync_query_hle_set_horizon_enabled(int flag);
void psx_vsync_query_hle_set_extra_horizon_enabled(int flag);
int psx_vsync_query_hle_set_horizon_any(int flag);
void psx_vsync_query_hle_add_event_horizon_site(uint32_t site);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t site);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);
int psx_vsync_query_hle_stats_json(char* buf, size_t size);  // -> the length written

// The disc-load query; the machine's is cdrom_load_in_progress. Tests install their own.
void psx_vsync_query_hle_set_load_probe(int (*probe)(void));
void psx_vsync_query_hle_reset_for_tests(void);
