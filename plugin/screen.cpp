// Opening and closing the screen: the window sized for windowed play or turned into a
// fullscreen one, the OpenGL context in it, buffer swaps and the windowed/fullscreen
// toggle. The window system itself is behind rgl_window.h.
#include "plugin/screen.h"

#include <stdio.h>
#include <string.h>

#include "log/log.h"
#include "platform/rgl_window.h"
#include "plugin/maingl.h"
#include "plugin/rgl_settings.h"
#include "rdp/rdp.h"
#include "renderer/rgl.h"

rglWindow_t hwnd_win;
rglDC_t* hDC;
rglGLContext_t hGLRC;
uint32_t windowedStyle;
uint32_t windowedExStyle;
rglRect_t windowedRect;
rglMenu_t windowedMenu;
int (*rglScreenHostSizes)(rglScreenHostSizes_t* sizes);

// Rows of the client area above the picture area in a window.
#define RGL_WINDOW_EXTRA_ROWS 40
// The settings every open starts from before the file is read again.
#define RGL_DEFAULT_RES_X 640
#define RGL_DEFAULT_RES_Y 480
// Colour bits of the pixel format and of the fullscreen display mode.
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

  rglPixelFormat_t pfd;
  memset(&pfd, 0, sizeof pfd);
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = RGL_PFD_DOUBLEBUFFER | RGL_PFD_DRAW_TO_WINDOW | RGL_PFD_SUPPORT_OPENGL |
                RGL_PFD_GENERIC_ACCELERATED;
  pfd.iPixelType = RGL_PFD_TYPE_RGBA;
  pfd.cColorBits = RGL_COLOR_BITS;
  pfd.cDepthBits = RGL_DEPTH_BITS;

  rglApplyHostSizes();
  // Without an X server every window operation below does nothing and the open ends
  // at the device context.
  rglWinOpenDisplay();
  hwnd_win = (rglWindow_t)gfx.hWnd;
  if (!hwnd_win) hwnd_win = rglWinActiveWindow();
  rglWindow_t statusBar = (rglWindow_t)gfx.hStatusBar;

  if (rglStatus == RGL_STATUS_WINDOWED) {
    rglWinChangeDisplayMode(0, nullptr);
    rglRect_t rect = {0, 0, 0, 0};
    rglWinGetClientRect(hwnd_win, &rect);
    rect.right = rect.left + rglSurface.width - 1;
    rect.bottom = rect.top + rglSurface.height + RGL_WINDOW_EXTRA_ROWS - 1;
    rglWinAdjustWindowRect(&rect, rglWinGetLong(hwnd_win, RGL_GWL_STYLE),
                           rglWinGetMenu(hwnd_win) != nullptr);
    rglWinSetPos(hwnd_win, 0, 0, rect.right - rect.left + 1, rect.bottom - rect.top + 1,
                 RGL_SWP_NOMOVE | RGL_SWP_NOZORDER | RGL_SWP_NOACTIVATE);
    rglRect_t bar;
    if (statusBar && rglWinGetWindowRect(statusBar, &bar))
      rglSurface.pictureOffset = bar.bottom - bar.top;
  } else {
    if (statusBar) rglWinShow(statusBar, 0);
    rglDisplayMode_t mode;
    memset(&mode, 0, sizeof mode);
    mode.dmFields =
        RGL_DM_BITSPERPEL | RGL_DM_PELSWIDTH | RGL_DM_PELSHEIGHT | RGL_DM_DISPLAYFREQUENCY;
    mode.dmBitsPerPel = RGL_COLOR_BITS;
    mode.dmPelsWidth = rglSurface.width;
    mode.dmPelsHeight = rglSurface.height;
    mode.dmDisplayFrequency = rglWinCurrentRefresh();
    rglWinChangeDisplayMode(hwnd_win, &mode);
    rglWinShowCursor(hwnd_win, 0);
    windowedExStyle = rglWinGetLong(hwnd_win, RGL_GWL_EXSTYLE);
    windowedStyle = rglWinGetLong(hwnd_win, RGL_GWL_STYLE);
    rglWinSetLong(hwnd_win, RGL_GWL_EXSTYLE, RGL_WS_EX_APPWINDOW | RGL_WS_EX_TOPMOST);
    rglWinSetLong(hwnd_win, RGL_GWL_STYLE, RGL_WS_POPUP);
    rglWinGetWindowRect(hwnd_win, &windowedRect);
    windowedMenu = rglWinGetMenu(hwnd_win);
    if (windowedMenu) rglWinSetMenu(hwnd_win, nullptr);
    rglWinSetPos(hwnd_win, 0, 0, rglSurface.width, rglSurface.height,
                 RGL_SWP_NOZORDER | RGL_SWP_NOACTIVATE | RGL_SWP_SHOWWINDOW);
  }

  hDC = rglWinGetDC(hwnd_win);
  if (!hDC) return -1;
  rglWinSetExtents(hDC, rglSurface.width, rglSurface.height);

  unsigned long format = rglWinChoosePixelFormat(hDC, &pfd);
  if (!format) {
    brLog(BR_LOG_INFO, "disabling auxiliary buffers\n");
    pfd.cAuxBuffers = 0;
    format = rglWinChoosePixelFormat(hDC, &pfd);
    if (!format) return -1;
  }
  if (!rglWinSetPixelFormat(hDC, format)) return -1;

  hGLRC = rglWinCreateContext(hDC);
  if (!hGLRC) {
    rglCloseScreen();
    return -1;
  }
  if (!rglWinMakeCurrent(hDC, hGLRC)) {
    rglCloseScreen();
    return -1;
  }

  rdp_init();
  rglInit();
  return 0;
}

