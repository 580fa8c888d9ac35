// Debug commands: sound and pacing. Thin formatters over the SPU's, the audio trace's and the
// controller port's getters and the host output's statistics. Allocation failures of the SPU's and
// the audio trace's lists answer with "err"; audio_wav refuses with "error", the key of every
// other command's refusals.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_cmd_handlers.h"
#include "devices/audio_trace.h"
#include "devices/sio.h"
#include "devices/spu_diag.h"
#include "host/debug_host_services.h"

namespace {

// The text goes into the JSON unescaped, so it must hold no quotes or backslashes.
void send_err(int id, const char* text) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

// The result sizes the callers' record arrays, so it stays between 1 and max: with a max of 4096,
// a count of 0 becomes 1 and 100000 becomes 4096.
int count_key(const char* line, int def, int max) {
  return debug_clamp(json_get_int(line, "count", def), 1, max);
}

// Kinds are numbered from 1, so 1 gives KEYON and 5 gives IRQ; 0 and larger values print as a
// question mark instead of reading outside the table. The order of the names must follow the
// numbering.
const char* spu_kind(uint8_t k) {
  static const char* const names[] = {"KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
  return k >= 1 && k <= 5 ? names[k - 1] : "?";
}

// Same scheme with ten kinds, from 1 for REG to 10 for SINK_DROP.
const char* audio_kind(uint16_t k) {
  static const char* const names[] = {"REG", "RENDER",  "SKIP", "UNDERRUN", "MUTE",
                                      "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
  return k >= 1 && k <= 10 ? names[k - 1] : "?";
}

// A signed integer key read as text with its base prefix, else as an integer key.
long long wide_key(const char* line, const char* key, long long def) {
  // Long enough for a 64-bit number in decimal or in hex with its prefix.
  char text[32];
  if (json_get_str(line, key, text, sizeof text)) {
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
    const long long v = strtoll(text, &end, 0);
    // An unmoved end pointer means no digits were found, and the integer lookup gets its turn.
    // Text after the digits is ignored, so "12ab" gives 12.
    if (end != text) return v;
  }
  return json_get_int(line, key, (int)def);
}

}  // namespace

void handle_spu_status(int id, const char*) {
  SpuDebugInfo d;
  SpuGlobalState g;
  // Cleared first, so a field that a getter leaves alone prints as zero rather than stack
  // contents.
  memset(&d, 0, sizeof d);
  memset(&g, 0, sizeof g);
  spu_debug_info(&d);
  spu_get_global_state(&g);
  // One bit for each of the 24 voices, and 20 bits for addresses. The masks hold the values to the
  // six and five hex digits that the format promises.
  const uint32_t m24 = 0xFFFFFF, m20 = 0xFFFFF;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
      "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
      "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
      "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
      "\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,"
      "\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\","
      "\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
      id, d.ctrl & 0xFFFF, d.active_mask & m24, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count,
      (unsigned long long)d.render_frames, (unsigned long long)d.nonzero_frames, d.last_peak, d.peak,
      d.cd_frames, (unsigned long long)d.cd_push_frames, (unsigned long long)d.cd_overflow_frames,
      (unsigned long long)d.cd_underflow_frames, g.pmon & m24, g.non & m24, g.eon & m24, g.endx & m24,
      (unsigned)g.irq_flag, g.irq_addr & m20, (unsigned)g.reverb_on, g.reverb_mbase & m20,
      g.reverb_cur & m20, g.capture_pos & 0xFFF, (unsigned)g.noise_lfsr, g.sweep_l_mask & m24,
      g.sweep_r_mask & m24, g.sweep_main);
}

void handle_spu_voices(int id, const char*) {
  // An entry takes roughly 300 characters, so 24 of them and the header fit in about half of this.
  const size_t cap = 16384;
  char* buf = (char*)malloc(cap);
  if (!buf) {
    send_err(id, "alloc");
    return;
  }
  SpuGlobalState g;
  memset(&g, 0, sizeof g);
  spu_get_global_state(&g);
  const uint32_t m24 = 0xFFFFFF;
  DebugText t;
  debug_text_init(&t, buf, cap);
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                 "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\","
                 "\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                 id, g.ctrl, g.main_l, g.main_r, g.kon & m24, g.koff & m24, g.pmon & m24, g.non & m24,
                 g.eon & m24, g.endx & m24, g.active_mask & m24);
  for (uint32_t v = 0; v < 24; ++v) {
    // Declared and cleared inside the loop, so no voice can show values left from the one before.
    SpuVoiceState s;
    memset(&s, 0, sizeof s);
    spu_get_voice_state(v, &s);
    // Start and loop are held in units of 8 bytes and printed as byte addresses: 0x0200 comes out
    // as 0x01000. The current and repeat addresses are printed unscaled. The leading comma is left
    // out for voice 0 only, which keeps the array valid JSON.
    debug_text_add(&t,
                   "%s{\"v\":%u,\"active\":%u,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                   "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                   "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                   "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                   v ? "," : "", v, s.active, s.vol_l, s.vol_r, s.pitch, (uint32_t)s.start * 8,
                   (uint32_t)s.loop * 8, s.adsr_lo, s.adsr_hi, s.cur_addr, s.repeat_addr, s.flags,
                   (int)s.sample_idx, s.phase, s.env, (int)s.env_phase, s.vol_cur_l, s.vol_cur_r);
  }
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
  free(buf);
}

