// CD-ROM controller: the four byte registers at 0x1F801800..0x1F801803, the parameter and
// response FIFOs, the 8-slot sector buffer read by the data port and DMA channel 3, the
// interrupt model, the command set, sector timing, XA-ADPCM and CD audio into the SPU, the
// save-state section, warm routes, post-load pacing and the diagnostic rings.
//
// One instance, file-local state, emulation thread only. Every deadline is a guest-cycle
// stamp compared in cdrom_advance; cdrom_cycles_to_irq tells the device service how far it
// may run.
#pragma once

#include <stdint.h>

// ---- Controller ----
void cdrom_init(const char* image_path);  // reset; a path re-mounts, null keeps the open image
uint8_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
void cdrom_advance(uint32_t cycles);  // cycles elapsed since the last call
void cdrom_tick(void);                // one millisecond of guest time
uint32_t cdrom_cycles_to_irq(uint32_t i_mask);
// 1 when stepping the controller over a span that holds none of its events changes nothing:
// no queued command, read, CD audio, lid change or unpresented flag is waiting. Those are
// stamped against the clock at the moment the controller is stepped, so while any is in
// flight the controller must be stepped at every register access, as the device service
// does. A command answer waiting for its due cycle (one of the controller's events) or
// behind the flag (until the acknowledge, a register access) leaves it quiet.
int cdrom_is_quiet(void);
int cdrom_has_disc(void);
// Tests only, off (0) by default: from the next cdrom_init with a disc, the drive starts as a
// real one does after power-on. For `frames` 60 Hz frames its motor spins up: the motor bit of
// the status stays clear and ReadN, ReadS and GetID are answered [stat | 0x01, 0x80] INT5
// ("not ready yet"); then the motor is on and they work.
void cdrom_test_set_spin_up(uint32_t frames);
// The four letters GetID ends with for a licensed disc of a region ("NTSC-U", "PAL",
// "NTSC-J"). Any other region, none included, gets "SCEA": such a disc runs at the NTSC
// timing, which is the North American console's.
const char* cdrom_licence_letters(const char* region);

// ---- Reading speed and queries ----
extern int32_t g_disc_speed_divisor;     // in force: 1 real time, n > 1 faster, 0 instant
extern int32_t g_game_divisor;           // takes over when the game starts
extern int32_t g_instant_max_per_frame;  // instant mode: sectors per 60 Hz frame
void cdrom_set_speed(int divisor);       // 1 real time, n > 1 faster, 0 instant
void cdrom_set_game_speed(int divisor);  // the divisor once the game has started
void cdrom_notify_game_started(void);
void cdrom_set_instant_rate(int sectors_per_frame);  // 1..4,096
int cdrom_get_instant_rate(void);
int32_t cdrom_get_setloc_lba(void);  // negative when none
int32_t cdrom_get_delivered_lba(void);
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
int cdrom_data_read_active(void);
int cdrom_load_in_progress(void);

// ---- DMA channel 3 ----
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
// What a transfer that does not wait for the drive's data request reads where the buffer has
// no data for it: the byte the drive repeats past a sector's end (index 0x7F8 of a 2,048-byte
// sector, 0x920 of a 2,340-byte one) in all four bytes; 0 while no buffer read is requested.
uint32_t cdrom_dma_fill_word(void);

// ---- Save-state section ----
enum { CDROM_SNAPSHOT_BYTES = 4931 };
uint32_t cdrom_snapshot_bytes(void);
void cdrom_snapshot_write(uint8_t* buffer);
// -> 1 restored; 0 with nothing changed for a null buffer, a wrong length or a field out of
// range.
int cdrom_snapshot_read(const uint8_t* data, uint32_t length);
void cdrom_resync_deadlines_after_restore(void);

// ---- Post-load pacing ----
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);

// ---- Warm routes ----
enum { CDROM_WARM_ROUTES_MAX = 16, CDROM_WARM_ROUTE_ENTRIES_MAX = 64 };
// -> the number of routes held afterwards (unchanged when the route is refused).
int cdrom_register_warm_route(int arm_lba, const uint32_t* lbas, uint32_t count, int rate);
void cdrom_warm_route_set_enabled(int enabled);
int cdrom_warm_route_stats_json(char* buffer, int size);

