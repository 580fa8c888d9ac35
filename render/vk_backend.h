// The Vulkan renderer slot. This build has no Vulkan backend: every entry point reports
// "not available" or does nothing, so each caller takes its fallback path.
#pragma once

#include <stdint.h>

#include "gpu/gpu_render.h"

const GpuRenderBackend* vk_backend_get(void);  // always null
int vk_renderer_init_context(void);            // 0: no Vulkan context
void vk_renderer_shutdown(void);
int vk_renderer_present_vram(void);  // 0: nothing presented
int vk_renderer_present_wide(void);  // 0: nothing presented
void vk_renderer_present_cpu(void);
void vk_renderer_present_blank(void);
void vk_renderer_sync_cpu(void);
void vk_renderer_restage_vram_after_savestate(void);
void vk_renderer_set_present_mode(int swap_interval);
// Writes an empty JSON list when the buffer holds it; returns the characters written.
int vk_perf_json(char* buf, int size, int frames);
