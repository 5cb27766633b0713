// Fuzz target: arbitrary bytes as Plugin/brindor.conf. The plugin reads the file at
// InitiateGFX and at the screen open, then opens its screen with what it read (windowed,
// or fullscreen after a ChangeWindow for inputs of odd length), draws and presents one
// list, writes it back for FBRead and closes, threaded or not as the file says.
#include <stdint.h>

#include "fuzzhost.h"
#include "plugin/plugin.h"
#include "rdp/rdp.h"
#include "renderer/rgl.h"

namespace {

TestHost* host;

const uint32_t kColorImage = 0x100000;
const uint32_t kList = 0x10000;

std::vector<uint64_t> redBox() {
  using namespace rdpcmd;
  return {setColorImage(0, 2, 320, kColorImage),    setScissor(0, 0, 320 * 4, 240 * 4),
          setOtherModes(OM_CYCLE_FILL, 0),          setFillColor(0xF801F801),
          fillRect(40 * 4, 30 * 4, 99 * 4, 79 * 4), syncFull()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsigned long window = fuzzhost::setUp();
  host = new TestHost;
  host->bind(coreApi());
  host->info().hWnd = (HWND)window;
  host->setGameName("BRINDOR FUZZ");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::GlErrorCheck glErrors;
  fuzzhost::writeSettings(data, size);
  host->init();
  host->api().RomOpen();
  host->setVi(kColorImage);
  host->run(kList, redBox());
  if (size & 1) {
    host->api().ChangeWindow();
    host->run(kList, redBox());
  }
  host->api().FBRead(kColorImage);
  host->api().RomClosed();
  // Threaded, the worker closes the screen at its next wake; a list with a full sync is
  // waited for in every mode, so the close is over when it returns.
  host->run(kList, {rdpcmd::syncFull()});
  return 0;
}
