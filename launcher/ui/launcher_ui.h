// What the launcher's frame loop owns and the screens read: the theme of the run, the loaded
// pictures, the gamepads seen by the last poll, and the asset lookup beside the program.
// Main thread only; valid while launcher_backend_run runs.
#pragma once

#include <stdint.h>

#include <string>

#include "launcher/launcher_input.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

struct LauncherModel;

extern const LauncherTheme* g_th;
extern LauncherTexture g_boxart;
extern LauncherTexture g_pad, g_pad_analog, g_pad_digital;
extern LauncherTexture g_brand, g_wordmark;
extern LauncherTexture g_cart[5];
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
extern LauncherTexture g_memcard;
extern LauncherPad g_pads[LAUNCHER_INPUT_MAX_PADS];
extern int32_t g_pad_count;

// An asset path below the program's folder; absolute paths come back unchanged.
std::string asset(const char* path);

// Rebuilds the fonts (main font, then the optional merged ones) and the style from the theme.
void apply_scale(const LauncherTheme& theme, float scale, const char* main_font,
                 const char* japanese_font, const char* symbol_font, const char* emoji_font);

// Binding slots of the model's family: two keys per input on the PlayStation profile.
int32_t launcher_ui_binding_slots(const LauncherModel* m);
// True on the PlayStation profile.
bool launcher_ui_is_psx(const LauncherModel* m);
