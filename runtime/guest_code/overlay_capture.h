// The overlay capture store: the code a game loads into RAM at run time, with the addresses
// at which it ran, written as "overlay_captures.json" for an outside overlay compiler.
// Snapshots are committed durably (temporary file, fsync, rename), kept by content in the
// ".d" history folder and optionally copied to a persist folder with a JSON Lines log.
// Automatic capture and the preserve path take snapshots on the emulation thread and write
// them on two low-priority writer threads.
#pragma once

#include <stdint.h>

// ---- Capture store ----
void overlay_capture_before_dma(uint32_t addr, uint32_t bytes);
void overlay_capture_on_dma(uint32_t addr, uint32_t bytes, const uint8_t* data);
int overlay_capture_set_path(const char* path);  // -> 0 when refused (too long)
int overlay_capture_set_out_dir(const char* dir);
int overlay_capture_init(const char* dir);
const char* overlay_capture_path(void);
void overlay_capture_set_enabled(int on);
void overlay_capture_configure_history(int enabled, const char* dir, const char* game_id);
void overlay_capture_wait_pending(void);
uint64_t overlay_capture_write_json(void);  // -> the snapshot signature, 0 when none
uint32_t overlay_capture_count(void);
uint32_t overlay_capture_get_region_crc(uint32_t addr, uint32_t size);

// Shared by the store and the writer threads. The mask has one bit per 4 KB page of RAM;
// [low, high) is a byte range of RAM; widen adds one page on each side.
void capture_executed_pages(uint32_t* mask, uint32_t word_count, const uint32_t* exec_bitmap,
                            uint32_t low, uint32_t high, int widen);
// Writes and commits one snapshot; -> its signature, 0 on failure.
uint64_t write_and_commit_snapshot(uint32_t word_count, const uint32_t* page_mask,
                                   const uint32_t* dispatch_bitmap, const uint32_t* exec_bitmap,
                                   const uint8_t* ram, const char* reason, uint32_t sequence);

// ---- Automatic capture ----
void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_tick(void);
void overlay_autocapture_shutdown(void);
void overlay_autocapture_get_status(uint32_t* enabled, int32_t* triggers,
                                    uint64_t* last_dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t* backoff, uint64_t* futile);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(uint32_t* active, int32_t* writer_state, uint32_t* job_present,
                                   uint32_t* job_attempts, uint32_t* provider_pending,
                                   uint32_t* provider_attempts);
