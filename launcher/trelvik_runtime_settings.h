// The in-game menu's standard item set: display, graphics, audio and system items chosen by a
// bit mask, the host's own items after them.
#pragma once

#include "launcher/trelvik_runtime_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

// The standard item set: one bit per item.
enum {
  TRELVIK_RUNTIME_UI_STD_FULLSCREEN = 0,
  TRELVIK_RUNTIME_UI_STD_WINDOW_SCALE = 1,
  TRELVIK_RUNTIME_UI_STD_VIEW_MODE = 2,
  TRELVIK_RUNTIME_UI_STD_WIDESCREEN_HUD = 3,
  TRELVIK_RUNTIME_UI_STD_INTEGER_SCALE = 4,
  TRELVIK_RUNTIME_UI_STD_LINEAR_FILTER = 5,
  TRELVIK_RUNTIME_UI_STD_TEXTURE_FILTER = 6,
  TRELVIK_RUNTIME_UI_STD_RESOLUTION_SCALE = 7,
  TRELVIK_RUNTIME_UI_STD_COLOR_CORRECTION = 8,
  TRELVIK_RUNTIME_UI_STD_LCD_GHOSTING = 9,
  TRELVIK_RUNTIME_UI_STD_AUDIO_ENABLED = 10,
  TRELVIK_RUNTIME_UI_STD_VOLUME = 11,
  TRELVIK_RUNTIME_UI_STD_RESUME = 12,
  TRELVIK_RUNTIME_UI_STD_SAVE_STATE = 13,
  TRELVIK_RUNTIME_UI_STD_LOAD_STATE = 14,
  TRELVIK_RUNTIME_UI_STD_RESET = 15,
  TRELVIK_RUNTIME_UI_STD_FMV_FILTER = 16,  // listed after texture filtering
};

// View modes offered besides "Native".
enum {
  TRELVIK_RUNTIME_UI_VIEW_FIXED_WIDE = 1u << 1,  // "16:9 fixed"
  TRELVIK_RUNTIME_UI_VIEW_ADAPTIVE = 1u << 2,    // "Adaptive"
};

typedef struct TrelvikRuntimeUiStandardConfig {
  TrelvikRuntimeUiConfig base;  // its items and item count are not used
  uint64_t mask;                // 1 << TRELVIK_RUNTIME_UI_STD_* per item
  uint32_t view_modes;          // TRELVIK_RUNTIME_UI_VIEW_*
  const char* native_label;     // null: "Native"
  const char* fixed_wide_label; // null: "16:9 fixed"
  const char* adaptive_label;   // null: "Adaptive"
  int32_t window_scale_max;     // below 1 means 8
  int32_t resolution_scale_max; // below 1 means 8
  const TrelvikRuntimeUiItem* extra_items;  // appended after the standard items
  uint64_t extra_item_count;
} TrelvikRuntimeUiStandardConfig;

// A new closed menu with the standard set, or null (no item at all, no memory). The menu owns
// the arrays it builds; the host's texts and extra items' texts must outlive it.
TrelvikRuntimeUi* trelvik_runtime_ui_create_standard(const TrelvikRuntimeUiStandardConfig* config);

#ifdef __cplusplus
}
#endif
