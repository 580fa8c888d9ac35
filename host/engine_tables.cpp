#include "host/engine_tables.h"

#include <cstdio>

#include "host/cmdline.h"

uint32_t g_ws_anchor_addr = 0;
int32_t g_ws_hud_sprt = 0;
int32_t g_ws_native_wide = 1;
uint32_t g_overlay_region_floor = 0x98000u;
uint32_t g_text_image_lo = 0x10000u;

void engine_tables_apply(const PSXTrelvikV4::GameConfig& cfg) {
  // The GPU's widescreen engine takes the site tables once it exists; until then only the
  // values the front end reads itself are kept.
  g_ws_anchor_addr = cfg.sprite_anchor_addr;
  g_ws_hud_sprt = cfg.hud_sprt_squash ? 1 : 0;
  g_ws_native_wide = cfg.native_wide ? 1 : 0;
}

void engine_tables_settle_overlay_region(const PSXTrelvikV4::GameConfig& cfg) {
  const uint32_t end = (cfg.load_address + cfg.text_size) & 0x1FFFFFFFu;
  if (end > 0x10000u) g_overlay_region_floor = end;
  const uint32_t start = cfg.load_address & 0x1FFFFFFFu;
  if (start >= 0x10001u && start < g_overlay_region_floor) g_text_image_lo = start;
  if (cfg.runtime.has_overlay_region_floor) {
    const uint32_t v = cfg.runtime.overlay_region_floor & 0x1FFFFFFFu;
    if (v >= 0x10000u) g_overlay_region_floor = v;
  }
  uint32_t env = 0;
  if (cmdline_env_number("PSX_OVERLAY_REGION_FLOOR", &env)) {
    env &= 0x1FFFFFFFu;
    if (env > 0xFFFFu) g_overlay_region_floor = env;
  }
  std::printf("psxtrelvik: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
              g_overlay_region_floor, g_text_image_lo);
}
