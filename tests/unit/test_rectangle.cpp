// Fill and texture rectangles: corner rounding per cycle type, the copy-mode texel step,
// the flipped variant and the texture coordinates at the far edges.
#include <gtest/gtest.h>

#include <vector>

#include "handover.h"
#include "plugin/screen.h"
#include "renderer/rgl.h"
#include "xwindow.h"

// After GoogleTest: X11 defines macros (None, Bool) that its headers use as names.
#include <GL/glx.h>

namespace {

const uint32_t kDepthSourcePrim = 1u << 2;  // otherModes.w1
// Combine words that read TEXEL0 only (cycle 0 and cycle 1 input a).
const uint32_t kCombineTexel0W0 = 1u << 20 | 1u << 5;
// Combine words that read TEXEL0 and TEXEL1 in both cycles.
const uint32_t kCombineBothTexelsW0 = 1u << 20 | 2u << 15 | 2u << 5 | 1u;

uint32_t cycleBits(int cycle) { return (uint32_t)cycle << 20; }

class Rectangle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ctx_ = new TestGLContext;
    ctxOpen_ = ctx_->open(64, 64);
  }
  static void TearDownTestSuite() {
    rglClose();
    delete ctx_;
    ctx_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(ctxOpen_) << "an X display with GLX is needed (run under xvfb-run)";
    rglClose();
    rdpState = rdpState_t{};
    memset(rdpTiles, 0, sizeof rdpTiles);
    rdpState.clip = rdpRect_t{320 * 4, 240 * 4, 0, 0};
    rdpFbAddress = 0x100000;
    rdpFbWidth = 320;
    rdpFbSize = RDP_PIXEL_SIZE_16BIT;
    rdpFbFormat = RDP_FORMAT_RGBA;
    rdpZbAddress = 0x200000;
    rdpZbAddressSet = 1;
    rdpChanged = 0xFFFFFFFF;
  }

  // The strip a primitive appended when there were `before` strips: the next one, or the
  // first after the arrays started over.
  static const rglStrip_t* appended(int before) {
    if (nbStrips == before + 1 || (nbStrips == 1 && before > 1)) return &strips[nbStrips - 1];
    return nullptr;
  }

  static void setModes(uint32_t w0, uint32_t w1) {
    rdpState.otherModes.w0 = w0;
    rdpState.otherModes.w1 = w1;
    rdpChanged |= RDP_BITS_OTHER_MODES;
  }
  static void setCombine(uint32_t w0) {
    rdpState.combineModes.w0 = w0;
    rdpState.combineModes.w1 = 0;
    rdpChanged |= RDP_BITS_COMBINE_MODES;
  }

  static const rglStrip_t* fill(uint16_t xh, uint16_t yh, uint16_t xl, uint16_t yl) {
    rdpRect_t r{xl, yl, xh, yh};
    int before = nbStrips;
    testFillRectangle(&r);
    return appended(before);
  }
  static const rglStrip_t* texture(rdpTexRect_t& r, int flip = 0) {
    int before = nbStrips;
    testTextureRectangle(&r, flip);
    return appended(before);
  }

  static TestGLContext* ctx_;
  static bool ctxOpen_;
};
TestGLContext* Rectangle::ctx_;
bool Rectangle::ctxOpen_;

rdpTexRect_t texRect(int tile, uint16_t xh, uint16_t yh, uint16_t xl, uint16_t yl, int16_t s,
                     int16_t t, int16_t dsdx, int16_t dtdy) {
  rdpTexRect_t r;
  r.tilenum = tile;
  r.xh = xh;
  r.yh = yh;
  r.xl = xl;
  r.yl = yl;
  r.s = s;
  r.t = t;
  r.dsdx = dsdx;
  r.dtdy = dtdy;
  return r;
}

// The four corners in strip order: upper right, upper left, lower right, lower left.
void expectCorners(const rglStrip_t* s, float x0, float y0, float x1, float y1) {
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->nbVtxs, 4);
  const float xs[4] = {x1, x0, x1, x0}, ys[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(s->vtxs[i].x, xs[i]) << "vertex " << i;
    EXPECT_EQ(s->vtxs[i].y, ys[i]) << "vertex " << i;
    EXPECT_EQ(s->vtxs[i].w, 1.0f) << "vertex " << i;
  }
}

