#include "devices/cdrom.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "debug/event_ring.h"
#include "devices/cdrom_audio.h"
#include "devices/iso_reader_c.h"
#include "host/vblank_host.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_standins.h"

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

namespace {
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
}  // namespace

static uint8_t s_index_reg, s_stat_reg, s_request_reg, s_irq_enable = 0x1F, s_irq_flag;
static uint8_t s_param_fifo[16];
static int32_t s_param_count;
static uint8_t s_response_fifo[16];
static int32_t s_response_read, s_response_count;
static uint8_t s_mode_reg;
static uint8_t s_cd_pending_vol[4] = {0x80, 0, 0, 0x80};
static uint8_t s_cd_decode_vol[4] = {0x80, 0, 0, 0x80};

static Slot s_sector_ring[RING_SLOTS];
static int32_t s_ring_write, s_ring_read;

static uint64_t s_irq_present_due;
static int32_t s_intc_request_latched, s_irq_generation, s_intc_latched_generation;

static PendingResponse s_pending;
static QueuedCommand s_queued;
static uint8_t s_pending_dataready, s_pending_dataready_stat;
static int32_t s_pending_dataready_slot;
static uint64_t s_pending_present_due;
static uint64_t s_pending_dataready_timing;  // timing record of the pended sector
static uint64_t s_armed_timing = ~0ull;      // timing record of the data-ready last flagged

static void* s_iso;
static LidState s_lid;
static uint8_t s_lid_irq_pending;

// ---- Commands ----

static uint8_t s_seek_min, s_seek_sec, s_seek_sect;
static int32_t s_setloc_lba = -1;
static uint8_t s_setloc_pending;
static int32_t s_setloc_seek_far;
static uint8_t s_cd_muted, s_filter_file, s_filter_channel;

// ---- Reading ----

int32_t g_disc_speed_divisor = 1;
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;

static int32_t s_reading;
static uint8_t s_read_cmd;
static int32_t s_read_min, s_read_sec, s_read_sect;
static int32_t s_read_delay;
static uint64_t s_read_next_due;
static int32_t s_accel_block_accum;

static uint8_t s_last_sector_buffer[SLOT_BYTES];
static int32_t s_last_sector_lba = -1, s_last_sector_size;
static uint32_t s_last_sector_frame;
static uint8_t s_last_sector_mode, s_last_sector_have_raw, s_last_sector_raw_mode;
static uint8_t s_last_sector_xa_file, s_last_sector_xa_channel, s_last_sector_xa_submode, s_last_sector_xa_coding;
static uint8_t s_last_valid_subq[12];
static int32_t s_last_valid_subq_available;

static int32_t s_xa_stream_active;
static uint8_t s_xa_stream_file = 0xFF, s_xa_stream_channel = 0xFF, s_xa_stream_coding = 0xFF;
static int32_t s_xa_hist_l[2], s_xa_hist_r[2];

static int32_t s_cdda_playing, s_cdda_track, s_cdda_lba, s_cdda_delay, s_cdda_data_end_pending;
static uint64_t s_cdda_sectors_played;

static uint64_t s_cnt_pended, s_cnt_lost, s_cnt_starvations, s_cnt_drops, s_cnt_consumer_waits,
    s_cnt_consumer_wait_cycles, s_cnt_dataready_fires;

// ---- Warm routes and post-load pacing ----

static WarmRoute s_warm_routes[CDROM_WARM_ROUTES_MAX];
static int32_t s_warm_routes_count;
static uint8_t s_warm_route_configured;
static int32_t s_warm_route_enabled;
static uint8_t s_warm_route_armed;
static int32_t s_warm_route_armed_lba = -1;
static uint8_t s_warm_route_active;
static int32_t s_warm_route_active_index = -1;
static int32_t s_warm_route_next;
static int32_t s_warm_route_last_lba = -1;
static uint64_t s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors, s_warm_route_consumer_waits,
    s_warm_route_consumer_wait_cycles;
static int32_t s_savestate_cd_boost_vblanks;

// ---- Diagnostic rings ----

static CdromTraceRecord s_trace[CDROM_TRACE_SIZE];
static uint64_t s_trace_seq;
static CdromCommandHistoryRecord s_command_history[CDROM_COMMAND_HISTORY_SIZE];
static uint64_t s_command_history_seq;
static CdromSectorHistoryRecord s_sector_history[CDROM_SECTOR_HISTORY_SIZE];
static uint64_t s_sector_history_seq;
static CdromTimingRecord s_cd_timing[CDROM_TIMING_SIZE];
static uint64_t s_timing_seq;
static CdromBurstRecord s_bursts[CDROM_BURST_SIZE];
static uint32_t s_burst_count;

namespace {
struct Probe {
  uint64_t count, cycles;
};
}  // namespace
static Probe s_probe_read_start, s_probe_pause, s_probe_seek, s_probe_motor, s_probe_stop;
static uint64_t s_stream_starts, s_timing_reset_seq, s_timing_reset_cycle;

// ---- Small helpers ----

static inline uint64_t now_cycle(void) { return psx_get_cycle_count(); }
static inline uint8_t bcd(int v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }
static inline int from_bcd(uint8_t v) { return v - 6 * (v >> 4); }
static inline int32_t msf_to_lba(int m, int s, int f) { return (m * 60 + s) * 75 + f - 150; }
static inline uint32_t clamp_rel(uint64_t due, uint64_t now) {
  if (due == 0 || due <= now) return 0;
  uint64_t d = due - now;
  return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)d;
}
static inline uint32_t frame_counter(void) { return (uint32_t)s_frame_count; }
static inline int32_t read_lba(void) { return msf_to_lba(s_read_min, s_read_sec, s_read_sect); }
static inline int32_t setloc_msf_lba(void) { return msf_to_lba(s_seek_min, s_seek_sec, s_seek_sect); }
static inline Slot& cur_slot(void) { return s_sector_ring[s_ring_read & 7]; }
static inline bool slot_available(const Slot& s) { return s.size > 0 && s.pos < s.size; }

// Looked up once: set, not empty and not beginning with 0.
static int env_switch(const char* name) {
  const char* v = getenv(name);
  return v && v[0] && v[0] != '0';
}
static int dma_trace_enabled(void) {
  static int cached = -1;
  if (cached < 0) cached = env_switch("PSX_CD_DMA_TRACE");
  return cached;
}
static int bisect_enabled(void) {
  static int cached = -1;
  if (cached < 0) cached = env_switch("PSX_RB_CD_BISECT");
  return cached;
}

static int64_t host_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int cdrom_has_disc(void) { return s_iso != nullptr && !s_lid.open; }

// ---- Trace ring ----

static void trace(uint8_t kind, uint32_t value, uint32_t value2, uint8_t value3 = 0) {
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
  r.pending_due_in = s_pending.active ? clamp_rel(s_pending.due, now) : 0;
  r.read_delay = (uint32_t)s_read_delay;
}

