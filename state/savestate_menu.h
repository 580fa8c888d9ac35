// The in-game save-state menu's panel as the presenters see it. Not built yet: until it lands,
// a weak stand-in does the least (host/host_standins.cpp, tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

// 1 with the menu's 640 x 480 ARGB panel while the menu is open; 0 with null pixels and zero
// sizes while it is closed. The panel stays owned by the menu. Out-pointers may be null.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// 1 while the open menu needs a frame presented.
int psx_savestate_menu_needs_present(void);
