// The CD-ROM controller's reading: one sector into the ring, XA-ADPCM decoding, the timed
// read stream and CD audio playback.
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

// ---- Reading one sector ----

static void apply_volume(int16_t* frames, int count) {
  // Mixes stereo frames in place through a 2x2 matrix in which 0x80 is unity: v[0] and v[1] send
  // left to left and right, v[2] and v[3] send right to left and right.
  const uint8_t* v = s_cd_decode_vol;
  // The identity matrix would give back the same samples, so the loop is skipped.
  if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
  for (int i = 0; i < count; ++i) {
    const int32_t l = frames[2 * i], r = frames[2 * i + 1];
    int32_t nl = ((l * v[0]) >> 7) + ((r * v[2]) >> 7);
    int32_t nr = ((l * v[1]) >> 7) + ((r * v[3]) >> 7);
    // Two full channels can exceed 16 bits: left and right at 30000 with v[0] and v[2] at 0x80
    // give 60000, which is held at 32767 instead of wrapping to a negative sample.
    frames[2 * i] = (int16_t)(nl < -32768 ? -32768 : nl > 32767 ? 32767 : nl);
    frames[2 * i + 1] = (int16_t)(nr < -32768 ? -32768 : nr > 32767 ? 32767 : nr);
  }
}

// Runs longer than 63 silent frames go to the audio trace; the second pass marks its value.
static void silence_watch(const int16_t* frames, int count, int32_t lba, uint32_t mark) {
  int run = 0, first = 0;
  // Runs one step past the end, where zero is false, so a silent run reaching the last frame is
  // reported too.
  for (int i = 0; i <= count; ++i) {
    const bool zero = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
    if (zero) {
      if (run++ == 0) first = i;
      continue;
    }
    if (run > 63) {
      // The low 14 bits hold the length, capped at 0x3FFF, and the next 14 the first frame: 64
      // silent frames from frame 100 give 64 + 100 * 16384 = 1638464. The mark 0x10000000 is bit
      // 28, above both, so adding it disturbs neither.
      const uint32_t value =
          (uint32_t)(run < 0x3FFF ? run : 0x3FFF) | ((uint32_t)(first & 0x3FFF) << 14);
      audio_trace_event(9, (uint32_t)lba, value + mark);
    }
    run = 0;
  }
}

static int16_t s_xa_decoded[CDROM_XA_MAX_DECODED * 2];
static int16_t s_xa_output[CDROM_XA_MAX_OUTPUT * 2];

static void decode_xa_sector(const uint8_t* raw, int32_t lba, uint8_t file, uint8_t channel,
                             uint8_t coding) {
  // ADPCM predicts samples from earlier ones, so the history is loaded before the decode and saved
  // after it. Losing it between sectors of one stream would be audible at the joins.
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
  // Rate code 0 is 37800 Hz and the other is 18900 Hz; read_sector_at has already refused codes
  // above 1.
  const int step = ((coding >> 2) & 3) == 0 ? 37800 : 18900;
  const int out = cdrom_xa_resample(s_xa_decoded, n, step, s_xa_output);
  apply_volume(s_xa_output, out);
  // Checked again after resampling and volume, so silence caused by these steps can be told from
  // silence in the decoded data.
  silence_watch(s_xa_output, out, lba, 0x10000000u);
  spu_cd_audio_push(s_xa_output, out);
  trace('A', 0,
        (uint32_t)((out / 32) & 0xFF) | (uint32_t)coding << 8 | (uint32_t)channel << 16 |
            (uint32_t)file << 24);
}

static void sector_history(int32_t lba, uint32_t size, const uint8_t* data, uint8_t raw_mode,
                           bool have_raw, const uint8_t* sub, bool delivered, bool decoded) {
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
  // A fixed 128 bytes are copied whatever size says, so data must point to at least that many.
  // Both callers pass a larger buffer.
  r.bytes_kept = 128;
  memcpy(r.data, data, 128);
}

