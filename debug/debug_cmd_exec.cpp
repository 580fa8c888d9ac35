// Debug commands: execution control, registers and memory. There is no pause: the emulation
// never stops for a command, and the four commands that would stop or step it refuse.
//
// Memory is read directly (debug_guest_read): a debug read must not change the machine it
// looks at, so a range that touches the device registers is refused rather than read through
// the devices' read handlers. write_ram is a guest store through the bus, hooks and all.
#include <stdlib.h>
#include <string.h>

#include "config/game_options.h"
#include "debug/crash_trace.h"
#include "debug/debug_cmd_handlers.h"
#include "debug/debug_exec_state.h"
#include "debug/debug_server_state.h"
#include "debug/frame_count.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "mods/text_xlate.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/load_accel.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/traps.h"

// Answers debug commands about the processor, memory, watchpoints and run counters. A handler gets
// the request id and the raw request line, pulls its keys out with the json_get helpers, clamps
// numbers into range and answers under the same id. Larger replies are built in a text buffer
// first, while the cycle watch dump goes out in pieces. The watch table, the freeze frame and the
// cycle watch variables outlive a command, so one command sets them and a later one reports or
// clears them. debug_cmd_exec_start empties the watch table and leaves the other state alone.
Watchpoint s_watchpoints[DEBUG_WATCHPOINTS];
// Zero means no freeze is set, so frame 0 can't itself be a freeze frame. handle_capture_freeze
// writes it.
uint32_t g_capture_freeze_frame = 0;

namespace {

// 2 MiB, the size of the console's main RAM, so one read_ram can fetch the whole of it. Two hex
// digits per byte make that reply about 4 MiB of text.
constexpr int k_read_ram_max = 2097152;
constexpr int k_mem_words_max = 256;
// Ties the largest hit limit a request can set to the number of ring slots. The cast is there
// because debug_clamp is used with int bounds here.
constexpr int k_cyc_watch_max = (int)DEBUG_CYC_WATCH_RING_SIZE;

// Shared by arming and clearing. The armed flag drops before the ring is wiped. The anchor, the
// end, the hit limit and the last address and cycle pair are left to the caller.
void cyc_watch_disarm_and_empty(void) {
  s_cyc_watch_armed = 0;
  s_cyc_watch_hits = 0;
  s_cyc_watch_in_region = 0;
  s_cyc_watch_region_start = 0;
  memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
}

}  // namespace

void debug_cmd_exec_start(void) {
  // A zeroed entry has active 0, which is what handle_watch takes for a free slot.
  memset(s_watchpoints, 0, sizeof s_watchpoints);
}

// ---- Liveness and the end of the run ----

void handle_ping(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":"
      "%d}",
      id, (unsigned long long)s_frame_count, (unsigned long long)s_unknown_seq,
      (int)s_unknown_unique_count);
}

// The reply goes out first; the process then ends the way a Ctrl+C ends it: the front end's next
// safe point runs the ordered shut-down (which stops this server after the reply is sent) and
// exits with status 0, or 1 when a fatal stop came first.
void handle_quit(int id, const char*) {
  send_ok(id);
  // The origin is recorded before the stop is requested, so it is already in place when the front
  // end acts on the request.
  psx_crash_trace_set_exit_origin("tcp_quit");
  psx_stop_request(PSX_STOP_DEBUG_QUIT);
}

void handle_pause(int id, const char*) {
  debug_send_error(id,
                   "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
                   "gpu_frame_dump, etc.) instead of synthesizing a snapshot");
}

void handle_continue(int id, const char*) {
  debug_send_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void handle_step(int id, const char*) {
  debug_send_error(id,
                   "step is removed; query a ring buffer over the window of interest instead of "
                   "advancing N frames synchronously");
}

void handle_run_to_frame(int id, const char*) {
  debug_send_error(id,
                   "run_to_frame is removed; use frame_range / read_frame_ram against the live "
                   "frame ring buffer instead");
}

// ---- Registers ----

void handle_get_registers(int id, const char*) {
  // The processor pointer can be null, and the register reads below would then crash.
  if (!s_cpu) {
    debug_send_error(id, "no cpu");
    return;
  }
  // Ample for the fixed shape of this reply: 32 registers at 13 characters each, counting quotes
  // and comma, take 416 bytes, and the other fields add a few hundred.
  char buf[4096];
  DebugText t;
  debug_text_init(&t, buf, sizeof buf);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id,
                 (unsigned long long)s_frame_count);
  for (int i = 0; i < 32; ++i) debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", s_cpu->gpr[i]);
  // Coprocessor 0 registers 12, 13 and 14 are the MIPS status, cause and exception return address.
  // i_stat and i_mask are globals of the interrupt controller, not fields of the processor state.
  debug_text_add(&t,
                 "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":"
                 "\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                 "\"pc\":\"0x%08X\"}",
                 s_cpu->hi, s_cpu->lo, s_cpu->cop0[12], s_cpu->cop0[13], s_cpu->cop0[14], i_stat,
                 i_mask, s_cpu->pc);
  debug_server_send_line(buf);
}

