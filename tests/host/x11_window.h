// The X server as a window manager sees it, for the window tests (kept apart: Xlib's macros
// clash with GoogleTest's names).
#pragma once

#include <vector>

bool x11_display_answers(void);
// Sends WM_DELETE_WINDOW to the top-level window with this title, as a window manager does
// when the player closes it; waits up to a minute for the window. -> false when it was not found.
bool x11_close_window(const char* title);
// Whether a top-level window with this title exists now (no waiting).
bool x11_window_exists(const char* title);
// Raises the window with this title, gives it the input focus and sends it key presses (X keysym names
// such as "Right", "F7", "Return"), with Alt held when `alt`; `release` sends the releases too,
// else the keys stay held. Waits up to a minute for the window. -> false when it was not found.
bool x11_send_keys(const char* title, const char* const* keysyms, int count, bool alt, bool release);
// Sends Alt+Return to the window with this title and watches the root window, as a window
// manager does, for the window's request to be made full screen (the _NET_WM_STATE message);
// waits up to a minute for the window and for the request. -> whether the request came.
bool x11_alt_return_requests_fullscreen(const char* title);
// The picture the window with this title shows now, as 0xRRGGBB pixels, top row first (the X
// server's copy of it: what a player sees). -> false when there is no such window.
bool x11_window_picture(const char* title, int* width, int* height, std::vector<unsigned>* pixels);
