// Debug commands: CD-ROM, loading and MDEC. The CD-ROM's registers and rings, the load
// accelerations of the front end and the movie decoder. Ring dumps build one text with a
// budget; a slot whose stored sequence is not the one walked is skipped.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_cmd_handlers.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/mdec_diag.h"
#include "devices/sio.h"
#include "host/debug_host_services.h"
#include "runtime/fntrace.h"
#include "runtime/interrupts.h"

namespace {

// Frees the buffer that debug_text_alloc provided, so the text is finished after this call and
// must not be added to.
void send_and_free(DebugText* t) {
  debug_server_send_line(t->buf);
  free(t->buf);
}

// Lower-case hex of `n` bytes, stopped while fewer than 3 bytes of the text remain.
void add_hex(DebugText* t, const uint8_t* bytes, uint32_t n) {
  // A byte is written as a whole pair or not at all, so a cut string still has an even number of
  // digits. The room tested covers two digits and the terminator.
  for (uint32_t i = 0; i < n && t->len + 3 < t->cap; ++i) debug_text_add(t, "%02x", bytes[i]);
}

// Both ends are inclusive, and a negative bound leaves its side open: lo 100 with hi -1 accepts
// everything from 100 up. The sign is tested before the cast, which would otherwise turn -1 into
// the largest unsigned value.
bool in_bounds(uint32_t v, int lo, int hi) {
  return (lo < 0 || v >= (uint32_t)lo) && (hi < 0 || v <= (uint32_t)hi);
}

// The codes are ASCII letters, such as 0x43 for C in cmd and 0x44 for D in dma. Where a letter
// occurs in both cases, the lower one is the event that was held back: 0x53 is sector and 0x73 is
// sector_skip.
const char* trace_kind(uint8_t k) {
  switch (k) {
    case 0x41: return "xa_audio";
    case 0x43: return "cmd";
    case 0x44: return "dma";
    case 0x46: return "fire_irq";
    case 0x49: return "set_irq";
    case 0x4E: return "init";
    case 0x4F: return "overwrite";
    case 0x52: return "read";
    case 0x53: return "sector";
    case 0x57: return "write";
    case 0x58: return "xa_unsupported";
    case 0x61: return "xa_skip";
    case 0x66: return "irq_masked";
    case 0x73: return "sector_skip";
    default: return "unknown";
  }
}

const char* mdec_kind(uint32_t k) {
  static const char* const names[] = {"reset",        "ctrl_write",    "cmd_begin",   "cmd_done",
                                      "decode_done",  "dma_in_start",  "dma_in_end",  "dma_out_start",
                                      "dma_out_end",  "output_drained", "read_underflow"};
  // Kinds count from 1, so kind 3 is names[2], cmd_begin. Kind 0 and anything above 11 stay
  // outside the array; a new name needs this bound raised as well.
  return k >= 1 && k <= 11 ? names[k - 1] : "unknown";
}

// The MDEC code fills an array of these through mdec_debug_copy_events, so the order and width of
// the fields have to match what that function writes: one 64-bit and twelve 32-bit values, 56
// bytes.
struct MdecEvent {
  uint64_t seq;
  uint32_t frame, kind, value, command, input_count, expected, out_len, out_pos, macroblocks, blocks, result,
      underruns;
};

// Goes by way of text because json_get_int yields an int, which cannot hold every sequence number.
// Base 0 accepts decimal and 0x forms. A missing key gives the default, while text that is not a
// number gives 0.
uint64_t text_u64(const char* line, const char* key, uint64_t def) {
  char text[32];
  if (!json_get_str(line, key, text, sizeof text)) return def;
  return strtoull(text, nullptr, 0);
}

}  // namespace

