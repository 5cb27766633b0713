// Entry point logic, the worker thread and the screen status.
#include "plugin/plugin.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log/log.h"
#include "plugin/connect.h"
#include "plugin/rgl_settings.h"
#include "plugin/screen.h"
#include "rdp/rdp.h"
#include "renderer/rgl.h"

GFX_INFO gfx;
volatile int rglStatus;
volatile int rglNextStatus;
int rdpThreaded = 1;

// Created at most once per load of the library, never destroyed.
static SDL_sem* rdpCommandSema;          // work to do: one post per wake of the worker
static SDL_sem* rdpCommandCompleteSema;  // the worker finished a wake, or reached a full sync
static SDL_Thread* rdpThread;

// The host's thread waits on rdpCommandCompleteSema until a counter reaches its target,
// so a post that is not the one it waits for (two full syncs in one list, a wake that had
// nothing to do) never lets a wait return early: every post is consumed by one turn of a
// wait loop, and the counters, not the number of posts, decide when a wait is over.
static uint32_t rdpWakesPosted;              // host's thread only
static volatile uint32_t rdpWakesDone;       // written by the worker
static uint32_t rdpSyncsWaited;              // host's thread only: host-raised syncs stored
static volatile uint32_t rdpSyncsSignalled;  // written by the worker

// A call handed to the worker by rdpRunOnRenderThread.
static void (*volatile rdpCallFn)(void*);
static void* volatile rdpCallArg;

static thread_local int rdpOnWorker;

static inline uint32_t rdpLoadCounter(volatile uint32_t* c) {
  return __atomic_load_n(c, __ATOMIC_ACQUIRE);
}
static inline void rdpBumpCounter(volatile uint32_t* c) {
  __atomic_add_fetch(c, 1, __ATOMIC_RELEASE);
}

void rdpRaiseDpInterrupt() {
  if (gfx.MI_INTR_REG) *gfx.MI_INTR_REG |= MI_INTR_DP;
  if (gfx.CheckInterrupts) gfx.CheckInterrupts();
}

// async only matters with the worker; unthreaded, a full sync raises its interrupt itself.
static int rdpAsync() {
  return rdpThreaded && __atomic_load_n(&rglSettings.async, __ATOMIC_RELAXED);
}

static void rdpWaitUntil(volatile uint32_t* counter, uint32_t target) {
  while ((int32_t)(rdpLoadCounter(counter) - target) < 0) rdpWaitFullSync();
}

// ---------------------------------------------------------------- worker thread

static void rdpFinishWork();

void rdpCreateThread() {
  if (!rdpCommandSema) {
    rdpCommandSema = SDL_CreateSemaphore(0);
    rdpCommandCompleteSema = SDL_CreateSemaphore(0);
  }
  if (!rdpThread && rdpCommandSema && rdpCommandCompleteSema) {
    rdpThread = SDL_CreateThread(rdpThreadFunc, nullptr);
    if (rdpThread) atexit(rdpFinishWork);
  }
  if (!rdpThread) {
    // Without a worker every post would wait forever: run on the host's thread instead.
    brLog(BR_LOG_WARNING,
          "brindor: cannot start the worker thread, commands run on the host's thread\n");
    rdpThreaded = 0;
  }
}

// Set when the library goes away: the worker's next wake-up ends it.
static volatile int rdpQuit;

int rdpThreadFunc(void*) {
  rdpOnWorker = 1;
  for (;;) {
    SDL_SemWait(rdpCommandSema);
    if (__atomic_load_n(&rdpQuit, __ATOMIC_ACQUIRE)) return 0;
    void (*fn)(void*) = __atomic_exchange_n(&rdpCallFn, nullptr, __ATOMIC_ACQUIRE);
    if (fn)
      fn(rdpCallArg);
    else
      // With no screen requested this only closes the screen (rglUpdateStatus) and drops
      // what is pending, since nothing runs without a screen.
      rglRunCommands();
    rdpBumpCounter(&rdpWakesDone);
    SDL_SemPost(rdpCommandCompleteSema);
  }
  return 0;
}

