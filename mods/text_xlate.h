// Translation of the game's text in guest memory and VRAM, from the TOML tables of the
// "translations" folder: whole strings passed to the game's functions, labels and messages at
// fixed addresses, and pixel patches of uploaded textures.
#pragma once

#include <stdint.h>

struct CPUState;

// Start-up: the tables below project_root/"translations" for the language (PSX_LANG wins over
// it), and the capture switch from PSX_XLATE_CAPTURE. Null or empty arguments keep the values.
void text_xlate_init(const char* project_root, const char* language);
// After the mods have run: reloads the tables when the language (PSX_LANG wins) changes.
void text_xlate_set_language(const char* language);
// Every guest dispatch: fixed-address patches now and then, argument strings every time.
void text_xlate_on_dispatch(CPUState* ctx, uint32_t addr);
// After a CPU-to-VRAM copy of that rectangle: the pixel patches it covers.
void text_xlate_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h);
// The compact JSON report for `sub` ("stats" when null; "reload", "vpatch", "glyph", "todo",
// anything else lists every captured string) in buf, cut to size bytes with its NUL;
// -> its length (0 for a null buffer or a size of 0 or less).
int32_t text_xlate_debug_json(const char* sub, char* buf, int32_t size);
