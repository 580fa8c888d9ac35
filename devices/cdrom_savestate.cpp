// The CD-ROM controller's save-state section (capture, range checks, apply), the pacing
// after a state load, and the warm routes.
#include "devices/cdrom.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "debug/event_ring.h"
#include "devices/cdrom_audio.h"
#include "devices/cdrom_state.h"
#include "devices/iso_reader_c.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

// ---- Save-state section ----

namespace {
// Every field of the section in table order; relative deadlines are cycles from the save.
struct Section {
  uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag;
  int32_t intc_latched, irq_generation, intc_latched_generation;
  // Cycles still to go at the save; 0 stands for no interrupt waiting, which is how apply_section
  // reads it back.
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
  uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode,
      last_sector_xa_coding;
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
  // With both pointers null nothing is copied and only pos moves, which is how the section's size
  // is found.
  uint8_t* out;
  const uint8_t* in;
  uint32_t pos;
  void bytes(void* p, uint32_t n) {
    if (out) memcpy(out + pos, p, n);
    if (in) memcpy(p, in + pos, n);
    pos += n;
  }
  // Goes through uint64_t so that one loop serves each width and sign. An int32_t of -1 widens to
  // all ones, its low four bytes FF FF FF FF are stored, and the cast on reading turns 0xFFFFFFFF
  // back into -1. The shifts make the byte order independent of the host.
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

// This one list drives sizing, saving and loading, so the three can't disagree. The order of the
// calls is the layout of the saved bytes: moving, adding or retyping an entry changes the format,
// and a swap of two equal-sized fields would not even show in the length that cdrom_snapshot_read
// compares.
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

// One buffer serves sizing, saving and loading and keeps nearly 5 KB off the stack. Saving and
// loading overwrite it, so nothing in it may be relied on after the call that filled it.
static Section s_section_scratch;

// Copies the live state into plain fields and changes none of it. All deadlines are taken against
// the same cycle count, so their distances from one another survive the save.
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
  // A deadline 5000 cycles ahead is stored as 5000. Distances above 0x7FFFFFFF are cut to that
  // value, the highest that section_fault accepts.
  s.irq_present_rel = clamp_rel(s_irq_present_due, now);
  memcpy(s.param_fifo, s_param_fifo, 16);
  s.param_count = s_param_count;
  memcpy(s.response_fifo, s_response_fifo, 16);
  s.response_read = s_response_read;
  s.response_count = s_response_count;
  // Only the slot at the read index is saved, not the whole ring of eight; apply_section puts it
  // into slot 0.
  const Slot& sl = cur_slot();
  memcpy(s.slot_data, sl.data, SLOT_BYTES);
  s.slot_pos = sl.pos;
  // Follows from size and position, so apply_section does not read it: slot_available gives the
  // same answer from the restored pair.
  s.slot_has_data = slot_available(sl) ? 1 : 0;
  s.slot_size = sl.size;
  memcpy(s.last_sector_buffer, s_last_sector_buffer, SLOT_BYTES);
  s.last_sector_lba = s_last_sector_lba;
  s.last_sector_size = s_last_sector_size;
  memcpy(s.last_valid_subq, s_last_valid_subq, 12);
  s.last_valid_subq_available = s_last_valid_subq_available;
  // Stored as 0 instead of the live s_last_sector_frame, so after a load that variable is 0 as
  // well.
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
  // The speed settings travel with the state, so a load replaces the values in force before it.
  s.disc_speed_divisor = g_disc_speed_divisor;
  s.game_divisor = g_game_divisor;
  s.instant_max_per_frame = g_instant_max_per_frame;
  s.pending_cmd = s_pending.cmd;
  s.pending_active = s_pending.active;
  // The due cycle of an inactive response is a leftover, so 0 is written in its place.
  s.pending_due_rel = s_pending.active ? clamp_rel(s_pending.due, now) : 0;
  s.pending_stage = s_pending.stage;
  s.queued_cmd = s_queued.cmd;
  memcpy(s.queued_params, s_queued.params, 16);
  s.queued_count = s_queued.count;
  s.queued_active = s_queued.active;
  s.pending_dataready = s_pending_dataready;
  s.pending_dataready_stat = s_pending_dataready_stat;
}

// The 64-bit parameters take the signed and unsigned fields alike without a change of value; both
// ends are included.
static bool in_range(int64_t v, int64_t lo, int64_t hi) {
  return v >= lo && v <= hi;
}
static bool is_flag(int32_t v) {
  return v == 0 || v == 1;
}

// A damaged or foreign section must not index past the FIFOs and the sector buffer or feed
// impossible values into the timing and decoder arithmetic.
static const char* section_fault(const Section& s) {
  // The limits here are register widths: two bits for the index, five for the enable mask, three
  // for the flag.
  if (s.index_reg > 3) return "index_reg";
  if (s.irq_enable > 0x1F) return "irq_enable";
  if (s.irq_flag > 7) return "irq_flag";
  if (!is_flag(s.intc_latched)) return "intc_request_latched";
  if (s.irq_present_rel > 0x7FFFFFFFu) return "irq_present_time";
  if (!in_range(s.param_count, 0, 16)) return "param_count";
  if (!in_range(s.response_count, 0, 16)) return "response_count";
  // The read position may equal the count, which is a FIFO read to its end: with a count of 3,
  // positions 0 to 3 pass and 4 is refused.
  if (!in_range(s.response_read, 0, s.response_count)) return "response_read";
  if (!in_range(s.slot_size, 0, SLOT_BYTES)) return "slot_size";
  // Relies on slot_size having passed just above; together the two keep the position inside the
  // buffer. Equal values mean a sector read to its end.
  if (!in_range(s.slot_pos, 0, s.slot_size)) return "slot_read_position";
  if (!in_range(s.last_sector_size, 0, SLOT_BYTES)) return "last_sector_size";
  if (!is_flag(s.last_valid_subq_available)) return "last_valid_subq_available";
  if (s.last_sector_have_raw > 1) return "last_sector_have_raw";
  if (!is_flag(s.setloc_seek_far)) return "setloc_seek_far";
  if (!is_flag(s.reading)) return "reading";
  if (!in_range(s.read_min, 0, 255) || !in_range(s.read_sec, 0, 255) ||
      !in_range(s.read_sect, 0, 255))
    return "read_position";
  if (s.cd_muted > 1) return "cd_muted";
  if (!is_flag(s.cdda_playing)) return "cdda_playing";
  if (!in_range(s.cdda_track, 0, 99)) return "cdda_track";
  if (!is_flag(s.cdda_data_end_pending)) return "cdda_data_end_pending";
  // The decoder's history holds earlier samples, which must fit in signed 16 bits.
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

// Makes the section the live state. It checks nothing itself, so section_fault must have passed it
// first. Saved deadlines are rebased on the present cycle count, and related state that the
// section doesn't carry is reset so that nothing from before the load stays behind.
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
  // The old ring contents go first. The saved sector then lands in slot 0 with both indices at 0,
  // so cur_slot() finds it there and the other seven slots are empty.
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
  // Turns the distance back into a cycle. Saved at cycle 1,000,000 with the response due at
  // 1,004,000, the section holds 4000; loaded at cycle 50,000, the response is due at 54,000.
  s_pending.due = s.pending_active ? now + s.pending_due_rel : 0;
  s_queued.cmd = s.queued_cmd;
  memcpy(s_queued.params, s.queued_params, 16);
  s_queued.count = s.queued_count;
  s_queued.active = s.queued_active;
  s_pending_dataready = s.pending_dataready;
  s_pending_dataready_stat = s.pending_dataready_stat;
  // From here on the values are not in the section, or are worked out from it. Slot 0 is where the
  // restored sector was put.
  s_pending_dataready_slot = 0;
  s_pending_present_due = 0;
  s_pending_dataready_timing = s_armed_timing = ~0ull;
  // A 0 must stay 0: adding it to now would turn "none waiting" into an interrupt that is due at
  // once.
  s_irq_present_due = s.irq_present_rel > 0 ? now + s.irq_present_rel : 0;
  // Must come after s_reading and s_read_delay are restored. The test for a positive delay also
  // keeps a negative one from becoming a huge unsigned distance in the cast.
  s_read_next_due = (s_reading && s_read_delay > 0) ? now + (uint64_t)s_read_delay : 0;
  // The lid has no fields of its own in the section, so its state is rebuilt from the status
  // register, and only when a disc image is present.
  s_lid = LidState{};
  s_lid_irq_pending = 0;
  if (s_iso) {
    // Bits 0x10 and 0x01 together mean the lid is still open, 0x10 alone that it has closed with
    // the latch still set. A status of 0x13 takes the first branch, 0x12 the second.
    if ((s_stat_reg & 0x11) == 0x11) {
      s_lid.open = 1;
      // The cycle at which the lid would have closed was not saved, so the full two seconds start
      // again from the load.
      s_lid.close_cycle = now + LID_REINSERT_CYCLES;
      s_lid.shell_latch = 1;
    } else if (s_stat_reg & 0x10) {
      s_lid.shell_latch = 1;
    }
  }
}

// Runs the field list with no buffer, so the size follows the list by itself; the fields as they
// stand add up to 4931 bytes. The contents of the scratch section don't matter here.
uint32_t cdrom_snapshot_bytes(void) {
  SectionIO io{nullptr, nullptr, 0};
  visit_section(io, s_section_scratch);
  return io.pos;
}

// The buffer must have room for cdrom_snapshot_bytes() bytes, as the writer has no bound of its
// own. A null buffer is ignored.
void cdrom_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  capture_section(s_section_scratch);
  SectionIO count{nullptr, nullptr, 0};
  visit_section(count, s_section_scratch);
  SectionIO io{buffer, nullptr, 0};
  visit_section(io, s_section_scratch);
}