static void command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int count) {
  CdromCommandHistoryRecord& r = s_command_history[s_command_history_seq % CDROM_COMMAND_HISTORY_SIZE];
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

static CdromTimingRecord* timing_at(uint64_t seq) {
  if (seq == ~0ull || seq >= s_timing_seq || s_timing_seq - seq > CDROM_TIMING_SIZE) return nullptr;
  CdromTimingRecord* r = &s_cd_timing[seq % CDROM_TIMING_SIZE];
  return r->seq == seq ? r : nullptr;
}

static uint64_t timing_start(int32_t lba) {
  const uint64_t now = now_cycle();
  CdromTimingRecord& r = s_cd_timing[s_timing_seq % CDROM_TIMING_SIZE];
  memset(&r, 0, sizeof r);
  r.seq = s_timing_seq;
  r.due_cycle = s_read_next_due ? s_read_next_due : now;
  r.actual_cycle = now;
  r.frame = frame_counter();
  r.lba = lba;
  return s_timing_seq++;
}

static void burst_note_sector(void) {
  const uint32_t frame = frame_counter();
  const int64_t ms = host_ms();
  CdromBurstRecord* last = s_burst_count ? &s_bursts[(s_burst_count - 1) % CDROM_BURST_SIZE] : nullptr;
  if (!last || last->last_frame + 30 < frame) {
    CdromBurstRecord& b = s_bursts[s_burst_count % CDROM_BURST_SIZE];
    b.first_frame = b.last_frame = frame;
    b.start_ms = b.end_ms = ms;
    b.sectors = 1;
    const bool warm = s_warm_route_active && s_warm_route_active_index >= 0 &&
                      s_warm_route_active_index < s_warm_routes_count;
    b.rate = (uint32_t)(warm ? s_warm_routes[s_warm_route_active_index].rate : g_instant_max_per_frame);
    b.divisor = s_warm_route_active ? 0u : (uint32_t)g_disc_speed_divisor;
    ++s_burst_count;
  } else {
    last->last_frame = frame;
    last->end_ms = ms;
    ++last->sectors;
  }
}

// ---- Interrupts ----

static void set_response(const uint8_t* bytes, int n) {
  if (n > 16) n = 16;
  memcpy(s_response_fifo, bytes, (size_t)n);
  s_response_read = 0;
  s_response_count = n;
  ++s_irq_generation;
}
static void respond1(uint8_t b) { set_response(&b, 1); }
static void respond2(uint8_t a, uint8_t b) {
  const uint8_t r[2] = {a, b};
  set_response(r, 2);
}

static void note_masked_flag(void) {
  if (s_irq_flag && !(s_irq_flag & s_irq_enable & 7)) trace('f', 0, s_irq_flag);
}

static void present_cdrom_irq(void) {
  const uint64_t now = now_cycle();
  if (s_irq_present_due && now < s_irq_present_due) return;
  if (!(s_irq_flag & s_irq_enable & 7) || s_intc_request_latched) return;
  psx_irq_raise(2, s_irq_flag);
  s_intc_request_latched = 1;
  s_intc_latched_generation = s_irq_generation;
  event_ring_record(3, 2);
  trace('F', 0, s_irq_flag);
  if (s_irq_flag == 1) {
    if (CdromTimingRecord* r = timing_at(s_armed_timing)) {
      r->exposed_cycle = now;
      r->flags |= CDROM_TIMING_EXPOSED;
    }
  }
}

static void raise_irq(uint8_t type) {
  ++s_irq_generation;
  s_irq_flag = type;
  s_intc_request_latched = 0;
  s_irq_present_due = now_cycle() + IRQ_PRESENT_DELAY;
  trace('I', 0, type);
  event_ring_record_aux(10, 19, type);
  note_masked_flag();
  present_cdrom_irq();
}

static void present_lid_open_irq_if_ready(void) {
  if (!s_lid_irq_pending || s_irq_flag != 0) return;
  s_stat_reg = 0x11;
  respond2(0x11, 0x08);
  raise_irq(5);
  s_lid_irq_pending = 0;
}

static void lid_step(void) {
  present_lid_open_irq_if_ready();
  if (s_lid.open && !s_lid_irq_pending && now_cycle() >= s_lid.close_cycle) {
    s_lid.open = 0;
    s_lid.close_cycle = 0;
    s_stat_reg = (uint8_t)((s_stat_reg & 0x0E) | 0x10 | (s_iso ? 0x02 : 0));
    trace('w', 0, s_iso ? 1u : 0u);
  }
}

// ---- Stopping things ----

static void stop_reading(void) {
  s_reading = 0;
  s_read_cmd = 0;
  s_read_delay = 0;
  s_read_next_due = 0;
  s_pending_dataready = 0;
  s_pending_present_due = 0;
}

static void stop_cdda(void) {
  s_cdda_playing = 0;
  s_cdda_track = 0;
  s_cdda_delay = 0;
  s_cdda_data_end_pending = 0;
  s_stat_reg &= 0x7F;
}

static void xa_reset(void) {
  s_xa_hist_l[0] = s_xa_hist_l[1] = s_xa_hist_r[0] = s_xa_hist_r[1] = 0;
  s_xa_stream_file = s_xa_stream_channel = s_xa_stream_coding = 0xFF;
  s_xa_stream_active = 0;
}

static bool warm_route_valid_active(void) {
  return s_warm_route_active && s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_routes_count;
}
static int32_t warm_route_rate(void) {
  return warm_route_valid_active() ? s_warm_routes[s_warm_route_active_index].rate : 32;
}

// ---- Reading one sector ----

static void apply_volume(int16_t* frames, int count) {
  const uint8_t* v = s_cd_decode_vol;
  if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
  for (int i = 0; i < count; ++i) {
    const int32_t l = frames[2 * i], r = frames[2 * i + 1];
    int32_t nl = ((l * v[0]) >> 7) + ((r * v[2]) >> 7);
    int32_t nr = ((l * v[1]) >> 7) + ((r * v[3]) >> 7);
    frames[2 * i] = (int16_t)(nl < -32768 ? -32768 : nl > 32767 ? 32767 : nl);
    frames[2 * i + 1] = (int16_t)(nr < -32768 ? -32768 : nr > 32767 ? 32767 : nr);
  }
}

// Runs longer than 63 silent frames go to the audio trace; the second pass marks its value.
static void silence_watch(const int16_t* frames, int count, int32_t lba, uint32_t mark) {
  int run = 0, first = 0;
  for (int i = 0; i <= count; ++i) {
    const bool zero = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
    if (zero) {
      if (run++ == 0) first = i;
      continue;
    }
    if (run > 63) {
      const uint32_t value = (uint32_t)(run < 0x3FFF ? run : 0x3FFF) | ((uint32_t)(first & 0x3FFF) << 14);
      audio_trace_event(9, (uint32_t)lba, value + mark);
    }
    run = 0;
  }
}

static int16_t s_xa_decoded[CDROM_XA_MAX_DECODED * 2];
static int16_t s_xa_output[CDROM_XA_MAX_OUTPUT * 2];

static void decode_xa_sector(const uint8_t* raw, int32_t lba, uint8_t file, uint8_t channel, uint8_t coding) {
  CdromXaHistory hist;
  hist.l[0] = s_xa_hist_l[0];
  hist.l[1] = s_xa_hist_l[1];
  hist.r[0] = s_xa_hist_r[0];
  hist.r[1] = s_xa_hist_r[1];
  const int n = cdrom_xa_decode_sector(raw + 24, (coding & 1) != 0, &hist, s_xa_decoded);
  s_xa_hist_l[0] = hist.l[0];
  s_xa_hist_l[1] = hist.l[1];
  s_xa_hist_r[0] = hist.r[0];
  s_xa_hist_r[1] = hist.r[1];
  silence_watch(s_xa_decoded, n, lba, 0);
  const int step = ((coding >> 2) & 3) == 0 ? 37800 : 18900;
  const int out = cdrom_xa_resample(s_xa_decoded, n, step, s_xa_output);
  apply_volume(s_xa_output, out);
  silence_watch(s_xa_output, out, lba, 0x10000000u);
  spu_cd_audio_push(s_xa_output, out);
  trace('A', 0, (uint32_t)((out / 32) & 0xFF) | (uint32_t)coding << 8 | (uint32_t)channel << 16 | (uint32_t)file << 24);
}

static void sector_history(int32_t lba, uint32_t size, const uint8_t* data, uint8_t raw_mode, bool have_raw,
                           const uint8_t* sub, bool delivered, bool decoded) {
  CdromSectorHistoryRecord& r = s_sector_history[s_sector_history_seq % CDROM_SECTOR_HISTORY_SIZE];
  r.seq = s_sector_history_seq++;
  r.lba = lba;
  r.size = size;
  r.frame = frame_counter();
  r.mode_reg = s_mode_reg;
  r.have_raw = have_raw ? 1 : 0;
  r.raw_mode = raw_mode;
  r.xa_file = sub[0];
  r.xa_channel = sub[1];
  r.xa_submode = sub[2];
  r.xa_coding = sub[3];
  r.delivered = delivered ? 1 : 0;
  r.decoded_xa = decoded ? 1 : 0;
  r.not_delivered = delivered ? 0 : 1;
  r.bytes_kept = 128;
  memcpy(r.data, data, 128);
}

// -> 1 when a data sector was delivered into the buffer.
static int read_sector_at(int min, int sec, int sect) {
  static uint8_t raw[2352];
  static uint8_t user[2048];
  const int32_t lba = msf_to_lba(min, sec, sect);
  bool have_raw = false;
  if (s_iso && lba >= 0) {
    if (iso_read_raw_sector(s_iso, (uint32_t)lba, raw, (int)sizeof raw)) {
      have_raw = true;
      memcpy(user, raw + 24, 2048);
    } else if (!iso_read_sector(s_iso, (uint32_t)lba, user, (int)sizeof user)) {
      memset(user, 0, sizeof user);
    }
  } else {
    memset(user, 0, sizeof user);
  }
  const uint8_t raw_mode = have_raw ? raw[15] : 0;
  uint8_t sub[4] = {0, 0, 0, 0};
  if (raw_mode == 2) memcpy(sub, raw + 16, 4);
  const uint8_t file = sub[0], channel = sub[1], submode = sub[2], coding = sub[3];
  const uint32_t xa_id = (uint32_t)file << 16 | (uint32_t)channel << 8 | coding;
  const bool realtime_audio = raw_mode == 2 && (submode & 0x44) == 0x44;

  bool decoded = false;
  bool handled = false;  // decoded or filtered away: never data
  if (realtime_audio && (s_mode_reg & 0x40) && !s_cd_muted) {
    if ((s_mode_reg & 0x08) && (file != s_filter_file || channel != s_filter_channel)) {
      trace('a', 0, xa_id);
      handled = true;
    } else {
      const int rate_code = (coding >> 2) & 3;
      if ((coding & 0x30) || rate_code > 1) {
        trace('X', 0, xa_id);
      } else {
        if (!s_xa_stream_active || file != s_xa_stream_file || channel != s_xa_stream_channel ||
            coding != s_xa_stream_coding) {
          s_xa_hist_l[0] = s_xa_hist_l[1] = s_xa_hist_r[0] = s_xa_hist_r[1] = 0;
          s_xa_stream_active = 1;
          s_xa_stream_file = file;
          s_xa_stream_channel = channel;
          s_xa_stream_coding = coding;
        }
        decode_xa_sector(raw, lba, file, channel, coding);
        decoded = true;
        handled = true;
      }
    }
  }

  const bool deliver = !handled && !(realtime_audio && (s_mode_reg & 0x08));
  uint32_t size = 2048;
  if (deliver) {
    const int slot_index = (s_ring_write + 1) & 7;
    Slot& slot = s_sector_ring[slot_index];
    if (slot_available(slot)) ++s_cnt_drops;
    memset(slot.data, 0, sizeof slot.data);
    if (!(s_mode_reg & 0x20)) {
      memcpy(slot.data, user, 2048);
      slot.size = 2048;
    } else if (have_raw) {
      memcpy(slot.data, raw + 12, 2340);
      slot.size = 2340;
    } else {
      slot.data[0] = bcd(min);
      slot.data[1] = bcd(sec);
      slot.data[2] = bcd(sect);
      slot.data[3] = 0x02;
      memcpy(slot.data + 12, user, 2048);
      slot.size = 2060;
    }
    slot.pos = 0;
    s_ring_write = slot_index;
    memcpy(s_last_sector_buffer, slot.data, sizeof s_last_sector_buffer);
    burst_note_sector();
    if (s_warm_route_active) ++s_warm_route_sectors;
    size = (uint32_t)slot.size;
    s_last_sector_size = slot.size;
    sector_history(lba, size, slot.data, raw_mode, have_raw, sub, true, false);
  } else {
    memcpy(s_last_sector_buffer, user, 2048);
    memset(s_last_sector_buffer + 2048, 0, sizeof s_last_sector_buffer - 2048);
    s_last_sector_size = 2048;
    sector_history(lba, size, user, raw_mode, have_raw, sub, false, decoded);
  }
  s_last_sector_lba = lba;
  s_last_sector_mode = s_mode_reg;
  s_last_sector_frame = frame_counter();
  s_last_sector_have_raw = have_raw ? 1 : 0;
  s_last_sector_raw_mode = raw_mode;
  s_last_sector_xa_file = file;
  s_last_sector_xa_channel = channel;
  s_last_sector_xa_submode = submode;
  s_last_sector_xa_coding = coding;
  trace('S', 0, (uint32_t)lba);
  if (!deliver)
    trace('s', 0, (uint32_t)coding | (uint32_t)submode << 8 | (uint32_t)channel << 16 | (uint32_t)file << 24);
  return deliver ? 1 : 0;
}

static void advance_read_position(void) {
  if (++s_read_sect >= 75) {
    s_read_sect = 0;
    if (++s_read_sec >= 60) {
      s_read_sec = 0;
      ++s_read_min;
    }
  }
}

// ---- Read stream ----

static bool accelerated_mode(void) { return !s_xa_stream_active && !(s_mode_reg & 0x48); }

static int32_t accelerated_delay(int32_t base) {
  int32_t d;
  if (s_warm_route_active) {
    d = FRAME_CYCLES / warm_route_rate();
  } else if (g_disc_speed_divisor == 0) {
    d = FRAME_CYCLES / g_instant_max_per_frame;
  } else {
    d = base / g_disc_speed_divisor;
  }
  return d < MIN_DELAY ? MIN_DELAY : d;
}

static void start_read_stream(uint8_t cmd) {
  stop_cdda();
  for (Slot& s : s_sector_ring) s.size = s.pos = 0;
  s_request_reg &= 0x7F;
  s_ring_read = s_ring_write = 0;
  s_pending_dataready = 0;
  s_pending_present_due = 0;
  if (s_mode_reg & 0x40) {
    xa_reset();
    spu_cd_audio_reset();
  }
  s_setloc_pending = 0;
  s_read_min = s_seek_min;
  s_read_sec = s_seek_sec;
  s_read_sect = s_seek_sect;
  s_read_cmd = cmd;
  int32_t delay = (s_mode_reg & 0x80) ? SECTOR_1X : 2 * SECTOR_1X;
  if (accelerated_mode()) delay = accelerated_delay(delay);
  s_read_delay = delay;
  s_read_next_due = now_cycle() + (uint64_t)delay;
  ++s_probe_read_start.count;
  s_probe_read_start.cycles += (uint64_t)delay;
  ++s_stream_starts;
  s_reading = 1;
  s_stat_reg |= 0x20;
  event_ring_record_aux(9, 18, delay);
  if (bisect_enabled()) {
    fprintf(stderr,
            "psxtrelvik: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
            "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
            (unsigned long long)now_cycle(), (unsigned)interrupts_get_cycles_since_vblank(), delay, s_mode_reg,
            g_disc_speed_divisor, cmd, read_lba(), s_read_min, s_read_sec, s_read_sect, s_irq_flag,
            (int)clamp_rel(s_irq_present_due, now_cycle()));
    fflush(stderr);
  }
}

static void read_step(uint32_t a) {
  if (!s_reading) return;
  const bool dma = dma_cdrom_transfer_active() != 0;
  const bool consumer_behind = s_pending_dataready || (s_irq_flag && !dma);
  if (s_warm_route_active && consumer_behind) {
    ++s_warm_route_consumer_waits;
    s_warm_route_consumer_wait_cycles += a;
    return;
  }
  if (!s_xa_stream_active && !(s_mode_reg & 0x68) && g_disc_speed_divisor != 1 && consumer_behind) {
    const int32_t budget = (s_mode_reg & 0x80) ? SECTOR_2X : SECTOR_1X;
    if (s_accel_block_accum < budget) {
      s_accel_block_accum += (int32_t)(a > (uint32_t)budget ? (uint32_t)budget : a);
      ++s_cnt_consumer_waits;
      s_cnt_consumer_wait_cycles += a;
      return;
    }
  }
  const int64_t left = (int64_t)s_read_delay - (int64_t)a;
  s_read_delay = left < INT32_MIN ? INT32_MIN : (int32_t)left;
  if (s_read_delay >= 1) return;

  const uint64_t now = now_cycle();
  const uint64_t rec_seq = timing_start(read_lba());
  CdromTimingRecord* rec = timing_at(rec_seq);
  if (s_irq_flag) {
    const int delivered = read_sector_at(s_read_min, s_read_sec, s_read_sect);
    advance_read_position();
    if (delivered && dma) {
      s_ring_read = s_ring_write;
      rec->flags |= CDROM_TIMING_DATA | CDROM_TIMING_DMA_REFILL;
    } else if (delivered) {
      s_ring_read = s_ring_write;
      rec->flags |= CDROM_TIMING_DATA | CDROM_TIMING_PENDED;
      if (s_pending_dataready) {
        ++s_cnt_lost;
        trace('P', 0, (uint32_t)s_last_sector_lba);
        if (CdromTimingRecord* old = timing_at(s_pending_dataready_timing)) old->flags |= CDROM_TIMING_LOST;
      }
      s_pending_dataready = 1;
      s_pending_dataready_stat = s_stat_reg;
      s_pending_dataready_slot = s_ring_write;
      s_pending_dataready_timing = rec_seq;
      ++s_cnt_pended;
    }
  } else {
    if (slot_available(cur_slot())) trace('O', 0, (uint32_t)cur_slot().pos);
    const int delivered = read_sector_at(s_read_min, s_read_sec, s_read_sect);
    advance_read_position();
    if (delivered) {
      respond1(s_stat_reg);
      s_ring_read = s_ring_write;
      s_armed_timing = rec_seq;
      rec->flags |= CDROM_TIMING_DATA | CDROM_TIMING_ARMED;
      rec->armed_cycle = now;
      raise_irq(1);
      ++s_cnt_dataready_fires;
    }
  }

  s_accel_block_accum = 0;
  int32_t delay = (s_mode_reg & 0x80) ? SECTOR_2X : SECTOR_1X;
  if (accelerated_mode()) delay = accelerated_delay(delay);
  const int64_t sum = (int64_t)s_read_delay + delay;
  s_read_delay = (sum == 0 || sum > INT32_MAX) ? delay : (int32_t)sum;
  s_read_next_due = now + (uint64_t)(s_read_delay > 0 ? s_read_delay : 0);
}

// ---- CD audio ----

static void deliver_cdda_data_end(void) {
  if (!s_cdda_data_end_pending || s_irq_flag != 0) return;
  s_cdda_data_end_pending = 0;
  respond1(s_stat_reg);
  raise_irq(4);
}

static void cdda_report(int32_t lba, const int16_t* samples) {
  const int32_t p = lba + 150 < 0 ? 0 : lba + 150;
  const int frame = (p % 4500) % 75;
  if (!(s_mode_reg & 0x04) || s_irq_flag != 0 || frame % 10 != 0) return;
  const int32_t start = (int32_t)iso_track_start_lba(s_iso, s_cdda_track);
  uint8_t r[8];
  r[0] = s_stat_reg;
  r[1] = bcd(s_cdda_track);
  r[2] = lba >= start ? 1 : 0;
  if ((frame / 10) % 2 == 0) {
    r[3] = bcd(p / 4500);
    r[4] = bcd((p % 4500) / 75);
    r[5] = (uint8_t)((frame / 10) << 4);
  } else {
    const int32_t rel = lba >= start ? lba - start : start - lba;
    r[3] = bcd(rel / 4500);
    r[4] = (uint8_t)(bcd((rel % 4500) / 75) + 0x80);
    r[5] = bcd(rel % 75);
  }
  int32_t peak = 0;
  for (int i = 0; i < 1176; ++i) {
    int32_t v = samples[i] < 0 ? -(int32_t)samples[i] : samples[i];
    if (v > peak) peak = v;
  }
  if (peak > 0x7FFF) peak = 0x7FFF;
  r[6] = (uint8_t)(peak & 0xFF);
  r[7] = (uint8_t)(peak >> 8);
  set_response(r, 8);
  raise_irq(1);
}

static void cdda_step(uint32_t a) {
  if (!s_cdda_playing) return;
  static uint8_t raw[2352];
  static int16_t frames[588 * 2];
  const int64_t left = (int64_t)s_cdda_delay - (int64_t)a;
  s_cdda_delay = left < INT32_MIN ? INT32_MIN : (int32_t)left;
  int sectors = 0;
  while (s_cdda_playing && s_cdda_delay < 1 && sectors < 16) {
    ++sectors;
    const int32_t lba = s_cdda_lba;
    if (!(s_iso && lba >= 0 && iso_read_raw_sector(s_iso, (uint32_t)lba, raw, (int)sizeof raw)))
      memset(raw, 0, sizeof raw);
    for (int i = 0; i < 588 * 2; ++i) frames[i] = (int16_t)(raw[2 * i] | (raw[2 * i + 1] << 8));
    cdda_report(lba, frames);
    if (s_cd_muted) memset(frames, 0, sizeof frames);
    apply_volume(frames, 588);
    spu_cd_audio_push(frames, 588);
    ++s_cdda_sectors_played;
    trace('a', 0, (uint32_t)lba, (uint8_t)s_cdda_track);
    s_cdda_delay += SECTOR_1X;
    ++s_cdda_lba;

    const int tracks = iso_track_count(s_iso);
    const bool last = s_cdda_track >= tracks;
    bool more;
    if (!last) {
      const uint32_t next_pregap = iso_track_pregap_lba(s_iso, s_cdda_track + 1);
      more = next_pregap != 0 && (uint32_t)s_cdda_lba < next_pregap;
    } else {
      const uint32_t count = iso_sector_count(s_iso);
      more = count != 0 && (uint32_t)s_cdda_lba < count;
    }
    if (!more) {
      if ((s_mode_reg & 0x02) || last || !iso_track_is_audio(s_iso, s_cdda_track + 1)) {
        s_cdda_playing = 0;
        s_cdda_track = 0;
        s_cdda_delay = 0;
        s_stat_reg &= 0x7F;
        s_cdda_data_end_pending = 1;
        deliver_cdda_data_end();
      } else {
        ++s_cdda_track;
      }
    }
  }
  if (sectors == 16 && s_cdda_playing && s_cdda_delay < 1) s_cdda_delay = SECTOR_1X;
}

// ---- Commands ----

static void schedule_second(uint8_t cmd, int64_t delay, Probe* probe) {
  if (delay < 0) delay = 0;
  s_pending.cmd = cmd;
  s_pending.active = 1;
  s_pending.stage = 1;
  s_pending.due = now_cycle() + (uint64_t)delay;
  if (probe) {
    ++probe->count;
    probe->cycles += (uint64_t)delay;
  }
}

static int32_t motor_delay(void) {
  if (s_xa_stream_active) return 30000;
  int32_t d = g_disc_speed_divisor == 0 ? FRAME_CYCLES / g_instant_max_per_frame : 30000 / g_disc_speed_divisor;
  return d < MIN_DELAY ? MIN_DELAY : d;
}

static int32_t seek_delay(void) {
  const int32_t base = s_setloc_seek_far ? 1806336 : 2048;
  int32_t d = g_disc_speed_divisor == 0 ? FRAME_CYCLES / g_instant_max_per_frame : base / g_disc_speed_divisor;
  return d < MIN_DELAY ? MIN_DELAY : d;
}

static int64_t pause_delay_at(int32_t lba) {
  int64_t d = (int64_t)(lba < 0 ? 0 : lba) * 42596 / 4500 + 1124584;
  if (!(s_mode_reg & 0x80)) d <<= 1;
  return d;
}
static int64_t pause_delay(void) {
  if (s_reading) return pause_delay_at(read_lba());
  if (s_stat_reg & 0xA0) return pause_delay_at(s_last_sector_lba);
  return 5000;
}

static void put_msf(uint8_t* out, int32_t p) {
  if (p < 0) p = 0;
  out[0] = bcd(p / 4500);
  out[1] = bcd((p % 4500) / 75);
  out[2] = bcd(p % 75);
}

static void warm_route_on_setloc(int32_t target);

static void stop_everything_audio(void) {
  stop_reading();
  stop_cdda();
  xa_reset();
  spu_cd_audio_reset();
}

static void cmd_play(const uint8_t* params, int n) {
  if (!cdrom_has_disc()) {
    respond1(s_stat_reg | 0x01);
    raise_irq(5);
    return;
  }
  const int given = n >= 1 ? from_bcd(params[0]) : 0;
  const int tracks = iso_track_count(s_iso);
  int track = 0;
  int32_t pos = 0;
  bool found = false;
  if (given != 0) {
    track = given;
    pos = (int32_t)iso_track_start_lba(s_iso, track);
    found = true;
  } else {
    pos = s_setloc_lba >= 0 ? s_setloc_lba : setloc_msf_lba();
    if (pos < 0) pos = 0;
    if (tracks >= 1 && (uint32_t)pos >= iso_track_pregap_lba(s_iso, 1)) {
      track = tracks;
      for (int t = 1; t < tracks; ++t) {
        if (iso_track_pregap_lba(s_iso, t + 1) > (uint32_t)pos) {
          track = t;
          break;
        }
      }
      found = true;
    }
  }
  if (found && track <= tracks && iso_track_is_audio(s_iso, track)) {
    stop_reading();
    spu_cd_audio_reset();
    s_cdda_data_end_pending = 0;
    s_cdda_playing = 1;
    s_cdda_track = track;
    s_cdda_lba = pos;
    s_cdda_delay = SECTOR_1X;
  } else if (given != 0) {
    respond2(s_stat_reg | 0x01, 0x10);
    raise_irq(5);
    return;
  } else {
    stop_reading();
    s_cdda_data_end_pending = 0;
  }
  s_stat_reg = (uint8_t)((s_stat_reg & 0x1D) | 0x82);
  respond1(s_stat_reg);
  raise_irq(3);
}

static void cmd_getlocp(void) {
  int32_t pos, start = 0;
  int track = 1;
  if (s_cdda_playing) {
    pos = s_cdda_lba;
    track = s_cdda_track;
    start = (int32_t)iso_track_start_lba(s_iso, track);
  } else if (s_reading) {
    pos = read_lba();
  } else {
    pos = s_last_sector_lba >= 0 ? s_last_sector_lba : setloc_msf_lba();
  }
  uint8_t r[8];
  r[0] = bcd(track);
  r[1] = 0x01;
  put_msf(r + 2, pos - start > 0 ? pos - start : 0);
  put_msf(r + 5, pos + 150);
  set_response(r, 8);
  raise_irq(3);
}

static void exec_command(uint8_t cmd) {
  trace('C', 0, cmd);
  event_ring_record_aux(9, 17, cmd);
  if (s_pending.active) {
    trace('X', 0, s_pending.cmd);
    s_pending.active = 0;
    s_pending.due = 0;
  }
  uint8_t params[16];
  int n = s_param_count < 0 ? 0 : s_param_count > 16 ? 16 : s_param_count;
  memcpy(params, s_param_fifo, (size_t)n);
  s_response_count = s_response_read = 0;
  const bool disc = cdrom_has_disc() != 0;

  switch (cmd) {
    case 0x01:  // GetStat
      s_stat_reg |= disc ? 0x02 : 0x10;
      respond1(s_stat_reg);
      raise_irq(3);
      if (!s_lid.open && s_lid.shell_latch) {
        s_lid.shell_latch = 0;
        s_stat_reg &= (uint8_t)~0x10;
      }
      break;
    case 0x02:  // Setloc
      if (n >= 3) {
        const int32_t reference = s_last_sector_lba >= 0 ? s_last_sector_lba : setloc_msf_lba();
        s_seek_min = (uint8_t)from_bcd(params[0]);
        s_seek_sec = (uint8_t)from_bcd(params[1]);
        s_seek_sect = (uint8_t)from_bcd(params[2]);
        s_setloc_lba = setloc_msf_lba();
        s_setloc_pending = 1;
        const int32_t dist = s_setloc_lba - reference;
        s_setloc_seek_far = (dist > 16 || dist < -16) ? 1 : 0;
        warm_route_on_setloc(s_setloc_lba);
      }
      respond1(s_stat_reg);
      raise_irq(3);
      break;
    case 0x03:  // Play
      cmd_play(params, n);
      break;
    case 0x06:  // ReadN
    case 0x1B:  // ReadS
      if (!disc) {
        respond1(s_stat_reg | 0x01);
        raise_irq(5);
        break;
      }
      if (!s_reading || (s_setloc_pending && s_setloc_lba != read_lba()))
        start_read_stream(cmd);
      else
        s_setloc_pending = 0;
      respond1(s_stat_reg);
      raise_irq(3);
      break;
    case 0x07:  // MotorOn
      if (s_stat_reg & 0x02) {
        respond2(s_stat_reg | 0x01, 0x20);
        raise_irq(5);
        break;
      }
      respond1(s_stat_reg);
      raise_irq(3);
      schedule_second(cmd, motor_delay(), &s_probe_motor);
      break;
    case 0x08:  // Stop
      stop_everything_audio();
      s_stat_reg &= 0x1F;
      respond1(s_stat_reg);
      raise_irq(3);
      schedule_second(cmd, motor_delay(), &s_probe_stop);
      break;
    case 0x09: {  // Pause
      const int64_t delay = pause_delay();
      stop_everything_audio();
      s_stat_reg &= 0x5F;
      respond1(s_stat_reg);
      raise_irq(3);
      schedule_second(cmd, delay, &s_probe_pause);
      break;
    }
    case 0x0A:  // Init
      stop_everything_audio();
      s_stat_reg = disc ? 0x02 : 0x10;
      respond1(s_stat_reg);
      raise_irq(3);
      schedule_second(cmd, 131072, nullptr);
      break;
    case 0x0B:  // Mute
    case 0x0C:  // Demute
      s_cd_muted = cmd == 0x0B ? 1 : 0;
      respond1(s_stat_reg);
      raise_irq(3);
      break;
    case 0x0D:  // Setfilter
      if (n >= 2) {
        s_filter_file = params[0];
        s_filter_channel = params[1];
        xa_reset();
      }
      respond1(s_stat_reg);
      raise_irq(3);
      break;
    case 0x0E:  // Setmode
      if (n >= 1) {
        s_mode_reg = params[0];
        if (!(s_mode_reg & 0x40)) {
          xa_reset();
          spu_cd_audio_reset();
        }
      }
      respond1(s_stat_reg);
      raise_irq(3);
      break;
    case 0x0F: {  // Getparam
      const uint8_t r[5] = {s_stat_reg, s_mode_reg, 0x00, s_filter_file, s_filter_channel};
      set_response(r, 5);
      raise_irq(3);
      break;
    }
    case 0x10: {  // GetlocL
      uint8_t r[8];
      put_msf(r, (s_last_sector_lba >= 0 ? s_last_sector_lba : read_lba()) + 150);
      r[3] = s_last_sector_have_raw ? s_last_sector_raw_mode : 2;
      r[4] = s_last_sector_xa_file;
      r[5] = s_last_sector_xa_channel;
      r[6] = s_last_sector_xa_submode;
      r[7] = s_last_sector_xa_coding;
      set_response(r, 8);
      raise_irq(3);
      break;
    }
    case 0x11:  // GetlocP
      cmd_getlocp();
      break;
    case 0x13: {  // GetTN
      int tracks = iso_track_count(s_iso);
      if (tracks < 1) tracks = 1;
      const uint8_t r[3] = {s_stat_reg, 0x01, bcd(tracks > 99 ? 99 : tracks)};
      set_response(r, 3);
      raise_irq(3);
      break;
    }
    case 0x14: {  // GetTD
      if (!disc) {
        respond2(s_stat_reg | 0x01, 0x80);
        raise_irq(5);
        break;
      }
      const uint8_t p = n >= 1 ? params[0] : 0;
      const int track = from_bcd(p);
      const uint32_t lba = (track == 0 || p == 0xAA) ? iso_sector_count(s_iso) : iso_track_start_lba(s_iso, track);
      const uint32_t pos = lba + 150;
      const uint8_t r[3] = {s_stat_reg, bcd((int)(pos / 4500 % 100)), bcd((int)((pos % 4500) / 75))};
      set_response(r, 3);
      raise_irq(3);
      break;
    }
    case 0x15:  // SeekL
    case 0x16:  // SeekP
      if (!disc) {
        respond1(s_stat_reg | 0x05);
        raise_irq(5);
        break;
      }
      xa_reset();
      spu_cd_audio_reset();
      stop_cdda();
      s_stat_reg = (uint8_t)((s_stat_reg & 0x3F) | 0x40);
      respond1(s_stat_reg);
      raise_irq(3);
      schedule_second(cmd, seek_delay(), &s_probe_seek);
      break;
    case 0x19:  // Test
      if (n >= 1 && params[0] == 0x20) {
        const uint8_t r[4] = {0x94, 0x09, 0x19, 0xC0};
        set_response(r, 4);
      } else {
        respond1(s_stat_reg);
      }
      raise_irq(3);
      break;
    case 0x1A:  // GetID
      respond1(s_stat_reg);
      raise_irq(3);
      schedule_second(cmd, 33868, nullptr);
      break;
    case 0x1E:  // ReadTOC
      respond1(s_stat_reg);
      raise_irq(3);
      schedule_second(cmd, 30000000, nullptr);
      break;
    default:
      respond1(s_stat_reg | 0x01);
      raise_irq(5);
      break;
  }

  s_param_count = 0;
  note_masked_flag();
  present_cdrom_irq();
  command_history('C', cmd, params, n);
}

static void process_pending(void) {
  if (!s_pending.active || now_cycle() < s_pending.due || s_irq_flag != 0) return;
  s_pending.active = 0;
  s_pending.due = 0;
  s_response_count = s_response_read = 0;
  switch (s_pending.cmd) {
    case 0x07:
      s_stat_reg |= 0x02;
      respond1(s_stat_reg);
      raise_irq(2);
      break;
    case 0x08:
      s_stat_reg &= 0x1D;
      respond1(s_stat_reg);
      raise_irq(2);
      break;
    case 0x09:
      s_stat_reg &= 0xDF;
      respond1(s_stat_reg);
      raise_irq(2);
      break;
    case 0x0A:
    case 0x1E:
      respond1(s_stat_reg);
      raise_irq(2);
      break;
    case 0x15:
    case 0x16:
      s_stat_reg = (uint8_t)((s_stat_reg & 0x9F) | 0x20);
      s_setloc_seek_far = 0;
      s_setloc_pending = 0;
      respond1(s_stat_reg);
      raise_irq(2);
      break;
    case 0x1A:
      if (!cdrom_has_disc()) {
        respond2(s_stat_reg | 0x08, 0x80);
        raise_irq(5);
      } else {
        // The drive's licence bytes are not modelled: four zero bytes follow the disc type.
        const uint8_t r[8] = {s_stat_reg, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
        set_response(r, 8);
        raise_irq(2);
      }
      break;
    case 0x06:
    case 0x1B:
      if (s_reading) {
        const int delivered = read_sector_at(s_read_min, s_read_sec, s_read_sect);
        advance_read_position();
        if (delivered) {
          respond1(s_stat_reg);
          s_ring_read = s_ring_write;
          raise_irq(1);
        }
      }
      break;
    default:
      break;
  }
  note_masked_flag();
  present_cdrom_irq();
}

static void run_queued(void) {
  const int n = s_queued.count < 0 ? 0 : s_queued.count > 16 ? 16 : s_queued.count;
  memcpy(s_param_fifo, s_queued.params, (size_t)n);
  s_param_count = n;
  const uint8_t cmd = s_queued.cmd;
  s_queued.active = 0;
  s_queued.count = 0;
  exec_command(cmd);
}

static void acknowledge(uint8_t v) {
  const uint8_t old = s_irq_flag;
  s_irq_flag = (uint8_t)(s_irq_flag & (~v | 0xE0));
  if ((old & 0x1F) && !(s_irq_flag & 0x1F)) {
    s_intc_request_latched = 0;
    present_lid_open_irq_if_ready();
  }
  if (v & 0x40) s_param_count = 0;
  if (s_pending_dataready && s_pending_present_due == 0) s_pending_present_due = now_cycle() + 500;
  process_pending();
  if (s_queued.active && s_irq_flag == 0) run_queued();
}

static void write_command(uint8_t cmd) {
  if (s_irq_flag == 0) {
    exec_command(cmd);
    return;
  }
  const int n = s_param_count < 0 ? 0 : s_param_count > 16 ? 16 : s_param_count;
  s_queued.cmd = cmd;
  memcpy(s_queued.params, s_param_fifo, (size_t)n);
  s_queued.count = n;
  s_queued.active = 1;
  s_param_count = 0;
  trace('Q', 0, cmd);
  command_history('Q', cmd, s_queued.params, n);
}

// ---- Registers ----

static void count_starvation_if_behind(void) {
  if ((s_request_reg & 0x80) && !slot_available(cur_slot()) && s_ring_read != s_ring_write) ++s_cnt_starvations;
}

uint8_t cdrom_read(uint32_t addr) {
  uint8_t v = 0;
  switch (addr & 3) {
    case 0: {
      count_starvation_if_behind();
      v = (uint8_t)(s_index_reg & 3);
      if (s_param_count == 0) v |= 0x08;
      if (s_param_count < 16) v |= 0x10;
      if (s_response_read < s_response_count) v |= 0x20;
      if ((s_request_reg & 0x80) && slot_available(cur_slot())) v |= 0x40;
      if (s_queued.active) v |= 0x80;
      break;
    }
    case 1:
      if (s_response_read >= 0 && s_response_read < s_response_count && s_response_read < 16)
        v = s_response_fifo[s_response_read++];
      break;
    case 2: {
      Slot& s = cur_slot();
      if ((s_request_reg & 0x80) && slot_available(s)) {
        v = s.data[s.pos++];
      } else {
        count_starvation_if_behind();
      }
      break;
    }
    case 3:
      v = (s_index_reg & 1) ? (uint8_t)(s_irq_flag | 0xE0) : s_irq_enable;
      break;
  }
  trace('R', addr, v, 1);
  return v;
}

void cdrom_write(uint32_t addr, uint32_t value) {
  const uint8_t v = (uint8_t)value;
  trace('W', addr, v, 1);
  switch (addr & 3) {
    case 0:
      s_index_reg = v & 3;
      break;
    case 1:
      if (s_index_reg == 0)
        write_command(v);
      else if (s_index_reg == 3)
        s_cd_pending_vol[3] = v;
      break;
    case 2:
      switch (s_index_reg) {
        case 0:
          if (s_param_count < 16) s_param_fifo[s_param_count++] = v;
          break;
        case 1: s_irq_enable = v & 0x1F; break;
        case 2: s_cd_pending_vol[0] = v; break;
        case 3: s_cd_pending_vol[2] = v; break;
      }
      break;
    case 3:
      switch (s_index_reg) {
        case 0:
          s_request_reg = v;
          if (!(v & 0x80)) cur_slot().pos = 0;
          break;
        case 1: acknowledge(v); break;
        case 2: s_cd_pending_vol[1] = v; break;
        case 3:
          if (v & 0x20) memcpy(s_cd_decode_vol, s_cd_pending_vol, sizeof s_cd_decode_vol);
          break;
      }
      break;
  }
}

// ---- Service ----

void cdrom_advance(uint32_t cycles) {
  lid_step();
  present_cdrom_irq();
  process_pending();
  if (s_queued.active && s_irq_flag == 0) run_queued();
  if (s_pending_present_due && now_cycle() >= s_pending_present_due) {
    s_pending_present_due = 0;
    if (s_pending_dataready && s_irq_flag == 0) {
      respond1(s_pending_dataready_stat);
      s_ring_read = s_pending_dataready_slot & 7;
      s_pending_dataready = 0;
      s_armed_timing = s_pending_dataready_timing;
      if (CdromTimingRecord* r = timing_at(s_pending_dataready_timing)) {
        r->armed_cycle = now_cycle();
        r->flags |= CDROM_TIMING_ARMED;
      }
      raise_irq(1);
      ++s_cnt_dataready_fires;
    }
  }
  read_step(cycles);
  cdda_step(cycles);
  deliver_cdda_data_end();
  lid_step();
  present_cdrom_irq();
}

void cdrom_tick(void) { cdrom_advance(33868); }

uint32_t cdrom_cycles_to_irq(uint32_t i_mask) {
  if (!(i_mask & 4u)) return 0xFFFFFFFFu;
  const uint64_t now = now_cycle();
  uint32_t best = 0xFFFFFFFFu;
  // Once presented, a flag waits for the host: it is no event of the controller's any more,
  // and answering 0 for it would make the device service crawl one cycle at a time.
  if ((s_irq_flag & s_irq_enable & 7) && !s_intc_request_latched) {
    const uint32_t d = clamp_rel(s_irq_present_due, now);
    if (d < best) best = d;
  }
  if (s_pending.active) {
    uint32_t d = clamp_rel(s_pending.due, now);
    if (d != 0 || s_irq_flag == 0)
      if (d < best) best = d;
  }
  if (s_pending_present_due) {
    const uint32_t d = clamp_rel(s_pending_present_due, now);
    if (d < best) best = d;
  }
  if (s_reading && s_read_delay > 0) {
    const bool waiting = s_warm_route_active && (s_pending_dataready || (s_irq_flag && !dma_cdrom_transfer_active()));
    if (!waiting && (uint32_t)s_read_delay < best) best = (uint32_t)s_read_delay;
  }
  return best;
}

// ---- Reset ----

void cdrom_init(const char* image_path) {
  s_param_count = 0;
  s_response_read = s_response_count = 0;
  memset(s_param_fifo, 0, sizeof s_param_fifo);
  memset(s_response_fifo, 0, sizeof s_response_fifo);
  memset(s_sector_ring, 0, sizeof s_sector_ring);
  s_ring_read = s_ring_write = 0;
  memset(s_last_sector_buffer, 0, sizeof s_last_sector_buffer);
  s_last_sector_size = 0;
  s_last_sector_frame = 0;
  s_last_sector_mode = s_last_sector_have_raw = s_last_sector_raw_mode = 0;
  s_last_sector_xa_file = s_last_sector_xa_channel = s_last_sector_xa_submode = s_last_sector_xa_coding = 0;
  memset(s_last_valid_subq, 0, sizeof s_last_valid_subq);
  s_last_valid_subq_available = 0;
  g_disc_speed_divisor = 1;
  s_index_reg = 0;
  s_request_reg = 0;
  s_irq_enable = 0x1F;
  s_irq_flag = 0;
  s_lid = LidState{};
  s_lid_irq_pending = 0;
  s_intc_request_latched = 0;
  s_irq_generation = s_intc_latched_generation = 0;
  s_irq_present_due = 0;
  s_last_sector_lba = -1;
  stop_reading();
  s_accel_block_accum = 0;
  s_pending_dataready_stat = 0;
  s_pending_dataready_slot = 0;
  s_pending_dataready_timing = s_armed_timing = ~0ull;
  stop_cdda();
  s_cdda_lba = 0;
  s_cdda_sectors_played = 0;
  s_mode_reg = 0;
  s_filter_file = s_filter_channel = 0;
  s_cd_muted = 0;
  static const uint8_t unity[4] = {0x80, 0, 0, 0x80};
  memcpy(s_cd_pending_vol, unity, 4);
  memcpy(s_cd_decode_vol, s_cd_pending_vol, 4);
  xa_reset();
  spu_cd_audio_reset();
  s_pending = PendingResponse{};
  s_queued = QueuedCommand{};
  s_read_min = s_read_sec = s_read_sect = 0;
  s_seek_min = s_seek_sec = s_seek_sect = 0;
  s_setloc_lba = -1;
  s_setloc_pending = 0;
  s_setloc_seek_far = 0;
  memset(s_warm_routes, 0, sizeof s_warm_routes);
  s_warm_routes_count = 0;
  s_warm_route_configured = 0;
  s_warm_route_enabled = 0;
  s_warm_route_armed = 0;
  s_warm_route_armed_lba = -1;
  s_warm_route_active = 0;
  s_warm_route_active_index = -1;
  s_warm_route_next = 0;
  s_warm_route_last_lba = -1;
  cdrom_debug_clear_sector_history();
  cdrom_debug_clear_trace();
  cdrom_debug_clear_command_history();
  if (image_path) {
    if (s_iso) iso_close(s_iso);
    s_iso = iso_open(image_path);
  }
  s_stat_reg = cdrom_has_disc() ? 0x02 : 0x10;
  trace('N', 0, cdrom_has_disc() ? 1u : 0u);
}

// ---- Speed and queries ----

void cdrom_set_speed(int divisor) { g_disc_speed_divisor = divisor < 0 ? 1 : divisor; }
void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor < 0 ? 1 : divisor; }
void cdrom_notify_game_started(void) { g_disc_speed_divisor = g_game_divisor; }
void cdrom_set_instant_rate(int sectors_per_frame) {
  g_instant_max_per_frame = sectors_per_frame < 2 ? 1 : sectors_per_frame > 4096 ? 4096 : sectors_per_frame;
}
int cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }
int32_t cdrom_get_setloc_lba(void) { return s_setloc_lba; }
int32_t cdrom_get_delivered_lba(void) { return s_last_sector_lba; }
int cdrom_xa_stream_active(void) { return s_xa_stream_active; }
int cdrom_fmv_stream_pending(void) { return s_xa_stream_active || (s_reading && (s_mode_reg & 0x68)) ? 1 : 0; }
int cdrom_data_read_active(void) { return s_reading && !s_xa_stream_active ? 1 : 0; }
int cdrom_load_in_progress(void) {
  if (s_xa_stream_active) return 0;
  if (s_reading) return 1;
  if (!s_burst_count) return 0;
  const CdromBurstRecord& last = s_bursts[(s_burst_count - 1) % CDROM_BURST_SIZE];
  return frame_counter() - last.last_frame <= 30 ? 1 : 0;
}

