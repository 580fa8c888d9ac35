// Debug commands: controller ports, memory cards and input; and the injected pad input they
// set, which the front end's pad sampling takes for player 1 through the getters below.
// Only the input commands change state, and that state is their own.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_input_state.h"
#include "debug/debug_server.h"
#include "debug/frame_count.h"
#include "devices/memcard.h"
#include "devices/sio.h"

// Shared by the getters, which use it up, and by the input handlers, which set it. Three sources
// live in it side by side: a route, which goes first while active; a single word, where -1 means
// none; and the stick bytes, which count only while axis_active is nonzero.
DebugInputState g_debug_input;

// Gives the pad word for one sample, 0..0xFFFF, or -1 for no injection. Reading has a side effect:
// each call uses up one frame of the running route step or of a timed word, so a second call per
// frame would make routes and presses run short. While a route runs, the single word and its frame
// count stand still.
int32_t debug_server_get_input_override(void) {
  DebugInputState& s = g_debug_input;
  if (s.route_active && s.route_index < s.route_count) {
    // Copied before the step can advance, so the last frame of a step still delivers that step's
    // buttons and not the next one's.
    const int32_t word = s.route[s.route_index].buttons;
    // A remaining count of 0 holds the step.
    if (s.route_remaining != 0 && --s.route_remaining == 0) {
      // For two steps of 2 and 1 frames, calls 1 and 2 return step 0 and call 3 returns step 1.
      // That third call moves the index to 2, equal to route_count, and ends the route, so call 4
      // falls through to the single word below.
      if (++s.route_index < s.route_count)
        s.route_remaining = s.route[s.route_index].frames;
      else
        s.route_active = 0;
    }
    return word;
  }
  // Copied first for the same reason as in the route. With a count of 2, the first call leaves 1,
  // the second leaves 0 and sets the stored word to -1, yet both return the pressed word; the
  // third returns -1.
  const int32_t word = s.override_word;
  // A frame count of 0 holds the word.
  if (word >= 0 && s.override_frames > 0 && --s.override_frames == 0) s.override_word = -1;
  return word;
}

// Returns 0 and leaves out untouched when no stick is injected, so the caller must check the
// result before using the bytes. Their order is lx, ly, rx, ry, fixed by the key table in
// apply_sticks. Unlike the pad word, reading them uses nothing up.
int debug_server_get_axis_override(uint8_t out[4]) {
  if (!g_debug_input.axis_active) return 0;
  for (int i = 0; i < 4; ++i) out[i] = g_debug_input.axis[i];
  return 1;
}

// Reduces the flag to exactly 0 or 1, so callers may compare the result directly.
int debug_server_turbo_enabled(void) {
  return g_debug_input.turbo != 0 ? 1 : 0;
}

namespace {

// The result is a JSON literal, so the format strings place it without quotes.
const char* yesno(int v) {
  return v ? "true" : "false";
}

// Reads one side of a window, "after" as well as "before". A negative value becomes 0, which keeps
// the requested centre inside the window instead of letting its two ends cross.
int before_key(const char* line, const char* key, int def) {
  const int v = json_get_int(line, key, def);
  return v < 0 ? 0 : v;
}

// Sticks of set_input and press: missing or negative keys centre their byte; the override is
// valid while at least one key holds a value.
void apply_sticks(const char* line) {
  // The order here is the layout of the axis array, which the axis getter and handle_pad_status
  // pass on unchanged; reordering it would swap sticks.
  static const char* const keys[4] = {"lx", "ly", "rx", "ry"};
  int any = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = json_get_int(line, keys[i], -1);
    // Examples: 300 is stored as 255, a missing key or -5 as 0x80, and 0 as 0. Zero is a real
    // position, which is why the test below is for 0 or more and not for nonzero.
    g_debug_input.axis[i] = v < 0 ? 0x80 : (uint8_t)(v > 255 ? 255 : v);
    if (v >= 0) any = 1;
  }
  // Assigned, not only set: a request without any usable stick key also switches off sticks left
  // by an earlier request.
  g_debug_input.axis_active = any;
}

