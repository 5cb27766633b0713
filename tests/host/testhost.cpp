/*
 * Lends a plugin emulated memory and registers and runs command lists through it. load() or bind()
 * must fill api_ before init() hands the buffers to InitiateGFX, and runList() then sets the DPC
 * registers and calls ProcessRDPList. The plugin calls back into checkInterrupts(), whose count
 * and thread id are shared by all hosts in the process.
 */
#include "testhost.h"

#include <dlfcn.h>
#include <pthread.h>
#include <string.h>

#include <atomic>

#include "plugin/capture.h"
#include "rdp/rdp.h"

// Static because the callback gets no argument naming a host, and atomic so that a call from
// another thread can be read without a data race.
static std::atomic<int> g_interrupts{0};
static std::atomic<unsigned long> g_interruptThread{0};

static void checkInterrupts() {
  // Stored before the count goes up, so a reader that sees the new count also sees a thread at
  // least that recent.
  g_interruptThread = (unsigned long)pthread_self();
  g_interrupts++;
}

int TestHost::interruptCount() { return g_interrupts; }
void TestHost::resetInterruptCount() { g_interrupts = 0; }
unsigned long TestHost::lastInterruptThread() { return g_interruptThread; }

TestHost::TestHost() : rdram_(kRdramSize, 0) {
  memset(dmem_, 0, sizeof dmem_);
  memset(imem_, 0, sizeof imem_);
  memset(header_, 0, sizeof header_);
  memset(regs_, 0, sizeof regs_);
}

TestHost::~TestHost() {
  if (lib_) dlclose(lib_);
}

bool TestHost::load(const char* path) {
  lib_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib_) {
    error_ = std::string("dlopen: ") + dlerror();
    return false;
  }
  struct Entry {
    const char* name;
    void** slot;
  };
// The member name doubles as the symbol name, so a field of PluginApi must be spelled exactly like
// its export.
#define ENTRY(n) \
  { #n, reinterpret_cast < void**>(&api_.n) }
  const Entry entries[] = {
      ENTRY(GetDllInfo),
      ENTRY(InitiateGFX),
      ENTRY(RomOpen),
      ENTRY(RomClosed),
      ENTRY(ProcessRDPList),
      ENTRY(UpdateScreen),
      ENTRY(ChangeWindow),
      ENTRY(FBRead),
      ENTRY(FBWrite),
      ENTRY(FBWList),
      ENTRY(FBGetFrameBufferInfo),
      ENTRY(CaptureScreen),
      ENTRY(CloseDLL),
      ENTRY(DllAbout),
      ENTRY(DllConfig),
      ENTRY(DllTest),
      ENTRY(DrawScreen),
      ENTRY(MoveScreen),
      ENTRY(ProcessDList),
      ENTRY(ReadScreen),
      ENTRY(ShowCFB),
      ENTRY(ViStatusChanged),
      ENTRY(ViWidthChanged),
  };
#undef ENTRY
  for (const Entry& e : entries) {
    *e.slot = dlsym(lib_, e.name);
    // Stops at the first missing export; the library stays open until the destructor closes it.
    if (!*e.slot) {
      error_ = std::string("missing export ") + e.name;
      return false;
    }
  }
  return true;
}

void TestHost::bind(const PluginApi& api) { api_ = api; }

int32_t TestHost::init() {
  info_.MemoryBswaped = 1;
  info_.HEADER = header_;
  info_.RDRAM = rdram_.data();
  info_.DMEM = dmem_;
  info_.IMEM = imem_;
  static_assert(REG_COUNT == CAPTURE_REGISTERS, "the registers in the plugin interface's order");
  captureBindRegisters(info_, regs_);
  info_.CheckInterrupts = checkInterrupts;
  // The record goes by value, but its pointers lead into this object, which must outlive the
  // plugin's use of them.
  return api_.InitiateGFX(info_);
}

