// Debug commands: renderer and presenter diagnostics. The rings are their writers' (the OpenGL
// backend's coherence and present rings, the front end's present ring); each dump walks the
// newest n running numbers and skips an entry no longer held.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <SDL3/SDL_timer.h>

#include "debug/debug_cmd_handlers.h"
#include "host/present_ring.h"
#include "render/gl_backend.h"
#include "render/gl_present.h"
#include "render/vk_backend.h"

namespace {

// Answers questions about what the renderer drew and presented, as one JSON line per reply. The
// three ring commands read their writer's running total, then hand it to ring_dump with a callback
// that fetches and formats one entry. The other commands query the backend directly, and the two
// switches change a setting only when given a value of 0 or more, then report what is in force.
// Texts whose size depends on the request are built on the heap, and send_and_free sends and
// releases them, so a caller must not touch the buffer afterwards.
void send_and_free(char* buf) {
  debug_server_send_line(buf);
  free(buf);
}

uint64_t first_index(uint64_t total, int n) {
  // With total 500 and n 200 the walk starts at 300; with total 50 it starts at 0, where a plain
  // subtraction would wrap.
  return total > (uint64_t)n ? total - (uint64_t)n : 0;
}

// The position in the table is the kind number, so the order must follow the writer's numbering.
// Numbers past the end give "?", as 0 does.
const char* coh_kind_name(uint8_t k) {
  static const char* const names[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                      "pack", "ensure", "present", "upload",   "peek", "diff"};
  return k < sizeof names / sizeof names[0] ? names[k] : "?";
}

}  // namespace

namespace {

// Appends ring entry i (after a comma when `comma`) -> 1; 0 when the entry is no longer held
// or `filter` leaves it out.
typedef int (*RingEntryFn)(uint64_t i, int comma, int filter, DebugText* t);

// The newest n running numbers of a ring, oldest first, in per x n + extra bytes: `head`
// follows "ok", and entries stop once the text reaches per x n - cut bytes (tested before the
// first entry too).
void ring_dump(int id, int n, size_t per, size_t extra, size_t cut, uint64_t total,
               const char* head, RingEntryFn entry, int filter) {
  DebugText t;
  // The id and the message go along with the request for memory, so nothing more is sent here when
  // it returns null.
  char* buf = debug_text_alloc(id, per * (size_t)n + extra, "alloc failed", &t);
  if (!buf) return;
  // The cut must not exceed per x n, or the unsigned subtraction wraps; the callers' cuts are no
  // larger than their per and n is at least 1. For 200 coherence events the buffer has 12864 bytes
  // and entries stop from 12736, leaving 128 for the last entry and the closing brackets.
  const size_t budget = per * (size_t)n - cut;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,%s\"events\":[", id, head);
  int k = 0;
  // The total was read once by the caller, so events written during the walk are not chased. k
  // counts entries really appended, which puts no comma before the first one even when earlier
  // numbers were skipped.
  for (uint64_t i = first_index(total, n); i < total && t.len < budget; ++i)
    k += entry(i, k > 0, filter, &t);
  debug_text_add(&t, "]}");
  send_and_free(buf);
}

int coh_entry(uint64_t i, int comma, int frame_min, DebugText* t) {
  GlCoherenceRecord r;
  if (!gl_renderer_coh_get(i, &r)) return 0;
  // The sign is tested before the cast: -1 means no filter, but as an unsigned number it would
  // exceed nearly every frame.
  if (frame_min >= 0 && r.frame < (uint32_t)frame_min) return 0;
  debug_text_add(t, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", comma ? "," : "", (unsigned long long)i,
                 r.frame, coh_kind_name(r.kind), r.x0, r.y0, r.x1, r.y1);
  return 1;
}

