#include "xobserve.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

bool TestXObserver::open() {
  if (display_) return true;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  display_ = dpy;
  stateAtom_ = XInternAtom(dpy, "_NET_WM_STATE", False);
  fullscreenAtom_ = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  return true;
}

void TestXObserver::close() {
  if (!display_) return;
  XCloseDisplay((Display*)display_);
  display_ = nullptr;
}

TestGeometry TestXObserver::geometry(unsigned long window) {
  TestGeometry g;
  Display* dpy = (Display*)display_;
  if (!dpy) return g;
  XSync(dpy, False);
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, window, &a)) return g;
  Window child;
  XTranslateCoordinates(dpy, window, a.root, 0, 0, &g.x, &g.y, &child);
  g.w = a.width;
  g.h = a.height;
  g.mapped = a.map_state != IsUnmapped;
  return g;
}

void TestXObserver::move(unsigned long window, int x, int y) {
  Display* dpy = (Display*)display_;
  if (!dpy) return;
  XMoveWindow(dpy, window, x, y);
  XSync(dpy, False);
}

// The plugin syncs its connection before its calls return, so every request it sent
// was handled, and its events queued for this connection, before this XSync's reply.
std::vector<long> TestXObserver::fullscreenRequests(unsigned long window) {
  std::vector<long> actions;
  Display* dpy = (Display*)display_;
  if (!dpy) return actions;
  XSync(dpy, False);
  XEvent ev;
  while (XCheckTypedEvent(dpy, ClientMessage, &ev))
    if (ev.xclient.window == window && ev.xclient.message_type == stateAtom_ &&
        (unsigned long)ev.xclient.data.l[1] == fullscreenAtom_)
      actions.push_back(ev.xclient.data.l[0]);
  return actions;
}

unsigned long testCurrentDrawable() { return glXGetCurrentContext() ? glXGetCurrentDrawable() : 0; }
bool testHasCurrentContext() { return glXGetCurrentContext() != nullptr; }
