// Debug commands: CD-ROM, loading and MDEC.
// Each row answers "not built yet" until its handler lands here.
#include "debug/debug_cmd_handlers.h"

DEBUG_CMD_NOT_BUILT(cdrom_state)
DEBUG_CMD_NOT_BUILT(cdrom_sector_dump)
DEBUG_CMD_NOT_BUILT(cdrom_sector_history)
DEBUG_CMD_NOT_BUILT(cdrom_sector_history_clear)
DEBUG_CMD_NOT_BUILT(cdrom_command_history)
DEBUG_CMD_NOT_BUILT(cdrom_command_history_clear)
DEBUG_CMD_NOT_BUILT(cdrom_trace_dump)
DEBUG_CMD_NOT_BUILT(cdrom_trace_clear)
DEBUG_CMD_NOT_BUILT(cdrom_timing_dump)
DEBUG_CMD_NOT_BUILT(mdec_state)
DEBUG_CMD_NOT_BUILT(mdec_trace)
DEBUG_CMD_NOT_BUILT(fmv_state)
DEBUG_CMD_NOT_BUILT(mdec_trace_clear)
DEBUG_CMD_NOT_BUILT(cdrom_instant_rate)
DEBUG_CMD_NOT_BUILT(cd_overwrite)
DEBUG_CMD_NOT_BUILT(cdrom_bursts)
DEBUG_CMD_NOT_BUILT(cdrom_timing)
DEBUG_CMD_NOT_BUILT(turbo_loads)
DEBUG_CMD_NOT_BUILT(turbo_audio_sink)
DEBUG_CMD_NOT_BUILT(load_transitions)