// ---- DMA ----

int cdrom_dma_ready(void) {
  const Slot& s = cur_slot();
  if ((s_request_reg & 0x80) && s.size > 0 && s.size - s.pos >= 4) return 1;
  count_starvation_if_behind();
  return 0;
}

uint32_t cdrom_dma_read(void) {
  if (!(s_request_reg & 0x80)) return 0;
  Slot& s = cur_slot();
  if (s.size - s.pos < 4 || s.pos < 0) return 0;
  const uint8_t* p = s.data + s.pos;
  const uint32_t w = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  s.pos += 4;
  if (dma_trace_enabled()) trace('D', 0, w, 4);
  return w;
}

uint32_t cdrom_dma_sector_word_count(void) {
  const Slot& s = cur_slot();
  const uint32_t bytes = s.size > 0 ? (uint32_t)s.size : (s_mode_reg & 0x20) ? 2340u : 2048u;
  return (bytes + 3) / 4;
}

// ---- Save-state section ----

namespace {
// Every field of the section in table order; relative deadlines are cycles from the save.
struct Section {
  uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag;
  int32_t intc_latched, irq_generation, intc_latched_generation;
  uint32_t irq_present_rel;
  uint8_t param_fifo[16];
  int32_t param_count;
  uint8_t response_fifo[16];
  int32_t response_read, response_count;
  uint8_t slot_data[SLOT_BYTES];
  int32_t slot_pos, slot_has_data, slot_size;
  uint8_t last_sector_buffer[SLOT_BYTES];
  int32_t last_sector_lba, last_sector_size;
  uint8_t last_valid_subq[12];
  int32_t last_valid_subq_available;
  uint32_t last_sector_frame;
  uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
  uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
  uint8_t seek_min, seek_sec, seek_sect;
  int32_t setloc_lba, setloc_seek_far, reading, read_min, read_sec, read_sect;
  uint8_t mode_reg, read_cmd;
  int32_t read_delay;
  uint8_t filter_file, filter_channel, cd_muted;
  int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
  uint64_t cdda_sectors_played;
  int32_t xa_hist_l0, xa_hist_l1, xa_hist_r0, xa_hist_r1;
  uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
  int32_t xa_stream_active, disc_speed_divisor, game_divisor, instant_max_per_frame;
  uint8_t pending_cmd;
  int32_t pending_active;
  uint32_t pending_due_rel;
  int32_t pending_stage;
  uint8_t queued_cmd, queued_params[16];
  int32_t queued_count, queued_active;
  uint8_t pending_dataready, pending_dataready_stat;
};

// Writes (buffer set), counts (buffer null) or reads the fields, little-endian, back to back.
struct SectionIO {
  uint8_t* out;
  const uint8_t* in;
  uint32_t pos;
  void bytes(void* p, uint32_t n) {
    if (out) memcpy(out + pos, p, n);
    if (in) memcpy(p, in + pos, n);
    pos += n;
  }
  template <class T>
  void num(T& v) {
    uint8_t b[sizeof(T)];
    if (out) {
      uint64_t x = (uint64_t)v;
      for (size_t i = 0; i < sizeof(T); ++i) b[i] = (uint8_t)(x >> (8 * i));
      memcpy(out + pos, b, sizeof(T));
    }
    if (in) {
      uint64_t x = 0;
      for (size_t i = 0; i < sizeof(T); ++i) x |= (uint64_t)in[pos + i] << (8 * i);
      v = (T)x;
    }
    pos += (uint32_t)sizeof(T);
  }
};
}  // namespace

