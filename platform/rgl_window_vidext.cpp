// The window layer on the mupen64plus core's video extension: the core makes the window
// and its OpenGL context (SetVideoMode), swaps, switches fullscreen and resizes; there is
// no X11 or GLX here. The screen logic in plugin/screen.cpp runs unchanged on top of it.
#include <pthread.h>
#include <string.h>

#include "log/log.h"
#include "platform/rgl_vidext.h"
#include "platform/rgl_window.h"

// The core's one window, under the id the open logic keeps in hwnd_win.
#define RGL_VIDEXT_WINDOW 1ul
// Colour bits of the video mode.
#define RGL_VIDEXT_BPP 32
#define RGL_VIDEXT_CHANNEL_BITS 8

static rglVidextCore_t rglCore;
static int rglCoreSet;

// The core's window: made by the first screen open of a game, kept across the close and
// open of a windowed/fullscreen switch, given back by rglVidextQuit.
static int rglVidextInited;      // VidExt_Init called, VidExt_Quit not yet
static int rglVidextWindowOpen;  // SetVideoMode succeeded
static int rglVidextWindowWidth, rglVidextWindowHeight;
static int rglVidextWindowFullscreen;
// The context lives in the core's window and is current on the thread that set the video
// mode; the video extension has no call to move it to another thread.
static pthread_t rglVidextOwner;
static int rglVidextContextLive;
static int rglVidextContextToken;  // what rglGLContext_t points at while the context lives
static int rglVidextWantFullscreen;

// One screen at a time, so one device context serves.
struct rglDC_t {
  int width, height;  // the picture size the open asks for
};
static rglDC_t rglVidextDC;

// Styles and menus mean nothing here; the values set are kept so that what the fullscreen
// open saves and the close puts back round-trips.
static uint32_t rglVidextStyle = RGL_WS_OVERLAPPEDWINDOW;
static uint32_t rglVidextExStyle;
static rglMenu_t rglVidextMenu;

int rglVidextOnContextThread() {
  return rglVidextContextLive && pthread_equal(rglVidextOwner, pthread_self());
}

// ---------------------------------------------------------------- what the face hands over

void rglVidextSetCore(const rglVidextCore_t* core) {
  if (core) {
    rglCore = *core;
    rglCoreSet = 1;
  } else {
    memset(&rglCore, 0, sizeof rglCore);
    rglCoreSet = 0;
  }
}

void rglVidextQuit() {
  if (rglVidextInited && rglCoreSet) rglCore.Quit();
  rglVidextInited = 0;
  rglVidextWindowOpen = 0;
  rglVidextContextLive = 0;
}

// ---------------------------------------------------------------- the window layer

int rglWinOpenDisplay() {
  if (!rglCoreSet) {
    brLog(BR_LOG_ERROR, "brindor: the mupen64plus core has not handed over its video extension\n");
    return 0;
  }
  return 1;
}

rglWindow_t rglWinActiveWindow() { return rglCoreSet ? RGL_VIDEXT_WINDOW : 0; }

// The core's window stays for the next open; the face gives it back when the game ends.
void rglWinHideOwnWindow() {}

int rglWinGetClientRect(rglWindow_t window, rglRect_t* rect) {
  if (window != RGL_VIDEXT_WINDOW || !rglCoreSet) return 0;
  rect->left = 0;
  rect->top = 0;
  rect->right = rglVidextWindowOpen ? rglVidextWindowWidth : 0;
  rect->bottom = rglVidextWindowOpen ? rglVidextWindowHeight : 0;
  return 1;
}

int rglWinGetWindowRect(rglWindow_t window, rglRect_t* rect) {
  return rglWinGetClientRect(window, rect);
}

void rglWinAdjustWindowRect(rglRect_t*, uint32_t, int) {}

// The core places its window itself, and sizes it when the video mode is set: to the
// picture area (the device context's extents). The rows a Windows host kept for its
// status bar have no use here, since the core's window has none.
void rglWinSetPos(rglWindow_t, int, int, int, int, unsigned) {}

uint32_t rglWinGetLong(rglWindow_t, int index) {
  return index == RGL_GWL_EXSTYLE ? rglVidextExStyle : rglVidextStyle;
}

uint32_t rglWinSetLong(rglWindow_t, int index, uint32_t value) {
  uint32_t* field = index == RGL_GWL_EXSTYLE ? &rglVidextExStyle : &rglVidextStyle;
  uint32_t previous = *field;
  *field = value;
  return previous;
}

rglMenu_t rglWinGetMenu(rglWindow_t) { return rglVidextMenu; }
void rglWinSetMenu(rglWindow_t, rglMenu_t menu) { rglVidextMenu = menu; }

// The core shows its window and handles its cursor.
void rglWinShow(rglWindow_t, int) {}
void rglWinShowCursor(rglWindow_t, int) {}

uint32_t rglWinCurrentRefresh() { return 0; }

// Only remembered: the video mode is set, or the window switched, when the context is
// made (rglWinCreateContext), since the core makes both in one call.
void rglWinChangeDisplayMode(rglWindow_t window, const rglDisplayMode_t* mode) {
  rglVidextWantFullscreen = mode && window;
}

rglDC_t* rglWinGetDC(rglWindow_t window) {
  if (window != RGL_VIDEXT_WINDOW || !rglCoreSet) return nullptr;
  return &rglVidextDC;
}

void rglWinSetExtents(rglDC_t* dc, int w, int h) {
  if (!dc) return;
  dc->width = w;
  dc->height = h;
}

