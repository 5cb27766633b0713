// Helpers for white-box tests of render buffers under a real OpenGL context: the
// renderer opened on a TestGLContext, and drawing into a render buffer the way chunk
// drawing does (into its framebuffer object, growing drawnBounds, marking it dirty).
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

#include "plugin/rgl_settings.h"
#include "plugin/screen.h"
#include "renderer/rgl.h"
#include "xwindow.h"

static inline bool fbBoxEmpty(const rdpRect_t& r) { return r.xh == RDP_EMPTY_BOX_MIN; }

class FramebufferTest : public ::testing::Test {
 protected:
  static const int kWindowWidth = 640, kWindowHeight = 480;

  void SetUp() override {
    ASSERT_TRUE(context_.open(kWindowWidth, kWindowHeight)) << "no OpenGL context (Xvfb?)";
    rglSurface.width = kWindowWidth;
    rglSurface.height = kWindowHeight;
    rglSurface.pictureOffset = 0;
    rglScreenWidth = 320;
    rglScreenHeight = 240;
    rglOptions.lowres = 0;
    rglOptions.no_npot_fbos = 0;
    rglFrameCounter = 1000;
    rdram_.assign(0x800000, 0xA5);
    rdpMemory.rdram = rdram_.data();
    rglInit();
    ASSERT_NE(rglCopyShader, nullptr);
    ASSERT_NE(rglCopyDepthShader, nullptr);
  }
  void TearDown() override {
    rglClose();
    rdpMemory.rdram = nullptr;
    context_.close();
  }

  // A buffer with scissor bounds from (0, 0) to (w, h) pixels, prepared.
  rglRenderBuffer_t* prepared(uint32_t address, int width, int size, int w, int h) {
    rdpState.clip = {(uint16_t)(w << 2), (uint16_t)(h << 2), 0, 0};
    rglRenderBuffer_t* b = rglSelectRenderBuffer(address, width, size, 0);
    rglPrepareFramebuffer(*b);
    return b;
  }

  // OpenGL rectangle of the texture for the RDP box [x0, x1) x [y0, y1).
  static void fboBox(const rglRenderBuffer_t* b, int x0, int y0, int x1, int y1, int* r) {
    r[0] = x0 * b->fboWidth / b->imageWidth;
    r[1] = y0 * b->fboHeight / b->imageHeight;
    r[2] = x1 * b->fboWidth / b->imageWidth - r[0];
    r[3] = y1 * b->fboHeight / b->imageHeight - r[1];
  }

  static void growDrawn(rglRenderBuffer_t* b, int x0, int y0, int x1, int y1) {
    rdpRect_t& d = b->drawnBounds;
    if (x0 < d.xh) d.xh = x0;
    if (y0 < d.yh) d.yh = y0;
    if (x1 > d.xl) d.xl = x1;
    if (y1 > d.yl) d.yl = y1;
    b->flags |= RGL_RB_DIRTY;
  }

  // Fills an RDP box of the buffer's picture with a colour, as chunk drawing would.
  static void paint(rglRenderBuffer_t* b, int x0, int y0, int x1, int y1, int r, int g, int bl,
                    int a) {
    int box[4];
    fboBox(b, x0, y0, x1, y1, box);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, b->fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(box[0], box[1], box[2], box[3]);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(r / 255.0f, g / 255.0f, bl / 255.0f, a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    growDrawn(b, x0, y0, x1, y1);
  }

  // Attaches the buffer's depth texture as chunk drawing does and fills an RDP box of it.
  static void paintDepth(rglRenderBuffer_t* b, int x0, int y0, int x1, int y1, double depth) {
    rglDepthBuffer_t* z = rglFindDepthBuffer(b->address, b->texWidth, b->texHeight);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, b->fbo);
    if (b->depthBuffer != z) {
      b->depthBuffer = z;
      glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D,
                                z->depthTexture, 0);
    }
    int box[4];
    fboBox(b, x0, y0, x1, y1, box);
    glEnable(GL_SCISSOR_TEST);
    glScissor(box[0], box[1], box[2], box[3]);
    glDepthMask(GL_TRUE);
    glClearDepth(depth);
    glClear(GL_DEPTH_BUFFER_BIT);
    b->flags |= RGL_RB_DEPTH;
    growDrawn(b, x0, y0, x1, y1);
  }

  // The colour texture's texels of an OpenGL rectangle, read from the framebuffer object.
  static TestPicture readFbo(const rglRenderBuffer_t* b, int x, int y, int w, int h) {
    TestPicture p;
    p.width = w;
    p.height = h;
    p.pixels.resize((size_t)w * h);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, b->fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, p.pixels.data());
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return p;
  }

  uint16_t rdram16(uint32_t a) const { return *(const uint16_t*)&rdram_[(a ^ 2) & ~1u]; }
  uint8_t rdram8(uint32_t a) const { return rdram_[a ^ 3]; }

  TestGLContext context_;
  std::vector<uint8_t> rdram_;
};
