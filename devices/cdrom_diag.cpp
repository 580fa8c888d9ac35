// The CD-ROM controller's diagnostics: the trace and command rings, timing records and
// bursts, the debug snapshot and the last-sector copy, the timing statistics.
#include "devices/cdrom.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "common/ring_clear.h"
#include "debug/event_ring.h"
#include "devices/cdrom_audio.h"
#include "devices/cdrom_state.h"
#include "devices/iso_reader_c.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

// ---- Trace ring ----

void trace(uint8_t kind, uint32_t value, uint32_t value2, uint8_t value3) {
  // The counter runs on and the modulo picks the slot, so in a full ring a new record replaces the
  // oldest. The record isn't zeroed first: a field added to the struct must be assigned here too,
  // or it keeps the previous lap's value.
  CdromTraceRecord& r = s_trace[s_trace_seq % CDROM_TRACE_SIZE];
  const uint64_t now = now_cycle();
  const Slot& sl = cur_slot();
  r.seq = s_trace_seq++;
  r.value = value;
  r.value2 = value2;
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.frame = frame_counter();
  r.istat = i_stat;
  r.kind = kind;
  r.value3 = value3;
  r.index_reg = s_index_reg;
  r.stat_reg = s_stat_reg;
  r.irq_enable = s_irq_enable;
  r.irq_flag = s_irq_flag;
  r.param_count = (uint8_t)s_param_count;
  r.response_read = (uint8_t)s_response_read;
  r.response_count = (uint8_t)s_response_count;
  r.slot_has_data = slot_available(sl) ? 1 : 0;
  r.request_reg = s_request_reg;
  r.mode_reg = s_mode_reg;
  r.pending_cmd = s_pending.cmd;
  r.pending_active = (uint8_t)s_pending.active;
  r.reading = (uint8_t)s_reading;
  r.read_cmd = s_read_cmd;
  r.slot_read_pos = sl.pos;
  r.slot_size = sl.size;
  // Stored as a distance from now. 0 also stands for no pending command, so read it together with
  // pending_active.
  r.pending_due_in = s_pending.active ? clamp_rel(s_pending.due, now) : 0;
  r.read_delay = (uint32_t)s_read_delay;
}

// Records a command with its parameters and the controller state at the moment of the call, so
// calling before or after the state changes gives a different record.
void command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int count) {
  CdromCommandHistoryRecord& r =
      s_command_history[s_command_history_seq % CDROM_COMMAND_HISTORY_SIZE];
  // Clears the slot's previous lap, so parameter bytes beyond count read as zero rather than as an
  // older command's.
  memset(&r, 0, sizeof r);
  r.seq = s_command_history_seq++;
  r.cycle = now_cycle();
  r.frame = frame_counter();
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.istat = i_stat;
  r.kind = kind;
  r.cmd = cmd;
  if (count < 0) count = 0;
  // The clamp to 0..16 keeps the copy inside the parameter array. A count of zero or less skips
  // the copy, so params isn't read then.
  if (count > 16) count = 16;
  r.param_count = (uint8_t)count;
  if (count) memcpy(r.params, params, (size_t)count);
  r.stat_reg = s_stat_reg;
  r.request_reg = s_request_reg;
  r.irq_enable = s_irq_enable;
  r.irq_flag = s_irq_flag;
  r.mode_reg = s_mode_reg;
  r.seek_min = s_seek_min;
  r.seek_sec = s_seek_sec;
  r.seek_sect = s_seek_sect;
  r.read_min = (uint8_t)s_read_min;
  r.read_sec = (uint8_t)s_read_sec;
  r.read_sect = (uint8_t)s_read_sect;
  r.read_cmd = s_read_cmd;
  r.reading = (uint8_t)s_reading;
  r.pending_cmd = s_pending.cmd;
  r.pending_active = (uint8_t)s_pending.active;
  r.queued_cmd = s_queued.cmd;
  r.queued_active = (uint8_t)s_queued.active;
}