void rdpPostCommand() {
  if (!rdpCommandSema) return;
  int async = rdpAsync();
  // Full syncs are counted when their last word is stored, so a sync cut in half by the end
  // of a list is waited for by the list that completes it.
  int syncs = rdp_store_list(async, rglNextStatus != RGL_STATUS_CLOSED);
  rdpSyncsWaited += (uint32_t)syncs;
  uint32_t wake = ++rdpWakesPosted;
  SDL_SemPost(rdpCommandSema);
  if (!async) rdpWaitUntil(&rdpWakesDone, wake);
  if (syncs > 0) {
    rdpWaitUntil(&rdpSyncsSignalled, rdpSyncsWaited);
    for (int i = 0; i < syncs; i++) rdpRaiseDpInterrupt();
  }
}

void rdpSignalFullSync() {
  if (!rdpCommandCompleteSema) {
    // No worker, nobody waits: the sync raises its interrupt itself.
    rdpRaiseDpInterrupt();
    return;
  }
  rdpBumpCounter(&rdpSyncsSignalled);
  SDL_SemPost(rdpCommandCompleteSema);
}

void rdpWaitFullSync() {
  if (rdpCommandCompleteSema) SDL_SemWait(rdpCommandCompleteSema);
}

// Hands fn(arg) to the worker and waits until it ran.
static void rdpHandToWorker(void (*fn)(void*), void* arg) {
  rdpCallArg = arg;
  __atomic_store_n(&rdpCallFn, fn, __ATOMIC_RELEASE);
  uint32_t wake = ++rdpWakesPosted;
  SDL_SemPost(rdpCommandSema);
  // Some wake up to this one takes the call, before this one ends.
  rdpWaitUntil(&rdpWakesDone, wake);
}

void rdpRunOnRenderThread(void (*fn)(void*), void* arg) {
  if (!rdpThreaded || !rdpThread || rdpOnWorker) {
    fn(arg);
    return;
  }
  rdpHandToWorker(fn, arg);
}

static void rdpIdle(void*) {}

// At exit, or when the host unloads the library, the worker may still be busy with what an
// async host handed it, closing a screen for instance: the teardown must not pull X11 and
// OpenGL from under it, and an unloaded library's code must not be running on any thread.
// So the worker finishes its work, is told to end, and is joined.
static void rdpFinishWork() {
  if (!rdpThread || rdpOnWorker) return;
  rdpHandToWorker(rdpIdle, nullptr);
  __atomic_store_n(&rdpQuit, 1, __ATOMIC_RELEASE);
  SDL_SemPost(rdpCommandSema);
  SDL_WaitThread(rdpThread, nullptr);
  rdpThread = nullptr;
  rdpThreaded = 0;
}

// ---------------------------------------------------------------- screen status

void rglUpdateStatus() {
  // The host's thread requests (rglNextStatus) and reads the status (rglStatus) while the
  // worker applies it: both cross threads atomically.
  int next = __atomic_load_n(&rglNextStatus, __ATOMIC_ACQUIRE);
  if (next == rglStatus) return;
  // rglCloseScreen reads the old status, rglOpenScreen the new one.
  rglSwitchScreen(next);
}

// Takes the routing from the `threaded` setting, while no screen is open: an open screen's
// OpenGL context stays with the thread that made it until the screen is closed.
static void rdpTakeRouting() {
  if (__atomic_load_n(&rglStatus, __ATOMIC_ACQUIRE) != RGL_STATUS_CLOSED) return;
  int threaded = __atomic_load_n(&rglSettings.threaded, __ATOMIC_RELAXED) != 0;
  // The worker finishes what it was given before the host's thread runs commands itself.
  if (rdpThreaded && !threaded && rdpThread) rdpRunOnRenderThread(rdpIdle, nullptr);
  rdpThreaded = threaded;
  if (threaded) rdpCreateThread();
}

// ---------------------------------------------------------------- the exports' core

void rglGetDllInfo(PLUGIN_INFO* info) {
  info->Version = PLUGIN_INTERFACE_VERSION;
  info->Type = PLUGIN_TYPE_GFX;
  memcpy(info->Name, PLUGIN_NAME, sizeof(PLUGIN_NAME));
  info->NormalMemory = 1;
  info->MemoryBswaped = 1;
}

