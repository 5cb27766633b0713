// The window layer on X11 and GLX.
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "log/log.h"
#include "platform/rgl_window.h"

// The plugin's own connection; opened at the first screen open and closed when the
// library is unloaded, since the context and the windows it made live on it.
static Display* rglDisplay;
// Set when the connection to the server is lost: nothing is asked of it any more.
static volatile int rglDisplayBroken;

// X11 coordinates and sizes are 16-bit on the wire; a window is at least 1 x 1.
#define RGL_X_MAX_SIZE 32767
// The size of the plugin's own window before the first open sizes it.
#define RGL_OWN_WINDOW_WIDTH 640
#define RGL_OWN_WINDOW_HEIGHT 480
// _NET_WM_STATE client message actions and source (a normal application).
#define RGL_NET_WM_STATE_REMOVE 0
#define RGL_NET_WM_STATE_ADD 1
#define RGL_NET_WM_SOURCE_APPLICATION 1
// How long a window manager may take to carry out a fullscreen request, and the step at
// which its progress is read.
#define RGL_WM_WAIT_MS 2000
#define RGL_WM_POLL_US 5000

static int rglLive() { return rglDisplay && !rglDisplayBroken; }

// ---------------------------------------------------------------- error handlers

// Xlib's default handlers end the process on any protocol or connection error. Mesa asks
// the server about the window while it draws, outside any request of this layer, so a
// window the host destroyed would end the host. The handlers are process-wide: errors on
// the plugin's connection are taken here, every other display's go on to the handlers
// that were in place before.
static XErrorHandler rglPreviousErrorHandler;
static XIOErrorHandler rglPreviousIOErrorHandler;
static int rglTrapError;
static int rglTrapActive;
static int rglUntrappedErrors;

static int rglWinOnXError(Display* display, XErrorEvent* event) {
  if (display != rglDisplay)
    return rglPreviousErrorHandler ? rglPreviousErrorHandler(display, event) : 0;
  if (rglTrapActive) {
    if (!rglTrapError) rglTrapError = event->error_code;
  } else if (!rglUntrappedErrors++) {
    brLog(BR_LOG_WARNING, "brindor: X error %d (request %d) on drawable 0x%lx ignored\n",
          event->error_code, event->request_code, event->resourceid);
  }
  return 0;
}

static int rglWinOnIOError(Display* display) {
  if (display != rglDisplay)
    return rglPreviousIOErrorHandler ? rglPreviousIOErrorHandler(display) : 0;
  if (!rglDisplayBroken)
    brLog(BR_LOG_ERROR, "brindor: the connection to the X server is lost; nothing is drawn\n");
  rglDisplayBroken = 1;
  return 0;
}

// Called by Xlib instead of exit() once the plugin's connection is lost.
static void rglWinOnIOExit(Display*, void*) {}

int rglWinOpenDisplay() {
  if (rglDisplay) return !rglDisplayBroken;
  XInitThreads();
  rglDisplay = XOpenDisplay(nullptr);
  if (!rglDisplay) {
    const char* name = getenv("DISPLAY");
    brLog(BR_LOG_ERROR, "brindor: cannot open the X display \"%s\": no screen\n", name ? name : "");
    return 0;
  }
  rglDisplayBroken = 0;
  rglUntrappedErrors = 0;
  rglPreviousErrorHandler = XSetErrorHandler(rglWinOnXError);
  rglPreviousIOErrorHandler = XSetIOErrorHandler(rglWinOnIOError);
  XSetIOErrorExitHandler(rglDisplay, rglWinOnIOExit, nullptr);
  return 1;
}

// Every request of the plugin's connection is made inside a trap and each trap ends in
// XSync, so no error of an earlier request can arrive inside the next one.
static void rglTrapBegin() {
  rglTrapError = 0;
  rglTrapActive = 1;
}

// 0 when no request inside the trap failed.
static int rglTrapEnd() {
  if (!rglDisplayBroken) XSync(rglDisplay, False);
  rglTrapActive = 0;
  return rglDisplayBroken ? BadImplementation : rglTrapError;
}

// ---------------------------------------------------------------- the plugin's own window

static rglWindow_t rglOwnWindow;

// The visual attributes of the screen's usual request: double-buffered RGBA, 8 bits a
// channel, 24 depth bits.
static int rglDefaultVisualAttrs[] = {
    GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8,   GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE,
    8,        GLX_DEPTH_SIZE,   24,           None};

