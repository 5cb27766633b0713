#include "plugin/connect.h"

#include "platform/rgl_window.h"
#include "plugin/plugin.h"
#include "plugin/rgl_settings.h"
#include "rdp/rdp.h"
#include "renderer/rgl.h"

static_assert(RGL_FB_INFO_BUFFERS == RGL_FB_INFO_ENTRIES,
              "the renderer publishes as many buffers as the host's query takes");

// The VI registers' fields, as wide as the hardware has them: hosts pass what the program
// wrote, and programs write the origin as a KSEG address (0xA0100000). The origin is a
// 24-bit physical address, then wrapped into the 8 MB of RDRAM.
#define RGL_VI_STATUS_BITS 0x1FFFFu
#define RGL_VI_ORIGIN_BITS 0xFFFFFFu
#define RGL_VI_WIDTH_BITS 0xFFFu
#define RGL_VI_LINE_BITS 0x3FFu
#define RGL_VI_START_BITS 0x03FF03FFu  // start in bits 25..16, end in bits 9..0
#define RGL_VI_SCALE_BITS 0x0FFF0FFFu  // offset in bits 27..16, 2.10 scale in bits 11..0

static void rglCopyRegister(const uint32_t* reg, uint32_t bits, uint32_t& value) {
  value = reg ? *reg & bits : 0;
}

static void rglReadViRegisters(rglViRegisters_t& vi) {
  vi.originGiven = gfx.VI_ORIGIN_REG != nullptr;
  vi.allGiven = gfx.VI_STATUS_REG && gfx.VI_ORIGIN_REG && gfx.VI_WIDTH_REG &&
                gfx.VI_V_CURRENT_LINE_REG && gfx.VI_H_START_REG && gfx.VI_V_START_REG &&
                gfx.VI_X_SCALE_REG && gfx.VI_Y_SCALE_REG;
  rglCopyRegister(gfx.VI_STATUS_REG, RGL_VI_STATUS_BITS, vi.status);
  rglCopyRegister(gfx.VI_ORIGIN_REG, RGL_VI_ORIGIN_BITS, vi.origin);
  vi.origin &= RDRAM_MASK;
  rglCopyRegister(gfx.VI_WIDTH_REG, RGL_VI_WIDTH_BITS, vi.width);
  rglCopyRegister(gfx.VI_V_CURRENT_LINE_REG, RGL_VI_LINE_BITS, vi.vCurrentLine);
  rglCopyRegister(gfx.VI_H_START_REG, RGL_VI_START_BITS, vi.hStart);
  rglCopyRegister(gfx.VI_V_START_REG, RGL_VI_START_BITS, vi.vStart);
  rglCopyRegister(gfx.VI_X_SCALE_REG, RGL_VI_SCALE_BITS, vi.xScale);
  rglCopyRegister(gfx.VI_Y_SCALE_REG, RGL_VI_SCALE_BITS, vi.yScale);
}

void rglCopyViRegisters() { rglReadViRegisters(rglVi); }

// The VI registers as the host's thread saw them at its last vertical interrupt, for the
// worker, which may take the interrupt after the host's thread has gone on and the program
// has written them again.
static rglViRegisters_t rglViAtInterrupt;
// Set while the worker's run takes a vertical interrupt: its frame check reads the VI
// registers kept for it instead of the host's.
static int rglFrameCheckAtInterrupt;

void rglFrameCheck() {
  if (rglFrameCheckAtInterrupt) {
    rglVi = rglViAtInterrupt;
    rglFrameCheckAtInterrupt = 0;
  } else {
    rglCopyViRegisters();
  }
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

// Set by a full sync: after the run, the frame's drawing so far goes to OpenGL.
static int rglDrawAheadDue;
// Set by a run that took a vertical interrupt: its picture is shown after the run.
static int rglShowDue;

// A full sync ends the frame's drawing for the VI; the host learns of it by the DP
// interrupt, raised here or, when its thread waits for the sync, there.
static void rglFrontEndFullSync(int hostWaits) {
  rglFullSync();
  rglFrameCheck();
  if (hostWaits)
    rdpSignalFullSync();
  else
    rdpRaiseDpInterrupt();
  rglDrawAheadDue = 1;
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

void rglNoteVerticalInterrupt() { rglReadViRegisters(rglViAtInterrupt); }

void rglRunCommands(int interrupt) {
  rglUpdateStatus();
  int open = rglStatus != RGL_STATUS_CLOSED;
  // A window the host destroyed is let go before anything draws again.
  if (open) rglWinCheckWindow();
  rglFrameCheckAtInterrupt = interrupt;
  rdp_process_list(!rdpThreaded, open);
  rglFrameCheckAtInterrupt = 0;
  if (interrupt && open) {
    rglUpdateStill();
    // A face that shows the kept picture at its host's vertical interrupts (mupen64plus)
    // shows it and calls the host's rendering callback after the run, while the core
    // emulates on; its core closes the game before it lets the plugin go.
    rglShowDue = 1;
  }
}

void rglAfterCommands() {
  if (rglShowDue) {
    rglShowDue = 0;
    rglShowKept();
  }
  if (rglDrawAheadDue) {
    rglDrawAheadDue = 0;
    rglDrawAhead();
  }
}
