// Weak stand-ins for the launcher screens not built yet: each draws nothing, and the panel
// lookup finds nothing, so the window shows its frame alone. A screen that lands deletes its
// own stand-ins here and their lines in tests/house/weak_allowlist.txt.
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_screens.h"

#define LAUNCHER_STANDIN __attribute__((weak))

extern "C" LAUNCHER_STANDIN const LauncherPanel* launcher_panels_all(void) {
  static const LauncherPanel kNone = {nullptr, 0, 0, nullptr, nullptr};
  return &kNone;
}
extern "C" LAUNCHER_STANDIN const LauncherPanel* launcher_panel_find(const char*) { return nullptr; }

LAUNCHER_STANDIN void draw_setup_wizard_modal(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_setup_progress_modal(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_builtin_rom_picker_popup(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_confirm_dialogs(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void request_mod_remove(const char*, const char*, const char*, int32_t*) {}
LAUNCHER_STANDIN void draw_restore_defaults_dialog(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_tpak_dialog(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_netplay(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_netplay_footer(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_netplay_dialogs(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_netplay_room_modal(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_rom_patch(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_assist_tools(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_credits(LauncherModel*, const LauncherTheme*) {}
