// The game panel's disc verdict block, the check/cross mark drawn beside each check, and the
// save rows (game password, battery save). Main thread, inside the frame being built.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// The failure red of a rejected disc; fixed, not a theme colour.
extern const float kVerdictFailRed[4];

struct LauncherTexture;

// What the block's headline shows: its text, colour and icon.
struct VerdictHeadline {
  const char* text;
  float rgba[4];
  const LauncherTexture* icon;
};
VerdictHeadline verdict_headline(const LauncherModel* m, const LauncherTheme* theme);

// One line of the block's checklist; `mark` tells whether a check or cross stands beside it.
struct VerdictRow {
  const char* key;
  const char* value;
  bool mark;
  bool ok;
};
// Fills up to four rows; `count` holds the track count's text. -> the number of rows.
int verdict_rows(const LauncherModel* m, VerdictRow rows[4], char* count, int count_size);

void draw_verdict_block(LauncherModel* m, const LauncherTheme* theme, float width);
void state_mark(bool ok, const LauncherTheme* theme);
void draw_save_row(LauncherModel* m, const LauncherTheme* theme);