rglWindow_t rglWinOwnWindow() {
  if (!rglLive()) return 0;
  rglTrapBegin();
  if (!rglOwnWindow) {
    int screen = DefaultScreen(rglDisplay);
    Window root = RootWindow(rglDisplay, screen);
    XVisualInfo* vi = glXChooseVisual(rglDisplay, screen, rglDefaultVisualAttrs);
    XSetWindowAttributes swa{};
    swa.background_pixel = BlackPixel(rglDisplay, screen);
    swa.border_pixel = 0;
    unsigned long mask = CWBackPixel | CWBorderPixel;
    Visual* visual = CopyFromParent;
    int depth = CopyFromParent;
    if (vi) {
      swa.colormap = XCreateColormap(rglDisplay, root, vi->visual, AllocNone);
      mask |= CWColormap;
      visual = vi->visual;
      depth = vi->depth;
    }
    rglOwnWindow = XCreateWindow(rglDisplay, root, 0, 0, RGL_OWN_WINDOW_WIDTH,
                                 RGL_OWN_WINDOW_HEIGHT, 0, depth, InputOutput, visual, mask, &swa);
    if (vi) XFree(vi);
    XStoreName(rglDisplay, rglOwnWindow, "brindor");
    // A window manager would otherwise kill the whole connection, and with it the
    // host, when the user closes the window.
    Atom deleteWindow = XInternAtom(rglDisplay, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(rglDisplay, rglOwnWindow, &deleteWindow, 1);
  }
  XMapRaised(rglDisplay, rglOwnWindow);
  if (rglTrapEnd()) {
    brLog(BR_LOG_ERROR, "brindor: cannot create a window of its own\n");
    rglOwnWindow = 0;
  }
  return rglOwnWindow;
}

void rglWinHideOwnWindow() {
  if (!rglLive() || !rglOwnWindow) return;
  rglTrapBegin();
  XUnmapWindow(rglDisplay, rglOwnWindow);
  rglTrapEnd();
}

// ---------------------------------------------------------------- rectangles, position

int rglWinGetRect(rglWindow_t window, rglWinRect_t* rect) {
  if (!window || !rglLive()) return 0;
  XWindowAttributes attrs;
  int x = 0, y = 0;
  Window child;
  rglTrapBegin();
  Status ok = XGetWindowAttributes(rglDisplay, window, &attrs);
  if (ok) XTranslateCoordinates(rglDisplay, window, attrs.root, 0, 0, &x, &y, &child);
  if (rglTrapEnd() || !ok) return 0;
  rect->x = x;
  rect->y = y;
  rect->width = attrs.width;
  rect->height = attrs.height;
  return 1;
}

static int rglClampSize(int v) { return v < 1 ? 1 : v > RGL_X_MAX_SIZE ? RGL_X_MAX_SIZE : v; }

// Whether a window manager manages the window (it sets WM_STATE on its clients).
static int rglWinIsManaged(Window window) {
  Atom wmState = XInternAtom(rglDisplay, "WM_STATE", True);
  if (wmState == None) return 0;
  Atom type = None;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(rglDisplay, window, wmState, 0, 2, False, AnyPropertyType, &type, &format,
                     &count, &after, &data);
  if (data) XFree(data);
  return type != None;
}

// Turns a screen position into the one XMoveWindow takes for this window: the parent's
// coordinates for a window inside another, and for a managed top-level window the
// position its frame must take so that the window itself lands there.
static void rglWinScreenToRequest(Window window, int* x, int* y) {
  Window root, parent, *children = nullptr;
  unsigned int nchildren;
  if (!XQueryTree(rglDisplay, window, &root, &parent, &children, &nchildren)) return;
  if (children) XFree(children);
  if (parent == root) return;
  int px = 0, py = 0;
  Window child;
  if (rglWinIsManaged(window)) {
    // The frame is the window's ancestor just below the root.
    Window frame = parent;
    for (;;) {
      Window r, p, *c = nullptr;
      unsigned int n;
      if (!XQueryTree(rglDisplay, frame, &r, &p, &c, &n)) return;
      if (c) XFree(c);
      if (p == root) break;
      frame = p;
    }
    int fx = 0, fy = 0, wx = 0, wy = 0;
    XTranslateCoordinates(rglDisplay, frame, root, 0, 0, &fx, &fy, &child);
    XTranslateCoordinates(rglDisplay, window, root, 0, 0, &wx, &wy, &child);
    *x -= wx - fx;
    *y -= wy - fy;
    return;
  }
  XTranslateCoordinates(rglDisplay, parent, root, 0, 0, &px, &py, &child);
  *x -= px;
  *y -= py;
}

// Moves (`move`) and sizes (`size`) in one request.
static void rglWinSetGeometry(rglWindow_t window, int move, int x, int y, int size, int w, int h) {
  if (!window || !rglLive()) return;
  rglTrapBegin();
  w = rglClampSize(w);
  h = rglClampSize(h);
  if (move) rglWinScreenToRequest(window, &x, &y);
  if (move && size)
    XMoveResizeWindow(rglDisplay, window, x, y, w, h);
  else if (move)
    XMoveWindow(rglDisplay, window, x, y);
  else if (size)
    XResizeWindow(rglDisplay, window, w, h);
  if (rglTrapEnd()) brLog(BR_LOG_WARNING, "brindor: cannot place window 0x%lx\n", window);
}

void rglWinResize(rglWindow_t window, int width, int height) {
  rglWinSetGeometry(window, 0, 0, 0, 1, width, height);
}

void rglWinMove(rglWindow_t window, int x, int y) { rglWinSetGeometry(window, 1, x, y, 0, 0, 0); }

void rglWinPlace(rglWindow_t window, int x, int y, int width, int height) {
  rglWinSetGeometry(window, 1, x, y, 1, width, height);
}

void rglWinShow(rglWindow_t window, int show) {
  if (!window || !rglLive()) return;
  rglTrapBegin();
  if (show)
    XMapWindow(rglDisplay, window);
  else
    XUnmapWindow(rglDisplay, window);
  rglTrapEnd();
}

// ---------------------------------------------------------------- cursor

// X11 keeps no show count: the cursor is hidden over one window until shown again.
static Cursor rglBlankCursor;
static rglWindow_t rglCursorWindow;

void rglWinShowCursor(rglWindow_t window, int show) {
  if (!rglLive()) return;
  rglTrapBegin();
  if (show) {
    if (rglCursorWindow) XUndefineCursor(rglDisplay, rglCursorWindow);
    rglCursorWindow = 0;
  } else if (window) {
    if (!rglBlankCursor) {
      static const char noBits[1] = {0};
      Pixmap empty = XCreateBitmapFromData(rglDisplay, DefaultRootWindow(rglDisplay), noBits, 1, 1);
      XColor black{};
      rglBlankCursor = XCreatePixmapCursor(rglDisplay, empty, empty, &black, &black, 0, 0);
      XFreePixmap(rglDisplay, empty);
    }
    XDefineCursor(rglDisplay, window, rglBlankCursor);
    rglCursorWindow = window;
  }
  rglTrapEnd();
}

// ---------------------------------------------------------------- display mode

// RandR is loaded at run time: the server may not offer it and the library need not be
// installed. Only the size-and-rate requests of its first version are used.
typedef struct _XRRScreenConfiguration XRRScreenConfiguration;
typedef unsigned short rglRotation_t;
typedef unsigned short rglSizeID_t;
struct rglXRRScreenSize_t {
  int width, height;
  int mwidth, mheight;
};
struct rglXrr_t {
  int tried;
  int usable;
  Bool (*QueryExtension)(Display*, int*, int*);
  XRRScreenConfiguration* (*GetScreenInfo)(Display*, Window);
  void (*FreeScreenConfigInfo)(XRRScreenConfiguration*);
  rglXRRScreenSize_t* (*ConfigSizes)(XRRScreenConfiguration*, int*);
  rglSizeID_t (*ConfigCurrentConfiguration)(XRRScreenConfiguration*, rglRotation_t*);
  short (*ConfigCurrentRate)(XRRScreenConfiguration*);
  short* (*ConfigRates)(XRRScreenConfiguration*, int, int*);
  Status (*SetScreenConfigAndRate)(Display*, XRRScreenConfiguration*, Drawable, int, rglRotation_t,
                                   short, Time);
};
static rglXrr_t rglXrr;

static int rglXrrUsable() {
  if (rglXrr.tried) return rglXrr.usable;
  rglXrr.tried = 1;
  void* lib = dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 0;
  struct {
    const char* name;
    void** slot;
  } entries[] = {
      {"XRRQueryExtension", (void**)&rglXrr.QueryExtension},
      {"XRRGetScreenInfo", (void**)&rglXrr.GetScreenInfo},
      {"XRRFreeScreenConfigInfo", (void**)&rglXrr.FreeScreenConfigInfo},
      {"XRRConfigSizes", (void**)&rglXrr.ConfigSizes},
      {"XRRConfigCurrentConfiguration", (void**)&rglXrr.ConfigCurrentConfiguration},
      {"XRRConfigCurrentRate", (void**)&rglXrr.ConfigCurrentRate},
      {"XRRConfigRates", (void**)&rglXrr.ConfigRates},
      {"XRRSetScreenConfigAndRate", (void**)&rglXrr.SetScreenConfigAndRate},
  };
  for (auto& e : entries) {
    *e.slot = dlsym(lib, e.name);
    if (!*e.slot) return 0;
  }
  int eventBase, errorBase;
  rglXrr.usable = rglXrr.QueryExtension(rglDisplay, &eventBase, &errorBase) ? 1 : 0;
  return rglXrr.usable;
}

// The mode in force before the plugin switched, to go back to.
static int rglModeSwitched;
static rglSizeID_t rglModeSavedSize;
static rglRotation_t rglModeSavedRotation;
static short rglModeSavedRate;
// The window made fullscreen, to take the state off again.
static rglWindow_t rglFullscreenWindow;

// The refresh rate of the mode in force, in Hz; 0 when the server does not say.
static uint32_t rglCurrentRefresh() {
  if (!rglLive() || !rglXrrUsable()) return 0;
  rglTrapBegin();
  XRRScreenConfiguration* cfg = rglXrr.GetScreenInfo(rglDisplay, DefaultRootWindow(rglDisplay));
  short rate = cfg ? rglXrr.ConfigCurrentRate(cfg) : 0;
  if (cfg) rglXrr.FreeScreenConfigInfo(cfg);
  if (rglTrapEnd()) return 0;
  return rate > 0 ? (uint32_t)rate : 0;
}

// Switches to a mode of the size, at `refresh` Hz where the mode offers that rate.
static void rglSwitchMode(int width, int height, uint32_t refresh) {
  if (!rglXrrUsable()) return;
  Window root = DefaultRootWindow(rglDisplay);
  XRRScreenConfiguration* cfg = rglXrr.GetScreenInfo(rglDisplay, root);
  if (!cfg) return;
  int nbSizes = 0;
  rglXRRScreenSize_t* sizes = rglXrr.ConfigSizes(cfg, &nbSizes);
  rglRotation_t rotation = 0;
  rglSizeID_t current = rglXrr.ConfigCurrentConfiguration(cfg, &rotation);
  short currentRate = rglXrr.ConfigCurrentRate(cfg);
  int found = -1;
  for (int i = 0; i < nbSizes; i++)
    if (sizes[i].width == width && sizes[i].height == height) found = i;
  if (found < 0) {
    brLog(BR_LOG_WARNING, "brindor: the display offers no %ux%u mode; the mode stays as it is\n",
          (unsigned)width, (unsigned)height);
  } else if (found != current) {
    int nbRates = 0;
    short* rates = rglXrr.ConfigRates(cfg, found, &nbRates);
    short rate = nbRates > 0 ? rates[0] : 0;
    for (int i = 0; i < nbRates; i++)
      if (rates[i] == (short)refresh) rate = rates[i];
    if (!rglModeSwitched) {
      rglModeSavedSize = current;
      rglModeSavedRotation = rotation;
      rglModeSavedRate = currentRate;
      rglModeSwitched = 1;
    }
    rglXrr.SetScreenConfigAndRate(rglDisplay, cfg, root, found, rotation, rate, CurrentTime);
  }
  rglXrr.FreeScreenConfigInfo(cfg);
}

static void rglRestoreMode() {
  if (!rglModeSwitched) return;
  rglModeSwitched = 0;
  Window root = DefaultRootWindow(rglDisplay);
  XRRScreenConfiguration* cfg = rglXrr.GetScreenInfo(rglDisplay, root);
  if (!cfg) return;
  rglXrr.SetScreenConfigAndRate(rglDisplay, cfg, root, rglModeSavedSize, rglModeSavedRotation,
                                rglModeSavedRate, CurrentTime);
  rglXrr.FreeScreenConfigInfo(cfg);
}

// Asks for the fullscreen state the way window managers expect it: a client message to
// the root window for a mapped window, the property itself for one not yet mapped.
static void rglSetFullscreenState(Window window, int on) {
  Atom state = XInternAtom(rglDisplay, "_NET_WM_STATE", False);
  Atom fullscreen = XInternAtom(rglDisplay, "_NET_WM_STATE_FULLSCREEN", False);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(rglDisplay, window, &attrs)) return;
  if (attrs.map_state != IsUnmapped) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = state;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = on ? RGL_NET_WM_STATE_ADD : RGL_NET_WM_STATE_REMOVE;
    ev.xclient.data.l[1] = (long)fullscreen;
    ev.xclient.data.l[2] = 0;
    ev.xclient.data.l[3] = RGL_NET_WM_SOURCE_APPLICATION;
    XSendEvent(rglDisplay, attrs.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
  } else if (on) {
    XChangeProperty(rglDisplay, window, state, XA_ATOM, 32, PropModeAppend,
                    (const unsigned char*)&fullscreen, 1);
  } else {
    XDeleteProperty(rglDisplay, window, state);
  }
}