// Returns 1 once the section is applied, and 0 for null data, a wrong length or a field out of
// range. The data is decoded into the scratch section and checked there, so a refused section
// leaves the registers, FIFOs and deadlines as they were.
int cdrom_snapshot_read(const uint8_t* data, uint32_t length) {
  cd_wake();
  // The length must match exactly. SectionIO does no bounds checks while reading, so this test is
  // what keeps it within data.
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

// Counts the next sector's deadline again from the present cycle, for when the cycle count has
// changed under the state. It also closes the lid and clears its latch, which drops what
// apply_section derived from the status register.
void cdrom_resync_deadlines_after_restore(void) {
  cd_wake();
  s_read_next_due = (s_reading && s_read_delay > 0) ? now_cycle() + (uint64_t)s_read_delay : 0;
  s_lid = LidState{};
  s_lid_irq_pending = 0;
}

// ---- Post-load pacing ----

static int post_load_probe_mode(void) {  // -1 unset, 0 set, 1 printing
  // -2 means not looked up yet; it lies outside the three results, so the environment is read only
  // once.
  static int cached = -2;
  if (cached == -2) {
    const char* v = getenv("PSX_POST_LOAD_PROBE");
    // Only the first character counts: "1" and "10" both print, while "yes" or an empty value
    // gives 0.
    cached = !v ? -1 : (v[0] == '1' ? 1 : 0);
  }
  return cached;
}

// Pulls waiting deadlines in to at most POST_LOAD_CAP cycles from now. It only shortens: a
// response due in 200,000 cycles becomes due in 4096, one due in 300 is left alone.
static void post_load_caps(bool print) {
  const uint64_t now = now_cycle();
  const uint64_t cap = now + POST_LOAD_CAP;
  if (s_pending.active && s_pending.due > cap) {
    // Taken before the deadline is overwritten, for the message. It can't wrap, because due is
    // beyond cap and so beyond now.
    const uint64_t old = s_pending.due - now;
    s_pending.due = cap;
    if (print)
      fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", s_pending.cmd,
              (int)(old > 0x7FFFFFFFu ? 0x7FFFFFFFu : old), POST_LOAD_CAP);
  }
  // An active XA stream is left out and keeps its sector pace. For other reads a delay of 225,792
  // cycles, one double-speed sector, drops to 4096.
  if (s_reading && !s_xa_stream_active && s_read_delay > POST_LOAD_CAP) {
    if (print)
      fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", s_read_delay,
              POST_LOAD_CAP);
    // The delay and the deadline change together; with the delay alone, the sector already
    // scheduled would still arrive at its old time.
    s_read_delay = POST_LOAD_CAP;
    s_read_next_due = cap;
  }
  // With no interrupt waiting the value is 0, which is never above cap, so none is created here.
  if (s_irq_present_due > cap) s_irq_present_due = cap;
}

