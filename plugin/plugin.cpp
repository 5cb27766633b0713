// Entry point logic, the worker thread and the screen status.
#include "plugin/plugin.h"

#include <SDL.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "log/log.h"
#include "platform/rgl_window.h"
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
// The worker is a POSIX thread: under a host whose process holds SDL 2 (the mupen64plus
// core), the SDL 1.2 thread calls bind to SDL 2's, whose SDL_CreateThread takes a name
// and so another argument list. The semaphores' calls are the same in both.
static pthread_t rdpWorker;
static int rdpThread;  // the worker runs

// The host's thread waits on rdpCommandCompleteSema until a counter reaches its target,
// so a post that is not the one it waits for (two full syncs in one list, a wake that had
// nothing to do) never lets a wait return early: every post is consumed by one turn of a
// wait loop, and the counters, not the number of posts, decide when a wait is over.
// The host's side of each call holds the entry lock, so one host thread at a time waits.
static volatile uint32_t rdpWakesPosted;     // written by the host's side
static volatile uint32_t rdpWakesDone;       // written by the worker
static volatile uint32_t rdpSyncsWaited;     // host's side: host-raised syncs stored
static volatile uint32_t rdpSyncsSignalled;  // written by the worker

// The host's side of the plugin interface's calls, one call at a time: the calls come from
// the emulation thread, but a host's helper thread may call in meanwhile (the framebuffer
// calls), and the hand-over to the worker has one call slot and one completion semaphore.
// Taken in turn (a ticket each), so a helper thread is never starved by an emulation
// thread that calls again at once; and again by its holder at no cost, since a host may
// call in from its interrupt callback.
static std::mutex rglEntryMutex;
static std::condition_variable rglEntryTurn;
static uint64_t rglEntryNextTicket, rglEntryServing;
static thread_local int rglEntryDepth;  // > 0 on the thread that holds the lock

rglEntryGuard::rglEntryGuard() {
  if (rglEntryDepth++ > 0) return;
  std::unique_lock<std::mutex> lock(rglEntryMutex);
  uint64_t ticket = rglEntryNextTicket++;
  rglEntryTurn.wait(lock, [ticket] { return rglEntryServing == ticket; });
}

rglEntryGuard::~rglEntryGuard() {
  if (--rglEntryDepth > 0) return;
  {
    std::lock_guard<std::mutex> lock(rglEntryMutex);
    rglEntryServing++;
  }
  rglEntryTurn.notify_all();
}

// A call handed to the worker by rdpRunOnRenderThread.
static void (*volatile rdpCallFn)(void*);
static void* volatile rdpCallArg;
// The wake that takes the call: the wakes posted before it (lists and vertical interrupts
// an async host handed over) run first, in order.
static volatile uint32_t rdpCallWake;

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

static void* rdpWorkerMain(void*) {
  rdpThreadFunc(nullptr);
  return nullptr;
}

// Set when the library goes away: the worker's next wake-up ends it.
static volatile int rdpQuit;

void rdpCreateThread() {
  if (!rdpCommandSema) {
    rdpCommandSema = SDL_CreateSemaphore(0);
    rdpCommandCompleteSema = SDL_CreateSemaphore(0);
  }
  if (!rdpThread && rdpCommandSema && rdpCommandCompleteSema) {
    // A worker ended by rglShutdown left the flag set.
    __atomic_store_n(&rdpQuit, 0, __ATOMIC_RELEASE);
    rdpThread = pthread_create(&rdpWorker, nullptr, rdpWorkerMain, nullptr) == 0;
  }
  if (!rdpThread) {
    // Without a worker every post would wait forever: run on the host's thread instead.
    brLog(BR_LOG_WARNING,
          "brindor: cannot start the worker thread, commands run on the host's thread\n");
    rdpThreaded = 0;
  }
}

// The wake of the last vertical interrupt handed to the worker: that run takes it.
static volatile uint32_t rdpInterruptWake;

int rdpThreadFunc(void*) {
  rdpOnWorker = 1;
  for (;;) {
    SDL_SemWait(rdpCommandSema);
    if (__atomic_load_n(&rdpQuit, __ATOMIC_ACQUIRE)) return 0;
    uint32_t wake = rdpLoadCounter(&rdpWakesDone) + 1;
    void (*fn)(void*) = nullptr;
    if (rdpLoadCounter(&rdpCallWake) == wake)
      fn = __atomic_exchange_n(&rdpCallFn, nullptr, __ATOMIC_ACQUIRE);
    int interrupt = !fn && wake == rdpLoadCounter(&rdpInterruptWake);
    // What the last run left to do after it comes before a call (which may read the
    // window or the buffers, or close the screen) and before the next vertical interrupt,
    // but not before a list the host's thread waits for.
    if (fn || interrupt) rglAfterCommands();
    if (fn)
      fn(rdpCallArg);
    else
      // With no screen requested this only closes the screen (rglUpdateStatus) and drops
      // what is pending, since nothing runs without a screen.
      rglRunCommands(interrupt);
    rdpBumpCounter(&rdpWakesDone);
    SDL_SemPost(rdpCommandCompleteSema);
    // Nothing the host's thread reads, done while it goes on, unless it has handed over
    // more already.
    if (rdpLoadCounter(&rdpWakesPosted) == wake) rglAfterCommands();
  }
  return 0;
}

