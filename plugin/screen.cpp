// Opening and closing the screen: the window sized for windowed play or turned into a
// fullscreen one, the OpenGL context in it, buffer swaps and the windowed/fullscreen
// toggle. The window system itself is behind platform/rgl_window.h.
#include "plugin/screen.h"

#include "log/log.h"
#include "platform/rgl_window.h"
#include "plugin/connect.h"
#include "plugin/plugin.h"
#include "plugin/rgl_settings.h"
#include "rdp/rdp.h"
#include "renderer/rgl.h"

rglWindow_t rglScreenWindow;
rglGLContext_t rglScreenContext;
rglWinRect_t rglScreenWindowedRect;
int (*rglScreenHostSizes)(rglScreenHostSizes_t* sizes);

// Rows of the client area above the picture area in a window.
#define RGL_WINDOW_EXTRA_ROWS 40
// The settings every open starts from before the file is read again.
#define RGL_DEFAULT_RES_X 640
#define RGL_DEFAULT_RES_Y 480
// Colour and depth bits of the context's format.
#define RGL_COLOR_BITS 32
#define RGL_DEPTH_BITS 24

// The largest picture side taken from the settings: within what X11 windows and OpenGL
// viewports take, and with the window's extra rows still inside a 16-bit size.
#define RGL_MAX_SCREEN_SIDE 8192

// A resolution from the settings file, or the default when it is no picture size (zero,
// negative or beyond RGL_MAX_SCREEN_SIDE), with a line on standard error.
static int rglScreenSize(const char* key, int value, int fallback) {
  if (value >= 1 && value <= RGL_MAX_SCREEN_SIDE) return value;
  brLog(BR_LOG_WARNING, "brindor: %s = %d is no picture size (1 to %d); using %d\n", key, value,
        RGL_MAX_SCREEN_SIDE, fallback);
  return fallback;
}

// The renderer's view of the window: the picture area, swaps and the context check.
static void rglConnectSurface() {
  rglSurface.swap = rglSwapBuffers;
  rglSurface.hasContext = rglWinHasCurrentContext;
}

// A face whose host keeps the window's size: its sizes replace the built-in ones and the
// file is read over them again; the picture size is then taken as the file leaves it.
static void rglApplyHostSizes() {
  rglScreenHostSizes_t sizes;
  if (!rglScreenHostSizes || !rglScreenHostSizes(&sizes)) return;
  rglSettings.res_x = sizes.width;
  rglSettings.res_y = sizes.height;
  rglSettings.fs_res_x = sizes.fsWidth;
  rglSettings.fs_res_y = sizes.fsHeight;
  rglReadSettings();
  if (rglStatus == RGL_STATUS_WINDOWED) {
    rglSurface.width = rglSettings.res_x;
    rglSurface.height = rglSettings.res_y;
  } else {
    rglSurface.width = rglSettings.fs_res_x;
    rglSurface.height = rglSettings.fs_res_y;
  }
}