// ---- Timing records and bursts ----

CdromTimingRecord* timing_at(uint64_t seq) {
  // Callers keep sequence numbers rather than pointers, since a slot may be reused meanwhile. Null
  // comes back for ~0, for a number not yet issued and for one that has left the ring. With a ring
  // of S records and s_timing_seq at S + 10, numbers 10 to S + 9 pass and 9 fails.
  if (seq == ~0ull || seq >= s_timing_seq || s_timing_seq - seq > CDROM_TIMING_SIZE) return nullptr;
  CdromTimingRecord* r = &s_cd_timing[seq % CDROM_TIMING_SIZE];
  return r->seq == seq ? r : nullptr;
}

// Opens a record for the sector now due and returns its number for timing_at. read_step calls it
// before it moves s_read_next_due on, because the due time stored here must be this sector's and
// not the next one's. Flags start at zero, and the statistics skip the record until the caller
// sets CDROM_TIMING_DATA.
uint64_t timing_start(int32_t lba) {
  const uint64_t now = now_cycle();
  CdromTimingRecord& r = s_cd_timing[s_timing_seq % CDROM_TIMING_SIZE];
  memset(&r, 0, sizeof r);
  r.seq = s_timing_seq;
  // Without a scheduled due time the sector counts as exactly on time.
  r.due_cycle = s_read_next_due ? s_read_next_due : now;
  r.actual_cycle = now;
  r.frame = frame_counter();
  r.lba = lba;
  return s_timing_seq++;
}

// Groups delivered sectors into bursts by frame distance: a sector either extends the newest burst
// or opens a new one.
void burst_note_sector(void) {
  const uint32_t frame = frame_counter();
  const int64_t ms = host_ms();
  CdromBurstRecord* last =
      s_burst_count ? &s_bursts[(s_burst_count - 1) % CDROM_BURST_SIZE] : nullptr;
  // A gap of up to 30 frames still belongs to the burst. If its last sector came in frame 100, one
  // in frame 130 joins it and one in frame 131 starts a new burst.
  if (!last || last->last_frame + 30 < frame) {
    CdromBurstRecord& b = s_bursts[s_burst_count % CDROM_BURST_SIZE];
    b.first_frame = b.last_frame = frame;
    b.start_ms = b.end_ms = ms;
    b.sectors = 1;
    // The index is checked against both ends before it is used, so an active route with an index
    // outside the table falls back to the general rate.
    const bool warm = s_warm_route_active && s_warm_route_active_index >= 0 &&
                      s_warm_route_active_index < s_warm_routes_count;
    b.rate =
        (uint32_t)(warm ? s_warm_routes[s_warm_route_active_index].rate : g_instant_max_per_frame);
    // Rate and divisor are taken at the burst's first sector and aren't updated by later ones. A
    // divisor of 0 is stored whenever a warm route is active.
    b.divisor = s_warm_route_active ? 0u : (uint32_t)g_disc_speed_divisor;
    ++s_burst_count;
  } else {
    last->last_frame = frame;
    last->end_ms = ms;
    ++last->sectors;
  }
}

// ---- Diagnostics ----

uint64_t cdrom_debug_get_trace(CdromTraceRecord** out) {
  // Hands out the live ring, not a copy, so later events change what the caller sees. The returned
  // count can exceed the ring size; the newest record is at (count - 1) modulo the size. The next
  // two getters work the same way.
  if (out) *out = s_trace;
  return s_trace_seq;
}
uint64_t cdrom_debug_get_command_history(CdromCommandHistoryRecord** out) {
  if (out) *out = s_command_history;
  return s_command_history_seq;
}
uint64_t cdrom_debug_get_sector_history(CdromSectorHistoryRecord** out) {
  if (out) *out = s_sector_history;
  return s_sector_history_seq;
}
void cdrom_debug_clear_trace(void) { ring_clear_used(s_trace, &s_trace_seq); }
void cdrom_debug_clear_command_history(void) { ring_clear_used(s_command_history, &s_command_history_seq); }
void cdrom_debug_clear_sector_history(void) { ring_clear_used(s_sector_history, &s_sector_history_seq); }

