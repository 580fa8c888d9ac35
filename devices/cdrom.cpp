/*
 * Presents the CD-ROM controller to the emulated machine as four byte-wide registers, a DMA data
 * port and one interrupt line, over state shared through cdrom_state.h. Parameters go into a FIFO
 * before the command byte; answers fill the response FIFO, and raise_irq then sets a flag that is
 * passed on after a short delay. Sectors wait in a ring of slots, and the current slot is drained
 * by register reads or DMA. cdrom_advance moves time forward and sleeps when nothing is under way,
 * so entry points that may start work wake it first.
 */
#include "devices/cdrom.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "devices/audio_trace.h"
#include "debug/event_ring.h"
#include "devices/cdrom_audio.h"
#include "devices/cdrom_state.h"
#include "devices/disc_identity.h"
#include "devices/iso_reader_c.h"
#include "devices/spu.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

// ---- State (declared in cdrom_state.h) ----

int32_t g_disc_speed_divisor = 1;
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;
uint64_t s_pending_dataready_timing;
uint64_t s_armed_timing = ~0ull;
uint64_t s_cnt_pended, s_cnt_lost, s_cnt_starvations, s_cnt_drops, s_cnt_consumer_waits,
    s_cnt_consumer_wait_cycles, s_cnt_dataready_fires;
uint64_t s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors,
    s_warm_route_consumer_waits, s_warm_route_consumer_wait_cycles;
uint8_t s_index_reg, s_stat_reg, s_request_reg, s_irq_enable = 0x1F, s_irq_flag;
// Length of the simulated spin-up in frames; 0 turns it off. cdrom_init reads it but does not
// reset it.
uint32_t s_spin_up_frames = 0;
uint64_t s_spin_up_until = 0;
char s_licence[4] = {'S', 'C', 'E', 'A'};
uint8_t s_param_fifo[16];
int32_t s_param_count;
uint8_t s_response_fifo[16];
int32_t s_response_read, s_response_count;
uint8_t s_mode_reg;
// Register writes change only the pending set. The decode set follows when bit 5 is written to
// register 3 under index 3, so the four volumes change together.
uint8_t s_cd_pending_vol[4] = {0x80, 0, 0, 0x80};
uint8_t s_cd_decode_vol[4] = {0x80, 0, 0, 0x80};
Slot s_sector_ring[RING_SLOTS];
int32_t s_ring_write, s_ring_read;
uint64_t s_irq_present_due;
// The latch says that the current flag has already been passed to the interrupt controller. It
// keeps one flag from raising the line on each step until it is acknowledged.
int32_t s_intc_request_latched, s_irq_generation, s_intc_latched_generation;
PendingResponse s_pending;
uint8_t s_cd_idle;
QueuedCommand s_queued;
uint8_t s_pending_dataready, s_pending_dataready_stat;
int32_t s_pending_dataready_slot;
uint64_t s_pending_present_due;
void* s_iso;
LidState s_lid;
uint8_t s_lid_irq_pending;
uint8_t s_seek_min, s_seek_sec, s_seek_sect;
int32_t s_setloc_lba = -1;
uint8_t s_setloc_pending;
int32_t s_setloc_seek_far;
uint8_t s_cd_muted, s_filter_file, s_filter_channel;
int32_t s_reading;
uint8_t s_read_cmd;
int32_t s_read_min, s_read_sec, s_read_sect;
int32_t s_read_delay;
uint64_t s_read_next_due;
int32_t s_accel_block_accum;
uint8_t s_last_sector_buffer[SLOT_BYTES];
int32_t s_last_sector_lba = -1, s_last_sector_size;
uint32_t s_last_sector_frame;
uint8_t s_last_sector_mode, s_last_sector_have_raw, s_last_sector_raw_mode;
uint8_t s_last_sector_xa_file, s_last_sector_xa_channel, s_last_sector_xa_submode,
    s_last_sector_xa_coding;
