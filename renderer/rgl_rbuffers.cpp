// Render buffers, framebuffer object preparation and write-back into RDRAM.
//
// Every colour or depth image the RDP draws into gets a render buffer: a framebuffer
// object with a colour texture holding the image's picture at screen resolution. The
// buffers sit in a fixed table and in a circular list in most-recently-selected order;
// depth values live in depth textures shared by the buffers of one depth image and one
// texture size.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "log/log.h"
#include "plugin/rgl_settings.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- tables

// All render buffers, in creation order. When the table is full, a new image takes over
// the least recently selected buffer that nothing pending refers to (see
// rglReuseRenderBuffer); if every buffer is in use this frame, the image is drawn into
// an existing buffer and one line goes to standard error.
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

// Whether the "all render buffers in use" line has been printed since the last clear,
// and which write-back problems have been (RGL_WB_REPORT_*).
static int rBufferFullReported;
static int rglWriteBackReported;

static void rglPublishFramebufferInfo();
static void rglDeleteWriteBackTarget(int gl);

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
static rglRenderBuffer_t* rglReuseRenderBuffer() {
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
    if (referenced[b - rBuffers] || !rglBoxEmpty(b->scissorBounds) || b->chunkEnd > renderedChunks)
      return false;
    if (!(b->flags & RGL_RB_DIRTY)) return true;
    if (!dirty) dirty = b;
    return false;
  });
  return clean ? clean : dirty;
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