// Events are bare arrays, so a client depends on the order of the values. Path numbers here are
// not those of present_entry: 2 is "cpu" here and "wide" there.
int gl_present_entry(uint64_t i, int comma, int, DebugText* t) {
  static const char* const paths[] = {"vram", "wide", "cpu", "blank", "interp"};
  GlPresentRecord r;
  if (!gl_renderer_pres_get(i, &r)) return 0;
  debug_text_add(t, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                 comma ? "," : "", (unsigned long long)i, r.frame, r.path < 5 ? paths[r.path] : "?",
                 r.time_ms, r.src_x, r.src_y, r.src_w, r.src_h, r.vp_x, r.vp_y, r.vp_w, r.vp_h,
                 r.win[0], r.win[1], r.win[2], r.gl_error, r.target[0], r.target[1], r.target[2],
                 r.target_valid);
  return 1;
}

int present_entry(uint64_t i, int comma, int, DebugText* t) {
  static const char* const paths[] = {"blank", "native43", "wide", "canonical"};
  PresentRecord r;
  if (!present_ring_get(i, &r)) return 0;
  // The literal 0 after native43 holds a position; taking it out would shift the last four values
  // for a client that reads by index.
  debug_text_add(t, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,0,%d,%u,%u,%u]", comma ? "," : "",
                 (unsigned long long)i, r.frame, r.path < 4 ? paths[r.path] : "?", r.out_w, r.src_w,
                 r.src_h, r.game_mode, r.native43, r.tag_age, r.ws_extra, r.gte_verts, r.overhang);
  return 1;
}

}  // namespace

void handle_gl_coh_ring(int id, const char* line) {
  const int n = debug_clamp(json_get_int(line, "n", 200), 1, 8192);
  const uint64_t total = gl_renderer_coh_total();
  char head[48];
  snprintf(head, sizeof head, "\"total\":%llu,", (unsigned long long)total);
  // A missing frame_min gives -1, which keeps all frames. The filter runs after the newest n are
  // chosen, so fewer than n events may come back.
  ring_dump(id, n, 64, 64, 64, total, head, coh_entry, json_get_int(line, "frame_min", -1));
}

void handle_gl_present_ring(int id, const char* line) {
  const int n = debug_clamp(json_get_int(line, "n", 300), 1, 4096);
  const uint64_t total = gl_renderer_pres_total();
  // The longest head is 49 characters, with 20 digits of total and 10 of now_ms, too long for the
  // 48 bytes the other two dumps use.
  char head[80];
  // Milliseconds cut to 32 bits, so the value starts again from 0 after about 49.7 days.
  snprintf(head, sizeof head, "\"total\":%llu,\"now_ms\":%u,", (unsigned long long)total,
           (uint32_t)SDL_GetTicks());
  ring_dump(id, n, 112, 96, 64, total, head, gl_present_entry, 0);
}

void handle_present_ring(int id, const char* line) {
  const int n = debug_clamp(json_get_int(line, "n", 300), 1, 4096);
  const uint64_t total = present_ring_total();
  char head[48];
  snprintf(head, sizeof head, "\"total\":%llu,", (unsigned long long)total);
  ring_dump(id, n, 112, 96, 32, total, head, present_entry, 0);
}

