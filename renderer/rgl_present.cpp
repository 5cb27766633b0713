// Presentation: when the VI shows a new origin, the frame's chunks are drawn, every render
// buffer the VI's picture overlaps is copied into the window and the window is swapped.
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- presentation state

rglOptions_t rglOptions = {0, 0, 1, 0};
rglViRegisters_t rglVi;

uint32_t old_vi_origin;
int rglFrameCounter;
int rglScreenWidth = 320, rglScreenHeight = 240;

// The VI's scale registers are 2.10 fixed point.
#define RGL_VI_SCALE_MASK 0xFFF
#define RGL_VI_SCALE_ONE 1024.0f
// VI_WIDTH_REG up to this value: the VI fetches every line twice (non-interlaced
// output at half the line rate), so the vertical scale covers half the lines.
#define RGL_VI_MAX_SINGLE_WIDTH 0x3FF
// The largest horizontal end taken from the line length: the scale is below 4, so the
// visible width, scale times range, stays an int whatever the width register holds.
#define RGL_VI_MAX_H_END (1 << 28)
// VI_STATUS_REG bits 1..0: the type of pixel the VI fetches; 3 is RGBA 8888, 2 (and the
// reserved 1) RGBA 5-5-5-1.
#define RGL_VI_TYPE_MASK 3
#define RGL_VI_TYPE_32BIT 3

// ---------------------------------------------------------------- presentation

void rglFullSync() {
  if (rglOptions.force_swap) old_vi_origin = 0xFFFFFFFF;
}

// Draws the frame's chunks, shows what the VI shows and swaps; the next frame starts.
static void rglPresent() {
  if (rglCanDraw()) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    rglRenderChunks(nbChunks);
    // A face that shows the picture at its host's vertical interrupts draws it into the
    // window then, and swaps it in: the vertical interrupt does not wait for the frame's
    // rasterisation to end.
    const rglShownPicture_t* picture = rglDisplayFramebuffers(!rglShowing);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    rglUseShader(nullptr);
    glDrawBuffer(GL_BACK);
    if (rglShowing) {
      rglKeepShown(picture);
      // What the frame's last chunks drew goes to the rasteriser meanwhile.
      glFlush();
    } else if (rglSurface.swap)
      rglSurface.swap();
    rglFrameCounter++;
  }

  // The next frame's scissor bounds start empty, and so do its chunks.
  for (int i = 0; i < rglRBuffersInUse(); i++) {
    rglEmptyBox(rBuffers[i].scissorBounds);
    rBuffers[i].flags &= ~RGL_RB_UNSHOWN;
  }
  rglRestartChunks();
}

// Set when the last frame check presented a new origin: the picture is as fresh as RDRAM,
// and a still-picture check right after it has nothing to look for.
static int rglJustFlipped;

void rglUpdate() {
  rglJustFlipped = 0;
  if (!rglVi.originGiven) return;
  uint32_t origin = rglVi.origin;
  if (origin == old_vi_origin) return;
  old_vi_origin = origin;
  rglPresent();
  rglJustFlipped = 1;
}

// The end of the RDRAM a buffer's picture covers, by what was drawn or what the scissor
// allows this frame, whichever reaches further.
static uint32_t rglCoveredEnd(const rglRenderBuffer_t& b) {
  uint32_t end = b.endAddress;
  if (!rglBoxEmpty(b.scissorBounds) && rglScissorEnd(b) > end) end = rglScissorEnd(b);
  return end;
}

void rglUpdateStill() {
  if (!rglVi.originGiven || rglVi.origin != old_vi_origin) return;
  uint32_t origin = rglVi.origin;
  // A program that draws into the buffer the VI already shows, and never flips, sees its
  // picture at the next scan-out. A double-buffered one draws elsewhere meanwhile. A
  // picture the host changes in RDRAM is seen likewise (one checksum tells), unless the
  // frame check of this vertical interrupt has just presented it.
  if (rglWalkRenderBuffers(RGL_WALK_FROM_FRONT,
                           [origin](rglRenderBuffer_t* b) {
                             return (b->flags & RGL_RB_UNSHOWN) && !(b->flags & RGL_RB_DEPTH) &&
                                    b->address <= origin && origin < rglCoveredEnd(*b);
                           }) ||
      (!rglJustFlipped && rglShownPictureChanged(origin)))
    rglPresent();
}