// Takes one snapshot of the drive and prints it as a single object. The two read_hold counters are
// fixed zeros in the format, not fields of the snapshot.
void handle_cdrom_state(int id, const char*) {
  CdromDebugSnapshot s;
  memset(&s, 0, sizeof s);
  cdrom_debug_snapshot(&s);
  // Capped at the largest signed 32-bit value, so a reader that stores the delay in a signed int
  // never sees it turn negative: 0xFFFFFFFF is shown as 2147483647.
  const uint32_t delay = s.pending_due_in > 2147483647u ? 2147483647u : s.pending_due_in;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
      "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
      "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,"
      "\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,"
      "\"read_hold_cycles\":0,\"read_hold_events\":0,\"int1_pended\":%llu,\"int1_lost\":%llu,"
      "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
      "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
      "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%u,\"phase\":%d},"
      "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
      "\"i_stat\":\"0x%08X\"}",
      id, (unsigned long long)s.trace_seq, s.disc_present ? 1 : 0, s.index_reg, s.stat_reg, s.request_reg,
      s.irq_enable, s.irq_flag, s.mode_reg, s.param_count, s.response_read, s.response_count, s.slot_has_data,
      s.slot_read_pos, s.slot_size, s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay,
      (unsigned long long)s.pended, (unsigned long long)s.lost, s.pending_dataready,
      (unsigned long long)s.consumer_waits, (unsigned long long)s.consumer_wait_cycles,
      (unsigned long long)s.starvations, (unsigned long long)s.drops, s.filter_file, s.filter_channel, s.muted,
      s.seek_min, s.seek_sec, s.seek_sect, s.pending_cmd, s.pending_active, delay, s.pending_stage,
      s.last_sector_lba, s.last_sector_size, s.last_sector_frame, s.last_sector_mode, s.last_sector_have_raw,
      s.istat);
}

// Shows part of the last sector as hex. The slice is first copied to a buffer of its own, because
// the size of the reply depends on how many bytes the copy really gave.
void handle_cdrom_sector_dump(int id, const char* line) {
  int offset = json_get_int(line, "offset", 0);
  if (offset < 0) offset = 0;
  const uint32_t len = (uint32_t)debug_clamp(json_get_int(line, "len", 128), 1, 2340);
  uint8_t* bytes = (uint8_t*)malloc(len);
  if (!bytes) return debug_send_error(id, "oom");
  CdromLastSectorInfo info;
  memset(&info, 0, sizeof info);
  // May be less than was asked for; the len in the reply is this number, so it always describes
  // the range the hex was made from.
  const uint32_t got = cdrom_debug_copy_last_sector((uint32_t)offset, len, bytes, &info);
  DebugText t;
  // Two digits for each byte and 512 for the other fields: 2340 bytes need 5192. The text's
  // failure message is passed along in the call, so only the sector copy remains to be released
  // here.
  if (!debug_text_alloc(id, 2 * (size_t)got + 512, "oom", &t)) {
    free(bytes);
    return;
  }
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%u,\"read_pos\":%u,\"size\":%u},"
                 "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                 "\"offset\":%d,\"len\":%u,\"hex\":\"",
                 id, info.slot_has_data, info.slot_read_pos, info.slot_size, info.last_sector_lba,
                 info.last_sector_size, info.last_sector_frame, info.last_sector_mode, info.last_sector_have_raw,
                 offset, got);
  add_hex(&t, bytes, got);
  debug_text_add(&t, "\"}");
  send_and_free(&t);
  free(bytes);
}

