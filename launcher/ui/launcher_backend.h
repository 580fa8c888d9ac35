// The launcher screens' frame loop: runs the interactive launcher in the entry's open window
// until the model holds a result or the window is asked to close, and returns that result
// (2 when it ends without one). Released textures and UI context; the window stays open.
#pragma once

#include <stdint.h>

struct LauncherPlatform;
struct LauncherModel;
struct LauncherTheme;

int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
