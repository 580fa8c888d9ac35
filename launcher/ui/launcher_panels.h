// The launcher's panels, looked up by name from the profiles' panel lists.
#pragma once

#include <stdint.h>

struct LauncherModel;
struct LauncherTheme;

struct LauncherPanel {
  const char* name;
  int32_t view;    // 0 dashboard, 1 settings, 2 controller configuration
  int32_t column;  // settings panels of group 1 stack in the right-hand column
  int (*avail)(const LauncherModel* m);  // null: always available
  void (*draw)(LauncherModel* m, const LauncherTheme* theme);
};

extern "C" const LauncherPanel* launcher_panels_all(void);
// Exact, case-sensitive name match; null for a null or unknown name.
extern "C" const LauncherPanel* launcher_panel_find(const char* name);
// False for a null panel; true without an availability test, else the test's answer.
extern "C" bool launcher_panel_available(const LauncherPanel* panel, const LauncherModel* m);

// Settings-page and Transfer Pak panels, drawn by their own modules.
void panel_tpak_draw(LauncherModel* m, const LauncherTheme* theme);
void panel_video_draw(LauncherModel* m, const LauncherTheme* theme);
void panel_audio_draw(LauncherModel* m, const LauncherTheme* theme);
void panel_input_draw(LauncherModel* m, const LauncherTheme* theme);
void panel_system_draw(LauncherModel* m, const LauncherTheme* theme);
void panel_solar_draw(LauncherModel* m, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* theme);
void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* theme);
