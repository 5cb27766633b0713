// Replaying a capture through a plugin of the plugin interface: the host's memory and
// registers, and the calls, event by event. Shared by brindor-replay and the benchmarks.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/capture.h"
#include "plugin/plugin.h"

// The exports a replay calls.
struct replayPlugin_t {
  void* lib;
  void (*GetDllInfo)(PLUGIN_INFO*);
  int32_t (*InitiateGFX)(GFX_INFO);
  void (*RomOpen)(void);
  void (*RomClosed)(void);
  void (*ProcessRDPList)(void);
  void (*UpdateScreen)(void);
  void (*ChangeWindow)(void);
  void (*FBRead)(uint32_t);
  void (*FBWrite)(uint32_t, uint32_t);
  void (*FBGetFrameBufferInfo)(void*);
};

// Loads the plugin with dlopen; false with the reason in `error`.
bool replayLoadPlugin(const std::string& path, replayPlugin_t& plugin, std::string& error);

struct replayHost_t {
  std::vector<uint8_t> rdram = std::vector<uint8_t>(CAPTURE_RDRAM_BYTES, 0);
  uint8_t dmem[CAPTURE_DMEM_BYTES] = {0};
  uint8_t imem[CAPTURE_DMEM_BYTES] = {0};
  uint8_t header[CAPTURE_ROM_HEADER_BYTES] = {0};
  uint32_t regs[CAPTURE_REGISTERS] = {0};
  GFX_INFO info{};
  bool open = false;         // between RomOpen and RomClosed
  int64_t listCommands = 0;  // RDP commands handed over in lists so far
  // How many words of the command handed over last are still to come in later lists.
  uint32_t wordsLeft = 0;
  // The colour image the lists handed over so far draw into (their last Set Color Image),
  // and the lower edge of their last scissor, in lines.
  struct {
    bool set = false;
    uint32_t address = 0;
    int format = 0, size = 0, width = 0;
  } colourImage;
  int scissorLines = 0;
  // When set, a list is handed over in parts that each end with a full sync (and a last
  // part with what follows the last sync), and this runs after each part that ends with
  // one: the plugin sees the same words, and the host learns where each sync falls.
  std::function<void()> afterSync;
};

// How many times the plugin has called the host's CheckInterrupts since the load.
int replayInterruptCount();

// Points the record at the host's memory and registers, with `window` as hWnd.
void replayInitHost(replayHost_t& host, unsigned long window);

// Applies one event: memory and registers are copied, calls are made. Which calls present
// frames is the plugin's business: tools/replay/frames.h learns it at the plugin's swaps.
void replayEvent(replayHost_t& host, const replayPlugin_t& plugin, const captureEventView_t& ev);
