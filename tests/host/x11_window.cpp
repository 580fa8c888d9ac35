#include "x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <string.h>

#include <chrono>
#include <thread>

namespace {

// The program's window among the X server's top-level windows, by its title.
Window find_window(Display* x, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(x, w, &name) && name) {
    const bool match = strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(x, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(x, kids[i], title);
    if (kids) XFree(kids);
  }
  return found;
}

}  // namespace

bool x11_display_answers(void) {
  // A busy virtual server may refuse a first connection.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Display* x = XOpenDisplay(nullptr)) {
      XCloseDisplay(x);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// Closes the window the way a window manager does: WM_DELETE_WINDOW. -> false when not found.
bool x11_close_window(const char* title) {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  Window w = 0;
  for (int i = 0; i < 50 && !w; ++i) {
    w = find_window(x, DefaultRootWindow(x), title);
    if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, w, False, NoEventMask, &e);
    XFlush(x);
  }
  XCloseDisplay(x);
  return w != 0;
}
