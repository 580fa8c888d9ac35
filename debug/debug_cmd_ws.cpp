// Debug commands: widescreen, geometry and GTE. They read and steer the GPU's widescreen
// engine, the precise-geometry switches and the GTE between primitives; the settings are the
// engine's, none is kept here.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "gpu/ws_aspect_cone_math.h"
#include "gpu/ws_ui_group.h"
#include "host/debug_host_services.h"
#include "runtime/cpu_state.h"

namespace {

// Each handler takes a request id and the raw JSON line, pulls its keys out with the json_get
// helpers, applies a change where the keys ask for one, and answers with one JSON reply under the
// same id. An absent key arrives as the default given to the reader, so that default decides
// whether absence means report only, an error or a real setting. Settings the engine can report
// are mostly read back after the change. Short replies are formatted directly, while long ones go
// through send_engine_fields or send_gte_ring, which size, send and free a heap buffer.
constexpr int kAbsent = INT_MIN;       // a required key that is absent or not a number
// Negative margins have a meaning of their own (whole-row), so -1 cannot stand for an absent key
// here. A request that sends exactly this number is also treated as report only.
constexpr int kNoChange = -123456789;  // the "only report" value of the margin and threshold
constexpr int kAspectTermMax = 65535;
// Margins are added to and taken from 16-bit screen positions; none is wider than that range.
constexpr int kMarginMax = 0x7FFF;

// Takes ownership of buf, which must come from the malloc family; the caller must not touch it
// afterwards.
void send_and_free(char* buf) {
  debug_server_send_line(buf);
  free(buf);
}

// The value after "tolerance" (blanks, quotes and colons skipped) when it begins a decimal
// number -> 1 with *out; else 0.
int read_tolerance(const char* line, float* out) {
  // Finds the first place where the quoted key occurs in the line, without parsing the JSON around
  // it.
  const char* p = strstr(line, "\"tolerance\"");
  if (!p) return 0;
  p += strlen("\"tolerance\"");
  while (*p == ' ' || *p == '\t' || *p == '"' || *p == ':') ++p;
  // The reply sends the tolerance as a quoted string, so both forms are accepted. For
  // "tolerance":"0.5" the loop above stops at the 0, and strtof ends at the closing quote with
  // 0.5. Text such as "off" is refused here and leaves *out as it was.
  if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == '-')) return 0;
  *out = strtof(p, nullptr);
  return 1;
}

// Engine JSON fields after the reply's head, in a buffer of `cap` bytes.
void send_engine_fields(int id, size_t cap, int32_t (*fill)(char*, int32_t)) {
  DebugText t;
  char* buf = debug_text_alloc(id, cap, "alloc failed", &t);
  if (!buf) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,", id);
  // The engine writes directly behind the head, past debug_text_add, so the length has to be
  // advanced by hand with the count it returns. Four bytes are held back for the closing brace and
  // the terminator.
  t.len += (size_t)fill(buf + t.len, (int32_t)(cap - t.len - 4));
  buf[t.len] = 0;
  debug_text_add(&t, "}");
  send_and_free(buf);
}

// A GTE ring's reply: `pre`, "emitted", `post`, then the ring's text between the brackets of
// `list`, dumped into per x count + 256 bytes.
void send_gte_ring(int id, int count, size_t per, int (*dump)(char*, size_t, int), const char* pre,
                   const char* post, const char* list) {
  // 64 entries at 720 bytes give 46080 + 256 = 46336 bytes. The reply buffer below adds 512 more
  // for the head, pre, post and the list name.
  const size_t cap = per * (size_t)count + 256;
  // Zeroed, so the ring reads as an empty string if the dump writes no text.
  char* ring = (char*)calloc(1, cap);
  // Tried only when the first allocation worked, so the single test of buf covers both failures,
  // and freeing a null ring does no harm.
  char* buf = ring ? (char*)malloc(cap + 512) : nullptr;
  if (!buf) {
    free(ring);
    debug_send_error(id, "oom");
    return;
  }
  // The dump runs into its own buffer first because the emitted count it returns stands in front
  // of the list in the reply.
  const int emitted = dump(ring, cap, count);
  snprintf(buf, cap + 512, "{\"id\":%d,\"ok\":true,%s\"emitted\":%d%s,\"%s\":[%s]}", id, pre,
           emitted, post, list, ring);
  free(ring);
  send_and_free(buf);
}

}  // namespace

