// Weak stand-ins for the launcher screens and panels not built yet: each draws nothing, so the
// window shows the rest alone. A screen that lands deletes its
// own stand-ins here and their lines in tests/house/weak_allowlist.txt.
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_screens.h"

#include <cstdio>

#define LAUNCHER_STANDIN __attribute__((weak))

LAUNCHER_STANDIN void panel_controller_config_draw(LauncherModel*, const LauncherTheme*) {}

LAUNCHER_STANDIN void settings_pad_label(int32_t code, char* out, size_t size) {
  if (size) snprintf(out, size, code > 0 ? "Code %d" : "(unbound)", int(code));
}