// Wakes the worker once; returns the wake's number.
static uint32_t rdpWake() {
  uint32_t wake = __atomic_add_fetch(&rdpWakesPosted, 1, __ATOMIC_ACQ_REL);
  SDL_SemPost(rdpCommandSema);
  return wake;
}

// The ring is full in the middle of a list: the worker runs what is pending (or drops it
// without a screen), and the host's thread waits for that, as the RDP stalls the RSP when
// its command buffer is full, instead of dropping the rest of the list.
static void rdpMakeRoom() { rdpWaitUntil(&rdpWakesDone, rdpWake()); }

// Hands the host's list (if any) to the worker, with a vertical interrupt if `interrupt`;
// the host's thread waits for the worker to have run it unless with async, and for its full
// syncs in any case.
static void rdpPost(int interrupt) {
  if (!rdpCommandSema) return;
  int async = rdpAsync();
  // Full syncs are counted when their last word is stored, so a sync cut in half by the end
  // of a list is waited for by the list that completes it.
  int syncs = rdp_store_list(async, rglNextStatus != RGL_STATUS_CLOSED, rdpMakeRoom);
  uint32_t syncsWaited = __atomic_add_fetch(&rdpSyncsWaited, (uint32_t)syncs, __ATOMIC_ACQ_REL);
  if (interrupt) {
    rglNoteVerticalInterrupt();
    // Only the host's thread posts wakes (its calls one at a time): the next is this one.
    __atomic_store_n(&rdpInterruptWake, rdpLoadCounter(&rdpWakesPosted) + 1, __ATOMIC_RELEASE);
  }
  uint32_t wake = rdpWake();
  if (!async) rdpWaitUntil(&rdpWakesDone, wake);
  if (syncs > 0) {
    rdpWaitUntil(&rdpSyncsSignalled, syncsWaited);
    for (int i = 0; i < syncs; i++) rdpRaiseDpInterrupt();
  }
}

void rdpPostCommand() { rdpPost(0); }