TEST_F(Rectangle, CornersRoundPerCycleType) {
  struct Case {
    const char* name;
    int cycle;
    uint16_t xh, yh, xl, yl;
    float fill[4], tex[4];  // x0, y0, x1, y1
  } cases[] = {
      {"fill cycle, whole picture",
       RDP_CYCLE_FILL,
       0,
       0,
       319 * 4,
       239 * 4,
       {0, 0, 320, 240},
       {0, 0, 320, 240}},
      {"one-cycle, 10.75", RDP_CYCLE_1CYCLE, 0, 0, 0x2B, 0x2B, {0, 0, 10, 10}, {0, 0, 11, 11}},
      {"two-cycle, 10.75", RDP_CYCLE_2CYCLE, 0, 0, 0x2B, 0x2B, {0, 0, 10, 10}, {0, 0, 11, 11}},
      {"one-cycle, 10.5", RDP_CYCLE_1CYCLE, 0, 0, 0x2A, 0x2A, {0, 0, 10, 10}, {0, 0, 10, 10}},
      {"copy cycle, 10.75", RDP_CYCLE_COPY, 0, 0, 0x2B, 0x2B, {0, 0, 11, 11}, {0, 0, 11, 11}},
      {"copy cycle, 10.0", RDP_CYCLE_COPY, 0, 0, 0x28, 0x28, {0, 0, 11, 11}, {0, 0, 11, 11}},
      {"upper left fraction dropped",
       RDP_CYCLE_1CYCLE,
       0x17,
       0x0B,
       0x50,
       0x3C,
       {5, 2, 20, 15},
       {5, 2, 20, 15}},
      {"right of left edge: one pixel wide",
       RDP_CYCLE_1CYCLE,
       0x50,
       0,
       0x20,
       0x20,
       {20, 0, 21, 8},
       {20, 0, 21, 8}},
      {"bottom above top keeps its height",
       RDP_CYCLE_1CYCLE,
       0,
       0x50,
       0x20,
       0x20,
       {0, 20, 8, 8},
       {0, 20, 8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setModes(cycleBits(c.cycle), 0);
    setCombine(0);
    const rglStrip_t* s = fill(c.xh, c.yh, c.xl, c.yl);
    expectCorners(s, c.fill[0], c.fill[1], c.fill[2], c.fill[3]);
    if (s) {
      EXPECT_EQ(s->flags, RGL_STRIP_ZBUFFER);
    }
    rdpTexRect_t r = texRect(0, c.xh, c.yh, c.xl, c.yl, 0, 0, 0x400, 0x400);
    expectCorners(texture(r), c.tex[0], c.tex[1], c.tex[2], c.tex[3]);
  }
}

// The vertices hold the coordinates at the pixels' corners, where the RDP samples, and
// the strip how far they move per pixel across and down (the drawing takes them back by
// half a drawn pixel). Point sampled, every coordinate is half a 2^-10 step on, so that a
// sample on a texel's edge stays in the texel after it.
TEST_F(Rectangle, TextureCoordinatesAtTheFarEdges) {
  struct Case {
    const char* name;
    int cycle;
    int flip;
    rdpTexRect_t r;
    int16_t dsdxAfter;
    float s0, t0, s1, t1;          // at the upper left and lower right corners
    float dsdx, dsdy, dtdx, dtdy;  // the strip's steps per pixel
  } cases[] = {
      // 16 pixels wide from s = 0, one texel per pixel: 16 at the right edge.
      {"one texel per pixel", RDP_CYCLE_1CYCLE, 0, texRect(0, 0, 0, 63, 31, 0, 0, 0x400, 0x400),
       0x400, 0, 0, 16, 8, 1, 0, 0, 1},
      // s10.5 start 2.5, t 1.0; half a texel per pixel across, two per line down.
      {"start and steps", RDP_CYCLE_1CYCLE, 0,
       texRect(0, 40, 8, 40 + 4 * 10 - 1, 8 + 4 * 6 - 1, 80, 32, 0x200, 0x800), 0x200, 2.5f, 1.0f,
       7.5f, 13.0f, 0.5f, 0, 0, 2},
      // Copy mode: dsdx 4.0 is four texels per clock, one per pixel. 0x2B gives x1 = 11.
      {"copy: dsdx / 4", RDP_CYCLE_COPY, 0, texRect(0, 0, 0, 0x2B, 0x2B, 0, 0, 0x1000, 0x400),
       0x400, 0, 0, 11, 11, 1, 0, 0, 1},
      {"fill: dsdx / 4 too", RDP_CYCLE_FILL, 0, texRect(0, 0, 0, 0x2B, 0x2B, 0, 0, 0x1000, 0x400),
       0x400, 0, 0, 11, 11, 1, 0, 0, 1},
      // -3 / 4 truncates toward zero: 0, not -1.
      {"copy: -3 becomes 0", RDP_CYCLE_COPY, 0, texRect(0, 0, 0, 0x2B, 0x2B, 32, 0, -3, 0x400), 0,
       1, 0, 1, 11, 0, 0, 0, 1},
      {"copy: -5 becomes -1", RDP_CYCLE_COPY, 0, texRect(0, 0, 0, 0x2B, 0x2B, 32, 0, -5, 0x400), -1,
       1, 0, (float)(1 - 11 / 1024.0), 11, -1 / 1024.0f, 0, 0, 1},
      // Negative steps: the texture runs backwards from its start.
      {"mirrored", RDP_CYCLE_1CYCLE, 0, texRect(0, 0, 0, 31, 31, 256, 256, -0x400, -0x400), -0x400,
       8, 8, 0, 0, -1, 0, 0, -1},
      // Flipped: the handler gave T, S, DtDy, DsDx; s runs down, t across.
      {"flipped", RDP_CYCLE_1CYCLE, 1, texRect(0, 0, 0, 63, 31, 64, 0, 0x400, 0x200), 0x400, 0, 2,
       4, 18, 0, 0.5f, 1, 0},
  };
  const double kLate = 0.5 / 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setModes(cycleBits(c.cycle), 0);
    setCombine(kCombineTexel0W0);
    rdpTexRect_t r = c.r;
    const rglStrip_t* s = texture(r, c.flip);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->nbVtxs, 4);
    EXPECT_EQ(r.dsdx, c.dsdxAfter);
    // Vertex 1 is the upper left corner, vertex 2 the lower right.
    EXPECT_EQ(s->vtxs[1].s, (float)(c.s0 + kLate));
    EXPECT_EQ(s->vtxs[1].t, (float)(c.t0 + kLate));
    EXPECT_EQ(s->vtxs[2].s, (float)(c.s1 + kLate));
    EXPECT_EQ(s->vtxs[2].t, (float)(c.t1 + kLate));
    EXPECT_EQ(s->dsdx, c.dsdx);
    EXPECT_EQ(s->dsdy, c.dsdy);
    EXPECT_EQ(s->dtdx, c.dtdx);
    EXPECT_EQ(s->dtdy, c.dtdy);
    // The other two corners share one coordinate with each: s across x, t down y (the
    // other way round when flipped).
    const rglVertex_t* v = s->vtxs;
    if (c.flip) {
      EXPECT_EQ(v[0].s, v[1].s);
      EXPECT_EQ(v[0].t, v[2].t);
      EXPECT_EQ(v[3].s, v[2].s);
      EXPECT_EQ(v[3].t, v[1].t);
    } else {
      EXPECT_EQ(v[0].s, v[2].s);
      EXPECT_EQ(v[0].t, v[1].t);
      EXPECT_EQ(v[3].s, v[1].s);
      EXPECT_EQ(v[3].t, v[2].t);
    }
  }
}

