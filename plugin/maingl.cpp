// Entry point logic, worker thread and screen status. (Skeleton: filled by the spine work.)
#include "plugin/maingl.h"

#include <string.h>

#include "plugin/rgl_settings.h"
#include "rdp/rdp.h"

// Keeps the host's record in gfx, fills in the plugin's identity for the host, and runs
// render-thread calls on the caller's own thread.
GFX_INFO gfx;
volatile int rglStatus;
volatile int rglNextStatus;

void rdpCreateThread() {}
int rdpThreadFunc(void*) { return 0; }
void rdpPostCommand() {}
void rdpSignalFullSync() {}
void rdpWaitFullSync() {}
void rglUpdateStatus() {}
// fn has returned by the time this does, so arg may point to the caller's locals.
void rdpRunOnRenderThread(void (*fn)(void*), void* arg) { fn(arg); }

void rglGetDllInfo(PLUGIN_INFO* info) {
  info->Version = PLUGIN_INTERFACE_VERSION;
  info->Type = PLUGIN_TYPE_GFX;
  memcpy(info->Name, PLUGIN_NAME, sizeof(PLUGIN_NAME));
  info->NormalMemory = 1;
  info->MemoryBswaped = 1;
}
int rglInitiateGFX(const GFX_INFO* info) {
  // Copies the struct, not what its pointers refer to: the host's memory and registers must
  // outlive this call.
  gfx = *info;
  return 1;
}
void rglRomOpen() {}
void rglRomClosed() {}
void rglProcessRDPList() {}
void rglUpdateScreen() {}
void rglFBRead(uint32_t) {}
void rglFBWrite(uint32_t, uint32_t) {}
void rglFBGetFrameBufferInfo(FrameBufferInfo*) {}