rglRenderBuffer_t* rglSelectRenderBuffer(uint32_t address, int width, int size, int format) {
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
    if (!buffer) {
      // Every buffer is drawn into this frame: draw into the least recently selected one
      // that is neither current image, so no pointer to a pending buffer goes stale.
      buffer = rglWalkRenderBuffers(RGL_WALK_FROM_BACK, [](rglRenderBuffer_t* b) {
        return b != curRBuffer && b != curZBuffer;
      });
      if (!buffer) buffer = rBufferHead.prev;
      if (!rBufferFullReported) {
        brLog(BR_LOG_WARNING,
              "brindor: all %d render buffers in use; image 0x%06x (width %d) drawn into "
              "the buffer of 0x%06x\n",
              RGL_MAX_RBUFFERS, address, width, buffer->address);
        rBufferFullReported = 1;
      }
      return buffer;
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
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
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
    if (gl) glDeleteTextures(1, &buffer.colorTexture);
    buffer.colorTexture = 0;
  }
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

// ---------------------------------------------------------------- framebuffer objects

// Pictures of at most this many RDP pixels either way are drawn at 4x; larger ones at
// the window's scale.
#define RGL_SMALL_PICTURE 128
#define RGL_SMALL_PICTURE_SCALE 4
// Frames a changed size must last before the texture is made anew.
#define RGL_RESIZE_FRAMES 4

static int rglClampSize(int n, int max) { return n < 1 ? 1 : n > max ? max : n; }

// The copy quad: four (s, t; x, y) vertices of one strip, positions 0..1 covering the
// viewport.
static void rglDrawQuad(float s0, float t0, float s1, float t1, const float* xy) {
  const float st[4][2] = {{s1, t0}, {s0, t0}, {s1, t1}, {s0, t1}};
  glBegin(GL_TRIANGLE_STRIP);
  for (int i = 0; i < 4; i++) {
    glTexCoord2f(st[i][0], st[i][1]);
    glVertex2f(xy[2 * i], xy[2 * i + 1]);
  }
  glEnd();
}
static const float rglUnitQuad[8] = {1, 0, 0, 0, 1, 1, 0, 1};

void rglPrepareFramebuffer(rglRenderBuffer_t& buffer) {
  if (rglBoxEmpty(buffer.scissorBounds)) return;
  if (!rglHasContext()) return;

  int oldImageWidth = buffer.imageWidth, oldImageHeight = buffer.imageHeight;
  int oldFboWidth = buffer.fboWidth, oldFboHeight = buffer.fboHeight;
  int oldTexWidth = buffer.texWidth, oldTexHeight = buffer.texHeight;

  buffer.flags &= ~RGL_RB_HIDDEN;

  int maxY = buffer.scissorBounds.yl >> 2;
  buffer.imageWidth = buffer.width > 0 ? buffer.width : 1;
  buffer.imageHeight = maxY ? maxY : 1;
  buffer.endAddress = buffer.address + (uint32_t)(maxY + 1) * (uint32_t)buffer.lineBytes;

  if (rglSettings.lowres) {
    buffer.fboWidth = buffer.imageWidth;
    buffer.fboHeight = buffer.imageHeight;
  } else if (buffer.imageWidth > RGL_SMALL_PICTURE && buffer.imageHeight > RGL_SMALL_PICTURE) {
    // The emulated screen size is at least 1 (it only takes sizes above 200), but a
    // zero must not divide.
    int sw = rglScreenWidth > 0 ? rglScreenWidth : 1;
    int sh = rglScreenHeight > 0 ? rglScreenHeight : 1;
    buffer.fboWidth = buffer.imageWidth * rglSurface.width / sw;
    buffer.fboHeight = rglSurface.height * buffer.imageHeight / sh;
  } else {
    buffer.fboWidth = RGL_SMALL_PICTURE_SCALE * buffer.imageWidth;
    buffer.fboHeight = RGL_SMALL_PICTURE_SCALE * buffer.imageHeight;
  }
  // What OpenGL can allocate and draw into: a zero or huge window size must not make an
  // empty or impossible texture.
  GLint maxTex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  if (maxTex < 64) maxTex = 64;
  buffer.fboWidth = rglClampSize(buffer.fboWidth, maxTex);
  buffer.fboHeight = rglClampSize(buffer.fboHeight, maxTex);

  int wantWidth = buffer.fboWidth, wantHeight = buffer.fboHeight;
  if (rglSettings.no_npot_fbos) {
    wantWidth = rglNextPowerOfTwo(wantWidth);
    wantHeight = rglNextPowerOfTwo(wantHeight);
  }
  if (wantWidth == buffer.texWidth && wantHeight == buffer.texHeight)
    buffer.sizeFrame = rglFrameCounter;

  if (buffer.fbo && rglFrameCounter - buffer.sizeFrame <= RGL_RESIZE_FRAMES) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, buffer.fbo);
    if (buffer.imageWidth != oldImageWidth || buffer.imageHeight != oldImageHeight)
      rglPublishFramebufferInfo();
    return;
  }

  unsigned oldPicture = 0;
  if (buffer.fbo) {
    oldPicture = buffer.colorTexture;
    buffer.colorTexture = 0;
    rglEmptyBox(buffer.drawnBounds);
    buffer.depthBuffer = nullptr;
    buffer.nbDepthSections = 0;
    if (!oldPicture) {
      glDeleteFramebuffersEXT(1, &buffer.fbo);
      buffer.fbo = 0;
    }
  }
  buffer.texWidth = wantWidth;
  buffer.texHeight = wantHeight;
  // The allocated size is the wanted one from here on.
  buffer.sizeFrame = rglFrameCounter;
  if (!buffer.fbo) glGenFramebuffersEXT(1, &buffer.fbo);

  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, buffer.fbo);
  glGenTextures(1, &buffer.colorTexture);
  glBindTexture(GL_TEXTURE_2D, buffer.colorTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, buffer.texWidth, buffer.texHeight, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                            buffer.colorTexture, 0);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 0);

  // The clear and the copy cover the whole texture whatever chunk drawing left enabled;
  // its state comes back afterwards.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_VIEWPORT_BIT |
               GL_TEXTURE_BIT | GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

  // The scale of the old picture: RDP pixels per texture coordinate unit. An old picture
  // one pixel wide or high has no span to scale by; it starts black instead.
  float sx = 0, sy = 0;
  if (oldPicture && oldFboWidth > 0 && oldFboHeight > 0) {
    sx = (float)(oldImageWidth - 1) * oldTexWidth / oldFboWidth;
    sy = (float)(oldImageHeight - 1) * oldTexHeight / oldFboHeight;
  }
  if (sx > 0 && sy > 0) {
    glViewport(0, 0, buffer.fboWidth, buffer.fboHeight);
    glDisable(GL_DEPTH_TEST);
    glColor4ub(255, 255, 255, 255);
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, oldPicture);
    glEnable(GL_TEXTURE_2D);
    rglUseShader(rglCopyShader);
    rglDrawQuad(0, 0, (buffer.imageWidth - 1) / sx, (buffer.imageHeight - 1) / sy, rglUnitQuad);
  } else {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glPopAttrib();
  if (oldPicture) glDeleteTextures(1, &oldPicture);
  rglPublishFramebufferInfo();
}

