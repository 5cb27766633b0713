// Where a tile's texels come from: TMEM, a render buffer's picture (served as it is, or
// written back and decoded from RDRAM), and the bad cases: areas and tiles reaching past
// TMEM or RDRAM, inverted corners, a 4-bit texture one texel wide.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugin/rgl_settings.h"
#include "tiletest.h"
#include "xwindow.h"

namespace {

const uint32_t kRdramSize = 0x800000;

class TileSources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx_.open(64, 64)) << "no X display / OpenGL context";
    savedRdram_ = rdpMemory.rdram;
    rdram_.assign(kRdramSize, 0);
    rdpMemory.rdram = rdram_.data();
    savedHires_ = rglOptions.hires_fb;
    rglOptions.hires_fb = 0;
    memset(&rdpState, 0, sizeof rdpState);
    // A recognisable TMEM image: byte i holds i * 7 + (i >> 8).
    for (int i = 0; i < RDP_TMEM_IMAGE_BYTES; i++) rdpTmem[i] = (uint8_t)(i * 7 + (i >> 8));
    nbTmemAreas = 0;
    rglClearRenderBuffers();
    rglResetTextureCache();
    memset(&rt_, 0, sizeof rt_);
  }
  void TearDown() override {
    rglResetTextureCache();
    rglClearRenderBuffers();
    nbTmemAreas = 0;
    rdpMemory.rdram = savedRdram_;
    rglOptions.hires_fb = savedHires_;
  }

  // A 16-bit colour image of `width` pixels whose scissor reaches line `lastLine`.
  rglRenderBuffer_t* colourBuffer(uint32_t address, int width, int lastLine) {
    rglRenderBuffer_t* b = rglSelectRenderBuffer(address, width, RDP_PIXEL_SIZE_16BIT, 0);
    b->scissorBounds = {(uint16_t)(width * 4), (uint16_t)(lastLine * 4), 0, 0};
    b->flags |= RGL_RB_COLOR_IMAGE;  // drawn into as the colour image
    return b;
  }

  void recordArea(int start, int end, uint32_t address, int stride) {
    tmemAreas[0] = {start, end, address, stride, RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT};
    nbTmemAreas = 1;
  }

  void putRdram16(uint32_t a, uint16_t v) {
    memcpy(rdram_.data() + ((a & (kRdramSize - 1)) ^ 2), &v, 2);
  }
  uint16_t rdram16(uint32_t a) const {
    uint16_t v;
    memcpy(&v, rdram_.data() + ((a & (kRdramSize - 1)) ^ 2), 2);
    return v;
  }

  static uint16_t tmemHalf(uint32_t offset) {
    uint16_t v;
    memcpy(&v, rdpTmem + (offset & (RDP_TMEM_IMAGE_BYTES - 1)), 2);
    return v;
  }

  TestGLContext ctx_;
  std::vector<uint8_t> rdram_;
  uint8_t* savedRdram_ = nullptr;
  int savedHires_ = 0;
  rglTile_t rt_;
};

// The picture at 0x100000 (320 x 240, 16-bit) holds the tile's 32 x 8 texels from
// column 16 of line 10.
const uint32_t kPicture = 0x100000;
const uint32_t kTileAddress = kPicture + 10 * 640 + 16 * 2;

// A buffer only ever selected as a depth image holds no picture of its RDRAM: a texture
// loaded from there (a program that never set a mask image has a depth buffer at 0) comes
// from RDRAM, not from the buffer's empty contents.
TEST_F(TileSources, ADepthOnlyBufferDoesNotServeTheTile) {
  rglRenderBuffer_t* b = rglSelectRenderBuffer(kPicture, 320, RDP_PIXEL_SIZE_16BIT, 0);
  b->scissorBounds = {320 * 4, 239 * 4, 0, 0};
  b->flags |= RGL_RB_DEPTH;
  recordArea(0, 8 * 64, kTileAddress, 640);
  rglOptions.hires_fb = 1;
  rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 64, 32, 8);
  rglTile(tile, rt_, 0);
  EXPECT_EQ(rt_.hiresBuffer, nullptr);
  EXPECT_NE(rt_.tex, nullptr) << "a texture is made from the texels";
  EXPECT_NE(b->flags & RGL_RB_DEPTH, 0u) << "the depth image stays one";
}