// Walks from the newest sector to the oldest, so count limits the matches, not the records
// examined. With an lba filter the search goes on through the whole ring until enough are found.
void handle_cdrom_sector_history(int id, const char* line) {
  const int count = debug_clamp(json_get_int(line, "count", 64), 1, (int)CDROM_SECTOR_HISTORY_SIZE);
  uint32_t lba = 0;
  // The address is read as hexadecimal, and one with its top bit set counts as no filter.
  const bool filter = json_get_hex(line, "lba", &lba) && (int32_t)lba >= 0;
  CdromSectorHistoryRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_sector_history(&ring);
  // The lowest sequence number the ring can still hold; older records have been overwritten.
  const uint64_t oldest = total > CDROM_SECTOR_HISTORY_SIZE ? total - CDROM_SECTOR_HISTORY_SIZE : 0;
  // The stop mark lies 760 bytes below the end, the full allowance for an entry with its 256 hex
  // digits. For a count of 1 it is 256, so the header alone does not reach it and the one entry is
  // written.
  const size_t cap = 760 * (size_t)count + 256, stop = 760 * (size_t)count - 504;
  DebugText t;
  if (!debug_text_alloc(id, cap, "oom", &t)) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                 (unsigned long long)total, (unsigned long long)oldest);
  int emitted = 0;
  // Here s is one past the record being read, which lets an unsigned counter run down to oldest
  // without wrapping at 0. A total of 0 ends the loop at once.
  for (uint64_t s = total; s > oldest && ring && emitted < count && t.len < stop; --s) {
    const CdromSectorHistoryRecord& r = ring[(s - 1) & (CDROM_SECTOR_HISTORY_SIZE - 1)];
    if (r.seq != s - 1) continue;
    if (filter && (uint32_t)r.lba != lba) continue;
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"lba\":%d,\"size\":%u,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                   "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                   "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                   "\"bytes_len\":%u,\"hex\":\"",
                   emitted ? "," : "", (unsigned long long)r.seq, r.lba, r.size, r.frame, r.mode_reg, r.have_raw,
                   r.raw_mode, r.xa_file, r.xa_channel, r.xa_submode, r.xa_coding, r.delivered, r.decoded_xa,
                   r.not_delivered, r.bytes_kept);
    // At most 128 bytes are shown, though bytes_len gives the number kept in the record, so the
    // hex can be shorter than that field suggests.
    add_hex(&t, r.data, r.bytes_kept < 128 ? r.bytes_kept : 128);
    debug_text_add(&t, "\"}");
    ++emitted;
  }
  debug_text_add(&t, "],\"emitted\":%d}", emitted);
  send_and_free(&t);
}

void handle_cdrom_sector_history_clear(int id, const char*) {
  cdrom_debug_clear_sector_history();
  send_ok(id);
}

// Walks from the newest command back, like the sector history, with an optional range of frames.
// Records outside the range do not use up the count.
void handle_cdrom_command_history(int id, const char* line) {
  const int count = debug_clamp(json_get_int(line, "count", 128), 1, (int)CDROM_COMMAND_HISTORY_SIZE);
  const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
  CdromCommandHistoryRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_command_history(&ring);
  const uint64_t oldest = total > CDROM_COMMAND_HISTORY_SIZE ? total - CDROM_COMMAND_HISTORY_SIZE : 0;
  // Keeps 640 bytes free for each entry begun. An entry with sixteen parameters needs around 550.
  const size_t cap = 640 * (size_t)count + 256, stop = 640 * (size_t)count - 384;
  // A second mark, 96 bytes before the end of the buffer, that ends the parameter list early.
  const size_t param_stop = 640 * (size_t)count + 160;
  DebugText t;
  if (!debug_text_alloc(id, cap, "oom", &t)) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                 (unsigned long long)total, (unsigned long long)oldest);
  int emitted = 0;
  for (uint64_t s = total; s > oldest && ring && emitted < count && t.len < stop; --s) {
    const CdromCommandHistoryRecord& r = ring[(s - 1) & (CDROM_COMMAND_HISTORY_SIZE - 1)];
    if (r.seq != s - 1 || !in_bounds(r.frame, frame_lo, frame_hi)) continue;
    // The two kinds are the ASCII letters C for a command that ran and Q for one that was queued.
    const char* kind = r.kind == 0x43 ? "exec" : r.kind == 0x51 ? "queued" : "unknown";
    debug_text_add(&t, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,\"params\":[",
                   emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, kind,
                   r.cmd, r.param_count);
    // Sixteen parameters are printed at most, while param_count shows the stored number uncut.
    const uint32_t np = r.param_count < 16 ? r.param_count : 16;
    for (uint32_t i = 0; i < np && t.len < param_stop; ++i) debug_text_add(&t, "%s\"0x%02X\"", i ? "," : "", r.params[i]);
    debug_text_add(&t,
                   "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                   "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                   "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                   "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
                   r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.seek_min, r.seek_sec,
                   r.seek_sect, r.read_min, r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd,
                   r.pending_active, r.queued_cmd, r.queued_active, r.func, r.store_pc, r.istat);
    ++emitted;
  }
  debug_text_add(&t, "],\"emitted\":%d}", emitted);
  send_and_free(&t);
}

