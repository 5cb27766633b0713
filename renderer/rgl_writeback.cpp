// Write-back: a render buffer's drawn pixels redrawn at one pixel per RDP pixel and
// stored into RDRAM as the colour or depth image the RDP would have left there.
#include <string.h>

#include "log/log.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- write-back

// The window's visual has no alpha bits, so a picture redrawn into its back buffer loses
// the coverage bit of every 16-bit pixel. Write-back redraws into a target of its own
// instead: an RGBA texture and a depth renderbuffer the size of a read-back piece, made
// at the first write-back and released with the render buffers.
static unsigned wbFbo, wbColor, wbDepth;
static int wbWidth, wbHeight;

void rglDeleteWriteBackTarget(int gl) {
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

// RGBA 8888 from 8-bit channels: red in bits 31..24.
static inline uint32_t rglPack8888(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Write-back problems are reported once each between two screen opens, so a game that
// keeps asking does not flood standard error.
#define RGL_WB_REPORT_RDRAM 0x1
#define RGL_WB_REPORT_WINDOW 0x2
#define RGL_WB_REPORT_DEPTH 0x4
int rglWriteBackReported;

static void rglWriteBackReport(int what, const char* format, uint32_t address) {
  if (rglWriteBackReported & what) return;
  rglWriteBackReported |= what;
  brLog(BR_LOG_WARNING, format, address);
}

void rglFramebuffer2Rdram(rglRenderBuffer_t& buffer) {
  if (!rglHasContext() || !rdpMemory.rdram) return;

  if (!rglBoxEmpty(buffer.scissorBounds) && buffer.chunkEnd > renderedChunks)
    rglRenderChunks(buffer.chunkEnd);
  if (!(buffer.flags & RGL_RB_DIRTY)) return;

  int x0 = buffer.drawnBounds.xh, y0 = buffer.drawnBounds.yh;
  int w = buffer.drawnBounds.xl - x0;
  if (w > buffer.width) w = buffer.width;
  int h = buffer.drawnBounds.yl - y0;
  if (w <= 0 || h <= 0) return;

  int depth = (buffer.flags & RGL_RB_DEPTH) != 0;
  // A 4-bit colour image is not written back.
  int bytesPerPixel = depth ? 2 : rglPixelBytes(buffer.size);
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
            } else if (bytesPerPixel == 4) {
              rdpSetRdram32((uint32_t)a, rglPack8888(p));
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
  rglNoteWrittenBack(buffer);
}