// Filtered, the RDP's texels sit at whole coordinates and OpenGL's half a texel on: the
// coordinates move on by half a texel of the tile's shifted coordinates.
TEST_F(Rectangle, FilteredCoordinatesMoveOnByHalfATexel) {
  const struct {
    const char* name;
    int shiftS, shiftT;
    float lateS, lateT;
  } cases[] = {
      {"no shift", 0, 0, 0.5f, 0.5f},
      // Shift 1 halves the coordinates, so a texel is two of them; 15 doubles them.
      {"shift down by 1, up by 1", 1, -1, 1.0f, 0.25f},
  };
  const uint32_t kBilinear = 1u << 13;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setModes(cycleBits(RDP_CYCLE_1CYCLE) | kBilinear, 0);
    setCombine(kCombineTexel0W0);
    rdpTiles[0].shift_s = (int8_t)c.shiftS;
    rdpTiles[0].shift_t = (int8_t)c.shiftT;
    rdpTexRect_t r = texRect(0, 0, 0, 63, 31, 64, 32, 0x400, 0x400);
    const rglStrip_t* s = texture(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->vtxs[1].s, 2 + c.lateS);
    EXPECT_EQ(s->vtxs[1].t, 1 + c.lateT);
    EXPECT_EQ(s->vtxs[2].s, 18 + c.lateS);
    EXPECT_EQ(s->vtxs[2].t, 9 + c.lateT);
  }
}

