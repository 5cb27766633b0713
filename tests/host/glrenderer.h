// White-box window tests of the renderer: a bare OpenGL context, the renderer opened on
// it, emulated RDRAM and VI registers in `gfx`, and the RDP state of a 320 x 240 16-bit
// colour image. Pictures are read back from render buffer textures and from the back
// buffer that presentation draws into (a bare context has no screen to swap).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handover.h"
#include "plugin/rgl_settings.h"
#include "plugin/screen.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "testhost.h"
#include "xwindow.h"

class GLRendererTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kColorA = 0x100000, kColorB = 0x180000, kDepth = 0x200000;
  static constexpr int kWindowW = 640, kWindowH = 480;

  TestGLContext ctx_;
  std::vector<uint8_t> rdram_;
  uint32_t regs_[REG_COUNT] = {};

  void SetUp() override {
    ASSERT_TRUE(testHaveDisplay()) << "window tests need an X server (xvfb-run)";
    ASSERT_TRUE(ctx_.open(kWindowW, kWindowH));
    rdram_.assign(0x800000, 0);
    gfx = GFX_INFO{};
    gfx.RDRAM = rdram_.data();
    rdpMemory.rdram = rdram_.data();
    gfx.VI_STATUS_REG = &regs_[REG_VI_STATUS];
    gfx.VI_ORIGIN_REG = &regs_[REG_VI_ORIGIN];
    gfx.VI_WIDTH_REG = &regs_[REG_VI_WIDTH];
    gfx.VI_INTR_REG = &regs_[REG_VI_INTR];
    gfx.VI_V_CURRENT_LINE_REG = &regs_[REG_VI_V_CURRENT_LINE];
    gfx.VI_TIMING_REG = &regs_[REG_VI_TIMING];
    gfx.VI_V_SYNC_REG = &regs_[REG_VI_V_SYNC];
    gfx.VI_H_SYNC_REG = &regs_[REG_VI_H_SYNC];
    gfx.VI_LEAP_REG = &regs_[REG_VI_LEAP];
    gfx.VI_H_START_REG = &regs_[REG_VI_H_START];
    gfx.VI_V_START_REG = &regs_[REG_VI_V_START];
    gfx.VI_V_BURST_REG = &regs_[REG_VI_V_BURST];
    gfx.VI_X_SCALE_REG = &regs_[REG_VI_X_SCALE];
    gfx.VI_Y_SCALE_REG = &regs_[REG_VI_Y_SCALE];

    rglSurface.width = kWindowW;
    rglSurface.height = kWindowH;
    rglSurface.pictureOffset = 0;
    rglOptions.lowres = 0;
    rglOptions.no_npot_fbos = 0;
    rglOptions.force_swap = 0;
    rglOptions.hires_fb = 0;
    rglScreenWidth = 320;
    rglScreenHeight = 240;
    old_vi_origin = 0;
    rglInit();

    rdpState = rdpState_t{};
    rdpState.clip = box(0, 0, 320, 240);
    setCycle(RDP_CYCLE_FILL);
    setColorImage(kColorA, 320);
    rdpZbAddress = kDepth;
    rdpZbAddressSet = 1;
    rglChanged = 0xFFFFFFFF;
  }

  void TearDown() override {
    rglClose();
    ctx_.close();
  }

  static rdpRect_t box(int xh, int yh, int xl, int yl) {
    rdpRect_t r;
    r.xh = (uint16_t)(xh * 4);
    r.yh = (uint16_t)(yh * 4);
    r.xl = (uint16_t)(xl * 4);
    r.yl = (uint16_t)(yl * 4);
    return r;
  }

  static void setCycle(int cycle) {
    rdpState.otherModes.w0 = (rdpState.otherModes.w0 & ~(3u << 20)) | (uint32_t)cycle << 20;
    rglChanged |= RDP_BITS_OTHER_MODES;
  }
  static void setDepthModes(bool compare, bool update) {
    rdpState.otherModes.w1 &= ~0x30u;
    rdpState.otherModes.w1 |= (compare ? 0x10u : 0) | (update ? 0x20u : 0);
    rglChanged |= RDP_BITS_OTHER_MODES;
  }
  static void setColorImage(uint32_t address, int width, int size = RDP_PIXEL_SIZE_16BIT,
                            int format = RDP_FORMAT_RGBA) {
    rdpFbAddress = address;
    rdpFbWidth = width;
    rdpFbSize = size;
    rdpFbFormat = format;
    rglChanged |= RDP_BITS_FB_SETTINGS;
  }
  static void setFillColor(uint32_t c) {
    rdpState.fillColor = c;
    rglChanged |= RDP_BITS_FILL_COLOR;
  }
  static void setClip(const rdpRect_t& clip) {
    rdpState.clip = clip;
    rglChanged |= RDP_BITS_CLIP;
  }
  // A fill rectangle over whole pixels xh..xl, yh..yl (fill mode covers both ends).
  static void fillRect(int xh, int yh, int xl, int yl) {
    rdpRect_t r = box(xh, yh, xl, yl);
    testFillRectangle(&r);
  }
  // Two 16-bit 5-5-5-1 pixels, as Set Fill Color takes them in 16-bit images.
  static uint32_t fill16(int r5, int g5, int b5, int a1 = 1) {
    uint32_t p = (uint32_t)(r5 << 11 | g5 << 6 | b5 << 1 | a1);
    return p << 16 | p;
  }

  static rglRenderBuffer_t* bufferAt(uint32_t address, int width) {
    for (int i = 0; i < nbRBuffers; i++)
      if (rBuffers[i].address == address && rBuffers[i].width == width) return &rBuffers[i];
    return nullptr;
  }

  // A render buffer's drawn area, row 0 holding the image's line 0.
  static TestPicture readBuffer(const rglRenderBuffer_t& b) {
    TestPicture p;
    p.width = b.fboWidth;
    p.height = b.fboHeight;
    std::vector<uint32_t> all((size_t)b.texWidth * b.texHeight);
    glBindTexture(GL_TEXTURE_2D, b.colorTexture);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    p.pixels.resize((size_t)p.width * p.height);
    for (int y = 0; y < p.height; y++)
      for (int x = 0; x < p.width; x++)
        p.pixels[(size_t)y * p.width + x] = all[(size_t)y * b.texWidth + x];
    return p;
  }

  // A depth texture, 16 bits per texel, row 0 first.
  static std::vector<uint16_t> readDepth(const rglDepthBuffer_t& z) {
    std::vector<uint16_t> d((size_t)z.width * z.height);
    glBindTexture(GL_TEXTURE_2D, z.depthTexture);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, d.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return d;
  }

  // The window's back buffer, row 0 at the top.
  static TestPicture readBackBuffer() {
    TestPicture p;
    p.width = kWindowW;
    p.height = kWindowH;
    std::vector<uint32_t> rows((size_t)kWindowW * kWindowH);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, kWindowW, kWindowH, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    p.pixels.resize(rows.size());
    for (int y = 0; y < kWindowH; y++)
      for (int x = 0; x < kWindowW; x++)
        p.pixels[(size_t)y * kWindowW + x] =
            rows[(size_t)(kWindowH - 1 - y) * kWindowW + x] | 0xFF000000u;
    return p;
  }

  // Fills the back buffer with one colour, to see whether presentation touched it.
  static void paintBackBuffer(float r, float g, float b) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDrawBuffer(GL_BACK);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, kWindowW, kWindowH);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Every pixel of `got` against `want(x, y)`; the first mismatches are reported and
  // both pictures saved when any differs.
  template <typename Want>
  static bool expectPicture(const TestPicture& got, Want want, const std::string& name) {
    TestPicture expected = got;
    int bad = 0;
    for (int y = 0; y < got.height; y++)
      for (int x = 0; x < got.width; x++) {
        uint32_t w = want(x, y);
        expected.pixels[(size_t)y * got.width + x] = w;
        uint32_t g = got.at(x, y) | 0xFF000000u;
        if (g != (w | 0xFF000000u)) {
          if (bad < 5)
            ADD_FAILURE() << name << ": pixel (" << x << ", " << y << ") is " << std::hex << g
                          << ", want " << (w | 0xFF000000u);
          bad++;
        }
      }
    if (bad) {
      ADD_FAILURE() << name << ": " << bad << " pixels differ";
      testSaveArtifact(name + "_got", got);
      testSaveArtifact(name + "_want", expected);
    }
    return bad == 0;
  }

  static constexpr uint32_t kBlack = 0xFF000000u;
  static uint32_t rgb(int r, int g, int b) { return pixRGB(r, g, b); }
};