void handle_spu_ram(int id, const char* line) {
  uint32_t addr = 0;
  json_get_hex(line, "addr", &addr);
  // The length is held to 1 to 4096, which bounds both buffers below.
  const uint32_t len = (uint32_t)debug_clamp(json_get_int(line, "len", 16), 1, 4096);
  uint8_t* bytes = (uint8_t*)malloc(len);
  // Two hex digits per byte, plus 128 for the header, the closing text and the terminator. It is
  // attempted only once the first buffer exists, so the single test on text covers both failures.
  char* text = bytes ? (char*)malloc(2 * (size_t)len + 128) : nullptr;
  if (!text) {
    free(bytes);
    send_err(id, "alloc");
    return;
  }
  // 0x7FFFF is the last byte of the 512 KiB sound memory. A start beyond it is not an error: the
  // answer is ok with len 0 and an empty hex string. The len sent back is what was read, not what
  // was asked for.
  const uint32_t got = addr <= 0x7FFFF ? spu_ram_peek(addr, bytes, len) : 0;
  char* p = text;
  p += sprintf(p, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, addr, got);
  // Each sprintf returns the characters written, which leaves p on the terminator for the next
  // one. Nothing checks the space here, so the size computed above must cover this text.
  for (uint32_t i = 0; i < got; ++i) p += sprintf(p, "%02X", bytes[i]);
  strcpy(p, "\"}");
  debug_server_send_line(text);
  free(text);
  free(bytes);
}

void handle_spu_events(int id, const char* line) {
  const uint32_t count = (uint32_t)count_key(line, 256, 4096);
  SpuEvent* recs = (SpuEvent*)malloc(sizeof(SpuEvent) * count);
  // A failed record allocation gives n = 0 and then a null buf, so both failures meet in the one
  // check below.
  const uint64_t n = recs ? spu_event_get(recs, count) : 0;
  // Sized from the records received, not from the count requested. An entry needs under 200
  // characters and gets 256; the full 4096 events take 1048832 bytes.
  const size_t cap = (size_t)n * 256 + 256;
  char* buf = recs ? (char*)malloc(cap) : nullptr;
  if (!buf) {
    free(recs);
    send_err(id, "alloc");
    return;
  }
  DebugText t;
  debug_text_init(&t, buf, cap);
  // The header gives the trace's own total beside the number of events listed, so a client can see
  // when the list is only a part.
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                 (unsigned long long)spu_event_total(), (unsigned)n);
  for (uint64_t i = 0; i < n; ++i) {
    const SpuEvent& e = recs[i];
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                   "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                   i ? "," : "", (unsigned long long)e.seq, e.frame, spu_kind(e.kind), (int)e.v, e.pitch,
                   e.addr, e.adsr_lo, e.adsr_hi, e.vol_l, e.vol_r);
  }
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
  free(buf);
  free(recs);
}

void handle_spu_events_reset(int id, const char*) {
  spu_event_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_audio_stats(int id, const char*) {
  AudioTraceStats s;
  memset(&s, 0, sizeof s);
  audio_trace_get_stats(&s);
  // These starting values go into the answer wherever the host output leaves them unset.
  double fill = 0, target = 0, adjust = 0;
  uint64_t underruns = 0, overflows = 0;
  int32_t legacy = 0, host_rate = 44100;
  const int32_t active = psx_audio_out_stats(&fill, &target, &underruns, &overflows, &adjust, &legacy, &host_rate);
  // The three entries are built apart and pasted into the taps array below. Even with 20-digit
  // counters they take less than half of this buffer.
  char taps[1024];
  DebugText t;
  debug_text_init(&t, taps, sizeof taps);
  // The position is the tap's index in the trace, and so the number that audio_wav expects: 0 for
  // spu_out, 1 for cd_in, 2 for host.
  static const char* const names[] = {"spu_out", "cd_in", "host"};
  for (int i = 0; i < 3; ++i)
    debug_text_add(&t, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                   i ? "," : "", names[i], (unsigned long long)s.frames[i], (unsigned long long)s.nonzero[i],
                   (unsigned long long)s.audible[i], s.peak[i], audio_trace_tap_rate((uint32_t)i));
  // Two underrun counts appear: the outer one comes from the audio trace, the one inside "out"
  // from the host output. The correction is printed with five decimals because a value such as
  // 0.00025 would vanish at the single decimal used for the fill times.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"taps\":[%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
      "\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
      "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
      "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f}}",
      id, taps, (unsigned long long)s.pump_calls, (unsigned long long)s.pump_skips,
      (unsigned long long)s.underruns, s.queue_hiwater, s.queue_lowater, (unsigned long long)s.mutes,
      (unsigned long long)s.unmutes, (unsigned long long)s.events_total, active,
      legacy ? "legacy-push" : "bridge-pull", host_rate, fill, target, (unsigned long long)underruns,
      (unsigned long long)overflows, adjust);
}