static void visit_section(SectionIO& io, Section& s) {
  io.num(s.index_reg);
  io.num(s.stat_reg);
  io.num(s.request_reg);
  io.num(s.irq_enable);
  io.num(s.irq_flag);
  io.num(s.intc_latched);
  io.num(s.irq_generation);
  io.num(s.intc_latched_generation);
  io.num(s.irq_present_rel);
  io.bytes(s.param_fifo, 16);
  io.num(s.param_count);
  io.bytes(s.response_fifo, 16);
  io.num(s.response_read);
  io.num(s.response_count);
  io.bytes(s.slot_data, SLOT_BYTES);
  io.num(s.slot_pos);
  io.num(s.slot_has_data);
  io.num(s.slot_size);
  io.bytes(s.last_sector_buffer, SLOT_BYTES);
  io.num(s.last_sector_lba);
  io.num(s.last_sector_size);
  io.bytes(s.last_valid_subq, 12);
  io.num(s.last_valid_subq_available);
  io.num(s.last_sector_frame);
  io.num(s.last_sector_mode);
  io.num(s.last_sector_have_raw);
  io.num(s.last_sector_raw_mode);
  io.num(s.last_sector_xa_file);
  io.num(s.last_sector_xa_channel);
  io.num(s.last_sector_xa_submode);
  io.num(s.last_sector_xa_coding);
  io.num(s.seek_min);
  io.num(s.seek_sec);
  io.num(s.seek_sect);
  io.num(s.setloc_lba);
  io.num(s.setloc_seek_far);
  io.num(s.reading);
  io.num(s.read_min);
  io.num(s.read_sec);
  io.num(s.read_sect);
  io.num(s.mode_reg);
  io.num(s.read_cmd);
  io.num(s.read_delay);
  io.num(s.filter_file);
  io.num(s.filter_channel);
  io.num(s.cd_muted);
  io.num(s.cdda_playing);
  io.num(s.cdda_track);
  io.num(s.cdda_lba);
  io.num(s.cdda_delay);
  io.num(s.cdda_data_end_pending);
  io.num(s.cdda_sectors_played);
  io.num(s.xa_hist_l0);
  io.num(s.xa_hist_l1);
  io.num(s.xa_hist_r0);
  io.num(s.xa_hist_r1);
  io.num(s.xa_stream_file);
  io.num(s.xa_stream_channel);
  io.num(s.xa_stream_coding);
  io.num(s.xa_stream_active);
  io.num(s.disc_speed_divisor);
  io.num(s.game_divisor);
  io.num(s.instant_max_per_frame);
  io.num(s.pending_cmd);
  io.num(s.pending_active);
  io.num(s.pending_due_rel);
  io.num(s.pending_stage);
  io.num(s.queued_cmd);
  io.bytes(s.queued_params, 16);
  io.num(s.queued_count);
  io.num(s.queued_active);
  io.num(s.pending_dataready);
  io.num(s.pending_dataready_stat);
}