// -> 1 when a data sector was delivered into the buffer.
int read_sector_at(int min, int sec, int sect) {
  // Reads a sector, then decodes it as XA audio, withholds it or puts it into the ring. It moves
  // s_ring_write but not s_ring_read: read_step decides when the new slot becomes the current one.
  // The buffers are static, so the function isn't reentrant.
  static uint8_t raw[2352];
  static uint8_t user[2048];
  const int32_t lba = msf_to_lba(min, sec, sect);
  bool have_raw = false;
  if (s_iso && lba >= 0) {
    if (iso_read_raw_sector(s_iso, (uint32_t)lba, raw, (int)sizeof raw)) {
      have_raw = true;
      // In a raw Mode 2 sector the user data follows 12 sync, 4 header and 8 subheader bytes. If
      // the raw read fails, the plain read is tried, and after that the sector is zeros, so a
      // failed read still yields a sector.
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
  // Submode 0x04 marks audio and 0x40 real time; both must be set. Without raw data raw_mode is 0
  // and the sector is treated as data.
  const bool realtime_audio = raw_mode == 2 && (submode & 0x44) == 0x44;

  bool decoded = false;
  bool handled = false;  // decoded or filtered away: never data
  if (realtime_audio && (s_mode_reg & 0x40) && !s_cd_muted) {
    if ((s_mode_reg & 0x08) && (file != s_filter_file || channel != s_filter_channel)) {
      trace('a', 0, xa_id);
      handled = true;
    } else {
      const int rate_code = (coding >> 2) & 3;
      // Sample sizes other than 4 bits and reserved rates aren't decoded. Such a sector stays
      // unhandled, so whether it is delivered depends on the filter bit below.
      if ((coding & 0x30) || rate_code > 1) {
        trace('X', 0, xa_id);
      } else {
        // A change of file, channel or coding starts a new stream, whose prediction must not
        // continue from the old one's samples.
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

  // With the filter bit set, real-time audio is withheld even if it wasn't decoded, for example
  // while muted.
  const bool deliver = !handled && !(realtime_audio && (s_mode_reg & 0x08));
  uint32_t size = 2048;
  if (deliver) {
    const int slot_index = (s_ring_write + 1) & 7;
    Slot& slot = s_sector_ring[slot_index];
    // The slot about to be overwritten still holds unread data, which is lost here.
    if (slot_available(slot)) ++s_cnt_drops;
    memset(slot.data, 0, sizeof slot.data);
    if (!(s_mode_reg & 0x20)) {
      memcpy(slot.data, user, 2048);
      slot.size = 2048;
    } else if (have_raw) {
      // Whole-sector mode leaves out just the 12 sync bytes: 2352 - 12 = 2340.
      memcpy(slot.data, raw + 12, 2340);
      slot.size = 2340;
    } else {
      // Without raw data a header is built from the position and mode 2, and the subheader stays
      // zero. The user data goes to offset 12, the same place as in the raw layout (24 - 12),
      // giving 12 + 2048 = 2060 bytes.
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
    // A withheld sector still becomes the last sector for diagnostics, though the ring isn't
    // touched.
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
    trace(
        's', 0,
        (uint32_t)coding | (uint32_t)submode << 8 | (uint32_t)channel << 16 | (uint32_t)file << 24);
  return deliver ? 1 : 0;
}

// The position is kept in plain binary, 75 sectors to the second: 0:59:74 is followed by 1:00:00.
void advance_read_position(void) {
  if (++s_read_sect >= 75) {
    s_read_sect = 0;
    if (++s_read_sec >= 60) {
      s_read_sec = 0;
      ++s_read_min;
    }
  }
}

// ---- Read stream ----

static bool accelerated_mode(void) {
  // XA audio has to arrive at the drive's real pace, so an active XA stream or the ADPCM or filter
  // mode bit rules out acceleration.
  return !s_xa_stream_active && !(s_mode_reg & 0x48);
}

// A warm route's rate comes first, then divisor 0, which means a number of sectors per frame;
// otherwise the normal delay is divided. Both rates are divisors here and must not be zero.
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

// Starts a stream at the seek position. The ring and any waiting sector notice are emptied first,
// so that no data from an earlier read can be taken for the new stream's.
void start_read_stream(uint8_t cmd) {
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
  // The first sector gets its own, start-up delay; read_step uses the regular sector period from
  // then on.
  int32_t delay = (s_mode_reg & 0x80) ? SECTOR_1X : 2 * SECTOR_1X;
  if (accelerated_mode()) delay = accelerated_delay(delay);
  s_read_delay = delay;
  // The same moment in two forms: s_read_delay is counted down by read_step, and this absolute
  // cycle is what timing_start compares the actual read with. They have to be set together.
  s_read_next_due = now_cycle() + (uint64_t)delay;
  ++s_probe_read_start.count;
  s_probe_read_start.cycles += (uint64_t)delay;
  ++s_stream_starts;
  s_reading = 1;
  s_stat_reg |= 0x20;
  event_ring_record_aux(9, 18, delay);
  if (bisect_enabled()) {
    fprintf(stderr,
            "psxtrelvik: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x "
            "lba=%d "
            "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
            (unsigned long long)now_cycle(), (unsigned)interrupts_get_cycles_since_vblank(), delay,
            s_mode_reg, g_disc_speed_divisor, cmd, read_lba(), s_read_min, s_read_sec, s_read_sect,
            s_irq_flag, (int)clamp_rel(s_irq_present_due, now_cycle()));
    fflush(stderr);
  }
}

// Counts a elapsed cycles off the delay and reads at most one sector when it runs out. Before that
// it may hold the stream for a slow consumer; a hold returns without counting down, so the delay
// is frozen meanwhile.
void read_step(uint32_t a) {
  if (!s_reading) return;
  const bool dma = dma_cdrom_transfer_active() != 0;
  // An unacknowledged interrupt doesn't count as falling behind while a DMA transfer is taking the
  // data, but a waiting sector notice does.
  const bool consumer_behind = s_pending_dataready || (s_irq_flag && !dma);
  if (s_warm_route_active && consumer_behind) {
    ++s_warm_route_consumer_waits;
    s_warm_route_consumer_wait_cycles += a;
    return;
  }
  // Unlike the warm-route hold, this one is limited: once about one normal sector period has been
  // waited, the stream goes on even if the consumer is still behind. Clamping a keeps the sum from
  // overflowing.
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
  // Not null, since the record was made on the line before.
  CdromTimingRecord* rec = timing_at(rec_seq);
  if (s_irq_flag) {
    const int delivered = read_sector_at(s_read_min, s_read_sec, s_read_sect);
    advance_read_position();
    if (delivered && dma) {
      // The running transfer goes on with the new sector, so it needs no interrupt.
      s_ring_read = s_ring_write;
      rec->flags |= CDROM_TIMING_DATA | CDROM_TIMING_DMA_REFILL;
    } else if (delivered) {
      s_ring_read = s_ring_write;
      rec->flags |= CDROM_TIMING_DATA | CDROM_TIMING_PENDED;
      // There is room for one waiting notice. A second one replaces it, and the older sector's
      // record, if still in the ring, is marked as lost.
      if (s_pending_dataready) {
        ++s_cnt_lost;
        trace('P', 0, (uint32_t)s_last_sector_lba);
        if (CdromTimingRecord* old = timing_at(s_pending_dataready_timing))
          old->flags |= CDROM_TIMING_LOST;
      }
      s_pending_dataready = 1;
      // The status is saved as it was at this sector, because it may change before the notice is
      // reported.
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
      // Response and read slot are in place before the interrupt is raised, so a handler finds the
      // data that belongs to it.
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
  // The overshoot carries over to keep the average rate: 100 cycles late with a period of 5000
  // leaves 4900. When more than a period late the result stays negative, and the next call reads
  // again at once.
  s_read_delay = (sum == 0 || sum > INT32_MAX) ? delay : (int32_t)sum;
  s_read_next_due = now + (uint64_t)(s_read_delay > 0 ? s_read_delay : 0);
}

// ---- CD audio ----

void deliver_cdda_data_end(void) {
  // Does nothing while another interrupt is unacknowledged; the pending flag stays set, so a later
  // call can deliver the end.
  if (!s_cdda_data_end_pending || s_irq_flag != 0) return;
  s_cdda_data_end_pending = 0;
  respond1(s_stat_reg);
  raise_irq(4);
}

static void cdda_report(int32_t lba, const int16_t* samples) {
  // Disc time starts 150 sectors (two seconds) before LBA 0, so LBA 0 is 0:02:00. 4500 sectors
  // make a minute.
  const int32_t p = lba + 150 < 0 ? 0 : lba + 150;
  const int frame = (p % 4500) % 75;
  // Reports are sent when the report mode bit is set, on frames 0, 10, 20 up to 70 of a second.
  // One that meets an unacknowledged interrupt is skipped, not queued.
  if (!(s_mode_reg & 0x04) || s_irq_flag != 0 || frame % 10 != 0) return;
  const int32_t start = (int32_t)iso_track_start_lba(s_iso, s_cdda_track);
  uint8_t r[8];
  r[0] = s_stat_reg;
  r[1] = bcd(s_cdda_track);
  r[2] = lba >= start ? 1 : 0;
  // Even tens carry the disc time and odd tens the track time: frame 20 reports the first, frame
  // 30 the second. The 0x80 added to the seconds marks track time.
  if ((frame / 10) % 2 == 0) {
    r[3] = bcd(p / 4500);
    r[4] = bcd((p % 4500) / 75);
    // The frame is a multiple of ten, so shifting the tens digit gives its BCD form: 40 becomes
    // 0x40.
    r[5] = (uint8_t)((frame / 10) << 4);
  } else {
    // Before the track's start, in the pregap, the distance is made positive and counts down to
    // zero.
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
  // Negating -32768 gives 32768, which doesn't fit in 15 bits.
  if (peak > 0x7FFF) peak = 0x7FFF;
  r[6] = (uint8_t)(peak & 0xFF);
  r[7] = (uint8_t)(peak >> 8);
  set_response(r, 8);
  raise_irq(1);
}

// Plays the sectors that have fallen due in a cycles, and handles the end of a track.
void cdda_step(uint32_t a) {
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
    // Samples are stored low byte first: 588 stereo frames of 4 bytes fill the 2352-byte sector.
    for (int i = 0; i < 588 * 2; ++i) frames[i] = (int16_t)(raw[2 * i] | (raw[2 * i + 1] << 8));
    // Comes before muting and volume, so the reported peak is that of the disc's own samples.
    cdda_report(lba, frames);
    // Muting still pushes a sector of silence, which keeps audio output and position moving in
    // step.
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
      // A track ends where the next one's pregap begins. A position of 0 also ends it.
      more = next_pregap != 0 && (uint32_t)s_cdda_lba < next_pregap;
    } else {
      const uint32_t count = iso_sector_count(s_iso);
      more = count != 0 && (uint32_t)s_cdda_lba < count;
    }
    if (!more) {
      // Playback stops if the auto-pause bit is set, after the last track, or before a data track;
      // otherwise it runs straight on into the next.
      if ((s_mode_reg & 0x02) || last || !iso_track_is_audio(s_iso, s_cdda_track + 1)) {
        s_cdda_playing = 0;
        s_cdda_track = 0;
        s_cdda_delay = 0;
        // Clears the playing bit before the end is delivered, because the response carries this
        // status. If cdda_report has just raised an interrupt, the end remains pending.
        s_stat_reg &= 0x7F;
        s_cdda_data_end_pending = 1;
        deliver_cdda_data_end();
      } else {
        ++s_cdda_track;
      }
    }
  }
  // After 16 sectors in one call the remaining backlog is dropped, so a very long step can't flood
  // the audio output.
  if (sectors == 16 && s_cdda_playing && s_cdda_delay < 1) s_cdda_delay = SECTOR_1X;
}
