// The X server as a window manager sees it, for the window tests (kept apart: Xlib's macros
// clash with GoogleTest's names).
#pragma once

bool x11_display_answers(void);
// Sends WM_DELETE_WINDOW to the top-level window with this title, as a window manager does
// when the player closes it; waits up to 5 s for the window. -> false when it was not found.
bool x11_close_window(const char* title);