static Section s_section_scratch;

static void capture_section(Section& s) {
  const uint64_t now = now_cycle();
  memset(&s, 0, sizeof s);
  s.index_reg = s_index_reg;
  s.stat_reg = s_stat_reg;
  s.request_reg = s_request_reg;
  s.irq_enable = s_irq_enable;
  s.irq_flag = s_irq_flag;
  s.intc_latched = s_intc_request_latched;
  s.irq_generation = s_irq_generation;
  s.intc_latched_generation = s_intc_latched_generation;
  s.irq_present_rel = clamp_rel(s_irq_present_due, now);
  memcpy(s.param_fifo, s_param_fifo, 16);
  s.param_count = s_param_count;
  memcpy(s.response_fifo, s_response_fifo, 16);
  s.response_read = s_response_read;
  s.response_count = s_response_count;
  const Slot& sl = cur_slot();
  memcpy(s.slot_data, sl.data, SLOT_BYTES);
  s.slot_pos = sl.pos;
  s.slot_has_data = slot_available(sl) ? 1 : 0;
  s.slot_size = sl.size;
  memcpy(s.last_sector_buffer, s_last_sector_buffer, SLOT_BYTES);
  s.last_sector_lba = s_last_sector_lba;
  s.last_sector_size = s_last_sector_size;
  memcpy(s.last_valid_subq, s_last_valid_subq, 12);
  s.last_valid_subq_available = s_last_valid_subq_available;
  s.last_sector_frame = 0;
  s.last_sector_mode = s_last_sector_mode;
  s.last_sector_have_raw = s_last_sector_have_raw;
  s.last_sector_raw_mode = s_last_sector_raw_mode;
  s.last_sector_xa_file = s_last_sector_xa_file;
  s.last_sector_xa_channel = s_last_sector_xa_channel;
  s.last_sector_xa_submode = s_last_sector_xa_submode;
  s.last_sector_xa_coding = s_last_sector_xa_coding;
  s.seek_min = s_seek_min;
  s.seek_sec = s_seek_sec;
  s.seek_sect = s_seek_sect;
  s.setloc_lba = s_setloc_lba;
  s.setloc_seek_far = s_setloc_seek_far;
  s.reading = s_reading;
  s.read_min = s_read_min;
  s.read_sec = s_read_sec;
  s.read_sect = s_read_sect;
  s.mode_reg = s_mode_reg;
  s.read_cmd = s_read_cmd;
  s.read_delay = s_read_delay;
  s.filter_file = s_filter_file;
  s.filter_channel = s_filter_channel;
  s.cd_muted = s_cd_muted;
  s.cdda_playing = s_cdda_playing;
  s.cdda_track = s_cdda_track;
  s.cdda_lba = s_cdda_lba;
  s.cdda_delay = s_cdda_delay;
  s.cdda_data_end_pending = s_cdda_data_end_pending;
  s.cdda_sectors_played = s_cdda_sectors_played;
  s.xa_hist_l0 = s_xa_hist_l[0];
  s.xa_hist_l1 = s_xa_hist_l[1];
  s.xa_hist_r0 = s_xa_hist_r[0];
  s.xa_hist_r1 = s_xa_hist_r[1];
  s.xa_stream_file = s_xa_stream_file;
  s.xa_stream_channel = s_xa_stream_channel;
  s.xa_stream_coding = s_xa_stream_coding;
  s.xa_stream_active = s_xa_stream_active;
  s.disc_speed_divisor = g_disc_speed_divisor;
  s.game_divisor = g_game_divisor;
  s.instant_max_per_frame = g_instant_max_per_frame;
  s.pending_cmd = s_pending.cmd;
  s.pending_active = s_pending.active;
  s.pending_due_rel = s_pending.active ? clamp_rel(s_pending.due, now) : 0;
  s.pending_stage = s_pending.stage;
  s.queued_cmd = s_queued.cmd;
  memcpy(s.queued_params, s_queued.params, 16);
  s.queued_count = s_queued.count;
  s.queued_active = s_queued.active;
  s.pending_dataready = s_pending_dataready;
  s.pending_dataready_stat = s_pending_dataready_stat;
}

static bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }
static bool is_flag(int32_t v) { return v == 0 || v == 1; }

// A damaged or foreign section must not index past the FIFOs and the sector buffer or feed
// impossible values into the timing and decoder arithmetic.
static const char* section_fault(const Section& s) {
  if (s.index_reg > 3) return "index_reg";
  if (s.irq_enable > 0x1F) return "irq_enable";
  if (s.irq_flag > 7) return "irq_flag";
  if (!is_flag(s.intc_latched)) return "intc_request_latched";
  if (s.irq_present_rel > 0x7FFFFFFFu) return "irq_present_time";
  if (!in_range(s.param_count, 0, 16)) return "param_count";
  if (!in_range(s.response_count, 0, 16)) return "response_count";
  if (!in_range(s.response_read, 0, s.response_count)) return "response_read";
  if (!in_range(s.slot_size, 0, SLOT_BYTES)) return "slot_size";
  if (!in_range(s.slot_pos, 0, s.slot_size)) return "slot_read_position";
  if (!in_range(s.last_sector_size, 0, SLOT_BYTES)) return "last_sector_size";
  if (!is_flag(s.last_valid_subq_available)) return "last_valid_subq_available";
  if (s.last_sector_have_raw > 1) return "last_sector_have_raw";
  if (!is_flag(s.setloc_seek_far)) return "setloc_seek_far";
  if (!is_flag(s.reading)) return "reading";
  if (!in_range(s.read_min, 0, 255) || !in_range(s.read_sec, 0, 255) || !in_range(s.read_sect, 0, 255))
    return "read_position";
  if (s.cd_muted > 1) return "cd_muted";
  if (!is_flag(s.cdda_playing)) return "cdda_playing";
  if (!in_range(s.cdda_track, 0, 99)) return "cdda_track";
  if (!is_flag(s.cdda_data_end_pending)) return "cdda_data_end_pending";
  if (!in_range(s.xa_hist_l0, -32768, 32767) || !in_range(s.xa_hist_l1, -32768, 32767) ||
      !in_range(s.xa_hist_r0, -32768, 32767) || !in_range(s.xa_hist_r1, -32768, 32767))
    return "xa_history";
  if (!is_flag(s.xa_stream_active)) return "xa_stream_active";
  if (s.disc_speed_divisor < 0) return "disc_speed_divisor";
  if (s.game_divisor < 0) return "game_divisor";
  if (!in_range(s.instant_max_per_frame, 1, 4096)) return "instant_max_per_frame";
  if (!is_flag(s.pending_active)) return "pending_active";
  if (s.pending_due_rel > 0x7FFFFFFFu) return "pending_due";
  if (!in_range(s.pending_stage, 0, 1)) return "pending_stage";
  if (!in_range(s.queued_count, 0, 16)) return "queued_param_count";
  if (!is_flag(s.queued_active)) return "queued_active";
  if (s.pending_dataready > 1) return "pending_dataready";
  return nullptr;
}

