// Framebuffer objects of render buffers under Mesa: their sizes, the first clear, the
// delayed resize with the old picture copied in, and the depth textures per size.
#include "fbtest.h"
#include "glaudit.h"

namespace {

class Framebuffers : public FramebufferTest {};

GLint texLevel(unsigned texture, GLenum what) {
  GLint v = -1;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
  glBindTexture(GL_TEXTURE_2D, 0);
  return v;
}

TEST_F(Framebuffers, SizesFromScissorBoundsAndSettings) {
  struct Case {
    const char* name;
    int width, lines, lowres, npot;
    int imageW, imageH, fboW, fboH, texW, texH;
  } cases[] = {
      {"screen-sized picture at the window's scale", 320, 240, 0, 0, 320, 240, 640, 480, 640, 480},
      {"small picture at 4x", 64, 64, 0, 0, 64, 64, 256, 256, 256, 256},
      {"small picture with lowres", 64, 64, 1, 0, 64, 64, 64, 64, 64, 64},
      {"one side above 128 is still small", 200, 100, 0, 0, 200, 100, 800, 400, 800, 400},
      {"power-of-two textures", 320, 240, 0, 1, 320, 240, 640, 480, 1024, 512},
      {"lowres and power-of-two", 200, 100, 1, 1, 200, 100, 200, 100, 256, 128},
      {"no lines: one", 100, 0, 0, 0, 100, 1, 400, 4, 400, 4},
      {"no width: one", 0, 10, 0, 0, 1, 10, 4, 40, 4, 40},
  };
  uint32_t address = 0x100000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rglOptions.lowres = c.lowres;
    rglOptions.no_npot_fbos = c.npot;
    rglRenderBuffer_t* b = prepared(address, c.width, 2, c.width ? c.width : 1, c.lines);
    EXPECT_EQ(b->imageWidth, c.imageW);
    EXPECT_EQ(b->imageHeight, c.imageH);
    EXPECT_EQ(b->fboWidth, c.fboW);
    EXPECT_EQ(b->fboHeight, c.fboH);
    EXPECT_EQ(b->texWidth, c.texW);
    EXPECT_EQ(b->texHeight, c.texH);
    EXPECT_EQ(b->endAddress, address + (uint32_t)(c.lines + 1) * b->lineBytes);
    ASSERT_NE(b->fbo, 0u);
    ASSERT_NE(b->colorTexture, 0u);
    EXPECT_EQ(texLevel(b->colorTexture, GL_TEXTURE_WIDTH), c.texW);
    EXPECT_EQ(texLevel(b->colorTexture, GL_TEXTURE_HEIGHT), c.texH);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    EXPECT_EQ((unsigned)bound, b->fbo) << "left bound for drawing";
    EXPECT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), (GLenum)GL_FRAMEBUFFER_COMPLETE_EXT);
    // A new picture is opaque black over the whole texture.
    TestPicture p = readFbo(b, 0, 0, c.texW, c.texH);
    int wrong = 0;
    for (uint32_t px : p.pixels) wrong += px != 0xFF000000u;
    EXPECT_EQ(wrong, 0);
    address += 0x100000;
  }
}

TEST_F(Framebuffers, FirstClearIgnoresChunkStateAndRestoresIt) {
  glEnable(GL_SCISSOR_TEST);
  glScissor(1, 2, 3, 4);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ZERO, GL_ZERO);
  glEnable(GL_ALPHA_TEST);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  rglRenderBuffer_t* b = prepared(0x100000, 320, 2, 320, 240);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[0], 1);
  EXPECT_EQ(box[3], 4);
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_FALSE(mask[1]);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_SCISSOR_TEST);
  TestPicture p = readFbo(b, 0, 0, 640, 480);
  int wrong = 0;
  for (uint32_t px : p.pixels) wrong += px != 0xFF000000u;
  EXPECT_EQ(wrong, 0) << "texels left uncleared";
}