void handle_cdrom_command_history_clear(int id, const char*) {
  cdrom_debug_clear_command_history();
  send_ok(id);
}

// Unlike the two histories, this dump runs from old to new and picks its window first: only the
// newest count records are examined, and the frame range then thins them out. To find older frames
// the count has to be raised.
void handle_cdrom_trace_dump(int id, const char* line) {
  const int count = debug_clamp(json_get_int(line, "count", 256), 1, (int)CDROM_TRACE_SIZE);
  const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
  CdromTraceRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  const uint64_t oldest = total > CDROM_TRACE_SIZE ? total - CDROM_TRACE_SIZE : 0;
  // With a total of 1000 and a count of 256 the walk covers sequences 744 to 999. The comparison
  // comes first because the subtraction would wrap while total is still small.
  uint64_t from = total > (uint64_t)count ? total - (uint64_t)count : 0;
  if (from < oldest) from = oldest;
  const size_t cap = 360 * (size_t)count + 256, stop = 360 * (size_t)count - 144;
  DebugText t;
  if (!debug_text_alloc(id, cap, "oom", &t)) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                 (unsigned long long)total, (unsigned long long)oldest);
  int emitted = 0;
  for (uint64_t s = from; s < total && ring && t.len < stop; ++s) {
    const CdromTraceRecord& r = ring[s & (CDROM_TRACE_SIZE - 1)];
    if (r.seq != s || !in_bounds(r.frame, frame_lo, frame_hi)) continue;
    // The record's three general values are printed under addr, val and w for every kind of event,
    // so how to read them depends on the kind.
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                   "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
                   "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                   "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
                   "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
                   "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                   emitted ? "," : "", (unsigned long long)r.seq, trace_kind(r.kind), r.value, r.value2, r.value3,
                   r.func, r.store_pc, r.frame, r.istat, r.index_reg, r.stat_reg, r.request_reg, r.irq_enable,
                   r.irq_flag, r.mode_reg, r.param_count, r.response_read, r.response_count, r.slot_has_data,
                   r.slot_read_pos, r.slot_size, r.pending_cmd, r.pending_active, (int32_t)r.pending_due_in,
                   r.reading, r.read_cmd, (int32_t)r.read_delay);
    ++emitted;
  }
  debug_text_add(&t, "],\"emitted\":%d}", emitted);
  send_and_free(&t);
}

void handle_cdrom_trace_clear(int id, const char*) {
  cdrom_debug_clear_trace();
  send_ok(id);
}

// Sends each record as it is read and builds no text, so there is no length budget; the tail alone
// bounds the reply. The lba range applies after the tail has been taken.
void handle_cdrom_timing_dump(int id, const char* line) {
  const int tail = debug_clamp(json_get_int(line, "tail", 1024), 1, (int)CDROM_TIMING_SIZE);
  const int lba_lo = json_get_int(line, "lba_lo", -1), lba_hi = json_get_int(line, "lba_hi", -1);
  const uint64_t total = cdrom_timing_total();
  const uint64_t n = total < (uint64_t)tail ? total : (uint64_t)tail;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  int emitted = 0;
  for (uint64_t s = total - n; s < total; ++s) {
    CdromTimingRecord r;
    // A record that can no longer be fetched is left out, so the sequence numbers in the reply may
    // have gaps.
    if (!cdrom_timing_record(s, &r)) continue;
    // Compares as signed numbers, since r.lba is signed; in_bounds works on unsigned values and
    // would take a negative address for a very large one.
    if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
    // The low six bits become separate 0 or 1 fields in the order data, dma, pended, lost,
    // irq_armed, intc_seen. Flags of 0x15 set data, pended and irq_armed.
    const uint8_t f = r.flags;
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
        "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
        emitted++ ? "," : "", (unsigned long long)r.seq, r.lba, r.frame, (unsigned long long)r.due_cycle,
        (unsigned long long)r.actual_cycle, (unsigned long long)r.armed_cycle, (unsigned long long)r.exposed_cycle,
        f & 1, (f >> 1) & 1, (f >> 2) & 1, (f >> 3) & 1, (f >> 4) & 1, (f >> 5) & 1);
  }
  debug_server_send_line("]}\n");
}