static void apply_section(const Section& s) {
  const uint64_t now = now_cycle();
  s_index_reg = s.index_reg;
  s_stat_reg = s.stat_reg;
  s_request_reg = s.request_reg;
  s_irq_enable = s.irq_enable;
  s_irq_flag = s.irq_flag;
  s_intc_request_latched = s.intc_latched;
  s_irq_generation = s.irq_generation;
  s_intc_latched_generation = s.intc_latched_generation;
  memcpy(s_param_fifo, s.param_fifo, 16);
  s_param_count = s.param_count;
  memcpy(s_response_fifo, s.response_fifo, 16);
  s_response_read = s.response_read;
  s_response_count = s.response_count;
  for (Slot& sl : s_sector_ring) {
    memset(sl.data, 0, sizeof sl.data);
    sl.size = sl.pos = 0;
  }
  memcpy(s_sector_ring[0].data, s.slot_data, SLOT_BYTES);
  s_sector_ring[0].pos = s.slot_pos;
  s_sector_ring[0].size = s.slot_size;
  s_ring_read = s_ring_write = 0;
  memcpy(s_last_sector_buffer, s.last_sector_buffer, SLOT_BYTES);
  s_last_sector_lba = s.last_sector_lba;
  s_last_sector_size = s.last_sector_size;
  memcpy(s_last_valid_subq, s.last_valid_subq, 12);
  s_last_valid_subq_available = s.last_valid_subq_available;
  s_last_sector_frame = s.last_sector_frame;
  s_last_sector_mode = s.last_sector_mode;
  s_last_sector_have_raw = s.last_sector_have_raw;
  s_last_sector_raw_mode = s.last_sector_raw_mode;
  s_last_sector_xa_file = s.last_sector_xa_file;
  s_last_sector_xa_channel = s.last_sector_xa_channel;
  s_last_sector_xa_submode = s.last_sector_xa_submode;
  s_last_sector_xa_coding = s.last_sector_xa_coding;
  s_seek_min = s.seek_min;
  s_seek_sec = s.seek_sec;
  s_seek_sect = s.seek_sect;
  s_setloc_lba = s.setloc_lba;
  s_setloc_seek_far = s.setloc_seek_far;
  s_setloc_pending = 0;
  s_reading = s.reading;
  s_read_min = s.read_min;
  s_read_sec = s.read_sec;
  s_read_sect = s.read_sect;
  s_mode_reg = s.mode_reg;
  s_read_cmd = s.read_cmd;
  s_read_delay = s.read_delay;
  s_filter_file = s.filter_file;
  s_filter_channel = s.filter_channel;
  s_cd_muted = s.cd_muted;
  s_cdda_playing = s.cdda_playing;
  s_cdda_track = s.cdda_track;
  s_cdda_lba = s.cdda_lba;
  s_cdda_delay = s.cdda_delay;
  s_cdda_data_end_pending = s.cdda_data_end_pending;
  s_cdda_sectors_played = s.cdda_sectors_played;
  s_xa_hist_l[0] = s.xa_hist_l0;
  s_xa_hist_l[1] = s.xa_hist_l1;
  s_xa_hist_r[0] = s.xa_hist_r0;
  s_xa_hist_r[1] = s.xa_hist_r1;
  s_xa_stream_file = s.xa_stream_file;
  s_xa_stream_channel = s.xa_stream_channel;
  s_xa_stream_coding = s.xa_stream_coding;
  s_xa_stream_active = s.xa_stream_active;
  g_disc_speed_divisor = s.disc_speed_divisor;
  g_game_divisor = s.game_divisor;
  g_instant_max_per_frame = s.instant_max_per_frame;
  s_pending.cmd = s.pending_cmd;
  s_pending.active = s.pending_active;
  s_pending.stage = s.pending_stage;
  s_pending.due = s.pending_active ? now + s.pending_due_rel : 0;
  s_queued.cmd = s.queued_cmd;
  memcpy(s_queued.params, s.queued_params, 16);
  s_queued.count = s.queued_count;
  s_queued.active = s.queued_active;
  s_pending_dataready = s.pending_dataready;
  s_pending_dataready_stat = s.pending_dataready_stat;
  s_pending_dataready_slot = 0;
  s_pending_present_due = 0;
  s_pending_dataready_timing = s_armed_timing = ~0ull;
  s_irq_present_due = s.irq_present_rel > 0 ? now + s.irq_present_rel : 0;
  s_read_next_due = (s_reading && s_read_delay > 0) ? now + (uint64_t)s_read_delay : 0;
  s_lid = LidState{};
  s_lid_irq_pending = 0;
  if (s_iso) {
    if ((s_stat_reg & 0x11) == 0x11) {
      s_lid.open = 1;
      s_lid.close_cycle = now + LID_REINSERT_CYCLES;
      s_lid.shell_latch = 1;
    } else if (s_stat_reg & 0x10) {
      s_lid.shell_latch = 1;
    }
  }
}

uint32_t cdrom_snapshot_bytes(void) {
  SectionIO io{nullptr, nullptr, 0};
  visit_section(io, s_section_scratch);
  return io.pos;
}

void cdrom_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  capture_section(s_section_scratch);
  SectionIO count{nullptr, nullptr, 0};
  visit_section(count, s_section_scratch);
  SectionIO io{buffer, nullptr, 0};
  visit_section(io, s_section_scratch);
}

int cdrom_snapshot_read(const uint8_t* data, uint32_t length) {
  if (!data || length != cdrom_snapshot_bytes()) return 0;
  Section& s = s_section_scratch;
  memset(&s, 0, sizeof s);
  SectionIO io{nullptr, data, 0};
  visit_section(io, s);
  if (const char* field = section_fault(s)) {
    fprintf(stderr, "cdrom: save-state section refused: %s out of range\n", field);
    return 0;
  }
  apply_section(s);
  return 1;
}

void cdrom_resync_deadlines_after_restore(void) {
  s_read_next_due = (s_reading && s_read_delay > 0) ? now_cycle() + (uint64_t)s_read_delay : 0;
  s_lid = LidState{};
  s_lid_irq_pending = 0;
}

// ---- Post-load pacing ----

static int post_load_probe_mode(void) {  // -1 unset, 0 set, 1 printing
  static int cached = -2;
  if (cached == -2) {
    const char* v = getenv("PSX_POST_LOAD_PROBE");
    cached = !v ? -1 : (v[0] == '1' ? 1 : 0);
  }
  return cached;
}

