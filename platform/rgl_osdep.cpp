// Opening and closing the screen. (Skeleton: filled by the screen work.)
#include "platform/rgl_osdep.h"

#include <GL/glx.h>

#include "plugin/maingl.h"

int screen_width = 1024, screen_height = 768;
int viewportOffset;

int rglOpenScreen() { return -1; }
void rglCloseScreen() {}
void rglSwapBuffers() {}
int rglWin32Windowed() { return rglStatus; }
int rglHasContext() { return glXGetCurrentContext() != nullptr; }
void rglChangeWindow() {}
