// Debug commands: GPU state, VRAM words, the scanline switch, the GP0 counters and trace ring,
// the GP1 trace, the shaded-quad capture and the VBlank pacing counters. The screenshots are
// in debug_cmd_shot.cpp.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_cmd_handlers.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_state.h"
#include "host/debug_host_services.h"
#include "runtime/interrupts.h"

namespace {

// The GP1 trace store: allocated at start-up; nothing records into it.
constexpr size_t kGp1TraceEntries = 524288;
// With 524288 entries of 80 bytes the store takes 41943040 bytes, which is 40 MiB.
constexpr size_t kGp1TraceEntryBytes = 80;
// Stays null until debug_cmd_gpu_start has run, or if its allocation failed. handle_gp1_dump
// answers both cases with the same error.
uint8_t* s_gp1_trace = nullptr;

// Takes over a heap buffer, so the caller must not touch buf afterwards. Handlers that build their
// reply in a local array have to call debug_server_send_line directly instead.
void send_and_free(char* buf) {
  debug_server_send_line(buf);
  free(buf);
}

}  // namespace

// A repeated call keeps the existing store, so it neither leaks nor clears it.
void debug_cmd_gpu_start(void) {
  if (!s_gp1_trace) s_gp1_trace = (uint8_t*)calloc(kGp1TraceEntries, kGp1TraceEntryBytes);
}

// Collects the values from the GPU getters into locals first and then writes one object in three
// pieces. The pieces depend on each other: the first two end in a comma, and the object opened by
// ws in the second is closed in the third. A field that is added or moved must keep that
// punctuation intact.
void handle_gpu_state(int id, const char*) {
  GpuDisplayInfo d = {};
  gpu_get_display_info(&d);
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, h1 = 0, h2 = 0;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
  uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  // The first four values are printed as draw_area and the last two as draw_offset, so the array
  // must hold all six.
  int32_t area[6];
  gpu_get_draw_area(area);
  int32_t split = 0, lage = 0, rage = 0;
  gpu_vertical_split_debug(&split, &lage, &rage);
  GpuWsDebugInfo w = {};
  gpu_ws_get_debug(&w);
  // A fixed local buffer is enough of a container here because the number of fields does not
  // depend on the request. It is sent before the function returns and must not be freed.
  char buf[4096];
  DebugText t;
  debug_text_init(&t, buf, sizeof buf);
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,"
                 "\"height\":%d,\"screen_offset_y\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,"
                 "\"h_display\":[%d,%d],\"v_display\":[%d,%d],\"hres1\":%d,\"hres2\":%d,"
                 "\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,"
                 "\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
                 "\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
                 "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
                 id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y,
                 d.depth24 ? 24 : 15, d.depth24, d.disabled, x1, x2, y1, y2, h1, h2,
                 gpu_read_gpustat(), (unsigned long long)gpu_get_gp0_count(),
                 (unsigned long long)nop, (unsigned long long)fill, (unsigned long long)draw,
                 (unsigned long long)env, (unsigned long long)copy, area[0], area[1], area[2],
                 area[3], area[4], area[5], split, lage, rage);
  // Some keys differ from the fields behind them: squash is xnum and xden, cur_frame is frame, and
  // gte_verts is gte_prev_verts. Arguments are matched to the format by position alone, so both
  // lists have to be changed together.
  debug_text_add(&t,
                 "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,"
                 "\"x_margin\":%d,\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,"
                 "\"nw_extra\":%d,\"cur_frame\":%llu,\"last_tag_frame\":%d,\"last_3d_frame\":%d,"
                 "\"gte_verts\":%d,\"last_world3d_frame\":%d,\"ovh_prims\":%d,\"last_ovh_frame\":%d,"
                 "\"auto_ui\":{\"configured\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,"
                 "\"transforms\":%llu},",
                 w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin,
                 w.activation_margin, w.xnum, w.xden, w.mode, w.nw_extra,
                 (unsigned long long)w.frame, w.last_tag_stamp, w.last_3d_stamp, w.gte_prev_verts,
                 w.sust_world3d_stamp, w.ovh_prev, w.sust_ovh_stamp, w.auto_ui_squash,
                 w.auto_ui_dense, w.ui_rank, (unsigned long long)w.auto_ui_candidates,
                 (unsigned long long)w.auto_ui_transforms);
  // aspect_cone and terrain_angle are members of ws, not of the reply itself. The three closing
  // braces end terrain_angle, ws and the reply, in that order.
  debug_text_add(&t,
                 "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
                 "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                 "\"outside_reject\":%llu,\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},"
                 "\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,"
                 "\"max_widened\":%u}}}",
                 (unsigned long long)w.cone_calls, (unsigned long long)w.cone_identity_43,
                 (unsigned long long)w.cone_vanilla_keep, (unsigned long long)w.cone_visible_keep,
                 (unsigned long long)w.cone_guard_keep,
                 (unsigned long long)w.cone_hysteresis_keep,
                 (unsigned long long)w.cone_outside_reject,
                 (unsigned long long)w.cone_queue_reject, w.cone_queue_hw[0], w.cone_queue_hw[1],
                 w.cone_queue_hw[2], (unsigned long long)w.angle_calls,
                 (unsigned long long)w.angle_identity_43, w.angle_max_unwidened,
                 w.angle_max_widened);
  debug_server_send_line(buf);
}

