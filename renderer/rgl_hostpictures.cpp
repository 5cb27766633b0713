// Pictures the host left in RDRAM: programs draw some pictures with the CPU (video,
// decompressed backgrounds, menus), and the VI shows whatever RDRAM holds. A render buffer
// stands for its RDRAM only while it is newer: the host's FBWrite notices say when it
// wrote, and otherwise a checksum of the RDRAM under the buffer, taken when the buffer was
// last drawn or written back, tells. Where RDRAM is newer, presentation shows RDRAM's
// pixels, and a buffer drawn into again starts from them.
#include "log/log.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- checksum

// Eight independent lanes of multiply-add, so that the words are summed at the machine's
// multiply throughput rather than its latency; the product by an odd constant spreads
// every bit of a word over the higher ones and keeps the order of the words in the sum.
#define RGL_SUM_LANES 8
#define RGL_SUM_FACTOR 0x9E3779B1u

uint32_t rglRdramSum(uint32_t start, uint32_t end, int* nonZero) {
  if (nonZero) *nonZero = 0;
  if (!rdpMemory.rdram) return 0;
  start &= ~3u;
  if (end > RDRAM_SIZE) end = RDRAM_SIZE;
  if (start >= end) return 0;
  const uint32_t* words = (const uint32_t*)(rdpMemory.rdram + start);
  size_t n = (end - start) / 4;
  uint32_t lane[RGL_SUM_LANES] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t any = 0;
  size_t i = 0;
  for (; i + RGL_SUM_LANES <= n; i += RGL_SUM_LANES)
    for (int k = 0; k < RGL_SUM_LANES; k++) {
      lane[k] = (lane[k] + words[i + k]) * RGL_SUM_FACTOR;
      any |= words[i + k];
    }
  for (; i < n; i++) {
    lane[0] = (lane[0] + words[i]) * RGL_SUM_FACTOR;
    any |= words[i];
  }
  if (nonZero) *nonZero = any != 0;
  uint32_t sum = (uint32_t)n;
  for (int k = 0; k < RGL_SUM_LANES; k++) sum = (sum ^ lane[k]) * RGL_SUM_FACTOR;
  return sum;
}

// ---------------------------------------------------------------- uploads

// RDRAM's pixels as a texture of their own format: 16-bit pixels are RGBA 5-5-5-1 as
// OpenGL's UNSIGNED_SHORT_5_5_5_1 has them, 32-bit ones RGBA 8888 with red in bits 31..24.
// The size is bounded by the staging buffer and the largest texture. Returns 0 when
// nothing can be uploaded.
static int rglUploadRdram(unsigned* texture, uint32_t origin, int width, int rows, uint32_t stride,
                          int size, int* texWidth, int* texHeight) {
  if (!rdpMemory.rdram || width <= 0 || rows <= 0) return 0;
  if (size != RDP_PIXEL_SIZE_16BIT && size != RDP_PIXEL_SIZE_32BIT) return 0;
  int bytes = rglPixelBytes(size);
  GLint maxTex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  if (maxTex < 64) maxTex = 64;
  if (width > maxTex) width = maxTex;
  if (rows > maxTex) rows = maxTex;
  if ((int64_t)width * rows * bytes > RGL_TMP_TEX_BYTES) rows = RGL_TMP_TEX_BYTES / (width * bytes);
  if (rows <= 0) return 0;

  // Addresses wrap round RDRAM as the helpers' masks have them: nothing outside is read.
  if (size == RDP_PIXEL_SIZE_16BIT) {
    uint16_t* p = (uint16_t*)rglTmpTex;
    for (int y = 0; y < rows; y++) {
      uint32_t line = origin + (uint32_t)y * stride;
      for (int x = 0; x < width; x++) *p++ = rdpRdram16(line + 2 * (uint32_t)x);
    }
  } else {
    uint32_t* p = (uint32_t*)rglTmpTex;
    for (int y = 0; y < rows; y++) {
      uint32_t line = origin + (uint32_t)y * stride;
      for (int x = 0; x < width; x++) *p++ = rdpRdram32(line + 4 * (uint32_t)x);
    }
  }

  if (!*texture) glGenTextures(1, texture);
  glBindTexture(GL_TEXTURE_2D, *texture);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, rows, 0, GL_RGBA,
               size == RDP_PIXEL_SIZE_16BIT ? GL_UNSIGNED_SHORT_5_5_5_1 : GL_UNSIGNED_INT_8_8_8_8,
               rglTmpTex);
  glPopClientAttrib();
  rglSampleNearestClamped();
  glBindTexture(GL_TEXTURE_2D, 0);
  *texWidth = width;
  *texHeight = rows;
  return 1;
}

// ---------------------------------------------------------------- render buffers

// What the host wrote since the buffer was last drawn: RDRAM is newer. Nothing drawn so
// far may be written back over it.
static void rglMarkHostWrote(rglRenderBuffer_t& b) {
  b.flags |= RGL_RB_HOST_WROTE;
  b.flags &= ~RGL_RB_DIRTY;
  rglEmptyBox(b.drawnBounds);
}