TEST_F(Framebuffers, EmptyScissorBoundsBindNothing) {
  rglRenderBuffer_t* b = prepared(0x100000, 320, 2, 320, 240);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  rglRenderBuffer_t before = *b;
  b->scissorBounds = {0, 0, RDP_EMPTY_BOX_MIN, RDP_EMPTY_BOX_MIN};
  b->flags |= RGL_RB_HIDDEN;
  rglPrepareFramebuffer(*b);
  GLint bound = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
  EXPECT_EQ(bound, 0);
  EXPECT_TRUE(b->flags & RGL_RB_HIDDEN);
  EXPECT_EQ(b->imageHeight, before.imageHeight);
  EXPECT_EQ(b->colorTexture, before.colorTexture);

  // Preparing with bounds again shows the buffer again.
  b->scissorBounds = {320 << 2, 240 << 2, 0, 0};
  rglPrepareFramebuffer(*b);
  EXPECT_FALSE(b->flags & RGL_RB_HIDDEN);
}

// Bounds grow from 240 to 480 lines one frame after the buffer was made: a new buffer has
// had no resize to wait after, so the texture is made anew at once, with the old picture at
// the same RDP lines.
TEST_F(Framebuffers, ResizeOneFrameAfterCreationCopiesTheOldPictureAtOnce) {
  const int n = rglFrameCounter;
  rglRenderBuffer_t* b = prepared(0x100000, 320, 2, 320, 240);
  paint(b, 0, 0, 320, 120, 255, 0, 0, 255);    // lines 0..119 red
  paint(b, 0, 120, 320, 240, 0, 255, 0, 255);  // lines 120..239 green
  paint(b, 100, 50, 200, 60, 0, 0, 255, 255);  // a blue bar at x 100..199, lines 50..59
  // Prepared again in its first frame at the same size, as every chunk prepares it.
  rglPrepareFramebuffer(*b);
  const unsigned oldTexture = b->colorTexture, oldFbo = b->fbo;
  rglFindDepthBuffer(b->address, b->texWidth, b->texHeight);
  b->depthBuffer = &zBuffers[0];
  b->nbDepthSections = 1;

  b->scissorBounds.yl = 480 << 2;
  // Chunk drawing's state must not reach the copy.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, 1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ZERO, GL_ZERO);
  rglFrameCounter = n + 1;
  rglPrepareFramebuffer(*b);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  EXPECT_NE(b->colorTexture, oldTexture);
  EXPECT_FALSE(glIsTexture(oldTexture)) << "old picture released";
  EXPECT_EQ(b->fbo, oldFbo);
  EXPECT_EQ(b->texWidth, 640);
  EXPECT_EQ(b->texHeight, 960);
  EXPECT_EQ(texLevel(b->colorTexture, GL_TEXTURE_HEIGHT), 960);
  EXPECT_TRUE(fbBoxEmpty(b->drawnBounds));
  EXPECT_EQ(b->depthBuffer, nullptr);
  EXPECT_EQ(b->nbDepthSections, 0);

  TestPicture p = readFbo(b, 0, 0, 640, 960);
  // RDP line y lies at rows 2y..2y+1 now; sample row centres away from the edges.
  struct Probe {
    int x, line;
    uint32_t colour;
  } probes[] = {
      {10, 5, pixRGB(255, 0, 0)},
      {300, 100, pixRGB(255, 0, 0)},
      {150, 55, pixRGB(0, 0, 255)},
      {90, 55, pixRGB(255, 0, 0)},
      {210, 55, pixRGB(255, 0, 0)},
      {150, 45, pixRGB(255, 0, 0)},
      {10, 125, pixRGB(0, 255, 0)},
      {310, 235, pixRGB(0, 255, 0)},
      // Below the old picture its last line repeats.
      {10, 300, pixRGB(0, 255, 0)},
      {160, 470, pixRGB(0, 255, 0)},
  };
  for (const Probe& q : probes) {
    uint32_t got = p.at(2 * q.x + 1, 2 * q.line + 1);
    EXPECT_EQ(got, q.colour) << "x " << q.x << " line " << q.line << std::hex << " got " << got;
  }
  if (HasFailure()) testSaveArtifact("framebuffer_resize_copy", p);
}

