/*
 * Watches and manipulates windows over a separate X connection, so that results come from the
 * server and not from the plugin's own state. open() has to succeed first: without a connection
 * the methods return a neutral value or do nothing. Methods that change a window end with XSync,
 * so the server has handled the request when they return. Fullscreen requests gather in this
 * connection's event queue until fullscreenRequests() drains it.
 */
#include "xobserve.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

bool TestXObserver::open() {
  if (display_) return true;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  display_ = dpy;
  stateAtom_ = XInternAtom(dpy, "_NET_WM_STATE", False);
  fullscreenAtom_ = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  // Requests sent to the root before this selection are not seen. Unlike SubstructureRedirectMask,
  // this mask can be held by several clients, so it does not conflict with a window manager.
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
  // On failure the defaults stay: position -1, -1, size 0 and not mapped.
  if (!XGetWindowAttributes(dpy, window, &a)) return g;
  Window child;
  // The attributes' own x and y are relative to the parent, which may be a window manager's frame;
  // translating the origin to the root gives the screen position.
  XTranslateCoordinates(dpy, window, a.root, 0, 0, &g.x, &g.y, &child);
  g.w = a.width;
  g.h = a.height;
  // A mapped window with an unmapped ancestor (IsUnviewable) counts as mapped too.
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
  // Takes every queued ClientMessage off the queue, including those for other windows, which are
  // dropped. Reading one window's requests therefore discards the others'.
  while (XCheckTypedEvent(dpy, ClientMessage, &ev))
    if (ev.xclient.window == window && ev.xclient.message_type == stateAtom_ &&
        (unsigned long)ev.xclient.data.l[1] == fullscreenAtom_)
      actions.push_back(ev.xclient.data.l[0]);
  return actions;
}

void TestXObserver::resize(unsigned long window, int w, int h) {
  Display* dpy = (Display*)display_;
  if (!dpy) return;
  XResizeWindow(dpy, window, w, h);
  XSync(dpy, False);
}

// The property's 32-bit items, empty when it is missing.
static std::vector<unsigned long> property32(Display* dpy, Window window, Atom name) {
  std::vector<unsigned long> items;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads at most 64 items. Xlib hands over format 32 data as an array of long, even where long
  // has 64 bits, hence the cast to unsigned long.
  if (XGetWindowProperty(dpy, window, name, 0, 64, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32)
    items.assign((unsigned long*)data, (unsigned long*)data + count);
  if (data) XFree(data);
  return items;
}

bool TestXObserver::windowManagerRuns() {
  Display* dpy = (Display*)display_;
  if (!dpy) return false;
  Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  return !property32(dpy, DefaultRootWindow(dpy), check).empty();
}

bool TestXObserver::managed(unsigned long window) {
  Display* dpy = (Display*)display_;
  if (!dpy) return false;
  return !property32(dpy, window, XInternAtom(dpy, "WM_STATE", False)).empty();
}

bool TestXObserver::fullscreenState(unsigned long window) {
  Display* dpy = (Display*)display_;
  if (!dpy) return false;
  for (unsigned long a : property32(dpy, window, stateAtom_))
    if (a == fullscreenAtom_) return true;
  return false;
}

// With ms = 10, the condition is tested after about 0, 5 and 10 ms of sleep, and once more after
// the last sleep. Time spent in done() is not counted.
bool testWaitFor(bool (*done)(void*), void* arg, int ms) {
  const int stepUs = 5000;
  for (int waited = 0; waited <= ms * 1000; waited += stepUs) {
    if (done(arg)) return true;
    usleep(stepUs);
  }
  return done(arg);
}

unsigned long TestXObserver::parent(unsigned long window) {
  Display* dpy = (Display*)display_;
  if (!dpy) return 0;
  Window root, parent = 0, *children = nullptr;
  unsigned int n;
  if (!XQueryTree(dpy, window, &root, &parent, &children, &n)) return 0;
  if (children) XFree(children);
  return parent;
}

int TestXObserver::childCount(unsigned long window) {
  Display* dpy = (Display*)display_;
  if (!dpy) return -1;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, window, &root, &parent, &children, &n)) return -1;
  if (children) XFree(children);
  return (int)n;
}

unsigned long TestXObserver::firstChild(unsigned long window) {
  Display* dpy = (Display*)display_;
  if (!dpy) return 0;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, window, &root, &parent, &children, &n)) return 0;
  // XQueryTree lists children from bottom to top, so this is the lowest in the stacking order. It
  // must be read before the list is freed.
  unsigned long first = n ? children[0] : 0;
  if (children) XFree(children);
  return first;
}

unsigned long TestXObserver::createPlainVisualWindow(int w, int h) {
  Display* dpy = (Display*)display_;
  if (!dpy) return 0;
  int screen = DefaultScreen(dpy);
  XVisualInfo tmpl{};
  tmpl.screen = screen;
  tmpl.depth = DefaultDepth(dpy, screen);
  tmpl.c_class = TrueColor;
  int n = 0;
  XVisualInfo* list =
      XGetVisualInfo(dpy, VisualScreenMask | VisualDepthMask | VisualClassMask, &tmpl, &n);
  XVisualInfo* plain = nullptr;
  for (int i = 0; i < n && !plain; i++) {
    // Starting at 1 means that a query which leaves the values untouched rejects the visual.
    int db = 1, z = 1;
    glXGetConfig(dpy, &list[i], GLX_DOUBLEBUFFER, &db);
    glXGetConfig(dpy, &list[i], GLX_DEPTH_SIZE, &z);
    if (!db && !z) plain = &list[i];
  }
  Window win = 0;
  if (plain) {
    Window root = RootWindow(dpy, screen);
    XSetWindowAttributes swa{};
    // The visual may differ from the root's, and a window cannot inherit a colormap made for
    // another visual.
    swa.colormap = XCreateColormap(dpy, root, plain->visual, AllocNone);
    swa.event_mask = StructureNotifyMask;
    win = XCreateWindow(dpy, root, 0, 0, w, h, 0, plain->depth, InputOutput, plain->visual,
                        CWColormap | CWBorderPixel | CWEventMask, &swa);
    XMapWindow(dpy, win);
    XEvent ev;
    // Blocks until the window is really mapped, discarding its other structure events. The event
    // mask was set at creation, before the map request, so MapNotify cannot be missed.
    do XWindowEvent(dpy, win, StructureNotifyMask, &ev);
    while (ev.type != MapNotify);
    // Ends event delivery for this window, so later changes to it do not pile up in the queue.
    XSelectInput(dpy, win, 0);
    XSync(dpy, False);
  }
  // Freed only now because plain points into this list.
  if (list) XFree(list);
  return win;
}

void TestXObserver::destroy(unsigned long window) {
  Display* dpy = (Display*)display_;
  if (!dpy || !window) return;
  XDestroyWindow(dpy, window);
  XSync(dpy, False);
}

// GLX keeps the current context per thread, so both functions must run on the thread under test;
// they need no open observer.
unsigned long testCurrentDrawable() { return glXGetCurrentContext() ? glXGetCurrentDrawable() : 0; }
bool testHasCurrentContext() { return glXGetCurrentContext() != nullptr; }