// Takes no keys. It joins counters from three sources in one reply: the GTE's vertex lookups, the
// GPU's texture correction and PGXP. The top-level lookups and misses are the GTE's; those inside
// "pgxp" are counted separately.
void handle_geom_correction(int id, const char*) {
  uint32_t lookups = 0, hits = 0, unrec = 0, ambig = 0;
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  uint64_t at = 0, armed = 0, none = 0, nosrc = 0, nodepth = 0;
  gpu_texture_correction_stats(&at, &armed, &none, &nosrc, &nodepth);
  PgxpStats s = {};
  pgxp_get_stats(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"geometry_vertex_hits\":%u,"
      "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,"
      "\"no_correction\":%llu,\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,"
      "\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,"
      "\"tolerance\":\"%.3f\",\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,"
      "\"native\":%llu,\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,"
      "\"w_valid\":%llu,\"produced\":%llu,\"swc2_stores\":%llu}}",
      id, gte_geometry_correction_enabled(), hits, gpu_texture_correction_hits(),
      (unsigned long long)at, (unsigned long long)armed, (unsigned long long)none,
      (unsigned long long)nosrc, (unsigned long long)nodepth, lookups, unrec, ambig,
      pgxp_enabled(), pgxp_cpu_mode(), (double)pgxp_tolerance(), (unsigned long long)s.lookups,
      (unsigned long long)s.dataflow_hit, (unsigned long long)s.fallback_hit,
      (unsigned long long)s.native, (unsigned long long)s.value_mismatch,
      (unsigned long long)s.trunc_reject, (unsigned long long)s.tolerance_reject,
      (unsigned long long)s.w_valid, (unsigned long long)s.produced,
      (unsigned long long)s.swc2_stores);
}

// For the three switches an absent or negative key changes nothing, 0 turns off and a positive
// number turns on. The reply is read back after all the changes, so a request without keys is a
// plain query.
void handle_pgxp(int id, const char* line) {
  const int geometry = json_get_int(line, "geometry", -1);
  const int texture = json_get_int(line, "texture", -1);
  const int cpu_mode = json_get_int(line, "cpu_mode", -1);
  // Geometry is set before texture, because the branch below that writes the texture setting back
  // to itself relies on the new geometry state. With only "geometry":1 the texture switch keeps
  // its value.
  if (geometry >= 0) gte_geometry_correction_set(geometry != 0);
  if (texture >= 0)
    gpu_texture_correction_set(texture != 0);
  else if (geometry >= 0)
    gpu_texture_correction_set(gpu_texture_correction_enabled());  // PGXP follows the geometry
  if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode != 0);
  float tol = 0.0f;
  if (read_tolerance(line, &tol)) pgxp_set_tolerance(tol);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":\"%.3f\",\"suppress\":%d,"
      "\"active\":%d}",
      id, pgxp_enabled(), pgxp_cpu_mode(), (double)pgxp_tolerance(), pgxp_test_suppress_depth(),
      pgxp_test_active());
}

void handle_ws_aspect_cone_site(int id, const char* line) {
  uint32_t addr = 0;
  if (!json_get_hex(line, "address", &addr)) {
    debug_send_error(id, "missing address");
    return;
  }
  // Zeroed, and used only when the engine knows the address; a site that is not configured is
  // answered with an error instead of zero counters.
  GpuWsConeSiteDebug d = {};
  if (!gpu_ws_get_aspect_cone_site_debug(addr, &d)) {
    debug_send_error(id, "aspect-cone site not configured");
    return;
  }
  // The eight counters go by position: c[0] is calls, c[1] identity_43, and so on up to c[7]
  // queue_reject. A change of their order in the engine has to be matched in the reply below.
  const uint64_t* c = d.counters;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
      "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
      "\"outside_reject\":%llu,\"queue_reject\":%llu}",
      id, d.address, (unsigned long long)c[0], (unsigned long long)c[1], (unsigned long long)c[2],
      (unsigned long long)c[3], (unsigned long long)c[4], (unsigned long long)c[5],
      (unsigned long long)c[6], (unsigned long long)c[7]);
}

void handle_ws_margin(int id, const char* line) {
  const int v = json_get_int(line, "value", kAbsent);
  // kAbsent lies far below -1, so one test catches a missing key and a negative value other than
  // -1. The accepted range is -1 to 32767.
  if (v < -1 || v > kMarginMax) {
    debug_send_error(id, "missing value (>=0 to force, -1 to clear)");
    return;
  }
  gpu_ws_set_margin_override(v);
  GpuWsDebugInfo w = {};
  // Read after the override is set; "override" echoes the request while the other fields come from
  // the engine.
  gpu_ws_get_debug(&w);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
      id, v, w.x_margin, w.activation_margin, w.active);
}

void handle_ws_hud_mode(int id, const char* line) {
  const int v = json_get_int(line, "tag_rects", kAbsent);
  // An absent key is negative too and gets the same error, so this command has no report-only
  // form.
  if (v < 0) {
    debug_send_error(id, "missing tag_rects (0|1)");
    return;
  }
  gpu_ws_set_nw_hud_tag_rects(v);
  // The engine receives the number as sent, but the reply reduces it to 0 or 1: a request with 5
  // is answered with 1.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, v != 0);
}

