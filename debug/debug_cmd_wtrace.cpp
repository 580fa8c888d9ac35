// Debug commands: write, read and I/O traces.
// Each row answers "not built yet" until its handler lands here.
#include "debug/debug_cmd_handlers.h"

// Start-up: the trace stores and their default ranges come with their commands.
void debug_cmd_wtrace_start(void) {}

DEBUG_CMD_NOT_BUILT(wtrace_add)
DEBUG_CMD_NOT_BUILT(wtrace_del)
DEBUG_CMD_NOT_BUILT(wtrace_disarm_all)
DEBUG_CMD_NOT_BUILT(wtrace_clear)
DEBUG_CMD_NOT_BUILT(wtrace_ranges)
DEBUG_CMD_NOT_BUILT(wtrace_dump)
DEBUG_CMD_NOT_BUILT(wtrace_stats)
DEBUG_CMD_NOT_BUILT(wtrace_boot_dump)
DEBUG_CMD_NOT_BUILT(wtrace_boot_summary)
DEBUG_CMD_NOT_BUILT(wtrace_boot_stats)
DEBUG_CMD_NOT_BUILT(wtrace_boot_clear)
DEBUG_CMD_NOT_BUILT(wtrace_all_dump)
DEBUG_CMD_NOT_BUILT(wtrace_all_stats)
DEBUG_CMD_NOT_BUILT(wtrace_all_reset)
DEBUG_CMD_NOT_BUILT(wtrace_trans_dump)
DEBUG_CMD_NOT_BUILT(wtrace_trans_stats)
DEBUG_CMD_NOT_BUILT(wtrace_trans_reset)
DEBUG_CMD_NOT_BUILT(call_focus_dump)
DEBUG_CMD_NOT_BUILT(call_focus_stats)
DEBUG_CMD_NOT_BUILT(call_focus_reset)
DEBUG_CMD_NOT_BUILT(wtrace_range)
DEBUG_CMD_NOT_BUILT(mmio_dump)
DEBUG_CMD_NOT_BUILT(mmio_clear)
DEBUG_CMD_NOT_BUILT(rtrace_dump)
DEBUG_CMD_NOT_BUILT(rtrace_clear)
DEBUG_CMD_NOT_BUILT(rtrace_arm)
DEBUG_CMD_NOT_BUILT(rtrace_ranges)
DEBUG_CMD_NOT_BUILT(rtrace_stats)
