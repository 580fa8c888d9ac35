// The in-game settings menu drawn with Dear ImGui: one borderless window centred over the host's
// picture, in the launcher theme of the menu's system id. Pointer input is handled here; keys and
// buttons reach the menu as input actions through trelvik_runtime_ui_handle_input.
#pragma once

#include "launcher/trelvik_runtime_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

// Call between the host's ImGui new-frame and render calls. Draws nothing for a null or closed
// menu, without an ImGui context, or on an empty display. Lowers the status countdown.
void trelvik_runtime_ui_render_imgui(TrelvikRuntimeUi* ui);

#ifdef __cplusplus
}
#endif
