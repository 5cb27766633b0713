// The test host: plays the emulator for the plugin. It owns RDRAM, DMEM, IMEM, the ROM
// header and the registers, fills a GFX_INFO and drives the plugin through the 23
// exports, loaded from libbrindor.so with dlopen/dlsym exactly as a host loads them
// (or, for white-box tests, bound to the core directly: see corehost.h).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "plugin/plugin.h"
#include "rdp/rdp.h"
#include "tools/common/rdpcmd.h"  // rdpcmd:: builders of command words

// The plugin interface's exports, as a host sees them.
struct PluginApi {
  void (*GetDllInfo)(PLUGIN_INFO*);
  int32_t (*InitiateGFX)(GFX_INFO);
  void (*RomOpen)(void);
  void (*RomClosed)(void);
  void (*ProcessRDPList)(void);
  void (*UpdateScreen)(void);
  void (*ChangeWindow)(void);
  void (*FBRead)(uint32_t);
  void (*FBWrite)(uint32_t, uint32_t);
  void (*FBWList)(FrameBufferModifyEntry*, uint32_t);
  void (*FBGetFrameBufferInfo)(void*);
  void (*CaptureScreen)(char*);
  void (*CloseDLL)(void);
  void (*DllAbout)(HWND);
  void (*DllConfig)(HWND);
  void (*DllTest)(HWND);
  void (*DrawScreen)(void);
  void (*MoveScreen)(int, int);
  void (*ProcessDList)(void);
  void (*ReadScreen)(void**, long*, long*);
  void (*ShowCFB)(void);
  void (*ViStatusChanged)(void);
  void (*ViWidthChanged)(void);
};

// Register indices, in GFX_INFO order from MI_INTR_REG on.
enum TestHostReg {
  REG_MI_INTR,
  REG_DPC_START,
  REG_DPC_END,
  REG_DPC_CURRENT,
  REG_DPC_STATUS,
  REG_DPC_CLOCK,
  REG_DPC_BUFBUSY,
  REG_DPC_PIPEBUSY,
  REG_DPC_TMEM,
  REG_VI_STATUS,
  REG_VI_ORIGIN,
  REG_VI_WIDTH,
  REG_VI_INTR,
  REG_VI_V_CURRENT_LINE,
  REG_VI_TIMING,
  REG_VI_V_SYNC,
  REG_VI_H_SYNC,
  REG_VI_LEAP,
  REG_VI_H_START,
  REG_VI_V_START,
  REG_VI_V_BURST,
  REG_VI_X_SCALE,
  REG_VI_Y_SCALE,
  REG_COUNT
};

class TestHost {
 public:
  static const uint32_t kRdramSize = 0x800000;

  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Loads the plugin with dlopen (RTLD_NOW | RTLD_LOCAL) and resolves all 23 exports.
  // Returns false and fills error() when the library or an export is missing.
  bool load(const char* path = BRINDOR_LIB_PATH);
  // Uses the given table instead of a loaded library (white-box tests).
  void bind(const PluginApi& api);
  const std::string& error() const { return error_; }
  const PluginApi& api() const { return api_; }
  void* library() const { return lib_; }

  // The record handed to InitiateGFX; window handles may be set before init().
  GFX_INFO& info() { return info_; }
  int32_t init();  // fills the record's pointers and calls InitiateGFX

  // The game name in the ROM header (emulated offsets 0x20..0x33, byte order XOR 3),
  // padded with spaces to 20 bytes.
  void setGameName(const char* name);

  // Emulated memory, byte order of the plugin interface (32-bit words in host order).
  uint8_t* rdram() { return rdram_.data(); }
  uint8_t* dmem() { return dmem_; }
  void write32(uint32_t address, uint32_t value);
  uint32_t read32(uint32_t address) const;
  void write16(uint32_t address, uint16_t value);
  uint16_t read16(uint32_t address) const;
  void write8(uint32_t address, uint8_t value);
  uint8_t read8(uint32_t address) const;

  // Writes 64-bit command words at an RDRAM address (or a DMEM offset); returns the end.
  uint32_t writeCommands(uint32_t address, const std::vector<uint64_t>& words);
  uint32_t writeDmemCommands(uint32_t offset, const std::vector<uint64_t>& words);

  // Points DPC_CURRENT/START at `start` and DPC_END at `end`, sets or clears the DMEM
  // bit of DPC_STATUS and calls ProcessRDPList.
  void runList(uint32_t start, uint32_t end, bool fromDmem = false);
  // writeCommands at `address` then runList over them.
  void run(uint32_t address, const std::vector<uint64_t>& words);

  uint32_t& reg(TestHostReg r) { return regs_[r]; }

  // The VI registers as emulated software sets them for a 16-bit picture of
  // width x height at `origin` (NTSC timing: 640 visible pixels, 474 lines).
  void setVi(uint32_t origin, int width = 320, int height = 240);

  // Calls of CheckInterrupts since construction (any TestHost).
  static int interruptCount();
  static void resetInterruptCount();
  // The thread that made the last CheckInterrupts call.
  static unsigned long lastInterruptThread();

 private:
  std::string error_;
  void* lib_ = nullptr;
  PluginApi api_{};
  GFX_INFO info_{};
  std::vector<uint8_t> rdram_;
  uint8_t dmem_[0x1000];
  uint8_t imem_[0x1000];
  uint8_t header_[0x40];
  uint32_t regs_[REG_COUNT];
};
