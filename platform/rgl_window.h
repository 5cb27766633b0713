// The window layer: the window and OpenGL context operations the screen (plugin/screen.cpp)
// performs, one implementation per backend: X11 and GLX (rgl_window_x11.cpp), the
// mupen64plus core's video extension (rgl_window_vidext.cpp). No backend type shows here:
// windows are ids, the context is opaque.
//
// One screen is open at a time, so the layer keeps the window it draws into
// (rglWinUseWindow) and the format set on it. Every operation on a window the host named
// fails quietly, or with a message where it says so, when the window is gone or never
// existed; nothing ends the host.
#pragma once

typedef unsigned long rglWindow_t;  // an X11 window id; 0 is none
typedef void* rglGLContext_t;

// A window's area in screen coordinates.
struct rglWinRect_t {
  int x, y;
  int width, height;
};

// What the context draws into: colour and depth bits, auxiliary buffers, double buffering.
// The colour is RGBA.
struct rglGLFormat_t {
  int colorBits;
  int depthBits;
  int auxBuffers;
  int doubleBuffered;
};

// Opens the connection to the window system unless it is open: 1 when it is, 0 with a
// message when there is none. Every other operation fails quietly without one.
int rglWinOpenDisplay();
// Closes the connection once nothing lives on it any more (no context, no screen): the
// windows the layer made go with it, and the error handlers it put in place are given
// back. For the library's unload.
void rglWinCloseDisplay();

// The window to draw into when the host gave none: one of the layer's own, made at the
// first call and shown at each; 0 without a display.
rglWindow_t rglWinOwnWindow();
// Withdraws the layer's own window, if it made one; the host's windows stay as they are.
void rglWinHideOwnWindow();

// The window's area; 0 when the window cannot be read (then `rect` is left as it was).
int rglWinGetRect(rglWindow_t window, rglWinRect_t* rect);
// Sizes, moves (screen coordinates of the window's area), or both at once; a message when
// the window cannot be placed.
void rglWinResize(rglWindow_t window, int width, int height);
void rglWinMove(rglWindow_t window, int x, int y);
void rglWinPlace(rglWindow_t window, int x, int y, int width, int height);
void rglWinShow(rglWindow_t window, int show);        // maps or withdraws
void rglWinShowCursor(rglWindow_t window, int show);  // hidden over `window` until shown again

// Makes the window fullscreen, with the display switched to a mode of that size where it
// offers one; rglWinLeaveFullscreen undoes the last such request, if any.
void rglWinEnterFullscreen(rglWindow_t window, int width, int height);
void rglWinLeaveFullscreen();
// Once the window is shown after rglWinEnterFullscreen: the area it covers when the
// window system makes it cover the display (read once a window manager has applied the
// request, or placed there by the layer where nobody else does): 1, or 0 when the host's
// side decides the fullscreen size itself.
int rglWinFullscreenArea(rglWindow_t window, rglWinRect_t* area);

// Takes `window` as the one to draw into, for a picture of `width` x `height`: 1, or 0
// (with a message when the window cannot be drawn into).
int rglWinUseWindow(rglWindow_t window, int width, int height);
// A format id for the request, in the window taken; 0 when there is none.
unsigned long rglWinChooseFormat(const rglGLFormat_t* format);
// Sets the format chosen on the window taken: 1 on success.
int rglWinSetFormat(unsigned long format);
// Takes what happened to the window taken since the last call: a child drawn through
// follows its size; when it was destroyed, nothing is drawn into it any more and the
// context stays usable off screen. 0 once the window is gone (or none is taken).
int rglWinCheckWindow();

// The context in the window taken, in its format; null on failure, with a message.
rglGLContext_t rglWinCreateContext();
void rglWinDeleteContext(rglGLContext_t context);
// Makes the context current on the calling thread in the window taken; with null, makes
// none current. 1 on success.
int rglWinMakeCurrent(rglGLContext_t context);
int rglWinHasCurrentContext();
// Presents the back buffer of whatever context is current on the calling thread (the
// screen's, or one made by someone else); nothing when none is.
void rglWinSwapCurrent();
