// Texture coordinate mapping: offsets and sizes from the tile's origin, shift and texture
// size; per-strip fix-ups by whole wrap periods; the program clamp chosen per strip; tiles
// served by a render buffer; and pictures drawn through the whole path, checked texel
// by texel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "glaudit.h"
#include "plugin/rgl_settings.h"
#include "tiletest.h"
#include "tools/common/rdpcmd.h"
#include "xwindow.h"

namespace {

const int kWindow = 64;

class Mapping : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx_.open(kWindow, kWindow)) << "no X display / OpenGL context";
    memset(rdpTmem, 0, sizeof rdpTmem);
    memset(&rdpState, 0, sizeof rdpState);
    nbTmemAreas = 0;
    savedHires_ = rglOptions.hires_fb;
    rglOptions.hires_fb = 0;
    rglResetTextureCache();
    memset(&rt_, 0, sizeof rt_);
  }
  void TearDown() override {
    rglResetTextureCache();
    rglOptions.hires_fb = savedHires_;
  }

  // A texture record with a GL name, bound, as tile decoding leaves it.
  rglTexture_t* boundTexture() {
    rglTexture_t* t = rglNewTexture(0);
    glGenTextures(1, &t->id);
    glBindTexture(GL_TEXTURE_2D, t->id);
    unsigned char texel[4] = {0, 0, 0, 0};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    return t;
  }

  static int boundParameter(GLenum name) {
    GLint v = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    return v;
  }

  TestGLContext ctx_;
  rglTile_t rt_;
  int savedHires_ = 0;
};

static float mapCoord(float c, float offset, float fix, float size) {
  return 1 - ((c + offset) + fix) / size;
}

TEST_F(Mapping, OffsetsAndSizesFromOriginShiftAndTextureSize) {
  struct Case {
    int origin, shift, texSize;
    float offset, size;
    float coord[2], mapped[2];
  } cases[] = {
      {8, 0, 32, -2, 32, {2, 34}, {1, 0}},
      {8, 1, 32, -4, 64, {4, 68}, {1, 0}},
      {8, -4, 32, -0.125f, 2, {0.125f, 2.125f}, {1, 0}},
      {0, -1, 16, 0, 8, {0, 4}, {1, 0.5f}},
      {4, 11, 1, -2048, 2048, {2048, 4096}, {1, 0}},
  };
  rglTexture_t* t = boundTexture();
  for (const Case& c : cases) {
    for (int axis = 0; axis < 2; axis++) {
      SCOPED_TRACE(testing::Message() << (axis ? "t" : "s") << ": origin " << c.origin << " shift "
                                      << c.shift << " size " << c.texSize);
      memset(&rt_, 0, sizeof rt_);
      rt_.tex = t;
      rt_.filter = GL_LINEAR;
      if (axis) {
        rt_.tl = (uint16_t)c.origin, rt_.shift_t = (int8_t)c.shift, rt_.h = (uint16_t)c.texSize;
        rt_.w = 4;
      } else {
        rt_.sl = (uint16_t)c.origin, rt_.shift_s = (int8_t)c.shift, rt_.w = (uint16_t)c.texSize;
        rt_.h = 4;
      }
      float offS, offT, sizeS, sizeT;
      rglUseTile(rt_, offS, offT, sizeS, sizeT);
      float off = axis ? offT : offS, size = axis ? sizeT : sizeS;
      EXPECT_FLOAT_EQ(off, c.offset);
      EXPECT_FLOAT_EQ(size, c.size);
      EXPECT_FLOAT_EQ(axis ? offS : offT, 0);
      EXPECT_FLOAT_EQ(axis ? sizeS : sizeT, 4);
      for (int i = 0; i < 2; i++)
        EXPECT_FLOAT_EQ(mapCoord(c.coord[i], off, 0, size), c.mapped[i]) << "coordinate " << i;
    }
  }
}