// ---------------------------------------------------------------- write-back

// The window's visual has no alpha bits, so a picture redrawn into its back buffer loses
// the coverage bit of every 16-bit pixel. Write-back redraws into a target of its own
// instead: an RGBA texture and a depth renderbuffer the size of a read-back piece, made
// at the first write-back and released with the render buffers.
static unsigned wbFbo, wbColor, wbDepth;
static int wbWidth, wbHeight;

static void rglDeleteWriteBackTarget(int gl) {
  if (gl && wbFbo) glDeleteFramebuffersEXT(1, &wbFbo);
  if (gl && wbColor) glDeleteTextures(1, &wbColor);
  if (gl && wbDepth) glDeleteRenderbuffersEXT(1, &wbDepth);
  wbFbo = wbColor = wbDepth = 0;
  wbWidth = wbHeight = 0;
}

// Binds the write-back target, at least w x h; 0 when it cannot be made complete.
static int rglBindWriteBackTarget(int w, int h) {
  if (wbFbo && wbWidth >= w && wbHeight >= h) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, wbFbo);
    return 1;
  }
  rglDeleteWriteBackTarget(1);
  glGenFramebuffersEXT(1, &wbFbo);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, wbFbo);
  glGenTextures(1, &wbColor);
  glBindTexture(GL_TEXTURE_2D, wbColor);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, wbColor,
                            0);
  glGenRenderbuffersEXT(1, &wbDepth);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, wbDepth);
  glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, w, h);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                               wbDepth);
  wbWidth = w;
  wbHeight = h;
  if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    rglDeleteWriteBackTarget(1);
    return 0;
  }
  return 1;
}

// exptable[i]: consecutive 1 bits of i from bit 6 down, at most 7; bit 7 is not looked
// at. Built at the first depth write-back (built once its last entry is non-zero).
static uint8_t exptable[256];

static void rglBuildExpTable() {
  for (int i = 0; i < 256; i++) {
    int e = 0;
    while (e < 7 && (i & (0x40 >> e))) e++;
    exptable[i] = (uint8_t)e;
  }
}

// The RDP's compressed depth: 3-bit exponent, 11-bit mantissa, two zero bits.
static uint16_t rglCompressDepth(float d) {
  if (!(d > 0)) d = 0;  // also a NaN
  if (d > 1) d = 1;
  uint32_t v = (uint32_t)(d * 262143.0f);
  int e = exptable[(v >> 10) & 0xFF];
  uint32_t m = e <= 6 ? (v >> (6 - e)) & 0x7FF : v & 0x7FF;
  return (uint16_t)(e << 13 | m << 2);
}

// RGBA 5-5-5-1 from 8-bit channels.
static inline uint16_t rglPack5551(const uint8_t* p) {
  return (uint16_t)((p[0] >> 3) << 11 | (p[1] >> 3) << 6 | (p[2] >> 3) << 1 | (p[3] >> 7));
}

// Write-back problems are reported once each between two screen opens, so a game that
// keeps asking does not flood standard error.
#define RGL_WB_REPORT_RDRAM 0x1
#define RGL_WB_REPORT_WINDOW 0x2
#define RGL_WB_REPORT_DEPTH 0x4

static void rglWriteBackReport(int what, const char* format, uint32_t address) {
  if (rglWriteBackReported & what) return;
  rglWriteBackReported |= what;
  brLog(BR_LOG_WARNING, format, address);
}

