// The CD-ROM controller's state and the helpers its files share (cdrom.cpp, cdrom_read.cpp,
// cdrom_commands.cpp, cdrom_savestate.cpp, cdrom_diag.cpp). Only those files and the
// controller's tests include this header; the state is defined in cdrom.cpp.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "debug/event_ring.h"
#include "debug/frame_count.h"
#include "devices/cdrom.h"
#include "devices/cdrom_audio.h"
#include "devices/audio_trace.h"
#include "devices/iso_reader_c.h"
#include "devices/spu.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

// ---- Constants ----

static const int SLOT_BYTES = 2340;
static const int RING_SLOTS = 8;
static const uint32_t IRQ_PRESENT_DELAY = 5000;
static const int32_t SECTOR_1X = 451584;  // one 1x sector: 33,868,800 / 75
static const int32_t SECTOR_2X = 225792;
static const int32_t FRAME_CYCLES = 564480;  // one 60 Hz frame
static const int32_t MIN_DELAY = 500;
static const uint64_t LID_REINSERT_CYCLES = 67737600;  // two seconds
static const int32_t POST_LOAD_CAP = 4096;
static const int32_t POST_LOAD_VBLANKS = 180;

// ---- Registers and FIFOs ----

struct Slot {
  uint8_t data[SLOT_BYTES];
  int32_t size;
  int32_t pos;
};
struct PendingResponse {
  uint8_t cmd;
  int32_t active;
  int32_t stage;
  uint64_t due;
};
struct QueuedCommand {
  uint8_t cmd;
  uint8_t params[16];
  int32_t count;
  int32_t active;
};
struct LidState {
  uint64_t close_cycle;
  uint8_t open;
  uint8_t shell_latch;
};
struct WarmRoute {
  int32_t arm_lba;
  uint32_t lbas[CDROM_WARM_ROUTE_ENTRIES_MAX];
  int32_t count;
  int32_t rate;
};

extern uint8_t s_index_reg, s_stat_reg, s_request_reg, s_irq_enable, s_irq_flag;
extern uint8_t s_param_fifo[16];
extern int32_t s_param_count;
extern uint8_t s_response_fifo[16];
extern int32_t s_response_read, s_response_count;
extern uint8_t s_mode_reg;
extern uint8_t s_cd_pending_vol[4];
extern uint8_t s_cd_decode_vol[4];

extern Slot s_sector_ring[RING_SLOTS];
extern int32_t s_ring_write, s_ring_read;

extern uint64_t s_irq_present_due;

// The motor spin-up after power-on (tests only) and the disc's licence letters for GetID.
extern uint32_t s_spin_up_frames;
extern uint64_t s_spin_up_until;  // cycle at which the motor is on, 0 when it is
extern char s_licence[4];
// True while the motor spins up; when it has, sets the motor bit once and returns false.
bool cdrom_spinning_up(void);
extern int32_t s_intc_request_latched, s_irq_generation, s_intc_latched_generation;

extern PendingResponse s_pending;
// 1 once the service found the controller with nothing under way (quiet, no response
// waiting): until something wakes it, stepping it does nothing and it has no next event.
// Every entry that may start something (a register access, a reset, a state load, the
// debug reinsert, the warm routes, the DMA's reads) clears it with cd_wake() first, which
// also tells the device service that the drive's next event may have moved.
extern uint8_t s_cd_idle;
static inline void cd_wake(void) {
  s_cd_idle = 0;
  psx_devices_horizon_moved();
}
extern QueuedCommand s_queued;
extern uint8_t s_pending_dataready, s_pending_dataready_stat;
extern int32_t s_pending_dataready_slot;
extern uint64_t s_pending_present_due;
extern uint64_t s_pending_dataready_timing;  // timing record of the pended sector
extern uint64_t s_armed_timing;              // timing record of the data-ready last flagged

extern void* s_iso;
extern LidState s_lid;
extern uint8_t s_lid_irq_pending;

// ---- Commands ----

extern uint8_t s_seek_min, s_seek_sec, s_seek_sect;
extern int32_t s_setloc_lba;
extern uint8_t s_setloc_pending;
extern int32_t s_setloc_seek_far;
extern uint8_t s_cd_muted, s_filter_file, s_filter_channel;

// ---- Reading ----

extern int32_t s_reading;
extern uint8_t s_read_cmd;
extern int32_t s_read_min, s_read_sec, s_read_sect;
extern int32_t s_read_delay;
extern uint64_t s_read_next_due;
extern int32_t s_accel_block_accum;

extern uint8_t s_last_sector_buffer[SLOT_BYTES];
extern int32_t s_last_sector_lba, s_last_sector_size;
extern uint32_t s_last_sector_frame;
extern uint8_t s_last_sector_mode, s_last_sector_have_raw, s_last_sector_raw_mode;
extern uint8_t s_last_sector_xa_file, s_last_sector_xa_channel, s_last_sector_xa_submode,
    s_last_sector_xa_coding;
extern uint8_t s_last_valid_subq[12];
extern int32_t s_last_valid_subq_available;