int rglInitiateGFX(const GFX_INFO* info) {
  gfx = *info;
  rglConnectFrontEnd();
  memset(rdpTiles, 0, sizeof rdpTiles);
  memset(&rdpState, 0, sizeof rdpState);
  memset(rdpTmem, 0, RDP_TMEM_BYTES);
  rglSettings.threaded = 1;
  rglReadSettings();
  rglApplyOptions();
  rdpTakeRouting();
  // Words left from an earlier emulation are not run in this one.
  rdpRestartCommands();
  return 1;
}

void rglRomOpen() {
  rdpTakeRouting();
  rdpRestartCommands();
  if (rdpThreaded) {
    rdpCreateThread();
    __atomic_store_n(&rglNextStatus, RGL_STATUS_WINDOWED, __ATOMIC_RELEASE);
    return;
  }
  // A second RomOpen without RomClosed: the open screen is closed first, not leaked.
  if (rglStatus != RGL_STATUS_CLOSED) rglCloseScreen();
  rglStatus = RGL_STATUS_WINDOWED;
  rglNextStatus = RGL_STATUS_WINDOWED;
  rglOpenScreen();
}

void rglRomClosed() {
  if (rdpThreaded) {
    __atomic_store_n(&rglNextStatus, RGL_STATUS_CLOSED, __ATOMIC_RELEASE);
    return;
  }
  rglCloseScreen();
  rglStatus = RGL_STATUS_CLOSED;
  rglNextStatus = RGL_STATUS_CLOSED;
}

void rglProcessRDPList() {
  if (rdpThreaded) rdpCreateThread();
  if (rdpThreaded)
    rdpPostCommand();
  else
    rglRunCommands();
}

void rglUpdateScreen() {
  if (rdpThreaded) {
    rglNoteVerticalInterrupt();
    rdpPostCommand();
    return;
  }
  if (rglStatus != RGL_STATUS_CLOSED) {
    rglFrameCheck();
    rglUpdateStill();
    rglShowKept();
  }
}

// ---------------------------------------------------------------- framebuffer calls

static void rdpFramebufferReadCall(void* arg) { rglFramebufferRead(*(const uint32_t*)arg); }
static void rdpFramebufferWriteCall(void* arg) {
  const uint32_t* args = (const uint32_t*)arg;
  rglFramebufferWrite(args[0], args[1]);
}
// The renderer's list of published buffers, in the host's record.
static void rdpFramebufferInfo(FrameBufferInfo* info) {
  if (!info) return;
  rglFbInfo_t list[RGL_FB_INFO_BUFFERS];
  rglFramebufferInfo(list);
  for (int k = 0; k < RGL_FB_INFO_BUFFERS; k++)
    info[k] = {list[k].addr, list[k].size, list[k].width, list[k].height};
}
static void rdpFramebufferInfoCall(void* arg) { rdpFramebufferInfo((FrameBufferInfo*)arg); }

void rglFBRead(uint32_t address) {
  if (!__atomic_load_n(&rglSettings.fb_info, __ATOMIC_RELAXED) || rdpAsync()) return;
  // The write-back draws, so it runs where the OpenGL context is current.
  uint32_t a = address & RDRAM_MASK;
  rdpRunOnRenderThread(rdpFramebufferReadCall, &a);
}

void rglFBWrite(uint32_t address, uint32_t bytes) {
  if (!__atomic_load_n(&rglSettings.fb_info, __ATOMIC_RELAXED) || rdpAsync()) return;
  // The chunks drawn before the host's write are drawn first, so this runs where the
  // OpenGL context is current.
  uint32_t args[2] = {address & RDRAM_MASK, bytes};
  rdpRunOnRenderThread(rdpFramebufferWriteCall, args);
}

void rglFBGetFrameBufferInfo(FrameBufferInfo* info) {
  if (!__atomic_load_n(&rglSettings.fb_info, __ATOMIC_RELAXED)) return;
  // With async the worker may be changing the render buffers: read them on its thread,
  // between two wakes.
  if (rdpAsync())
    rdpRunOnRenderThread(rdpFramebufferInfoCall, info);
  else
    rdpFramebufferInfo(info);
}
