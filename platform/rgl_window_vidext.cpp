// The window layer on the mupen64plus core's video extension: the core makes the window
// and its OpenGL context (SetVideoMode), swaps, switches fullscreen and resizes; there is
// no X11 or GLX here.
#include <dlfcn.h>
#include <pthread.h>
#include <string.h>

#include "log/log.h"
#include "platform/rgl_vidext.h"
#include "platform/rgl_window.h"

// The core's one window, under the id the screen keeps for it.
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

// The picture size the screen asks for when it takes the window.
static int rglVidextPictureWidth, rglVidextPictureHeight;
static int rglVidextWindowTaken;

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

// ---------------------------------------------------------------- threads

// The libraries the core's SDL loads, by their runtime names.
#define RGL_VIDEXT_XLIB "libX11.so.6"
#define RGL_VIDEXT_SDL2 "libSDL2-2.0.so.0"
#define RGL_VIDEXT_SDL_X11 "x11"

static int rglVidextXlibThreads;

int rglVidextPrepareThreads() {
  if (rglVidextXlibThreads) return 1;
  // Loaded here and kept, so that SDL's own load of Xlib finds it already thread-safe.
  void* xlib = dlopen(RGL_VIDEXT_XLIB, RTLD_NOW | RTLD_GLOBAL);
  if (!xlib) return 0;
  int (*initThreads)() = (int (*)())dlsym(xlib, "XInitThreads");
  rglVidextXlibThreads = initThreads && initThreads() != 0;
  return rglVidextXlibThreads;
}

