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

// Closes the open screen and opens it as `status` (windowed, fullscreen, or closed), with
// the picture shown kept across for a face that shows it at its host's vertical interrupts
// (see rglShowing). On the thread that holds the screen's context.
void rglSwitchScreen(int status);

// For host faces that show the picture at their host's vertical interrupts: `showing` runs
// on the drawing thread at each one (see rglShowing; null: frames are swapped in as they
// are presented), and rglScreenRead reads the picture last presented (see rglReadScreen).
void rglScreenSetShowing(void (*showing)(int redrawn));
int rglScreenRead(uint8_t* dest, int* width, int* height);