void rglFramebuffer2Rdram(rglRenderBuffer_t& buffer) {
  if (!rglHasContext() || !gfx.RDRAM) return;

  if (!rglBoxEmpty(buffer.scissorBounds) && buffer.chunkEnd > renderedChunks)
    rglRenderChunks(buffer.chunkEnd);
  if (!(buffer.flags & RGL_RB_DIRTY)) return;

  int x0 = buffer.drawnBounds.xh, y0 = buffer.drawnBounds.yh;
  int w = buffer.drawnBounds.xl - x0;
  if (w > buffer.width) w = buffer.width;
  int h = buffer.drawnBounds.yl - y0;
  if (w <= 0 || h <= 0) return;

  int depth = (buffer.flags & RGL_RB_DEPTH) != 0;
  int bytesPerPixel = depth                                 ? 2
                      : buffer.size == RDP_PIXEL_SIZE_16BIT ? 2
                      : buffer.size == RDP_PIXEL_SIZE_8BIT  ? 1
                                                            : 0;
  // Depth reaches the window only through the depth copy program.
  if (depth && (!buffer.depthBuffer || !buffer.depthBuffer->depthTexture || !rglCopyDepthShader)) {
    rglWriteBackReport(
        RGL_WB_REPORT_DEPTH,
        "brindor: depth image 0x%06x has no depth texture or copy program; not written back\n",
        buffer.address);
    return;
  }

  // Only pixels of the picture as last prepared exist in the texture; a pixel past the
  // line's width would land in the next line.
  if (x0 + w > buffer.imageWidth) w = buffer.imageWidth - x0;
  if (y0 + h > buffer.imageHeight) h = buffer.imageHeight - y0;

  // The picture is redrawn at one pixel per RDP pixel into the write-back target and
  // read back in pieces no larger than the picture area and the staging buffer.
  int pieceWidth = rglSurface.width, pieceHeight = rglSurface.height;
  if (pieceWidth > 0 && pieceWidth * 4 > RGL_TMP_TEX_BYTES) pieceWidth = RGL_TMP_TEX_BYTES / 4;
  if (pieceWidth > 0 && pieceHeight > RGL_TMP_TEX_BYTES / 4 / pieceWidth)
    pieceHeight = RGL_TMP_TEX_BYTES / 4 / pieceWidth;
  if (bytesPerPixel && w > 0 && h > 0 && (pieceWidth <= 0 || pieceHeight <= 0)) {
    rglWriteBackReport(RGL_WB_REPORT_WINDOW,
                       "brindor: no window to read image 0x%06x back through; not written "
                       "back\n",
                       buffer.address);
    return;
  }

  if (bytesPerPixel && w > 0 && h > 0) {
    if (depth && !exptable[255]) rglBuildExpTable();
    float sMax = buffer.texWidth ? (float)buffer.fboWidth / buffer.texWidth : 0;
    float tMax = buffer.texHeight ? (float)buffer.fboHeight / buffer.texHeight : 0;

    // Draw and read buffers are saved and restored for the framebuffer bound at the push
    // and the pop: the window's at both, whatever chunk drawing left bound.
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    if (rglBindWriteBackTarget(pieceWidth, pieceHeight)) {
      glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
      glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    } else {
      // Without a target of its own the picture goes through the window, alpha lost.
      glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
      glDrawBuffer(GL_BACK);
      glReadBuffer(GL_BACK);
    }
    glDisable(GL_SCISSOR_TEST);
    glScissor(0, 0, buffer.imageWidth + 1, buffer.imageHeight + 1);
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    if (depth) {
      glBindTexture(GL_TEXTURE_2D, buffer.depthBuffer->depthTexture);
      rglUseShader(rglCopyDepthShader);
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_ALWAYS);
      glDepthMask(GL_TRUE);
      glDisable(GL_POLYGON_OFFSET_FILL);
    } else {
      glBindTexture(GL_TEXTURE_2D, buffer.colorTexture);
      rglUseShader(rglCopyShader);
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_BLEND);
      glColor4ub(255, 255, 255, 255);
    }

    const uint64_t rdramEnd = RDRAM_SIZE;
    int outside = 0;
    for (int py = y0; py < y0 + h; py += pieceHeight) {
      int ph = y0 + h - py < pieceHeight ? y0 + h - py : pieceHeight;
      for (int px = x0; px < x0 + w; px += pieceWidth) {
        int pw = x0 + w - px < pieceWidth ? x0 + w - px : pieceWidth;
        // RDP pixel (px, py) lands on window pixel (0, 0); line 0 is on row 0.
        glViewport(-px, -py, buffer.imageWidth, buffer.imageHeight);
        rglDrawQuad(0, 0, sMax, tMax, rglUnitQuad);
        if (depth)
          glReadPixels(0, 0, pw, ph, GL_DEPTH_COMPONENT, GL_FLOAT, rglTmpTex);
        else
          glReadPixels(0, 0, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE, rglTmpTex);

        for (int j = 0; j < ph; j++) {
          uint64_t line = (uint64_t)buffer.address + (uint64_t)(py + j) * buffer.lineBytes;
          for (int i = 0; i < pw; i++) {
            uint64_t a = line + (uint64_t)(px + i) * bytesPerPixel;
            if (a + bytesPerPixel > rdramEnd) {
              outside = 1;
              continue;
            }
            const uint8_t* p = rglTmpTex + ((size_t)j * pw + i) * 4;
            if (depth) {
              float d;
              memcpy(&d, p, sizeof(d));
              // The identity projection puts depth z (0..1) at window depth (z + 1) / 2;
              // the depth image holds z itself.
              rdpSetRdram16((uint32_t)a, rglCompressDepth(2 * d - 1));
            } else if (bytesPerPixel == 2) {
              rdpSetRdram16((uint32_t)a, rglPack5551(p));
            } else {
              rdpSetRdram8((uint32_t)a, p[0]);
            }
          }
        }
      }
    }
    glPopClientAttrib();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glPopAttrib();
    if (outside)
      rglWriteBackReport(RGL_WB_REPORT_RDRAM,
                         "brindor: image 0x%06x reaches past the end of RDRAM; the pixels "
                         "there are not written back\n",
                         buffer.address);
  }

  rglEmptyBox(buffer.drawnBounds);
  buffer.flags &= ~RGL_RB_DIRTY;
}

