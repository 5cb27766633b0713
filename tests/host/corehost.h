// Binds a TestHost to the core linked into the test (white-box tests), instead of the
// library loaded with dlopen.
#pragma once

#include "plugin/plugin.h"
#include "testhost.h"

static inline PluginApi coreApi() {
  PluginApi a{};
  a.GetDllInfo = rglGetDllInfo;
  a.InitiateGFX = [](GFX_INFO info) -> int32_t { return rglInitiateGFX(&info); };
  a.RomOpen = rglRomOpen;
  a.RomClosed = rglRomClosed;
  a.ProcessRDPList = rglProcessRDPList;
  a.UpdateScreen = rglUpdateScreen;
  a.ChangeWindow = rglChangeWindow;
  a.FBRead = rglFBRead;
  a.FBWrite = rglFBWrite;
  a.FBGetFrameBufferInfo = [](void* p) { rglFBGetFrameBufferInfo((FrameBufferInfo*)p); };
  return a;
}