// Appends one record as a bare object; the caller supplies the commas and the list brackets. Some
// keys differ from the field names, as legacy_countdown goes out as "irq_cd" and guest_7514 as
// "ctr".
void trace_entry(DebugText* t, const SioByteTraceRecord& r) {
  debug_text_add(t,
                 "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
                 "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,\"in_exc\":%u,"
                 "\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
                 r.seq, r.byte, r.reply, r.mc_state_before, r.mc_state_after, r.device_before, r.device_after,
                 r.ctrl, r.func, r.aborted, r.legacy_countdown, r.in_exception, r.guest_7514, r.cpu_sr,
                 r.slot0_state, r.slot1_state);
}

void send_trace_entry(const SioByteTraceRecord& r) {
  // The fields are all 32-bit numbers or narrower in print, so even the longest record stays below
  // this size.
  char buf[512];
  DebugText t;
  debug_text_init(&t, buf, sizeof buf);
  trace_entry(&t, r);
  debug_server_send_line(buf);
}

// These numbers are also what the "src" request key is compared with, so names and filter values
// must change together.
const char* irq_src(uint8_t s) {
  return s == 1 ? "card" : s == 2 ? "pad" : "unknown";
}

// The control word is masked to 16 bits so that its %04X field stays four digits wide.
void send_irq_entry(const SioIrqRecord& r) {
  debug_server_send_fmt(
      "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\","
      "\"i_stat_after\":\"0x%08X\"}",
      r.irq_seq, irq_src(r.source), r.slot, r.delay, r.byte_seq, r.mc_state, r.active_device, r.ctrl & 0xFFFF,
      r.func, r.guest_7514, r.istat_before, r.istat_after);
}

const char* txn_reason(uint8_t r) {
  static const char* const names[] = {"open",        "success",       "abort_reselect", "abort_reset",
                                      "abort_slot",  "abort_bad_cmd", "abort_other"};
  // The bound is the last index of the seven names; a code added to the log needs a name above and
  // a higher bound here.
  return r <= 6 ? names[r] : "unknown";
}

// Sends one transaction piece by piece, starting with the head that leaves the "tx" list open for
// the loop below. A live transaction is reported as "open" regardless of its reason field, because
// that field only has meaning once the transaction has closed.
void send_txn(const SioCardTxn& x, bool live) {
  debug_server_send_fmt(
      "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
      "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
      "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
      x.seq, x.slot, x.cmd, x.sector, x.byte_count, x.acked_probes, x.byte_seq_open, x.byte_seq_last,
      x.func_open, x.func_close, txn_reason(live ? 0 : x.reason), x.state_close, yesno(live));
  // The count can be larger than what the record stores. "bytes" reports the full count, while
  // both lists stop at SIO_CARD_TXN_BYTES, so a reader must not expect the list length to equal
  // "bytes".
  const uint32_t n = x.byte_count < (uint32_t)SIO_CARD_TXN_BYTES ? (uint32_t)x.byte_count : (uint32_t)SIO_CARD_TXN_BYTES;
  // The first pass sends the bytes sent, then closes "tx" and opens "rx"; the second sends the
  // replies and closes the object. Both use the same n, so entry i of one list belongs with entry
  // i of the other.
  for (int half = 0; half < 2; ++half) {
    const uint8_t* bytes = half ? x.replied : x.sent;
    for (uint32_t i = 0; i < n; ++i) {
      if (i) debug_server_send_line(",");
      debug_server_send_fmt("\"0x%02X\"", bytes[i]);
    }
    debug_server_send_line(half ? "]}" : "],\"rx\":[");
  }
}

const char* handoff_kind(uint8_t k) {
  static const char* const names[] = {"?",      "probe_abort",      "b7_set",
                                      "b7_clear", "tx",             "card_ack",
                                      "unstick", "select_flush_ack", "ack_deferred_istat7",
                                      "nest_irq_pulse", "b7_hold"};
  // The table holds eleven names, 0 to 10; code 0 and codes above the table both come out as "?".
  return k <= 10 ? names[k] : "?";
}