extern int32_t s_xa_stream_active;
extern uint8_t s_xa_stream_file, s_xa_stream_channel, s_xa_stream_coding;
extern int32_t s_xa_hist_l[2], s_xa_hist_r[2];

extern int32_t s_cdda_playing, s_cdda_track, s_cdda_lba, s_cdda_delay, s_cdda_data_end_pending;
extern uint64_t s_cdda_sectors_played;

extern uint64_t s_cnt_pended, s_cnt_lost, s_cnt_starvations, s_cnt_drops, s_cnt_consumer_waits,
    s_cnt_consumer_wait_cycles, s_cnt_dataready_fires;

// ---- Warm routes and post-load pacing ----

extern WarmRoute s_warm_routes[CDROM_WARM_ROUTES_MAX];
extern int32_t s_warm_routes_count;
extern uint8_t s_warm_route_configured;
extern int32_t s_warm_route_enabled;
extern uint8_t s_warm_route_armed;
extern int32_t s_warm_route_armed_lba;
extern uint8_t s_warm_route_active;
extern int32_t s_warm_route_active_index;
extern int32_t s_warm_route_next;
extern int32_t s_warm_route_last_lba;
extern uint64_t s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors,
    s_warm_route_consumer_waits, s_warm_route_consumer_wait_cycles;
extern int32_t s_savestate_cd_boost_vblanks;

// ---- Diagnostic rings ----

extern CdromTraceRecord s_trace[CDROM_TRACE_SIZE];
extern uint64_t s_trace_seq;
extern CdromCommandHistoryRecord s_command_history[CDROM_COMMAND_HISTORY_SIZE];
extern uint64_t s_command_history_seq;
extern CdromSectorHistoryRecord s_sector_history[CDROM_SECTOR_HISTORY_SIZE];
extern uint64_t s_sector_history_seq;
extern CdromTimingRecord s_cd_timing[CDROM_TIMING_SIZE];
extern uint64_t s_timing_seq;
extern CdromBurstRecord s_bursts[CDROM_BURST_SIZE];
extern uint32_t s_burst_count;

struct Probe {
  uint64_t count, cycles;
};
extern Probe s_probe_read_start, s_probe_pause, s_probe_seek, s_probe_motor, s_probe_stop;
extern uint64_t s_stream_starts, s_timing_reset_seq, s_timing_reset_cycle;

// ---- Small helpers ----

static inline uint64_t now_cycle(void) {
  return psx_get_cycle_count();
}
static inline uint8_t bcd(int v) {
  return (uint8_t)(((v / 10) << 4) | (v % 10));
}
static inline int from_bcd(uint8_t v) {
  return v - 6 * (v >> 4);
}
static inline int32_t msf_to_lba(int m, int s, int f) {
  return (m * 60 + s) * 75 + f - 150;
}
static inline uint32_t clamp_rel(uint64_t due, uint64_t now) {
  if (due == 0 || due <= now) return 0;
  uint64_t d = due - now;
  return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)d;
}
static inline uint32_t frame_counter(void) {
  return (uint32_t)s_frame_count;
}
static inline int32_t read_lba(void) {
  return msf_to_lba(s_read_min, s_read_sec, s_read_sect);
}
static inline int32_t setloc_msf_lba(void) {
  return msf_to_lba(s_seek_min, s_seek_sec, s_seek_sect);
}
static inline Slot& cur_slot(void) {
  return s_sector_ring[s_ring_read & 7];
}
static inline bool slot_available(const Slot& s) {
  return s.size > 0 && s.pos < s.size;
}
// Looked up once: set, not empty and not beginning with 0.
inline int env_switch(const char* name) {
  const char* v = getenv(name);
  return v && v[0] && v[0] != '0';
}
inline int dma_trace_enabled(void) {
  static int cached = -1;
  if (cached < 0) cached = env_switch("PSX_CD_DMA_TRACE");
  return cached;
}
inline int bisect_enabled(void) {
  static int cached = -1;
  if (cached < 0) cached = env_switch("PSX_RB_CD_BISECT");
  return cached;
}
inline int64_t host_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// ---- Shared between the controller's files ----

void set_response(const uint8_t* bytes, int n);
void respond1(uint8_t b);
void respond2(uint8_t a, uint8_t b);
void note_masked_flag(void);
void present_cdrom_irq(void);
void raise_irq(uint8_t type);
void present_lid_open_irq_if_ready(void);
void stop_reading(void);
void stop_cdda(void);
void xa_reset(void);
bool warm_route_valid_active(void);
int32_t warm_route_rate(void);
void trace(uint8_t kind, uint32_t value, uint32_t value2, uint8_t value3 = 0);
void command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int count);
CdromTimingRecord* timing_at(uint64_t seq);
uint64_t timing_start(int32_t lba);
void burst_note_sector(void);
int read_sector_at(int min, int sec, int sect);
void advance_read_position(void);
void start_read_stream(uint8_t cmd);
void read_step(uint32_t a);
void deliver_cdda_data_end(void);
void cdda_step(uint32_t a);
void process_pending(void);
void run_queued(void);
void acknowledge(uint8_t v);
void write_command(uint8_t cmd);
void warm_route_on_setloc(int32_t target);
