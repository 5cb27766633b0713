// The screen: window, OpenGL context, swaps, windowed and fullscreen display.
#pragma once

#include "platform/rgl_window.h"

extern rglWindow_t hwnd_win;      // the window drawn into, set at each open
extern rglDC_t* hDC;              // its device context
extern rglGLContext_t hGLRC;      // the screen's context; null while no screen is open
extern uint32_t windowedStyle;    // saved while fullscreen
extern uint32_t windowedExStyle;  // saved while fullscreen
extern rglRect_t windowedRect;    // saved while fullscreen; left and top are used again
extern rglMenu_t windowedMenu;    // saved while fullscreen

int rglOpenScreen();  // 0 when the context is current, -1 on failure
void rglCloseScreen();
void rglSwapBuffers();
int rglWin32Windowed();