// The tap's dump replaces the file whole, so a failed or short write leaves no file behind.
void handle_audio_wav(int id, const char* line) {
  char path[512];
  if (!json_get_str(line, "path", path, sizeof path)) {
    debug_send_error(id, "missing path");
    return;
  }
  // This must come before the dump, which is handed the path and writes the file itself.
  if (!debug_path_confined(path)) {
    debug_send_error(id, k_debug_path_error);
    return;
  }
  const int tap = json_get_int(line, "tap", 0);
  // Both keys go through wide_key, so a position too large for an int can be sent as text. Left
  // out, they pass -1 and 0 on to the dump.
  const long long start = wide_key(line, "start", -1);
  const long long count = wide_key(line, "count", 0);
  // A negative tap is turned away before the cast, which would make -1 into 4294967295; the dump
  // itself judges indexes that are too high. A negative count becomes 0 for the same reason. A
  // result of 0 frames still counts as success.
  const int64_t frames = tap < 0 ? -1
                                 : audio_trace_dump_wav((uint32_t)tap, path, (int64_t)start,
                                                        count < 0 ? 0 : (uint64_t)count);
  if (frames < 0) {
    debug_send_error(id, "dump failed (bad tap/path or empty ring)");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id,
                        tap, (long long)frames, audio_trace_tap_rate((uint32_t)tap),
                        (unsigned long long)audio_trace_tap_total((uint32_t)tap));
}

void handle_audio_events(int id, const char* line) {
  const uint32_t count = (uint32_t)count_key(line, 256, 8192);
  AudioTraceEvent* recs = (AudioTraceEvent*)malloc(sizeof(AudioTraceEvent) * count);
  const uint64_t n = recs ? audio_trace_events_get(recs, count) : 0;
  // The same layout as the SPU event list with shorter entries: 8192 events at 192 characters
  // each, plus 256 for the header and the ending, make 1573120 bytes.
  const size_t cap = (size_t)n * 192 + 256;
  char* buf = recs ? (char*)malloc(cap) : nullptr;
  if (!buf) {
    free(recs);
    send_err(id, "alloc");
    return;
  }
  DebugText t;
  debug_text_init(&t, buf, cap);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                 (unsigned long long)audio_trace_events_total(), (unsigned)n);
  for (uint64_t i = 0; i < n; ++i) {
    const AudioTraceEvent& e = recs[i];
    debug_text_add(&t, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                   i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.smp, e.frame,
                   audio_kind(e.kind), e.a, e.b);
  }
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
  free(buf);
  free(recs);
}

void handle_pace_state(int id, const char*) {
  SioPaceState p;
  memset(&p, 0, sizeof p);
  sio_get_pace_state(&p);
  // The port's state arrives as a plain array, so its order is a contract: v[0] selects the model,
  // v[7] the bus owner, and the rest are printed as numbers. A change of order there must be
  // matched here.
  const uint64_t* v = p.v;
  // Indexed by v[7], so 1 is the card and 2 the pad. The bound is tested where the name is looked
  // up, and larger values print as unknown.
  static const char* const owners[] = {"none", "card", "pad"};
  const char* model = v[0] == 1 ? "cycle_paced" : v[0] == 0 ? "access_legacy" : "unknown";
  // The casts to unsigned long long match %llu on platforms where uint64_t is a different type of
  // the same width.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
      "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
      "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
      "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
      "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
      "\"cross_device_pad_during_card\":%llu}\n",
      id, model, (unsigned long long)v[1], (int)g_sio_timing_active, (unsigned long long)v[2],
      (unsigned long long)v[3], (unsigned long long)v[4], (unsigned long long)v[5], (unsigned long long)v[6],
      v[7] <= 2 ? owners[v[7]] : "unknown", (unsigned long long)v[8], (unsigned long long)v[9],
      (unsigned long long)v[10], (unsigned long long)v[11], (unsigned long long)v[12],
      (unsigned long long)v[13], (unsigned long long)v[14], (unsigned long long)v[15]);
}
