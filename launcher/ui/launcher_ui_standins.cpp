// Weak stand-ins for the launcher screens and panels not built yet: each draws nothing, so the
// window shows the rest alone. A screen that lands deletes its
// own stand-ins here and their lines in tests/house/weak_allowlist.txt.
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_screens.h"

#define LAUNCHER_STANDIN __attribute__((weak))

LAUNCHER_STANDIN void panel_controller_config_draw(LauncherModel*, const LauncherTheme*) {}

LAUNCHER_STANDIN void draw_setup_wizard_modal(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_setup_progress_modal(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_rom_patch(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_assist_tools(LauncherModel*, const LauncherTheme*) {}
LAUNCHER_STANDIN void draw_credits(LauncherModel*, const LauncherTheme*) {}
