// The mupen64plus video-plugin face: the core's calls translated onto the same core as
// libbrindor.so (plugin/plugin.h), with the window layer on the core's video extension
// (platform/rgl_vidext.h) and the screen's sizes and read-back in m64p_screen.cpp. Nothing
// of the renderer lives here.
#include <dlfcn.h>
#include <mupen64plus/m64p_common.h>
#include <mupen64plus/m64p_config.h>
#include <mupen64plus/m64p_types.h>
#include <mupen64plus/m64p_vidext.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

// The core's GFX_INFO and FrameBufferInfo share their names with the plugin's own records.
namespace m64p {
#include <mupen64plus/m64p_plugin.h>
}

#include "hosts/mupen64plus/m64p_screen.h"
#include "hosts/mupen64plus/m64p_settings.h"
#include "log/log.h"
#include "platform/rgl_vidext.h"
#include "plugin/capture.h"
#include "plugin/plugin.h"
#include "plugin/rgl_settings.h"
#include "plugin/screen.h"

#define FACE_EXPORT extern "C" __attribute__((visibility("default")))

#define FACE_PLUGIN_NAME "brindor"
#define FACE_PLUGIN_VERSION 0x000100
// The video plugin API this face speaks: ReadScreen2, SetRenderingCallback and
// ResizeVideoOutput came with 2.2.
#define FACE_VIDEO_API_VERSION 0x020200
// The majors of the core's APIs the face was written against.
#define FACE_CONFIG_API_MAJOR 0x020000
#define FACE_VIDEXT_API_MAJOR 0x030000
#define FACE_API_MAJOR_MASK 0xFFFF0000
// The emulated RDRAM the plugin addresses, whatever the core reports.
#define FACE_RDRAM_BYTES 0x800000u
// GFX_INFO.version from which RDRAM_SIZE is present, and the core version from which
// GFX_INFO has a version at all.
#define FACE_GFX_INFO_RDRAM_SIZE_VERSION 2
#define FACE_CORE_GFX_INFO_VERSIONED 0x020501

static int faceStarted;
static int faceCoreVersion;                // 0 when the core does not say
static const unsigned int* faceRdramSize;  // the core's RDRAM size, when its GFX_INFO has it
static void* faceDebugContext;
static void (*faceDebugCallback)(void*, int, const char*);

// The plugin's messages, under the core, go to the core's log at their level, a line at a
// time (the core ends each line itself); nothing goes to standard output.
static void faceLogSink(int level, const char* text) {
  static const int levels[] = {M64MSG_ERROR, M64MSG_WARNING, M64MSG_INFO, M64MSG_VERBOSE};
  int m64pLevel = level >= 0 && level <= BR_LOG_VERBOSE ? levels[level] : M64MSG_INFO;
  void (*callback)(void*, int, const char*) = faceDebugCallback;
  if (!callback) {
    brLogStdio(level, text);
    return;
  }
  for (const char* line = text; *line;) {
    const char* end = strchr(line, '\n');
    size_t n = end ? (size_t)(end - line) : strlen(line);
    std::string one(line, n);
    if (!one.empty()) callback(faceDebugContext, m64pLevel, one.c_str());
    line += n + (end ? 1 : 0);
  }
}

// The face's own lines, through the log seam like every other: under the core they read
// as its other video lines, before it gives its log as the plugin's own warnings.
static void faceMessage(int level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (faceDebugCallback)
    brLog(level, "%s\n", text);
  else
    brLog(BR_LOG_WARNING, "brindor: %s\n", text);
}

// Only a size the core has set says something: a console without the Expansion Pak.
static void faceTellRdramSize() {
  unsigned int bytes = faceRdramSize ? *faceRdramSize : 0;
  if (bytes > 0 && bytes < FACE_RDRAM_BYTES)
    faceMessage(BR_LOG_INFO,
                "the console has %u KB of RDRAM (no Expansion Pak); commands that address "
                "beyond it reach the rest of the core's 8 MB, which the game does not use",
                bytes / 1024);
}

// Where the drawing runs. Threaded, the worker makes the core's window and its OpenGL
// context, draws and swaps while the core's thread emulates and handles the window's
// events: that needs SDL's X11 backend with a thread-safe Xlib, so anywhere else (SDL on
// Wayland, say) the face draws on the core's thread, as with threaded = 0. The settings
// are taken as the screen's open will read them (Video-Brindor, then Plugin/brindor.conf);
// the choice holds until the game ends, since the context stays with its thread.
static const char* faceThreadsNote = "";
static void faceChooseThreads() {
  int w = 0, h = 0, fsw = 0, fsh = 0;
  m64pSettingsApply(&w, &h, &fsw, &fsh);
  rglReadSettings();
  faceThreadsNote = "";
  const char* why = nullptr;
  if (rglSettings.threaded && !rglVidextThreadsSafe(&why)) {
    rglSettings.threaded = 0;
    faceThreadsNote = why;
  }
  if (!rglSettings.threaded) rglSettings.async = 0;
}