uint8_t s_last_valid_subq[12];
int32_t s_last_valid_subq_available;
int32_t s_xa_stream_active;
uint8_t s_xa_stream_file = 0xFF, s_xa_stream_channel = 0xFF, s_xa_stream_coding = 0xFF;
int32_t s_xa_hist_l[2], s_xa_hist_r[2];
int32_t s_cdda_playing, s_cdda_track, s_cdda_lba, s_cdda_delay, s_cdda_data_end_pending;
uint64_t s_cdda_sectors_played;
WarmRoute s_warm_routes[CDROM_WARM_ROUTES_MAX];
int32_t s_warm_routes_count;
uint8_t s_warm_route_configured;
int32_t s_warm_route_enabled;
uint8_t s_warm_route_armed;
int32_t s_warm_route_armed_lba = -1;
uint8_t s_warm_route_active;
int32_t s_warm_route_active_index = -1;
int32_t s_warm_route_next;
int32_t s_warm_route_last_lba = -1;
int32_t s_savestate_cd_boost_vblanks;
CdromTraceRecord s_trace[CDROM_TRACE_SIZE];
uint64_t s_trace_seq;
CdromCommandHistoryRecord s_command_history[CDROM_COMMAND_HISTORY_SIZE];
uint64_t s_command_history_seq;
CdromSectorHistoryRecord s_sector_history[CDROM_SECTOR_HISTORY_SIZE];
uint64_t s_sector_history_seq;
CdromTimingRecord s_cd_timing[CDROM_TIMING_SIZE];
uint64_t s_timing_seq;
CdromBurstRecord s_bursts[CDROM_BURST_SIZE];
uint32_t s_burst_count;
Probe s_probe_read_start, s_probe_pause, s_probe_seek, s_probe_motor, s_probe_stop;
uint64_t s_stream_starts, s_timing_reset_seq, s_timing_reset_cycle;

// ---- Small helpers ----

int cdrom_has_disc(void) {
  // An open lid hides the disc even though the image stays open in s_iso.
  return s_iso != nullptr && !s_lid.open;
}

// ---- Interrupts ----

void set_response(const uint8_t* bytes, int n) {
  // The FIFO holds 16 bytes, so a longer answer is cut. The read position goes back to 0 and
  // unread bytes of the previous answer are lost, which is why callers wait for a clear flag.
  if (n > 16) n = 16;
  memcpy(s_response_fifo, bytes, (size_t)n);
  s_response_read = 0;
  s_response_count = n;
  ++s_irq_generation;
}
void respond1(uint8_t b) {
  set_response(&b, 1);
}
void respond2(uint8_t a, uint8_t b) {
  const uint8_t r[2] = {a, b};
  set_response(r, 2);
}

void note_masked_flag(void) {
  // Records a flag that the enable mask hides completely: flag 1 with mask 0x02 is traced, flag 3
  // with mask 0x02 is not, since one bit gets through.
  if (s_irq_flag && !(s_irq_flag & s_irq_enable & 7)) trace('f', 0, s_irq_flag);
}

// Passes the flag on once its due cycle is reached, it is enabled and it has not been passed on
// before. It may be called at any time and does nothing when one of these fails, so the step
// function simply retries it.
void present_cdrom_irq(void) {
  const uint64_t now = now_cycle();
  if (s_irq_present_due && now < s_irq_present_due) return;
  if (!(s_irq_flag & s_irq_enable & 7) || s_intc_request_latched) return;
  psx_irq_raise(2, s_irq_flag);
  s_intc_request_latched = 1;
  s_intc_latched_generation = s_irq_generation;
  event_ring_record(3, 2);
  trace('F', 0, s_irq_flag);
  // Flag 1 announces a sector, so the timing record armed for that sector gets the cycle at which
  // the interrupt became visible.
  if (s_irq_flag == 1) {
    if (CdromTimingRecord* r = timing_at(s_armed_timing)) {
      r->exposed_cycle = now;
      r->flags |= CDROM_TIMING_EXPOSED;
    }
  }
}