// Call it after the state has been restored, since apply_section sets the deadlines anew and would
// undo the caps. The first capping happens here; cdrom_savestate_boost_vblank repeats it during
// the vblanks that follow.
void cdrom_accelerate_after_savestate(void) {
  cd_wake();
  s_savestate_cd_boost_vblanks = POST_LOAD_VBLANKS;
  const bool print = post_load_probe_mode() == 1;
  post_load_caps(print);
  if (print) {
    fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n",
            POST_LOAD_VBLANKS, POST_LOAD_CAP);
    fflush(stderr);
  }
}

// Caps again at each vblank, because commands and reads begun since the last one may have set full
// delays. The count falls from 180 to 0, about three seconds at 60 Hz, and after that the call has
// no effect on the deadlines.
void cdrom_savestate_boost_vblank(void) {
  cd_wake();
  if (s_savestate_cd_boost_vblanks <= 0) return;
  post_load_caps(false);
  --s_savestate_cd_boost_vblanks;
}

// Returns 1 while the boost runs and the drive still has something to wait for: a response not yet
// due, or a read that isn't an XA stream. A response whose time has come no longer counts.
int cdrom_savestate_cd_wait_active(void) {
  if (s_savestate_cd_boost_vblanks <= 0) return 0;
  if (s_pending.active && s_pending.due > now_cycle()) return 1;
  return s_reading && !s_xa_stream_active ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) {
  return s_savestate_cd_boost_vblanks;
}