void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
  if (!out) return;
  const uint64_t now = now_cycle();
  const Slot& sl = cur_slot();
  // Members not assigned below read as zero instead of the caller's leftover memory.
  memset(out, 0, sizeof *out);
  out->trace_seq = s_trace_seq;
  out->index_reg = s_index_reg;
  out->stat_reg = s_stat_reg;
  out->request_reg = s_request_reg;
  out->irq_enable = s_irq_enable;
  out->irq_flag = s_irq_flag;
  out->mode_reg = s_mode_reg;
  out->seek_min = s_seek_min;
  out->seek_sec = s_seek_sec;
  out->seek_sect = s_seek_sect;
  out->pending_cmd = s_pending.cmd;
  out->queued_cmd = s_queued.cmd;
  out->queued_active = (uint8_t)s_queued.active;
  out->queued_param_count = (uint8_t)s_queued.count;
  out->disc_present = cdrom_has_disc();
  out->param_count = s_param_count;
  out->response_read = s_response_read;
  out->response_count = s_response_count;
  out->slot_read_pos = sl.pos;
  out->slot_has_data = slot_available(sl) ? 1 : 0;
  out->slot_size = sl.size;
  out->reading = s_reading;
  out->read_min = s_read_min;
  out->read_sec = s_read_sec;
  out->read_sect = s_read_sect;
  out->read_cmd = s_read_cmd;
  out->filter_file = s_filter_file;
  out->filter_channel = s_filter_channel;
  out->muted = s_cd_muted;
  out->read_delay = s_read_delay;
  // Due times leave here as distances from the one cycle count read above, so they are consistent
  // with each other.
  out->irq_present_in = clamp_rel(s_irq_present_due, now);
  out->pending_active = s_pending.active;
  out->pending_due_in = s_pending.active ? clamp_rel(s_pending.due, now) : 0;
  out->pending_stage = s_pending.stage;
  out->speed_divisor = g_disc_speed_divisor;
  out->istat = i_stat;
  out->last_sector_lba = s_last_sector_lba;
  out->last_sector_size = s_last_sector_size;
  out->last_sector_frame = s_last_sector_frame;
  out->last_sector_mode = s_last_sector_mode;
  out->last_sector_have_raw = s_last_sector_have_raw;
  out->pended = s_cnt_pended;
  out->lost = s_cnt_lost;
  out->starvations = s_cnt_starvations;
  out->drops = s_cnt_drops;
  out->consumer_waits = s_cnt_consumer_waits;
  out->consumer_wait_cycles = s_cnt_consumer_wait_cycles;
  out->pending_dataready = s_pending_dataready;
}

// Copies part of the last sector read and returns the number of bytes copied. The info block is
// filled first, so a caller gets it even when out is null or nothing can be copied. Its slot
// fields describe the current slot, which may hold a different sector from the last one read.
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, uint8_t* out,
                                      CdromLastSectorInfo* info) {
  if (info) {
    const Slot& sl = cur_slot();
    info->slot_has_data = slot_available(sl) ? 1 : 0;
    info->slot_read_pos = (uint32_t)sl.pos;
    info->slot_size = (uint32_t)sl.size;
    info->last_sector_lba = s_last_sector_lba;
    info->last_sector_size = s_last_sector_size;
    info->last_sector_frame = s_last_sector_frame;
    info->last_sector_mode = s_last_sector_mode;
    info->last_sector_have_raw = s_last_sector_have_raw;
  }
  const int32_t size = s_last_sector_size > SLOT_BYTES ? SLOT_BYTES : s_last_sector_size;
  // The offset test must come before the subtraction, which is unsigned and would wrap. With a
  // size of 2048, offset 2000 and length 100, n starts as 48 and 48 bytes are copied.
  if (!out || size <= 0 || offset >= (uint32_t)size) return 0;
  uint32_t n = (uint32_t)size - offset;
  if (length < n) n = length;
  memcpy(out, s_last_sector_buffer + offset, n);
  return n;
}

