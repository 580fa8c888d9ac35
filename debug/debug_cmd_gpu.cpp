// Debug commands: GPU state and screenshots.
// Each row answers "not built yet" until its handler lands here.
#include "debug/debug_cmd_handlers.h"

// Start-up: the GP1 trace store comes with its commands.
void debug_cmd_gpu_start(void) {}

DEBUG_CMD_NOT_BUILT(gpu_state)
DEBUG_CMD_NOT_BUILT(scanline)
DEBUG_CMD_NOT_BUILT(vram_peek)
DEBUG_CMD_NOT_BUILT(vblank_rate)
DEBUG_CMD_NOT_BUILT(gp1_dump)
DEBUG_CMD_NOT_BUILT(present_screenshot)
DEBUG_CMD_NOT_BUILT(screenshot_file)
DEBUG_CMD_NOT_BUILT(screenshot_hires)
DEBUG_CMD_NOT_BUILT(present_shot)
DEBUG_CMD_NOT_BUILT(present_shot_seq)
DEBUG_CMD_NOT_BUILT(display_ring_get)
DEBUG_CMD_NOT_BUILT(display_ring_aux)
DEBUG_CMD_NOT_BUILT(display_ring_stats)
DEBUG_CMD_NOT_BUILT(dump_buffer)
DEBUG_CMD_NOT_BUILT(wide_full)
DEBUG_CMD_NOT_BUILT(wide_shot)
DEBUG_CMD_NOT_BUILT(gpu_opcodes)
DEBUG_CMD_NOT_BUILT(gpu_ring_stats)
DEBUG_CMD_NOT_BUILT(gpu_frame_dump)
DEBUG_CMD_NOT_BUILT(capture_quads)
DEBUG_CMD_NOT_BUILT(get_quads)