// A vertical interrupt, waited for as a list is. With async the host's thread waits only
// for the worker to have taken the previous interrupt, since one set of the VI registers is
// kept for it, and each interrupt's picture is shown once.
static void rdpPostVerticalInterrupt() {
  if (!rdpCommandSema) return;
  rdpWaitUntil(&rdpWakesDone, rdpLoadCounter(&rdpInterruptWake));
  rdpPost(1);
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
  uint32_t wake = __atomic_add_fetch(&rdpWakesPosted, 1, __ATOMIC_ACQ_REL);
  rdpCallArg = arg;
  __atomic_store_n(&rdpCallFn, fn, __ATOMIC_RELEASE);
  // Only the wake posted for this call takes it: an earlier wake still running leaves it.
  __atomic_store_n(&rdpCallWake, wake, __ATOMIC_RELEASE);
  SDL_SemPost(rdpCommandSema);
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

// With the worker, FBGetFrameBufferInfo first waits for it (BRINDOR_FB_INFO_WAITS=1 at
// InitiateGFX): for tools that record what each call left.
static int rdpFbInfoWaits;

// ---------------------------------------------------------------- unload

// Whatever screen is open is closed where its context is current, as RomClosed would.
static void rdpCloseForUnload(void*) {
  if (rglStatus == RGL_STATUS_CLOSED) return;
  rglCloseScreen();
  __atomic_store_n(&rglStatus, RGL_STATUS_CLOSED, __ATOMIC_RELEASE);
  __atomic_store_n(&rglNextStatus, RGL_STATUS_CLOSED, __ATOMIC_RELEASE);
}

// At exit, or when the host unloads the library, the worker may still be busy with what an
// async host handed it: the teardown must not pull X11 and OpenGL from under it, and an
// unloaded library's code must not be running on any thread. So the screen is closed on
// the thread that owns it, the worker is told to end and is joined, and only then the
// connection to the X server goes, with everything that lived on it.
void rglShutdown() {
  if (rdpOnWorker) return;
  if (rdpThreaded && rdpThread)
    rdpHandToWorker(rdpCloseForUnload, nullptr);
  else
    rdpCloseForUnload(nullptr);
  if (rdpThread) {
    __atomic_store_n(&rdpQuit, 1, __ATOMIC_RELEASE);
    SDL_SemPost(rdpCommandSema);
    pthread_join(rdpWorker, nullptr);
    rdpThread = 0;
    rdpThreaded = 0;
  }
  rglWinCloseDisplay();
}

// The destructor runs under the dynamic loader's lock, which the worker may need while it
// still draws (Mesa's shader compiler resolves symbols through it): a host that calls
// CloseDLL first has everything stopped before it unloads, and this finds nothing to do.
__attribute__((destructor)) static void rdpUnload() { rglShutdown(); }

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
  rglEntryGuard entry;
  gfx = *info;
  const char* waits = getenv("BRINDOR_FB_INFO_WAITS");
  rdpFbInfoWaits = waits && atoi(waits) != 0;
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
  rglEntryGuard entry;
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

// The close on the worker, once it has run what the host handed it before (an async
// host's last lists and vertical interrupt still run with the screen open).
static void rdpCloseCall(void*) {
  __atomic_store_n(&rglNextStatus, RGL_STATUS_CLOSED, __ATOMIC_RELEASE);
  rglUpdateStatus();
}

void rglRomClosed() {
  rglEntryGuard entry;
  if (rdpThreaded) {
    // The close is carried out now and waited for: a fullscreen display, the hidden
    // cursor and status bar must not outlast the game until the host's next call.
    if (rdpThread)
      rdpRunOnRenderThread(rdpCloseCall, nullptr);
    else
      __atomic_store_n(&rglNextStatus, RGL_STATUS_CLOSED, __ATOMIC_RELEASE);
    return;
  }
  rglCloseScreen();
  rglStatus = RGL_STATUS_CLOSED;
  rglNextStatus = RGL_STATUS_CLOSED;
}

void rglProcessRDPList() {
  rglEntryGuard entry;
  if (rdpThreaded) rdpCreateThread();
  if (rdpThreaded) {
    rdpPostCommand();
  } else {
    rglRunCommands(0);
    rglAfterCommands();
  }
}

void rglUpdateScreen() {
  rglEntryGuard entry;
  if (rdpThreaded) {
    rdpPostVerticalInterrupt();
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

void rglFBRead(uint32_t address) {
  rglEntryGuard entry;
  if (!__atomic_load_n(&rglSettings.fb_info, __ATOMIC_RELAXED) || rdpAsync()) return;
  // The write-back draws, so it runs where the OpenGL context is current.
  uint32_t a = address & RDRAM_MASK;
  rdpRunOnRenderThread(rdpFramebufferReadCall, &a);
}

void rglFBWrite(uint32_t address, uint32_t bytes) {
  rglEntryGuard entry;
  if (!__atomic_load_n(&rglSettings.fb_info, __ATOMIC_RELAXED) || rdpAsync()) return;
  // The chunks drawn before the host's write are drawn first, so this runs where the
  // OpenGL context is current.
  uint32_t args[2] = {address & RDRAM_MASK, bytes};
  rdpRunOnRenderThread(rdpFramebufferWriteCall, args);
}

// An FBWList entry's size is the bytes the host stored, a doubleword at most.
#define RGL_FB_WRITE_MAX_BYTES 8
// The most writes of a list handed over at once.
#define RGL_FB_WRITE_LIST_PIECE 0x10000u
static void rdpFramebufferWriteListCall(void* arg) {
  const std::vector<rglFbWrite_t>* w = (const std::vector<rglFbWrite_t>*)arg;
  rglFramebufferWriteList(w->data(), (int)w->size());
}

void rglFBWList(const FrameBufferModifyEntry* list, uint32_t count) {
  rglEntryGuard entry;
  if (!list || !__atomic_load_n(&rglSettings.fb_info, __ATOMIC_RELAXED) || rdpAsync()) return;
  // The list at once (in pieces of a bounded size): the host made every write in it
  // before the call, and none may be written back over.
  std::vector<rglFbWrite_t> writes;
  for (uint32_t i = 0; i < count;) {
    writes.clear();
    for (; i < count && writes.size() < RGL_FB_WRITE_LIST_PIECE; i++) {
      uint32_t bytes = list[i].size;
      if (bytes < 1) bytes = 1;
      if (bytes > RGL_FB_WRITE_MAX_BYTES) bytes = RGL_FB_WRITE_MAX_BYTES;
      writes.push_back({list[i].addr & RDRAM_MASK, bytes});
    }
    rdpRunOnRenderThread(rdpFramebufferWriteListCall, &writes);
  }
}

void rglFBGetFrameBufferInfo(FrameBufferInfo* info) {
  rglEntryGuard entry;
  if (!__atomic_load_n(&rglSettings.fb_info, __ATOMIC_RELAXED)) return;
  // Tools that record what every call left (the replay's digests) let the worker finish
  // first; hosts never ask for that.
  if (rdpFbInfoWaits && rdpThreaded) rdpRunOnRenderThread(rdpIdle, nullptr);
  // The list the render thread published last, read on the host's thread in every mode:
  // with async, waiting for the worker would cost the host the whole queue for an answer
  // no fresher than this one.
  rdpFramebufferInfo(info);
}