unsigned long rglWinChoosePixelFormat(rglDC_t* dc, const rglPixelFormat_t* pfd) {
  if (!dc || !rglCoreSet) return 0;
  if (!(pfd->dwFlags & RGL_PFD_SUPPORT_OPENGL) || !(pfd->dwFlags & RGL_PFD_DRAW_TO_WINDOW))
    return 0;
  if (!rglVidextInited) {
    if (rglCore.Init() != M64ERR_SUCCESS) {
      brLog(BR_LOG_ERROR, "brindor: the core's video extension does not start\n");
      return 0;
    }
    rglVidextInited = 1;
  }
  // The attributes take effect at the next SetVideoMode; a window kept from the previous
  // open was made with the same ones.
  const struct {
    m64p_GLattr attr;
    int value;
  } attrs[] = {
      {M64P_GL_DOUBLEBUFFER, (pfd->dwFlags & RGL_PFD_DOUBLEBUFFER) ? 1 : 0},
      {M64P_GL_BUFFER_SIZE, pfd->cColorBits},
      {M64P_GL_RED_SIZE, RGL_VIDEXT_CHANNEL_BITS},
      {M64P_GL_GREEN_SIZE, RGL_VIDEXT_CHANNEL_BITS},
      {M64P_GL_BLUE_SIZE, RGL_VIDEXT_CHANNEL_BITS},
      {M64P_GL_DEPTH_SIZE, pfd->cDepthBits},
      // The renderer draws in immediate mode with ARB shader objects.
      {M64P_GL_CONTEXT_PROFILE_MASK, M64P_GL_CONTEXT_PROFILE_COMPATIBILITY},
  };
  for (auto& a : attrs)
    if (rglCore.GL_SetAttribute(a.attr, a.value) != M64ERR_SUCCESS) {
      brLog(BR_LOG_ERROR, "brindor: the core's video extension refuses OpenGL attribute %d = %d\n",
            (int)a.attr, a.value);
      return 0;
    }
  return 1;
}

int rglWinSetPixelFormat(rglDC_t* dc, unsigned long format) { return dc && format ? 1 : 0; }

static int rglVidextSetMode(int width, int height, int fullscreen) {
  m64p_video_mode mode = fullscreen ? M64VIDEO_FULLSCREEN : M64VIDEO_WINDOWED;
  if (rglCore.SetVideoMode(width, height, RGL_VIDEXT_BPP, mode, (m64p_video_flags)0) !=
      M64ERR_SUCCESS) {
    brLog(BR_LOG_ERROR, "brindor: the core cannot set a %s video mode of %d x %d\n",
          fullscreen ? "fullscreen" : "windowed", width, height);
    return 0;
  }
  rglCore.SetCaption("brindor");
  rglVidextWindowOpen = 1;
  rglVidextWindowWidth = width;
  rglVidextWindowHeight = height;
  rglVidextWindowFullscreen = fullscreen;
  rglVidextOwner = pthread_self();
  return 1;
}

rglGLContext_t rglWinCreateContext(rglDC_t* dc) {
  if (!dc || !rglCoreSet || !rglVidextInited) return nullptr;
  if (dc->width <= 0 || dc->height <= 0 || dc->width > RGL_VIDEXT_MAX_SIZE ||
      dc->height > RGL_VIDEXT_MAX_SIZE) {
    brLog(BR_LOG_ERROR, "brindor: a picture of %d x %d cannot be shown\n", dc->width, dc->height);
    return nullptr;
  }
  int fullscreen = rglVidextWantFullscreen;
  if (rglVidextWindowOpen && !pthread_equal(rglVidextOwner, pthread_self())) {
    brLog(BR_LOG_ERROR, "brindor: the core's window belongs to another thread\n");
    return nullptr;
  }
  if (rglVidextWindowOpen && rglVidextWindowWidth == dc->width &&
      rglVidextWindowHeight == dc->height) {
    // The same window, switched in place: the context and what it holds survive.
    if (rglVidextWindowFullscreen != fullscreen) {
      if (rglCore.ToggleFullScreen() == M64ERR_SUCCESS)
        rglVidextWindowFullscreen = fullscreen;
      else if (!rglVidextSetMode(dc->width, dc->height, fullscreen))
        return nullptr;
    }
  } else if (rglVidextWindowOpen && !fullscreen && !rglVidextWindowFullscreen &&
             rglCore.ResizeWindow(dc->width, dc->height) == M64ERR_SUCCESS) {
    rglVidextWindowWidth = dc->width;
    rglVidextWindowHeight = dc->height;
  } else if (!rglVidextSetMode(dc->width, dc->height, fullscreen)) {
    return nullptr;
  }
  rglVidextContextLive = 1;
  return &rglVidextContextToken;
}

// The context goes with the core's window; here it only stops being the screen's.
void rglWinDeleteContext(rglGLContext_t context) {
  if (context == &rglVidextContextToken) rglVidextContextLive = 0;
}

int rglWinMakeCurrent(rglDC_t* dc, rglGLContext_t context) {
  if (!dc || !context) return 1;  // the video extension cannot release its context
  if (context != &rglVidextContextToken || !rglVidextContextLive || !rglVidextWindowOpen) return 0;
  if (!pthread_equal(rglVidextOwner, pthread_self())) {
    brLog(BR_LOG_ERROR, "brindor: the OpenGL context is current on the core's thread only\n");
    return 0;
  }
  return 1;
}

rglDC_t* rglWinGetCurrentDC() { return rglWinHasCurrentContext() ? &rglVidextDC : nullptr; }

int rglWinHasCurrentContext() { return rglVidextWindowOpen && rglVidextOnContextThread(); }

void rglWinSwapBuffers(rglDC_t* dc) {
  if (!dc || !rglVidextWindowOpen || !rglCoreSet) return;
  rglCore.GL_SwapBuffers();
}
