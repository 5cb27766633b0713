// The host's framebuffer calls: reading a framebuffer back into RDRAM, a write by the
// host over one, and the list of framebuffers published for the host's thread.
#include <atomic>
#include <thread>
#include <vector>

#include "renderer/rgl.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- host calls

// The host's calls come between command lists, when every command so far has run: the
// chunks still pending are drawn first (rglDrawPending).
void rglFramebufferRead(uint32_t address) {
  uint32_t a = address & RDRAM_MASK;
  rglDrawPending();
  rglRenderBuffer_t* b = rglWalkRenderBuffers(RGL_WALK_FROM_FRONT, [a](rglRenderBuffer_t* r) {
    return r->address <= a && a < rglScissorEndAddress(r);
  });
  if (b) rglFramebuffer2Rdram(*b);
}

void rglFramebufferWrite(uint32_t address, uint32_t bytes) {
  rglFbWrite_t write = {address, bytes};
  rglFramebufferWriteList(&write, 1);
}

// Writes larger than this are taken to replace what they cover: nothing is written back
// under them.
#define RGL_FB_WRITE_KEEP_MAX 0x10000

// A write's bytes [first, end); empty when it reaches past RDRAM or is too large to keep.
static void rglWriteRange(const rglFbWrite_t& w, uint32_t* first, uint32_t* end) {
  uint32_t a = w.address & RDRAM_MASK;
  uint64_t e = (uint64_t)a + w.bytes;
  *first = *end = 0;
  if (w.bytes == 0 || w.bytes > RGL_FB_WRITE_KEEP_MAX || e > RDRAM_SIZE) return;
  *first = a;
  *end = (uint32_t)e;
}

void rglFramebufferWriteList(const rglFbWrite_t* writes, int count) {
  if (!writes || count <= 0) return;
  rglDrawPending();

  // What the RDP drew into a buffer the host writes into, and nobody read back, is only
  // in the buffer: it is written back first, with the host's bytes kept, so that RDRAM
  // holds both as on the console and a picture shown from RDRAM has the RDP's drawing too.
  static std::vector<uint8_t> kept;
  kept.clear();
  if (rdpMemory.rdram) {
    for (int i = 0; i < count; i++) {
      uint32_t first, end;
      rglWriteRange(writes[i], &first, &end);
      for (uint32_t a = first; a < end; a++) kept.push_back(rdpRdram8(a));
    }
    for (int i = 0; i < count; i++) {
      uint32_t first, end;
      rglWriteRange(writes[i], &first, &end);
      if (first == end) continue;
      rglWalkRenderBuffers(RGL_WALK_FROM_FRONT, [&](rglRenderBuffer_t* b) {
        if ((b->flags & RGL_RB_DIRTY) && b->address <= first && end <= rglScissorEndAddress(b))
          rglFramebuffer2Rdram(*b);
        return false;
      });
    }
    size_t k = 0;
    for (int i = 0; i < count; i++) {
      uint32_t first, end;
      rglWriteRange(writes[i], &first, &end);
      for (uint32_t a = first; a < end && k < kept.size(); a++) rdpSetRdram8(a, kept[k++]);
    }
  }

  for (int i = 0; i < count; i++) {
    uint32_t a = writes[i].address & RDRAM_MASK;
    // The end of the write in 64 bits: a huge count must not wrap round into a buffer.
    uint64_t end = (uint64_t)a + writes[i].bytes;
    // Those buffers hold an older picture than RDRAM now; what they drew before is not
    // written back over the host's bytes later.
    rglNoteHostWrite(a, end);
  }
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
