// The host's records of the plugin interface (graphics plugins, version 0x0103) and the
// core behind the exports. The exports themselves live in exports.cpp; every host face
// translates its host's calls onto the functions declared here.
#pragma once

#include <stdint.h>

#define PLUGIN_INTERFACE_VERSION 0x0103
#define PLUGIN_TYPE_GFX 2
#define PLUGIN_NAME "my brindor-r17 zozovovedev"

// Bit 5 of MI_INTR_REG: the DP interrupt raised at a full sync.
#define MI_INTR_DP 0x20

typedef void* HWND;

// 112 bytes, filled by GetDllInfo.
struct PLUGIN_INFO {
  uint16_t Version;
  uint16_t Type;
  char Name[100];
  int32_t NormalMemory;
  int32_t MemoryBswaped;
};

// The host's record, kept whole in `gfx`. Pointers and window handles have the
// platform's width; hWnd carries an X11 window id, hStatusBar an X11 window id or 0.
struct GFX_INFO {
  HWND hWnd;
  HWND hStatusBar;
  int32_t MemoryBswaped;
  uint8_t* HEADER;
  uint8_t* RDRAM;
  uint8_t* DMEM;
  uint8_t* IMEM;
  uint32_t* MI_INTR_REG;
  uint32_t* DPC_START_REG;
  uint32_t* DPC_END_REG;
  uint32_t* DPC_CURRENT_REG;
  uint32_t* DPC_STATUS_REG;
  uint32_t* DPC_CLOCK_REG;
  uint32_t* DPC_BUFBUSY_REG;
  uint32_t* DPC_PIPEBUSY_REG;
  uint32_t* DPC_TMEM_REG;
  uint32_t* VI_STATUS_REG;
  uint32_t* VI_ORIGIN_REG;
  uint32_t* VI_WIDTH_REG;
  uint32_t* VI_INTR_REG;
  uint32_t* VI_V_CURRENT_LINE_REG;
  uint32_t* VI_TIMING_REG;
  uint32_t* VI_V_SYNC_REG;
  uint32_t* VI_H_SYNC_REG;
  uint32_t* VI_LEAP_REG;
  uint32_t* VI_H_START_REG;
  uint32_t* VI_V_START_REG;
  uint32_t* VI_V_BURST_REG;
  uint32_t* VI_X_SCALE_REG;
  uint32_t* VI_Y_SCALE_REG;
  void (*CheckInterrupts)(void);
};

// The plugin interface's framebuffer description; the host passes an array of six.
struct FrameBufferInfo {
  uint32_t addr;
  uint32_t size;
  uint32_t width;
  uint32_t height;
};
#define RGL_FB_INFO_ENTRIES 6

// One entry of FBWList's list of writes.
struct FrameBufferModifyEntry {
  uint32_t addr;
  uint32_t val;
  uint8_t size;
};

extern GFX_INFO gfx;

// Worker thread and screen status.
extern volatile int rglStatus;      // 0 closed, 1 windowed, 2 fullscreen
extern volatile int rglNextStatus;  // the screen as requested
#define RGL_STATUS_CLOSED 0
#define RGL_STATUS_WINDOWED 1
#define RGL_STATUS_FULLSCREEN 2

// Where commands run: 1 on the worker, 0 on the host's thread. Taken from the `threaded`
// setting only while no screen is open, so the OpenGL context never strands on the other
// thread.
extern int rdpThreaded;

void rdpCreateThread();
int rdpThreadFunc(void* argument);
void rdpPostCommand();
void rdpSignalFullSync();
void rdpWaitFullSync();
void rglUpdateStatus();
// Raises the DP interrupt in the host's MI_INTR_REG and tells the host.
void rdpRaiseDpInterrupt();
// Runs fn(arg) on the thread that owns the OpenGL context and returns once it ran:
// the worker when threaded (the host's thread waits), at once otherwise.
void rdpRunOnRenderThread(void (*fn)(void*), void* arg);

// Held for the host's side of each call of the core below: one host thread at a time.
class rglEntryGuard {
 public:
  rglEntryGuard();
  ~rglEntryGuard();
  rglEntryGuard(const rglEntryGuard&) = delete;
  rglEntryGuard& operator=(const rglEntryGuard&) = delete;
};

// The core of the exports; exports.cpp and the other host faces call these.
void rglGetDllInfo(PLUGIN_INFO* info);
int rglInitiateGFX(const GFX_INFO* info);
void rglRomOpen();
void rglRomClosed();
// The host is done with the library (CloseDLL, or the library's unload): the screen is
// closed, the worker ended and the X connection closed. InitiateGFX starts over.
void rglShutdown();
void rglProcessRDPList();
void rglUpdateScreen();
void rglChangeWindow();
void rglFBRead(uint32_t address);
void rglFBWrite(uint32_t address, uint32_t bytes);
void rglFBWList(const FrameBufferModifyEntry* list, uint32_t count);
void rglFBGetFrameBufferInfo(FrameBufferInfo* info);