// On the thread that holds the screen: the status asked for (a fullscreen toggle, the
// game's start) and a resize of the window asked for since the last UpdateScreen.
static int faceResizeWanted;
static void faceApplyWindow(void*) {
  rglUpdateStatus();
  if (faceResizeWanted && __atomic_load_n(&rglStatus, __ATOMIC_ACQUIRE) == RGL_STATUS_WINDOWED)
    rglSwitchScreen(RGL_STATUS_WINDOWED);
  faceResizeWanted = 0;
}

// The screen closed and the core's window given back, on the thread that holds them.
static void faceGiveWindowBack(void*) {
  rglUpdateStatus();
  rglVidextQuit();
}

// ---------------------------------------------------------------- common plugin calls

FACE_EXPORT m64p_error PluginGetVersion(m64p_plugin_type* type, int* version, int* apiVersion,
                                        const char** name, int* capabilities) {
  if (type) *type = M64PLUGIN_GFX;
  if (version) *version = FACE_PLUGIN_VERSION;
  if (apiVersion) *apiVersion = FACE_VIDEO_API_VERSION;
  if (name) *name = FACE_PLUGIN_NAME;
  if (capabilities) *capabilities = 0;
  return M64ERR_SUCCESS;
}

template <typename T>
static int faceLookup(void* core, const char* name, T& slot) {
  slot = (T)dlsym(core, name);
  if (!slot) faceMessage(BR_LOG_ERROR, "the core has no %s", name);
  return slot != nullptr;
}

FACE_EXPORT m64p_error PluginStartup(m64p_dynlib_handle core, void* context,
                                     void (*debugCallback)(void*, int, const char*)) {
  if (faceStarted) return M64ERR_ALREADY_INIT;
  faceDebugContext = context;
  faceDebugCallback = debugCallback;
  brLogSetSink(faceLogSink);
  if (!core) {
    faceMessage(BR_LOG_ERROR, "started without the core's library handle");
    return M64ERR_INPUT_ASSERT;
  }

  ptr_CoreGetAPIVersions getVersions = nullptr;
  if (!faceLookup(core, "CoreGetAPIVersions", getVersions)) return M64ERR_INCOMPATIBLE;
  int configVersion = 0, debugVersion = 0, vidextVersion = 0, extraVersion = 0;
  getVersions(&configVersion, &debugVersion, &vidextVersion, &extraVersion);
  if ((configVersion & FACE_API_MAJOR_MASK) != FACE_CONFIG_API_MAJOR ||
      (vidextVersion & FACE_API_MAJOR_MASK) != FACE_VIDEXT_API_MAJOR) {
    faceMessage(BR_LOG_ERROR,
                "the core's config API 0x%06x or video extension API 0x%06x is not the one "
                "brindor speaks (0x%06x, 0x%06x)",
                configVersion, vidextVersion, FACE_CONFIG_API_MAJOR, FACE_VIDEXT_API_MAJOR);
    return M64ERR_INCOMPATIBLE;
  }

  // An older core's GFX_INFO ends before its version field.
  ptr_PluginGetVersion coreVersion = (ptr_PluginGetVersion)dlsym(core, "PluginGetVersion");
  faceCoreVersion = 0;
  if (coreVersion) coreVersion(nullptr, &faceCoreVersion, nullptr, nullptr, nullptr);

  rglVidextCore_t c;
  m64pConfig_t config;
  m64pSettingsConfig_t settings;
  int ok = faceLookup(core, "VidExt_Init", c.Init) & faceLookup(core, "VidExt_Quit", c.Quit) &
           faceLookup(core, "VidExt_SetVideoMode", c.SetVideoMode) &
           faceLookup(core, "VidExt_ResizeWindow", c.ResizeWindow) &
           faceLookup(core, "VidExt_SetCaption", c.SetCaption) &
           faceLookup(core, "VidExt_ToggleFullScreen", c.ToggleFullScreen) &
           faceLookup(core, "VidExt_GL_SetAttribute", c.GL_SetAttribute) &
           faceLookup(core, "VidExt_GL_GetProcAddress", c.GL_GetProcAddress) &
           faceLookup(core, "VidExt_GL_SwapBuffers", c.GL_SwapBuffers) &
           faceLookup(core, "ConfigOpenSection", config.OpenSection) &
           faceLookup(core, "ConfigGetParameter", config.GetParameter) &
           faceLookup(core, "ConfigSetDefaultInt", settings.SetDefaultInt) &
           faceLookup(core, "ConfigSetDefaultBool", settings.SetDefaultBool);
  if (!ok) return M64ERR_INCOMPATIBLE;
  settings.OpenSection = config.OpenSection;
  settings.GetParameter = config.GetParameter;
  // Before the core's SDL opens its display, so that threaded drawing is possible.
  rglVidextPrepareThreads();
  m64pSettingsStart(&settings);
  rglVidextSetCore(&c);
  m64pScreenStart(&config);
  faceStarted = 1;
  return M64ERR_SUCCESS;
}

