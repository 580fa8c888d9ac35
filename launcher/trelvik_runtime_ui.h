// The in-game settings menu a host can open over its running game: sections of setting items
// (toggles, integers, choices, actions, texts) navigated with seven input actions, the values
// kept by the host through callbacks. Drawn into an ARGB8888 framebuffer here, or with Dear ImGui
// (runtime_ui_imgui.h). The layouts are fixed: hosts built apart from the library share them.
// One thread (the host's frame thread) uses a menu; nothing is locked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TRELVIK_RUNTIME_UI_TOGGLE = 0,
  TRELVIK_RUNTIME_UI_INTEGER = 1,
  TRELVIK_RUNTIME_UI_CHOICE = 2,
  TRELVIK_RUNTIME_UI_ACTION = 3,
  TRELVIK_RUNTIME_UI_TEXT = 4,
};

// Input actions fed to trelvik_runtime_ui_handle_input.
enum {
  TRELVIK_RUNTIME_UI_INPUT_MENU = 0,  // opens and closes
  TRELVIK_RUNTIME_UI_INPUT_BACK = 1,
  TRELVIK_RUNTIME_UI_INPUT_UP = 2,
  TRELVIK_RUNTIME_UI_INPUT_DOWN = 3,
  TRELVIK_RUNTIME_UI_INPUT_LEFT = 4,
  TRELVIK_RUNTIME_UI_INPUT_RIGHT = 5,
  TRELVIK_RUNTIME_UI_INPUT_ACCEPT = 6,
};

// Configuration flags.
enum {
  TRELVIK_RUNTIME_UI_FLAG_LARGE = 1u << 0,  // large layout for televisions and touch screens
};

enum {
  TRELVIK_RUNTIME_UI_STATUS_SIZE = 52,
  TRELVIK_RUNTIME_UI_TEXT_SIZE = 128,
  TRELVIK_RUNTIME_UI_STATUS_FRAMES = 90,
};

typedef struct TrelvikRuntimeUiItem {
  const char* key;          // identifier for the host, such as "display.fullscreen"
  const char* section;      // null or empty lists the item under "Settings"
  const char* label;
  const char* description;  // help line, may be null
  int32_t kind;             // TRELVIK_RUNTIME_UI_*
  int32_t minimum;
  int32_t maximum;
  int32_t step;                      // integer step; below 2 means 1
  const char* const* choice_labels;  // one per choice, may be null
  uint64_t choice_count;             // 0 means maximum - minimum + 1
  const int32_t* choice_values;      // null means minimum + position
} TrelvikRuntimeUiItem;

// Every callback may be null; the operations that need a missing one do nothing. Each answers
// non-zero when it gave or accepted what was asked.
typedef struct TrelvikRuntimeUiConfig {
  const char* title;     // null shows "Settings"
  const char* subtitle;  // may be null
  const TrelvikRuntimeUiItem* items;  // must outlive the menu
  uint64_t item_count;
  void* user_data;
  int (*get_value)(void* user, const TrelvikRuntimeUiItem* item, int32_t* out);
  int (*set_value)(void* user, const TrelvikRuntimeUiItem* item, int32_t value, int32_t previous);
  int (*activate)(void* user, const TrelvikRuntimeUiItem* item);
  int (*is_enabled)(void* user, const TrelvikRuntimeUiItem* item);
  void (*on_changed)(void* user);               // after every accepted change: the host saves
  void (*on_open_changed)(void* user, int open);
  int (*get_text)(void* user, const TrelvikRuntimeUiItem* item, char* buffer, size_t size);
  int (*set_text)(void* user, const TrelvikRuntimeUiItem* item, const char* text);
  const char* system_id;     // console family that chooses the views' colours
  const char* select_label;  // accept button in the hint line; null is "Select"
  const char* back_label;    // back button in the hint line; null is "Back"
  uint32_t flags;            // TRELVIK_RUNTIME_UI_FLAG_*
} TrelvikRuntimeUiConfig;

typedef struct TrelvikRuntimeUi {
  TrelvikRuntimeUiConfig config;
  const char** sections;  // names in the order of their first item
  uint64_t section_count;
  uint64_t current_section;
  uint64_t current_item;  // within the current section
  int32_t open;
  int32_t in_items;       // focus on the current section's items rather than the sections
  int32_t status_frames;  // the status shows while above 0; each drawn frame lowers it
  char status[TRELVIK_RUNTIME_UI_STATUS_SIZE];
  // Owned by the menu when built by trelvik_runtime_ui_create_standard, else null.
  TrelvikRuntimeUiItem* owned_items;
  const char** owned_choice_labels;
  int32_t* owned_choice_values;
  int32_t editing_text;
  char edit_buffer[TRELVIK_RUNTIME_UI_TEXT_SIZE];
} TrelvikRuntimeUi;


// A new closed menu, or null (no items, no memory). The standard set: trelvik_runtime_settings.h.
TrelvikRuntimeUi* trelvik_runtime_ui_create(const TrelvikRuntimeUiConfig* config);
void trelvik_runtime_ui_destroy(TrelvikRuntimeUi* ui);

int trelvik_runtime_ui_is_open(const TrelvikRuntimeUi* ui);
void trelvik_runtime_ui_open(TrelvikRuntimeUi* ui);
void trelvik_runtime_ui_close(TrelvikRuntimeUi* ui);
// 1 when the menu used the input, 0 when the game should get it.
int trelvik_runtime_ui_handle_input(TrelvikRuntimeUi* ui, int32_t action, int pressed, int repeat);
void trelvik_runtime_ui_enter_section(TrelvikRuntimeUi* ui, uint64_t section);
void trelvik_runtime_ui_leave_section(TrelvikRuntimeUi* ui);
void trelvik_runtime_ui_adjust_current(TrelvikRuntimeUi* ui, int direction, int activate, int repeat);

uint64_t trelvik_runtime_ui_section_item_count(const TrelvikRuntimeUi* ui, uint64_t section);
const TrelvikRuntimeUiItem* trelvik_runtime_ui_section_item(const TrelvikRuntimeUi* ui, uint64_t section,
                                                            uint64_t index);
int trelvik_runtime_ui_item_enabled(const TrelvikRuntimeUi* ui, const TrelvikRuntimeUiItem* item);
int trelvik_runtime_ui_current_value(const TrelvikRuntimeUi* ui, const TrelvikRuntimeUiItem* item, int32_t* out);
void trelvik_runtime_ui_current_text(const TrelvikRuntimeUi* ui, const TrelvikRuntimeUiItem* item, char* buffer,
                                     size_t size);
int trelvik_runtime_ui_commit_text(TrelvikRuntimeUi* ui, const TrelvikRuntimeUiItem* item, const char* text);
int trelvik_runtime_ui_wants_text_input(const TrelvikRuntimeUi* ui);

// For the views: the label of a choice item's value, or null when it has none (no labels, a value
// that is not among the choices).
const char* trelvik_runtime_ui_choice_label(const TrelvikRuntimeUiItem* item, int32_t value);

// Draws the open menu over the game image in an ARGB8888 buffer; lowers the status countdown.
void trelvik_runtime_ui_render_argb8888(TrelvikRuntimeUi* ui, uint32_t* pixels, int32_t width, int32_t height,
                                        int32_t pitch);

#ifdef __cplusplus
}
#endif
