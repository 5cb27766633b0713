// The window layer: the few window-system and context operations the screen logic in
// rgl_osdep.cpp performs, written on X11 and GLX in rgl_window_x11.cpp. No X11 or GLX
// type shows here: windows are X11 window ids, contexts and device contexts are opaque.
//
// The plugin keeps one display connection of its own, opened by rglWinOpenDisplay. Every operation
// on a window the host named runs under an error trap, so a stale or bogus window id gives a failed
// result instead of ending the host.
#pragma once

#include <stdint.h>

typedef unsigned long rglWindow_t;  // an X11 window id; 0 is none
typedef void* rglMenu_t;            // kept and handed back; X11 windows have no menus
typedef void* rglGLContext_t;
struct rglDC_t;

// A screen rectangle; right and bottom lie one past the last column and row.
struct rglRect_t {
  int32_t left, top, right, bottom;
};

// The pixel format request, field for field the 40-byte descriptor of the Windows
// build, so the open logic fills it the same way.
struct rglPixelFormat_t {
  uint16_t nSize;
  uint16_t nVersion;
  uint32_t dwFlags;
  uint8_t iPixelType;
  uint8_t cColorBits;
  uint8_t cRedBits, cRedShift, cGreenBits, cGreenShift, cBlueBits, cBlueShift;
  uint8_t cAlphaBits, cAlphaShift;
  uint8_t cAccumBits, cAccumRedBits, cAccumGreenBits, cAccumBlueBits, cAccumAlphaBits;
  uint8_t cDepthBits;
  uint8_t cStencilBits;
  uint8_t cAuxBuffers;
  uint8_t iLayerType;
  uint8_t bReserved;
  uint32_t dwLayerMask, dwVisibleMask, dwDamageMask;
};
#define RGL_PFD_SIZE 40
#define RGL_PFD_DOUBLEBUFFER 0x1
#define RGL_PFD_DRAW_TO_WINDOW 0x4
#define RGL_PFD_SUPPORT_OPENGL 0x20
#define RGL_PFD_GENERIC_ACCELERATED 0x1000
#define RGL_PFD_TYPE_RGBA 0

// A display mode request.
struct rglDisplayMode_t {
  uint32_t dmFields;
  uint32_t dmBitsPerPel;
  uint32_t dmPelsWidth;
  uint32_t dmPelsHeight;
  uint32_t dmDisplayFrequency;
};
#define RGL_DM_BITSPERPEL 0x40000
#define RGL_DM_PELSWIDTH 0x80000
#define RGL_DM_PELSHEIGHT 0x100000
#define RGL_DM_DISPLAYFREQUENCY 0x400000

// Window styles: values only, kept per window and handed back.
#define RGL_GWL_STYLE (-16)
#define RGL_GWL_EXSTYLE (-20)
#define RGL_WS_OVERLAPPEDWINDOW 0x00CF0000u
#define RGL_WS_POPUP 0x80000000u
#define RGL_WS_EX_TOPMOST 0x8u
#define RGL_WS_EX_APPWINDOW 0x40000u

// rglWinSetPos flags.
#define RGL_SWP_NOSIZE 0x1
#define RGL_SWP_NOMOVE 0x2
#define RGL_SWP_NOZORDER 0x4
#define RGL_SWP_NOACTIVATE 0x10
#define RGL_SWP_SHOWWINDOW 0x40

// Opens the display connection unless it is open: 1 when it is, 0 with a message when
// no X server answers. Every other operation works only on an open connection and
// fails quietly without one.
int rglWinOpenDisplay();

// The window to draw into when the host gave none: a top-level window of the plugin's
// own, created at the first call and shown; 0 without a display.
rglWindow_t rglWinActiveWindow();
// Withdraws the plugin's own window, if it made one; the host's windows stay as they are.
void rglWinHideOwnWindow();

// Rectangles; 0 when the window cannot be read (the rectangle is left untouched).
// The client rectangle starts at (0, 0); the window rectangle is in screen coordinates.
int rglWinGetClientRect(rglWindow_t window, rglRect_t* rect);
int rglWinGetWindowRect(rglWindow_t window, rglRect_t* rect);
// The X window is the client area itself, so the rectangle stays as it is.
void rglWinAdjustWindowRect(rglRect_t* rect, uint32_t style, int hasMenu);
// Position (screen coordinates) and size, with the RGL_SWP_* flags.
void rglWinSetPos(rglWindow_t window, int x, int y, int w, int h, unsigned flags);

uint32_t rglWinGetLong(rglWindow_t window, int index);
uint32_t rglWinSetLong(rglWindow_t window, int index, uint32_t value);  // the previous value
rglMenu_t rglWinGetMenu(rglWindow_t window);
void rglWinSetMenu(rglWindow_t window, rglMenu_t menu);

void rglWinShow(rglWindow_t window, int show);  // maps or unmaps
void rglWinShowCursor(rglWindow_t window, int show);

// The refresh rate of the mode in force, in Hz; 0 when the server does not say.
uint32_t rglWinCurrentRefresh();
// Makes `window` fullscreen in `mode` (window manager state, plus a mode switch where
// the server offers that size), or, with a null mode, undoes the last such switch.
void rglWinChangeDisplayMode(rglWindow_t window, const rglDisplayMode_t* mode);

// The device context of a window: null when the window cannot be used.
rglDC_t* rglWinGetDC(rglWindow_t window);
void rglWinSetExtents(rglDC_t* dc, int w, int h);
// A visual for the request: its id, or 0 when there is none.
unsigned long rglWinChoosePixelFormat(rglDC_t* dc, const rglPixelFormat_t* pfd);
// 1 on success.
int rglWinSetPixelFormat(rglDC_t* dc, unsigned long format);

rglGLContext_t rglWinCreateContext(rglDC_t* dc);
void rglWinDeleteContext(rglGLContext_t context);
// Makes the context current on the calling thread; with nulls, makes none current.
int rglWinMakeCurrent(rglDC_t* dc, rglGLContext_t context);
rglDC_t* rglWinGetCurrentDC();
int rglWinHasCurrentContext();
void rglWinSwapBuffers(rglDC_t* dc);