// Whether a window manager runs: an EWMH one names its check window on the root.
static int rglWmPresent() {
  Atom check = XInternAtom(rglDisplay, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return 0;
  Atom type = None;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(rglDisplay, DefaultRootWindow(rglDisplay), check, 0, 1, False, XA_WINDOW,
                     &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return type == XA_WINDOW && count == 1;
}

// Whether the window manager shows the window fullscreen, as its _NET_WM_STATE says.
static int rglHasFullscreenState(Window window) {
  Atom state = XInternAtom(rglDisplay, "_NET_WM_STATE", False);
  Atom fullscreen = XInternAtom(rglDisplay, "_NET_WM_STATE_FULLSCREEN", False);
  Atom type = None;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  int found = 0;
  if (XGetWindowProperty(rglDisplay, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    const Atom* atoms = (const Atom*)data;
    for (unsigned long i = 0; i < count; i++)
      if (atoms[i] == fullscreen) found = 1;
  }
  if (data) XFree(data);
  return found;
}

// The display's size as it is now (after a mode switch, the new mode's).
static void rglDisplaySize(int* width, int* height) {
  XWindowAttributes root;
  *width = *height = 0;
  if (XGetWindowAttributes(rglDisplay, DefaultRootWindow(rglDisplay), &root)) {
    *width = root.width;
    *height = root.height;
  }
}

// Whether the window covers the whole display.
static int rglCoversDisplay(Window window) {
  rglWinRect_t rect;
  int w, h;
  rglDisplaySize(&w, &h);
  return rglWinGetRect(window, &rect) && rect.x == 0 && rect.y == 0 && rect.width == w &&
         rect.height == h;
}

// A window manager carries out fullscreen requests on its own time: waits, a bounded
// while, until `done` holds for the window.
static void rglWaitForWm(Window window, int (*done)(Window, int), int on) {
  for (int waited = 0; waited < RGL_WM_WAIT_MS * 1000; waited += RGL_WM_POLL_US) {
    rglTrapBegin();
    int ok = done(window, on);
    if (rglTrapEnd()) return;  // the window is gone
    if (ok) return;
    usleep(RGL_WM_POLL_US);
  }
  brLog(BR_LOG_WARNING, "brindor: the window manager did not %s window 0x%lx in time\n",
        on ? "make fullscreen" : "restore", window);
}

static int rglFullscreenApplied(Window window, int on) {
  if (!on) return !rglHasFullscreenState(window);
  return rglHasFullscreenState(window) && rglCoversDisplay(window);
}

void rglWinEnterFullscreen(rglWindow_t window, int width, int height) {
  if (!rglLive()) return;
  uint32_t refresh = rglCurrentRefresh();
  rglTrapBegin();
  if (window) {
    rglSetFullscreenState(window, 1);
    rglFullscreenWindow = window;
  }
  rglSwitchMode(width, height, refresh);
  rglTrapEnd();
}

int rglWinFullscreenArea(rglWindow_t window, rglWinRect_t* area) {
  if (!window || !rglLive()) return 0;
  rglTrapBegin();
  int managed = rglWmPresent();
  rglTrapEnd();
  if (managed) {
    rglWaitForWm(window, rglFullscreenApplied, 1);
  } else {
    // Nobody else acts on the request: the window covers the display itself.
    int w = 0, h = 0;
    rglTrapBegin();
    rglDisplaySize(&w, &h);
    rglTrapEnd();
    if (w > 0 && h > 0) rglWinPlace(window, 0, 0, w, h);
  }
  return rglWinGetRect(window, area);
}

void rglWinLeaveFullscreen() {
  if (!rglLive()) return;
  rglTrapBegin();
  rglWindow_t window = rglFullscreenWindow;
  int managed = window && rglWmPresent();
  if (window) rglSetFullscreenState(window, 0);
  rglFullscreenWindow = 0;
  rglRestoreMode();
  rglTrapEnd();
  // The window is placed back only once the window manager let go of it.
  if (managed) rglWaitForWm(window, rglFullscreenApplied, 0);
}

// ---------------------------------------------------------------- the window drawn into, context

// The window taken for drawing: one screen is open at a time.
struct rglTarget_t {
  Display* display;     // the connection the drawable lives on
  rglWindow_t window;   // the window named at the open
  Window drawable;      // what GLX draws into: the window, or a child of it
  Window child;         // made when the window's visual cannot take the context
  XVisualInfo* visual;  // the format set
  int screen;
  VisualID windowVisual;
  int width, height;
  int lost;        // the window was destroyed: drawing goes to `stand-in` instead
  Window standIn;  // an unmapped window of the same visual, so the context stays usable
};
static rglTarget_t rglScreenTarget;

static void rglDropTarget(rglTarget_t* dc) {
  if (!dc->lost) {
    if (dc->child) XDestroyWindow(rglDisplay, dc->child);
    // The window is watched only while it is drawn into.
    if (dc->window) XSelectInput(rglDisplay, dc->window, NoEventMask);
  }
  if (dc->standIn) XDestroyWindow(rglDisplay, dc->standIn);
  if (dc->visual) XFree(dc->visual);
  memset(dc, 0, sizeof *dc);
}

int rglWinUseWindow(rglWindow_t window, int, int) {
  if (!window || !rglLive()) return 0;
  rglTarget_t* dc = &rglScreenTarget;
  XWindowAttributes attrs;
  // The window of the last open may be gone by now: what fails there does not matter.
  rglTrapBegin();
  rglDropTarget(dc);
  rglTrapEnd();
  // Events still queued tell of windows no longer drawn into; an id may be used again
  // for the new window, so none of them may be read as its own.
  XSync(rglDisplay, True);
  rglTrapBegin();
  Status ok = XGetWindowAttributes(rglDisplay, window, &attrs);
  if (rglTrapEnd() || !ok) {
    brLog(BR_LOG_WARNING, "brindor: window 0x%lx cannot be drawn into\n", window);
    return 0;
  }
  dc->display = rglDisplay;
  dc->window = window;
  dc->drawable = window;
  dc->screen = XScreenNumberOfScreen(attrs.screen);
  dc->windowVisual = XVisualIDFromVisual(attrs.visual);
  dc->width = attrs.width;
  dc->height = attrs.height;
  // Its size changes (a window manager applies a resize later than it was asked for) and
  // its destruction come as events on the plugin's connection.
  rglTrapBegin();
  XSelectInput(rglDisplay, window, StructureNotifyMask);
  rglTrapEnd();
  return 1;
}

// The host destroyed the window: the context is moved to a stand-in that nobody sees, so
// commands go on drawing into framebuffer objects and nothing touches the window again.
static void rglLoseWindow(rglTarget_t* dc) {
  if (dc->lost) return;
  dc->lost = 1;
  dc->child = 0;  // destroyed with its parent
  brLog(BR_LOG_WARNING,
        "brindor: window 0x%lx was destroyed; nothing is shown until the next open\n", dc->window);
  if (!dc->visual) return;
  XSetWindowAttributes swa{};
  Window root = RootWindow(rglDisplay, dc->screen);
  swa.colormap = XCreateColormap(rglDisplay, root, dc->visual->visual, AllocNone);
  swa.border_pixel = 0;
  dc->standIn = XCreateWindow(rglDisplay, root, 0, 0, 1, 1, 0, dc->visual->depth, InputOutput,
                              dc->visual->visual, CWColormap | CWBorderPixel, &swa);
  Window old = dc->drawable;
  dc->drawable = dc->standIn;
  GLXContext context = glXGetCurrentContext();
  if (context && glXGetCurrentDisplay() == rglDisplay && glXGetCurrentDrawable() == old)
    glXMakeCurrent(rglDisplay, dc->standIn, context);
}

int rglWinCheckWindow() {
  rglTarget_t* dc = &rglScreenTarget;
  if (!dc->window || !rglLive()) return 0;
  // Called for every list: without events waiting, no round trip to the server.
  if (!XPending(rglDisplay)) return !dc->lost;
  rglTrapBegin();
  while (XPending(rglDisplay)) {
    XEvent ev;
    XNextEvent(rglDisplay, &ev);
    if (ev.type == DestroyNotify && ev.xdestroywindow.window == dc->window) {
      rglLoseWindow(dc);
    } else if (ev.type == ConfigureNotify && ev.xconfigure.window == dc->window && !dc->lost) {
      dc->width = ev.xconfigure.width;
      dc->height = ev.xconfigure.height;
      // A child drawn through covers the host's window at every size it takes.
      if (dc->child)
        XResizeWindow(rglDisplay, dc->child, rglClampSize(dc->width), rglClampSize(dc->height));
    }
  }
  rglTrapEnd();
  return !dc->lost;
}

// The GLX attributes a request asks for; `out` holds RGL_MAX_VISUAL_ATTRS ints.
#define RGL_MAX_VISUAL_ATTRS 32
static int rglVisualAttrs(const rglGLFormat_t* format, int* out) {
  int n = 0;
  int channel = format->colorBits >= 24 ? 8 : format->colorBits / 3;
  out[n++] = GLX_RGBA;
  if (format->doubleBuffered) out[n++] = GLX_DOUBLEBUFFER;
  const int sizes[][2] = {{GLX_RED_SIZE, channel},
                          {GLX_GREEN_SIZE, channel},
                          {GLX_BLUE_SIZE, channel},
                          {GLX_DEPTH_SIZE, format->depthBits},
                          {GLX_AUX_BUFFERS, format->auxBuffers}};
  for (auto& s : sizes)
    if (s[1] > 0) {
      out[n++] = s[0];
      out[n++] = s[1];
    }
  out[n++] = None;
  return n;
}

// Whether a visual meets a request: at least the sizes asked for, and double buffering
// and RGBA exactly as asked.
static int rglVisualFits(XVisualInfo* vi, const int* attrs) {
  int value = 0;
  if (glXGetConfig(rglDisplay, vi, GLX_USE_GL, &value) || !value) return 0;
  int wantRgba = 0, wantDouble = 0;
  for (int i = 0; attrs[i] != None;) {
    if (attrs[i] == GLX_RGBA) {
      wantRgba = 1;
      i++;
    } else if (attrs[i] == GLX_DOUBLEBUFFER) {
      wantDouble = 1;
      i++;
    } else {
      if (glXGetConfig(rglDisplay, vi, attrs[i], &value) || value < attrs[i + 1]) return 0;
      i += 2;
    }
  }
  if (glXGetConfig(rglDisplay, vi, GLX_RGBA, &value) || value != wantRgba) return 0;
  if (glXGetConfig(rglDisplay, vi, GLX_DOUBLEBUFFER, &value) || value != wantDouble) return 0;
  return 1;
}

static XVisualInfo* rglVisualById(int screen, VisualID id) {
  XVisualInfo tmpl{};
  tmpl.visualid = id;
  tmpl.screen = screen;
  int n = 0;
  return XGetVisualInfo(rglDisplay, VisualIDMask | VisualScreenMask, &tmpl, &n);
}

unsigned long rglWinChooseFormat(const rglGLFormat_t* format) {
  rglTarget_t* dc = &rglScreenTarget;
  if (!dc->window || !rglLive()) return 0;
  int attrs[RGL_MAX_VISUAL_ATTRS];
  rglVisualAttrs(format, attrs);
  unsigned long chosen = 0;
  rglTrapBegin();
  // The window's own visual first: then the context draws straight into it.
  XVisualInfo* own = rglVisualById(dc->screen, dc->windowVisual);
  if (own) {
    if (rglVisualFits(own, attrs)) chosen = own->visualid;
    XFree(own);
  }
  if (!chosen) {
    XVisualInfo* vi = glXChooseVisual(rglDisplay, dc->screen, attrs);
    if (vi) {
      chosen = vi->visualid;
      XFree(vi);
    }
  }
  if (rglTrapEnd()) return 0;
  return chosen;
}

int rglWinSetFormat(unsigned long format) {
  rglTarget_t* dc = &rglScreenTarget;
  if (!dc->window || !rglLive() || !format) return 0;
  rglTrapBegin();
  XVisualInfo* vi = rglVisualById(dc->screen, format);
  if (vi && format != dc->windowVisual) {
    // The window's visual cannot take the context: draw into a child window of the
    // chosen visual that covers it. Input still goes to the host's window.
    XSetWindowAttributes swa{};
    swa.colormap =
        XCreateColormap(rglDisplay, RootWindow(rglDisplay, dc->screen), vi->visual, AllocNone);
    swa.border_pixel = 0;
    swa.background_pixel = 0;
    // Sized as the window is now; later sizes come with its ConfigureNotify events.
    XWindowAttributes now;
    if (XGetWindowAttributes(rglDisplay, dc->window, &now)) {
      dc->width = now.width;
      dc->height = now.height;
    }
    dc->child = XCreateWindow(rglDisplay, dc->window, 0, 0, rglClampSize(dc->width),
                              rglClampSize(dc->height), 0, vi->depth, InputOutput, vi->visual,
                              CWColormap | CWBorderPixel | CWBackPixel, &swa);
    XMapWindow(rglDisplay, dc->child);
    dc->drawable = dc->child;
  }
  if (rglTrapEnd() || !vi) {
    if (vi) XFree(vi);
    brLog(BR_LOG_ERROR, "brindor: cannot set visual 0x%lx on window 0x%lx\n", format, dc->window);
    return 0;
  }
  if (dc->visual) XFree(dc->visual);
  dc->visual = vi;
  return 1;
}

rglGLContext_t rglWinCreateContext() {
  rglTarget_t* dc = &rglScreenTarget;
  if (!dc->visual || !rglLive()) return nullptr;
  rglTrapBegin();
  GLXContext context = glXCreateContext(rglDisplay, dc->visual, nullptr, True);
  if (rglTrapEnd()) {
    if (context) glXDestroyContext(rglDisplay, context);
    context = nullptr;
  }
  if (!context) brLog(BR_LOG_ERROR, "brindor: cannot create an OpenGL context\n");
  return context;
}

void rglWinDeleteContext(rglGLContext_t context) {
  if (!context || !rglLive()) return;
  rglTrapBegin();
  glXDestroyContext(rglDisplay, (GLXContext)context);
  rglTrapEnd();
}

int rglWinMakeCurrent(rglGLContext_t context) {
  if (!rglLive()) return 0;
  rglTrapBegin();
  Bool ok = context ? glXMakeCurrent(rglDisplay, rglScreenTarget.drawable, (GLXContext)context)
                    : glXMakeCurrent(rglDisplay, None, nullptr);
  if (rglTrapEnd() || !ok) {
    if (context) brLog(BR_LOG_ERROR, "brindor: cannot make the OpenGL context current\n");
    return 0;
  }
  return 1;
}

// A context made current by someone else (a test's own, say) is presented on its own
// connection, as the screen's is on the plugin's.
static rglTarget_t rglForeignTarget;

static rglTarget_t* rglCurrentTarget() {
  if (!glXGetCurrentContext()) return nullptr;
  GLXDrawable drawable = glXGetCurrentDrawable();
  if (!drawable) return nullptr;
  if (rglScreenTarget.drawable && drawable == rglScreenTarget.drawable) return &rglScreenTarget;
  rglForeignTarget.display = glXGetCurrentDisplay();
  rglForeignTarget.drawable = drawable;
  return rglForeignTarget.display ? &rglForeignTarget : nullptr;
}

int rglWinHasCurrentContext() { return glXGetCurrentContext() != nullptr; }

void rglWinSwapCurrent() {
  rglTarget_t* dc = rglCurrentTarget();
  if (!dc || !dc->drawable || !dc->display) return;
  if (dc->display != rglDisplay) {
    glXSwapBuffers(dc->display, dc->drawable);
    XSync(dc->display, False);
    return;
  }
  // Resizes and the window's end are taken before the frame goes out; a destroyed
  // window gets no frames.
  if (dc == &rglScreenTarget && !rglWinCheckWindow()) return;
  // The trap's XSync also makes the picture reach the server before the call returns,
  // so whoever reads the window next sees this frame.
  rglTrapBegin();
  glXSwapBuffers(rglDisplay, dc->drawable);
  rglTrapEnd();
}

// ---------------------------------------------------------------- the connection's end

void rglWinCloseDisplay() {
  if (!rglDisplay) return;
  if (!rglDisplayBroken) {
    rglTrapBegin();
    rglDropTarget(&rglScreenTarget);
    if (rglOwnWindow) XDestroyWindow(rglDisplay, rglOwnWindow);
    if (rglBlankCursor) XFreeCursor(rglDisplay, rglBlankCursor);
    rglTrapEnd();
  } else if (rglScreenTarget.visual) {
    XFree(rglScreenTarget.visual);
  }
  memset(&rglScreenTarget, 0, sizeof rglScreenTarget);
  rglOwnWindow = 0;
  rglBlankCursor = 0;
  rglCursorWindow = 0;
  rglFullscreenWindow = 0;
  rglModeSwitched = 0;
  rglXrr.tried = 0;
  // Errors while the connection closes are still the plugin's.
  XCloseDisplay(rglDisplay);
  rglDisplay = nullptr;
  rglDisplayBroken = 0;
  // Put back the handlers found, unless someone has put others in since.
  XErrorHandler mine = XSetErrorHandler(rglPreviousErrorHandler);
  if (mine != rglWinOnXError) XSetErrorHandler(mine);
  XIOErrorHandler mineIO = XSetIOErrorHandler(rglPreviousIOErrorHandler);
  if (mineIO != rglWinOnIOError) XSetIOErrorHandler(mineIO);
}
