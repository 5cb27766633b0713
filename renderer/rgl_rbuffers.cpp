// The render-buffer table: the render buffers, their list, and the depth textures.
//
// Every colour or depth image the RDP draws into gets a render buffer: a framebuffer
// object with a colour texture holding the image's picture at screen resolution. The
// buffers sit in a fixed table and in a circular list in most-recently-selected order;
// depth values live in depth textures shared by the buffers of one depth image and one
// texture size.
#include <string.h>

#include "log/log.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- tables

// All render buffers, in creation order. When the table is full, a new image takes over
// the least recently selected buffer that nothing pending refers to (see
// rglReuseRenderBuffer). If every buffer is in use this frame, an image the chunks draw
// into has what is pending drawn first and takes over a buffer that is then idle, its
// picture written back to RDRAM first (see rglRetireDrawnBuffer); without one, the
// image's drawing is dropped with one line on standard error. An image is never drawn
// into another image's buffer.
rglRenderBuffer_t rBuffers[RGL_MAX_RBUFFERS];
int nbRBuffers;
static rglRenderBufferHead_t rglEmptyListHead() {
  rglRenderBufferHead_t head{};
  head.next = head.prev = RGL_RB_LIST_HEAD;
  return head;
}
rglRenderBufferHead_t rBufferHead = rglEmptyListHead();
rglRenderBuffer_t* curRBuffer;
rglRenderBuffer_t* curZBuffer;

// All depth textures, in creation order. When the table is full, the oldest record that
// no render buffer has attached takes the new key; if all are attached, the oldest one
// is taken from the buffers that use it (they attach a depth texture again at their next
// drawing).
rglDepthBuffer_t zBuffers[RGL_MAX_ZBUFFERS];
int nbZBuffers;
// Creation stamps of the depth records, to find the oldest one.
static uint32_t zBufferStamps[RGL_MAX_ZBUFFERS];
static uint32_t zBufferClock;

// Whether the "all render buffers in use" line has been printed since the last clear.
static int rBufferFullReported;

// ---------------------------------------------------------------- the list

static void rglUnlink(rglRenderBuffer_t* buffer) {
  buffer->prev->next = buffer->next;
  buffer->next->prev = buffer->prev;
  buffer->next = buffer->prev = buffer;
}

static void rglInsertFront(rglRenderBuffer_t* buffer) {
  rglRenderBuffer_t* head = RGL_RB_LIST_HEAD;
  buffer->next = head->next;
  buffer->prev = head;
  head->next->prev = buffer;
  head->next = buffer;
}

void rglMoveToFront(rglRenderBuffer_t* buffer) {
  if (buffer < rBuffers || buffer >= rBuffers + nbRBuffers || rBufferHead.next == buffer) return;
  // A buffer not linked in yet is inserted.
  if (buffer->next && buffer->prev) rglUnlink(buffer);
  rglInsertFront(buffer);
  rglPublishFramebufferInfo();
}

// ---------------------------------------------------------------- render buffers