// ---------------------------------------------------------------- host calls

// The host's calls come between command lists, when every command so far has run: the
// chunks still pending, the one being filled included, are drawn first, and the next
// primitive starts a chunk of its own so that nothing joins a chunk already drawn.
static void rglDrawPendingForHost() {
  if (nbChunks <= renderedChunks) return;
  rglRenderChunks(nbChunks);
  rdpChanged |= RDP_BITS_MISC;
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
  rglWalkRenderBuffers(RGL_WALK_FROM_FRONT, [a, end](rglRenderBuffer_t* b) {
    if (b->address <= a && end <= rglScissorEndAddress(b)) {
      b->flags &= ~RGL_RB_DIRTY;
      rglEmptyBox(b->drawnBounds);
    }
    return false;
  });
}

// The host may ask for the list of framebuffers on its own thread while the worker
// changes the list. The render thread publishes the six entries after every change under
// a sequence counter (odd while it writes); the host's thread copies them and tries
// again if the counter moved. The render path only stores 25 words per change.
static std::atomic<uint32_t> fbInfoSequence;
static std::atomic<uint32_t> fbInfoWords[RGL_FB_INFO_ENTRIES * 4];

static void rglPublishFramebufferInfo() {
  uint32_t sequence = fbInfoSequence.load(std::memory_order_relaxed);
  fbInfoSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  rglRenderBuffer_t* b = rBufferHead.next;
  for (int k = 0; k < RGL_FB_INFO_ENTRIES; k++) {
    uint32_t entry[4] = {0, 0, 4, 4};
    if (b != RGL_RB_LIST_HEAD) {
      entry[0] = b->address;
      entry[1] = 2;
      entry[2] = (uint32_t)b->imageWidth;
      entry[3] = (uint32_t)b->imageHeight;
      b = b->next;
    }
    for (int f = 0; f < 4; f++) fbInfoWords[k * 4 + f].store(entry[f], std::memory_order_relaxed);
  }
  fbInfoSequence.store(sequence + 2, std::memory_order_release);
}

void rglFramebufferInfo(FrameBufferInfo* info) {
  if (!info) return;
  uint32_t words[RGL_FB_INFO_ENTRIES * 4];
  if (!fbInfoSequence.load(std::memory_order_acquire)) {
    // Nothing published yet: no render buffer exists.
    for (int k = 0; k < RGL_FB_INFO_ENTRIES; k++) info[k] = {0, 0, 4, 4};
    return;
  }
  for (;;) {
    uint32_t before = fbInfoSequence.load(std::memory_order_acquire);
    if (!(before & 1)) {
      for (int i = 0; i < RGL_FB_INFO_ENTRIES * 4; i++)
        words[i] = fbInfoWords[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (fbInfoSequence.load(std::memory_order_relaxed) == before) break;
    }
    std::this_thread::yield();
  }
  for (int k = 0; k < RGL_FB_INFO_ENTRIES; k++) {
    info[k].addr = words[k * 4];
    info[k].size = words[k * 4 + 1];
    info[k].width = words[k * 4 + 2];
    info[k].height = words[k * 4 + 3];
  }
}
