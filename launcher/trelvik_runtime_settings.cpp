// The in-game menu's standard item set: display, graphics, audio and system items chosen by a bit
// mask, with the host's own items after them. The menu owns the arrays built here.
#include "launcher/trelvik_runtime_settings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Static storage lets menu items keep pointers to these arrays. Each length is repeated in its
// kStandard row as the choice count, with the maximum one less: three labels here, values 0 to 2.
// Adding a label means changing both numbers there.
const char* const kFullscreenLabels[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterLabels[] = {"Nearest", "Linear"};
// The row using these runs from 0 to 3, while fmv_filter in LauncherSettings numbers the same four
// names from 1, so the two values are not interchangeable.
const char* const kFmvFilterLabels[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

struct StandardItem {
  // A bit position, not a mask: the builder shifts the host's mask right by it, so FMV filtering
  // is stored as 16, not as 1 << 16.
  int bit;
  // Template for the menu item, copied before any host-specific change so that the table stays
  // constant across menus.
  TrelvikRuntimeUiItem item;
};

constexpr int32_t kToggle = TRELVIK_RUNTIME_UI_TOGGLE, kInteger = TRELVIK_RUNTIME_UI_INTEGER,
                  kChoice = TRELVIK_RUNTIME_UI_CHOICE, kAction = TRELVIK_RUNTIME_UI_ACTION;

// In list order: FMV filtering sits with the other filters although its bit came later. The
// scale maxima and the view-mode choices are filled in from the host's configuration.
const StandardItem kStandard[] = {
    {TRELVIK_RUNTIME_UI_STD_FULLSCREEN,
     {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", kChoice, 0, 2, 1,
      kFullscreenLabels, 3, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_WINDOW_SCALE,
     {"display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", kInteger, 1, 8,
      1, nullptr, 0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_VIEW_MODE,
     {"display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", kChoice, 0, 2,
      1, nullptr, 0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_WIDESCREEN_HUD,
     {"display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", kToggle, 0, 1, 1,
      nullptr, 0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_INTEGER_SCALE,
     {"graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
      kToggle, 0, 1, 1, nullptr, 0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_LINEAR_FILTER,
     {"graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", kToggle, 0, 1, 1,
      nullptr, 0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_TEXTURE_FILTER,
     {"graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", kChoice, 0, 1,
      1, kTextureFilterLabels, 2, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_FMV_FILTER,
     {"graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", kChoice, 0, 3,
      1, kFmvFilterLabels, 4, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_RESOLUTION_SCALE,
     {"graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", kInteger,
      1, 8, 1, nullptr, 0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_COLOR_CORRECTION,
     {"graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
      kToggle, 0, 1, 1, nullptr, 0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_LCD_GHOSTING,
     {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", kToggle, 0, 1, 1,
      nullptr, 0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_AUDIO_ENABLED,
     {"audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", kToggle, 0, 1, 1, nullptr, 0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_VOLUME,
     {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", kInteger, 0, 100, 5, nullptr, 0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_RESUME,
     {"system.resume", "System", "Resume game", "Close settings and return to the game.", kAction, 0, 0, 1, nullptr,
      0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_SAVE_STATE,
     {"system.save_state", "System", "Save state", "Save the current state.", kAction, 0, 0, 1, nullptr, 0, nullptr}},
    {TRELVIK_RUNTIME_UI_STD_LOAD_STATE,
     {"system.load_state", "System", "Load state", "Load the current state slot.", kAction, 0, 0, 1, nullptr, 0,
      nullptr}},
    {TRELVIK_RUNTIME_UI_STD_RESET,
     {"system.reset", "System", "Reset game", "Reset the emulated machine.", kAction, 0, 0, 1, nullptr, 0, nullptr}},
};

// Upper limit for the two scale items, whose minimum is 1. Zero or a negative value gives 8;
// anything from 1 up passes through without a cap, so 12 stays 12.
int32_t scale_max(int32_t v) {
  return v < 1 ? 8 : v;
}

}  // namespace

// Works in stages: count the room, build the view-mode choices, fill the items, then create the
// menu. Until creation succeeds this function owns all the arrays, so every failing exit after an
// allocation has to free what exists by then.
extern "C" TrelvikRuntimeUi* trelvik_runtime_ui_create_standard(const TrelvikRuntimeUiStandardConfig* config) {
  if (!config) return nullptr;
  uint64_t room = 0;
  // Counts the set mask bits, at most 64, as an upper bound for the standard items; the number
  // really written is kept in n.
  for (int bit = 0; bit < 64; ++bit) room += config->mask >> bit & 1;
  // Compared by subtraction before the addition, so the 64-bit sum below cannot wrap.
  if (config->extra_item_count > UINT64_MAX - room) return nullptr;
  room += config->extra_items ? config->extra_item_count : 0;
  // A count that fits in 64 bits can still overflow as a byte size; this bound covers both the
  // calloc and the memcpy of the extra items.
  if (room == 0 || room > SIZE_MAX / sizeof(TrelvikRuntimeUiItem)) return nullptr;

  // Both pointers stay null when the view-mode item is not selected, and freeing null does
  // nothing, so the later error paths need no separate case.
  const char** view_labels = nullptr;
  int32_t* view_values = nullptr;
  uint64_t view_count = 0;
  if (config->mask >> TRELVIK_RUNTIME_UI_STD_VIEW_MODE & 1) {
    // Three slots hold native plus the two optional modes.
    view_labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
    view_values = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
    if (!view_labels || !view_values) {
      std::free(view_labels);
      std::free(view_values);
      return nullptr;
    }
    // Native needs no flag in view_modes, so at least one choice exists and the view_count - 1
    // index used later is valid.
    view_labels[view_count] = config->native_label ? config->native_label : "Native";
    view_values[view_count++] = 0;
    if (config->view_modes & TRELVIK_RUNTIME_UI_VIEW_FIXED_WIDE) {
      view_labels[view_count] = config->fixed_wide_label ? config->fixed_wide_label : "16:9 fixed";
      view_values[view_count++] = 1;
    }
    // Values stay fixed when a mode is left out: with only adaptive offered, the labels are Native
    // and Adaptive but the values are 0 and 2, so position and value differ and the values array
    // must go with the labels.
    if (config->view_modes & TRELVIK_RUNTIME_UI_VIEW_ADAPTIVE) {
      view_labels[view_count] = config->adaptive_label ? config->adaptive_label : "Adaptive";
      view_values[view_count++] = 2;
    }
  }

  TrelvikRuntimeUiItem* items = static_cast<TrelvikRuntimeUiItem*>(std::calloc(room, sizeof(TrelvikRuntimeUiItem)));
  if (!items) {
    std::free(view_labels);
    std::free(view_values);
    return nullptr;
  }
  uint64_t n = 0;
  // Table order, not bit order, decides the list, so bit 16 lands between bits 6 and 7 when all
  // three are set.
  for (const StandardItem& s : kStandard) {
    if (!(config->mask >> s.bit & 1)) continue;
    TrelvikRuntimeUiItem item = s.item;
    if (s.bit == TRELVIK_RUNTIME_UI_STD_WINDOW_SCALE) item.maximum = scale_max(config->window_scale_max);
    if (s.bit == TRELVIK_RUNTIME_UI_STD_RESOLUTION_SCALE) item.maximum = scale_max(config->resolution_scale_max);
    if (s.bit == TRELVIK_RUNTIME_UI_STD_VIEW_MODE) {
      // Takes the last value, not the count: modes are added in rising order, so native with
      // adaptive gives maximum 2 and two choices.
      item.maximum = view_values[view_count - 1];
      item.choice_labels = view_labels;
      item.choice_count = view_count;
      item.choice_values = view_values;
    }
    items[n++] = item;
  }
  if (config->extra_items && config->extra_item_count) {
    // The extra items start right after the last standard item written, so there is no gap even if
    // fewer slots were used than counted.
    std::memcpy(items + n, config->extra_items, config->extra_item_count * sizeof(TrelvikRuntimeUiItem));
    n += config->extra_item_count;
  }

  // Changes a local copy because the host's configuration is const.
  TrelvikRuntimeUiConfig base = config->base;
  base.items = items;
  base.item_count = n;
  TrelvikRuntimeUi* ui = trelvik_runtime_ui_create(&base);
  if (!ui) {
    std::free(items);
    std::free(view_labels);
    std::free(view_values);
    return nullptr;
  }
  // Ownership passes to the menu only here, after creation succeeded. The two view-mode pointers
  // are null if that item was not selected.
  ui->owned_items = items;
  ui->owned_choice_labels = view_labels;
  ui->owned_choice_values = view_values;
  return ui;
}
