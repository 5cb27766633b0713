// White-box fixture for the command front end: host memory and registers bound straight
// into `gfx` of the linked core, the screen marked open, commands run on the calling
// thread (no worker). RDRAM is exactly 8 MB, so a sanitizer build catches any access
// past it.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "plugin/connect.h"
#include "plugin/plugin.h"
#include "plugin/rgl_settings.h"
#include "rdp/rdp.h"
#include "testhost.h"

// Points the global `gfx` at arrays held in the instance and resets the RDP globals, so two
// instances must not be in use at once, and copying or moving one would leave `gfx` aimed at the
// old arrays. A test usually puts command words in `rdram`, sets their range in the DPC registers
// and has `rglRunCommands` consume them; `exec` bypasses both memory and registers. Destruction
// clears `gfx`, so the core must not run commands after that.
struct RdpCore {
  // Static because the callback in `gfx` is a plain function with no instance to count in; the
  // constructor zeroes it for each test.
  static int& interrupts() {
    static int n = 0;
    return n;
  }
  static void checkInterrupts() { interrupts()++; }

  std::vector<uint8_t> rdram = std::vector<uint8_t>(TestHost::kRdramSize, 0);
  uint8_t dmem[0x1000] = {};
  uint8_t header[0x40] = {};
  uint32_t regs[REG_COUNT] = {};

  RdpCore() {
    // Clearing first leaves every register pointer not bound below null.
    memset(&gfx, 0, sizeof gfx);
    gfx.HEADER = header;
    gfx.RDRAM = rdram.data();
    gfx.DMEM = dmem;
    gfx.MI_INTR_REG = &regs[REG_MI_INTR];
    gfx.DPC_START_REG = &regs[REG_DPC_START];
    gfx.DPC_END_REG = &regs[REG_DPC_END];
    gfx.DPC_CURRENT_REG = &regs[REG_DPC_CURRENT];
    gfx.DPC_STATUS_REG = &regs[REG_DPC_STATUS];
    gfx.VI_STATUS_REG = &regs[REG_VI_STATUS];
    gfx.VI_ORIGIN_REG = &regs[REG_VI_ORIGIN];
    gfx.VI_WIDTH_REG = &regs[REG_VI_WIDTH];
    gfx.VI_V_CURRENT_LINE_REG = &regs[REG_VI_V_CURRENT_LINE];
    gfx.VI_H_START_REG = &regs[REG_VI_H_START];
    gfx.VI_V_START_REG = &regs[REG_VI_V_START];
    gfx.VI_X_SCALE_REG = &regs[REG_VI_X_SCALE];
    gfx.VI_Y_SCALE_REG = &regs[REG_VI_Y_SCALE];
    gfx.CheckInterrupts = checkInterrupts;
    rglConnectFrontEnd();
    interrupts() = 0;
    rdpThreaded = 0;
    rglSettings.async = 0;
    rglStatus = RGL_STATUS_WINDOWED;
    rglNextStatus = RGL_STATUS_WINDOWED;
    // These globals outlive an instance, so without the reset a test would start from what the
    // previous one left.
    rdp_cmd_ptr = rdp_cmd_cur = rdp_cmd_left = 0;
    rdpChanged = 0;
    memset(&rdpState, 0, sizeof rdpState);
    memset(rdpTiles, 0, sizeof rdpTiles);
    memset(rdpTmem, 0, sizeof rdpTmem);
    nbTmemAreas = 0;
    rdpTiFormat = rdpTiSize = rdpTiWidth = 0;
    rdpTiAddress = 0;
  }
  ~RdpCore() { memset(&gfx, 0, sizeof gfx); }

  void write32(uint32_t a, uint32_t v) { memcpy(&rdram[a & ~3u], &v, 4); }
  uint32_t read32(uint32_t a) const {
    uint32_t v;
    memcpy(&v, &rdram[a & ~3u], 4);
    return v;
  }
  // RDRAM keeps each 32-bit word in host order, so on a little-endian host the halves of a word
  // are swapped: address 0x100 lands at byte 0x102, and 0x102 at 0x100. Likewise `write8` puts
  // address 0x100 at 0x103.
  void write16(uint32_t a, uint16_t v) { memcpy(&rdram[(a ^ 2) & ~1u], &v, 2); }
  void write8(uint32_t a, uint8_t v) { rdram[a ^ 3] = v; }

  // Takes a plain byte offset, without the swapping or alignment of the RDRAM accessors.
  uint32_t tmem32(uint32_t offset) const {
    uint32_t v;
    memcpy(&v, &rdpTmem[offset], 4);
    return v;
  }
  uint16_t tmem16(uint32_t offset) const {
    uint16_t v;
    memcpy(&v, &rdpTmem[offset], 2);
    return v;
  }

  // Stores the high half of each command first and returns the address just past the last, which
  // serves as a list's end: two commands at 0x1000 return 0x1010.
  uint32_t writeCommands(uint32_t address, const std::vector<uint64_t>& words) {
    for (uint64_t w : words) {
      write32(address, (uint32_t)(w >> 32));
      write32(address + 4, (uint32_t)w);
      address += 8;
    }
    return address;
  }
  void setList(uint32_t start, uint32_t end, bool fromDmem = false) {
    regs[REG_DPC_START] = start;
    regs[REG_DPC_CURRENT] = start;
    regs[REG_DPC_END] = end;
    if (fromDmem)
      regs[REG_DPC_STATUS] |= DPC_STATUS_XBUS_DMEM_DMA;
    else
      regs[REG_DPC_STATUS] &= ~DPC_STATUS_XBUS_DMEM_DMA;
  }
  void runList(uint32_t start, uint32_t end, bool fromDmem = false) {
    setList(start, end, fromDmem);
    rglRunCommands(0);
  }
  // The host's thread's intake with the worker, as the plugin calls it.
  static int storeList() {
    // The constructor zeroes both flags, so the first argument is false until a test sets both.
    return rdp_store_list(rdpThreaded && rglSettings.async, rglNextStatus != RGL_STATUS_CLOSED,
                          nullptr);
  }
  void run(uint32_t address, const std::vector<uint64_t>& words) {
    runList(address, writeCommands(address, words));
  }
  // Runs one command's two words through the dispatch table.
  static void exec(uint64_t command) {
    uint32_t w0 = (uint32_t)(command >> 32), w1 = (uint32_t)command;
    rdp_command_table[RDP_OPCODE(w0)](w0, w1);
  }
};