TEST_F(TileSources, RenderBufferServesTheTileWithHiresOn) {
  rglRenderBuffer_t* b = colourBuffer(kPicture, 320, 239);
  b->flags |= RGL_RB_DEPTH;
  recordArea(0, 8 * 64, kTileAddress, 640);
  rglOptions.hires_fb = 1;
  rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 64, 32, 8);
  rt_.wrapS = rt_.wrapT = rt_.filter = 0x1234;  // left as they were
  rglTile(tile, rt_, 0);
  EXPECT_EQ(rt_.hiresBuffer, b);
  EXPECT_EQ(rt_.hiresAddress, kTileAddress);
  EXPECT_EQ(b->flags & RGL_RB_DEPTH, 0u) << "the buffer is a colour picture now";
  EXPECT_EQ(b->endAddress, kPicture + 240 * 640);
  EXPECT_EQ(listLength(texturesByUsage), 0) << "no texture is made";
  EXPECT_EQ(rt_.w, 32);
  EXPECT_EQ(rt_.h, 8);
  EXPECT_EQ(rt_.line, 64);
  EXPECT_EQ(rt_.wrapS, 0x1234u);
  EXPECT_EQ(rt_.filter, 0x1234u);
}

TEST_F(TileSources, RenderBufferTileIsDecodedFromRdramWithHiresOff) {
  rglRenderBuffer_t* b = colourBuffer(kPicture, 320, 239);
  recordArea(0, 8 * 64, kTileAddress, 640);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 32; x++)
      putRdram16(kTileAddress + y * 640 + 2 * x, (uint16_t)(0x8001 + (y << 8) + (x << 1)));
  rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 64, 32, 8);
  rglTile(tile, rt_, 0);
  ASSERT_NE(rt_.tex, nullptr);
  EXPECT_EQ(rt_.hiresBuffer, nullptr);
  EXPECT_EQ(b->flags & RGL_RB_DEPTH, 0u);
  EXPECT_EQ(rt_.line, 640) << "rows are the picture's lines";
  EXPECT_EQ(rt_.w, 32);
  EXPECT_EQ(rt_.h, 8);
  // Rows come as they lie in RDRAM: odd rows are not exchanged.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 32; x++)
      ASSERT_EQ(stagedTexel(RDP_PIXEL_SIZE_16BIT, 32, 8, x, y),
                (uint32_t)(0x8001 + (y << 8) + (x << 1)))
          << x << "," << y;
  std::vector<uint8_t> tex = readBoundTexture(GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 32 * 8 * 2);
  EXPECT_EQ(memcmp(tex.data(), rglTmpTex2, tex.size()), 0);
}

TEST_F(TileSources, WhichRenderBufferMatches) {
  struct Case {
    const char* name;
    uint32_t address;
    int stride, end, mask_t;
    int lastLine;  // of the buffer's scissor; -1 for an empty scissor box
    bool matches;
  } cases[] = {
      {"inside", kTileAddress, 640, 8 * 64, 0, 239, true},
      {"ending inside the picture", kPicture + 239 * 640, 640, 8 * 64, 0, 239, true},
      {"ending past the picture", kPicture + 239 * 640 + 200, 640, 8 * 64, 0, 239, false},
      {"before the picture", kPicture - 640, 640, 8 * 64, 0, 239, false},
      {"another line width", kTileAddress, 1280, 8 * 64, 0, 239, false},
      {"another line width, one row", kTileAddress, 1280, 64, 0, 239, true},
      {"a Load Block area", kTileAddress, 0, 8 * 64, 0, 239, false},
      {"a Load Block area, one row", kTileAddress, 0, 64, 0, 239, true},
      {"height from the t mask", kPicture + 239 * 640, 640, 100 * 64, 2, 239, true},
      {"height from the area", kPicture + 239 * 640, 640, 100 * 64, 0, 239, false},
      {"empty scissor keeps the old end", kTileAddress, 640, 8 * 64, 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rglClearRenderBuffers();
    rglResetTextureCache();
    rglRenderBuffer_t* b = colourBuffer(kPicture, 320, c.lastLine < 0 ? 0 : c.lastLine);
    if (c.lastLine < 0) {
      b->scissorBounds = {0, 0, RDP_EMPTY_BOX_MIN, RDP_EMPTY_BOX_MIN};
      b->endAddress = kPicture;  // as left by an earlier preparation
    }
    recordArea(0, c.end, c.address, c.stride);
    rglOptions.hires_fb = 1;
    rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 64, 32, 8);
    tile.mask_t = (uint8_t)c.mask_t;
    memset(&rt_, 0, sizeof rt_);
    rglTile(tile, rt_, 0);
    EXPECT_EQ(rt_.hiresBuffer == b, c.matches);
    EXPECT_EQ(rt_.tex != nullptr, !c.matches) << "a texture is made only from TMEM";
  }
}

