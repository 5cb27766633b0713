// The screen: window, OpenGL context, swaps, windowed and fullscreen display.
#pragma once

extern int screen_width, screen_height;  // picture area in window pixels
extern int viewportOffset;               // status bar height below the picture area

int rglOpenScreen();  // 0 when the context is current, -1 on failure
void rglCloseScreen();
void rglSwapBuffers();
int rglWin32Windowed();
// Whether an OpenGL context is current on the calling thread (the screen's, or one a
// white-box test made); the renderer issues no OpenGL call without one.
int rglHasContext();