// Sends a rectangle as one run of hex digits, row after row with no separator. The word in column
// c of row r starts at digit 4 * (r * w + c): with w 8, column 2 of row 1 starts at digit 40.
void handle_vram_peek(int id, const char* line) {
  const int x = json_get_int(line, "x", 0);
  const int y = json_get_int(line, "y", 0);
  // Limiting both sides to 128 bounds the reply at 128 * 128 * 4 + 128, or 65664 bytes. The reply
  // repeats the clamped w and h, which a client needs to split the digits into rows.
  const int w = debug_clamp(json_get_int(line, "w", 8), 1, 128);
  const int h = debug_clamp(json_get_int(line, "h", 1), 1, 128);
  DebugText t;
  char* buf = debug_text_alloc(id, (size_t)w * h * 4 + 128, "alloc failed", &t);
  if (!buf) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x,
                 y, w, h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // A negative position wraps to a huge one, which reads 0 like any outside VRAM.
      const uint32_t vx = (uint32_t)x + (uint32_t)c, vy = (uint32_t)y + (uint32_t)r;
      // A row that runs over the right edge is filled with zeros and does not continue on the next
      // row: x 1020 with w 8 gives four words from VRAM and then four zeros. The bounds are tested
      // before gpu_vram_peek is called.
      debug_text_add(&t, "%04x", vx < 1024 && vy < 512 ? gpu_vram_peek(vx, vy) : 0);
    }
  debug_text_add(&t, "\"}");
  send_and_free(buf);
}

// Either key may be left out. The current state is read first because the setter takes both values
// at once, and a request without any key simply reports what is set.
void handle_scanline(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  const int pct = json_get_int(line, "pct", -1);
  float strength = 0.0f;
  int cur = psx_video_get_scanlines(&strength);
  // Only -1 means that the switch was not given. 0 turns it off, and any other number turns it on.
  if (on != -1) cur = on != 0;
  // A strength outside 0..1 keeps the stored one.
  psx_video_set_scanlines(cur, (unsigned)pct <= 100u ? (float)pct / 100.0f : -1.0f);
  // The state is read back after the change, so the reply shows the strength that is in force,
  // including one that was kept.
  const int now = psx_video_get_scanlines(&strength);
  // Adding 0.5 rounds to the nearest percent where the cast alone would cut: a strength of 0.296
  // gives 29.6, then 30.1, and is reported as 30.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id,
                        now ? 1 : 0, (int)(strength * 100.0f + 0.5f));
}

void handle_gpu_opcodes(int id, const char*) {
  char buf[4096];
  DebugText t;
  debug_text_init(&t, buf, sizeof buf);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
  // Counts the members written so far. It decides the comma, because the first opcode with a count
  // can be any of the 256.
  int n = 0;
  // 256 members of at most 20 bytes each could pass the buffer: members stop while room for
  // the closing braces is left.
  for (uint32_t op = 0; op < 256 && t.len + 32 < sizeof buf; ++op) {
    // Opcodes that were not seen are left out to keep the reply short, so a client should read a
    // missing opcode as 0, unless the list stopped early for lack of room.
    const uint32_t c = gpu_get_opcode_count(op);
    if (!c) continue;
    debug_text_add(&t, "%s\"0x%02X\":%u", n++ ? "," : "", op, c);
  }
  debug_text_add(&t, "}}");
  debug_server_send_line(buf);
}

void handle_gpu_ring_stats(int id, const char*) {
  uint32_t oldest = 0, newest = 0;
  const uint64_t total = gpu_gp0_ring_total();
  // An empty ring has no frame span, so the query is skipped and both frames stay 0. A client has
  // to look at total to tell that from a ring that really holds frame 0.
  if (total) gpu_gp0_ring_frame_span(&oldest, &newest);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
      "\"newest_frame\":%u}",
      id, (unsigned long long)total, gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest,
      newest);
}