// After a resize, a size that changes again within four frames keeps the texture (the new
// viewport on the old texture); a change in the fifth frame after it is carried out. A
// size that flickers is thus made anew at most once every five frames.
TEST_F(Framebuffers, SizeChangesSoonAfterAResizeWait) {
  const int n = rglFrameCounter;
  rglRenderBuffer_t* b = prepared(0x100000, 320, 2, 320, 240);
  rglFrameCounter = n + 1;
  b->scissorBounds.yl = 200 << 2;
  rglPrepareFramebuffer(*b);
  ASSERT_EQ(b->texHeight, 400) << "the first change after creation is carried out at once";
  const unsigned resizedTexture = b->colorTexture;
  for (int frame = n + 2; frame <= n + 5; frame++) {
    SCOPED_TRACE(frame - n);
    rglFrameCounter = frame;
    b->scissorBounds.yl = (frame % 2 ? 200 : 240) << 2;
    rglPrepareFramebuffer(*b);
    EXPECT_EQ(b->colorTexture, resizedTexture);
    EXPECT_EQ(b->texHeight, 400);
  }
  rglFrameCounter = n + 6;
  b->scissorBounds.yl = 240 << 2;
  rglPrepareFramebuffer(*b);
  EXPECT_NE(b->colorTexture, resizedTexture);
  EXPECT_EQ(b->texHeight, 480);
  // A size kept since then and changed long after is carried out at once too.
  for (int frame = n + 7; frame <= n + 30; frame++) {
    rglFrameCounter = frame;
    rglPrepareFramebuffer(*b);
  }
  const unsigned settledTexture = b->colorTexture;
  EXPECT_EQ(b->texHeight, 480);
  rglFrameCounter = n + 31;
  b->scissorBounds.yl = 200 << 2;
  rglPrepareFramebuffer(*b);
  EXPECT_NE(b->colorTexture, settledTexture);
  EXPECT_EQ(b->texHeight, 400);
}

TEST_F(Framebuffers, OldPictureOneLineHighStartsBlack) {
  const int n = rglFrameCounter;
  rglRenderBuffer_t* b = prepared(0x100000, 320, 2, 320, 0);
  ASSERT_EQ(b->imageHeight, 1);
  paint(b, 0, 0, 320, 1, 255, 255, 255, 255);
  b->scissorBounds.yl = 100 << 2;
  rglFrameCounter = n + 5;
  rglPrepareFramebuffer(*b);
  EXPECT_EQ(b->texHeight, 400);
  TestPicture p = readFbo(b, 0, 0, b->texWidth, b->texHeight);
  int wrong = 0;
  for (uint32_t px : p.pixels) wrong += px != 0xFF000000u;
  EXPECT_EQ(wrong, 0);
}

TEST_F(Framebuffers, DepthTexturesSharedPerAddressAndSize) {
  rglRenderBuffer_t* a = prepared(0x100000, 320, 2, 320, 240);
  rglRenderBuffer_t* b = prepared(0x180000, 320, 2, 320, 240);
  rglRenderBuffer_t* small = prepared(0x200000, 64, 2, 64, 64);
  rglDepthBuffer_t* za = rglFindDepthBuffer(0x300000, a->texWidth, a->texHeight);
  rglDepthBuffer_t* zb = rglFindDepthBuffer(0x300000, b->texWidth, b->texHeight);
  rglDepthBuffer_t* zs = rglFindDepthBuffer(0x300000, small->texWidth, small->texHeight);
  EXPECT_EQ(za, zb);
  EXPECT_NE(za, zs);
  EXPECT_EQ(nbZBuffers, 2);
  ASSERT_TRUE(glIsTexture(za->depthTexture));
  ASSERT_TRUE(glIsTexture(zs->depthTexture));
  EXPECT_NE(za->depthTexture, zs->depthTexture);
  EXPECT_EQ(texLevel(za->depthTexture, GL_TEXTURE_WIDTH), 640);
  EXPECT_EQ(texLevel(zs->depthTexture, GL_TEXTURE_HEIGHT), 256);
  EXPECT_GT(texLevel(za->depthTexture, GL_TEXTURE_DEPTH_SIZE), 0);

  // It attaches as depth and the framebuffer object is complete with it.
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, a->fbo);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D,
                            za->depthTexture, 0);
  EXPECT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), (GLenum)GL_FRAMEBUFFER_COMPLETE_EXT);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);

  // Clearing releases every texture and framebuffer object.
  unsigned names[] = {a->fbo, a->colorTexture, small->colorTexture, za->depthTexture,
                      zs->depthTexture};
  rglClearRenderBuffers();
  EXPECT_FALSE(glIsFramebufferEXT(names[0]));
  for (int i = 1; i < 5; i++) EXPECT_FALSE(glIsTexture(names[i])) << i;
}

