// The host's work for one guest frame, run inside the guest's VBlank on the main thread.
// This build has the headless front end only: the frame is counted, the pads are released
// and the frame is never presented.
#pragma once

#include <stdint.h>

extern uint64_t s_frame_count;  // guest frames: incremented first thing every VBlank
extern int32_t s_audio_gate;    // 1 no audio rendering, 2 render into the sink, 0 normal

// Bit 32 of the body's result: the frame ended before the present steps.
inline constexpr uint64_t VBLANK_HOST_UNPRESENTED = 1ull << 32;

// The callback registered with the GPU.
void sdl_vblank_present(void);
// One frame's work; -> low 32 bits 1 when netplay took the frame's input, bit 32 as above.
uint64_t sdl_vblank_present_body(void);
// The per-run presentation state cleared before a boot; s_frame_count := 0.
void vblank_host_reset_for_boot(void);
