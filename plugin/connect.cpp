#include "plugin/connect.h"

#include <string.h>

#include "plugin/maingl.h"
#include "rdp/rdp.h"
#include "renderer/rgl.h"

// A full sync ends the frame's drawing for the VI; the host learns of it by the DP
// interrupt, raised here or, when its thread waits for the sync, there.
static void rglFrontEndFullSync(int hostWaits) {
  rglFullSync();
  rglUpdate();
  if (hostWaits)
    rdpSignalFullSync();
  else
    rdpRaiseDpInterrupt();
}

static const rdpRenderer_t rglFrontEndRenderer = {
    rglTriangle,         rglFillRectangle,  rglTextureRectangle,
    rglFrontEndFullSync, rdpSignalFullSync, rglUpdate,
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