TEST_F(Framebuffers, FramebufferInfoFollowsPreparedSizes) {
  prepared(0x100000, 320, 2, 320, 240);
  prepared(0x200000, 64, 1, 64, 32);
  rglFbInfo_t info[RGL_FB_INFO_BUFFERS];
  rglFramebufferInfo(info);
  EXPECT_EQ(info[0].addr, 0x200000u);
  EXPECT_EQ(info[0].size, 2u);
  EXPECT_EQ(info[0].width, 64u);
  EXPECT_EQ(info[0].height, 32u);
  EXPECT_EQ(info[1].addr, 0x100000u);
  EXPECT_EQ(info[1].width, 320u);
  EXPECT_EQ(info[1].height, 240u);
  EXPECT_EQ(info[2].width, 4u);
}

}  // namespace

// A window of 8192 x 8192 asks for a render buffer texture of 256 MB per picture: the
// scale is lowered, both sides alike, until the texture fits 64 MB at 4 bytes a pixel,
// and no further than one step; one message tells it for all the pictures.
TEST_F(Framebuffers, AHugeWindowsScaleIsCappedToTheBudget) {
  const uint64_t budget = 64ull << 20;
  rglSurface.width = 8192;
  rglSurface.height = 8192;
  const struct {
    const char* name;
    int width, lines, npot;
  } cases[] = {
      {"screen-sized picture", 320, 240, 0},
      {"screen-sized picture, power-of-two textures", 320, 240, 1},
      {"a wide picture", 640, 200, 0},
  };
  testing::internal::CaptureStderr();
  uint32_t address = 0x100000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rglOptions.no_npot_fbos = c.npot;
    rglRenderBuffer_t* b = prepared(address, c.width, 2, c.width, c.lines);
    address += 0x100000;
    int wantW = c.width * 8192 / 320, wantH = 8192 * c.lines / 240;
    GLint maxTex = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
    if (wantW > maxTex) wantW = maxTex;
    uint64_t bytes = 4ull * (uint64_t)b->texWidth * (uint64_t)b->texHeight;
    EXPECT_LE(bytes, budget);
    EXPECT_EQ(texLevel(b->colorTexture, GL_TEXTURE_WIDTH), b->texWidth);
    EXPECT_EQ(texLevel(b->colorTexture, GL_TEXTURE_HEIGHT), b->texHeight);
    // The aspect of the asked-for size is kept, and the scale is at most one step lower
    // than the budget needs (each step keeps 7/8 of a side).
    EXPECT_NEAR((double)b->fboWidth / b->fboHeight, (double)wantW / wantH, 0.01);
    if (!c.npot) {
      EXPECT_GT(4.0 * b->fboWidth * b->fboHeight * 64 / 49, (double)budget);
    }
    EXPECT_LT(b->fboWidth, wantW);
    // The picture is drawn at the lower scale.
    paint(b, 0, 0, c.width, c.lines, 255, 0, 0, 255);
    TestPicture p = readFbo(b, b->fboWidth - 1, b->fboHeight - 1, 1, 1);
    EXPECT_EQ(p.pixels[0], 0xFF0000FFu) << std::hex << p.pixels[0];
  }
  std::string err = testing::internal::GetCapturedStderr();
  size_t first = err.find("more than 64 MB");
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("more than 64 MB", first + 1), std::string::npos) << err;
}
