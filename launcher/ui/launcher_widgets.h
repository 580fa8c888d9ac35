// Small drawing pieces shared by the launcher screens: section headings, fitted pictures,
// text shortened to a width, the input-source list of a player and a Transfer Pak tile.
// Main thread, inside the frame being built.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct LauncherModel;
struct LauncherTexture;
struct LauncherTheme;

// The Transfer Pak slot whose dialog was asked for, -1 when none.
extern int32_t g_tpak_open_req;

void eyebrow(const char* text);
void image_fit_centered(const LauncherTexture& tex, float max_w, float max_h, float avail_w);
// The text, or "…" and its tail, fitting max_w; characters are dropped whole.
const char* elide_left(const char* text, float max_w, char* out, size_t out_size);
// The name, or its head and "…", fitting max_w; a width of 0 or less keeps the whole name.
const char* elide_right(const char* text, float max_w, char* out, size_t out_size);
void draw_source_selectables(LauncherModel* m, int32_t player);
void draw_tpak_tile(LauncherModel* m, const LauncherTheme* theme, int32_t slot);

// Bytes of the UTF-8 character starting at s[0] (1 for a stray continuation byte).
size_t utf8_char_len(const char* s);
