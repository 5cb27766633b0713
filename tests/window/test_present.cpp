// Presentation and the renderer's lifetime on a real context: which render buffers the
// VI shows and where, when a frame ends, what a frame leaves behind, the emulated screen
// size, and VI settings that show nothing.
#include <stdio.h>

#include "glaudit.h"
#include "glrenderer.h"
#include "plugin/connect.h"

namespace {

class Presentation : public GLRendererTest {
 protected:
  // The VI as emulated software sets it for a 16-bit picture of width x height at
  // `origin`: NTSC timing, 640 visible pixels over 474 half-lines.
  void setVi(uint32_t origin, int width = 320, int height = 240) {
    regs_[REG_VI_STATUS] = 0x0000320E;
    regs_[REG_VI_ORIGIN] = origin;
    regs_[REG_VI_WIDTH] = (uint32_t)width;
    regs_[REG_VI_V_CURRENT_LINE] = 0;
    regs_[REG_VI_H_START] = 0x006C02EC;
    regs_[REG_VI_V_START] = 0x002501FF;
    regs_[REG_VI_X_SCALE] = (uint32_t)(width * 1024 / 640);
    regs_[REG_VI_Y_SCALE] = (uint32_t)((height * 2048 + 473) / 474);
  }

  // A red box over RDP pixels 40..99 x 30..79 of the current colour image.
  void drawRedBox() {
    setFillColor(fill16(31, 0, 0));
    fillRect(40, 30, 99, 79);
  }
  // Where drawRedBox lands in the window when its buffer is shown 2x, moved by dx, dy.
  static uint32_t redBoxAt(int x, int y, int dx, int dy) {
    bool in = x >= 80 + dx && x < 200 + dx && y >= 60 + dy && y < 160 + dy;
    return in ? pixRGB(255, 0, 0) : kBlack;
  }
};

TEST_F(Presentation, ShowsTheVisibleBufferScaledToThePictureArea) {
  drawRedBox();
  setVi(kColorA);
  int frames = rglFrameCounter;
  rglFrameCheck();
  EXPECT_EQ(rglFrameCounter, frames + 1);
  expectPicture(
      readBackBuffer(), [](int x, int y) { return redBoxAt(x, y, 0, 0); }, "present");

  // The frame is over: arrays empty, buffers forget this frame's chunks and bounds, and
  // the next primitive selects its buffers anew. The picture stays.
  EXPECT_EQ(nbChunks, 0);
  EXPECT_EQ(nbStrips, 0);
  EXPECT_EQ(nbVtxs, 0);
  EXPECT_EQ(renderedChunks, 0);
  rglRenderBuffer_t* a = bufferAt(kColorA, 320);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->scissorBounds.xh, RDP_EMPTY_BOX_MIN);
  EXPECT_EQ(a->chunkEnd, 0);
  EXPECT_EQ(a->nbDepthSections, 0);
  EXPECT_NE(a->drawnBounds.xh, RDP_EMPTY_BOX_MIN) << "drawn bounds wait for write-back";
  EXPECT_EQ(rglChanged & (RDP_BITS_FB_SETTINGS | RDP_BITS_ZB_SETTINGS),
            (uint32_t)(RDP_BITS_FB_SETTINGS | RDP_BITS_ZB_SETTINGS));
}