// ---- Warm routes ----

static void warm_route_drop(void) {
  // Forgets the progress but keeps the registered routes and the enabled switch. Indices and LBAs
  // go to -1 because 0 is a valid value for both.
  s_warm_route_active = 0;
  s_warm_route_active_index = -1;
  s_warm_route_armed = 0;
  s_warm_route_armed_lba = -1;
  s_warm_route_next = 0;
  s_warm_route_last_lba = -1;
}

// Returns the number of routes registered. A refused route leaves that number unchanged, so a
// caller can tell by comparing it with the result of the call before.
int cdrom_register_warm_route(int arm_lba, const uint32_t* lbas, uint32_t count, int rate) {
  cd_wake();
  // The upper limit on count keeps the copy below inside r.lbas, and the lower one guarantees the
  // entry lbas[0] that warm_route_on_setloc reads without a test.
  if (s_warm_routes_count >= CDROM_WARM_ROUTES_MAX || count < 1 ||
      count > CDROM_WARM_ROUTE_ENTRIES_MAX || arm_lba < 0 || !lbas)
    return s_warm_routes_count;
  WarmRoute& r = s_warm_routes[s_warm_routes_count++];
  memset(&r, 0, sizeof r);
  r.arm_lba = arm_lba;
  memcpy(r.lbas, lbas, count * sizeof(uint32_t));
  r.count = (int32_t)count;
  // Keeps the rate within 1 to 4096: 0 and negative values become 1, 5000 becomes 4096.
  r.rate = rate < 2 ? 1 : rate > 4096 ? 4096 : rate;
  s_warm_route_configured = 1;
  // A new route switches the feature back on even after cdrom_warm_route_set_enabled(0), and the
  // drop below ends any route in progress.
  s_warm_route_enabled = 1;
  warm_route_drop();
  return s_warm_routes_count;
}