// Works in two steps: the matching entries are copied out of the ring first, and the text buffer
// is then sized by how many were found rather than by how many were asked for.
void handle_gpu_frame_dump(int id, const char* line) {
  const int frame = json_get_int(line, "frame", -1);
  if (frame < 0) {
    debug_send_error(id, "missing frame");
    return;
  }
  const int count = debug_clamp(json_get_int(line, "count", 8192), 1, 65536);
  GpuGp0RingEntry* e = (GpuGp0RingEntry*)malloc(sizeof(GpuGp0RingEntry) * (size_t)count);
  if (!e) {
    debug_send_error(id, "alloc failed");
    return;
  }
  const int found = gpu_gp0_ring_dump_frame((uint32_t)frame, e, count);
  // A new entry is begun only below budget, and the word lists stop at stop. The buffer ends 32
  // bytes after stop. For 3 entries that makes 1200, 1424 and 1456 bytes.
  const size_t budget = 400 * (size_t)found, stop = budget + 224;
  DebugText t;
  char* buf = debug_text_alloc(id, budget + 256, "alloc failed", &t);
  if (!buf) {
    // The copied entries are owned by this function, so this early return has to release them as
    // well.
    free(e);
    return;
  }
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%d,\"max_words\":12,\"entries\":[",
                 id, frame, found);
  // If the text reaches the budget, the list ends early while count in the reply still gives the
  // number found. A client should go by the length of entries.
  for (int i = 0; i < found && t.len < budget; ++i) {
    const GpuGp0RingEntry& r = e[i];
    debug_text_add(&t,
                   "%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,"
                   "\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                   i ? "," : "", r.seq, r.cmd, r.word_count, (uint32_t)r.source_addr, r.ot_rank,
                   r.store_pc, r.func_addr, r.guest_ra);
    // n in the reply is the word count of the command and may be larger than 12, but at most 12
    // words are listed, as max_words says.
    const int nw = r.word_count < 12 ? r.word_count : 12;
    for (int k = 0; k < nw && t.len < stop; ++k)
      debug_text_add(&t, "%s\"0x%08X\"", k ? "," : "", r.words[k]);
    debug_text_add(&t, "]");
    // Entries with command 0x80 carry two more keys. The bld list ends at the first zero in
    // copy_ra or after six values, so it can be empty.
    if (r.cmd == 0x80) {
      debug_text_add(&t, ",\"csp\":\"0x%08X\",\"bld\":[", r.copy_sp);
      for (int k = 0; k < 6 && r.copy_ra[k] && t.len < stop; ++k)
        debug_text_add(&t, "%s\"0x%08X\"", k ? "," : "", r.copy_ra[k]);
      debug_text_add(&t, "]");
    }
    debug_text_add(&t, "}");
  }
  debug_text_add(&t, "]}");
  // The entries are released only now because the loop above reads from them until the last one is
  // written.
  free(e);
  send_and_free(buf);
}

void handle_gp1_dump(int id, const char* line) {
  // The window keys are read as a client sends them; the store holds no records to window.
  json_get_int(line, "frame_lo", -1);
  json_get_int(line, "frame_hi", -1);
  json_get_int(line, "newest", 0);
  // count affects only the size of the buffer below, since the reply text is fixed.
  const int count = debug_clamp(json_get_int(line, "count", 4096), 1, 524288);
  if (!s_gp1_trace) {
    debug_send_error(id, "gp1 trace not initialized");
    return;
  }
  // The multiplication is done in size_t and then held to 134217728 bytes, or 128 MiB. Counts from
  // 262144 upwards reach that limit.
  size_t cap = 512 * (size_t)count + 256;
  if (cap > 134217728) cap = 134217728;
  DebugText t;
  char* buf = debug_text_alloc(id, cap, "oom", &t);
  if (!buf) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}",
                 id);
  send_and_free(buf);
}

// Only arms the capture and answers at once. The quads are fetched by a separate request, which
// handle_get_quads serves.
void handle_capture_quads(int id, const char*) {
  gpu_arm_shaded_quad_capture();
  send_ok(id);
}

// q points into storage owned by the GPU code, so it is read here and not freed.
void handle_get_quads(int id, const char*) {
  GpuShadedQuadCapture* q = nullptr;
  const int32_t n = gpu_get_shaded_quad_capture(&q);
  char buf[8192];
  DebugText t;
  debug_text_init(&t, buf, sizeof buf);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
  // Stopping at 7936 leaves 256 bytes of the buffer. An entry needs at most 147, with eight
  // coordinates of up to 11 characters, so the last one and the closing text still fit. count
  // gives the number captured, which can be more than are listed. The mask keeps colours to six
  // hex digits by dropping their top byte.
  for (int32_t i = 0; q && i < n && t.len < 7936; ++i)
    debug_text_add(&t,
                   "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\","
                   "\"0x%06X\"]}",
                   i ? "," : "", q[i].x[0], q[i].y[0], q[i].x[1], q[i].y[1], q[i].x[2], q[i].y[2],
                   q[i].x[3], q[i].y[3], q[i].colour[0] & 0xFFFFFF, q[i].colour[1] & 0xFFFFFF,
                   q[i].colour[2] & 0xFFFFFF, q[i].colour[3] & 0xFFFFFF);
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
}

// The counters are read and not reset, so asking does not disturb them. Despite the command's name
// no rate is worked out here; the reply carries the raw values.
void handle_vblank_rate(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
      "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%d}",
      id, (unsigned long long)g_vblank_raise_count, (unsigned long long)g_vblank_deliver_count,
      (unsigned long long)g_pollhack_vblank_count, g_doff_min_last, g_doff_max_last,
      g_doff_cnt_last);
}