// A buffer starting lines or bytes after the VI origin is drawn lower or further right;
// the odd field sits one line lower.
TEST_F(Presentation, BufferIsPlacedByItsOffsetFromTheOrigin) {
  const struct {
    uint32_t offset;
    int field;
    int dx, dy;  // window pixels, two per RDP pixel
    const char* name;
  } cases[] = {
      {0, 0, 0, 0, "origin"},        {20 * 640, 0, 0, 40, "20_lines_lower"},
      {0, 1, 0, 2, "odd_field"},     {20 * 640, 1, 0, 42, "20_lines_odd_field"},
      {8, 0, 8, 0, "8_bytes_right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    setColorImage(kColorA + c.offset, 320);
    drawRedBox();
    setVi(kColorA);
    regs_[REG_VI_V_CURRENT_LINE] = (uint32_t)c.field;
    rglFrameCheck();
    expectPicture(
        readBackBuffer(), [&](int x, int y) { return redBoxAt(x, y, c.dx, c.dy); },
        std::string("present_") + c.name);
  }
}

// With both halves of VI_H_START_REG equal the horizontal range ends at the line length
// divided by the scale, so the visible width is the line length again: a 320-pixel line
// fills the picture whatever the scale, a scale of a few 1024ths included.
TEST_F(Presentation, EqualHorizontalHalvesTakeTheWidthFromTheLineLength) {
  const struct {
    uint32_t xScale;
    const char* name;
  } cases[] = {
      {0x200, "half_scale"},  // hB = 640
      {0x400, "unit_scale"},  // hB = 320
      {4, "tiny_scale"},      // hB = 81920, beyond a 16-bit position
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    drawRedBox();
    setVi(kColorA);
    regs_[REG_VI_H_START] = 0;
    regs_[REG_VI_X_SCALE] = c.xScale;
    rglFrameCheck();
    expectPicture(
        readBackBuffer(), [](int x, int y) { return redBoxAt(x, y, 0, 0); },
        std::string("equal_halves_") + c.name);
  }
}

// Only 16-bit RGBA buffers overlapping the VI's range and not hidden are shown; the rest
// of the window is cleared. A blank display or a zero scale draws nothing, not even that.
TEST_F(Presentation, WhatIsNotShown) {
  enum Result { kUntouched, kCleared };
  const struct {
    const char* name;
    uint32_t address;
    int size, format;
    uint32_t status, xScale;
    Result result;
  } cases[] = {
      {"blank", kColorA, RDP_PIXEL_SIZE_16BIT, RDP_FORMAT_RGBA, 0x3200, 512, kUntouched},
      {"zero_scale", kColorA, RDP_PIXEL_SIZE_16BIT, RDP_FORMAT_RGBA, 0x320E, 0x1000, kUntouched},
      {"8bit", kColorA, RDP_PIXEL_SIZE_8BIT, RDP_FORMAT_I, 0x320E, 512, kCleared},
      {"32bit", kColorA, RDP_PIXEL_SIZE_32BIT, RDP_FORMAT_RGBA, 0x320E, 512, kCleared},
      {"16bit_ia", kColorA, RDP_PIXEL_SIZE_16BIT, RDP_FORMAT_IA, 0x320E, 512, kCleared},
      {"elsewhere", kColorB, RDP_PIXEL_SIZE_16BIT, RDP_FORMAT_RGBA, 0x320E, 512, kCleared},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    setColorImage(c.address, 320, c.size, c.format);
    setFillColor(0xFFFFFFFF);
    fillRect(0, 0, 319, 239);
    setVi(kColorA);
    regs_[REG_VI_STATUS] = c.status;
    regs_[REG_VI_X_SCALE] = c.xScale;
    paintBackBuffer(0, 0, 1);
    int frames = rglFrameCounter;
    rglFrameCheck();
    EXPECT_EQ(rglFrameCounter, frames + 1) << "the frame ends all the same";
    EXPECT_EQ(nbChunks, 0);
    uint32_t want = c.result == kUntouched ? pixRGB(0, 0, 255) : kBlack;
    expectPicture(
        readBackBuffer(), [&](int, int) { return want; }, std::string("not_shown_") + c.name);
  }
}

// A buffer drawn over most of an earlier one's range hides it: only the later one shows.
TEST_F(Presentation, HiddenBufferIsNotShown) {
  setFillColor(fill16(0, 31, 0));
  fillRect(0, 0, 319, 239);
  setColorImage(kColorA + 100 * 640, 320);
  setFillColor(fill16(31, 0, 0));
  fillRect(0, 0, 319, 239);
  setVi(kColorA);
  rglFrameCheck();
  expectPicture(
      readBackBuffer(), [](int, int y) { return y >= 200 ? pixRGB(255, 0, 0) : kBlack; },
      "hidden_not_shown");
}

// A small buffer drawn inside the shown one's range covers too little of it to hide it:
// the shown buffer's picture stays on every line outside the small one's. (Which of the
// two shows on the small one's own lines is the presentation's order, not checked here.)
TEST_F(Presentation, SmallBufferInsideDoesNotHideTheShownOne) {
  setFillColor(fill16(0, 31, 0));
  fillRect(0, 0, 319, 239);
  setColorImage(kColorA + 100 * 640, 320);
  setClip(box(0, 0, 320, 10));
  setFillColor(fill16(31, 0, 0));
  fillRect(0, 0, 319, 9);
  setVi(kColorA);
  rglFrameCheck();
  TestPicture got = readBackBuffer();
  int bad = 0;
  for (int y = 0; y < got.height; y++)
    for (int x = 0; x < got.width; x++)
      if ((y < 200 || y >= 220) && (got.at(x, y) | 0xFF000000u) != pixRGB(0, 255, 0)) bad++;
  EXPECT_EQ(bad, 0) << "pixels of the shown buffer's picture missing";
  if (bad) testSaveArtifact("small_inside_shown_got", got);
}

// VI settings whose picture cannot be placed without dividing by zero show nothing at
// all, and the frame still ends.
TEST_F(Presentation, DegenerateViShowsNothing) {
  const struct {
    const char* name;
    uint32_t width, hStart, vStart;
  } cases[] = {
      {"width_1", 320, 0x006C006E, 0x002501FF},   // 2 pixels at half scale
      {"height_1", 320, 0x006C02EC, 0x00250027},  // 2 half-lines at half scale, halved
      {"width_0", 320, 0x006C006D, 0x002501FF},
      {"no_line_unequal_halves", 0, 0x006C02EC, 0x002501FF},
      {"no_line_equal_halves", 0, 0x006C006C, 0x002501FF},
      {"garbage_width_equal_halves", 0xFFFFFFFF, 0x00000000, 0x002501FF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drawRedBox();
    setVi(regs_[REG_VI_ORIGIN] == kColorA ? kColorA + 2 : kColorA);
    regs_[REG_VI_WIDTH] = c.width;
    regs_[REG_VI_H_START] = c.hStart;
    regs_[REG_VI_V_START] = c.vStart;
    paintBackBuffer(0, 0, 1);
    int frames = rglFrameCounter;
    if (c.width == 0xFFFFFFFF) {
      // The plugin's copy keeps the register's 12-bit field; the renderer must still cope
      // with any value its record holds.
      rglCopyViRegisters();
      rglVi.width = c.width;
      rglUpdate();
    } else {
      rglFrameCheck();
    }
    EXPECT_EQ(rglFrameCounter, frames + 1);
    EXPECT_EQ(nbChunks, 0);
    // A huge line length leaves the red box outside the VI's range: a cleared picture.
    uint32_t want = c.width == 0xFFFFFFFF ? kBlack : pixRGB(0, 0, 255);
    expectPicture(
        readBackBuffer(), [&](int, int) { return want; }, std::string("degenerate_") + c.name);
  }
}

// A frame ends when the VI origin changes, or at a full sync with force_swap.
TEST_F(Presentation, FrameEndsOnANewOriginOrAForcedSwap) {
  const struct {
    int forceSwap;
    bool fullSync;
    int frames;
  } cases[] = {{0, false, 1}, {0, true, 1}, {1, false, 1}, {1, true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "force_swap " << c.forceSwap << " full sync " << c.fullSync);
    TearDown();
    SetUp();
    rglOptions.force_swap = c.forceSwap;
    setVi(kColorA);
    int frames = rglFrameCounter;
    drawRedBox();
    rglFrameCheck();
    drawRedBox();
    if (c.fullSync) rglFullSync();
    rglFrameCheck();
    EXPECT_EQ(rglFrameCounter - frames, c.frames);
    EXPECT_EQ(nbChunks, c.frames == 2 ? 0 : 1) << "an unchanged origin keeps the frame going";
  }
  rglOptions.force_swap = 0;
}

// The emulated screen size takes a VI size above 200 only when two presentations in a
// row agree on it.
TEST_F(Presentation, ScreenSizeSettlesAfterTwoEqualPresentations) {
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> sizes;
    int width, height;
  } cases[] = {
      {"once", {{640, 480}}, 320, 240},
      {"twice", {{640, 480}, {640, 480}}, 640, 480},
      {"changing", {{640, 480}, {400, 300}, {640, 480}}, 320, 240},
      {"small", {{200, 200}, {200, 200}}, 320, 240},
      {"width_only", {{640, 480}, {640, 400}}, 640, 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The previous presentation's size is kept between calls: start from one that can
    // never settle, so each case counts its own presentations.
    setVi(kColorB, 100, 100);
    rglFrameCheck();
    ASSERT_EQ(rglScreenWidth, 320);
    uint32_t origin = kColorA;
    for (const auto& s : c.sizes) {
      setVi(origin, s.first, s.second);
      rglFrameCheck();
      origin += 0x100;
    }
    EXPECT_EQ(rglScreenWidth, c.width);
    EXPECT_EQ(rglScreenHeight, c.height);
  }
}

TEST_F(Presentation, InitAndCloseStartAndEndTheRenderer) {
  testing::internal::CaptureStdout();
  rglInit();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "rglInit()\nrglClose()\n") << "open starts by closing what was left";
  EXPECT_EQ(rglChanged, 0xFFFFFFFFu);
  EXPECT_NE(rglCopyShader, nullptr);
  EXPECT_NE(rglCopyDepthShader, nullptr);
  EXPECT_EQ(nbRBuffers, 0);

  // The copy programs, from these texts byte for byte, and linked.
  const char* vertex =
      "void main()\n{\n  gl_Position = ftransform();\n  gl_FrontColor = gl_Color;\n"
      "  gl_TexCoord[0] = gl_MultiTexCoord0;\n}\n";
  const struct {
    rglShader_t* shader;
    const char* fragment;
  } programs[] = {
      {rglCopyShader,
       "uniform sampler2D texture0;\n\nvoid main()\n{\n"
       "  gl_FragColor = gl_Color * texture2D(texture0, vec2(gl_TexCoord[0]));\n}\n"},
      {rglCopyDepthShader,
       "uniform sampler2D texture0;\n\nvoid main()\n{\n"
       "  gl_FragDepth = texture2D(texture0, vec2(gl_TexCoord[0]))[0];\n}\n"},
  };
  auto sourceOf = [](GLhandleARB object) {
    char text[1024] = {};
    glGetShaderSourceARB(object, sizeof text, nullptr, text);
    return std::string(text);
  };
  for (const auto& p : programs) {
    ASSERT_NE(p.shader, nullptr);
    EXPECT_EQ(sourceOf(p.shader->vertexShader), vertex);
    EXPECT_EQ(sourceOf(p.shader->fragmentShader), p.fragment);
    GLint linked = 0;
    glGetObjectParameterivARB(p.shader->program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    EXPECT_EQ(linked, 1);
  }

  // Coordinates 0..1 cover the viewport.
  GLfloat mv[16], pr[16];
  GLint vp[4];
  glGetFloatv(GL_MODELVIEW_MATRIX, mv);
  glGetFloatv(GL_PROJECTION_MATRIX, pr);
  glGetIntegerv(GL_VIEWPORT, vp);
  auto apply = [&](float x, float y, int row) {
    return mv[row] * x + mv[4 + row] * y + mv[12 + row];
  };
  EXPECT_FLOAT_EQ(apply(0, 0, 0), -1);
  EXPECT_FLOAT_EQ(apply(0, 0, 1), -1);
  EXPECT_FLOAT_EQ(apply(1, 1, 0), 1);
  EXPECT_FLOAT_EQ(apply(1, 1, 1), 1);
  EXPECT_FLOAT_EQ(mv[10], 1);
  for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(pr[i], i % 5 == 0 ? 1 : 0) << i;
  EXPECT_EQ(vp[2], kWindowW);
  EXPECT_EQ(vp[3], kWindowH);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));

  drawRedBox();
  testing::internal::CaptureStdout();
  rglClose();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "rglClose()\n");
  EXPECT_EQ(rglCopyShader, nullptr);
  EXPECT_EQ(rglCopyDepthShader, nullptr);
  EXPECT_EQ(nbChunks, 0);
  EXPECT_EQ(nbRBuffers, 0);
  EXPECT_EQ(curRBuffer, nullptr);

  // Opened again, the first frame draws all of its chunks.
  rglInit();
  drawRedBox();
  setVi(kColorA);
  rglFrameCheck();
  expectPicture(
      readBackBuffer(), [](int x, int y) { return redBoxAt(x, y, 0, 0); }, "reopened");
}