// Shared reply of the two window commands that have no data. byte_seq is still checked, so a
// malformed request fails here just as it does in handle_sio_irq_window. pc_keys selects whether
// the address keys are read as well.
void send_empty_window(int id, const char* line, bool pc_keys) {
  if (json_get_int(line, "byte_seq", -1) < 0) {
    debug_send_error(id, "missing byte_seq");
    return;
  }
  uint32_t unused = 0;
  if (pc_keys) {
    json_get_hex(line, "addr_lo", &unused);
    json_get_hex(line, "addr_hi", &unused);
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}\n", id,
      json_get_int(line, "byte_seq", 0));
}

}  // namespace

void handle_sio_state(int id, const char*) {
  // The counters are cast to unsigned long long because %llu demands exactly that type in a
  // variable argument list. The order of arguments must follow the order of the keys.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
      "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%llu,\"mc_acks\":%llu,\"mc_cmds\":%llu,\"mc_reads\":%llu,"
      "\"mc_read_done\":%llu,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%llu,\"mc_abort_state\":%u,"
      "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%u,\"tx_writes\":%llu,\"tx_gated\":%llu,"
      "\"last_ctrl_on_tx\":\"0x%04X\"}",
      id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
      (unsigned long long)sio_get_mc_probe_count(), (unsigned long long)sio_get_mc_ack_count(),
      (unsigned long long)sio_get_mc_cmd_count(), (unsigned long long)sio_get_mc_read_count(),
      (unsigned long long)sio_get_mc_read_done(), sio_get_mc_last_caller(),
      (unsigned long long)sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl() & 0xFFFF,
      sio_get_mc_max_state(), (unsigned long long)sio_get_tx_writes(), (unsigned long long)sio_get_tx_gated(),
      sio_get_last_ctrl_on_tx() & 0xFFFF);
}

void handle_mc_status(int id, const char*) {
  // Each text must hold an escaped path of up to 1023 characters plus the fixed keys around it;
  // enlarging the path buffer below means enlarging this one too.
  char text[2][1400];
  for (uint32_t slot = 0; slot < 2; ++slot) {
    const char* path = nullptr;
    uint8_t two[2] = {0, 0};
    int present = 0, dirty = 0;
    // The values set above are what gets reported for anything this call leaves unwritten, so they
    // have to be reset for each slot.
    memcard_debug_info(slot, &path, two, &present, &dirty);
    char esc[1024];
    json_escape(path ? path : "", esc, sizeof esc);
    char magic[3];
    // Only printable characters, 32 to 126, go into the text form. Bytes 0x4D 0x00 give "M?" as
    // magic, while magic_hex still shows 4D00.
    for (int i = 0; i < 2; ++i) magic[i] = two[i] >= 32 && two[i] <= 126 ? (char)two[i] : '?';
    magic[2] = 0;
    // The printable range includes the quote and the backslash, which would break the JSON string
    // unless escaped.
    char magic_esc[16];
    snprintf(text[slot], sizeof text[slot],
             "\"slot%u\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\"}",
             slot, yesno(present), yesno(dirty), esc, json_escape(magic, magic_esc, sizeof magic_esc), two[0],
             two[1]);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s,%s}", id, text[0], text[1]);
}