// The table is full: the least recently selected buffer that nothing will still draw
// into or read from (not the current colour or depth image, no scissor bounds grown this
// frame, no chunk not yet drawn aiming at it or sampling it, in no depth section), clean
// ones first so that pictures not yet written back are kept longest. Null when every
// buffer is in use.
static rglRenderBuffer_t* rglReuseRenderBuffer(int drawnThisFrame = 0) {
  static uint8_t referenced[RGL_MAX_RBUFFERS];
  memset(referenced, 0, sizeof(referenced));
  auto mark = [](const rglRenderBuffer_t* b) {
    if (b >= rBuffers && b < rBuffers + RGL_MAX_RBUFFERS) referenced[b - rBuffers] = 1;
  };
  mark(curRBuffer);
  mark(curZBuffer);
  int end = nbChunks < RGL_MAX_CHUNKS ? nbChunks : RGL_MAX_CHUNKS;
  for (int i = renderedChunks < 0 ? 0 : renderedChunks; i < end; i++) {
    const rglRenderChunk_t& c = chunks[i];
    mark(c.renderBuffer);
    for (int t = 0; t < 8; t++)
      if (c.flags & (1u << t)) mark(c.tiles[t].hiresBuffer);
  }
  for (int i = 0; i < nbRBuffers; i++) {
    const rglRenderBuffer_t& r = rBuffers[i];
    int n = r.nbDepthSections < RGL_MAX_DEPTH_SECTIONS ? r.nbDepthSections : RGL_MAX_DEPTH_SECTIONS;
    for (int k = 0; k < n; k++) mark(r.depthSections[k].buffer);
  }

  rglRenderBuffer_t* dirty = nullptr;
  rglRenderBuffer_t* clean = rglWalkRenderBuffers(RGL_WALK_FROM_BACK, [&](rglRenderBuffer_t* b) {
    if (referenced[b - rBuffers] || b->chunkEnd > renderedChunks) return false;
    if (!drawnThisFrame && !rglBoxEmpty(b->scissorBounds)) return false;
    if (!(b->flags & RGL_RB_DIRTY)) return true;
    if (!dirty) dirty = b;
    return false;
  });
  return clean ? clean : dirty;
}

// Every buffer is in use this frame: what is pending is drawn, so that the buffers only
// drawn into earlier in the frame are idle; the least recently selected of them has its
// picture written back to RDRAM, where the RDP would have left it, and is taken. Null
// when nothing could be drawn or every buffer is still referenced.
static rglRenderBuffer_t* rglRetireDrawnBuffer() {
  if (nbChunks > renderedChunks) rglRenderChunks(nbChunks);
  rglRenderBuffer_t* b = rglReuseRenderBuffer(1);
  if (b) rglFramebuffer2Rdram(*b);
  return b;
}

// A buffer fresh for a new key: no objects, empty boxes, nothing pending.
static void rglResetRenderBuffer(rglRenderBuffer_t* buffer) {
  rglRenderBuffer_t* next = buffer->next;
  rglRenderBuffer_t* prev = buffer->prev;
  memset((void*)buffer, 0, sizeof(*buffer));
  buffer->next = next;
  buffer->prev = prev;
  rglEmptyBox(buffer->scissorBounds);
  rglEmptyBox(buffer->drawnBounds);
}

static rglRenderBuffer_t* rglSelect(uint32_t address, int width, int size, int format,
                                    int mayDraw) {
  // The key is (address, width, size): the format of the first Set Color Image stays.
  for (int i = nbRBuffers - 1; i >= 0; i--) {
    rglRenderBuffer_t* b = &rBuffers[i];
    if (b->address == address && b->width == width && b->size == size) return b;
  }

  rglRenderBuffer_t* buffer;
  if (nbRBuffers < RGL_MAX_RBUFFERS) {
    buffer = &rBuffers[nbRBuffers++];
    buffer->next = buffer->prev = buffer;
  } else {
    buffer = rglReuseRenderBuffer();
    if (!buffer && mayDraw) buffer = rglRetireDrawnBuffer();
    if (!buffer) {
      if (!rBufferFullReported) {
        brLog(BR_LOG_WARNING,
              "brindor: all %d render buffers in use; the drawing of image 0x%06x (width %d) "
              "is dropped\n",
              RGL_MAX_RBUFFERS, address, width);
        rBufferFullReported = 1;
      }
      return nullptr;
    }
    rglDeleteRenderBuffer(*buffer);
    rglUnlink(buffer);
  }

  rglResetRenderBuffer(buffer);
  buffer->address = address;
  buffer->format = format;
  buffer->size = size;
  buffer->width = width;
  buffer->scissorBounds = rdpState.clip;
  buffer->lineBytes = (width << size) >> 1;
  buffer->flags = 0;
  rglInsertFront(buffer);
  rglPublishFramebufferInfo();
  return buffer;
}

rglRenderBuffer_t* rglSelectRenderBuffer(uint32_t address, int width, int size, int format) {
  return rglSelect(address, width, size, format, 0);
}

rglRenderBuffer_t* rglSelectImageBuffer(uint32_t address, int width, int size, int format) {
  return rglSelect(address, width, size, format, 1);
}