// Without a context nothing is drawn and no OpenGL call is made, but frames still end.
TEST_F(Presentation, NothingIsDrawnWithoutAContext) {
  drawRedBox();
  ASSERT_EQ(nbChunks, 1);
  ctx_.close();
  ASSERT_FALSE(rglHasContext());
  EXPECT_EQ(rglReserve(1, 4), 0);
  fillRect(0, 0, 9, 9);  // dropped
  EXPECT_EQ(nbChunks, 1);
  rglRenderChunks(nbChunks);
  EXPECT_EQ(renderedChunks, 0);
  setVi(kColorA);
  int frames = rglFrameCounter;
  rglFrameCheck();
  EXPECT_EQ(rglFrameCounter, frames) << "nothing was presented";
  EXPECT_EQ(nbChunks, 0);
  testing::internal::CaptureStdout();
  rglInit();  // a screen whose context failed
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "rglInit()\nrglClose()\n");
  EXPECT_EQ(rglCopyShader, nullptr);
  EXPECT_EQ(nbRBuffers, 0);
}

// ---------------------------------------------------------------- the kept picture

// A face whose host draws over the picture at every vertical interrupt (mupen64plus) keeps
// each presented frame and shows it again until the next. What it keeps and shows is the
// frame as presented, whatever happens to the buffer it came from before the next
// presentation.
enum KeptAfterShow { KEPT_UNTOUCHED, KEPT_DRAWN_OVER, KEPT_BUFFERS_DROPPED };
struct KeptCase {
  const char* name;
  KeptAfterShow afterShow;
};