// The area (x, y, w, h) of the framebuffer object `fbo` (0: the window's back buffer)
// with nothing clipped away.
static void rglShownViewport(unsigned fbo, int x, int y, int w, int h) {
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
  glDrawBuffer(fbo ? GL_COLOR_ATTACHMENT0_EXT : GL_BACK);
  glViewport(x, y, w, h);
  glDisable(GL_SCISSOR_TEST);
  glScissor(x, y, w, h);
}

// Where the VI's picture lies: its origin, the bytes of a line it fetches, the bytes of a
// pixel, its size in RDP pixels, and the field shown.
struct rglViPicture_t {
  uint32_t origin;
  uint32_t line;
  uint32_t pixelBytes;
  int w, h;
  int field;
};

// The quad of a picture of imageWidth x imageHeight RDP pixels whose first pixel is at
// RDRAM `address`, placed where the VI shows that address, from the part [0, sMax] x
// [0, tMax] of `texture` (line 0 at t = 0).
static void rglPlacePicture(rglShownPicture_t& picture, const rglViPicture_t& vi, uint32_t address,
                            int imageWidth, int imageHeight, unsigned texture, float sMax,
                            float tMax) {
  if (picture.nbQuads >= RGL_MAX_SHOWN_QUADS) return;
  int64_t d = (int32_t)(address - vi.origin);
  int64_t dy = d / (int64_t)vi.line;
  int64_t dx = (d % (int64_t)vi.line) / vi.pixelBytes;
  int w = vi.w, h = vi.h;
  float x0 = (float)dx / w;
  float y0 = (float)(h - imageHeight - dy - vi.field) / h;
  float xw = (float)(imageWidth - 1) / (w - 1);
  float yh = (float)(imageHeight - 1) / (h - 1);
  rglShownQuad_t& q = picture.quads[picture.nbQuads++];
  q.texture = texture;
  q.sMax = sMax;
  q.tMax = tMax;
  const float xy[8] = {x0 + xw, y0, x0, y0, x0 + xw, y0 + yh, x0, y0 + yh};
  for (int i = 0; i < 8; i++) q.xy[i] = xy[i];
}

// Whether the quad covers the whole area, every pixel's centre inside it.
static bool rglCoversArea(const rglShownQuad_t& q) {
  // Right, bottom; left, bottom; right, top; left, top.
  return q.xy[2] <= 0 && q.xy[0] >= 1 && q.xy[1] <= 0 && q.xy[5] >= 1;
}

