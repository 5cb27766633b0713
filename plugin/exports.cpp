// The 23 exports of the plugin interface (graphics plugins, version 0x0103). They route
// to the core in plugin.cpp, recording each call first when a capture is on (and, once it
// has returned, what the plugin left in RDRAM), one host thread at a time.
#include "plugin/capture.h"
#include "plugin/plugin.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void GetDllInfo(PLUGIN_INFO* info) { rglGetDllInfo(info); }
EXPORT int32_t InitiateGFX(GFX_INFO info) {
  rglEntryGuard entry;
  captureFromEnvironment();
  captureRecord(info, CAPTURE_CALL_INITIATE_GFX);
  int32_t result = rglInitiateGFX(&info);
  captureRecordDone(info);
  return result;
}
EXPORT void RomOpen(void) {
  rglEntryGuard entry;
  captureRecord(gfx, CAPTURE_CALL_ROM_OPEN);
  rglRomOpen();
  captureRecordDone(gfx);
}
EXPORT void RomClosed(void) {
  rglEntryGuard entry;
  captureRecord(gfx, CAPTURE_CALL_ROM_CLOSED);
  rglRomClosed();
  captureRecordDone(gfx);
}
EXPORT void ProcessRDPList(void) {
  rglEntryGuard entry;
  captureRecord(gfx, CAPTURE_CALL_PROCESS_RDP_LIST);
  rglProcessRDPList();
  captureRecordDone(gfx);
}
EXPORT void UpdateScreen(void) {
  rglEntryGuard entry;
  captureRecord(gfx, CAPTURE_CALL_UPDATE_SCREEN);
  rglUpdateScreen();
  captureRecordDone(gfx);
}
EXPORT void ChangeWindow(void) {
  rglEntryGuard entry;
  captureRecord(gfx, CAPTURE_CALL_CHANGE_WINDOW);
  rglChangeWindow();
  captureRecordDone(gfx);
}
EXPORT void FBRead(uint32_t address) {
  rglEntryGuard entry;
  captureRecord(gfx, CAPTURE_CALL_FB_READ, address);
  rglFBRead(address);
  captureRecordDone(gfx);
}
EXPORT void FBWrite(uint32_t address, uint32_t bytes) {
  rglEntryGuard entry;
  captureRecord(gfx, CAPTURE_CALL_FB_WRITE, address, bytes);
  rglFBWrite(address, bytes);
  captureRecordDone(gfx);
}
EXPORT void FBWList(FrameBufferModifyEntry* list, uint32_t count) { rglFBWList(list, count); }
EXPORT void FBGetFrameBufferInfo(void* info) {
  rglFBGetFrameBufferInfo(static_cast<FrameBufferInfo*>(info));
}

// The host's last call before it unloads the library.
EXPORT void CloseDLL(void) {
  rglEntryGuard entry;
  rglShutdown();
}

// The rest of the interface has nothing to do here.
EXPORT void CaptureScreen(char*) {}
EXPORT void DllAbout(HWND) {}
EXPORT void DllConfig(HWND) {}
EXPORT void DllTest(HWND) {}
EXPORT void DrawScreen(void) {}
EXPORT void MoveScreen(int, int) {}
EXPORT void ProcessDList(void) {}
EXPORT void ReadScreen(void**, long*, long*) {}
EXPORT void ShowCFB(void) {}
EXPORT void ViStatusChanged(void) {}
EXPORT void ViWidthChanged(void) {}
