#include "plugin/connect.h"

#include "plugin/plugin.h"
#include "plugin/rgl_settings.h"
#include "rdp/rdp.h"
#include "renderer/rgl.h"

static_assert(RGL_FB_INFO_BUFFERS == RGL_FB_INFO_ENTRIES,
              "the renderer publishes as many buffers as the host's query takes");

static void rglCopyRegister(const uint32_t* reg, uint32_t& value) { value = reg ? *reg : 0; }

void rglCopyViRegisters() {
  rglViRegisters_t& vi = rglVi;
  vi.originGiven = gfx.VI_ORIGIN_REG != nullptr;
  vi.allGiven = gfx.VI_STATUS_REG && gfx.VI_ORIGIN_REG && gfx.VI_WIDTH_REG &&
                gfx.VI_V_CURRENT_LINE_REG && gfx.VI_H_START_REG && gfx.VI_V_START_REG &&
                gfx.VI_X_SCALE_REG && gfx.VI_Y_SCALE_REG;
  rglCopyRegister(gfx.VI_STATUS_REG, vi.status);
  rglCopyRegister(gfx.VI_ORIGIN_REG, vi.origin);
  rglCopyRegister(gfx.VI_WIDTH_REG, vi.width);
  rglCopyRegister(gfx.VI_V_CURRENT_LINE_REG, vi.vCurrentLine);
  rglCopyRegister(gfx.VI_H_START_REG, vi.hStart);
  rglCopyRegister(gfx.VI_V_START_REG, vi.vStart);
  rglCopyRegister(gfx.VI_X_SCALE_REG, vi.xScale);
  rglCopyRegister(gfx.VI_Y_SCALE_REG, vi.yScale);
}

void rglFrameCheck() {
  rglCopyViRegisters();
  rglUpdate();
}

void rglApplyOptions() {
  rglOptions.lowres = rglSettings.lowres;
  rglOptions.no_npot_fbos = rglSettings.no_npot_fbos;
  rglOptions.hires_fb = rglSettings.hires_fb;
  rglOptions.force_swap = rglSettings.force_swap;
}

static void rglFrontEndTriangle(uint32_t changed, uint32_t w0, uint32_t w1, int shade, int texture,
                                int zbuffer, const uint32_t* words) {
  rglStateChanged(changed);
  rglTriangle(w0, w1, shade, texture, zbuffer, words);
}

static void rglFrontEndFillRectangle(uint32_t changed, rdpRect_t* rect) {
  rglStateChanged(changed);
  rglFillRectangle(rect);
}

static void rglFrontEndTextureRectangle(uint32_t changed, rdpTexRect_t* rect, int flip) {
  rglStateChanged(changed);
  rglTextureRectangle(rect, flip);
}

// A full sync ends the frame's drawing for the VI; the host learns of it by the DP
// interrupt, raised here or, when its thread waits for the sync, there.
static void rglFrontEndFullSync(int hostWaits) {
  rglFullSync();
  rglFrameCheck();
  if (hostWaits)
    rdpSignalFullSync();
  else
    rdpRaiseDpInterrupt();
}

static const rdpRenderer_t rglFrontEndRenderer = {
    rglFrontEndTriangle, rglFrontEndFillRectangle, rglFrontEndTextureRectangle,
    rglFrontEndFullSync, rdpSignalFullSync,        rglFrameCheck,
};

void rglConnectFrontEnd() {
  rdpMemory_t m = {gfx.RDRAM,           gfx.DMEM,          gfx.DPC_START_REG, gfx.DPC_END_REG,
                   gfx.DPC_CURRENT_REG, gfx.DPC_STATUS_REG};
  rdpMemory = m;
  rdpSetRenderer(&rglFrontEndRenderer);
}

void rglRunCommands() {
  rglUpdateStatus();
  rdp_process_list(!rdpThreaded, rglStatus != RGL_STATUS_CLOSED);
}
