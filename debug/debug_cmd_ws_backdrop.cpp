// Debug commands of the widescreen backdrop stretch and its debug gate: the settings are the
// widescreen engine's, the statistics of the last present the OpenGL presenter's.
#include <stdlib.h>

#include "debug/debug_cmd_handlers.h"
#include "gpu/ws_aspect_cone_math.h"

// Tunes the stretch by writing the engine's global variables directly, then replies with their
// current values and the statistics. Both handlers share the switch, the percentage, the phase
// mode and the lo and hi bounds: the second one sets the bounds that the first reports as bd_lo
// and bd_hi. Keys left out change nothing.
void handle_ws_backdrop_stretch(int id, const char* line) {
  const int on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
  const int thresh = json_get_int(line, "thresh", -1), mode = json_get_int(line, "mode", -1);
  if (on >= 0) g_ws_bd_stretch_on = on;
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
  if (mode >= 0) g_ws_bd_phase_mode = mode;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
      "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\","
      "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
      id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
      g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_dbg_lo, g_dbg_hi,
      g_bdg_src_lo, g_bdg_src_hi);
}

void handle_ws_dbg_stretch(int id, const char* line) {
  const int mode = json_get_int(line, "mode", -1), pct = json_get_int(line, "pct", -1);
  if (mode >= 0) {
    // Any mode from 0 up, 0 included, also turns the stretch on and sets phase mode 1; a request
    // without "mode" leaves all three alone.
    g_dbg_mode = mode;
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = 1;
  }
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  uint32_t v = 0;
  // Drops the top three address bits, so 0x80100000 is kept as 0x00100000.
  if (json_get_hex(line, "lo", &v)) g_dbg_lo = v & 0x1FFFFFFFu;
  if (json_get_hex(line, "hi", &v)) g_dbg_hi = v & 0x1FFFFFFFu;
  char clut[40];
  // Parsed as hexadecimal text and cut to 16 bits: "12345" gives 0x2345.
  if (json_get_str(line, "clut", clut, sizeof clut)) g_dbg_clut = (uint32_t)strtoul(clut, nullptr, 16) & 0xFFFFu;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
      "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":%d}",
      id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
      g_dbg_match_n, g_dbg_match_tagged, g_bdg_applied);
}