TEST_F(TileSources, MostRecentlySelectedBufferWins) {
  rglRenderBuffer_t* older = colourBuffer(kPicture, 320, 239);
  rglRenderBuffer_t* newer = colourBuffer(kPicture + 640, 320, 239);
  ASSERT_NE(older, newer);
  recordArea(0, 8 * 64, kTileAddress, 640);
  rglOptions.hires_fb = 1;
  rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 64, 32, 8);
  rglTile(tile, rt_, 0);
  EXPECT_EQ(rt_.hiresBuffer, newer);
}

// An RDRAM source near the end of the 8 MB: rows past the end wrap to its start.
TEST_F(TileSources, RdramSourceNearTheEndWraps) {
  const uint32_t picture = 0x7F0000, tileAddress = 0x7FFF00;
  colourBuffer(picture, 320, 239);  // its lines run past the end of RDRAM
  recordArea(0, 8 * 64, tileAddress, 640);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 32; x++) putRdram16(tileAddress + y * 640 + 2 * x, (uint16_t)(y * 32 + x));
  rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 64, 32, 8);
  rglTile(tile, rt_, 0);
  ASSERT_NE(rt_.tex, nullptr);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 32; x++)
      ASSERT_EQ(stagedTexel(RDP_PIXEL_SIZE_16BIT, 32, 8, x, y), (uint32_t)(y * 32 + x))
          << x << "," << y;
  EXPECT_EQ(rdram16(0x7FFF00 + 640), 32u) << "row 1 was written at the start of RDRAM";
}