void handle_card_buffer_dump(int id, const char* line) {
  const int slot = json_get_int(line, "slot", 0);
  // A negative offset turns into a very large unsigned value, for example -1 into 4294967295, and
  // is then caught by the "bad offset" test below.
  const uint32_t offset = (uint32_t)json_get_int(line, "offset", 0);
  const int len = json_get_int(line, "len", 256);
  if (slot != 0 && slot != 1) return debug_send_error(id, "bad slot");
  if (offset > MEMCARD_BYTES) return debug_send_error(id, "bad offset");
  if (len < 1) return debug_send_error(id, "bad len");
  // Two cuts: first to the card size, then to what is left after the offset. With 16 bytes left
  // and a len of 256, want becomes 16. The subtraction cannot wrap, because offsets above
  // MEMCARD_BYTES were refused before.
  uint32_t want = (uint32_t)len < MEMCARD_BYTES ? (uint32_t)len : MEMCARD_BYTES;
  if (want > MEMCARD_BYTES - offset) want = MEMCARD_BYTES - offset;
  // malloc(0) may return null, so at least one byte is asked for; a null result then means only
  // that memory ran out.
  uint8_t* bytes = (uint8_t*)malloc(want ? want : 1);
  // Two hex digits for each byte, plus 256 for the head and the closing characters. If the first
  // allocation failed this one is skipped, and the single test below covers both, as free accepts
  // null.
  char* text = bytes ? (char*)malloc(2 * (size_t)want + 256) : nullptr;
  if (!text) {
    free(bytes);
    return debug_send_error(id, "alloc failed");
  }
  const uint32_t got = want ? memcard_debug_read_buffer((uint32_t)slot, offset, want, bytes) : 0;
  if (got == 0) {
    free(text);
    free(bytes);
    return debug_send_error(id, "slot empty or read failed");
  }
  char* p = text + sprintf(text, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%u,\"len\":%u,\"hex\":\"", id,
                           slot, offset, got);
  // Each sprintf returns the length it wrote, so p stays on the terminator and the text so far is
  // never scanned again.
  for (uint32_t i = 0; i < got; ++i) p += sprintf(p, "%02x", bytes[i]);
  strcpy(p, "\"}");
  debug_server_send_line(text);
  free(text);
  free(bytes);
}

void handle_sio_arm_audit(int id, const char*) {
  // Three devices with seven words each: card in 0 to 6, pad in 7 to 13, none in 14 to 20. The
  // loop below steps through it with 7 * d.
  uint32_t a[21];
  memset(a, 0, sizeof a);
  sio_get_card_arm_audit(a);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%u,\"by_device\":{", id,
                        sio_get_card_arm_countdown_after());
  static const char* const names[3] = {"card", "pad", "none"};
  for (int d = 0; d < 3; ++d) {
    const uint32_t* r = a + 7 * d;
    if (d) debug_server_send_line(",");
    debug_server_send_fmt(
        "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
        "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
        names[d], r[0], r[1], r[2], r[3], r[4] & 0xFFFF, r[5] & 0xFFFF, r[6] & 0xFFFF);
  }
  debug_server_send_line("}}\n");
}

void handle_sio_burst_stats(int id, const char*) {
  // The 80 bytes are ten 64-bit values. They are copied into v with memcpy because reading a byte
  // array through a uint64_t pointer would break the alignment and aliasing rules.
  uint8_t raw[80];
  memset(raw, 0, sizeof raw);
  sio_get_burst_stats(raw);
  uint64_t v[10];
  memcpy(v, raw, sizeof v);
  const char* reason = v[8] == 1 ? "idle" : v[8] == 2 ? "mode_clear" : v[8] == 3 ? "capped" : "n/a";
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
      "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
      "\"last_break_reason\":\"%s\"}\n",
      id, (unsigned long long)v[0], (unsigned long long)v[1], (unsigned long long)v[2], (unsigned long long)v[3],
      (unsigned long long)v[4], (unsigned long long)v[5], (unsigned long long)v[6], (unsigned long long)v[7],
      reason);
}