// The response must already be in the FIFO, because a handler reads it once the interrupt arrives.
// Clearing the latch lets the new flag raise the line again, and a masked flag stays set until the
// mask lets it through or it is acknowledged.
void raise_irq(uint8_t type) {
  ++s_irq_generation;
  s_irq_flag = type;
  s_intc_request_latched = 0;
  s_irq_present_due = now_cycle() + IRQ_PRESENT_DELAY;
  trace('I', 0, type);
  event_ring_record_aux(10, 19, type);
  note_masked_flag();
  present_cdrom_irq();
}

// Waits for a clear flag so that the lid's answer does not overwrite one the program has not
// acknowledged yet. The pending mark falls only after the interrupt is raised.
void present_lid_open_irq_if_ready(void) {
  if (!s_lid_irq_pending || s_irq_flag != 0) return;
  s_stat_reg = 0x11;
  respond2(0x11, 0x08);
  raise_irq(5);
  s_lid_irq_pending = 0;
}

static void lid_step(void) {
  present_lid_open_irq_if_ready();
  // The lid cannot close before its opening has been reported, even if the closing cycle has
  // passed.
  if (s_lid.open && !s_lid_irq_pending && now_cycle() >= s_lid.close_cycle) {
    s_lid.open = 0;
    s_lid.close_cycle = 0;
    // Bits 1 to 3 survive, bit 4 is set and bit 1 is set if there is an image: 0x11 becomes 0x12
    // with a disc and 0x10 without.
    s_stat_reg = (uint8_t)((s_stat_reg & 0x0E) | 0x10 | (s_iso ? 0x02 : 0));
    trace('w', 0, s_iso ? 1u : 0u);
  }
}

// ---- Stopping things ----

void stop_reading(void) {
  s_reading = 0;
  s_read_cmd = 0;
  s_read_delay = 0;
  s_read_next_due = 0;
  // A sector still waiting to be announced is dropped too; otherwise cdrom_advance would raise
  // flag 1 for a read that has ended. The ring's contents stay.
  s_pending_dataready = 0;
  s_pending_present_due = 0;
}

void stop_cdda(void) {
  s_cdda_playing = 0;
  s_cdda_track = 0;
  s_cdda_delay = 0;
  s_cdda_data_end_pending = 0;
  s_stat_reg &= 0x7F;
}

void xa_reset(void) {
  // ADPCM decoding predicts from the two previous samples of each channel, so history left from
  // another stream would distort the start of the next.
  s_xa_hist_l[0] = s_xa_hist_l[1] = s_xa_hist_r[0] = s_xa_hist_r[1] = 0;
  s_xa_stream_file = s_xa_stream_channel = s_xa_stream_coding = 0xFF;
  s_xa_stream_active = 0;
}

bool warm_route_valid_active(void) {
  return s_warm_route_active && s_warm_route_active_index >= 0 &&
         s_warm_route_active_index < s_warm_routes_count;
}
int32_t warm_route_rate(void) {
  // 32 is the rate used whenever no route is validly active.
  return warm_route_valid_active() ? s_warm_routes[s_warm_route_active_index].rate : 32;
}

// ---- Registers ----

static void count_starvation_if_behind(void) {
  // Counts a starvation when the program asks for data and the current slot has none, while the
  // ring positions show that other slots are in play.
  if ((s_request_reg & 0x80) && !slot_available(cur_slot()) && s_ring_read != s_ring_write)
    ++s_cnt_starvations;
}

uint8_t cdrom_read(uint32_t addr) {
  cd_wake();
  uint8_t v = 0;
  switch (addr & 3) {
    case 0: {
      count_starvation_if_behind();
      // Built from the index and the FIFO, data and busy bits. With index 1, both FIFOs empty, no
      // data request and no queued command the result is 0x01 + 0x08 + 0x10 = 0x19.
      v = (uint8_t)(s_index_reg & 3);
      if (s_param_count == 0) v |= 0x08;
      if (s_param_count < 16) v |= 0x10;
      if (s_response_read < s_response_count) v |= 0x20;
      if ((s_request_reg & 0x80) && slot_available(cur_slot())) v |= 0x40;
      if (s_queued.active) v |= 0x80;
      break;
    }
    case 1:
      // Reading past the end returns 0 and leaves the position alone.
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
      // An odd index shows the flag with the top three bits set, so flag 3 reads as 0xE3; an even
      // index shows the enable mask.
      v = (s_index_reg & 1) ? (uint8_t)(s_irq_flag | 0xE0) : s_irq_enable;
      break;
  }
  trace('R', addr, v, 1);
  return v;
}

