// Debug commands: function traces.
// Each row answers "not built yet" until its handler lands here.
#include "debug/debug_cmd_handlers.h"
#include "runtime/fntrace.h"

// Start-up: the entry and exit trace stores and their filter come with their commands.
void debug_cmd_fntrace_start(void) {
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
}

DEBUG_CMD_NOT_BUILT(fntrace_arm)
DEBUG_CMD_NOT_BUILT(fntrace_arm_clear)
DEBUG_CMD_NOT_BUILT(fntrace_armed)
DEBUG_CMD_NOT_BUILT(fntrace_clear)
DEBUG_CMD_NOT_BUILT(fntrace_dump)
DEBUG_CMD_NOT_BUILT(fn_filter)
DEBUG_CMD_NOT_BUILT(fn_disable)
DEBUG_CMD_NOT_BUILT(fn_clear)
DEBUG_CMD_NOT_BUILT(fn_stats)
DEBUG_CMD_NOT_BUILT(fn_entry_dump)
DEBUG_CMD_NOT_BUILT(fn_entry_tail)
DEBUG_CMD_NOT_BUILT(fn_exit_dump)