void handle_sio_trace(int id, const char* line) {
  const SioByteTraceRecord* ring = nullptr;
  uint32_t wi = 0;
  const uint32_t total = sio_get_trace(&ring, &wi);
  const uint32_t want = (uint32_t)debug_clamp(json_get_int(line, "count", 64), 1, (int)SIO_TRACE_RING);
  const uint32_t shown = total < want ? total : want;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, shown);
  // With wi as the slot to be written next, this steps back to the oldest record wanted. With a
  // ring of 8, wi 2 and 4 records, (2 - 4 + 8) % 8 is 6, so slots 6, 7, 0 and 1 are sent. Adding
  // the ring size brings the unsigned difference back from below zero.
  const uint32_t first = (wi - shown + SIO_TRACE_RING) % SIO_TRACE_RING;
  for (uint32_t i = 0; i < shown && ring; ++i) {
    if (i) debug_server_send_line(",");
    send_trace_entry(ring[(first + i) % SIO_TRACE_RING]);
  }
  debug_server_send_line("]}\n");
}

void handle_sio_trace_window(int id, const char* line) {
  const int seq = json_get_int(line, "seq", -1);
  if (seq < 0) return debug_send_error(id, "missing seq");
  const SioByteTraceRecord* ring = nullptr;
  const uint32_t total = sio_get_trace(&ring, nullptr);
  // The lowest sequence number not yet overwritten: with a ring of 8 and 20 records written, that
  // is 12, and 12 to 19 are held.
  const uint32_t oldest = total > SIO_TRACE_RING ? total - SIO_TRACE_RING : 0;
  const int64_t before = before_key(line, "before", 8), after = before_key(line, "after", 16);
  int64_t lo = (int64_t)seq - before;
  if (lo < (int64_t)oldest) lo = oldest;
  if (lo < 0) lo = 0;
  // Done in 64 bits, since seq plus after can exceed the range of int.
  int64_t hi = (int64_t)seq + after;
  // With nothing recorded this gives -1, below the smallest possible lo, so the loop does not run.
  if (hi > (int64_t)total - 1) hi = (int64_t)total - 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                        oldest, seq);
  uint32_t emitted = 0;
  for (int64_t s = lo; s <= hi && ring; ++s) {
    const SioByteTraceRecord& r = ring[(uint64_t)s % SIO_TRACE_RING];
    // A slot is found by sequence number modulo the ring size, and several numbers share it. The
    // comparison makes sure that the record there is the one asked for.
    if (r.seq != (uint32_t)s) continue;
    // The comma depends on what has been sent and not on s, because skipped records must not leave
    // a stray comma.
    if (emitted++) debug_server_send_line(",");
    send_trace_entry(r);
  }
  debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void handle_sio_irq_dump(int id, const char* line) {
  const SioIrqRecord* ring = nullptr;
  uint32_t wi = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &wi);
  const uint32_t want = (uint32_t)debug_clamp(json_get_int(line, "count", 64), 1, (int)SIO_IRQ_RING);
  const int src = json_get_int(line, "src", -1);
  const uint32_t shown = total < want ? total : want;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id,
                        total, shown, src);
  const uint32_t first = (wi - shown + SIO_IRQ_RING) % SIO_IRQ_RING;
  uint32_t emitted = 0;
  for (uint32_t i = 0; i < shown && ring; ++i) {
    const SioIrqRecord& r = ring[(first + i) % SIO_IRQ_RING];
    // Filtered records still count in "shown". If 10 of 64 records examined come from the pad, src
    // 2 gives shown 64 and emitted 10.
    if (src >= 0 && r.source != src) continue;
    if (emitted++) debug_server_send_line(",");
    send_irq_entry(r);
  }
  debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void handle_sio_irq_window(int id, const char* line) {
  const int byte_seq = json_get_int(line, "byte_seq", -1);
  if (byte_seq < 0) return debug_send_error(id, "missing byte_seq");
  const int64_t before = before_key(line, "before", 8), after = before_key(line, "after", 16);
  const int src = json_get_int(line, "src", -1);
  const SioIrqRecord* ring = nullptr;
  uint32_t wi = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &wi);
  // All held records are examined, as the ring is ordered by interrupt and a byte_seq cannot be
  // turned into a slot.
  const uint32_t avail = total < SIO_IRQ_RING ? total : SIO_IRQ_RING;
  // When the window reaches back to 0 or beyond, it has no lower bound: byte_seq 5 with before 8
  // accepts everything up to the upper end. Byte_seq 100 gives 92.
  const int64_t lo = before >= byte_seq ? INT64_MIN : (int64_t)byte_seq - before;
  const int64_t hi = (int64_t)byte_seq + after;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", id,
      total, avail, byte_seq, src);
  uint32_t emitted = 0;
  const uint32_t first = (wi - avail + SIO_IRQ_RING) % SIO_IRQ_RING;
  for (uint32_t i = 0; i < avail && ring; ++i) {
    const SioIrqRecord& r = ring[(first + i) % SIO_IRQ_RING];
    if ((int64_t)r.byte_seq < lo || (int64_t)r.byte_seq > hi) continue;
    if (src >= 0 && r.source != src) continue;
    if (emitted++) debug_server_send_line(",");
    send_irq_entry(r);
  }
  debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void handle_card_txn_dump(int id, const char* line) {
  const uint32_t want = (uint32_t)debug_clamp(json_get_int(line, "count", 16), 1, (int)SIO_CARD_TXN_LOG);
  const int slot = json_get_int(line, "slot", -1);
  const SioCardTxn* log = nullptr;
  uint32_t wi = 0;
  int open = 0;
  const uint32_t closed = sio_get_card_txns(&log, &wi, &open);
  // Null when no transaction is in progress; the reply's "open" field is taken from this pointer.
  const SioCardTxn* live = sio_get_card_txn_live();
  const uint32_t looked = closed < want ? closed : want;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,\"entries\":[", id,
      closed, yesno(live != nullptr), slot, looked);
  uint32_t emitted = 0;
  const uint32_t first = (wi - looked + SIO_CARD_TXN_LOG) % SIO_CARD_TXN_LOG;
  for (uint32_t i = 0; i < looked && log; ++i) {
    const SioCardTxn& x = log[(first + i) % SIO_CARD_TXN_LOG];
    if (slot >= 0 && x.slot != slot) continue;
    if (emitted++) debug_server_send_line(",");
    send_txn(x, false);
  }
  // The live transaction is not in the log and is not part of "count". With 3 closed ones and no
  // filter, the reply says count 3 and emitted 4.
  if (live && (slot < 0 || live->slot == slot)) {
    if (emitted++) debug_server_send_line(",");
    send_txn(*live, true);
  }
  debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void handle_card_handoff(int id, const char* line) {
  const int want = json_get_int(line, "count", 64);
  uint32_t wi = 0, written = 0;
  const SioCardHandoffEntry* ring = sio_get_card_handoff(&wi, &written);
  // The capacity is the divisor of the modulo below, so a reported 0 is replaced by the
  // compile-time size.
  const uint32_t cap = sio_card_handoff_cap() ? sio_card_handoff_cap() : SIO_CARD_HANDOFF_RING;
  // Signed and 64 bits wide, so that a negative count stays negative through the comparisons with
  // the unsigned limits and then becomes 0.
  int64_t n = want;
  if (n > (int64_t)written) n = written;
  if (n > (int64_t)cap) n = cap;
  if (n < 0 || !ring) n = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%lld,\"entries\":[", id,
                        sio_card_handoff_armed() ? 1 : 0, written, (long long)n);
  const uint32_t first = (uint32_t)((wi - (uint32_t)n + cap) % cap);
  for (int64_t i = 0; i < n; ++i) {
    const SioCardHandoffEntry& e = ring[(first + (uint32_t)i) % cap];
    if (i) debug_server_send_line(",");
    debug_server_send_fmt(
        "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"a6c10\":\"0x%08X\",\"b4e30\":\"0x%08X\",\"b4e38\":\"0x%08X\",\"cyc\":%llu}",
        handoff_kind(e.kind), e.byte, e.imask & 0x7FF, e.store_pc, e.func, e.w1, e.w2, e.w3,
        (unsigned long long)e.cycle);
  }
  debug_server_send_line("]}\n");
}