void TestHost::setGameName(const char* name) {
  size_t n = strlen(name);
  // Character 0 lands at 0x20 ^ 3 = 0x23, the top byte of a little-endian word. Names over 20
  // characters are cut.
  for (uint32_t i = 0; i < 20; i++) header_[(0x20 + i) ^ 3] = i < n ? (uint8_t)name[i] : ' ';
}

void TestHost::write32(uint32_t a, uint32_t v) { memcpy(&rdram_[a & ~3u], &v, 4); }
uint32_t TestHost::read32(uint32_t a) const {
  uint32_t v;
  memcpy(&v, &rdram_[a & ~3u], 4);
  return v;
}
// XOR 2 swaps the halves of a word: address 0 is stored at bytes 2 and 3, address 2 at bytes 0 and
// 1. An odd address is rounded down.
void TestHost::write16(uint32_t a, uint16_t v) { memcpy(&rdram_[(a ^ 2) & ~1u], &v, 2); }
uint16_t TestHost::read16(uint32_t a) const {
  uint16_t v;
  memcpy(&v, &rdram_[(a ^ 2) & ~1u], 2);
  return v;
}
void TestHost::write8(uint32_t a, uint8_t v) { rdram_[a ^ 3] = v; }
uint8_t TestHost::read8(uint32_t a) const { return rdram_[a ^ 3]; }

uint32_t TestHost::writeCommands(uint32_t address, const std::vector<uint64_t>& words) {
  for (uint64_t w : words) {
    write32(address, (uint32_t)(w >> 32));
    write32(address + 4, (uint32_t)w);
    address += 8;
  }
  return address;
}

// Each half wraps within the 4 KB of DMEM: at offset 0xFFC the high half goes to 0xFFC and the low
// half to 0. The returned offset is not wrapped.
uint32_t TestHost::writeDmemCommands(uint32_t offset, const std::vector<uint64_t>& words) {
  for (uint64_t w : words) {
    uint32_t hi = (uint32_t)(w >> 32), lo = (uint32_t)w;
    memcpy(&dmem_[offset & 0xFFC], &hi, 4);
    memcpy(&dmem_[(offset + 4) & 0xFFC], &lo, 4);
    offset += 8;
  }
  return offset;
}

void TestHost::runList(uint32_t start, uint32_t end, bool fromDmem) {
  regs_[REG_DPC_START] = start;
  regs_[REG_DPC_CURRENT] = start;
  regs_[REG_DPC_END] = end;
  if (fromDmem)
    regs_[REG_DPC_STATUS] |= DPC_STATUS_XBUS_DMEM_DMA;
  else
    regs_[REG_DPC_STATUS] &= ~DPC_STATUS_XBUS_DMEM_DMA;
  api_.ProcessRDPList();
}

void TestHost::run(uint32_t address, const std::vector<uint64_t>& words) {
  uint32_t end = writeCommands(address, words);
  runList(address, end);
}

void TestHost::setVi(uint32_t origin, int width, int height) {
  // 16-bit colour, anti-aliasing and resampling as libultra's NTSC low-resolution modes.
  regs_[REG_VI_STATUS] = 0x0000320E;
  regs_[REG_VI_ORIGIN] = origin;
  regs_[REG_VI_WIDTH] = (uint32_t)width;
  regs_[REG_VI_V_CURRENT_LINE] = 0;
  regs_[REG_VI_H_START] = 0x006C02EC;  // 108..748: 640 pixels
  regs_[REG_VI_V_START] = 0x002501FF;  // 37..511: 474 half-lines
  // Scales in 2.10: width pixels over 640; height lines over the 474 half-lines, which
  // the plugin halves again for a picture narrower than 1024 (rounded up so that the
  // visible height comes out as `height`).
  regs_[REG_VI_X_SCALE] = (uint32_t)(width * 1024 / 640);
  // For 240 lines this gives 491993 / 474 = 1037, and 1037 * 474 / 2048 is 240 again; 1036 would
  // give 239.
  regs_[REG_VI_Y_SCALE] = (uint32_t)((height * 2048 + 473) / 474);
}
