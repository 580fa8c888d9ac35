// The launcher window, drawn once per frame from the model: background, top bar, the body of
// the current view, the footer with PLAY, and the dialogs of the run.
#pragma once

#include <stddef.h>

struct LauncherModel;
struct LauncherTheme;

// Set around the dashboard's panel calls: the game panel may fill its column's height, the
// save panel the rest of its column.
extern bool g_game_fill_h;
extern bool g_save_fill_h;

// The mods view's one-line status: the last failed mod operation.
extern char g_mod_status_text[256];
// The window's status line in the footer, beside PLAY, in every view: why PLAY did not start
// the game, or that a file dialog could not open.
extern char g_frame_status_text[256];

// The tooltip of a disabled PLAY: what keeps the game from starting.
const char* play_blocker_text(const LauncherModel* m, char* out, size_t out_size);

void draw_ui(LauncherModel* m, const LauncherTheme* theme, float window_width);
void draw_footer(LauncherModel* m, const LauncherTheme* theme);
