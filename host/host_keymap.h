// Hotkeys. Not built yet: until it lands, each caller's library holds a weak stand-in that does the
// least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

void host_keymap_load(const char* path);  // null: the default hotkeys
