// What game.toml says about the game's own code, handed to the parts that use it: the
// widescreen anchors and the bounds of the game's text image and overlay region in RAM.
#pragma once

#include <stdint.h>

#include "config/config_loader.h"

extern uint32_t g_ws_anchor_addr;      // guest address of the sprite anchor, 0 when none
extern int32_t g_ws_hud_sprt;          // HUD sprites are squashed with the picture
extern int32_t g_ws_native_wide;       // native-wide mode (on unless game.toml says otherwise)

// The widescreen values of game.toml that the front end keeps itself.
void engine_tables_apply(const PSXTrelvikV4::GameConfig& cfg);
// The routing bounds (runtime/guest_code/dirty_ram_interp.h): the overlay region floor and the
// text image start from [game], the run-time block and PSX_OVERLAY_REGION_FLOOR, with the line
// that reports both.
void engine_tables_settle_overlay_region(const PSXTrelvikV4::GameConfig& cfg);
