/*
 * Creates a window and blocks until its MapNotify arrives, discarding other events read meanwhile.
 */
#include "tools/common/x11_window.h"

Window x11CreateMappedWindow(Display* dpy, int w, int h, const char* title) {
  int screen = DefaultScreen(dpy);
  Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, w, h, 0,
                                   BlackPixel(dpy, screen), BlackPixel(dpy, screen));
  if (title) XStoreName(dpy, win, title);
  // This must precede the mapping, or the notification could be missed and the loop would wait
  // forever.
  XSelectInput(dpy, win, StructureNotifyMask);
  XMapWindow(dpy, win);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.window == win) break;
  }
  XSelectInput(dpy, win, 0);
  XSync(dpy, False);
  return win;
}
