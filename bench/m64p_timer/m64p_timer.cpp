// brindor-m64p-timer: a video plugin of the mupen64plus core that loads the real one (named
// by BRINDOR_TIMED_PLUGIN) and hands every call on to it, timing the calls the core's
// emulation thread makes. The core's thread is the one that calls RomOpen (InitiateGFX comes
// from the thread that attaches the plugin, the front end's); each of its
// ProcessRDPList calls starts a frame of the load cartridge, which hands the RDP one list
// a frame. A front end reads the figures between two frames with brindorTimerFigures.
//
// The cost when timing is two clock reads a call, a few dozen nanoseconds against
// milliseconds of plugin work a frame; nothing of the plugin itself is changed.
#include "bench/m64p_timer/m64p_timer.h"

#include <dlfcn.h>
#include <mupen64plus/m64p_common.h>
#include <mupen64plus/m64p_plugin.h>
#include <mupen64plus/m64p_types.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>

namespace {

// What the core's thread spends its plugin time in.
enum { SPENT_PROCESS_RDP_LIST, SPENT_UPDATE_SCREEN, SPENT_OTHER, SPENT_KINDS };
const int kMaxFrames = 1 << 16;

void* plugin = nullptr;
pthread_t coreThread;
std::atomic<bool> coreThreadKnown{false};
// Nanoseconds spent so far, written by the core's thread only.
int64_t spent[SPENT_KINDS];
// At the start of each frame: the clock and the time spent until then.
struct Mark {
  int64_t clock;
  int64_t spent[SPENT_KINDS];
};
Mark marks[kMaxFrames];
std::atomic<int> frames{0};

int64_t now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

template <typename T>
T forward(const char* name) {
  T p = plugin ? (T)dlsym(plugin, name) : nullptr;
  if (!p) {
    fprintf(stderr, "brindor-m64p-timer: the timed plugin has no %s\n", name);
    abort();
  }
  return p;
}

bool onCoreThread() {
  return coreThreadKnown.load(std::memory_order_acquire) &&
         pthread_equal(pthread_self(), coreThread);
}

// Runs one call of the timed plugin, counting its time when the core's thread makes it.
template <typename F>
void timed(int kind, F call) {
  if (!onCoreThread()) {
    call();
    return;
  }
  int64_t start = now();
  call();
  spent[kind] += now() - start;
}

}  // namespace

#define TIMED_PLUGIN_CALL(kind, type, name, ...) \
  static type p = forward<type>(#name);          \
  timed(kind, [&] { p(__VA_ARGS__); })

extern "C" {

m64p_error PluginStartup(m64p_dynlib_handle core, void* context,
                         void (*debug)(void*, int, const char*)) {
  const char* path = getenv("BRINDOR_TIMED_PLUGIN");
  if (!path) {
    fprintf(stderr, "brindor-m64p-timer: BRINDOR_TIMED_PLUGIN names no plugin\n");
    return M64ERR_INPUT_INVALID;
  }
  plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!plugin) {
    fprintf(stderr, "brindor-m64p-timer: cannot load %s: %s\n", path, dlerror());
    return M64ERR_INPUT_NOT_FOUND;
  }
  return forward<ptr_PluginStartup>("PluginStartup")(core, context, debug);
}

m64p_error PluginShutdown(void) { return forward<ptr_PluginShutdown>("PluginShutdown")(); }

m64p_error PluginGetVersion(m64p_plugin_type* type, int* version, int* api, const char** name,
                            int* capabilities) {
  return forward<ptr_PluginGetVersion>("PluginGetVersion")(type, version, api, name, capabilities);
}

int InitiateGFX(GFX_INFO info) {
  int result = 0;
  static ptr_InitiateGFX p = forward<ptr_InitiateGFX>("InitiateGFX");
  timed(SPENT_OTHER, [&] { result = p(info); });
  return result;
}

int RomOpen(void) {
  coreThread = pthread_self();
  coreThreadKnown.store(true, std::memory_order_release);
  int result = 0;
  static ptr_RomOpen p = forward<ptr_RomOpen>("RomOpen");
  timed(SPENT_OTHER, [&] { result = p(); });
  return result;
}

void ProcessRDPList(void) {
  int frame = frames.load(std::memory_order_relaxed);
  if (onCoreThread() && frame < kMaxFrames) {
    marks[frame].clock = now();
    for (int k = 0; k < SPENT_KINDS; k++) marks[frame].spent[k] = spent[k];
    frames.store(frame + 1, std::memory_order_release);
  }
  TIMED_PLUGIN_CALL(SPENT_PROCESS_RDP_LIST, ptr_ProcessRDPList, ProcessRDPList);
}

void UpdateScreen(void) { TIMED_PLUGIN_CALL(SPENT_UPDATE_SCREEN, ptr_UpdateScreen, UpdateScreen); }
void RomClosed(void) { TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_RomClosed, RomClosed); }
void ChangeWindow(void) { TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_ChangeWindow, ChangeWindow); }
void MoveScreen(int x, int y) { TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_MoveScreen, MoveScreen, x, y); }
void ProcessDList(void) { TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_ProcessDList, ProcessDList); }
void ShowCFB(void) { TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_ShowCFB, ShowCFB); }
void ViStatusChanged(void) { TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_ViStatusChanged, ViStatusChanged); }
void ViWidthChanged(void) { TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_ViWidthChanged, ViWidthChanged); }
void ReadScreen2(void* dest, int* width, int* height, int front) {
  TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_ReadScreen2, ReadScreen2, dest, width, height, front);
}
void SetRenderingCallback(void (*callback)(int)) {
  TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_SetRenderingCallback, SetRenderingCallback, callback);
}
void ResizeVideoOutput(int width, int height) {
  TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_ResizeVideoOutput, ResizeVideoOutput, width, height);
}
void FBRead(unsigned int address) { TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_FBRead, FBRead, address); }
void FBWrite(unsigned int address, unsigned int size) {
  TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_FBWrite, FBWrite, address, size);
}
void FBGetFrameBufferInfo(void* info) {
  TIMED_PLUGIN_CALL(SPENT_OTHER, ptr_FBGetFrameBufferInfo, FBGetFrameBufferInfo, info);
}

int brindorTimerFrames(void) { return frames.load(std::memory_order_acquire); }

int brindorTimerFigures(int first, int last, BrindorTimerFigures* out) {
  if (first < 0 || last <= first || last >= brindorTimerFrames()) return 0;
  const Mark &a = marks[first], &b = marks[last];
  double n = last - first, ms = 1e-6;
  out->frames = last - first;
  out->framesPerSecond = n / ((b.clock - a.clock) * 1e-9);
  out->msPerFrame = (b.clock - a.clock) * ms / n;
  out->processRdpListMs =
      (b.spent[SPENT_PROCESS_RDP_LIST] - a.spent[SPENT_PROCESS_RDP_LIST]) * ms / n;
  out->updateScreenMs = (b.spent[SPENT_UPDATE_SCREEN] - a.spent[SPENT_UPDATE_SCREEN]) * ms / n;
  out->otherMs = (b.spent[SPENT_OTHER] - a.spent[SPENT_OTHER]) * ms / n;
  out->pluginMs = out->processRdpListMs + out->updateScreenMs + out->otherMs;
  return 1;
}

}  // extern "C"