uint64_t cdrom_get_dataready_fires(void) {
  return s_cnt_dataready_fires;
}

int cdrom_get_bursts(CdromBurstRecord* out, int count) {
  if (!out || count <= 0) return 0;
  uint32_t n = (uint32_t)count;
  if (n > CDROM_BURST_SIZE) n = CDROM_BURST_SIZE;
  // Early on fewer bursts exist than the ring can hold; without this limit the index below would
  // wrap below zero.
  if (n > s_burst_count) n = s_burst_count;
  // Newest first: out[0] is the burst that may still be growing.
  for (uint32_t i = 0; i < n; ++i) out[i] = s_bursts[(s_burst_count - 1 - i) % CDROM_BURST_SIZE];
  return (int)n;
}

uint32_t cdrom_get_burst_total(void) {
  return s_burst_count;
}

// Starts a new measuring window by moving the baseline. Records and sequence numbers stay as they
// are, so numbers held elsewhere, such as s_pending_dataready_timing, still find their record.
void cdrom_timing_reset(void) {
  s_timing_reset_seq = s_timing_seq;
  s_stream_starts = 0;
  s_timing_reset_cycle = now_cycle();
  s_probe_read_start = s_probe_pause = s_probe_seek = s_probe_motor = s_probe_stop = Probe{};
}

uint64_t cdrom_timing_total(void) {
  return s_timing_seq;
}

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
  if (!out) return 0;
  const CdromTimingRecord* r = timing_at(seq);
  if (!r) return 0;
  *out = *r;
  return 1;
}