// The end of a buffer's picture: its lines down to the scissor bounds of this frame, or
// to the picture as last prepared. The buffer's range (endAddress) holds one line more,
// which is often the first line of the image after it; what happens there is no change
// of this picture.
static uint32_t rglPictureEnd(const rglRenderBuffer_t& b) {
  int lines = rglBoxEmpty(b.scissorBounds) ? b.imageHeight : b.scissorBounds.yl >> 2;
  return b.address + (uint32_t)(lines > 1 ? lines : 1) * (uint32_t)b.lineBytes;
}

void rglNoteHostWrite(uint32_t start, uint64_t end) {
  rglWalkRenderBuffers(RGL_WALK_FROM_FRONT, [start, end](rglRenderBuffer_t* b) {
    if (!(b->address <= start && end <= rglScissorEndAddress(b))) return false;
    if (start < rglPictureEnd(*b)) {
      rglMarkHostWrote(*b);
    } else {
      // Nothing drawn is written back over the host's bytes either way.
      b->flags &= ~RGL_RB_DIRTY;
      rglEmptyBox(b->drawnBounds);
    }
    return false;
  });
}

// Depth images hold depth, 8-bit and 4-bit images no picture the VI could show: only
// 16-bit and 32-bit colour images start from RDRAM.
static int rglTakesHostPictures(const rglRenderBuffer_t& b) {
  if (b.flags & RGL_RB_DEPTH) return 0;
  if (rdpZbAddressSet && (rdpZbAddress & RDRAM_MASK) == b.address) return 0;
  return b.size == RDP_PIXEL_SIZE_16BIT || b.size == RDP_PIXEL_SIZE_32BIT;
}

// Whether another buffer of the same address has RDRAM [address, end) summed as `sum`
// while it was its own picture: then RDRAM holds what the plugin drew or wrote back.
static int rglOwnedByAnother(const rglRenderBuffer_t& b, uint32_t end, uint32_t sum) {
  return rglWalkRenderBuffers(RGL_WALK_FROM_FRONT, [&](rglRenderBuffer_t* r) {
           return r != &b && r->address == b.address && (r->flags & RGL_RB_SUMMED) &&
                  !(r->flags & RGL_RB_HOST_WROTE) && r->rdramSumEnd == end && r->rdramSum == sum;
         }) != nullptr;
}

// A back buffer whose picture started from the host's: a double-buffered program whose CPU
// draws the background writes it again before each frame the RDP draws over it, leaving
// RDRAM as it was, while the buffer still holds the RDP's last frame over that
// background. So it starts from RDRAM's picture again. A buffer the VI shows is drawn
// into bit by bit and keeps what the RDP drew.
static int rglRedrawsHostPicture(const rglRenderBuffer_t& b, uint32_t end) {
  if (!(b.flags & RGL_RB_FROM_RDRAM)) return 0;
  uint32_t origin = rglVi.origin & RDRAM_MASK;
  return !(b.address <= origin && origin < end);
}

void rglCheckHostPicture(rglRenderBuffer_t& b) {
  if (!rdpMemory.rdram || !rglHasContext() || !rglTakesHostPictures(b)) return;
  if (rglBoxEmpty(b.scissorBounds) || b.lineBytes <= 0) return;
  uint32_t end = rglPictureEnd(b);
  int nonZero = 0;
  int take;
  uint32_t sum;
  if (b.flags & RGL_RB_SUMMED) {
    sum = rglRdramSum(b.address, b.rdramSumEnd, &nonZero);
    take = (b.flags & RGL_RB_HOST_WROTE) || sum != b.rdramSum || rglRedrawsHostPicture(b, end);
    if (end != b.rdramSumEnd) sum = rglRdramSum(b.address, end, &nonZero);
  } else {
    // A buffer new to this image: a picture is there unless RDRAM is blank or another
    // buffer of this address left it.
    sum = rglRdramSum(b.address, end, &nonZero);
    take = (b.flags & RGL_RB_HOST_WROTE) || (nonZero && !rglOwnedByAnother(b, end, sum));
  }
  if (take) {
    int rows = b.scissorBounds.yl >> 2;
    if (rglUploadRdram(&b.rdramTexture, b.address, b.width, rows > 0 ? rows : 1,
                       (uint32_t)b.lineBytes, b.size, &b.rdramWidth, &b.rdramRows)) {
      b.flags |= RGL_RB_LOAD_RDRAM | RGL_RB_FROM_RDRAM;
      // The picture is RDRAM's from here on: nothing of the old one is written back.
      b.flags &= ~RGL_RB_DIRTY;
      rglEmptyBox(b.drawnBounds);
    }
  }
  b.flags = (b.flags & ~RGL_RB_HOST_WROTE) | RGL_RB_SUMMED;
  b.rdramSum = sum;
  b.rdramSumEnd = end;
}

