// The screen: window, OpenGL context, swaps, windowed and fullscreen display.
#pragma once

#include <stdint.h>

#include "platform/rgl_window.h"

extern rglWindow_t rglScreenWindow;         // the window drawn into, set at each open
extern rglGLContext_t rglScreenContext;     // null while no screen is open
extern rglWinRect_t rglScreenWindowedRect;  // saved while fullscreen, put back at its end

int rglOpenScreen();  // 0 when the context is current, -1 on failure
void rglCloseScreen();
void rglSwapBuffers();
int rglWin32Windowed();

// The sizes a host face's host keeps for the window (the mupen64plus core's configuration,
// its resizes): windowed, then fullscreen.
struct rglScreenHostSizes_t {
  int width, height;
  int fsWidth, fsHeight;
};
// Set by such a face: at each open, once the file was read, the sizes are set to what it
// gives and the file is read over them again; it has the last word on the picture size.
// Null (the plugin interface's face): the plugin's own sizes stand.
extern int (*rglScreenHostSizes)(rglScreenHostSizes_t* sizes);

// For host faces that tell their host about each presented frame: `presented` runs on
// the drawing thread once the frame is drawn and before it is swapped in (null: nobody
// listens), and rglScreenRead reads the last presented picture (see rglReadScreen).
void rglScreenSetPresented(void (*presented)(void));
int rglScreenRead(uint8_t* dest, int* width, int* height);