// Tiles and areas that reach past the TMEM image read it wrapped into its 16384 bytes.
TEST_F(TileSources, TmemReadsWrapIntoTheImage) {
  struct Case {
    const char* name;
    int size, line, sw, st, mask_s, cs, tmem;
    int areaEnd;  // 0: no area recorded
    int W, H;
    int probeX, probeY;
    uint32_t probeOffset;  // image offset of the probed texel
  } cases[] = {
      // A Load Block area taller than TMEM: 512 rows of 64 bytes, 32 KB.
      {"tall area", RDP_PIXEL_SIZE_16BIT, 64, 32, 512, 0, 0, 0, 0x8000, 32, 512, 3, 300,
       (300 * 64 + 2 * 3) ^ 2},
      // 1024 rows of 4088 bytes, of which the s mask keeps two texels each.
      {"tall tile of long lines", RDP_PIXEL_SIZE_8BIT, 4088, 2, 1024, 1, 0, 0, 0, 2, 1024, 1, 5,
       (5 * 4088 + 1) ^ 3 ^ 4},
      // 64 rows of 512 bytes.
      {"32-bit area past the image", RDP_PIXEL_SIZE_32BIT, 256, 4, 64, 0, 0, 0, 64 * 512, 128, 64,
       1, 40, 4 * (40 * 128 + 1)},
      {"32-bit tile at the end of TMEM", RDP_PIXEL_SIZE_32BIT, 2048, 4, 1024, 2, 0, 0xFF8, 0, 4, 1,
       2, 0, 0xFF8 + 4 * 2},
      {"tile address past TMEM", RDP_PIXEL_SIZE_8BIT, 8, 8, 1, 0, 0, 0xFFF8, 0, 8, 1, 5, 0,
       (0xFFF8 + 5) ^ 3},
      // sh below sl: the 10-bit extent (sh - sl) & 0x3FF, so texel 4 is texel 4 of the row.
      {"inverted corners", RDP_PIXEL_SIZE_8BIT, 8, -1, 1, 0, 0, 0, 0, 8, 1, 4, 0, 4 ^ 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rglResetTextureCache();
    nbTmemAreas = 0;
    if (c.areaEnd) recordArea(c.tmem, c.areaEnd, 0x200000, 64);
    rdpTile_t tile = makeTile(RDP_FORMAT_I, c.size, c.line, 1, c.st, c.tmem);
    if (c.sw > 0) {
      tile.sh = (uint16_t)((c.sw - 1) * 4);
    } else {
      tile.sl = (uint16_t)((1 - c.sw) * 4);
      tile.sh = 0;
    }
    tile.mask_s = (uint8_t)c.mask_s;
    tile.cs = (uint8_t)c.cs;
    memset(&rt_, 0, sizeof rt_);
    rglTile(tile, rt_, 0);
    ASSERT_NE(rt_.tex, nullptr);
    EXPECT_EQ(tile.w, c.W);
    EXPECT_EQ(tile.h, c.H);
    uint32_t off = c.probeOffset & (RDP_TMEM_IMAGE_BYTES - 1);
    uint32_t want = c.size == RDP_PIXEL_SIZE_8BIT ? rdpTmem[off]
                    : c.size == RDP_PIXEL_SIZE_16BIT
                        ? tmemHalf(off)
                        : (uint32_t)tmemHalf(off) | (uint32_t)tmemHalf(off + 2) << 16;
    EXPECT_EQ(stagedTexel(c.size, c.W, c.H, c.probeX, c.probeY), want);
    if (c.tmem >= RGL_TEX_QUICK_ENTRIES) {
      for (int i = 0; i < RGL_TEX_QUICK_ENTRIES; i++) ASSERT_NE(rglTexCache[i].tex, rt_.tex);
    }
  }
}

// A clamped 4-bit tile with inverted corners (sh below sl) has the 10-bit extent
// (sh - sl) & 0x3FF, 1023 texels: its texture is as wide as its TMEM line, 16 texels, and
// decoding writes its 4 rows of 8 bytes and nothing past them.
TEST_F(TileSources, InvertedFourBitTileTakesTheTenBitExtent) {
  rdpTile_t tile = makeTile(RDP_FORMAT_I, RDP_PIXEL_SIZE_4BIT, 8, 1, 4);
  tile.sl = 8;
  tile.sh = 0;
  tile.cs = 1;
  memset(rglTmpTex2, 0xAA, 64);
  rglTile(tile, rt_, 0);
  ASSERT_NE(rt_.tex, nullptr);
  EXPECT_EQ(tile.w, 16);
  EXPECT_EQ(tile.h, 4);
  EXPECT_EQ(rt_.tex->tileW, 1023);
  EXPECT_EQ(boundTextureLevel0(GL_TEXTURE_WIDTH), 16);
  EXPECT_EQ(boundTextureLevel0(GL_TEXTURE_HEIGHT), 4);
  EXPECT_EQ(rglTmpTex2[32], 0xAA) << "nothing written past the texture";
}

TEST_F(TileSources, MappingStaysFiniteForBrokenRecords) {
  // A buffer never prepared, with no line width.
  rglRenderBuffer_t b;
  memset(&b, 0, sizeof b);
  b.imageWidth = 320;
  b.imageHeight = 240;
  rglTile_t rt;
  memset(&rt, 0, sizeof rt);
  rglOptions.hires_fb = 1;
  rt.hiresBuffer = &b;
  rt.hiresAddress = 0x1234;
  float offS, offT, sizeS, sizeT;
  rglUseTile(rt, offS, offT, sizeS, sizeT);
  EXPECT_TRUE(std::isfinite(offS) && std::isfinite(offT));
  EXPECT_FLOAT_EQ(sizeS, -320);
  EXPECT_FLOAT_EQ(sizeT, -240);

  // Shifts outside -4 .. 11 act as the nearest of them.
  rglOptions.hires_fb = 0;
  rglTexture_t* t = rglNewTexture(0);
  glGenTextures(1, &t->id);
  rt.hiresBuffer = nullptr;
  rt.tex = t;
  rt.w = rt.h = 8;
  rt.shift_s = 100;
  rt.shift_t = -100;
  rglUseTile(rt, offS, offT, sizeS, sizeT);
  EXPECT_FLOAT_EQ(sizeS, 8 * 2048);
  EXPECT_FLOAT_EQ(sizeT, 0);

  // Coordinates no integer holds still give a whole number of periods.
  rglVertex_t v;
  memset(&v, 0, sizeof v);
  v.s = 1e20f;
  v.t = -1e20f;
  rglStrip_t strip = {0, 1, RGL_STRIP_TEX1, &v};
  rt.shift_s = rt.shift_t = 0;
  rt.mask_s = rt.mask_t = 5;
  rt.wrapS = rt.wrapT = GL_REPEAT;
  float fixS, fixT, clampS, clampT;
  rglFixupMapping(strip, rt, 0, 0, 8, 8, fixS, fixT, 0, clampS, clampT);
  EXPECT_TRUE(std::isfinite(fixS) && std::isfinite(fixT));
  EXPECT_EQ(std::fmod(fixS, 32.0f), 0);
  EXPECT_EQ(std::fmod(fixT, 32.0f), 0);
  EXPECT_LT(fixS, 0);
  EXPECT_GT(fixT, 0);
}

}  // namespace
