// Debug commands: BIOS, threads and kernel traces.
// Each row answers "not built yet" until its handler lands here.
#include "debug/debug_cmd_handlers.h"

// Start-up: the event-control-block ring comes with its commands.
void debug_cmd_bios_start(void) {}

DEBUG_CMD_NOT_BUILT(chain_trace)
DEBUG_CMD_NOT_BUILT(restore_trace)
DEBUG_CMD_NOT_BUILT(restore_trace_window)
DEBUG_CMD_NOT_BUILT(restore_trace_clear)
DEBUG_CMD_NOT_BUILT(thread_trace)
DEBUG_CMD_NOT_BUILT(thread_trace_clear)
DEBUG_CMD_NOT_BUILT(thread_ctx_ring)
DEBUG_CMD_NOT_BUILT(sreg_trace_dump)
DEBUG_CMD_NOT_BUILT(sreg_trace_find)
DEBUG_CMD_NOT_BUILT(sreg_trace_stats)
DEBUG_CMD_NOT_BUILT(sreg_trace_clear)
DEBUG_CMD_NOT_BUILT(probe_trace)
DEBUG_CMD_NOT_BUILT(probe_clear)
DEBUG_CMD_NOT_BUILT(unknown_dispatch_log)
DEBUG_CMD_NOT_BUILT(bioscall_dump)
DEBUG_CMD_NOT_BUILT(bios_info)
DEBUG_CMD_NOT_BUILT(hle_dump)
DEBUG_CMD_NOT_BUILT(evcb_snapshot)
DEBUG_CMD_NOT_BUILT(evcb_walk_dump)
DEBUG_CMD_NOT_BUILT(evcb_walk_stats)
DEBUG_CMD_NOT_BUILT(d44_ring)
DEBUG_CMD_NOT_BUILT(sp_ring)
DEBUG_CMD_NOT_BUILT(disp_ring)
DEBUG_CMD_NOT_BUILT(a0_history)
DEBUG_CMD_NOT_BUILT(c0_history)
DEBUG_CMD_NOT_BUILT(dispatch_stats)
DEBUG_CMD_NOT_BUILT(dispatch_check)
DEBUG_CMD_NOT_BUILT(dispatch_tail)
