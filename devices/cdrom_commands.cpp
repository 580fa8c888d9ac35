// The CD-ROM controller's command set: the first and second responses of every command,
// their delays, and the command queue behind the registers.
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

// ---- Commands ----

static void schedule_second(uint8_t cmd, int64_t delay, Probe* probe) {
  // There is one slot for a second response, so scheduling overwrites whatever it held. The due
  // time is an absolute cycle stamp that process_pending compares with the clock.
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
  // While an XA stream is active the delay ignores the speed divisor. Otherwise instant mode
  // (divisor 0) takes one sector's share of a frame, which also avoids dividing by zero.
  if (s_xa_stream_active) return 30000;
  int32_t d = g_disc_speed_divisor == 0 ? FRAME_CYCLES / g_instant_max_per_frame
                                        : 30000 / g_disc_speed_divisor;
  return d < MIN_DELAY ? MIN_DELAY : d;
}

static int32_t seek_delay(void) {
  // Setloc decides between the two bases by distance. At divisor 2 a far seek takes 903,168
  // cycles; a near one comes to 1,024, subject to the MIN_DELAY floor.
  const int32_t base = s_setloc_seek_far ? 1806336 : 2048;
  int32_t d = g_disc_speed_divisor == 0 ? FRAME_CYCLES / g_instant_max_per_frame
                                        : base / g_disc_speed_divisor;
  return d < MIN_DELAY ? MIN_DELAY : d;
}

static int64_t pause_delay_at(int32_t lba) {
  // The delay grows with the distance into the disc and doubles when mode bit 0x80 (double speed)
  // is clear: LBA 4,500 gives 42,596 + 1,124,584 = 1,167,180 cycles, or 2,334,360 at single speed.
  // The product needs 64 bits, as it passes the int32 range above LBA 50,415.
  int64_t d = (int64_t)(lba < 0 ? 0 : lba) * 42596 / 4500 + 1124584;
  if (!(s_mode_reg & 0x80)) d <<= 1;
  return d;
}
// Depends on the reading flag and the play and read status bits, so Pause must call it before it
// stops the drive; afterwards it would take the short idle delay.
static int64_t pause_delay(void) {
  if (s_reading) return pause_delay_at(read_lba());
  if (s_stat_reg & 0xA0) return pause_delay_at(s_last_sector_lba);
  return 5000;
}

// Takes a count of sectors at 75 per second, and callers add the 150-sector lead-in themselves
// when they want a disc address: LBA 16 is passed as 166 and gives 00:02:16.
static void put_msf(uint8_t* out, int32_t p) {
  if (p < 0) p = 0;
  out[0] = bcd(p / 4500);
  out[1] = bcd((p % 4500) / 75);
  out[2] = bcd(p % 75);
}

static void stop_everything_audio(void) {
  stop_reading();
  stop_cdda();
  xa_reset();
  spu_cd_audio_reset();
}

// A nonzero track parameter selects that track's start; without one, playback begins at the Setloc
// target and the track is searched for. This only sets up the state, with the first sector due one
// single-speed sector time later.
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
    // A track's pregap counts as part of that track: the search stops at the first track whose
    // successor's pregap lies beyond the position, and falls back to the last track.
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
    // Naming a track that is not audio, or is past the last one, is an error. A position that is
    // not in an audio track still gets the normal answer, but CD audio is not started.
    s_cdda_delay = SECTOR_1X;
  } else if (given != 0) {
    respond2(s_stat_reg | 0x01, 0x10);
    raise_irq(5);
    return;
  } else {
    stop_reading();
    s_cdda_data_end_pending = 0;
  }
  // Mask 0x1D drops the play, seek, read and motor bits and keeps the error and shell bits; 0x82
  // then sets play and motor.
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
  // Time within the track stops at zero in a pregap. For a track starting at LBA 10,000 and
  // position 10,100 the answer holds 00:01:25 here and 02:16:50 as the disc address. Outside CD
  // audio the start is 0, so both count from the disc's beginning.
  put_msf(r + 2, pos - start > 0 ? pos - start : 0);
  put_msf(r + 5, pos + 150);
  set_response(r, 8);
  raise_irq(3);
}