// ---- Diagnostics ----
struct CdromTraceRecord {
  uint64_t seq;
  uint32_t value, value2;
  uint32_t func, store_pc, frame, istat;
  uint8_t kind, value3, index_reg, stat_reg, irq_enable, irq_flag;
  uint8_t param_count, response_read, response_count, slot_has_data, request_reg, mode_reg;
  uint8_t pending_cmd, pending_active, reading, read_cmd;
  int32_t slot_read_pos, slot_size;
  uint32_t pending_due_in, read_delay;
};

struct CdromCommandHistoryRecord {
  uint64_t seq, cycle;
  uint32_t frame, func, store_pc, istat;
  uint8_t kind, cmd, param_count, params[16];
  uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
  uint8_t seek_min, seek_sec, seek_sect, read_min, read_sec, read_sect, read_cmd, reading;
  uint8_t pending_cmd, pending_active, queued_cmd, queued_active;
};

struct CdromSectorHistoryRecord {
  uint64_t seq;
  int32_t lba;
  uint32_t size, frame;
  uint8_t mode_reg, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
  uint8_t delivered, decoded_xa, not_delivered;
  uint16_t bytes_kept;
  uint8_t data[128];
};

enum {
  CDROM_TIMING_DATA = 0x01,
  CDROM_TIMING_DMA_REFILL = 0x02,
  CDROM_TIMING_PENDED = 0x04,
  CDROM_TIMING_LOST = 0x08,
  CDROM_TIMING_ARMED = 0x10,
  CDROM_TIMING_EXPOSED = 0x20,
};

struct CdromTimingRecord {
  uint64_t seq, due_cycle, actual_cycle, armed_cycle, exposed_cycle;
  uint32_t frame;
  int32_t lba;
  uint8_t flags;
};

struct CdromBurstRecord {
  uint32_t first_frame, last_frame;
  int64_t start_ms, end_ms;
  uint32_t sectors, rate, divisor;
};

struct CdromDebugSnapshot {
  uint64_t trace_seq;
  uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
  uint8_t seek_min, seek_sec, seek_sect, pending_cmd, queued_cmd, queued_active, queued_param_count;
  int32_t disc_present, param_count, response_read, response_count;
  int32_t slot_read_pos, slot_has_data, slot_size, reading, read_min, read_sec, read_sect;
  uint8_t read_cmd, filter_file, filter_channel, muted;
  int32_t read_delay;
  uint32_t irq_present_in;
  int32_t pending_active;
  uint32_t pending_due_in;
  int32_t pending_stage, speed_divisor;
  uint32_t istat;
  int32_t last_sector_lba, last_sector_size;
  uint32_t last_sector_frame;
  uint8_t last_sector_mode, last_sector_have_raw;
  uint64_t pended, lost, starvations, drops, consumer_waits, consumer_wait_cycles;
  uint8_t pending_dataready;
};

struct CdromLastSectorInfo {
  uint32_t slot_has_data, slot_read_pos, slot_size;
  int32_t last_sector_lba, last_sector_size;
  uint32_t last_sector_frame;
  uint8_t last_sector_mode, last_sector_have_raw;
};

enum {
  CDROM_TRACE_SIZE = 65536,
  CDROM_COMMAND_HISTORY_SIZE = 8192,
  CDROM_SECTOR_HISTORY_SIZE = 8192,
  CDROM_TIMING_SIZE = 4096,
  CDROM_BURST_SIZE = 128,
};

uint64_t cdrom_debug_get_trace(CdromTraceRecord** out);
uint64_t cdrom_debug_get_command_history(CdromCommandHistoryRecord** out);
uint64_t cdrom_debug_get_sector_history(CdromSectorHistoryRecord** out);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);
void cdrom_debug_snapshot(CdromDebugSnapshot* out);
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, uint8_t* out, CdromLastSectorInfo* info);
uint64_t cdrom_get_dataready_fires(void);
int cdrom_get_bursts(CdromBurstRecord* out, int count);
uint32_t cdrom_get_burst_total(void);
void cdrom_timing_reset(void);
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
int cdrom_timing_stats_json(char* buffer, int size);
void debug_force_cd_reinsert(void);