// The oldest depth record; with `unattached`, only among those no render buffer uses.
static rglDepthBuffer_t* rglOldestDepthBuffer(int unattached) {
  rglDepthBuffer_t* oldest = nullptr;
  for (int i = 0; i < nbZBuffers; i++) {
    rglDepthBuffer_t* z = &zBuffers[i];
    if (unattached) {
      int attached = 0;
      for (int j = 0; j < nbRBuffers && !attached; j++) attached = rBuffers[j].depthBuffer == z;
      if (attached) continue;
    }
    if (!oldest || zBufferStamps[i] < zBufferStamps[oldest - zBuffers]) oldest = z;
  }
  return oldest;
}

rglDepthBuffer_t* rglFindDepthBuffer(uint32_t address, int width, int height) {
  for (int i = 0; i < nbZBuffers; i++) {
    rglDepthBuffer_t* z = &zBuffers[i];
    if (z->address == address && z->width == width && z->height == height) return z;
  }

  rglDepthBuffer_t* z;
  if (nbZBuffers < RGL_MAX_ZBUFFERS) {
    z = &zBuffers[nbZBuffers++];
  } else {
    z = rglOldestDepthBuffer(1);
    if (!z) {
      z = rglOldestDepthBuffer(0);
      for (int j = 0; j < nbRBuffers; j++)
        if (rBuffers[j].depthBuffer == z) rBuffers[j].depthBuffer = nullptr;
    }
    if (z->depthTexture && rglHasContext()) glDeleteTextures(1, &z->depthTexture);
    z->depthTexture = 0;
  }
  zBufferStamps[z - zBuffers] = zBufferClock++;
  z->address = address;
  z->width = width;
  z->height = height;

  if (rglHasContext()) {
    glGenTextures(1, &z->depthTexture);
    glBindTexture(GL_TEXTURE_2D, z->depthTexture);
    // 24 bits asked for: left to choose, Mesa gives 16 bits for 16-bit data, too coarse
    // for the RDP's 18-bit depth that write-back compresses (0.25 would come back as
    // 0x2000 instead of 0x0FFC).
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT,
                 GL_UNSIGNED_SHORT, nullptr);
    rglSampleNearestClamped();
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  return z;
}

void rglDeleteRenderBuffer(rglRenderBuffer_t& buffer) {
  rglEmptyBox(buffer.drawnBounds);
  buffer.depthBuffer = nullptr;
  // Without a context the names belong to a context that is gone: forget them.
  int gl = rglHasContext();
  if (buffer.fbo) {
    if (gl) glDeleteFramebuffersEXT(1, &buffer.fbo);
    buffer.fbo = 0;
  }
  if (buffer.colorTexture) {
    if (gl) {
      rglShownTextureChanging(buffer.colorTexture);
      glDeleteTextures(1, &buffer.colorTexture);
    }
    buffer.colorTexture = 0;
  }
  rglReleaseBufferPicture(buffer, gl);
  buffer.nbDepthSections = 0;
}

void rglClearRenderBuffers() {
  for (int i = 0; i < nbRBuffers; i++) rglDeleteRenderBuffer(rBuffers[i]);
  int gl = rglHasContext();
  for (int i = 0; i < nbZBuffers; i++) {
    if (zBuffers[i].depthTexture && gl) glDeleteTextures(1, &zBuffers[i].depthTexture);
    zBuffers[i].depthTexture = 0;
  }
  for (int i = 0; i < RGL_MAX_RBUFFERS; i++) {
    rglEmptyBox(rBuffers[i].drawnBounds);
    rglEmptyBox(rBuffers[i].scissorBounds);
  }
  rglDeleteWriteBackTarget(gl);
  rBufferHead.next = rBufferHead.prev = RGL_RB_LIST_HEAD;
  nbRBuffers = 0;
  nbZBuffers = 0;
  curRBuffer = nullptr;
  curZBuffer = nullptr;
  rBufferFullReported = 0;
  rglWriteBackReported = 0;
  rglPublishFramebufferInfo();
}