void cdrom_write(uint32_t addr, uint32_t value) {
  cd_wake();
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
          // A seventeenth parameter is dropped.
          if (s_param_count < 16) s_param_fifo[s_param_count++] = v;
          break;
        case 1:
          s_irq_enable = v & 0x1F;
          break;
        case 2:
          s_cd_pending_vol[0] = v;
          break;
        case 3:
          s_cd_pending_vol[2] = v;
          break;
      }
      break;
    case 3:
      switch (s_index_reg) {
        case 0:
          s_request_reg = v;
          // Dropping the request bit rewinds the current slot, so the next request reads the same
          // sector from its first byte.
          if (!(v & 0x80)) cur_slot().pos = 0;
          break;
        case 1:
          acknowledge(v);
          break;
        case 2:
          s_cd_pending_vol[1] = v;
          break;
        case 3:
          if (v & 0x20) memcpy(s_cd_decode_vol, s_cd_pending_vol, sizeof s_cd_decode_vol);
          break;
      }
      break;
  }
}

// ---- Service ----

// A response waiting for its cycle leaves the controller quiet: it is delivered only by the
// step that reaches its due cycle, which is one of the controller's events, or by the
// acknowledge that clears the flag it waits behind, which is a register access; stepping
// short of both changes nothing.
static inline bool quiet(void) {
  if (s_lid_irq_pending || s_lid.open) return false;
  // A flag that is enabled but not yet passed on still needs steps to reach its due cycle.
  if ((s_irq_flag & s_irq_enable & 7) && !s_intc_request_latched) return false;
  if (s_queued.active || s_pending_present_due) return false;
  return !(s_reading | s_cdda_playing | s_cdda_data_end_pending);
}

