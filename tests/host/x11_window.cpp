#include "x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <string.h>

#include <chrono>
#include <thread>

namespace {

// Other tests' windows come and go on the same server, and a window can close between being
// found and being looked at or sent its keys: such an error is noted instead of ending the
// test process (Xlib's default handler exits).
bool s_x_error = false;
int note_x_error(Display*, XErrorEvent*) {
  s_x_error = true;
  return 0;
}

// The noting handler for one use of the server; the flag starts clear.
struct ErrorTrap {
  XErrorHandler previous;
  ErrorTrap() : previous(XSetErrorHandler(note_x_error)) { s_x_error = false; }
  ~ErrorTrap() { XSetErrorHandler(previous); }
};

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

// find_window from the root, where windows that vanish during the walk are no error of the caller's.
Window find_window_among(Display* x, const char* title) {
  const Window w = find_window(x, DefaultRootWindow(x), title);
  XSync(x, False);
  s_x_error = false;
  return w;
}

// The window once the X server has it; a loaded machine can take many seconds to map it, so
// the wait is bounded only against a window that never comes (a minute).
Window wait_for_window(Display* x, const char* title) {
  Window w = 0;
  for (int i = 0; i < 600 && !w; ++i) {
    w = find_window_among(x, title);
    if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return w;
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

bool x11_window_exists(const char* title) {
  ErrorTrap trap;
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  const bool found = find_window_among(x, title) != 0;
  XCloseDisplay(x);
  return found;
}

// Closes the window the way a window manager does: WM_DELETE_WINDOW. -> false when not found.
bool x11_close_window(const char* title) {
  ErrorTrap trap;
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  Window w = wait_for_window(x, title);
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

namespace {

void send_key(Display* x, Window w, unsigned keycode, unsigned state, bool press) {
  XEvent e{};
  e.xkey.type = press ? KeyPress : KeyRelease;
  e.xkey.display = x;
  e.xkey.window = w;
  e.xkey.root = DefaultRootWindow(x);
  e.xkey.subwindow = 0;
  e.xkey.time = CurrentTime;
  e.xkey.same_screen = True;
  e.xkey.keycode = keycode;
  e.xkey.state = state;
  XSendEvent(x, w, True, press ? KeyPressMask : KeyReleaseMask, &e);
}

}  // namespace

bool x11_send_keys(const char* title, const char* const* keysyms, int count, bool alt, bool release) {
  ErrorTrap trap;
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  Window w = wait_for_window(x, title);
  if (w) {
    // On top of other tests' windows too, which share the server and its top left corner:
    // the pictures taken of it afterwards show it, not them.
    XRaiseWindow(x, w);
    XSetInputFocus(x, w, RevertToParent, CurrentTime);
    XSync(x, False);
    const unsigned alt_code = XKeysymToKeycode(x, XK_Alt_L);
    if (alt) send_key(x, w, alt_code, 0, true);
    for (int i = 0; i < count; ++i) {
      const unsigned code = XKeysymToKeycode(x, XStringToKeysym(keysyms[i]));
      send_key(x, w, code, alt ? Mod1Mask : 0, true);
      XSync(x, False);
      if (release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send_key(x, w, code, alt ? Mod1Mask : 0, false);
      }
      XSync(x, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (alt) send_key(x, w, alt_code, Mod1Mask, false);
    XSync(x, False);
  }
  XCloseDisplay(x);
  return w != 0 && !s_x_error;
}

bool x11_alt_return_requests_fullscreen(const char* title) {
  ErrorTrap trap;
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  const Window root = DefaultRootWindow(x);
  XSelectInput(x, root, SubstructureNotifyMask);
  XSync(x, False);
  const char* keys[] = {"Return"};
  bool asked = false;
  if (x11_send_keys(title, keys, 1, true, true)) {
    const Window w = find_window_among(x, title);
    const Atom state = XInternAtom(x, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False);
    // The program answers at its next frame: at most a minute on a loaded machine.
    for (int i = 0; i < 1200 && !asked; ++i) {
      XEvent e;
      while (!asked && XCheckTypedEvent(x, ClientMessage, &e)) {
        const XClientMessageEvent& m = e.xclient;
        asked = m.message_type == state && m.window == w && m.data.l[0] == 1 &&
                (Atom(m.data.l[1]) == full || Atom(m.data.l[2]) == full);
      }
      if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  XCloseDisplay(x);
  return asked;
}

bool x11_window_picture(const char* title, int* width, int* height, std::vector<unsigned>* pixels) {
  ErrorTrap trap;
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  bool ok = false;
  const Window w = find_window_among(x, title);
  XWindowAttributes a{};
  if (w && XGetWindowAttributes(x, w, &a) && a.width > 0 && a.height > 0) {
    if (XImage* im =
            XGetImage(x, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
      pixels->resize(size_t(a.width) * size_t(a.height));
      for (int yy = 0; yy < a.height; ++yy)
        for (int xx = 0; xx < a.width; ++xx)
          (*pixels)[size_t(yy) * size_t(a.width) + size_t(xx)] =
              unsigned(XGetPixel(im, xx, yy) & 0xFFFFFFu);
      XDestroyImage(im);
      *width = a.width, *height = a.height;
      ok = true;
    }
  }
  XSync(x, False);
  XCloseDisplay(x);
  return ok && !s_x_error;
}
