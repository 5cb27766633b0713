// Fuzz target: arbitrary bytes as a capture file, through the capture reader and the replay
// loop of the replay host, with the plugin's core behind it (unthreaded, on the plugin's
// own screen in a host window). Every input starts with a plugin that has not been given
// the host's record yet, as a fresh load would be, and ends with the screen closed.
#include <stdint.h>
#include <string.h>

#include "fuzzhost.h"
#include "plugin/capture.h"
#include "plugin/plugin.h"
#include "rdp/rdp.h"
#include "renderer/rgl.h"
#include "tools/replay/replayer.h"

namespace {

unsigned long window;
replayHost_t* host;
replayPlugin_t plugin;

// Bounds on one input's work: calls replayed, and screens opened (each open makes an
// OpenGL context, the slowest thing a capture can ask for).
const int kMaxCalls = 256;
const int kMaxScreenOpens = 4;

int32_t initiateGfx(GFX_INFO info) { return rglInitiateGFX(&info); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  window = fuzzhost::setUp();
  host = new replayHost_t;
  plugin.GetDllInfo = rglGetDllInfo;
  plugin.InitiateGFX = initiateGfx;
  plugin.RomOpen = rglRomOpen;
  plugin.RomClosed = rglRomClosed;
  plugin.ProcessRDPList = rglProcessRDPList;
  plugin.UpdateScreen = rglUpdateScreen;
  plugin.ChangeWindow = rglChangeWindow;
  plugin.FBRead = rglFBRead;
  plugin.FBWrite = rglFBWrite;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::GlErrorCheck glErrors;
  captureReader_t reader;
  if (captureBegin(reader, data, size)) return 0;

  std::fill(host->rdram.begin(), host->rdram.end(), 0);
  memset(host->dmem, 0, sizeof host->dmem);
  memset(host->header, 0, sizeof host->header);
  memset(host->regs, 0, sizeof host->regs);
  host->info = GFX_INFO{};
  host->open = false;
  replayInitHost(*host, window);
  gfx = GFX_INFO{};

  int calls = 0, opens = 0;
  captureEventView_t ev;
  while (calls < kMaxCalls && captureNext(reader, ev) == 1) {
    if (ev.type == CAPTURE_EV_CALL) {
      calls++;
      uint32_t call;
      memcpy(&call, ev.payload, 4);
      if (call == CAPTURE_CALL_ROM_OPEN || call == CAPTURE_CALL_CHANGE_WINDOW) {
        if (opens >= kMaxScreenOpens) continue;
        opens++;
      }
    }
    replayEvent(*host, plugin, ev);
  }
  // The next input starts with no screen, as after a RomClosed.
  rglRomClosed();
  rglStatus = rglNextStatus = RGL_STATUS_CLOSED;
  return 0;
}
