// The host's framebuffer calls: reading a framebuffer back into RDRAM, a write by the
// host over one, and the list of framebuffers published for the host's thread.
#include <atomic>
#include <thread>

#include "renderer/rgl.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- host calls

// The host's calls come between command lists, when every command so far has run: the
// chunks still pending, the one being filled included, are drawn first, and the next
// primitive starts a chunk of its own so that nothing joins a chunk already drawn.
static void rglDrawPendingForHost() {
  if (nbChunks <= renderedChunks) return;
  rglRenderChunks(nbChunks);
  rglChanged |= RDP_BITS_MISC;
}

void rglFramebufferRead(uint32_t address) {
  uint32_t a = address & RDRAM_MASK;
  rglDrawPendingForHost();
  rglRenderBuffer_t* b = rglWalkRenderBuffers(RGL_WALK_FROM_FRONT, [a](rglRenderBuffer_t* r) {
    return r->address <= a && a < rglScissorEndAddress(r);
  });
  if (b) rglFramebuffer2Rdram(*b);
}

void rglFramebufferWrite(uint32_t address, uint32_t bytes) {
  uint32_t a = address & RDRAM_MASK;
  // The end of the write in 64 bits: a huge count must not wrap round into a buffer.
  uint64_t end = (uint64_t)a + bytes;
  // What the RDP drew before the host wrote must not be written back over it later.
  rglDrawPendingForHost();
  // Those buffers hold an older picture than RDRAM now.
  rglNoteHostWrite(a, end);
}

void rglFramebufferWriteList(const rglFbWrite_t* writes, int count) {
  for (int i = 0; i < count; i++) rglFramebufferWrite(writes[i].address, writes[i].bytes);
}

// The host may ask for the list of framebuffers on its own thread while the worker
// changes the list. The render thread publishes the six entries after every change under
// a sequence counter (odd while it writes); the host's thread copies them and tries
// again if the counter moved. The render path only stores 25 words per change.
static std::atomic<uint32_t> fbInfoSequence;
static std::atomic<uint32_t> fbInfoWords[RGL_FB_INFO_BUFFERS * 4];

void rglPublishFramebufferInfo() {
  uint32_t sequence = fbInfoSequence.load(std::memory_order_relaxed);
  fbInfoSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  rglRenderBuffer_t* b = rBufferHead.next;
  for (int k = 0; k < RGL_FB_INFO_BUFFERS; k++) {
    uint32_t entry[4] = {0, 0, 4, 4};
    if (b != RGL_RB_LIST_HEAD) {
      entry[0] = b->address;
      // Bytes a pixel: the plugin interface knows 16-bit and 32-bit framebuffers only.
      entry[1] = b->size == RDP_PIXEL_SIZE_32BIT ? 4 : 2;
      entry[2] = (uint32_t)b->imageWidth;
      entry[3] = (uint32_t)b->imageHeight;
      b = b->next;
    }
    for (int f = 0; f < 4; f++) fbInfoWords[k * 4 + f].store(entry[f], std::memory_order_relaxed);
  }
  fbInfoSequence.store(sequence + 2, std::memory_order_release);
}

void rglFramebufferInfo(rglFbInfo_t* info) {
  if (!info) return;
  uint32_t words[RGL_FB_INFO_BUFFERS * 4];
  if (!fbInfoSequence.load(std::memory_order_acquire)) {
    // Nothing published yet: no render buffer exists.
    for (int k = 0; k < RGL_FB_INFO_BUFFERS; k++) info[k] = {0, 0, 4, 4};
    return;
  }
  for (;;) {
    uint32_t before = fbInfoSequence.load(std::memory_order_acquire);
    if (!(before & 1)) {
      for (int i = 0; i < RGL_FB_INFO_BUFFERS * 4; i++)
        words[i] = fbInfoWords[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (fbInfoSequence.load(std::memory_order_relaxed) == before) break;
    }
    std::this_thread::yield();
  }
  for (int k = 0; k < RGL_FB_INFO_BUFFERS; k++) {
    info[k].addr = words[k * 4];
    info[k].size = words[k * 4 + 1];
    info[k].width = words[k * 4 + 2];
    info[k].height = words[k * 4 + 3];
  }
}
