// The test host: plays the emulator for the plugin. It owns RDRAM, DMEM, IMEM, the ROM
// header and the registers, fills a GFX_INFO and drives the plugin through the 23
// exports, loaded from libbrindor.so with dlopen/dlsym exactly as a host loads them
// (or, for white-box tests, bound to the core directly: see corehost.h).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "plugin/maingl.h"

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

// Builders for RDP command words (64-bit, high word first as in memory).
namespace rdpcmd {
inline uint64_t cmd(uint32_t w0, uint32_t w1) { return ((uint64_t)w0 << 32) | w1; }
inline uint64_t syncFull() { return cmd(0x29000000, 0); }
inline uint64_t syncPipe() { return cmd(0x27000000, 0); }
inline uint64_t syncLoad() { return cmd(0x26000000, 0); }
inline uint64_t syncTile() { return cmd(0x28000000, 0); }
// Corners in 10.2 fixed point.
inline uint64_t setScissor(uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl, uint32_t mode = 0) {
  return cmd(0x2D000000 | (xh & 0xFFF) << 12 | (yh & 0xFFF), (mode & 3) << 24 | (xl & 0xFFF) << 12 | (yl & 0xFFF));
}
inline uint64_t setOtherModes(uint32_t w0, uint32_t w1) { return cmd(0x2F000000 | (w0 & 0xFFFFFF), w1); }
inline uint64_t setCombine(uint32_t w0, uint32_t w1) { return cmd(0x3C000000 | (w0 & 0xFFFFFF), w1); }
inline uint64_t setImage(uint32_t op, int format, int size, int width, uint32_t address) {
  return cmd(op << 24 | (format & 7) << 21 | (size & 3) << 19 | ((width - 1) & 0x3FF), address);
}
inline uint64_t setColorImage(int format, int size, int width, uint32_t address) {
  return setImage(0x3F, format, size, width, address);
}
inline uint64_t setTextureImage(int format, int size, int width, uint32_t address) {
  return setImage(0x3D, format, size, width, address);
}
inline uint64_t setMaskImage(uint32_t address) { return cmd(0x3E000000, address); }
inline uint64_t setFillColor(uint32_t c) { return cmd(0x37000000, c); }
inline uint64_t setFogColor(uint32_t c) { return cmd(0x38000000, c); }
inline uint64_t setBlendColor(uint32_t c) { return cmd(0x39000000, c); }
inline uint64_t setPrimColor(uint32_t c, uint32_t minLevel = 0, uint32_t lodFrac = 0) {
  return cmd(0x3A000000 | (minLevel & 0x1F) << 8 | (lodFrac & 0xFF), c);
}
inline uint64_t setEnvColor(uint32_t c) { return cmd(0x3B000000, c); }
inline uint64_t setPrimDepth(uint32_t z, uint32_t dz) { return cmd(0x2E000000, (z & 0xFFFF) << 16 | (dz & 0xFFFF)); }
inline uint64_t setConvert(uint32_t k5) { return cmd(0x2C000000, k5 & 0xFF); }
// Fill rectangle, corners in 10.2 fixed point (xl, yl lower right).
inline uint64_t fillRect(uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl) {
  return cmd(0x36000000 | (xl & 0xFFF) << 12 | (yl & 0xFFF), (xh & 0xFFF) << 12 | (yh & 0xFFF));
}
inline uint64_t setTile(int tile, int format, int size, int line8, int tmem8, uint32_t w1rest = 0) {
  return cmd(0x35000000 | (format & 7) << 21 | (size & 3) << 19 | (line8 & 0x1FF) << 9 | (tmem8 & 0x1FF),
             (uint32_t)(tile & 7) << 24 | (w1rest & 0xFFFFFF));
}
inline uint64_t tileCmd(uint32_t op, int tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
  return cmd(op << 24 | (sl & 0xFFF) << 12 | (tl & 0xFFF), (uint32_t)(tile & 7) << 24 | (sh & 0xFFF) << 12 | (th & 0xFFF));
}
inline uint64_t setTileSize(int tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
  return tileCmd(0x32, tile, sl, tl, sh, th);
}
inline uint64_t loadTile(int tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
  return tileCmd(0x34, tile, sl, tl, sh, th);
}
inline uint64_t loadTlut(int tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
  return tileCmd(0x30, tile, sl, tl, sh, th);
}
inline uint64_t loadBlock(int tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t dxt) {
  return tileCmd(0x33, tile, sl, tl, sh, dxt);
}
// Texture rectangle: two 64-bit words. Corners 10.2, s/t s10.5, dsdx/dtdy s5.10.
inline void texRect(std::vector<uint64_t>& out, int tile, uint32_t xh, uint32_t yh, uint32_t xl,
                    uint32_t yl, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy, bool flip = false) {
  out.push_back(cmd((flip ? 0x25000000u : 0x24000000u) | (xl & 0xFFF) << 12 | (yl & 0xFFF),
                    (uint32_t)(tile & 7) << 24 | (xh & 0xFFF) << 12 | (yh & 0xFFF)));
  out.push_back(cmd((uint32_t)(uint16_t)s << 16 | (uint16_t)t, (uint32_t)(uint16_t)dsdx << 16 | (uint16_t)dtdy));
}
}  // namespace rdpcmd
