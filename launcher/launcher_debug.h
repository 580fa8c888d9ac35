// Scripted launcher runs: LNG_SCRIPT holds commands separated by ';' (view:, player:, capbtn:,
// caphk:, size:WxH, click:X,Y, key:NAME, wait:N, shot:PATH, quit), one run per frame, for
// unattended runs and screenshots. The screens' frame loop calls init once before its first
// frame and step once per frame, after drawing and before presenting.
#pragma once

#include <stdint.h>

struct LauncherPlatform;
struct LauncherModel;

void launcher_debug_init(void);
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
bool launcher_debug_active(void);
// The current framebuffer (the frame just drawn) as a PNG of width x height.
bool launcher_capture_png(const char* path, int32_t width, int32_t height);