void handle_cdrom_timing(int id, const char* line) {
  // The reset comes before the statistics are read, so the reply to reset 1 shows the state after
  // it. Read them with a separate call first if the old figures matter.
  if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
  char stats[2048];
  // Makes the text empty from the start, so the reply below is still valid, and without a stray
  // comma, if nothing gets written into it.
  stats[0] = 0;
  cdrom_timing_stats_json(stats, sizeof stats);
  // The statistics are the members of the reply after "ok".
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}\n", id, stats[0] ? "," : "", stats);
}

void handle_cdrom_bursts(int id, const char* line) {
  // The clamp also protects the array below, which has exactly CDROM_BURST_SIZE places.
  const int count = debug_clamp(json_get_int(line, "count", 32), 1, (int)CDROM_BURST_SIZE);
  CdromBurstRecord recs[CDROM_BURST_SIZE];
  const int n = cdrom_get_bursts(recs, count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                        cdrom_get_burst_total(), cdrom_get_instant_rate());
  for (int i = 0; i < n; ++i) {
    const CdromBurstRecord& b = recs[i];
    // Both end frames belong to the burst, hence the added 1: frames 10 to 12 count as 3.
    debug_server_send_fmt(
        "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%lld,\"sectors\":%u,\"rate\":%u,\"divisor\":%u}",
        i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
        (long long)(b.end_ms - b.start_ms), b.sectors, b.rate, b.divisor);
  }
  debug_server_send_line("]}\n");
}

void handle_cdrom_instant_rate(int id, const char* line) {
  const int n = json_get_int(line, "n", 0);
  // Zero, a negative number or no n at all leaves the rate alone and makes this a query. Larger
  // values are cut to 4096, and the reply shows the rate read back after the change.
  if (n > 0) cdrom_set_instant_rate(n > 4096 ? 4096 : n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

// No CD-ROM code counts interrupt overwrites, so the counters stay zero.
void handle_cd_overwrite(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
      "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n",
      id);
}

// Passes n on to the host, or -1 if it is missing, and reports the setting the host returns. The
// other fields come from the CD-ROM code and the function trace.
void handle_turbo_loads(int id, const char* line) {
  uint64_t frames = 0;
  const int32_t on = debug_host_turbo_loads(json_get_int(line, "n", -1), &frames);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}\n", id,
      on, cdrom_load_in_progress(), fntrace_is_game_started(), (unsigned long long)frames);
}

void handle_turbo_audio_sink(int id, const char* line) {
  int32_t active = 0;
  uint64_t dropped = 0;
  const int32_t on = debug_host_turbo_audio_sink(json_get_int(line, "n", -1), &active, &dropped);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                        on, active, (unsigned long long)dropped);
}

// Shows the newest edges from old to new. The sequence number printed is the loop's own, and an
// edge that cannot be fetched is skipped.
void handle_load_transitions(int id, const char* line) {
  const int count = debug_clamp(json_get_int(line, "count", 128), 1, (int)LOAD_TRANSITION_RING);
  const uint64_t total = load_transition_total();
  const uint64_t n = total < (uint64_t)count ? total : (uint64_t)count;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
  int emitted = 0;
  for (uint64_t s = total - n; s < total; ++s) {
    LoadTransition e;
    if (!load_transition_get(s, &e)) continue;
    debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
                          emitted++ ? "," : "", (unsigned long long)s, e.frame, e.host_ms, e.read, e.load, e.turbo,
                          e.load_run);
  }
  debug_server_send_line("]}\n");
}

// Prints the decoder's present state; trace_total is the event count that handle_mdec_trace uses
// as its upper end.
void handle_mdec_state(int id, const char*) {
  MdecDebugState s;
  memset(&s, 0, sizeof s);
  mdec_debug_get_state(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
      "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
      "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
      "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
      "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%u}",
      id, s.command, s.expected, s.received, s.out_len, s.out_pos, s.depth, s.out_signed, s.out_bit15, s.busy,
      s.pending, s.dma_in, s.dma_out, s.last_status, s.macroblocks, s.blocks, s.result, s.consumed, s.input_total,
      s.dma_in_words, s.reads, s.reads_past_end, mdec_debug_get_event_total());
}

