// The game panel's disc verdict block, the check/cross mark drawn beside each check, and the
// save rows (game password, battery save). Main thread, inside the frame being built.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// The failure red of a rejected disc; fixed, not a theme colour.
extern const float kVerdictFailRed[4];

void draw_verdict_block(LauncherModel* m, const LauncherTheme* theme, float width);
void state_mark(bool ok, const LauncherTheme* theme);
void draw_save_row(LauncherModel* m, const LauncherTheme* theme);