void rglCloseScreen() {
  rglConnectSurface();
  if (hGLRC) {
    // rglClose issues OpenGL calls, so it runs only once the context is current again.
    if (rglWinMakeCurrent(hDC, hGLRC)) rglClose();
    rglWinMakeCurrent(nullptr, nullptr);
    rglWinDeleteContext(hGLRC);
    hGLRC = nullptr;
  }
  rglWinShowCursor(hwnd_win, 1);
  if (gfx.hStatusBar) rglWinShow((rglWindow_t)gfx.hStatusBar, 1);
  if (rglStatus == RGL_STATUS_FULLSCREEN) {
    rglWinChangeDisplayMode(0, nullptr);
    rglWinSetLong(hwnd_win, RGL_GWL_STYLE, windowedStyle);
    rglWinSetLong(hwnd_win, RGL_GWL_EXSTYLE, windowedExStyle);
    rglWinSetPos(hwnd_win, windowedRect.left, windowedRect.top, 0, 0,
                 RGL_SWP_NOSIZE | RGL_SWP_NOZORDER);
    if (windowedMenu) rglWinSetMenu(hwnd_win, windowedMenu);
  }
  // A window the plugin made for itself goes away with the screen; the host's stays.
  if (!gfx.hWnd) rglWinHideOwnWindow();
}

void rglSwapBuffers() { rglWinSwapBuffers(rglWinGetCurrentDC()); }

int rglWin32Windowed() { return rglStatus; }

void rglChangeWindow() {
  // On the host's thread while the worker may be opening or closing the screen.
  int status = __atomic_load_n(&rglStatus, __ATOMIC_ACQUIRE);
  if (rglNextStatus != RGL_STATUS_CLOSED && status != RGL_STATUS_CLOSED)
    __atomic_store_n(&rglNextStatus,
                     status == RGL_STATUS_WINDOWED ? RGL_STATUS_FULLSCREEN : RGL_STATUS_WINDOWED,
                     __ATOMIC_RELEASE);
}

void rglScreenSetPresented(void (*presented)(void)) { rglFramePresented = presented; }

int rglScreenRead(uint8_t* dest, int* width, int* height) {
  return rglReadScreen(dest, width, height);
}