void handle_frame_perf(int id, const char*) {
  // Zeroed first, so a picture shape without frames does not print leftover stack contents.
  GlPerfAggregate all = {}, wide = {}, a43 = {};
  // The first argument picks the frames: -1 takes all, 1 the wide ones and 0 the 4:3 ones. Only an
  // empty result for all frames is an error.
  const int samples = gl_renderer_perf_aggregate(-1, &all);
  if (samples <= 0) {
    debug_send_error(id,
                     "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    return;
  }
  gl_renderer_perf_aggregate(1, &wide);
  gl_renderer_perf_aggregate(0, &a43);
  double tex = 0.0;
  gl_renderer_perf_prim_split(&tex);
  GlBatchDiag b = {};
  gl_renderer_batch_diag(&b);
  const auto per_prim = [](const GlPerfAggregate& a) {
    // Milliseconds per frame become microseconds per primitive: 2 ms over 4000 primitives gives
    // 0.5. Without primitives the answer is 0, not a division by zero.
    return a.prims_avg > 0 ? 1000.0 * a.scene_gpu_ms_avg / a.prims_avg : 0.0;
  };
  // What remains of the scene's GPU time without the mirror passes, so 6 ms with 2.5 ms of mirror
  // leaves 3.5. A negative remainder is printed as 0.
  const double canon = wide.scene_gpu_ms_avg - wide.mirror_gpu_ms_avg;
  const double pass_us =
      wide.mirror_passes_avg > 0 ? 1000.0 * wide.mirror_gpu_ms_avg / wide.mirror_passes_avg : 0.0;
  char buf[4096];
  DebugText t;
  debug_text_init(&t, buf, sizeof buf);
  // batch_diag is read by position: the number of batches, the six reasons in index order, then
  // the full count.
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,"
                 "\"tex_frac\":%.3f,\"ws_ablate\":%d,\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,"
                 "%llu,%llu],",
                 id, samples, (int)wide.n, (int)a43.n, tex, gl_renderer_get_ws_ablate(),
                 (unsigned long long)b.batches, (unsigned long long)b.reasons[0],
                 (unsigned long long)b.reasons[1], (unsigned long long)b.reasons[2],
                 (unsigned long long)b.reasons[3], (unsigned long long)b.reasons[4],
                 (unsigned long long)b.reasons[5], (unsigned long long)b.full);
  debug_text_add(&t,
                 "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,"
                 "\"present_wall_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,"
                 "\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f},",
                 all.total_ms_avg, all.total_ms_max, all.emu_cpu_ms_avg, all.present_wall_ms_avg,
                 all.scene_gpu_ms_avg, all.scene_gpu_ms_max, all.present_gpu_ms_avg,
                 all.present_gpu_ms_max, all.prims_avg);
  debug_text_add(&t,
                 "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,"
                 "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,"
                 "\"prims_avg\":%.0f,\"per_prim_us\":%.3f,\"mirror_gpu_ms_avg\":%.3f,"
                 "\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,"
                 "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,"
                 "\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},",
                 (int)wide.n, wide.total_ms_avg, wide.emu_cpu_ms_avg, wide.scene_gpu_ms_avg,
                 wide.scene_gpu_ms_max, wide.present_gpu_ms_avg, wide.prims_avg, per_prim(wide),
                 wide.mirror_gpu_ms_avg, wide.mirror_gpu_ms_max, canon > 0 ? canon : 0.0,
                 wide.mirror_passes_avg, pass_us, wide.cpu_flush_ms_avg, wide.cpu_wide_ms_avg,
                 wide.batches_avg, wide.wide_sets_avg, wide.fbo_creates_avg);
  // The doubled brace at the end closes both this object and the reply, so this section must stay
  // last.
  debug_text_add(&t,
                 "\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,"
                 "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,"
                 "\"prims_avg\":%.0f,\"per_prim_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,"
                 "\"batches_avg\":%.1f}}",
                 (int)a43.n, a43.total_ms_avg, a43.emu_cpu_ms_avg, a43.scene_gpu_ms_avg,
                 a43.scene_gpu_ms_max, a43.present_gpu_ms_avg, a43.prims_avg, per_prim(a43),
                 a43.cpu_flush_ms_avg, a43.batches_avg);
  debug_server_send_line(buf);
}

void handle_gl_ws_ablate(int id, const char* line) {
  const int mode = json_get_int(line, "mode", -1);
  if (mode >= 0) gl_renderer_set_ws_ablate(mode);
  // The mode is read back from the renderer instead of echoing the request, so a call without
  // "mode" serves as a query.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

void handle_gl_interp(int id, const char*) {
  int enabled = 0, suspended = 0, valid = 0;
  double host_hz = 0, target_hz = 0;
  uint64_t swaps = 0;
  gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &swaps);
  // The two rates go out as quoted strings, unlike the other numbers of this reply.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":\"%.3f\","
      "\"target_hz\":\"%.3f\",\"swaps\":%llu}",
      id, enabled, suspended, valid, host_hz, target_hz, (unsigned long long)swaps);
}

