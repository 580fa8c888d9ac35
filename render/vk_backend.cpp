/*
 * Null, zero and empty bodies throughout; only the JSON call touches the caller's memory.
 */
#include "render/vk_backend.h"

const GpuRenderBackend* vk_backend_get(void) {
  return nullptr;
}

int vk_renderer_init_context(void) {
  return 0;
}

void vk_renderer_shutdown(void) {}

int vk_renderer_present_vram(void) {
  return 0;
}

int vk_renderer_present_wide(void) {
  return 0;
}

void vk_renderer_present_cpu(void) {}
void vk_renderer_present_blank(void) {}
void vk_renderer_sync_cpu(void) {}
void vk_renderer_restage_vram_after_savestate(void) {}
void vk_renderer_set_present_mode(int) {}

int vk_perf_json(char* buf, int size, int) {
  // Two brackets and the terminator need three bytes; the returned 2 leaves the terminator out.
  if (!buf || size < 3) return 0;
  buf[0] = '[', buf[1] = ']', buf[2] = '\0';
  return 2;
}