// ---- Traces this port does not keep: the keys are read, the lists are empty ----

void handle_sio_pc_trace(int id, const char* line) {
  // Receives the parsed addresses, which nothing uses.
  uint32_t unused = 0;
  json_get_int(line, "count", 0);
  json_get_hex(line, "addr_lo", &unused);
  json_get_hex(line, "addr_hi", &unused);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
  debug_server_send_line("]}\n");
}

void handle_sio_pc_window(int id, const char* line) {
  send_empty_window(id, line, true);
}

void handle_sio_ctrl_reg_trace(int id, const char* line) {
  json_get_int(line, "count", 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
  debug_server_send_line("]}\n");
}

void handle_sio_ctrl_reg_window(int id, const char* line) {
  send_empty_window(id, line, false);
}

void handle_sio_ctrl_reg_clear(int id, const char*) {
  send_ok(id);
}

void handle_card_trace_dump(int id, const char* line) {
  int count = json_get_int(line, "count", 200);
  if (count > 65536) count = 65536;
  char probe[32];
  // Only the presence of a key matters. The text read is discarded, and the second key is looked
  // up only if the first is absent.
  const int filtered = json_get_str(line, "addr_lo", probe, sizeof probe) ||
                       json_get_str(line, "addr_hi", probe, sizeof probe);
  // 2u << 20 is 2 MiB; the snprintf below must be given the same size.
  char* buf = (char*)malloc(2u << 20);
  if (!buf) return debug_send_error(id, "oom");
  snprintf(buf, 2u << 20, "{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id,
           count, filtered ? 1 : 0);
  debug_server_send_line(buf);
  free(buf);
}

void handle_card_mgr_trace(int id, const char* line) {
  json_get_int(line, "count", 0);
  json_get_int(line, "newest", 0);
  json_get_int(line, "before", 0);
  char* buf = (char*)malloc(256);
  if (!buf) return debug_send_error(id, "oom");
  snprintf(buf, 256, "{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", id);
  debug_server_send_line(buf);
  free(buf);
}

void handle_card_mgr_clear(int id, const char*) {
  send_ok(id);
}

// ---- Pads and injected input ----

void handle_pad_status(int id, const char*) {
  char slots[2][256];
  for (int p = 0; p < 2; ++p) {
    uint8_t st[4] = {0, 0, 0, 0};
    sio_get_pad_sticks(p, st);
    snprintf(slots[p], sizeof slots[p],
             "\"slot%d\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"sticks\":[%u,%u,%u,%u]}", p,
             sio_get_pad_buttons_slot(p), yesno(sio_get_pad_connected(p)), yesno(sio_get_pad_analog(p)), st[0],
             st[1], st[2], st[3]);
  }
  // Read directly and not through debug_server_get_input_override, which would use up a frame of a
  // press or route with every status request.
  const DebugInputState& s = g_debug_input;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",%s,%s,\"override\":%d,\"override_frames\":%d,"
      "\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s}\n",
      id, sio_get_pad_buttons(), slots[0], slots[1], s.override_word, s.override_frames, s.axis[0], s.axis[1],
      s.axis[2], s.axis[3], yesno(s.axis_active));
}

