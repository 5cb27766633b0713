/*
 * Gives tests real X windows, pixel readback and an OpenGL context, all over one shared connection
 * that is opened on first use and kept open. testHaveDisplay() tells whether it could be opened;
 * the size and readback functions rely on that without checking. TestGLContext::open() also hooks
 * the current-context check into rglSurface, so the renderer can draw in its window.
 */
#include "xwindow.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <sys/stat.h>

#include <mutex>

#include "renderer/rgl.h"
#include "tools/common/png_io.h"
#include "tools/common/x11_window.h"

// One connection for the test's own windows.
static Display* testDisplay() {
  static std::once_flag once;
  static Display* dpy;
  std::call_once(once, [] {
    // Has to come before the connection is opened, so that Xlib sets up locking for it. If the
    // open fails, the null result is kept and not tried again.
    XInitThreads();
    dpy = XOpenDisplay(nullptr);
  });
  return dpy;
}

bool testHaveDisplay() { return testDisplay() != nullptr; }

unsigned long testCreateWindow(int w, int h) {
  Display* dpy = testDisplay();
  if (!dpy) return 0;
  Window win = x11CreateMappedWindow(dpy, w, h, nullptr);
  return win;
}

void testDestroyWindow(unsigned long window) {
  Display* dpy = testDisplay();
  if (!dpy || !window) return;
  XDestroyWindow(dpy, window);
  XSync(dpy, False);
}

void testWindowSize(unsigned long window, int* w, int* h) {
  Display* dpy = testDisplay();
  XSync(dpy, False);
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, window, &attrs);
  *w = attrs.width;
  *h = attrs.height;
}

void testScreenSize(int* w, int* h) {
  Display* dpy = testDisplay();
  *w = DisplayWidth(dpy, DefaultScreen(dpy));
  *h = DisplayHeight(dpy, DefaultScreen(dpy));
}

TestPicture testReadWindow(unsigned long window, int x, int y, int w, int h) {
  TestPicture pic;
  Display* dpy = testDisplay();
  XSync(dpy, False);
  XImage* img = XGetImage(dpy, window, x, y, w, h, AllPlanes, ZPixmap);
  // A failed read returns the picture as constructed, with no pixels filled in.
  if (!img) return pic;
  pic.width = w;
  pic.height = h;
  pic.pixels.resize((size_t)w * h);
  for (int j = 0; j < h; j++)
    for (int i = 0; i < w; i++) {
      unsigned long p = XGetPixel(img, i, j);
      // Shifts the channel down by the mask's trailing zeros: with mask 0xFF0000, pixel 0x336699
      // gives 0x33. Values are not scaled, so channels are expected to be 8 bits wide.
      int r = (p & img->red_mask) >> __builtin_ctzl(img->red_mask);
      int g = (p & img->green_mask) >> __builtin_ctzl(img->green_mask);
      int b = (p & img->blue_mask) >> __builtin_ctzl(img->blue_mask);
      pic.pixels[(size_t)j * w + i] = pixRGB(r, g, b);
    }
  XDestroyImage(img);
  return pic;
}

bool testSavePng(const std::string& path, const TestPicture& picture) {
  return pngWriteRgba(path.c_str(), picture.pixels.data(), picture.width, picture.height) == 0;
}

void testSaveArtifact(const std::string& name, const TestPicture& picture) {
  // The result is ignored because the directory usually exists already; if it cannot be made, the
  // save fails and nothing is printed.
  mkdir(BRINDOR_ARTIFACT_DIR, 0755);
  std::string path = std::string(BRINDOR_ARTIFACT_DIR) + "/" + name + ".png";
  if (testSavePng(path, picture)) fprintf(stderr, "saved %s\n", path.c_str());
}

static int testHasCurrentContext() { return glXGetCurrentContext() != nullptr; }

bool TestGLContext::open(int w, int h) {
  Display* dpy = testDisplay();
  if (!dpy) return false;
  // GLX_RGBA and GLX_DOUBLEBUFFER are flags without a value; the sizes are minimums, and None ends
  // the list.
  int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8,   GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE,
                 8,        GLX_DEPTH_SIZE,   24,           None};
  XVisualInfo* vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
  if (!vi) return false;
  XSetWindowAttributes swa{};
  swa.colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
  swa.event_mask = StructureNotifyMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, vi->screen), 0, 0, w, h, 0, vi->depth,
                             InputOutput, vi->visual, CWColormap | CWEventMask, &swa);
  XMapWindow(dpy, win);
  // XNextEvent sends the buffered map request, then waits. Events for other windows on the shared
  // connection are dropped here.
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.window == win) break;
  }
  GLXContext ctx = glXCreateContext(dpy, vi, nullptr, True);
  XFree(vi);
  if (!ctx || !glXMakeCurrent(dpy, win, ctx)) return false;
  // GLEW looks up its entry points through the current context, so this must follow
  // glXMakeCurrent.
  glewInit();
  // The renderer draws only where the surface reports a current context.
  rglSurface.hasContext = testHasCurrentContext;
  display_ = dpy;
  window_ = win;
  context_ = ctx;
  return true;
}

void TestGLContext::close() {
  // context_ marks an open context, so closing twice, or without a successful open(), does
  // nothing.
  if (!context_) return;
  Display* dpy = (Display*)display_;
  // Released first, since GLX puts off destroying a context while it is still current.
  glXMakeCurrent(dpy, None, nullptr);
  glXDestroyContext(dpy, (GLXContext)context_);
  XDestroyWindow(dpy, window_);
  XSync(dpy, False);
  context_ = nullptr;
  window_ = 0;
}
