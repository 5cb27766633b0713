// A host of its own that records into a capture what it hands the plugin interface: a
// GFX_INFO record over memory and registers of its own (the registers in capture order),
// and the capture's writer. The scene generator and the tests' scripted captures build on
// it.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "plugin/capture.h"

// Register indices in capture order (GFX_INFO's, from MI_INTR_REG on).
enum captureHostReg_t {
  CAPTURE_HOST_MI_INTR,
  CAPTURE_HOST_DPC_START,
  CAPTURE_HOST_DPC_END,
  CAPTURE_HOST_DPC_CURRENT,
  CAPTURE_HOST_DPC_STATUS,
  CAPTURE_HOST_VI_STATUS = 9,
  CAPTURE_HOST_VI_ORIGIN,
  CAPTURE_HOST_VI_WIDTH,
  CAPTURE_HOST_VI_V_CURRENT_LINE = 13,
  CAPTURE_HOST_VI_H_START = 18,
  CAPTURE_HOST_VI_V_START,
  CAPTURE_HOST_VI_X_SCALE = 21,
  CAPTURE_HOST_VI_Y_SCALE,
};

struct captureHost_t {
  std::vector<uint8_t> rdram = std::vector<uint8_t>(CAPTURE_RDRAM_BYTES, 0);
  uint8_t dmem[CAPTURE_DMEM_BYTES] = {0};
  uint8_t header[CAPTURE_ROM_HEADER_BYTES] = {0};
  uint32_t regs[CAPTURE_REGISTERS] = {0};
  GFX_INFO info{};
  captureWriter_t writer{};

  captureHost_t() {
    info.MemoryBswaped = 1;
    info.HEADER = header;
    info.RDRAM = rdram.data();
    info.DMEM = dmem;
    captureBindRegisters(info, regs);
  }
  // The record points into this host's own memory.
  captureHost_t(const captureHost_t&) = delete;
  captureHost_t& operator=(const captureHost_t&) = delete;

  // RDRAM as the host keeps it: 32-bit words in host order.
  void w32(uint32_t a, uint32_t v) { memcpy(&rdram[a & ~3u], &v, 4); }
  void w16(uint32_t a, uint16_t v) { memcpy(&rdram[(a ^ 2) & ~1u], &v, 2); }
  void w8(uint32_t a, uint8_t v) { rdram[a ^ 3] = v; }
  uint32_t& reg(int i) { return regs[i]; }

  void call(int c) { captureCall(writer, info, c); }

  // Writes a command list at `list`, hands it over as ProcessRDPList and leaves the DPC
  // registers as the plugin leaves them after it; returns the list's end.
  uint32_t recordList(uint32_t list, const std::vector<uint64_t>& words) {
    uint32_t a = list;
    for (uint64_t w : words) {
      w32(a, (uint32_t)(w >> 32));
      w32(a + 4, (uint32_t)w);
      a += 8;
    }
    regs[CAPTURE_HOST_DPC_START] = regs[CAPTURE_HOST_DPC_CURRENT] = list;
    regs[CAPTURE_HOST_DPC_END] = a;
    regs[CAPTURE_HOST_DPC_STATUS] = 0;
    call(CAPTURE_CALL_PROCESS_RDP_LIST);
    regs[CAPTURE_HOST_DPC_START] = regs[CAPTURE_HOST_DPC_CURRENT] = a;
    return a;
  }

  // The VI showing a 16-bit picture of `width` x `height` at `origin`, NTSC timing.
  void setVi(uint32_t origin, uint32_t width, uint32_t height) {
    regs[CAPTURE_HOST_VI_STATUS] = 0x0000320E;
    regs[CAPTURE_HOST_VI_ORIGIN] = origin;
    regs[CAPTURE_HOST_VI_WIDTH] = width;
    regs[CAPTURE_HOST_VI_V_CURRENT_LINE] = 0;
    regs[CAPTURE_HOST_VI_H_START] = 0x006C02EC;
    regs[CAPTURE_HOST_VI_V_START] = 0x002501FF;
    regs[CAPTURE_HOST_VI_X_SCALE] = width * 1024 / 640;
    regs[CAPTURE_HOST_VI_Y_SCALE] = (height * 2048 + 473) / 474;
  }
};
