// Fuzz target: a command stream through the real plugin, unthreaded, on the plugin's own
// screen in a host window (Xvfb, Mesa). The input sets the VI and DPC registers, the list
// (in RDRAM or DMEM, at any address, with any end) and what RDRAM holds where the
// commands load textures from; then the host's framebuffer calls, and every few inputs a
// presented frame. Each input starts from a fresh RDP state and renderer.
#include <stdint.h>
#include <string.h>

#include "cmdinput.h"
#include "fuzzhost.h"
#include "plugin/plugin.h"
#include "plugin/screen.h"
#include "rdp/rdp.h"
#include "renderer/rgl.h"

namespace {

TestHost* host;
unsigned long inputs;

// Every so many inputs the VI shows another framebuffer, which presents a frame.
const unsigned long kPresentEvery = 4;

void writeList(const cmdinput::Input& in) {
  if (in.flags & cmdinput::FLAG_FROM_DMEM) {
    uint32_t o = in.listAddress;
    for (uint64_t w : in.words) {
      uint32_t hi = (uint32_t)(w >> 32), lo = (uint32_t)w;
      memcpy(host->dmem() + (o & DMEM_MASK), &hi, 4);
      memcpy(host->dmem() + ((o + 4) & DMEM_MASK), &lo, 4);
      o += 8;
    }
    return;
  }
  uint32_t a = in.listAddress;
  for (uint64_t w : in.words) {
    host->write32(a & RDRAM_MASK, (uint32_t)(w >> 32));
    host->write32((a + 4) & RDRAM_MASK, (uint32_t)w);
    a += 8;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsigned long window = fuzzhost::setUp();
  host = new TestHost;
  host->bind(coreApi());
  host->info().hWnd = (HWND)window;
  host->init();
  host->api().RomOpen();
  if (rglStatus != RGL_STATUS_WINDOWED || !rglHasContext()) {
    fprintf(stderr, "brindor fuzz: the screen did not open\n");
    exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::GlErrorCheck glErrors;
  cmdinput::Input in = cmdinput::decode(data, size);

  memset(host->rdram(), 0, TestHost::kRdramSize);
  memset(host->dmem(), 0, DMEM_SIZE);
  for (int r = 0; r < REG_COUNT; r++) host->reg((TestHostReg)r) = 0;
  // A fresh start: RDP state, tiles, TMEM and the command ring, then the renderer.
  host->init();
  rdp_init();
  rglInit();
  old_vi_origin = 0;
  rglOptions.hires_fb = (in.flags & cmdinput::FLAG_HIRES_FB) != 0;
  rglOptions.lowres = (in.flags & cmdinput::FLAG_LOWRES) != 0;
  rglOptions.no_npot_fbos = (in.flags & cmdinput::FLAG_NO_NPOT) != 0;
  rglOptions.force_swap = (in.flags & cmdinput::FLAG_FORCE_SWAP) != 0;
  rglSettings.fb_info = 1;

  for (const cmdinput::Region& r : in.regions)
    for (size_t i = 0; i < r.bytes.size(); i++)
      host->write8((uint32_t)(r.address + i) & RDRAM_MASK, r.bytes[i]);
  writeList(in);

  host->reg(REG_VI_STATUS) = in.viStatus;
  host->reg(REG_VI_ORIGIN) = in.viOrigin;
  host->reg(REG_VI_WIDTH) = in.viWidth;
  host->reg(REG_VI_X_SCALE) = in.viXScale;
  host->reg(REG_VI_Y_SCALE) = in.viYScale;
  host->reg(REG_VI_H_START) = in.viHStart;
  host->reg(REG_VI_V_START) = in.viVStart;
  host->reg(REG_VI_V_CURRENT_LINE) = in.viLine;

  uint32_t end = in.listAddress + 8 * (uint32_t)in.words.size() + (uint32_t)(int32_t)in.endDelta;
  host->runList(in.listAddress, end, (in.flags & cmdinput::FLAG_FROM_DMEM) != 0);

  if (in.flags & cmdinput::FLAG_FB_READ) host->api().FBRead(in.fbAddress);
  if (in.flags & cmdinput::FLAG_FB_WRITE) host->api().FBWrite(in.fbAddress, in.fbBytes);
  if (in.flags & cmdinput::FLAG_FB_INFO) {
    FrameBufferInfo info[RGL_FB_INFO_ENTRIES];
    host->api().FBGetFrameBufferInfo(info);
  }
  if (inputs++ % kPresentEvery == 0) {
    host->reg(REG_VI_ORIGIN) ^= 0x800;
    host->api().UpdateScreen();
  }
  return 0;
}