FACE_EXPORT m64p_error PluginShutdown(void) {
  if (!faceStarted) return M64ERR_NOT_INIT;
  rdpRunOnRenderThread(faceGiveWindowBack, nullptr);
  rglVidextSetCore(nullptr);
  m64pScreenStart(nullptr);
  m64pSettingsStart(nullptr);
  faceStarted = 0;
  brLogSetSink(nullptr);
  faceDebugCallback = nullptr;
  faceDebugContext = nullptr;
  return M64ERR_SUCCESS;
}

// ---------------------------------------------------------------- the video plugin calls

FACE_EXPORT int InitiateGFX(m64p::GFX_INFO in) {
  if (!faceStarted) {
    faceMessage(BR_LOG_ERROR, "InitiateGFX before PluginStartup");
    return 0;
  }
  unsigned int* const regs[] = {
      in.MI_INTR_REG,    in.DPC_START_REG,         in.DPC_END_REG,     in.DPC_CURRENT_REG,
      in.DPC_STATUS_REG, in.DPC_CLOCK_REG,         in.DPC_BUFBUSY_REG, in.DPC_PIPEBUSY_REG,
      in.DPC_TMEM_REG,   in.VI_STATUS_REG,         in.VI_ORIGIN_REG,   in.VI_WIDTH_REG,
      in.VI_INTR_REG,    in.VI_V_CURRENT_LINE_REG, in.VI_TIMING_REG,   in.VI_V_SYNC_REG,
      in.VI_H_SYNC_REG,  in.VI_LEAP_REG,           in.VI_H_START_REG,  in.VI_V_START_REG,
      in.VI_V_BURST_REG, in.VI_X_SCALE_REG,        in.VI_Y_SCALE_REG,
  };
  int missing = !in.HEADER || !in.RDRAM || !in.DMEM || !in.CheckInterrupts;
  for (unsigned int* r : regs) missing |= r == nullptr;
  if (missing) {
    faceMessage(BR_LOG_ERROR,
                "InitiateGFX: the core's record lacks memory, a register or "
                "CheckInterrupts; the video plugin stays off");
    return 0;
  }
  // The core sets the size only once the game's memory is made, after this call.
  unsigned int infoVersion = faceCoreVersion >= FACE_CORE_GFX_INFO_VERSIONED ? in.version : 0;
  faceRdramSize = infoVersion >= FACE_GFX_INFO_RDRAM_SIZE_VERSION ? in.RDRAM_SIZE : nullptr;

  // No window handle and no status bar: the window is the core's.
  GFX_INFO info;
  memset(&info, 0, sizeof info);
  info.MemoryBswaped = 1;
  info.HEADER = in.HEADER;
  info.RDRAM = in.RDRAM;
  info.DMEM = in.DMEM;
  info.IMEM = in.IMEM;
  info.MI_INTR_REG = in.MI_INTR_REG;
  info.DPC_START_REG = in.DPC_START_REG;
  info.DPC_END_REG = in.DPC_END_REG;
  info.DPC_CURRENT_REG = in.DPC_CURRENT_REG;
  info.DPC_STATUS_REG = in.DPC_STATUS_REG;
  info.DPC_CLOCK_REG = in.DPC_CLOCK_REG;
  info.DPC_BUFBUSY_REG = in.DPC_BUFBUSY_REG;
  info.DPC_PIPEBUSY_REG = in.DPC_PIPEBUSY_REG;
  info.DPC_TMEM_REG = in.DPC_TMEM_REG;
  info.VI_STATUS_REG = in.VI_STATUS_REG;
  info.VI_ORIGIN_REG = in.VI_ORIGIN_REG;
  info.VI_WIDTH_REG = in.VI_WIDTH_REG;
  info.VI_INTR_REG = in.VI_INTR_REG;
  info.VI_V_CURRENT_LINE_REG = in.VI_V_CURRENT_LINE_REG;
  info.VI_TIMING_REG = in.VI_TIMING_REG;
  info.VI_V_SYNC_REG = in.VI_V_SYNC_REG;
  info.VI_H_SYNC_REG = in.VI_H_SYNC_REG;
  info.VI_LEAP_REG = in.VI_LEAP_REG;
  info.VI_H_START_REG = in.VI_H_START_REG;
  info.VI_V_START_REG = in.VI_V_START_REG;
  info.VI_V_BURST_REG = in.VI_V_BURST_REG;
  info.VI_X_SCALE_REG = in.VI_X_SCALE_REG;
  info.VI_Y_SCALE_REG = in.VI_Y_SCALE_REG;
  info.CheckInterrupts = in.CheckInterrupts;

  captureFromEnvironment();
  captureRecord(info, CAPTURE_CALL_INITIATE_GFX);
  int result = rglInitiateGFX(&info);
  captureRecordDone(info);
  return result;
}

