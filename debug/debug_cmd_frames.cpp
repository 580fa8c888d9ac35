// Debug commands: frame records and snapshots.
// Each row answers "not built yet" until its handler lands here.
#include "debug/debug_cmd_handlers.h"

// Start-up: the frame history and the snapshot addresses come with their commands.
void debug_cmd_frames_start(void) {}

DEBUG_CMD_NOT_BUILT(frame)
DEBUG_CMD_NOT_BUILT(frame_fingerprint)
DEBUG_CMD_NOT_BUILT(record_frame)
DEBUG_CMD_NOT_BUILT(record_frame_dump)
DEBUG_CMD_NOT_BUILT(record_reads_dump)
DEBUG_CMD_NOT_BUILT(savestate)
DEBUG_CMD_NOT_BUILT(savestate_status)
DEBUG_CMD_NOT_BUILT(history)
DEBUG_CMD_NOT_BUILT(get_frame)
DEBUG_CMD_NOT_BUILT(frame_range)
DEBUG_CMD_NOT_BUILT(frame_timeseries)
DEBUG_CMD_NOT_BUILT(first_failure)
DEBUG_CMD_NOT_BUILT(read_frame_ram)
DEBUG_CMD_NOT_BUILT(set_snapshot)
DEBUG_CMD_NOT_BUILT(get_snapshots)
