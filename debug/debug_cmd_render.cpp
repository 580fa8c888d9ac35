// Debug commands: renderer and presenter diagnostics.
// Each row answers "not built yet" until its handler lands here.
#include "debug/debug_cmd_handlers.h"

DEBUG_CMD_NOT_BUILT(vk_perf)
DEBUG_CMD_NOT_BUILT(gl_coh_ring)
DEBUG_CMD_NOT_BUILT(gl_present_ring)
DEBUG_CMD_NOT_BUILT(present_ring)
DEBUG_CMD_NOT_BUILT(frame_perf)
DEBUG_CMD_NOT_BUILT(gl_ws_ablate)
DEBUG_CMD_NOT_BUILT(gl_interp)
DEBUG_CMD_NOT_BUILT(gl_wide_fast)
DEBUG_CMD_NOT_BUILT(synth_recurse)
DEBUG_CMD_NOT_BUILT(gl_fbo_peek)
DEBUG_CMD_NOT_BUILT(gl_vram_diff)