FACE_EXPORT int RomOpen(void) {
  if (!faceStarted) {
    faceMessage(BR_LOG_ERROR, "RomOpen before PluginStartup");
    return 0;
  }
  faceChooseThreads();
  captureRecord(gfx, CAPTURE_CALL_ROM_OPEN);
  rglRomOpen();
  captureRecordDone(gfx);
  // Threaded, the worker opens the screen now, so that the game starts with it open.
  rdpRunOnRenderThread(faceApplyWindow, nullptr);
  faceTellRdramSize();
  brLog(BR_LOG_INFO, "brindor: %s; picture %d x %d, threaded = %d, async = %d%s%s%s\n",
        m64pSettingsSummary(m64pSizesSummary()).c_str(), rglSettings.res_x, rglSettings.res_y,
        rdpThreaded, rdpThreaded ? rglSettings.async : 0, faceThreadsNote[0] ? " (" : "",
        faceThreadsNote, faceThreadsNote[0] ? ")" : "");
  // The screen always opens in a window; a fullscreen start is the switch at the next
  // status check, as a user's toggle would be.
  if (m64pReadGeneral().fullscreen) {
    captureRecord(gfx, CAPTURE_CALL_CHANGE_WINDOW);
    rglChangeWindow();
    captureRecordDone(gfx);
  }
  return 1;
}

FACE_EXPORT void RomClosed(void) {
  if (!faceStarted) return;
  captureRecord(gfx, CAPTURE_CALL_ROM_CLOSED);
  rglRomClosed();
  captureRecordDone(gfx);
  rdpRunOnRenderThread(faceGiveWindowBack, nullptr);
}

FACE_EXPORT void ProcessRDPList(void) {
  captureRecord(gfx, CAPTURE_CALL_PROCESS_RDP_LIST);
  rglProcessRDPList();
  captureRecordDone(gfx);
}

// Every UpdateScreen shows the picture once (a new frame or the last one again) and calls
// the core's rendering callback for it. A fullscreen toggle or a resize of the window
// asked for since the last one is made first, on the thread that holds the context.
FACE_EXPORT void UpdateScreen(void) {
  faceResizeWanted = m64pTakeResize();
  if (faceResizeWanted || __atomic_load_n(&rglNextStatus, __ATOMIC_ACQUIRE) !=
                              __atomic_load_n(&rglStatus, __ATOMIC_ACQUIRE))
    rdpRunOnRenderThread(faceApplyWindow, nullptr);
  captureRecord(gfx, CAPTURE_CALL_UPDATE_SCREEN);
  rglUpdateScreen();
  captureRecordDone(gfx);
}

FACE_EXPORT void ChangeWindow(void) {
  captureRecord(gfx, CAPTURE_CALL_CHANGE_WINDOW);
  rglChangeWindow();
  captureRecordDone(gfx);
}

// `front` is not needed: the last presented picture is read wherever it is.
FACE_EXPORT void ReadScreen2(void* dest, int* width, int* height, int) {
  int w = 0, h = 0;
  m64pReadScreen(dest, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

FACE_EXPORT void SetRenderingCallback(void (*callback)(int)) { m64pSetRenderingCallback(callback); }

FACE_EXPORT void ResizeVideoOutput(int width, int height) { m64pResized(width, height); }

FACE_EXPORT void FBRead(unsigned int address) {
  captureRecord(gfx, CAPTURE_CALL_FB_READ, address);
  rglFBRead(address);
  captureRecordDone(gfx);
}

FACE_EXPORT void FBWrite(unsigned int address, unsigned int bytes) {
  captureRecord(gfx, CAPTURE_CALL_FB_WRITE, address, bytes);
  rglFBWrite(address, bytes);
  captureRecordDone(gfx);
}

// The core's array holds six descriptions laid out as the plugin's own.
static_assert(sizeof(m64p::FrameBufferInfo) == sizeof(FrameBufferInfo),
              "framebuffer descriptions differ");
FACE_EXPORT void FBGetFrameBufferInfo(void* info) {
  if (info) rglFBGetFrameBufferInfo(static_cast<FrameBufferInfo*>(info));
}

// The rest of the interface has nothing to do here.
FACE_EXPORT void MoveScreen(int, int) {}
FACE_EXPORT void ProcessDList(void) {}
FACE_EXPORT void ShowCFB(void) {}
FACE_EXPORT void ViStatusChanged(void) {}
FACE_EXPORT void ViWidthChanged(void) {}