void handle_set_input(int id, const char* line) {
  uint32_t buttons = 0;
  if (!json_get_hex(line, "buttons", &buttons)) return debug_send_error(id, "missing buttons");
  // Refused, not masked. The check also keeps the cast below from producing a negative number,
  // which the getter would take as no injected word.
  if (buttons > 0xFFFF) return debug_send_error(id, "buttons must be a 16-bit pad word");
  g_debug_input.override_word = (int32_t)buttons;
  // Also cancels the countdown of an earlier press, which would otherwise end this word too.
  g_debug_input.override_frames = 0;
  apply_sticks(line);
  send_ok(id);
}

// A word above 0xFFFF is refused: the pad-word getter promises 0..0xFFFF or -1.
void handle_press(int id, const char* line) {
  const int buttons = json_get_int(line, "buttons", -1);
  if (buttons < 0) return debug_send_error(id, "missing buttons");
  if (buttons > 0xFFFF) return debug_send_error(id, "buttons must be a 16-bit pad word");
  g_debug_input.override_word = buttons;
  // Stored unchecked: the getter counts down only values above 0, so a negative count holds the
  // word just as 0 does.
  g_debug_input.override_frames = json_get_int(line, "frames", 2);
  apply_sticks(line);
  send_ok(id);
}

void handle_clear_input(int id, const char*) {
  DebugInputState& s = g_debug_input;
  s.route_active = 0;
  s.route_index = 0;
  s.route_remaining = 0;
  // -1 is the "no word" mark; 0 would be a valid pad word and would keep overriding the real pad.
  s.override_word = -1;
  s.override_frames = 0;
  s.axis_active = 0;
  for (uint8_t& a : s.axis) a = 0x80;
  send_ok(id);
}

