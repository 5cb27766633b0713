#include "tools/replay/replayer.h"

#include <dlfcn.h>
#include <string.h>

#include "rdp/rdp.h"

namespace {

enum { kDpcEnd = 2, kDpcCurrent = 3, kDpcStatus = 4, kViOrigin = 10 };

uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int interrupts;
void checkInterrupts() { interrupts++; }

// The commands a list hands over, counted with the dispatcher's lengths (a command cut
// by the end of the list counts once, in the list it starts in).
int64_t countCommands(const replayHost_t& h) {
  uint32_t cur = h.regs[kDpcCurrent], end = h.regs[kDpcEnd];
  bool dmem = h.regs[kDpcStatus] & DPC_STATUS_XBUS_DMEM_DMA;
  int64_t n = 0;
  for (uint32_t a = cur; a < end && end - a >= 4;) {
    uint32_t w;
    if (dmem)
      memcpy(&w, &h.dmem[a & DMEM_MASK], 4);
    else
      memcpy(&w, &h.rdram[a & RDRAM_MASK & ~3u], 4);
    int len = rdp_command_length[RDP_OPCODE(w)];
    n++;
    a += len > 0 ? (uint32_t)len : 8;
  }
  return n;
}

}  // namespace

bool replayLoadPlugin(const std::string& path, replayPlugin_t& p, std::string& error) {
  p = replayPlugin_t{};
  p.lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!p.lib) {
    error = std::string("cannot load the plugin: ") + dlerror();
    return false;
  }
  struct {
    const char* name;
    void** slot;
  } entries[] = {
      {"GetDllInfo", (void**)&p.GetDllInfo},
      {"InitiateGFX", (void**)&p.InitiateGFX},
      {"RomOpen", (void**)&p.RomOpen},
      {"RomClosed", (void**)&p.RomClosed},
      {"ProcessRDPList", (void**)&p.ProcessRDPList},
      {"UpdateScreen", (void**)&p.UpdateScreen},
      {"ChangeWindow", (void**)&p.ChangeWindow},
      {"FBRead", (void**)&p.FBRead},
      {"FBWrite", (void**)&p.FBWrite},
  };
  for (auto& e : entries) {
    *e.slot = dlsym(p.lib, e.name);
    if (!*e.slot) {
      error = std::string("the plugin has no export ") + e.name;
      return false;
    }
  }
  return true;
}

void replayInitHost(replayHost_t& h, unsigned long window) {
  GFX_INFO& g = h.info;
  g.hWnd = (HWND)(uintptr_t)window;
  g.hStatusBar = nullptr;
  g.MemoryBswaped = 1;
  g.HEADER = h.header;
  g.RDRAM = h.rdram.data();
  g.DMEM = h.dmem;
  g.IMEM = h.imem;
  captureBindRegisters(g, h.regs);
  g.CheckInterrupts = checkInterrupts;
}

int replayEvent(replayHost_t& h, const replayPlugin_t& plugin, const captureEventView_t& ev,
                bool forceSwap) {
  switch (ev.type) {
    case CAPTURE_EV_ROM_HEADER:
      memcpy(h.header, ev.payload, CAPTURE_ROM_HEADER_BYTES);
      return 0;
    case CAPTURE_EV_RDRAM_PAGES:
      for (uint32_t off = 0; off < ev.length; off += 4 + CAPTURE_PAGE_BYTES)
        memcpy(&h.rdram[(size_t)get32(ev.payload + off) * CAPTURE_PAGE_BYTES], ev.payload + off + 4,
               CAPTURE_PAGE_BYTES);
      return 0;
    case CAPTURE_EV_DMEM:
      memcpy(h.dmem, ev.payload, CAPTURE_DMEM_BYTES);
      return 0;
    case CAPTURE_EV_REGISTERS:
      for (int i = 0; i < CAPTURE_REGISTERS; i++) h.regs[i] = get32(ev.payload + 4 * i);
      return 0;
    case CAPTURE_EV_CALL:
      break;
    default:
      return 0;
  }
  bool mayPresent = false;
  switch (get32(ev.payload)) {
    case CAPTURE_CALL_INITIATE_GFX:
      plugin.InitiateGFX(h.info);
      break;
    case CAPTURE_CALL_ROM_OPEN:
      plugin.RomOpen();
      h.open = true;
      h.presented = 0;
      break;
    case CAPTURE_CALL_PROCESS_RDP_LIST:
      h.listCommands += countCommands(h);
      plugin.ProcessRDPList();
      mayPresent = true;
      break;
    case CAPTURE_CALL_UPDATE_SCREEN:
      plugin.UpdateScreen();
      mayPresent = true;
      break;
    case CAPTURE_CALL_FB_READ:
      plugin.FBRead(get32(ev.payload + 4));
      break;
    case CAPTURE_CALL_FB_WRITE:
      plugin.FBWrite(get32(ev.payload + 4), get32(ev.payload + 8));
      break;
    case CAPTURE_CALL_CHANGE_WINDOW:
      plugin.ChangeWindow();
      break;
    case CAPTURE_CALL_ROM_CLOSED:
      plugin.RomClosed();
      h.open = false;
      break;
  }
  uint32_t origin = h.regs[kViOrigin];
  if (!h.open || !mayPresent || (origin == h.presented && !forceSwap)) return 0;
  h.presented = origin;
  return 1;
}