// ---- Memory ----

// read_ram and dump_ram.
void handle_read_ram(int id, const char* line) {
  uint32_t addr = 0;
  if (!json_get_hex(line, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  // An absent len reads one byte, zero or a negative len becomes 1, and a larger one is cut to 2
  // MiB without an error. The reply carries the length really used, so a client can tell.
  const int len = debug_clamp(json_get_int(line, "len", 1), 1, k_read_ram_max);
  // Two characters per byte, plus 256 for the JSON around them and the terminator. A len of 16
  // gives 288.
  const size_t cap = 2 * (size_t)len + 256;
  uint8_t* bytes = (uint8_t*)malloc((size_t)len);
  char* out = (char*)malloc(cap);
  // Either allocation may be the one that failed. Freeing a null pointer does nothing, so both can
  // be freed without asking which.
  if (!bytes || !out) {
    free(bytes);
    free(out);
    debug_send_error(id, "alloc failed");
    return;
  }
  // When the read is refused, this handler sends nothing itself and falls through to the two
  // frees.
  if (debug_guest_read(id, addr, bytes, (uint32_t)len)) {
    static const char k_hex[] = "0123456789abcdef";
    int n = snprintf(out, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"",
                     id, addr, len);
    // Here n is the write position, already past the JSON head, and moves on by two per byte. The
    // high half goes first, so the byte 0x3F becomes "3f". These digits are lower case, while the
    // address in the head is upper case.
    for (int i = 0; i < len; ++i) {
      out[n++] = k_hex[bytes[i] >> 4];
      out[n++] = k_hex[bytes[i] & 15];
    }
    // Three bytes: the closing quote, the closing brace and the terminator that the send below
    // relies on.
    memcpy(out + n, "\"}", 3);
    debug_server_send_line(out);
  }
  free(bytes);
  free(out);
}

void handle_write_ram(int id, const char* line) {
  uint32_t addr = 0, val = 0;
  if (!json_get_hex(line, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  if (!json_get_hex(line, "val", &val)) {
    debug_send_error(id, "missing val");
    return;
  }
  // One byte is stored whatever the width of val: 0x1234 stores 0x34. To write a word a client
  // sends four commands, and the guest may run between them.
  psx_write_byte(addr, val & 0xFFu);
  send_ok(id);
}

void handle_mem_words(int id, const char* line) {
  uint32_t addr = 0;
  if (!json_get_hex(line, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  // count is in words, not bytes, and defaults to 16. The upper bound of 256 also keeps the read
  // within the stack array below.
  const int count = debug_clamp(json_get_int(line, "count", 16), 1, k_mem_words_max);
  uint8_t bytes[4 * k_mem_words_max];
  // A refused range ends the command here, before anything is allocated, so there is nothing to
  // free.
  if (!debug_guest_read(id, addr, bytes, 4 * (uint32_t)count)) return;
  // One word takes at most 13 characters, so 32 per word leaves slack. At 256 words the buffer is
  // 8448 bytes and the words fill about 3328, so the length test in the loop is a backstop that a
  // normal reply doesn't reach.
  const size_t cap = (size_t)count * 32 + 256;
  DebugText t;
  char* buf = debug_text_alloc(id, cap, "oom", &t);
  if (!buf) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
  for (int i = 0; i < count && t.len < cap - 32; ++i) {
    const uint8_t* b = bytes + 4 * i;
    // Builds the word from its bytes in the guest's little-endian order, so the result doesn't
    // depend on the host: 78 56 34 12 gives 0x12345678. The casts keep the shifts unsigned, since
    // a top byte of 0x80 or more shifted by 24 wouldn't fit a signed int.
    const uint32_t w = b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", w);
  }
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
  free(buf);
}

// ---- Watchpoints: a table of addresses and the byte each held when it was set ----

void handle_watch(int id, const char* line) {
  uint32_t addr = 0;
  if (!json_get_hex(line, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  // Takes the lowest free slot without looking for the address in the table, so watching the same
  // address twice uses two slots, and one unwatch then releases the first of them.
  int slot = 0;
  while (slot < (int)DEBUG_WATCHPOINTS && s_watchpoints[slot].active) ++slot;
  // The 8 in the message is plain text and doesn't follow DEBUG_WATCHPOINTS if that constant
  // changes.
  if (slot == (int)DEBUG_WATCHPOINTS) {
    debug_send_error(id, "all watchpoint slots full (max 8)");
    return;
  }
  uint8_t value = 0;
  // The byte is read before the slot is written, so a refused address leaves the table as it was.
  if (!debug_guest_read(id, addr, &value, 1)) return;
  s_watchpoints[slot] = Watchpoint{addr, value, 1};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_unwatch(int id, const char* line) {
  uint32_t addr = 0;
  if (!json_get_hex(line, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  for (Watchpoint& w : s_watchpoints) {
    // The address is compared as given, with no segment bits masked off. A watch set at 0x80010000
    // isn't found by asking for 0x00010000, although both name the same RAM.
    if (w.active && w.addr == addr) {
      w.active = 0;  // the address and the byte stay
      send_ok(id);
      return;
    }
  }
  debug_send_error(id, "watchpoint not found");
}

// ---- Cycle watch (recorded by debug_server_dirty_break_maybe_pause) ----

void handle_cyc_watch(int id, const char* line) {
  // end is optional, and its zero default means a watch on the single address pc rather than on a
  // region.
  uint32_t pc = 0, end = 0;
  if (!json_get_hex(line, "pc", &pc)) {
    debug_send_error(id, "cyc_watch requires pc");
    return;
  }
  const int n = debug_clamp(json_get_int(line, "n", 16), 1, k_cyc_watch_max);
  json_get_hex(line, "end", &end);
  // The old watch is disarmed before its settings change and the armed flag is set last, after the
  // new ones are complete. Keep that order, so that an armed watch has a matching anchor, end and
  // limit.
  cyc_watch_disarm_and_empty();
  s_cyc_watch_anchor_raw = pc;
  // Dropping the top three bits turns a cached or uncached MIPS address into the physical one:
  // 0x80010000 and 0xA0010000 both become 0x00010000. The raw form is kept for the replies.
  s_cyc_watch_anchor_phys = pc & 0x1FFFFFFFu;
  s_cyc_watch_end_raw = end;
  s_cyc_watch_end_phys = end & 0x1FFFFFFFu;
  s_cyc_watch_max_hits = (uint32_t)n;
  // No masked address can equal 0xFFFFFFFF, since the mask leaves at most 0x1FFFFFFF. The pair
  // therefore starts out matching no real address.
  s_cyc_watch_last_phys = 0xFFFFFFFFu;
  s_cyc_watch_last_cycle = ~0ull;
  s_cyc_watch_armed = 1;
  // region is taken from the masked end, so an end of 0x80000000, which masks to 0, reports 0 just
  // like an absent one.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
      "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
      id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
      s_cyc_watch_end_phys, s_cyc_watch_end_phys ? 1 : 0, s_cyc_watch_max_hits);
}

// Sends the head, then one piece per hit, then the closing brackets, so it needs no buffer sized
// for the ring. Its region field is the current inside-the-region flag, whereas in the reply of
// handle_cyc_watch the same key says whether an end was given.
void handle_cyc_watch_dump(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
      "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,"
      "\"entries\":[",
      id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
      s_cyc_watch_end_phys, s_cyc_watch_in_region ? 1 : 0, s_cyc_watch_armed ? 1 : 0,
      s_cyc_watch_max_hits, s_cyc_watch_hits);
  // The hit count is capped at the ring size so that the loop can't index past the array. Entries
  // go out from slot 0 upwards.
  const uint32_t n =
      s_cyc_watch_hits < DEBUG_CYC_WATCH_RING_SIZE ? s_cyc_watch_hits : DEBUG_CYC_WATCH_RING_SIZE;
  for (uint32_t i = 0; i < n; ++i) {
    const CycWatchHit& h = s_cyc_watch_ring[i];
    debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "",
                          h.hit_index, h.pc, (unsigned long long)h.cycles);
  }
  debug_server_send_line("]}");
}

// The maximum and the last (address, cycle) pair keep their values.
void handle_cyc_watch_clear(int id, const char*) {
  cyc_watch_disarm_and_empty();
  // The addresses are zeroed after the disarm above, so an armed watch isn't left with address 0
  // as its anchor.
  s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = 0;
  s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
  send_ok(id);
}

// ---- Freeze frame ----

void handle_capture_freeze(int id, const char* line) {
  const int frame = json_get_int(line, "frame", -1);
  // Without a frame key the -1 default leaves the setting alone, so the command is also a query.
  // Sending 0 removes the freeze.
  if (frame >= 0) g_capture_freeze_frame = (uint32_t)frame;
  const uint32_t cur = (uint32_t)s_frame_count;
  // Frozen once a freeze frame is set and the count has reached it.
  const int frozen = g_capture_freeze_frame - 1u < cur ? 1 : 0;
  // Subtracting one as unsigned folds both conditions of frozen into one compare. A freeze frame
  // of 100 gives 99, which is below the count from frame 100 on. A freeze frame of 0 wraps to
  // 0xFFFFFFFF, which no 32-bit count exceeds, so the result is 0.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
      g_capture_freeze_frame, cur, frozen);
}

// ---- Load-time accelerations ----

void handle_vsync_query_hle(int id, const char* line) {
  const int enable = json_get_int(line, "enable", -1);
  const int horizon = json_get_int(line, "horizon", -1);
  const int extra = json_get_int(line, "extra", -1);
  // The unsigned cast lets exactly 0 and 1 through: the -1 of an absent key becomes a huge number
  // and fails like 2 does. The three switches can thus be set separately, and a request with no
  // keys just reads the statistics.
  if ((unsigned)enable < 2) psx_vsync_query_hle_set_enabled(enable);
  if ((unsigned)horizon < 2) psx_vsync_query_hle_set_horizon_enabled(horizon);
  if ((unsigned)extra < 2) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
  char stats[512] = "";
  // Fetched after the switches are applied, so the reply shows the state this request left. The
  // text is a list of members without outer braces, spliced into the reply object.
  psx_vsync_query_hle_stats_json(stats, sizeof stats);
  // A program without the run-time code services has no statistics to place after "ok".
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

void handle_warm_cd_route(int id, const char* line) {
  const int enable = json_get_int(line, "enable", -1);
  // As in handle_vsync_query_hle, a value other than 0 or 1 changes nothing and the statistics are
  // still sent.
  if ((unsigned)enable < 2) cdrom_warm_route_set_enabled(enable);
  char stats[512] = "";
  cdrom_warm_route_stats_json(stats, sizeof stats);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void handle_idle_skip(int id, const char* line) {
  const int enable = json_get_int(line, "enable", -1);
  // Writes the flag directly; the counters are reported and not reset, so a client measures an
  // interval by subtracting two replies.
  if ((unsigned)enable < 2) g_idle_skip_enabled = enable;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":"
      "\"0x%08X\",\"last_quantum\":%u}",
      id, (int)g_idle_skip_enabled, (unsigned long long)g_idle_skip_count,
      (unsigned long long)g_idle_skip_cycles, g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

// ---- Reports of other rooms ----

void handle_xlate(int id, const char* line) {
  // The glyph and captured-string lists can run to a megabyte; kept static so a report never
  // fails for want of memory.
  static char s_report[1048576];
  char sub[32];
  if (!json_get_str(line, "sub", sub, sizeof sub)) strcpy(sub, "stats");
  // The buffer is shared by successive calls and overwritten by the next one, so the report must
  // be sent before this handler returns.
  int n = text_xlate_debug_json(sub, s_report, (int32_t)sizeof s_report);
  if (n < 1) n = 0;
  // Holds the terminator inside the buffer should the reported length reach or pass its size.
  if (n > (int)sizeof s_report - 1) n = (int)sizeof s_report - 1;
  s_report[n] = 0;
  // Without translation tables there is no report; the reply stays one JSON object.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, n ? s_report : "{}");
}

void handle_game_options(int id, const char*) {
  char go[3072] = "";
  // The length decides only whether there is a report. The text itself is sent up to its
  // terminator, and an empty one is replaced by {} to keep the reply valid JSON.
  const int n = game_options_debug_json(go, (int)sizeof go);
  if (n <= 0) go[0] = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, go[0] ? go : "{}");
}

void handle_kernel_bless(int id, const char*) {
  // Zeroed first, so a counter the call doesn't fill in reads as 0. Two reply keys differ from
  // their fields: entries is body_count and clean is verified.
  PsxKernelBlessStats k = {};
  psx_kernel_bless_stats(&k);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":"
      "%llu,\"verifies\":%llu,\"invalidations\":%llu}",
      id, (unsigned long long)k.body_count, (unsigned long long)k.verified,
      (unsigned long long)k.mismatched, (unsigned long long)k.native_hits,
      (unsigned long long)k.verifies, (unsigned long long)k.invalidations);
}

// ---- Freeze report: the counters a hang is first read from, as one object ----

void handle_freeze_check(int id, const char* line) {
  const int window = debug_clamp(json_get_int(line, "window", 256), 1, 65536);
  uint64_t checks = 0, exc_entries = 0, reentry_blocks = 0;
  uint32_t dispatches = 0, in_exc = 0, cooldown = 0;
  // The outputs were preset to zero above, so the report holds no stray stack values if one of
  // them is left unwritten.
  psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &exc_entries, &reentry_blocks);
  int32_t sio_pending = 0, sio_countdown = 0;
  uint16_t sio_stat = 0, sio_ctrl = 0;
  int card_active = 0;
  sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);

  char buf[8192];
  DebugText t;
  // The report is appended to one buffer in pieces. Each piece but the last ends in a comma and
  // the last closes the object, so a new piece belongs before the nestgate one and needs its own
  // trailing comma.
  debug_text_init(&t, buf, sizeof buf);
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",",
                 id, g_debug_current_func_addr, g_debug_last_store_pc);
  debug_text_add(&t,
                 "\"total_checks\":%llu,\"dispatch_count\":%u,\"in_exception\":%d,"
                 "\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
                 "\"exception_reentry_blocks\":%llu,",
                 (unsigned long long)checks, dispatches, (int)in_exc, (int)cooldown,
                 (unsigned long long)exc_entries, (unsigned long long)reentry_blocks);
  debug_text_add(&t,
                 "\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
                 "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\","
                 "\"i_mask\":\"0x%08X\",",
                 (int)sio_pending, (int)sio_countdown, sio_stat, sio_ctrl, card_active, i_stat,
                 i_mask);
  // The interpreter keeps no count of asynchronous-return sets, so async_rfe_set stays 0.
  debug_text_add(
      &t,
      "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\","
      "\"async_rfe_set\":0,\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,"
      "\"reach_traps\":%llu,\"reach_async\":\"0x%08X\",\"dirty_ram_blocks\":%llu,"
      "\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,",
      g_async_rfe_resume_pc, g_dirty_safe_resume_pc, (unsigned long long)g_async_rfe_fire_count,
      (unsigned long long)g_sentinel_reach_dirty, (unsigned long long)g_sentinel_reach_traps,
      g_sentinel_reach_async, (unsigned long long)g_dirty_ram_blocks_run,
      (unsigned long long)g_dirty_ram_insns_run, (unsigned long long)g_dirty_ram_aborts,
      (unsigned long long)g_dirty_ram_guard_yields);
  debug_text_add(&t,
                 "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\","
                 "\"slice_first_pc\":\"0x%08X\",\"slice_first_insn\":\"0x%08X\","
                 "\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_imask\":"
                 "\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,",
                 (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                 g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
                 (uint32_t)g_slice_last_committed, g_slice_last_istat, g_slice_last_imask,
                 g_slice_last_sr, g_slice_entry_deliverable);
  // The ring call gets two null pointers because just its return value, the total, is wanted here.
  debug_text_add(&t,
                 "\"fn_entry_total\":0,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,"
                 "\"mc_max_state\":%u,\"mc_aborts\":%llu,\"mc_read_done\":%llu,\"tx_writes\":%llu,",
                 sio_get_irq_ring(nullptr, nullptr), sio_get_seq(), sio_get_mc_max_state(),
                 (unsigned long long)sio_get_mc_abort_count(),
                 (unsigned long long)sio_get_mc_read_done(),
                 (unsigned long long)sio_get_tx_writes());
  // paused, step_count and run_to are constants, in keeping with the refused pause, step and
  // run_to_frame commands. window is the clamped request value echoed back.
  debug_text_add(&t,
                 "\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,"
                 "\"run_to\":0,\"client_connected\":0,\"window\":%d,"
                 "\"recent_func_min\":\"0x00000000\",\"recent_func_max\":\"0x00000000\","
                 "\"recent_total\":0,",
                 (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count,
                 window);
  debug_text_add(&t,
                 "\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\","
                 "\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":"
                 "\"0x%08X\",",
                 (unsigned long long)g_pczero_count, g_pczero_addr, g_pczero_ra, g_pczero_in_exc,
                 g_pczero_async_rfe, g_pczero_dirty_safe);
  debug_text_add(&t,
                 "\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,"
                 "\"nestgate_iec\":%llu,\"hist\":[]}",
                 (unsigned long long)g_nestgate_depth, (unsigned long long)g_nestgate_rfepend,
                 (unsigned long long)g_nestgate_escreason, (unsigned long long)g_nestgate_iec);
  debug_server_send_line(buf);
}