void handle_input_route_clear(int id, const char*) {
  DebugInputState& s = g_debug_input;
  s.route_active = 0;
  // The steps themselves are not erased. With the count at 0 the next append writes over step 0.
  s.route_count = 0;
  s.route_index = 0;
  s.route_remaining = 0;
  send_ok(id);
}

void handle_input_route_append(int id, const char* line) {
  DebugInputState& s = g_debug_input;
  const int frames = json_get_int(line, "frames", -1);
  const int buttons = json_get_int(line, "buttons", -1);
  // Tested before the step's values, so during a route every append gets this error. It keeps the
  // steps fixed while the getter walks through them.
  if (s.route_active) return debug_send_error(id, "input route is active");
  if (frames < 1) return debug_send_error(id, "frames must be positive");
  if (buttons < 0 || buttons > 0xFFFF) return debug_send_error(id, "buttons must be a 16-bit pad word");
  if (s.route_count >= DEBUG_INPUT_ROUTE_STEPS) return debug_send_error(id, "input route is full");
  s.route[s.route_count].frames = frames;
  // The cast loses nothing because the range was checked above, and the getter can therefore rely
  // on every step holding a valid word.
  s.route[s.route_count].buttons = (uint16_t)buttons;
  ++s.route_count;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s.route_count);
}

void handle_input_route_start(int id, const char*) {
  DebugInputState& s = g_debug_input;
  if (s.route_count == 0) return debug_send_error(id, "input route is empty");
  // Cleared so that the getter returns -1 once the route has ended, instead of falling back to a
  // word from before it. Sticks are dropped as well, since steps carry buttons only.
  s.override_word = -1;
  s.override_frames = 0;
  s.axis_active = 0;
  s.route_index = 0;
  // At least 1, because append refuses smaller values. This matters: the getter treats a remaining
  // count of 0 as a step held without end.
  s.route_remaining = s.route[0].frames;
  s.route_active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, s.route_count,
                        (unsigned long long)s_frame_count);
}

void handle_input_route_stop(int id, const char*) {
  // The index is left alone so that the status command can show where the route was halted.
  g_debug_input.route_active = 0;
  g_debug_input.route_remaining = 0;
  send_ok(id);
}

void handle_input_route_status(int id, const char*) {
  const DebugInputState& s = g_debug_input;
  // "remaining" counts the frames left in the current step, not in the whole route.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%d}\n", id,
                        yesno(s.route_active), s.route_count, s.route_index, s.route_remaining);
}

void handle_turbo(int id, const char* line) {
  int v = json_get_int(line, "enabled", -1);
  // The second key is tried only if the first is absent or negative, so "enabled":0 is final and
  // switches turbo off even when "on" is 1.
  if (v < 0) v = json_get_int(line, "on", -1);
  if (v < 0) return debug_send_error(id, "missing enabled");
  g_debug_input.turbo = v != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_debug_input.turbo);
}

void handle_turbo_state(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_debug_input.turbo);
}