class KeptPicture : public Presentation, public ::testing::WithParamInterface<KeptCase> {
 protected:
  // The back buffer as the host's callback finds it, right before the swap.
  static TestPicture shown_;
  static int shows_;
  static void showing(int) {
    shown_ = readBackBuffer();
    shows_++;
  }
  void SetUp() override {
    Presentation::SetUp();
    shows_ = 0;
  }
  void TearDown() override {
    rglShowing = nullptr;
    Presentation::TearDown();
  }
};
TestPicture KeptPicture::shown_;
int KeptPicture::shows_;

TEST_P(KeptPicture, IsTheFramePresentedWhateverItsBufferGoesThrough) {
  rglShowing = showing;
  drawRedBox();
  setVi(kColorA);
  rglFrameCheck();
  rglShowKept();
  ASSERT_EQ(shows_, 1);
  auto want = [](int x, int y) { return redBoxAt(x, y, 0, 0); };
  expectPicture(shown_, want, std::string("kept_") + GetParam().name + "_first");

  switch (GetParam().afterShow) {
    case KEPT_UNTOUCHED:
      break;
    case KEPT_DRAWN_OVER:
      // The next frame draws into the same buffer, and is not presented yet.
      setFillColor(fill16(0, 31, 0));
      fillRect(0, 0, 319, 239);
      rglDrawPending();
      break;
    case KEPT_BUFFERS_DROPPED:
      // Every buffer goes, its picture with it.
      rglClearRenderBuffers();
      break;
  }
  // The swap left the back buffer undefined.
  paintBackBuffer(0, 0, 1);
  rglShowKept();
  ASSERT_EQ(shows_, 2);
  expectPicture(shown_, want, std::string("kept_") + GetParam().name + "_again");

  int w = 0, h = 0;
  ASSERT_EQ(rglReadScreen(nullptr, &w, &h), 0);
  ASSERT_EQ(w, kWindowW);
  ASSERT_EQ(h, kWindowH);
  std::vector<uint8_t> rgbRows((size_t)w * h * 3);
  ASSERT_EQ(rglReadScreen(rgbRows.data(), &w, &h), 0);
  TestPicture read;
  read.width = w;
  read.height = h;
  read.pixels.resize((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint8_t* p = &rgbRows[((size_t)(h - 1 - y) * w + x) * 3];
      read.pixels[(size_t)y * w + x] = pixRGB(p[0], p[1], p[2]);
    }
  expectPicture(read, want, std::string("kept_") + GetParam().name + "_read");
}

INSTANTIATE_TEST_SUITE_P(Buffers, KeptPicture,
                         ::testing::Values(KeptCase{"untouched", KEPT_UNTOUCHED},
                                           KeptCase{"drawn_over", KEPT_DRAWN_OVER},
                                           KeptCase{"buffers_dropped", KEPT_BUFFERS_DROPPED}),
                         [](const ::testing::TestParamInfo<KeptCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