static void post_load_caps(bool print) {
  const uint64_t now = now_cycle();
  const uint64_t cap = now + POST_LOAD_CAP;
  if (s_pending.active && s_pending.due > cap) {
    const uint64_t old = s_pending.due - now;
    s_pending.due = cap;
    if (print)
      fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", s_pending.cmd,
              (int)(old > 0x7FFFFFFFu ? 0x7FFFFFFFu : old), POST_LOAD_CAP);
  }
  if (s_reading && !s_xa_stream_active && s_read_delay > POST_LOAD_CAP) {
    if (print) fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", s_read_delay, POST_LOAD_CAP);
    s_read_delay = POST_LOAD_CAP;
    s_read_next_due = cap;
  }
  if (s_irq_present_due > cap) s_irq_present_due = cap;
}

void cdrom_accelerate_after_savestate(void) {
  s_savestate_cd_boost_vblanks = POST_LOAD_VBLANKS;
  const bool print = post_load_probe_mode() == 1;
  post_load_caps(print);
  if (print) {
    fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", POST_LOAD_VBLANKS, POST_LOAD_CAP);
    fflush(stderr);
  }
}

void cdrom_savestate_boost_vblank(void) {
  if (s_savestate_cd_boost_vblanks <= 0) return;
  post_load_caps(false);
  --s_savestate_cd_boost_vblanks;
}

int cdrom_savestate_cd_wait_active(void) {
  if (s_savestate_cd_boost_vblanks <= 0) return 0;
  if (s_pending.active && s_pending.due > now_cycle()) return 1;
  return s_reading && !s_xa_stream_active ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }

// ---- Warm routes ----

static void warm_route_drop(void) {
  s_warm_route_active = 0;
  s_warm_route_active_index = -1;
  s_warm_route_armed = 0;
  s_warm_route_armed_lba = -1;
  s_warm_route_next = 0;
  s_warm_route_last_lba = -1;
}

int cdrom_register_warm_route(int arm_lba, const uint32_t* lbas, uint32_t count, int rate) {
  if (s_warm_routes_count >= CDROM_WARM_ROUTES_MAX || count < 1 || count > CDROM_WARM_ROUTE_ENTRIES_MAX ||
      arm_lba < 0 || !lbas)
    return s_warm_routes_count;
  WarmRoute& r = s_warm_routes[s_warm_routes_count++];
  memset(&r, 0, sizeof r);
  r.arm_lba = arm_lba;
  memcpy(r.lbas, lbas, count * sizeof(uint32_t));
  r.count = (int32_t)count;
  r.rate = rate < 2 ? 1 : rate > 4096 ? 4096 : rate;
  s_warm_route_configured = 1;
  s_warm_route_enabled = 1;
  warm_route_drop();
  return s_warm_routes_count;
}

void cdrom_warm_route_set_enabled(int enabled) {
  s_warm_route_enabled = enabled ? 1 : 0;
  if (!enabled) warm_route_drop();
}

static void warm_route_on_setloc(int32_t target) {
  if (!s_warm_route_configured || !s_warm_route_enabled) return;
  for (int i = 0; i < s_warm_routes_count; ++i) {
    if (s_warm_routes[i].arm_lba == target) {
      s_warm_route_armed = 1;
      s_warm_route_armed_lba = target;
      s_warm_route_active = 0;
      s_warm_route_active_index = -1;
      s_warm_route_next = 0;
      s_warm_route_last_lba = target;
      return;
    }
  }
  if (s_warm_route_active) {
    if (target == s_warm_route_last_lba) return;
    if (warm_route_valid_active()) {
      const WarmRoute& r = s_warm_routes[s_warm_route_active_index];
      if (s_warm_route_next < r.count && (uint32_t)target == r.lbas[s_warm_route_next]) {
        s_warm_route_last_lba = target;
        ++s_warm_route_next;
        return;
      }
    }
    warm_route_drop();
    ++s_warm_route_mismatches;
    return;
  }
  if (s_warm_route_armed) {
    for (int i = 0; i < s_warm_routes_count; ++i) {
      const WarmRoute& r = s_warm_routes[i];
      if (r.arm_lba == s_warm_route_armed_lba && (uint32_t)target == r.lbas[0]) {
        s_warm_route_active = 1;
        s_warm_route_active_index = i;
        s_warm_route_next = 1;
        s_warm_route_last_lba = target;
        s_warm_route_armed = 0;
        s_warm_route_armed_lba = -1;
        ++s_warm_route_matches;
        return;
      }
    }
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    ++s_warm_route_mismatches;
  }
}

int cdrom_warm_route_stats_json(char* buffer, int size) {
  if (!buffer) return 1;
  if (size <= 0) return 0;
  int arm = -1, entries = 0, rate = 0;
  const WarmRoute* r = warm_route_valid_active() ? &s_warm_routes[s_warm_route_active_index]
                       : s_warm_routes_count > 0 ? &s_warm_routes[0]
                                                 : nullptr;
  if (r) {
    arm = r->arm_lba;
    entries = r->count;
    rate = r->rate;
  }
  return snprintf(buffer, (size_t)size,
                  "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                  "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                  "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                  s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active,
                  s_warm_routes_count, s_warm_route_active ? s_warm_route_active_index : -1, arm, entries,
                  s_warm_route_next, rate, (unsigned long long)s_warm_route_matches,
                  (unsigned long long)s_warm_route_mismatches, (unsigned long long)s_warm_route_sectors,
                  (unsigned long long)s_warm_route_consumer_waits,
                  (unsigned long long)s_warm_route_consumer_wait_cycles);
}

// ---- Diagnostics ----

uint64_t cdrom_debug_get_trace(CdromTraceRecord** out) {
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
void cdrom_debug_clear_trace(void) {
  memset(s_trace, 0, sizeof s_trace);
  s_trace_seq = 0;
}
void cdrom_debug_clear_command_history(void) {
  memset(s_command_history, 0, sizeof s_command_history);
  s_command_history_seq = 0;
}
void cdrom_debug_clear_sector_history(void) {
  memset(s_sector_history, 0, sizeof s_sector_history);
  s_sector_history_seq = 0;
}

void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
  if (!out) return;
  const uint64_t now = now_cycle();
  const Slot& sl = cur_slot();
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

uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, uint8_t* out, CdromLastSectorInfo* info) {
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
  if (!out || size <= 0 || offset >= (uint32_t)size) return 0;
  uint32_t n = (uint32_t)size - offset;
  if (length < n) n = length;
  memcpy(out, s_last_sector_buffer + offset, n);
  return n;
}

uint64_t cdrom_get_dataready_fires(void) { return s_cnt_dataready_fires; }

int cdrom_get_bursts(CdromBurstRecord* out, int count) {
  if (!out || count <= 0) return 0;
  uint32_t n = (uint32_t)count;
  if (n > CDROM_BURST_SIZE) n = CDROM_BURST_SIZE;
  if (n > s_burst_count) n = s_burst_count;
  for (uint32_t i = 0; i < n; ++i) out[i] = s_bursts[(s_burst_count - 1 - i) % CDROM_BURST_SIZE];
  return (int)n;
}

uint32_t cdrom_get_burst_total(void) { return s_burst_count; }

void cdrom_timing_reset(void) {
  s_timing_reset_seq = s_timing_seq;
  s_stream_starts = 0;
  s_timing_reset_cycle = now_cycle();
  s_probe_read_start = s_probe_pause = s_probe_seek = s_probe_motor = s_probe_stop = Probe{};
}

uint64_t cdrom_timing_total(void) { return s_timing_seq; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
  if (!out) return 0;
  const CdromTimingRecord* r = timing_at(seq);
  if (!r) return 0;
  *out = *r;
  return 1;
}

int cdrom_timing_stats_json(char* buffer, int size) {
  if (!buffer) return 1;
  if (size <= 0) return 0;
  typedef unsigned long long ull;
  const uint64_t records = s_timing_seq - s_timing_reset_seq;
  const uint64_t dropped = records >= CDROM_TIMING_SIZE ? records - CDROM_TIMING_SIZE : 0;
  uint64_t first = s_timing_reset_seq;
  if (s_timing_seq - first > CDROM_TIMING_SIZE) first = s_timing_seq - CDROM_TIMING_SIZE;
  uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {0, 0, 0, 0, 0};
  uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
  uint64_t pended = 0, lost = 0, refills = 0, earliest_due = ~0ull, latest_actual = 0;
  for (uint64_t q = first; q < s_timing_seq; ++q) {
    const CdromTimingRecord* r = timing_at(q);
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
      ++bins[l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4];
    }
    if (r->flags & CDROM_TIMING_ARMED) {
      const uint64_t d = r->armed_cycle - r->actual_cycle;
      ++armed;
      arm_sum += d;
      if (d > arm_max) arm_max = d;
    }
    if (r->flags & CDROM_TIMING_EXPOSED) {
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
  const uint64_t span = data ? latest_actual - earliest_due : 0;
  const uint64_t window = now_cycle() - s_timing_reset_cycle;
  const uint64_t upper = s_probe_read_start.cycles + s_probe_pause.cycles + s_probe_seek.cycles +
                         s_probe_motor.cycles + s_probe_stop.cycles;
  return snprintf(
      buffer, (size_t)size,
      "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
      "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
      "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
      "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
      "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
      "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
      "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
      "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
      (ull)s_stream_starts, (ull)records, (ull)dropped, (ull)data, (ull)exact, (ull)early, (ull)late,
      (ull)(late ? late_sum / late : 0), (ull)late_max, (ull)bins[0], (ull)bins[1], (ull)bins[2], (ull)bins[3],
      (ull)bins[4], (ull)armed, (ull)(armed ? arm_sum / armed : 0), (ull)arm_max, (ull)exposed,
      (ull)(exposed ? exp_sum / exposed : 0), (ull)exp_max, (ull)exp_over, (ull)pended, (ull)lost, (ull)refills,
      (ull)span, (ull)window, (ull)s_probe_read_start.count, (ull)s_probe_read_start.cycles,
      (ull)s_probe_pause.count, (ull)s_probe_pause.cycles, (ull)s_probe_seek.count, (ull)s_probe_seek.cycles,
      (ull)s_probe_motor.count, (ull)s_probe_motor.cycles, (ull)s_probe_stop.count, (ull)s_probe_stop.cycles,
      (ull)upper);
}

void debug_force_cd_reinsert(void) {
  stop_reading();
  stop_cdda();
  xa_reset();
  spu_cd_audio_reset();
  s_stat_reg = 0x11;
  s_pending_dataready = 0;
  s_lid.open = 1;
  s_lid.close_cycle = now_cycle() + LID_REINSERT_CYCLES;
  s_lid.shell_latch = 1;
  s_lid_irq_pending = 1;
  present_lid_open_irq_if_ready();
  trace('O', 0, (uint32_t)LID_REINSERT_CYCLES);
}