static void exec_command(uint8_t cmd) {
  trace('C', 0, cmd);
  event_ring_record_aux(9, 17, cmd);
  // A new command cancels a second response that has not been delivered: GetStat sent after
  // Pause's INT3 but before its INT2 means that INT2 never comes.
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
  // A drive still spinning up has its motor bit clear and cannot read yet.
  const bool spin_up = cdrom_spinning_up();
  const uint8_t motor = disc && !spin_up ? 0x02 : 0x00;

  switch (cmd) {
    case 0x01:  // GetStat
      s_stat_reg |= disc ? motor : 0x10;
      respond1(s_stat_reg);
      raise_irq(3);
      // The shell bit is cleared after the response is built, so the first GetStat after the lid
      // closes still reports the opening and the next one does not.
      if (!s_lid.open && s_lid.shell_latch) {
        s_lid.shell_latch = 0;
        s_stat_reg &= (uint8_t)~0x10;
      }
      break;
    case 0x02:  // Setloc
      if (n >= 3) {
        // The reference position must be read before the seek fields are overwritten, since it may
        // come from them. From sector 1,000, a target of 1,016 is near and 1,017 is far.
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
      if (spin_up) {
        respond2(s_stat_reg | 0x01, 0x80);
        raise_irq(5);
        break;
      }
      // A running stream is restarted only if a pending Setloc names another sector. Repeating the
      // read for the current position just uses up the Setloc, so the stream keeps its timing.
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
      // The motor bit survives in this first answer; process_pending clears it with mask 0x1D when
      // the second one is delivered.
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
      s_stat_reg = disc ? motor : 0x10;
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
        // With bit 0x40 (XA audio) off, decoder state and audio already passed to the SPU are
        // dropped, so nothing from the old stream carries over.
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
      // Track 0, a missing parameter and 0xAA all ask for the end of the disc. The answer has no
      // sector part: a start at LBA 16,500 becomes 16,650, reported as 03:42.
      const uint32_t lba =
          (track == 0 || p == 0xAA) ? iso_sector_count(s_iso) : iso_track_start_lba(s_iso, track);
      const uint32_t pos = lba + 150;
      const uint8_t r[3] = {s_stat_reg, bcd((int)(pos / 4500 % 100)),
                            bcd((int)((pos % 4500) / 75))};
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
      // The seek bit shows only until the second response, where process_pending replaces it with
      // the read bit 0x20.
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
      if (disc && spin_up) {
        respond2(s_stat_reg | 0x01, 0x80);
        raise_irq(5);
        break;
      }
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

  // The parameters are used up by every command, valid or not. The history entry below can still
  // record them because it uses the local copy.
  s_param_count = 0;
  note_masked_flag();
  present_cdrom_irq();
  command_history('C', cmd, params, n);
}

void process_pending(void) {
  // A response that is due waits for as long as an interrupt flag is set, so it cannot overwrite
  // an answer the game has not acknowledged. Acknowledging calls this again, which delivers it at
  // once.
  if (!s_pending.active || now_cycle() < s_pending.due || s_irq_flag != 0) return;
  s_pending.active = 0;
  s_pending.due = 0;
  s_response_count = s_response_read = 0;
  switch (s_pending.cmd) {
    case 0x07:
      if (!cdrom_spinning_up()) s_stat_reg |= 0x02;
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
        // A licensed mode 2 disc: "SCEx" by the disc's region follows the disc type.
        const uint8_t r[8] = {s_stat_reg, 0x00, 0x20, 0x00, (uint8_t)s_licence[0], (uint8_t)s_licence[1],
                              (uint8_t)s_licence[2], (uint8_t)s_licence[3]};
        set_response(r, 8);
        raise_irq(2);
      }
      break;
    case 0x06:
    case 0x1B:
      if (s_reading) {
        const int delivered = read_sector_at(s_read_min, s_read_sec, s_read_sect);
        advance_read_position();
        // A sector that is not delivered raises no interrupt, yet the read position has already
        // moved past it.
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

void run_queued(void) {
  const int n = s_queued.count < 0 ? 0 : s_queued.count > 16 ? 16 : s_queued.count;
  // exec_command takes its parameters from the FIFO, so the saved ones go back there first. The
  // slot is freed before the command runs.
  memcpy(s_param_fifo, s_queued.params, (size_t)n);
  s_param_count = n;
  const uint8_t cmd = s_queued.cmd;
  s_queued.active = 0;
  s_queued.count = 0;
  exec_command(cmd);
}

void acknowledge(uint8_t v) {
  const uint8_t old = s_irq_flag;
  // Writing a 1 clears that flag bit, and the top three bits are kept. INT3 acknowledged with 0x1F
  // becomes 0, but with 0x01 it leaves 2, which still blocks the queue.
  s_irq_flag = (uint8_t)(s_irq_flag & (~v | 0xE0));
  if ((old & 0x1F) && !(s_irq_flag & 0x1F)) {
    s_intc_request_latched = 0;
    present_lid_open_irq_if_ready();
  }
  if (v & 0x40) s_param_count = 0;
  if (s_pending_dataready && s_pending_present_due == 0) s_pending_present_due = now_cycle() + 500;
  // A due second response goes before the queued command, because exec_command would cancel it.
  // The queue runs only if the flag is still clear afterwards.
  process_pending();
  if (s_queued.active && s_irq_flag == 0) run_queued();
}

// With a flag still set, the command waits in a single slot for the acknowledge, and a later write
// replaces it. Its parameters are copied out so the FIFO can be filled again meanwhile.
void write_command(uint8_t cmd) {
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