int rglVidextThreadsSafe(const char** why) {
  *why = nullptr;
  if (!rglCoreSet) {
    *why = "the core's video extension is not there";
    return 0;
  }
  if (!rglVidextXlibThreads) {
    *why = "Xlib could not be made thread-safe";
    return 0;
  }
  if (!rglVidextInited) {
    if (rglCore.Init() != M64ERR_SUCCESS) {
      *why = "the core's video extension does not start";
      return 0;
    }
    rglVidextInited = 1;
  }
  void* sdl = dlopen(RGL_VIDEXT_SDL2, RTLD_NOW | RTLD_NOLOAD);
  const char* (*driver)() =
      sdl ? (const char* (*)())dlsym(sdl, "SDL_GetCurrentVideoDriver") : nullptr;
  const char* name = driver ? driver() : nullptr;
  if (sdl) dlclose(sdl);
  if (!name || strcmp(name, RGL_VIDEXT_SDL_X11) != 0) {
    *why = "the core's window is not on SDL's X11 backend";
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- the window layer

int rglWinOpenDisplay() {
  if (!rglCoreSet) {
    brLog(BR_LOG_ERROR, "brindor: the mupen64plus core has not handed over its video extension\n");
    return 0;
  }
  return 1;
}

// The core's window is given back by the face (rglVidextQuit); there is no connection.
void rglWinCloseDisplay() {}

rglWindow_t rglWinOwnWindow() { return rglCoreSet ? RGL_VIDEXT_WINDOW : 0; }

// The core's window stays for the next open; the face gives it back when the game ends.
void rglWinHideOwnWindow() {}

int rglWinGetRect(rglWindow_t window, rglWinRect_t* rect) {
  if (window != RGL_VIDEXT_WINDOW || !rglCoreSet) return 0;
  rect->x = 0;
  rect->y = 0;
  rect->width = rglVidextWindowOpen ? rglVidextWindowWidth : 0;
  rect->height = rglVidextWindowOpen ? rglVidextWindowHeight : 0;
  return 1;
}

// The core places its window itself, and sizes it when the video mode is set: to the
// picture area the screen asks for when it takes the window. The rows kept below the
// picture for a host's status bar have no use here, since the core's window has none.
void rglWinResize(rglWindow_t, int, int) {}
void rglWinMove(rglWindow_t, int, int) {}
void rglWinPlace(rglWindow_t, int, int, int, int) {}

// The core shows its window and handles its cursor.
void rglWinShow(rglWindow_t, int) {}
void rglWinShowCursor(rglWindow_t, int) {}

// Only remembered: the video mode is set, or the window switched, when the context is
// made (rglWinCreateContext), since the core makes both in one call. The mode's size is
// the picture size the screen takes the window for.
void rglWinEnterFullscreen(rglWindow_t window, int, int) { rglVidextWantFullscreen = window != 0; }
void rglWinLeaveFullscreen() { rglVidextWantFullscreen = 0; }

// The core sets the fullscreen video mode at the size the screen asks for.
int rglWinFullscreenArea(rglWindow_t, rglWinRect_t*) { return 0; }

int rglWinUseWindow(rglWindow_t window, int width, int height) {
  if (window != RGL_VIDEXT_WINDOW || !rglCoreSet) return 0;
  rglVidextWindowTaken = 1;
  rglVidextPictureWidth = width;
  rglVidextPictureHeight = height;
  return 1;
}

unsigned long rglWinChooseFormat(const rglGLFormat_t* format) {
  if (!rglVidextWindowTaken || !rglCoreSet) return 0;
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
      {M64P_GL_DOUBLEBUFFER, format->doubleBuffered ? 1 : 0},
      {M64P_GL_BUFFER_SIZE, format->colorBits},
      {M64P_GL_RED_SIZE, RGL_VIDEXT_CHANNEL_BITS},
      {M64P_GL_GREEN_SIZE, RGL_VIDEXT_CHANNEL_BITS},
      {M64P_GL_BLUE_SIZE, RGL_VIDEXT_CHANNEL_BITS},
      {M64P_GL_DEPTH_SIZE, format->depthBits},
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

int rglWinSetFormat(unsigned long format) { return rglVidextWindowTaken && format ? 1 : 0; }

// The core owns its window and tells the face of resizes; it never goes from under us.
int rglWinCheckWindow() { return rglVidextWindowTaken; }

static int rglVidextSetMode(int width, int height, int fullscreen) {
  m64p_video_mode mode = fullscreen ? M64VIDEO_FULLSCREEN : M64VIDEO_WINDOWED;
  // A window the user may resize: the core then calls ResizeVideoOutput.
  if (rglCore.SetVideoMode(width, height, RGL_VIDEXT_BPP, mode, M64VIDEOFLAG_SUPPORT_RESIZING) !=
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

rglGLContext_t rglWinCreateContext() {
  if (!rglVidextWindowTaken || !rglCoreSet || !rglVidextInited) return nullptr;
  int width = rglVidextPictureWidth, height = rglVidextPictureHeight;
  if (width <= 0 || height <= 0 || width > RGL_VIDEXT_MAX_SIZE || height > RGL_VIDEXT_MAX_SIZE) {
    brLog(BR_LOG_ERROR, "brindor: a picture of %d x %d cannot be shown\n", width, height);
    return nullptr;
  }
  int fullscreen = rglVidextWantFullscreen;
  if (rglVidextWindowOpen && !pthread_equal(rglVidextOwner, pthread_self())) {
    brLog(BR_LOG_ERROR, "brindor: the core's window belongs to another thread\n");
    return nullptr;
  }
  if (rglVidextWindowOpen && rglVidextWindowWidth == width && rglVidextWindowHeight == height) {
    // The same window, switched in place: the context and what it holds survive.
    if (rglVidextWindowFullscreen != fullscreen) {
      if (rglCore.ToggleFullScreen() == M64ERR_SUCCESS)
        rglVidextWindowFullscreen = fullscreen;
      else if (!rglVidextSetMode(width, height, fullscreen))
        return nullptr;
    }
  } else if (rglVidextWindowOpen && !fullscreen && !rglVidextWindowFullscreen &&
             rglCore.ResizeWindow(width, height) == M64ERR_SUCCESS) {
    rglVidextWindowWidth = width;
    rglVidextWindowHeight = height;
  } else if (!rglVidextSetMode(width, height, fullscreen)) {
    return nullptr;
  }
  rglVidextContextLive = 1;
  return &rglVidextContextToken;
}

// The context goes with the core's window; here it only stops being the screen's.
void rglWinDeleteContext(rglGLContext_t context) {
  if (context == &rglVidextContextToken) rglVidextContextLive = 0;
}

int rglWinMakeCurrent(rglGLContext_t context) {
  if (!context) return 1;  // the video extension cannot release its context
  if (context != &rglVidextContextToken || !rglVidextContextLive || !rglVidextWindowOpen) return 0;
  if (!pthread_equal(rglVidextOwner, pthread_self())) {
    brLog(BR_LOG_ERROR, "brindor: the OpenGL context is current on the core's thread only\n");
    return 0;
  }
  return 1;
}

int rglWinHasCurrentContext() { return rglVidextWindowOpen && rglVidextOnContextThread(); }

void rglWinSwapCurrent() {
  if (!rglWinHasCurrentContext() || !rglCoreSet) return;
  rglCore.GL_SwapBuffers();
}