int rglOpenScreen() {
  rglConnectSurface();
  rglSettings.res_x = RGL_DEFAULT_RES_X;
  rglSettings.res_y = RGL_DEFAULT_RES_Y;
  rglSettings.fs_res_x = RGL_DEFAULT_RES_X;
  rglSettings.fs_res_y = RGL_DEFAULT_RES_Y;
  rglSettings.hires_fb = 1;
  // Read by the host's thread in its framebuffer calls.
  __atomic_store_n(&rglSettings.fb_info, 1, __ATOMIC_RELAXED);
  rglReadSettings();

  if (rglStatus == RGL_STATUS_WINDOWED) {
    rglSurface.width = rglScreenSize("res_x", rglSettings.res_x, RGL_DEFAULT_RES_X);
    rglSurface.height = rglScreenSize("res_y", rglSettings.res_y, RGL_DEFAULT_RES_Y);
  } else {
    rglSurface.width = rglScreenSize("fs_res_x", rglSettings.fs_res_x, RGL_DEFAULT_RES_X);
    rglSurface.height = rglScreenSize("fs_res_y", rglSettings.fs_res_y, RGL_DEFAULT_RES_Y);
  }
  rglSurface.pictureOffset = 0;

  rglGLFormat_t format = {RGL_COLOR_BITS, RGL_DEPTH_BITS, 0, 1};

  rglApplyHostSizes();
  rglApplyOptions();
  // Without an X server every window operation below does nothing and the open ends
  // where the window is taken for drawing.
  rglWinOpenDisplay();
  rglScreenWindow = (rglWindow_t)gfx.hWnd;
  if (!rglScreenWindow) rglScreenWindow = rglWinOwnWindow();
  rglWindow_t statusBar = (rglWindow_t)gfx.hStatusBar;

  if (rglStatus == RGL_STATUS_WINDOWED) {
    rglWinLeaveFullscreen();
    rglWinResize(rglScreenWindow, rglSurface.width, rglSurface.height + RGL_WINDOW_EXTRA_ROWS);
    rglWinRect_t bar;
    if (statusBar && rglWinGetRect(statusBar, &bar)) rglSurface.pictureOffset = bar.height;
  } else {
    // Saved before anything changes: a window manager acts on the fullscreen request at
    // once, and the window's place is then the display's corner.
    if (!rglWinGetRect(rglScreenWindow, &rglScreenWindowedRect)) rglScreenWindowedRect = {};
    if (statusBar) rglWinShow(statusBar, 0);
    rglWinEnterFullscreen(rglScreenWindow, rglSurface.width, rglSurface.height);
    rglWinShowCursor(rglScreenWindow, 0);
    rglWinShow(rglScreenWindow, 1);
    // Where the display offers no mode of that size, the window covers the display as it
    // is: the picture takes the whole of it.
    rglWinRect_t area;
    if (rglWinFullscreenArea(rglScreenWindow, &area) && area.width > 0 && area.height > 0) {
      rglSurface.width = area.width;
      rglSurface.height = area.height;
    }
  }

  if (!rglWinUseWindow(rglScreenWindow, rglSurface.width, rglSurface.height)) return -1;

  unsigned long chosen = rglWinChooseFormat(&format);
  if (!chosen) {
    brLog(BR_LOG_INFO, "disabling auxiliary buffers\n");
    format.auxBuffers = 0;
    chosen = rglWinChooseFormat(&format);
    if (!chosen) return -1;
  }
  if (!rglWinSetFormat(chosen)) return -1;

  rglScreenContext = rglWinCreateContext();
  if (!rglScreenContext) {
    rglCloseScreen();
    return -1;
  }
  if (!rglWinMakeCurrent(rglScreenContext)) {
    rglCloseScreen();
    return -1;
  }

  rdp_init();
  rglInit();
  return 0;
}

void rglCloseScreen() {
  rglConnectSurface();
  if (rglScreenContext) {
    // rglClose issues OpenGL calls, so it runs only once the context is current again.
    if (rglWinMakeCurrent(rglScreenContext)) rglClose();
    rglWinMakeCurrent(nullptr);
    rglWinDeleteContext(rglScreenContext);
    rglScreenContext = nullptr;
  }
  rglWinShowCursor(rglScreenWindow, 1);
  if (gfx.hStatusBar) rglWinShow((rglWindow_t)gfx.hStatusBar, 1);
  if (rglStatus == RGL_STATUS_FULLSCREEN) {
    rglWinLeaveFullscreen();
    const rglWinRect_t& r = rglScreenWindowedRect;
    if (r.width > 0 && r.height > 0) rglWinPlace(rglScreenWindow, r.x, r.y, r.width, r.height);
  }
  // A window the plugin made for itself goes away with the screen; the host's stays.
  if (!gfx.hWnd) rglWinHideOwnWindow();
}

void rglSwapBuffers() { rglWinSwapCurrent(); }

int rglWin32Windowed() { return rglStatus; }

void rglChangeWindow() {
  rglEntryGuard entry;
  // On the host's thread while the worker may be opening or closing the screen.
  int status = __atomic_load_n(&rglStatus, __ATOMIC_ACQUIRE);
  if (rglNextStatus != RGL_STATUS_CLOSED && status != RGL_STATUS_CLOSED)
    __atomic_store_n(&rglNextStatus,
                     status == RGL_STATUS_WINDOWED ? RGL_STATUS_FULLSCREEN : RGL_STATUS_WINDOWED,
                     __ATOMIC_RELEASE);
}

void rglSwitchScreen(int status) {
  if (status != RGL_STATUS_CLOSED) rglKeptSave();
  rglCloseScreen();
  __atomic_store_n(&rglStatus, status, __ATOMIC_RELEASE);
  if (status != RGL_STATUS_CLOSED && rglOpenScreen() == 0) rglKeptRestore();
  rglKeptDrop();
}

void rglScreenSetShowing(void (*showing)(int redrawn)) { rglShowing = showing; }

int rglScreenRead(uint8_t* dest, int* width, int* height) {
  return rglReadScreen(dest, width, height);
}
