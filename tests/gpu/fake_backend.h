// A renderer backend for tests: it records every call with its arguments and keeps either
// the core's VRAM array (as the software renderer does) or a VRAM copy of its own (as the
// OpenGL renderer does), so that tests can see what reached the renderer.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "gpu/gpu_render.h"

struct FakeCall {
  std::string op;
  std::vector<int64_t> args;
  std::vector<uint16_t> pixels;  // vram_transfer_in only: the rectangle handed over
};

extern const GpuRenderBackend FAKE_BACKEND;  // name "fake", every slot filled
// The same table with every optional (precise, perspective and wide) slot null.
extern const GpuRenderBackend FAKE_BACKEND_NO_WIDE;

// Forget the recorded calls. own_copy: vram_read / vram_write / vram_transfer_in work on a
// private VRAM (zeroed here) instead of the array adopted at init.
void fake_backend_reset(bool own_copy = false);
// Off: calls are only counted (benchmarks).
void fake_backend_set_recording(bool on);
const std::vector<FakeCall>& fake_calls(void);
uint64_t fake_call_count(void);
// The recorded calls whose op is one of the drawing operations (fills, copies, triangles,
// rectangles, lines), in order.
std::vector<FakeCall> fake_draw_calls(void);
uint16_t fake_own_pixel(uint32_t x, uint32_t y);
// Makes the fake the software table, selects it, runs the GPU's power-on reset and forgets
// the calls that made.
void fake_backend_install(bool own_copy = false);
