// A top-level X11 window for the programs that play the host: the replay and the tests.
#pragma once

#include <X11/Xlib.h>

// Creates a black top-level window of w x h, names it when `title` is not null, maps it
// and returns once the server has mapped it.
Window x11CreateMappedWindow(Display* display, int w, int h, const char* title);
