// Translation of the game's text in memory and VRAM. Not built yet: until it lands, each caller's
// library holds a weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

void text_xlate_init(const char* project_root, const char* language);
void text_xlate_set_language(const char* language);
void text_xlate_on_dispatch(CPUState* ctx, uint32_t addr);
void text_xlate_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h);
// The report or action `sub` names (null means "stats") as one JSON value in buf -> its length,
// 0 for a null buffer or a size of 0 or less.
int text_xlate_debug_json(const char* sub, char* buf, int32_t size);
