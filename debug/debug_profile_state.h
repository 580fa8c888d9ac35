// The phase sampler's counters and hot-address tables, for the profile commands and their tests.
// The sampler thread writes them without a lock; readers take relaxed loads and accept a slightly
// inconsistent picture.
#pragma once

#include <stdint.h>

inline constexpr uint32_t PHASE_SLOTS = 64;  // one per second, slot = second & 63
inline constexpr uint32_t PHOT_SLOTS = 4096;
inline constexpr uint32_t PHOT_PROBES = 16;

extern int64_t s_phase_sec[PHASE_SLOTS];
extern uint32_t s_phase_total[PHASE_SLOTS], s_phase_interp[PHASE_SLOTS],
    s_phase_native[PHASE_SLOTS], s_phase_static[PHASE_SLOTS], s_phase_gpu[PHASE_SLOTS],
    s_phase_exc[PHASE_SLOTS];
extern uint64_t s_phase_samples_all, s_phase_interp_all;

// Native overlay functions (phase 2) and compiled game functions (phase 3); address 0 = free.
extern uint32_t s_phot_addr[PHOT_SLOTS], s_phots_addr[PHOT_SLOTS];
extern uint64_t s_phot_cnt[PHOT_SLOTS], s_phots_cnt[PHOT_SLOTS];
extern uint64_t s_phot_drops, s_phots_drops;
extern uint64_t s_phot_native_total, s_phot_static_total;

// Counts one sample of `address` (0 is ignored); after 16 slots held by others it only counts a
// drop.
void phot_add_to(uint32_t* addresses, uint64_t* counts, uint64_t* drops, uint32_t address);
// One sample of the emulation thread's phase, counted in the slot of `second`.
void phase_sample(int64_t second);
// The monotonic clock's current second, as the sampler and phase_profile count them.
int64_t phase_second_now(void);