TEST_F(Rectangle, DepthIsThePrimitiveDepthOrFar) {
  for (int prim = 0; prim < 2; prim++) {
    SCOPED_TRACE(prim ? "primitive depth" : "no depth source");
    setModes(0, prim ? kDepthSourcePrim : 0);
    rdpState.primitiveZ = 0x1234C000;
    float want = prim ? (float)(0xC000 / 65535.0) : 1.0f;
    rdpTexRect_t r = texRect(0, 0, 0, 40, 40, 0, 0, 0x400, 0x400);
    for (const rglStrip_t* s : {fill(0, 0, 40, 40), texture(r)}) {
      ASSERT_NE(s, nullptr);
      for (int i = 0; i < 4; i++) EXPECT_EQ(s->vtxs[i].z, want) << i;
    }
  }
}

TEST_F(Rectangle, TexelsAndTilesPreparedForTheChunk) {
  // Texel usage comes from the combiner.
  struct Case {
    const char* name;
    int cycle;
    uint32_t combine;
    int tile;
    uint32_t tilesConverted;
    int flags;
  } cases[] = {
      {"two-cycle, both texels, tile 2", RDP_CYCLE_2CYCLE, kCombineBothTexelsW0, 2,
       1u << 2 | 1u << 3, RGL_STRIP_TEX1 | RGL_STRIP_TEX2},
      {"two-cycle, both texels, tile 7: only tile 0", RDP_CYCLE_2CYCLE, kCombineBothTexelsW0, 7,
       1u << 0, RGL_STRIP_TEX1},
      {"copy reads the first texel only", RDP_CYCLE_COPY, kCombineBothTexelsW0, 4, 1u << 4,
       RGL_STRIP_TEX1},
      {"fill reads no texel", RDP_CYCLE_FILL, kCombineBothTexelsW0, 4, 0, 0},
      {"tile number wider than three bits", RDP_CYCLE_1CYCLE, kCombineTexel0W0, 0x1F, 1u << 7,
       RGL_STRIP_TEX1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setModes(cycleBits(c.cycle), 0);
    setCombine(c.combine);
    rdpTexRect_t r = texRect(c.tile, 0, 0, 40, 40, 0, 0, 0x400, 0x400);
    const rglStrip_t* s = texture(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tilenum, c.tile & 7);
    EXPECT_EQ(s->flags, RGL_STRIP_ZBUFFER | c.flags);
    EXPECT_EQ(curChunk->flags, c.tilesConverted);
  }
}

TEST_F(Rectangle, ManyRectanglesStayInsideTheArrays) {
  // More rectangles than the vertex array holds: the arrays start over, nothing is lost
  // of the last one.
  setModes(cycleBits(RDP_CYCLE_FILL), 0);
  for (int n = 0; n < RGL_MAX_VTXS / 4 + 50; n++) {
    ASSERT_NE(fill(4, 4, 8, 8), nullptr) << n;
    ASSERT_LE(nbStrips, RGL_MAX_STRIPS);
    ASSERT_LE(nbVtxs, RGL_MAX_VTXS);
  }
  EXPECT_EQ(strips[nbStrips - 1].vtxs + 4, &vtxs[nbVtxs]);
}

TEST_F(Rectangle, WithoutAContextNothingIsAppended) {
  Display* dpy = glXGetCurrentDisplay();
  GLXDrawable drawable = glXGetCurrentDrawable();
  GLXContext context = glXGetCurrentContext();
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(glXMakeCurrent(dpy, None, nullptr));
  rdpRect_t f{40, 40, 0, 0};
  testFillRectangle(&f);
  rdpTexRect_t r = texRect(0, 0, 0, 40, 40, 0, 0, 0x400, 0x400);
  testTextureRectangle(&r, 0);
  int strips = nbStrips, vertices = nbVtxs, chunks = nbChunks;
  ASSERT_TRUE(glXMakeCurrent(dpy, drawable, context));
  EXPECT_EQ(strips, 0);
  EXPECT_EQ(vertices, 0);
  EXPECT_EQ(chunks, 0);
}

}  // namespace
