// The screen: window, OpenGL context, swaps, windowed and fullscreen display.
#pragma once

extern int screen_width, screen_height;  // picture area in window pixels
extern int viewportOffset;               // status bar height below the picture area

int rglOpenScreen();  // 0 when the context is current, -1 on failure
void rglCloseScreen();
void rglSwapBuffers();
int rglWin32Windowed();
// Whether a context made by rglOpenScreen is current; the renderer issues no OpenGL
// call without one.
int rglHasContext();
