#include "tools/replay/replayer.h"

#include <dlfcn.h>
#include <string.h>

#include <atomic>

#include "rdp/rdp.h"

namespace {

enum { kDpcEnd = 2, kDpcCurrent = 3, kDpcStatus = 4 };

uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The plugin may call back from its worker thread.
std::atomic<int> interrupts;
void checkInterrupts() { interrupts++; }

uint32_t hostWord(const replayHost_t& h, uint32_t address, bool dmem) {
  uint32_t w;
  if (dmem)
    memcpy(&w, &h.dmem[address & DMEM_MASK], 4);
  else
    memcpy(&w, &h.rdram[address & RDRAM_MASK & ~3u], 4);
  return w;
}

// Walks the words a list hands over as the plugin's intake cuts them into commands: a
// command cut by the end of a list goes on in the next one (counted once, in the list it
// starts in), and one list gives at most as many words as the plugin's command ring holds,
// so a garbage DPC_END costs no more here than in the plugin. With `stopAtSync`, the walk
// ends after the first full sync (`synced` says whether one came); returns the address
// where it ended.
uint32_t walkList(replayHost_t& h, bool stopAtSync, bool* synced = nullptr) {
  if (synced) *synced = false;
  uint32_t cur = h.regs[kDpcCurrent], end = h.regs[kDpcEnd];
  if (end <= cur) return end;
  uint32_t length = end - cur;
  uint32_t nbWords = (length >> 2) + ((length & 3) ? 1 : 0);
  if (nbWords > RDP_CMD_RING_MASK) nbWords = RDP_CMD_RING_MASK;
  bool dmem = h.regs[kDpcStatus] & DPC_STATUS_XBUS_DMEM_DMA;
  for (uint32_t k = 0; k < nbWords; k++) {
    if (h.wordsLeft) {
      h.wordsLeft--;
      continue;
    }
    uint32_t a = cur + 4 * k, w = hostWord(h, a, dmem);
    uint32_t op = RDP_OPCODE(w);
    uint32_t words = (uint32_t)rdp_command_length[op] / 4;
    h.listCommands++;
    h.wordsLeft = words > 0 ? words - 1 : 0;
    if (op == RDP_OP_SET_COLOR_IMAGE) {
      h.colourImage.set = true;
      h.colourImage.format = (int)((w >> 21) & 7);
      h.colourImage.size = (int)((w >> 19) & 3);
      h.colourImage.width = (int)(w & 0x3FF) + 1;
      h.colourImage.address = hostWord(h, a + 4, dmem) & RDRAM_MASK;
    } else if (op == RDP_OP_SET_SCISSOR) {
      // The lower edge, 10.2, in the command's second word.
      h.scissorLines = (int)((hostWord(h, a + 4, dmem) & 0xFFF) >> 2);
    } else if (op == RDP_OP_SYNC_FULL && stopAtSync && k + words <= nbWords) {
      uint32_t after = a + 4 * words;
      h.wordsLeft = 0;
      if (synced) *synced = true;
      return after < end ? after : end;
    }
  }
  return end;
}

// Hands the list over in parts that end after each full sync.
void processBySync(replayHost_t& h, const replayPlugin_t& plugin) {
  const uint32_t end = h.regs[kDpcEnd];
  for (;;) {
    bool synced;
    uint32_t stop = walkList(h, true, &synced);
    h.regs[kDpcEnd] = stop;
    plugin.ProcessRDPList();
    h.regs[kDpcEnd] = end;
    if (synced) h.afterSync();
    // The plugin moves DPC_CURRENT to the end of what it took; the rest is the next part.
    if (!synced || stop >= end || h.regs[kDpcCurrent] != stop) return;
  }
}

}  // namespace

int replayInterruptCount() { return interrupts; }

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
      {"FBGetFrameBufferInfo", (void**)&p.FBGetFrameBufferInfo},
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

void replayEvent(replayHost_t& h, const replayPlugin_t& plugin, const captureEventView_t& ev) {
  switch (ev.type) {
    case CAPTURE_EV_ROM_HEADER:
      memcpy(h.header, ev.payload, CAPTURE_ROM_HEADER_BYTES);
      return;
    case CAPTURE_EV_RDRAM_PAGES:
      for (uint32_t off = 0; off < ev.length; off += 4 + CAPTURE_PAGE_BYTES)
        memcpy(&h.rdram[(size_t)get32(ev.payload + off) * CAPTURE_PAGE_BYTES], ev.payload + off + 4,
               CAPTURE_PAGE_BYTES);
      return;
    case CAPTURE_EV_DMEM:
      memcpy(h.dmem, ev.payload, CAPTURE_DMEM_BYTES);
      return;
    case CAPTURE_EV_REGISTERS:
      for (int i = 0; i < CAPTURE_REGISTERS; i++) h.regs[i] = get32(ev.payload + 4 * i);
      return;
    case CAPTURE_EV_CALL:
      break;
    default:
      return;
  }
  switch (get32(ev.payload)) {
    case CAPTURE_CALL_INITIATE_GFX:
      plugin.InitiateGFX(h.info);
      h.wordsLeft = 0;
      break;
    case CAPTURE_CALL_ROM_OPEN:
      plugin.RomOpen();
      h.open = true;
      h.wordsLeft = 0;
      break;
    case CAPTURE_CALL_PROCESS_RDP_LIST:
      if (h.afterSync) {
        processBySync(h, plugin);
        break;
      }
      walkList(h, false);
      plugin.ProcessRDPList();
      break;
    case CAPTURE_CALL_UPDATE_SCREEN:
      plugin.UpdateScreen();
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
}