// Runs one step in a fixed order. The cycle count feeds only the read and CD audio steps; the
// other deadlines are compared with the absolute cycle clock.
void cdrom_advance(uint32_t cycles) {
  if (s_cd_idle) return;
  // Nothing under way, not even a response waiting for its cycle: every step below would
  // find nothing to do, until something wakes the controller.
  if (!s_pending.active && quiet()) {
    // In plain service mode the sleep mark is never set here, so each call makes the full check.
    if (!g_psx_service_plain) s_cd_idle = 1;
    return;
  }
  lid_step();
  present_cdrom_irq();
  process_pending();
  // A queued command has to wait for the acknowledge, or its answer would replace the one still
  // being read.
  if (s_queued.active && s_irq_flag == 0) run_queued();
  if (s_pending_present_due && now_cycle() >= s_pending_present_due) {
    // The due cycle is spent even if a flag is still up; the sector then stays marked as pending
    // and is not announced in this step.
    s_pending_present_due = 0;
    if (s_pending_dataready && s_irq_flag == 0) {
      respond1(s_pending_dataready_stat);
      // The read position moves to the announced slot before the interrupt is raised, so the
      // handler finds that sector's data. The armed timing is set first for the same reason:
      // present_cdrom_irq stamps it.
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
  // Done again because the steps above may have cleared or raised a flag, which can make the lid's
  // interrupt or a new flag ready now.
  lid_step();
  present_cdrom_irq();
}

int cdrom_is_quiet(void) { return s_cd_idle || quiet() ? 1 : 0; }

void cdrom_tick(void) {
  cdrom_advance(33868);
}

// Tells the scheduler how many cycles it may run before the controller needs service; all ones
// means no event. Bit 2 of the mask is the CD-ROM line, and with it masked no event is reported.
uint32_t cdrom_cycles_to_irq(uint32_t i_mask) {
  if (!(i_mask & 4u) || s_cd_idle) return 0xFFFFFFFFu;
  // Once presented, a flag waits for the host: it is no event of the controller's any more,
  // and answering 0 for it would make the device service crawl one cycle at a time.
  const bool flag_due = (s_irq_flag & s_irq_enable & 7) && !s_intc_request_latched;
  // Mostly nothing is under way at all.
  if (!flag_due && !s_pending.active && !s_pending_present_due && !(s_reading && s_read_delay > 0))
    return 0xFFFFFFFFu;
  const uint64_t now = now_cycle();
  uint32_t best = 0xFFFFFFFFu;
  if (flag_due) {
    const uint32_t d = clamp_rel(s_irq_present_due, now);
    if (d < best) best = d;
  }
  if (s_pending.active) {
    uint32_t d = clamp_rel(s_pending.due, now);
    // An overdue response blocked by a flag is left out: it would answer 0 again and again, though
    // only an acknowledge can release it.
    if (d != 0 || s_irq_flag == 0)
      if (d < best) best = d;
  }
  if (s_pending_present_due) {
    const uint32_t d = clamp_rel(s_pending_present_due, now);
    if (d < best) best = d;
  }
  if (s_reading && s_read_delay > 0) {
    // On a warm route the read timer does not count while a sector waits to be announced, or while
    // a flag is up with no CD-ROM DMA running.
    const bool waiting = s_warm_route_active &&
                         (s_pending_dataready || (s_irq_flag && !dma_cdrom_transfer_active()));
    if (!waiting && (uint32_t)s_read_delay < best) best = (uint32_t)s_read_delay;
  }
  return best;
}

// ---- Reset ----

void cdrom_init(const char* image_path) {
  cd_wake();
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
  s_last_sector_xa_file = s_last_sector_xa_channel = s_last_sector_xa_submode =
      s_last_sector_xa_coding = 0;
  memset(s_last_valid_subq, 0, sizeof s_last_valid_subq);
  s_last_valid_subq_available = 0;
  g_disc_speed_divisor = 1;
  s_index_reg = 0;
  s_request_reg = 0;
  s_irq_enable = 0x1F;
  s_irq_flag = 0;
  // The lid has to be closed before cdrom_has_disc is asked below, or a loaded disc would count as
  // absent.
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
    // An image that fails to open gives an empty region, which leads to the letters SCEA.
    const std::string region =
        s_iso ? PSXTrelvikV4::identify_disc(image_path, "", 0, false, false, nullptr).region : std::string();
    // Copies the four letters without a terminator, so s_licence is not a C string.
    memcpy(s_licence, cdrom_licence_letters(region.c_str()), 4);
  }
  s_stat_reg = cdrom_has_disc() ? 0x02 : 0x10;
  s_spin_up_until = 0;
  // During spin-up the status reads 0x00; cdrom_spinning_up sets bit 1 when the time is over.
  if (s_spin_up_frames != 0 && cdrom_has_disc()) {
    s_spin_up_until = now_cycle() + (uint64_t)s_spin_up_frames * FRAME_CYCLES;
    s_stat_reg = 0x00;
  }
  trace('N', 0, cdrom_has_disc() ? 1u : 0u);
}

// Takes effect at the next cdrom_init.
void cdrom_test_set_spin_up(uint32_t frames) { s_spin_up_frames = frames; }

// Asking also ends the spin-up: the first call at or after the due cycle clears it and sets the
// motor bit, and until such a call the status keeps its old value.
bool cdrom_spinning_up(void) {
  if (s_spin_up_until == 0) return false;
  if (now_cycle() < s_spin_up_until) return true;
  s_spin_up_until = 0;
  if (cdrom_has_disc()) s_stat_reg |= 0x02;
  return false;
}

const char* cdrom_licence_letters(const char* region) {
  const std::string r = region ? region : "";
  if (r == "PAL") return "SCEE";
  if (r == "NTSC-J") return "SCEI";
  return "SCEA";
}

// ---- Speed and queries ----

void cdrom_set_speed(int divisor) {
  // Negative values become 1, while 0 is stored as it is.
  g_disc_speed_divisor = divisor < 0 ? 1 : divisor;
}
void cdrom_set_game_speed(int divisor) {
  g_game_divisor = divisor < 0 ? 1 : divisor;
}
void cdrom_notify_game_started(void) {
  // The game's divisor is only stored until this call. cdrom_init puts the disc back to 1, so the
  // call is needed again after a reset.
  g_disc_speed_divisor = g_game_divisor;
}
void cdrom_set_instant_rate(int sectors_per_frame) {
  // Keeps the rate within 1..4096: 0 gives 1 and 5000 gives 4096.
  g_instant_max_per_frame = sectors_per_frame < 2      ? 1
                            : sectors_per_frame > 4096 ? 4096
                                                       : sectors_per_frame;
}
int cdrom_get_instant_rate(void) {
  return g_instant_max_per_frame;
}
int32_t cdrom_get_setloc_lba(void) {
  return s_setloc_lba;
}
int32_t cdrom_get_delivered_lba(void) {
  return s_last_sector_lba;
}
int cdrom_xa_stream_active(void) {
  return s_xa_stream_active;
}
int cdrom_fmv_stream_pending(void) {
  // A read with any of mode bits 3, 5 or 6 set counts as a stream even before XA audio has
  // started.
  return s_xa_stream_active || (s_reading && (s_mode_reg & 0x68)) ? 1 : 0;
}
int cdrom_data_read_active(void) {
  return s_reading && !s_xa_stream_active ? 1 : 0;
}
int cdrom_load_in_progress(void) {
  if (s_xa_stream_active) return 0;
  if (s_reading) return 1;
  if (!s_burst_count) return 0;
  const CdromBurstRecord& last = s_bursts[(s_burst_count - 1) % CDROM_BURST_SIZE];
  // A load counts as running for 30 frames after the last burst, which bridges gaps between reads:
  // with a last frame of 100, frame 130 still says yes and 131 says no.
  return frame_counter() - last.last_frame <= 30 ? 1 : 0;
}

// ---- DMA ----

int cdrom_dma_ready(void) {
  const Slot& s = cur_slot();
  // DMA moves whole words, so a tail of fewer than four bytes does not count as ready.
  if ((s_request_reg & 0x80) && s.size > 0 && s.size - s.pos >= 4) return 1;
  count_starvation_if_behind();
  return 0;
}

uint32_t cdrom_dma_read(void) {
  cd_wake();
  if (!(s_request_reg & 0x80)) return 0;
  Slot& s = cur_slot();
  // Without a full word left the result is 0 and the position does not move.
  if (s.size - s.pos < 4 || s.pos < 0) return 0;
  const uint8_t* p = s.data + s.pos;
  const uint32_t w =
      (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  s.pos += 4;
  if (dma_trace_enabled()) trace('D', 0, w, 4);
  return w;
}

uint32_t cdrom_dma_fill_word(void) {
  if (!(s_request_reg & 0x80)) return 0;
  const Slot& s = cur_slot();
  // The slot's size decides between a whole and a 2,048-byte sector; an empty slot falls back to
  // mode bit 5.
  const bool whole = s.size > 0 ? s.size != 2048 : (s_mode_reg & 0x20) != 0;
  // The multiplication copies one byte into all four: 0xAB gives 0xABABABAB. The slot's position
  // is not touched.
  return s.data[whole ? 0x920 : 0x7F8] * 0x01010101u;
}

uint32_t cdrom_dma_sector_word_count(void) {
  const Slot& s = cur_slot();
  const uint32_t bytes = s.size > 0 ? (uint32_t)s.size : (s_mode_reg & 0x20) ? 2340u : 2048u;
  // Rounds up to whole words: 2,048 bytes are 512 words and 2,340 are 585.
  return (bytes + 3) / 4;
}