// Walks the records made since the last reset that are still in the ring, sums them up and writes
// the result as JSON members without enclosing braces, which the caller has to add.
int cdrom_timing_stats_json(char* buffer, int size) {
  if (!buffer) return 1;
  if (size <= 0) return 0;
  typedef unsigned long long ull;
  const uint64_t records = s_timing_seq - s_timing_reset_seq;
  // Records of this window that the ring has already overwritten: 10 when the window holds ten
  // more than the ring size. The sums below don't include them.
  const uint64_t dropped = records >= CDROM_TIMING_SIZE ? records - CDROM_TIMING_SIZE : 0;
  uint64_t first = s_timing_reset_seq;
  // Moves the start up to the oldest record still held, so the loop is bounded by the ring size
  // however long the window is.
  if (s_timing_seq - first > CDROM_TIMING_SIZE) first = s_timing_seq - CDROM_TIMING_SIZE;
  uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0,
           bins[5] = {0, 0, 0, 0, 0};
  uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
  uint64_t pended = 0, lost = 0, refills = 0, earliest_due = ~0ull, latest_actual = 0;
  for (uint64_t q = first; q < s_timing_seq; ++q) {
    const CdromTimingRecord* r = timing_at(q);
    // Sectors that weren't delivered as data, such as decoded or filtered XA audio, have a record
    // without this flag and don't count.
    if (!r || !(r->flags & CDROM_TIMING_DATA)) continue;
    ++data;
    if (r->actual_cycle == r->due_cycle) {
      ++exact;
      ++bins[0];
    } else if (r->actual_cycle < r->due_cycle) {
      ++early;
    } else {
      const uint64_t l = r->actual_cycle - r->due_cycle;
      ++late;
      late_sum += l;
      if (l > late_max) late_max = l;
      // Bin 0 is exact. A delay of 64 cycles falls in bin 1, 65 in bin 2, 5000 in bin 3 and 5001
      // in bin 4. Early sectors are in no bin.
      ++bins[l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4];
    }
    if (r->flags & CDROM_TIMING_ARMED) {
      const uint64_t d = r->armed_cycle - r->actual_cycle;
      ++armed;
      arm_sum += d;
      if (d > arm_max) arm_max = d;
    }
    if (r->flags & CDROM_TIMING_EXPOSED) {
      // Measured from the actual read time, not from the due time, so lateness of the schedule
      // isn't counted twice.
      const uint64_t d = r->exposed_cycle - r->actual_cycle;
      ++exposed;
      exp_sum += d;
      if (d > exp_max) exp_max = d;
      if (d > (uint64_t)SECTOR_1X) ++exp_over;
    }
    if (r->flags & CDROM_TIMING_PENDED) ++pended;
    if (r->flags & CDROM_TIMING_LOST) ++lost;
    if (r->flags & CDROM_TIMING_DMA_REFILL) ++refills;
    if (r->due_cycle < earliest_due) earliest_due = r->due_cycle;
    if (r->actual_cycle > latest_actual) latest_actual = r->actual_cycle;
  }
  // With no data sector both limits still hold their start values, and the subtraction would give
  // a meaningless number.
  const uint64_t span = data ? latest_actual - earliest_due : 0;
  const uint64_t window = now_cycle() - s_timing_reset_cycle;
  // Adds up the delays charged to the five probes; start_read_stream, for one, charges the whole
  // initial delay of a stream.
  const uint64_t upper = s_probe_read_start.cycles + s_probe_pause.cycles + s_probe_seek.cycles +
                         s_probe_motor.cycles + s_probe_stop.cycles;
  // The arguments must stay in the order of the names in the format, and each is cast to match
  // %llu. The averages check their count first to avoid dividing by zero. The result is the full
  // text length, which is size or more when the output was cut off.
  return snprintf(
      buffer, (size_t)size,
      "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_"
      "exact\":%llu,"
      "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":"
      "%llu,"
      "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_"
      "delay_max\":%llu,"
      "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
      "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
      "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_"
      "cycles\":%llu,"
      "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_"
      "count\":%llu,"
      "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%"
      "llu",
      (ull)s_stream_starts, (ull)records, (ull)dropped, (ull)data, (ull)exact, (ull)early,
      (ull)late, (ull)(late ? late_sum / late : 0), (ull)late_max, (ull)bins[0], (ull)bins[1],
      (ull)bins[2], (ull)bins[3], (ull)bins[4], (ull)armed, (ull)(armed ? arm_sum / armed : 0),
      (ull)arm_max, (ull)exposed, (ull)(exposed ? exp_sum / exposed : 0), (ull)exp_max,
      (ull)exp_over, (ull)pended, (ull)lost, (ull)refills, (ull)span, (ull)window,
      (ull)s_probe_read_start.count, (ull)s_probe_read_start.cycles, (ull)s_probe_pause.count,
      (ull)s_probe_pause.cycles, (ull)s_probe_seek.count, (ull)s_probe_seek.cycles,
      (ull)s_probe_motor.count, (ull)s_probe_motor.cycles, (ull)s_probe_stop.count,
      (ull)s_probe_stop.cycles, (ull)upper);
}

// Simulates opening the lid and closing it again later. Reading and both kinds of audio are
// stopped first, so that no old activity continues under the new lid state.
void debug_force_cd_reinsert(void) {
  cd_wake();
  stop_reading();
  stop_cdda();
  xa_reset();
  spu_cd_audio_reset();
  // Assigned, not OR-ed: 0x10 is the shell-open bit and 0x01 the error bit, while the reading
  // (0x20) and playing (0x80) bits drop out.
  s_stat_reg = 0x11;
  // A sector notice still waiting belongs to the stream just stopped and must not be reported
  // afterwards.
  s_pending_dataready = 0;
  s_lid.open = 1;
  // The lid is open now; the closing is scheduled as an absolute cycle.
  s_lid.close_cycle = now_cycle() + LID_REINSERT_CYCLES;
  s_lid.shell_latch = 1;
  s_lid_irq_pending = 1;
  present_lid_open_irq_if_ready();
  trace('O', 0, (uint32_t)LID_REINSERT_CYCLES);
}
