// Debug commands: sound and pacing.
// Each row answers "not built yet" until its handler lands here.
#include "debug/debug_cmd_handlers.h"

DEBUG_CMD_NOT_BUILT(spu_status)
DEBUG_CMD_NOT_BUILT(spu_voices)
DEBUG_CMD_NOT_BUILT(spu_ram)
DEBUG_CMD_NOT_BUILT(spu_events)
DEBUG_CMD_NOT_BUILT(spu_events_reset)
DEBUG_CMD_NOT_BUILT(audio_stats)
DEBUG_CMD_NOT_BUILT(audio_wav)
DEBUG_CMD_NOT_BUILT(audio_events)
DEBUG_CMD_NOT_BUILT(pace_state)
