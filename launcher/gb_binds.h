// The Game Boy family's keys ("gb" and "gbc"), kept in runtime_prefs.ini, a flat file of
// key=value lines that the Game Boy runtime shares: one player, eight actions (up, down, left,
// right, a, b, start, select), one "keyboard.<action>.0=key:<scancode>" line each. A write
// replaces or appends only those lines. Main thread of the launcher only.
//
// Every operation takes the path first; a null path reads nothing and writes nothing. The store
// is loaded when it has not been loaded yet.
#pragma once

#include <stdint.h>

enum { GB_BINDS_ACTIONS = 8 };

// The defaults, then whatever the file says; a missing file is not created.
void rui_gb_binds_init(const char* path);
// The action's scancode; 0 above 7.
uint32_t rui_gb_binds_get(const char* path, int32_t action);
void rui_gb_binds_set(const char* path, int32_t action, uint32_t code);
void rui_gb_binds_reset(const char* path);