TEST_F(Mapping, UseTileBindsAndSetsTheFilterOnlyWhenItChanges) {
  rglTexture_t* t = boundTexture();
  glBindTexture(GL_TEXTURE_2D, 0);
  rt_.tex = t;
  rt_.w = rt_.h = 8;
  rt_.filter = GL_NEAREST;
  float offS, offT, sizeS, sizeT;
  rglUseTile(rt_, offS, offT, sizeS, sizeT);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ((unsigned)bound, t->id);
  EXPECT_EQ(boundParameter(GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  EXPECT_EQ(boundParameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  EXPECT_EQ(t->curFilter, (unsigned)GL_NEAREST);

  // The texture says its filter is already set: no GL call, so what GL holds stays.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  rglUseTile(rt_, offS, offT, sizeS, sizeT);
  EXPECT_EQ(boundParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);

  rt_.filter = GL_LINEAR;
  rglUseTile(rt_, offS, offT, sizeS, sizeT);
  EXPECT_EQ(boundParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  EXPECT_EQ(t->curFilter, (unsigned)GL_LINEAR);
}

TEST_F(Mapping, FixUpsAreWholeWrapPeriods) {
  struct Case {
    const char* name;
    int mask, mirror, clamp, shift, origin;
    std::vector<float> coords;
    float fix;
  } cases[] = {
      {"70.2 in a 32-texel period", 5, 0, 0, 0, 0, {70.2f}, -64},
      {"70.2, mirrored", 5, 1, 0, 0, 0, {70.2f}, -64},
      {"-10.3 truncates toward zero", 5, 0, 0, 0, 0, {-10.3f}, 32},
      {"smallest of the strip", 5, 0, 0, 0, 0, {70.2f, 40, 90}, -32},
      {"shifted, with an origin", 3, 0, 0, 1, 8, {20}, -16},
      {"clamped tile", 5, 0, 1, 0, 0, {70.2f}, 0},
      {"no mask", 0, 0, 0, 0, 0, {70.2f}, 0},
      {"no vertices", 5, 0, 0, 0, 0, {}, 0},
  };
  rglTexture_t* t = boundTexture();
  for (const Case& c : cases) {
    for (int axis = 0; axis < 2; axis++) {
      SCOPED_TRACE(testing::Message() << c.name << (axis ? ", t" : ", s"));
      memset(&rt_, 0, sizeof rt_);
      rt_.tex = t;
      rt_.w = rt_.h = 32;
      rt_.wrapS = rt_.wrapT = GL_CLAMP_TO_EDGE;
      if (axis) {
        rt_.mask_t = (uint8_t)c.mask, rt_.mt = (uint8_t)c.mirror, rt_.ct = (uint8_t)c.clamp;
        rt_.shift_t = (int8_t)c.shift, rt_.tl = (uint16_t)c.origin;
      } else {
        rt_.mask_s = (uint8_t)c.mask, rt_.ms = (uint8_t)c.mirror, rt_.cs = (uint8_t)c.clamp;
        rt_.shift_s = (int8_t)c.shift, rt_.sl = (uint16_t)c.origin;
      }
      std::vector<rglVertex_t> v(c.coords.size());
      for (size_t i = 0; i < v.size(); i++) {
        memset(&v[i], 0, sizeof v[i]);
        (axis ? v[i].t : v[i].s) = c.coords[i];
      }
      rglStrip_t strip = {0, (int)v.size(), RGL_STRIP_TEX1, v.data()};
      float fixS = 99, fixT = 99, clampS, clampT;
      rglFixupMapping(strip, rt_, 0, 0, 32, 32, fixS, fixT, 0, clampS, clampT);
      EXPECT_FLOAT_EQ(axis ? fixT : fixS, c.fix);
      EXPECT_FLOAT_EQ(axis ? fixS : fixT, 0);
    }
  }
}

// A repeating tile keeps its wrap mode in OpenGL; a strip that stays inside one period
// is clamped by the program to the texture's size, which stands for clamp-to-edge.
TEST_F(Mapping, AStripInsideOnePeriodIsClampedByTheProgram) {
  struct Case {
    const char* name;
    unsigned wrap;
    int sameTexture;
    std::vector<float> coords;
    bool clamped;
  } cases[] = {
      {"inside -0.5 .. 32.5", GL_REPEAT, 0, {-0.5f, 0, 32.5f}, true},
      {"one vertex at 33", GL_REPEAT, 0, {0, 10, 33}, false},
      {"one vertex at -0.6", GL_REPEAT, 0, {-0.6f, 10}, false},
      {"far out but brought back by the fix-up", GL_REPEAT, 0, {64, 90}, true},
      {"no vertices", GL_REPEAT, 0, {}, true},
      {"both texels from the same texture", GL_REPEAT, 1, {0, 10}, false},
      {"mirrored repeat", GL_MIRRORED_REPEAT, 0, {0, 10}, false},
      {"mirror clamp", GL_MIRROR_CLAMP_TO_EDGE_EXT, 0, {0, 10}, false},
      {"clamp", GL_CLAMP_TO_EDGE, 0, {0, 90}, false},
  };
  for (const Case& c : cases) {
    for (int axis = 0; axis < 2; axis++) {
      SCOPED_TRACE(testing::Message() << c.name << (axis ? ", t" : ", s"));
      rglResetTextureCache();
      rglTexture_t* t = boundTexture();
      // The texture is 64 x 16 texels while the tile maps 32: the clamp follows the texture.
      t->w = 64;
      t->h = 16;
      memset(&rt_, 0, sizeof rt_);
      rt_.tex = t;
      rt_.w = rt_.h = 32;
      // A 32-texel period in the tested axis, a clamped other axis.
      rt_.mask_s = rt_.mask_t = 5;
      (axis ? rt_.cs : rt_.ct) = 1;
      rt_.wrapS = axis ? GL_CLAMP_TO_EDGE : c.wrap;
      rt_.wrapT = axis ? c.wrap : GL_CLAMP_TO_EDGE;
      float offS, offT, sizeS, sizeT;
      rglUseTile(rt_, offS, offT, sizeS, sizeT);
      std::vector<rglVertex_t> v(c.coords.size());
      for (size_t i = 0; i < v.size(); i++) {
        memset(&v[i], 0, sizeof v[i]);
        (axis ? v[i].t : v[i].s) = c.coords[i];
      }
      rglStrip_t strip = {0, (int)v.size(), RGL_STRIP_TEX1, v.data()};
      float fixS, fixT, clampS = -1, clampT = -1;
      rglFixupMapping(strip, rt_, 0, 0, 32, 32, fixS, fixT, c.sameTexture, clampS, clampT);
      EXPECT_EQ(axis ? clampT : clampS, c.clamped ? (axis ? 16.0f : 64.0f) : 0.0f);
      EXPECT_EQ(axis ? clampS : clampT, 0.0f);
      // OpenGL holds the tile's own wrap modes, whatever the strip.
      EXPECT_EQ((unsigned)boundParameter(axis ? GL_TEXTURE_WRAP_T : GL_TEXTURE_WRAP_S), c.wrap);
      EXPECT_EQ((unsigned)boundParameter(axis ? GL_TEXTURE_WRAP_S : GL_TEXTURE_WRAP_T),
                (unsigned)GL_CLAMP_TO_EDGE);
    }
  }
}

TEST_F(Mapping, WrapModesAreSetOnlyWhenTheyChange) {
  rglTexture_t* t = boundTexture();
  rt_.tex = t;
  rt_.w = rt_.h = 32;
  rt_.wrapS = GL_MIRRORED_REPEAT;
  rt_.wrapT = GL_CLAMP_TO_EDGE;
  float offS, offT, sizeS, sizeT;
  rglUseTile(rt_, offS, offT, sizeS, sizeT);
  EXPECT_EQ(boundParameter(GL_TEXTURE_WRAP_S), GL_MIRRORED_REPEAT);
  // What the record remembers is what counts: GL changed behind its back stays so.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  rglUseTile(rt_, offS, offT, sizeS, sizeT);
  EXPECT_EQ(boundParameter(GL_TEXTURE_WRAP_S), GL_REPEAT);
  EXPECT_EQ(boundParameter(GL_TEXTURE_WRAP_T), GL_REPEAT);
  rt_.wrapT = GL_MIRRORED_REPEAT;
  rglUseTile(rt_, offS, offT, sizeS, sizeT);
  EXPECT_EQ(boundParameter(GL_TEXTURE_WRAP_T), GL_MIRRORED_REPEAT);
  EXPECT_EQ(t->curWrapT, (unsigned)GL_MIRRORED_REPEAT);
  // Fix-ups never touch OpenGL's wrap modes.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  rglVertex_t v;
  memset(&v, 0, sizeof v);
  rglStrip_t strip = {0, 1, RGL_STRIP_TEX1, &v};
  float fixS, fixT, clampS, clampT;
  rt_.wrapS = GL_CLAMP_TO_EDGE;
  rglFixupMapping(strip, rt_, 0, 0, 32, 32, fixS, fixT, 0, clampS, clampT);
  EXPECT_EQ(boundParameter(GL_TEXTURE_WRAP_S), GL_REPEAT);
}

// A 320-pixel picture in a 640-pixel framebuffer object of a 512-texel texture, the
// tile's first texel at column 16 of line 10.
TEST_F(Mapping, TileServedByARenderBuffer) {
  rglRenderBuffer_t b;
  memset(&b, 0, sizeof b);
  b.address = 0x100000;
  b.size = RDP_PIXEL_SIZE_16BIT;
  b.width = b.imageWidth = 320;
  b.imageHeight = 240;
  b.lineBytes = 640;
  b.fboWidth = 640;
  b.fboHeight = 480;
  b.texWidth = b.texHeight = 512;
  glGenTextures(1, &b.colorTexture);
  glBindTexture(GL_TEXTURE_2D, b.colorTexture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);

  rglOptions.hires_fb = 1;
  rt_.hiresBuffer = &b;
  rt_.hiresAddress = b.address + 10 * 640 + 16 * 2;
  rt_.tex = nullptr;
  rt_.mask_s = 5;  // wraps in s, yet the picture's wrap mode is left alone
  rt_.wrapS = GL_CLAMP_TO_EDGE;
  glBindTexture(GL_TEXTURE_2D, 0);
  float offS, offT, sizeS, sizeT;
  rglUseTile(rt_, offS, offT, sizeS, sizeT);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ((unsigned)bound, b.colorTexture);
  EXPECT_FLOAT_EQ(mapCoord(0, offS, 0, sizeS), 0.0625f);
  EXPECT_FLOAT_EQ(mapCoord(0, offT, 0, sizeT), 10.0f * 480 / (240 * 512));
  // One picture pixel further is 640 / (320 x 512) further in the texture.
  EXPECT_FLOAT_EQ(mapCoord(1, offS, 0, sizeS), 17.0f * 640 / (320 * 512));
  EXPECT_FLOAT_EQ(mapCoord(100, offT, 0, sizeT), 110.0f * 480 / (240 * 512));

  rglVertex_t v;
  memset(&v, 0, sizeof v);
  v.s = 70;
  rglStrip_t strip = {0, 1, RGL_STRIP_TEX1, &v};
  float fixS, fixT, clampS, clampT;
  rglFixupMapping(strip, rt_, offS, offT, sizeS, sizeT, fixS, fixT, 0, clampS, clampT);
  EXPECT_FLOAT_EQ(fixS, -64);
  EXPECT_EQ(clampS, 0.0f);
  glBindTexture(GL_TEXTURE_2D, b.colorTexture);
  EXPECT_EQ(boundParameter(GL_TEXTURE_WRAP_S), GL_REPEAT);
  glDeleteTextures(1, &b.colorTexture);
}

// ---------------------------------------------------------------- drawn pictures

// RGBA 5551 texel (x, y) of the test tile: red from x, green from y, blue full.
static uint16_t tileColour(int x, int y) {
  return (uint16_t)((x * 4) << 11 | (y * 4) << 6 | 31 << 1 | 1);
}
static int expand5(int v) { return (v << 3) | (v >> 2); }

// Draws one strip covering the window with texture coordinates (s0, t0) at the top
// left and (s1, t1) at the bottom right, through rglTile, rglUseTile and
// rglFixupMapping; returns the picture, row 0 at the top.
// `rectHeight`: the height of the rectangle drawing the tile, 0 for a triangle's tile.
static TestPicture drawTile(rdpTile_t& tile, float s0, float t0, float s1, float t1,
                            int rectHeight = kWindow) {
  rglTile_t rt;
  memset(&rt, 0, sizeof rt);
  rglTile(tile, rt, rectHeight);
  float offS, offT, sizeS, sizeT;
  rglUseTile(rt, offS, offT, sizeS, sizeT);
  rglVertex_t v[4];
  memset(v, 0, sizeof v);
  const float xy[4][2] = {{0, 0}, {kWindow, 0}, {0, kWindow}, {kWindow, kWindow}};
  const float st[4][2] = {{s0, t0}, {s1, t0}, {s0, t1}, {s1, t1}};
  for (int i = 0; i < 4; i++) {
    v[i].x = xy[i][0], v[i].y = xy[i][1];
    v[i].s = st[i][0], v[i].t = st[i][1];
  }
  rglStrip_t strip = {0, 4, RGL_STRIP_TEX1, v};
  float fixS, fixT, clampS, clampT;
  rglFixupMapping(strip, rt, offS, offT, sizeS, sizeT, fixS, fixT, 0, clampS, clampT);

  glViewport(0, 0, kWindow, kWindow);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, kWindow, kWindow, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBegin(GL_TRIANGLE_STRIP);
  for (int i = 0; i < 4; i++) {
    glTexCoord2f(mapCoord(v[i].s, offS, fixS, sizeS), mapCoord(v[i].t, offT, fixT, sizeT));
    glVertex2f(v[i].x, v[i].y);
  }
  glEnd();
  glFinish();

  TestPicture pic;
  pic.width = pic.height = kWindow;
  pic.pixels.resize(kWindow * kWindow);
  std::vector<uint32_t> rows(kWindow * kWindow);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, kWindow, kWindow, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  for (int y = 0; y < kWindow; y++)
    for (int x = 0; x < kWindow; x++)
      pic.pixels[y * kWindow + x] = rows[(kWindow - 1 - y) * kWindow + x] | 0xFF000000u;
  return pic;
}

// Whether a drawn pixel shows a texel's colour: OpenGL leaves the last bit of a 5-bit
// channel widened to 8 bits to the sampler.
static bool nearTexel(uint32_t got, uint32_t want) {
  return std::abs(pixR(got) - pixR(want)) <= 1 && std::abs(pixG(got) - pixG(want)) <= 1 &&
         std::abs(pixB(got) - pixB(want)) <= 1;
}

TEST_F(Mapping, DrawnTilesShowTheirTexelsInPlace) {
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) tmemPutTexel(0, 16, RDP_PIXEL_SIZE_16BIT, x, y, tileColour(x, y));
  struct Case {
    const char* name;
    int sl, shift_s, mask_s, ms;
    float s0, s1;
    bool mirrored;  // texel x runs 7 .. 0 across the window
  } cases[] = {
      {"plain", 0, 0, 0, 0, 0, 8, false},
      {"tile origin 2 texels in", 8, 0, 0, 0, 2, 10, false},
      {"shift 1 halves s", 0, 1, 0, 0, 0, 16, false},
      {"third period of a wrapping tile", 0, 0, 3, 0, 16, 24, false},
      {"mirrored second period", 0, 0, 3, 1, 8, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rglResetTextureCache();
    rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 16, 8, 8);
    tile.sl = (uint16_t)c.sl;
    tile.sh = (uint16_t)(c.sl + 7 * 4);
    tile.shift_s = (int8_t)c.shift_s;
    tile.mask_s = (uint8_t)c.mask_s;
    tile.ms = (uint8_t)c.ms;
    TestPicture pic = drawTile(tile, c.s0, 0, c.s1, 8);
    bool ok = true;
    for (int ty = 0; ty < 8 && ok; ty++)
      for (int tx = 0; tx < 8 && ok; tx++) {
        int px = tx * 8 + 4, py = ty * 8 + 4;
        int texelX = c.mirrored ? 7 - tx : tx;
        uint32_t want = pixRGB(expand5(texelX * 4), expand5(ty * 4), 255);
        uint32_t got = pic.at(px, py);
        ok = nearTexel(got, want);
        EXPECT_TRUE(ok) << "pixel " << px << "," << py << " is " << std::hex << got
                        << ", should show texel " << std::dec << texelX << "," << ty << " ("
                        << std::hex << want << ")";
      }
    if (!ok) testSaveArtifact(std::string("mapping_") + c.name, pic);
  }
}

// OpenGL never blends texels, whatever primitive and mode the tile is drawn for: point
// sampled, triangles take the nearest texel as rectangles do; bilinear tiles are filtered
// by the combiner program; copy mode copies texels whatever its sample type bit says.
// Magnified eight times, every pixel shows its cell's texel, up to the cell's edges.
TEST_F(Mapping, DrawnTilesShowWholeTexelsUpToTheirEdges) {
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) tmemPutTexel(0, 16, RDP_PIXEL_SIZE_16BIT, x, y, tileColour(x, y));
  using rdpcmd::OM_BILERP, rdpcmd::OM_CYCLE_1, rdpcmd::OM_CYCLE_COPY;
  const struct {
    const char* name;
    int rectHeight;
    uint32_t w0;
  } cases[] = {
      {"point_sampled_triangle", 0, OM_CYCLE_1},
      {"point_sampled_rectangle", kWindow, OM_CYCLE_1},
      {"bilinear_triangle", 0, OM_CYCLE_1 | OM_BILERP},
      {"copy_rectangle_with_the_sample_bit", kWindow, OM_CYCLE_COPY | OM_BILERP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rglResetTextureCache();
    rdpState.otherModes.w0 = c.w0;
    rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 16, 8, 8);
    TestPicture pic = drawTile(tile, 0, 0, 8, 8, c.rectHeight);
    int bad = 0;
    for (int y = 0; y < kWindow; y++)
      for (int x = 0; x < kWindow; x++) {
        uint32_t want = pixRGB(expand5(x / 8 * 4), expand5(y / 8 * 4), 255);
        if (nearTexel(pic.at(x, y), want)) continue;
        if (bad++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << pic.at(x, y)
                        << ", should show texel " << std::dec << x / 8 << "," << y / 8;
      }
    EXPECT_EQ(bad, 0);
    if (bad) testSaveArtifact(std::string("mapping_whole_texels_") + c.name, pic);
  }
}

// The mirror and mask rules in drawn pictures: an 8 x 8 tile loaded into TMEM (the rows
// below it zero), drawn over t 0..64 (or s 4..12) and looked at in the middle of each of
// the 8 x 8 cells of the window.
TEST_F(Mapping, DrawnMirrorAndMaskRules) {
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) tmemPutTexel(0, 16, RDP_PIXEL_SIZE_16BIT, x, y, tileColour(x, y));
  struct Case {
    const char* name;
    int mask_s, ms, mask_t, mt;
    float s0, s1, t0, t1;
    int column[8];  // texel column of each cell across
    int row[8];     // texel row of each cell down; -1: a row past the loaded ones (black)
  } cases[] = {
      // Without a mask the mirror bit does nothing: s past the tile clamps to its edge.
      {"mirror without a mask clamps",
       0,
       1,
       0,
       0,
       4,
       12,
       0,
       8,
       {4, 5, 6, 7, 7, 7, 7, 7},
       {0, 1, 2, 3, 4, 5, 6, 7}},
      // Mask 4: 16 rows, then their mirror image; rows 8 to 15 are TMEM past the load.
      {"mirror period of 2^mask rows",
       0,
       0,
       4,
       1,
       0,
       8,
       0,
       64,
       {0, 1, 2, 3, 4, 5, 6, 7},
       {4, -1, -1, 3, 4, -1, -1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rglResetTextureCache();
    rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 16, 8, 8);
    tile.mask_s = (uint8_t)c.mask_s, tile.ms = (uint8_t)c.ms;
    tile.mask_t = (uint8_t)c.mask_t, tile.mt = (uint8_t)c.mt;
    TestPicture pic = drawTile(tile, c.s0, c.t0, c.s1, c.t1);
    int bad = 0;
    for (int ty = 0; ty < 8; ty++)
      for (int tx = 0; tx < 8; tx++) {
        int px = tx * 8 + 4, py = ty * 8 + 4;
        int col = c.column[tx], row = c.row[ty];
        uint32_t want = row < 0 ? pixRGB(0, 0, 0) : pixRGB(expand5(col * 4), expand5(row * 4), 255);
        uint32_t got = pic.at(px, py);
        if (!nearTexel(got, want) && bad++ < 8)
          ADD_FAILURE() << "pixel " << px << "," << py << " is " << std::hex << got
                        << ", should show texel " << std::dec << col << "," << row << " ("
                        << std::hex << want << ")";
      }
    if (bad) testSaveArtifact(std::string("mirror_mask_") + c.name, pic);
  }
}

}  // namespace