void handle_ws_aspect(int id, const char* line) {
  // Both terms are required, since either default fails the test below. 16 and 9 pass; 0 or 70000
  // is refused before the GTE sees it.
  const int num = json_get_int(line, "num", -1);
  const int den = json_get_int(line, "den", kAbsent);
  // An aspect's terms are a picture's sides at most; larger ones make no factor the GTE keeps.
  if (num <= 0 || den <= 0 || num > kAspectTermMax || den > kAspectTermMax) {
    debug_send_error(id, "need num>0 den>0 (4 3 = squash off)");
    return;
  }
  gte_set_display_aspect(num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_ws_nw(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  // A negative or absent "on" leaves the mode alone, and the reply then just reports it.
  if (on >= 0) psx_ws_set_native_wide(on);
  GpuWsDebugInfo w = {};
  gpu_ws_get_debug(&w);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id,
                        psx_ws_get_native_wide(), w.mode, w.nw_extra);
}

void handle_ws_backdrop_ring(int id, const char*) {
  send_engine_fields(id, 65536, psx_ws_backdrop_ring_json);
}

void handle_ws_ui_groups(int id, const char*) {
  // Takes the same path as the backdrop ring with eight times the buffer, 512 KiB against 64 KiB.
  send_engine_fields(id, 524288, psx_ws_ui_groups_json);
}

void handle_ws_backdrop_margin(int id, const char* line) {
  const int m = json_get_int(line, "m", kNoChange);
  // Only the upper side is limited: 40000 becomes 32767, while -5 stays -5 and selects whole-row.
  if (m != kNoChange) g_ws_bd_margin = m > kMarginMax ? kMarginMax : m;
  const int v = g_ws_bd_margin;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v,
                        v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols");
}

void handle_ws_far_threshold(int id, const char* line) {
  const int t = json_get_int(line, "t", kNoChange);
  // Zero and negative thresholds are passed on as well; only kNoChange is held back.
  if (t != kNoChange) gte_ws_set_far_threshold(t);
  int32_t mn = 0, mx = 0, n = 0, far = 0;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%d,\"sz_far\":%d}",
      id, gte_ws_get_far_threshold(), mn, mx, n, far);
}

// Unlike the neighbouring commands, an absent "on" means 1, so a bare request turns the expansion
// on at 16/9. There is no report-only form; turning it off takes "on":0.
void handle_ws_dome(int id, const char* line) {
  const int on = json_get_int(line, "on", 1), num = json_get_int(line, "num", 16);
  const int den = json_get_int(line, "den", 9);
  gte_ws_set_dome_expand(on, num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0, num,
                        den);
}

void handle_ws_dome_probe(int id, const char* line) {
  const int on = json_get_int(line, "on", -1), thr = json_get_int(line, "thr", -1);
  // "thr" counts only together with "on"; sent alone it is ignored and the request just dumps.
  if (on >= 0) gte_dome_probe(on, thr);
  uint32_t ra[48], cnt[48];
  int32_t mx[48];
  // Fills the three arrays in parallel, row i of each belonging to one entry. Rows from n on are
  // not initialised and must not be read.
  const int32_t n = gte_dome_probe_dump(ra, cnt, mx, 48);
  // Largest count first; equal counts keep their table order.
  int order[48];
  for (int i = 0; i < n; ++i) order[i] = i;
  // An insertion sort over indexes, so the three arrays stay in step. Counts 5, 9, 9 give the
  // order 1, 2, 0: the strict comparison stops the second 9 from passing the first.
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && cnt[order[j]] > cnt[order[j - 1]]; --j) {
      const int k = order[j];
      order[j] = order[j - 1];
      order[j - 1] = k;
    }
  char buf[4096];
  DebugText t;
  debug_text_init(&t, buf, sizeof buf);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
  // An entry takes at most 56 bytes, so stopping at 4016 leaves room for one more entry, the
  // closing brackets and the terminator. All 48 entries need at most 2688 bytes and fit.
  for (int i = 0; i < n && t.len < 4016; ++i)
    debug_text_add(&t, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", ra[order[i]],
                   cnt[order[i]], mx[order[i]]);
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
}