void handle_gl_wide_fast(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  // 0 switches off and any positive number on; a negative or missing value only asks.
  if (on >= 0) gl_renderer_set_wide_fast(on != 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

// Sends nothing: a client's probe that the server goes on after a command without a reply.
void handle_synth_recurse(int, const char*) {}

void handle_gl_fbo_peek(int id, const char* line) {
  const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
  const int w = debug_clamp(json_get_int(line, "w", 8), 1, 128);
  const int h = debug_clamp(json_get_int(line, "h", 1), 1, 128);
  // Sized for the largest w and h the clamps above let through, so raising either limit means
  // enlarging this array, which takes 32 KiB of stack.
  uint16_t words[128 * 128];
  // The rectangle is tested before the renderer is called, against the 1024 x 512 words of video
  // memory. Subtracting from the limit avoids overflow in x + w: x 1020 with w 8 fails because
  // 1020 is above 1016.
  if (x < 0 || y < 0 || x > 1024 - w || y > 512 - h || !gl_renderer_fbo_peek(x, y, w, h, words)) {
    debug_send_error(id, "GL pipeline inactive or rect out of range");
    return;
  }
  int dirty = 0;
  int32_t up[5] = {}, pack[5] = {};
  gl_renderer_diag(&dirty, up, pack);
  DebugText t;
  // Four hex digits per word plus 512 bytes for the header and the end; the largest request takes
  // 66048 bytes.
  char* buf = debug_text_alloc(id, (size_t)w * h * 4 + 512, "alloc failed", &t);
  if (!buf) return;
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,"
                 "\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
                 id, x, y, w, h, dirty, up[0], up[1], up[2], up[3], up[4], pack[0], pack[1], pack[2],
                 pack[3], pack[4]);
  for (int i = 0; i < w * h; ++i) debug_text_add(&t, "%04x", words[i]);
  debug_text_add(&t, "\"}");
  send_and_free(buf);
}

void handle_gl_vram_diff(int id, const char*) {
  uint32_t count = 0;
  // The box starts inside out, with its minimum beyond its maximum, which is the form of an empty
  // box.
  int32_t bbox[4] = {1024, 512, -1, -1}, xy[16] = {};
  uint16_t val[16] = {};
  // A positive result is one more than the number of samples: 1 means none, 4 means three. That
  // keeps 0 and below for failure.
  const int r = gl_renderer_vram_diff(&count, bbox, xy, val);
  if (r <= 0) {
    debug_send_error(id, "GL pipeline inactive");
    return;
  }
  int dirty = 0;
  int32_t up[5] = {}, pack[5] = {};
  gl_renderer_diag(&dirty, up, pack);
  char samples[512];
  DebugText s;
  debug_text_init(&s, samples, sizeof samples);
  // The arrays hold eight samples of two values each. A sample takes at most 29 characters with
  // its comma, so all eight fit in 512 bytes.
  for (int i = 0; i < r - 1 && i < 8; ++i)
    debug_text_add(&s, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", xy[2 * i], xy[2 * i + 1],
                   val[2 * i], val[2 * i + 1]);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
      "\"samples_xy_fbo_cpu\":[%s]}",
      id, count, bbox[0], bbox[1], bbox[2], bbox[3], dirty, samples);
}

void handle_vk_perf(int id, const char* line) {
  const int count = json_get_int(line, "count", 60);
  static char text[49152];
  text[0] = 0;
  vk_perf_json(text, (int)sizeof text, count);
  DebugText t;
  // The 64 extra bytes hold the wrapper around the longest text the static buffer can contain.
  char* buf = debug_text_alloc(id, sizeof text + 64, "alloc failed", &t);
  if (!buf) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, text[0] ? text : "[]");
  send_and_free(buf);
}