// Selects events by a half-open range, seq_lo up to but not including seq_hi, and copies them out
// before formatting.
void handle_mdec_trace(int id, const char* line) {
  const uint32_t count = (uint32_t)debug_clamp(json_get_int(line, "count", 256), 1, 4096);
  const uint64_t total = mdec_debug_get_event_total();
  const uint64_t oldest = total > 4096 ? total - 4096 : 0;
  // Without seq_lo the range starts 256 events back, so raising count alone does not show more;
  // seq_lo has to be given too. With a total of 5000 the default start is 4744, and the earliest
  // allowed is 904.
  uint64_t lo = text_u64(line, "seq_lo", total > 256 ? total - 256 : 0);
  if (lo < oldest) lo = oldest;
  uint64_t hi = text_u64(line, "seq_hi", total);
  if (hi > total) hi = total;
  // A range that is empty or reversed gives 0, where a plain subtraction would wrap.
  uint64_t want = hi > lo ? hi - lo : 0;
  // The cut keeps the low end: from 4744 with a count of 100 the reply holds events 4744 to 4843,
  // not the newest ones.
  if (want > count) want = count;
  // Asks for at least one element because malloc may return null for a size of 0, and that would
  // be reported as lack of memory.
  MdecEvent* ev = (MdecEvent*)malloc(sizeof(MdecEvent) * (want ? want : 1));
  if (!ev) return debug_send_error(id, "oom");
  const uint32_t copied = mdec_debug_copy_events(lo, (uint32_t)want, ev, (uint32_t)want);
  DebugText t;
  if (!debug_text_alloc(id, 384 * (size_t)copied + 256, "oom", &t)) {
    free(ev);
    return;
  }
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                 id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
                 (unsigned long long)hi);
  // The order of the two tests matters: with nothing copied the unsigned limit would wrap, but i <
  // copied has already ended the loop. Otherwise writing stops 384 bytes before the end of the
  // buffer.
  for (uint32_t i = 0; i < copied && t.len < 384 * (size_t)copied - 128; ++i) {
    const MdecEvent& e = ev[i];
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":%u,\"command\":%u,\"input_count\":%u,"
                   "\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,\"blocks\":%u,"
                   "\"stop_reason\":%u,\"underruns\":%u}",
                   i ? "," : "", (unsigned long long)e.seq, e.frame, mdec_kind(e.kind), e.value, e.command,
                   e.input_count, e.expected, e.out_len, e.out_pos, e.macroblocks, e.blocks, e.result, e.underruns);
  }
  debug_text_add(&t, "],\"emitted\":%u}", copied);
  send_and_free(&t);
  free(ev);
}

void handle_mdec_trace_clear(int id, const char*) {
  mdec_debug_clear();
  send_ok(id);
}

// Gathers the movie-skip settings, the decoder's progress, the XA and interrupt counters and the
// pad buttons in one reply, so they can be compared as of one command.
void handle_fmv_state(int id, const char*) {
  uint32_t skip = 0, table = 0, movie = 0, hold = 0;
  const char* path = nullptr;
  debug_get_fmv_config(&skip, &table, &movie, &hold, &path);
  char esc[1024];
  // The path pointer starts as null and may remain so; the placeholder keeps a null away from the
  // escaper.
  json_escape(path ? path : "(null)", esc, sizeof esc);
  MdecDebugState m;
  memset(&m, 0, sizeof m);
  mdec_debug_get_state(&m);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%u,\"fmv_skip_no_xa_hold\":%u,"
      "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
      "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
      "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
      id, esc, skip, hold, table, movie, mdec_get_decode_count(), m.macroblocks, m.reads, cdrom_xa_stream_active(),
      (unsigned long long)cdrom_get_dataready_fires(), (unsigned long long)g_cdrom_deliver_count,
      sio_get_pad_buttons());
}
