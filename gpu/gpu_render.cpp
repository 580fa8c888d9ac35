#include "gpu/gpu_render.h"

// No table is active until the software backend lands; the forwarders then do nothing.
const GpuRenderBackend* g_b = nullptr;

void gr_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2) {
  if (g_b && g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int32_t valid, float q0, float q1, float q2) {
  if (g_b && g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, q0, q1, q2);
}