void rglLoadHostPicture(rglRenderBuffer_t& b) {
  if (!(b.flags & RGL_RB_LOAD_RDRAM)) return;
  b.flags &= ~RGL_RB_LOAD_RDRAM;
  if (!b.rdramTexture || b.imageWidth <= 0 || b.imageHeight <= 0 || !rglCopyShader) {
    rglReleaseBufferPicture(b, 1);
    return;
  }
  // Drawn over the whole picture whatever chunk drawing left enabled; RDP pixel (x, y) of
  // the RDRAM picture covers the buffer's pixel (x, y). Depth is left alone.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_TEXTURE_BIT |
               GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT | GL_POLYGON_BIT);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glColor4ub(255, 255, 255, 255);
  glActiveTextureARB(GL_TEXTURE2_ARB);
  glDisable(GL_TEXTURE_2D);
  glActiveTextureARB(GL_TEXTURE0_ARB);
  glBindTexture(GL_TEXTURE_2D, b.rdramTexture);
  glEnable(GL_TEXTURE_2D);
  rglUseShader(rglCopyShader);
  float sx = (float)b.rdramWidth / b.imageWidth, sy = (float)b.rdramRows / b.imageHeight;
  const float xy[8] = {sx, 0, 0, 0, sx, sy, 0, sy};
  rglDrawQuad(0, 0, 1, 1, xy);
  glPopAttrib();
  rglReleaseBufferPicture(b, 1);
}

void rglNoteWrittenBack(rglRenderBuffer_t& b) {
  uint32_t end = (b.flags & RGL_RB_SUMMED) ? b.rdramSumEnd : rglPictureEnd(b);
  b.rdramSum = rglRdramSum(b.address, end, nullptr);
  b.rdramSumEnd = end;
  b.flags = (b.flags & ~RGL_RB_HOST_WROTE) | RGL_RB_SUMMED;
  // Other buffers over the RDRAM just written hold no older picture for it: the plugin
  // wrote there, not the host.
  uint32_t written = b.endAddress > end ? b.endAddress : end;
  rglWalkRenderBuffers(RGL_WALK_FROM_FRONT, [&](rglRenderBuffer_t* r) {
    if (r != &b && (r->flags & RGL_RB_SUMMED) && !(r->flags & RGL_RB_HOST_WROTE) &&
        r->address < written && b.address < r->rdramSumEnd)
      r->rdramSum = rglRdramSum(r->address, r->rdramSumEnd, nullptr);
    return false;
  });
}

int rglBufferIsCurrent(rglRenderBuffer_t& b) {
  if (b.flags & RGL_RB_HOST_WROTE) return 0;
  // Drawn into this frame: its RDRAM was checked when its first chunk was made.
  if ((b.flags & RGL_RB_UNSHOWN) || !(b.flags & RGL_RB_SUMMED)) return 1;
  if (rglRdramSum(b.address, b.rdramSumEnd, nullptr) == b.rdramSum) return 1;
  rglMarkHostWrote(b);
  return 0;
}

void rglReleaseBufferPicture(rglRenderBuffer_t& b, int gl) {
  if (b.rdramTexture && gl) glDeleteTextures(1, &b.rdramTexture);
  b.rdramTexture = 0;
  b.flags &= ~RGL_RB_LOAD_RDRAM;
}

// ---------------------------------------------------------------- presentation

// The RDRAM the last presentation showed, and its checksum then.
static unsigned shownTexture;
static int shownValid;
static uint32_t shownOrigin, shownEnd, shownSum;

unsigned rglUploadShownRdram(uint32_t origin, int width, int rows, uint32_t stride, int size,
                             int* texWidth, int* texHeight) {
  rglShownTextureChanging(shownTexture);
  if (!rglUploadRdram(&shownTexture, origin, width, rows, stride, size, texWidth, texHeight)) {
    shownValid = 0;
    return 0;
  }
  shownValid = 1;
  shownOrigin = origin;
  shownEnd = origin + (uint32_t)*texHeight * stride;
  shownSum = rglRdramSum(shownOrigin, shownEnd, nullptr);
  return shownTexture;
}

void rglNoteNoRdramShown() { shownValid = 0; }

int rglShownPictureChanged(uint32_t origin) {
  if (!rdpMemory.rdram) return 0;
  if (shownValid)
    return origin == shownOrigin && rglRdramSum(shownOrigin, shownEnd, nullptr) != shownSum;
  // The buffer the VI shows: written over by the host since it was drawn?
  rglRenderBuffer_t* b = rglWalkRenderBuffers(RGL_WALK_FROM_FRONT, [origin](rglRenderBuffer_t* r) {
    return !(r->flags & (RGL_RB_HIDDEN | RGL_RB_DEPTH)) && r->colorTexture &&
           r->address <= origin && origin < r->endAddress;
  });
  if (!b || !rglTakesHostPictures(*b)) return 0;
  return !rglBufferIsCurrent(*b);
}

void rglReleaseHostPictures(int gl) {
  if (shownTexture && gl) {
    rglShownTextureChanging(shownTexture);
    glDeleteTextures(1, &shownTexture);
  }
  shownTexture = 0;
  shownValid = 0;
}