void rglDrawShownPicture(const rglShownPicture_t& picture, unsigned fbo, int x, int y, int w,
                         int h) {
  rglShownViewport(fbo, x, y, w, h);
  glClearColor(0, 0, 0, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // A picture over the whole area, drawn without blending, leaves nothing of the clear.
  bool covered = false;
  for (int i = 0; i < picture.nbQuads && !covered; i++) covered = rglCoversArea(picture.quads[i]);
  if (!covered) glClear(GL_COLOR_BUFFER_BIT);
  if (picture.nbQuads <= 0) return;
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glActiveTextureARB(GL_TEXTURE1_ARB);
  glDisable(GL_TEXTURE_2D);
  glActiveTextureARB(GL_TEXTURE0_ARB);
  glEnable(GL_TEXTURE_2D);
  rglUseShader(rglCopyShader);
  glColor4ub(255, 255, 255, 255);
  for (int i = 0; i < picture.nbQuads; i++) {
    const rglShownQuad_t& q = picture.quads[i];
    glBindTexture(GL_TEXTURE_2D, q.texture);
    rglDrawQuad(0, q.tMax, q.sMax, 0, q.xy);
  }
}

// Whether the ranges of `list` together cover [start, end).
static int rglCovered(uint32_t start, uint32_t end, rglRenderBuffer_t* const* list, int n) {
  uint32_t pos = start;
  // Each round moves past one more range, so n + 1 rounds settle it.
  for (int round = 0; round <= n && pos < end; round++) {
    uint32_t next = pos;
    for (int i = 0; i < n; i++)
      if (list[i]->address <= pos && pos < list[i]->endAddress && list[i]->endAddress > next)
        next = list[i]->endAddress;
    if (next == pos) return 0;
    pos = next;
  }
  return pos >= end;
}

const rglShownPicture_t* rglDisplayFramebuffers(int intoWindow) {
  static int oldw, oldh;
  if (!rglCanDraw()) return nullptr;
  // Until RDRAM is shown again, a still picture is checked against the buffers.
  rglNoteNoRdramShown();
  if (!rglVi.allGiven) return nullptr;

  // Blank display.
  if ((rglVi.status & RGL_VI_TYPE_MASK) == 0) return nullptr;
  uint32_t xs = rglVi.xScale & RGL_VI_SCALE_MASK;
  uint32_t ys = rglVi.yScale & RGL_VI_SCALE_MASK;
  if (xs == 0 || ys == 0) return nullptr;
  float xScale = xs / RGL_VI_SCALE_ONE, yScale = ys / RGL_VI_SCALE_ONE;
  uint32_t viWidth = rglVi.width;

  int hMin = rglVi.hStart >> 16, hMax = rglVi.hStart & 0xFFFF;
  // Equal halves: the width of the picture comes from the line length (bounded, so a
  // garbage width register stays a representable number).
  if (hMin == hMax) {
    float hB = viWidth / xScale;
    hMax = hB < RGL_VI_MAX_H_END ? (int)hB : RGL_VI_MAX_H_END;
  }
  if (hMin > hMax) {
    int t = hMin;
    hMin = hMax;
    hMax = t;
  }
  int vMin = rglVi.vStart >> 16, vMax = rglVi.vStart & 0xFFFF;
  if (vMin > vMax) {
    int t = vMin;
    vMin = vMax;
    vMax = t;
  }
  if (viWidth <= RGL_VI_MAX_SINGLE_WIDTH) yScale /= 2;

  int w = (int)(float)(xScale * (hMax - hMin));
  int h = (int)(float)(yScale * (vMax - vMin));
  if (w == 0 || h == 0) return nullptr;

  // A size settles only when two presentations in a row agree on it.
  if (w > 200 && w == oldw) rglScreenWidth = w;
  if (h > 200 && h == oldh) rglScreenHeight = h;
  oldw = w;
  oldh = h;

  // Only render buffers of the VI's pixel size hold the picture it fetches.
  int viSize = (rglVi.status & RGL_VI_TYPE_MASK) == RGL_VI_TYPE_32BIT ? RDP_PIXEL_SIZE_32BIT
                                                                      : RDP_PIXEL_SIZE_16BIT;
  uint32_t pixelBytes = (uint32_t)rglPixelBytes(viSize);
  uint32_t origin = rglVi.origin;
  uint32_t line = viWidth * pixelBytes;
  uint32_t end = origin + line * (uint32_t)h;
  if (viWidth > RGL_VI_MAX_SINGLE_WIDTH) line /= 2;

  // A picture one pixel wide or high, or lines of no length, cannot be placed: the
  // scale of a buffer and its line offset divide by them. Show nothing, not even the
  // clear, as for a blank display.
  if (w <= 1 || h <= 1 || line == 0) return nullptr;

  rglViPicture_t vi = {origin, line, pixelBytes, w, h, (int)(rglVi.vCurrentLine & 1)};
  static rglShownPicture_t picture;
  picture.nbQuads = 0;

  // The buffers whose pictures are at least as new as the RDRAM they stand for.
  static rglRenderBuffer_t* shown[RGL_MAX_RBUFFERS];
  int nbShown = 0;
  rglWalkRenderBuffers(RGL_WALK_FROM_FRONT, [&](rglRenderBuffer_t* rb) {
    if (rb->flags & RGL_RB_HIDDEN) return false;
    if (!(rb->address < end && origin < rb->endAddress)) return false;
    if (rb->size != viSize || rb->format != RDP_FORMAT_RGBA) return false;
    // Never drawn into: there is no picture to show.
    if (!rb->colorTexture || rb->texWidth <= 0 || rb->texHeight <= 0) return false;
    if (rglBufferIsCurrent(*rb) && nbShown < RGL_MAX_RBUFFERS) shown[nbShown++] = rb;
    return false;
  });

  // What they leave of the VI's range shows RDRAM, as the VI fetches it.
  if (rglCovered(origin, end, shown, nbShown)) {
    rglNoteNoRdramShown();
  } else {
    int texWidth = 0, texHeight = 0;
    unsigned texture = rglUploadShownRdram(origin, (int)(line / pixelBytes), h, line, viSize,
                                           &texWidth, &texHeight);
    if (texture) rglPlacePicture(picture, vi, origin, texWidth, texHeight, texture, 1, 1);
  }
  for (int i = 0; i < nbShown; i++) {
    rglRenderBuffer_t* rb = shown[i];
    rglPlacePicture(picture, vi, rb->address, rb->imageWidth, rb->imageHeight, rb->colorTexture,
                    (float)rb->fboWidth / rb->texWidth, (float)rb->fboHeight / rb->texHeight);
  }
  if (intoWindow)
    rglDrawShownPicture(picture, 0, 0, rglSurface.pictureOffset, rglSurface.width,
                        rglSurface.height);
  return &picture;
}
