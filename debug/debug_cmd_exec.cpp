// Debug commands: execution control, registers and memory. There is no pause: the emulation
// never stops for a command. The other rows answer "not built yet" until their handlers land.
#include "debug/crash_trace.h"
#include "debug/debug_cmd_handlers.h"
#include "debug/debug_server_state.h"
#include "debug/frame_count.h"

// Start-up: the watchpoint table is cleared here once its commands land.
void debug_cmd_exec_start(void) {}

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
  psx_crash_trace_set_exit_origin("tcp_quit");
  psx_stop_request(PSX_STOP_DEBUG_QUIT);
}

DEBUG_CMD_NOT_BUILT(vsync_query_hle)
DEBUG_CMD_NOT_BUILT(warm_cd_route)
DEBUG_CMD_NOT_BUILT(idle_skip)
DEBUG_CMD_NOT_BUILT(xlate)
DEBUG_CMD_NOT_BUILT(game_options)
DEBUG_CMD_NOT_BUILT(get_registers)
DEBUG_CMD_NOT_BUILT(read_ram)
DEBUG_CMD_NOT_BUILT(write_ram)
DEBUG_CMD_NOT_BUILT(kernel_bless)
DEBUG_CMD_NOT_BUILT(mem_words)
DEBUG_CMD_NOT_BUILT(watch)
DEBUG_CMD_NOT_BUILT(unwatch)
DEBUG_CMD_NOT_BUILT(freeze_check)
DEBUG_CMD_NOT_BUILT(cyc_watch)
DEBUG_CMD_NOT_BUILT(cyc_watch_dump)
DEBUG_CMD_NOT_BUILT(cyc_watch_clear)
DEBUG_CMD_NOT_BUILT(capture_freeze)
DEBUG_CMD_NOT_BUILT(pause)
DEBUG_CMD_NOT_BUILT(continue)
DEBUG_CMD_NOT_BUILT(step)
DEBUG_CMD_NOT_BUILT(run_to_frame)
