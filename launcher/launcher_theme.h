// The launcher's colour theme: chosen by the console family, built by the launcher's entry and
// read by the launcher screens and the in-game menu views.
#pragma once

#include <stdint.h>

enum {
  LAUNCHER_THEME_COLORS = 17,
  LAUNCHER_THEME_METRICS = 8,
};

struct LauncherTheme {
  float colors[LAUNCHER_THEME_COLORS][4];  // RGBA 0..1; 0 is the window background
  float metrics[LAUNCHER_THEME_METRICS];   // spacing steps, roundings, row height, font size
  float focus_width;
  int32_t scanlines;
};

// The theme of a system id ("psx", "gb", "genesis" ...); null or unknown gives the default.
LauncherTheme launcher_theme_for_system(const char* system_id);