// Has two forms: action "on" or "off" switches the census and returns at once; anything else is
// taken as a dump request and needs both "start" and "end".
void handle_ws_census(int id, const char* line) {
  // Starts empty, so a request without an action matches neither word.
  char action[16] = "";
  json_get_str(line, "action", action, sizeof action);
  if (!strcmp(action, "on") || !strcmp(action, "off")) {
    const int on = !strcmp(action, "on");
    gpu_ws_census_set(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                          (unsigned long long)gpu_ws_census_seq());
    return;
  }
  const int start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
  if (start < 0 || end < 0) {
    debug_send_error(id, "missing start/end (or action on|off)");
    return;
  }
  // The default name is in place before the key is read and counts on json_get_str leaving it
  // alone when "out" is absent.
  char out[256] = "psx_census.csv";
  json_get_str(line, "out", out, sizeof out);
  // The check has to come before the dump, because the dump is what opens the file.
  if (!debug_path_confined(out)) {
    debug_send_error(id, k_debug_path_error);
    return;
  }
  const int64_t rows = gpu_ws_census_dump((uint32_t)start, (uint32_t)end, out);
  // Only a negative result is a failure; 0 rows is a successful dump of an empty range.
  if (rows < 0) {
    debug_send_error(id, "census dump: cannot open file");
    return;
  }
  char esc[sizeof out * 6];
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%lld,\"path\":\"%s\",\"seq\":%llu}", id,
                        (long long)rows, json_escape(out, esc, sizeof esc),
                        (unsigned long long)gpu_ws_census_seq());
}

void handle_kv9t_freshfix(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  if (on >= 0) gpu_ws_kv9t_set_freshfix(on);
  int32_t total = 0, bad = -1;
  // Runs after the switch, so one request can change the setting and validate under it. Without
  // "validate" the reply keeps its starting values, total 0 and bad -1.
  if (json_get_int(line, "validate", 0) > 0) total = gpu_ws_kv9t_validate(&bad);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,"
      "\"validate_bad\":%d}",
      id, gpu_ws_kv9t_freshfix_get(), gpu_ws_kv9t_refill_cols(), total, bad);
}

void handle_gte_state(int id, const char*) {
  // The registers are read through this pointer, so the command answers with an error until a CPU
  // is attached.
  if (!debug_cpu_ptr) {
    debug_send_error(id, "no cpu");
    return;
  }
  // Each register takes at most 13 characters with its comma, so all 64 need 832 bytes and the
  // rest is ample for the head.
  char buf[2048];
  DebugText t;
  debug_text_init(&t, buf, sizeof buf);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id,
                 (unsigned long long)gte_get_exec_count());
  for (int i = 0; i < 32; ++i)
    debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", debug_cpu_ptr->cop2_ctrl[i]);
  debug_text_add(&t, "],\"gte_data\":[");
  for (int i = 0; i < 32; ++i)
    debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", debug_cpu_ptr->cop2_data[i]);
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
}

void handle_gte_ring_dump(int id, const char* line) {
  // Out-of-range counts are pulled in rather than refused: 0 becomes 1 and 9999 becomes 512. This
  // also bounds the buffer that send_gte_ring allocates.
  const int count = debug_clamp(json_get_int(line, "count", 64), 1, 512);
  json_get_int(line, "newest", 0);  // read as clients send them; the ring keeps no history
  json_get_int(line, "frame", -1);
  char pre[64];
  snprintf(pre, sizeof pre, "\"total\":%llu,", (unsigned long long)gte_rtp_ring_total());
  send_gte_ring(id, count, 720, gte_rtp_ring_dump_json, pre, "", "entries");
}

void handle_gte_intpl_dump(int id, const char* line) {
  const int count = debug_clamp(json_get_int(line, "count", 64), 1, 512);
  json_get_int(line, "newest", 0);
  json_get_int(line, "frame", -1);
  int offset = json_get_int(line, "offset", 0);
  if (offset < 0) offset = 0;
  char pre[64], post[32];
  snprintf(pre, sizeof pre, "\"total\":%llu,", (unsigned long long)gte_intpl_ring_total());
  // Starts with its own comma because it follows the emitted number directly, whereas pre ends
  // with one because a key follows it.
  snprintf(post, sizeof post, ",\"offset\":%d", offset);
  send_gte_ring(id, count, 420, gte_intpl_ring_dump_json, pre, post, "entries");
}

void handle_gte_frame_stats(int id, const char* line) {
  // The default of 120 frames gives a ring buffer of 120 x 96 + 256 = 11776 bytes.
  const int frames = debug_clamp(json_get_int(line, "frames", 120), 1, 512);
  send_gte_ring(id, frames, 96, gte_fstat_dump_json, "", "", "frames");
}

void handle_gte_latch_dump(int id, const char* line) {
  // The limit is 256 here, half that of the other two entry dumps, and the total goes out as
  // "latch_total".
  const int count = debug_clamp(json_get_int(line, "count", 64), 1, 256);
  char pre[64];
  snprintf(pre, sizeof pre, "\"latch_total\":%llu,", (unsigned long long)gte_latch_total());
  send_gte_ring(id, count, 720, gte_latch_dump_json, pre, "", "entries");
}