void cdrom_warm_route_set_enabled(int enabled) {
  cd_wake();
  s_warm_route_enabled = enabled ? 1 : 0;
  if (!enabled) warm_route_drop();
}

// Follows the seek targets through three states: idle, armed by a route's arm LBA, and active once
// that route's first entry comes next. With arm LBA 100 and entries 200 and 300, the targets 100,
// 200, 300 arm the route, activate it with next at 1, then move next to 2.
void warm_route_on_setloc(int32_t target) {
  if (!s_warm_route_configured || !s_warm_route_enabled) return;
  for (int i = 0; i < s_warm_routes_count; ++i) {
    // Arm LBAs are tested first, so one of them restarts the tracking even in the middle of an
    // active route, and no mismatch is counted.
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
    // A repeat of the last target is neither progress nor a mismatch.
    if (target == s_warm_route_last_lba) return;
    if (warm_route_valid_active()) {
      const WarmRoute& r = s_warm_routes[s_warm_route_active_index];
      // The bound comes first so that lbas is not read past the last entry. Once next has reached
      // count, the next different target falls through and ends the route.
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
      // Several routes may share an arm LBA; the first entry tells them apart, and of two that
      // agree in both the one registered earlier wins.
      if (r.arm_lba == s_warm_route_armed_lba && (uint32_t)target == r.lbas[0]) {
        s_warm_route_active = 1;
        s_warm_route_active_index = i;
        // Entry 0 is the target just matched, so the next one expected is entry 1.
        s_warm_route_next = 1;
        s_warm_route_last_lba = target;
        s_warm_route_armed = 0;
        s_warm_route_armed_lba = -1;
        ++s_warm_route_matches;
        return;
      }
    }
    // An armed route gets one chance: the first target that is neither an arm LBA nor a matching
    // first entry disarms it.
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    ++s_warm_route_mismatches;
  }
}

// Writes the members without the enclosing braces, so the caller has to place them inside an
// object. A null buffer returns 1 and a size of 0 or less returns 0, with nothing written.
int cdrom_warm_route_stats_json(char* buffer, int size) {
  if (!buffer) return 1;
  if (size <= 0) return 0;
  int arm = -1, entries = 0, rate = 0;
  // Describes the active route, or the first registered one when none is active; "active_route" is
  // -1 in that second case. With no routes the defaults -1, 0 and 0 stand.
  const WarmRoute* r = warm_route_valid_active() ? &s_warm_routes[s_warm_route_active_index]
                       : s_warm_routes_count > 0 ? &s_warm_routes[0]
                                                 : nullptr;
  if (r) {
    arm = r->arm_lba;
    entries = r->count;
    rate = r->rate;
  }
  // This is the length of the full text, so a result of size or more means that the output was cut
  // short.
  return snprintf(
      buffer, (size_t)size,
      "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%"
      "d,"
      "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
      "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
      s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active,
      s_warm_routes_count, s_warm_route_active ? s_warm_route_active_index : -1, arm, entries,
      s_warm_route_next, rate, (unsigned long long)s_warm_route_matches,
      (unsigned long long)s_warm_route_mismatches, (unsigned long long)s_warm_route_sectors,
      (unsigned long long)s_warm_route_consumer_waits,
      (unsigned long long)s_warm_route_consumer_wait_cycles);
}
