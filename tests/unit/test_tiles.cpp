// Tile decoding: texture size, the reversed raw copy with its row exchange, wrap modes,
// filter, checksum, and every conversion row checked texel by texel in the staging
// buffers and in the uploaded texture.
#include <gtest/gtest.h>

#include "plugin/rgl_settings.h"
#include "tiletest.h"
#include "xwindow.h"

namespace {

// Gives each test a GL context, zeroed TMEM and RDP state, and an empty texture cache. The tests
// fill TMEM, describe it with makeTile, run decode, and then look at the sizes written back to the
// tile, at rt_, at the staging buffers and at the bound texture.
class Tiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no GL call is made there without
    // a context.
    ASSERT_TRUE(ctx_.open(64, 64)) << "no X display / OpenGL context";
    memset(rdpTmem, 0, sizeof rdpTmem);
    memset(&rdpState, 0, sizeof rdpState);
    nbTmemAreas = 0;
    rglOptions.hires_fb = 0;
    rglResetTextureCache();
    memset(&rt_, 0, sizeof rt_);
  }
  // Runs before the fixture's members are destroyed, so ctx_ still exists while the cache deletes
  // its GL textures.
  void TearDown() override { rglResetTextureCache(); }

  // The reset forces a real decode instead of a cache hit, but it also frees the record an earlier
  // rt_.tex points to: copy whatever is needed from it before calling again. rglTile writes the
  // texture size into tile.w and tile.h, hence the non-const reference. A failed ASSERT_NE leaves
  // this helper only.
  void decode(rdpTile_t& tile, int rectHeight = 0) {
    rglResetTextureCache();
    memset(&rt_, 0, sizeof rt_);
    rglTile(tile, rt_, rectHeight);
    ASSERT_NE(rt_.tex, nullptr);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }

  TestGLContext ctx_;
  rglTile_t rt_;
};

// Unique for each texel of a 32 by 32 tile, so a misplaced one is noticed. Texel (1, 0) gives 3,
// and texel (31, 31) gives 1023 * 2 + 1 = 2047. Bit 0, the alpha bit of a 5551 texel, alternates
// along the row.
static uint16_t rgba16Value(int x, int y) { return (uint16_t)(((y * 32 + x) << 1) | (x & 1)); }

// A row of 32 texels of 2 bytes takes 64 bytes, which is the line passed to both makeTile and
// tmemPutTexel. The two corner texels are checked at fixed offsets, independently of stagedTexel,
// which is then used for the whole tile.
TEST_F(Tiles, Rgba16TileIsStoredReversedWithOddRowsExchanged) {
  rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 64, 32, 32);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) tmemPutTexel(0, 64, RDP_PIXEL_SIZE_16BIT, x, y, rgba16Value(x, y));
  decode(tile);
  EXPECT_EQ(tile.w, 32);
  EXPECT_EQ(tile.h, 32);
  EXPECT_EQ(rt_.w, 32);
  EXPECT_EQ(rt_.h, 32);
  EXPECT_EQ(rt_.line, 64);

  uint16_t first, last;
  // The tile has 32 * 32 = 1024 texels and is stored from last to first, so texel (x, y) is
  // halfword 1023 - (32 * y + x).
  memcpy(&first, rglTmpTex2 + 2 * 1023, 2);
  memcpy(&last, rglTmpTex2, 2);
  EXPECT_EQ(first, rgba16Value(0, 0)) << "texel (0, 0) is element 1023";
  EXPECT_EQ(last, rgba16Value(31, 31)) << "texel (31, 31) is element 0";
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++)
      ASSERT_EQ(stagedTexel(RDP_PIXEL_SIZE_16BIT, 32, 32, x, y), rgba16Value(x, y))
          << "texel " << x << "," << y;

  // The texture holds the halfwords unchanged.
  std::vector<uint8_t> tex = readBoundTexture(GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 32 * 32 * 2);
  EXPECT_EQ(memcmp(tex.data(), rglTmpTex2, tex.size()), 0);
  EXPECT_EQ(boundTextureLevel0(GL_TEXTURE_WIDTH), 32);
  EXPECT_EQ(boundTextureLevel0(GL_TEXTURE_HEIGHT), 32);
}

// The TMEM row has 32 texels but the tile is only 24 wide. Columns 24 to 31 hold values of their
// own in TMEM, so a plain copy would fail: in row 1 they must all read 64 + 23 + 1 = 88, the value
// of column 23.
TEST_F(Tiles, ClampedEightBitTileRepeatsItsLastColumn) {
  rdpTile_t tile = makeTile(RDP_FORMAT_I, RDP_PIXEL_SIZE_8BIT, 32, 24, 2);
  tile.cs = 1;
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 32; x++) tmemPutTexel(0, 32, RDP_PIXEL_SIZE_8BIT, x, y, y * 64 + x + 1);
  decode(tile);
  EXPECT_EQ(tile.w, 32);
  EXPECT_EQ(rt_.tex->w, 32);
  // The record keeps both widths: w is that of the GL texture, tileW that of the tile.
  EXPECT_EQ(rt_.tex->tileW, 24);
  EXPECT_EQ(tile.h, 2);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 32; x++)
      ASSERT_EQ(stagedTexel(RDP_PIXEL_SIZE_8BIT, 32, 2, x, y),
                (uint32_t)(y * 64 + (x < 24 ? x : 23) + 1))
          << "texel " << x << "," << y;
  std::vector<uint8_t> tex = readBoundTexture(GL_LUMINANCE, GL_UNSIGNED_BYTE, 32 * 2);
  EXPECT_EQ(memcmp(tex.data(), rglTmpTex2, tex.size()), 0);
}

TEST_F(Tiles, LineZeroIsSizedAsLineOne) {
  for (int size = 0; size < 4; size++) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    rdpTile_t zero = makeTile(RDP_FORMAT_RGBA, size, 0, 1, 1);
    rdpTile_t one = makeTile(RDP_FORMAT_RGBA, size, 1, 1, 1);
    tmemPutWord(0, 0x11223344);
    decode(zero);
    // Both copies are needed because the next decode clears rt_ and resets the cache, after which
    // the record behind rtZero.tex may hold the second tile.
    rglTile_t rtZero = rt_;
    uint32_t crcZero = rt_.tex->crc;
    decode(one);
    EXPECT_EQ(zero.w, one.w);
    EXPECT_EQ(zero.h, one.h);
    EXPECT_EQ(rtZero.line, rt_.line);
    // A row of 32-bit texels takes twice the tile's line.
    EXPECT_EQ(rtZero.line, size == RDP_PIXEL_SIZE_32BIT ? 2 : 1);
    EXPECT_EQ(crcZero, rt_.tex->crc);
  }
}

// A rectangle taller than a one-row tile gets a taller texture, here 16 rows for a rectangle of
// 10. What fills the rows depends on wrapping, so TMEM row 1 holds values that must appear in the
// wrapping case and must not in the plain one.
TEST_F(Tiles, OneRowTileStretchedOverATextureRectangle) {
  // Row 0 holds 1..8, TMEM row 1 holds 101..108.
  for (int x = 0; x < 8; x++) {
    tmemPutTexel(0, 16, RDP_PIXEL_SIZE_16BIT, x, 0, x + 1);
    tmemPutTexel(0, 16, RDP_PIXEL_SIZE_16BIT, x, 1, x + 101);
  }
  // A rectHeight of 0 stands for a triangle, whose texture keeps the tile's single row.
  struct Case {
    const char* name;
    int rectHeight, mask_t, mt;
    int H;
    bool wraps;
  } cases[] = {
      {"triangle", 0, 0, 0, 1, false},
      {"rectangle 10 rows", 10, 0, 0, 16, false},
      {"rectangle, tile wrapping in t", 10, 4, 1, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 16, 8, 1);
    tile.mask_t = (uint8_t)c.mask_t;
    tile.mt = (uint8_t)c.mt;
    decode(tile, c.rectHeight);
    ASSERT_EQ(tile.h, c.H);
    for (int y = 0; y < c.H; y++)
      for (int x = 0; x < 8; x++) {
        // Without wrapping every row repeats row 0. A wrapping tile decodes its 11 rows
        // from TMEM (rows 2 on were never written) and leaves the rest black.
        uint32_t want = x + 1;
        if (c.wraps) want = y == 0 ? x + 1 : y == 1 ? x + 101 : 0;
        ASSERT_EQ(stagedTexel(RDP_PIXEL_SIZE_16BIT, 8, c.H, x, y), want) << x << "," << y;
      }
  }
}

// Each row isolates one rule for the texture size, starting from the tile size sw by st. A mask of
// n stands for 2^n texels: with mask_s 3 a row of 32 becomes 8, but mask_s 5 does not widen a row
// of 8. An unclamped mask_t of 4 raises 3 rows to 16, whereas with clamping and no mirror the 3
// rows give a height of 4.
TEST_F(Tiles, MasksClampsAndTmemLeftSetTheSize) {
  // W and H are the expected texture size. In the "TMEM left" row a tile at 0xF00 has 0x1000 -
  // 0xF00 = 256 bytes ahead of it, which is 4 rows of 64 bytes although 32 are asked for. In the
  // last row 4088 bytes would be 8176 texels of 4 bits, far over the limit of 1024.
  struct Case {
    const char* name;
    int size, line, sw, st, mask_s, cs, mask_t, ct, mt, tmem;
    int W, H;
  } cases[] = {
      {"s mask limits the row", RDP_PIXEL_SIZE_8BIT, 32, 32, 4, 3, 0, 0, 0, 0, 0, 8, 4},
      {"s mask never widens", RDP_PIXEL_SIZE_8BIT, 8, 8, 4, 5, 0, 0, 0, 0, 0, 8, 4},
      {"t mask replaces a smaller height", RDP_PIXEL_SIZE_8BIT, 8, 8, 3, 0, 0, 4, 0, 0, 0, 8, 16},
      {"clamped t keeps the height", RDP_PIXEL_SIZE_8BIT, 8, 8, 3, 0, 0, 4, 1, 0, 0, 8, 4},
      // A mirrored axis repeats 2^mask texels, whatever was loaded.
      {"mirrored t takes the mask's height", RDP_PIXEL_SIZE_8BIT, 8, 8, 3, 0, 0, 4, 0, 1, 0, 8, 16},
      {"mirrored clamped t too", RDP_PIXEL_SIZE_8BIT, 8, 8, 3, 0, 0, 4, 1, 1, 0, 8, 16},
      {"t mask limits the height", RDP_PIXEL_SIZE_8BIT, 8, 8, 8, 0, 0, 1, 1, 0, 0, 8, 2},
      {"4-bit row", RDP_PIXEL_SIZE_4BIT, 8, 16, 1, 0, 0, 0, 0, 0, 0, 16, 1},
      {"32-bit row", RDP_PIXEL_SIZE_32BIT, 16, 8, 1, 0, 0, 0, 0, 0, 0, 8, 1},
      {"clamp rounds the width up to 4", RDP_PIXEL_SIZE_8BIT, 64, 5, 1, 0, 1, 0, 0, 0, 0, 8, 1},
      {"TMEM left", RDP_PIXEL_SIZE_16BIT, 64, 32, 32, 0, 0, 0, 0, 0, 0xF00, 32, 4},
      {"wide line cut to 1024", RDP_PIXEL_SIZE_4BIT, 4088, 1024, 1, 0, 0, 0, 0, 0, 0, 1024, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdpTile_t tile = makeTile(RDP_FORMAT_I, c.size, c.line, c.sw, c.st, c.tmem);
    tile.mask_s = (uint8_t)c.mask_s;
    tile.cs = (uint8_t)c.cs;
    tile.mask_t = (uint8_t)c.mask_t;
    tile.ct = (uint8_t)c.ct;
    tile.mt = (uint8_t)c.mt;
    decode(tile);
    EXPECT_EQ(tile.w, c.W);
    EXPECT_EQ(tile.h, c.H);
    EXPECT_EQ(rt_.tex->w, c.W);
    EXPECT_EQ(rt_.tex->h, c.H);
    // The extent of the tile itself is recorded unchanged, even where a mask or the end of TMEM
    // made the texture smaller.
    EXPECT_EQ(rt_.tex->tileW, c.sw);
    EXPECT_EQ(rt_.tex->tileH, c.st);
  }
}

// The s axis of a mirrored tile is 2^mask texels wide even where the TMEM line holds
// fewer; a tile whose lower edge lies above its upper one (sh < sl, th < tl) has the 10-bit
// extent (sh - sl) & 0x3FF, not a negative one.
TEST_F(Tiles, MirroredWidthAndInvertedExtents) {
  // The edges are in quarter texels and inclusive, so sl = 0 with sh = 7 * 4 is 8 texels wide.
  // With tl = 2 * 4 and th = 0 the extent is (0 - 2) & 0x3FF = 1022, plus 1 gives 1023 rows; the
  // texture stops at the 4096 / 8 = 512 rows of TMEM. For sl = 3 * 4 and sh = 0 the same sum gives
  // 1022.
  struct Case {
    const char* name;
    int mask_s, ms, sl, sh, tl, th;
    int W, H, tileW, tileH;
  } cases[] = {
      {"mirrored s takes the mask's width", 4, 1, 0, 7 * 4, 0, 3 * 4, 16, 4, 8, 4},
      {"repeating s keeps the line's width", 4, 0, 0, 7 * 4, 0, 3 * 4, 8, 4, 8, 4},
      // 1023 rows of 8 bytes do not fit: the rows the TMEM holds from the tile on.
      {"th below tl", 0, 0, 0, 7 * 4, 2 * 4, 0, 8, 512, 8, 1023},
      {"sh below sl", 0, 0, 3 * 4, 0, 0, 3 * 4, 8, 4, 1022, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdpTile_t tile = makeTile(RDP_FORMAT_I, RDP_PIXEL_SIZE_8BIT, 8, 8, 4);
    tile.mask_s = (uint8_t)c.mask_s;
    tile.ms = (uint8_t)c.ms;
    // These replace the edges that makeTile derived from its size arguments, so they have to be
    // set after it and before decode.
    tile.sl = (uint16_t)c.sl, tile.sh = (uint16_t)c.sh;
    tile.tl = (uint16_t)c.tl, tile.th = (uint16_t)c.th;
    decode(tile);
    EXPECT_EQ(tile.w, c.W);
    EXPECT_EQ(tile.h, c.H);
    EXPECT_EQ(rt_.tex->tileW, c.tileW);
    EXPECT_EQ(rt_.tex->tileH, c.tileH);
  }
}

// Compares the tile's size with the period of its mask, 16 texels for mask 4. A clamped tile of 16
// never reaches a second period and clamps at the edge, while one of 40 must repeat. With the
// mirror bit, 32 texels are exactly one image and its reflection, which mirror-clamp covers; 64
// need a full mirrored repeat.
TEST_F(Tiles, WrapModes) {
  struct Case {
    int mask, clamp, mirror, n;
    unsigned want;
  } cases[] = {
      {4, 1, 0, 16, GL_CLAMP_TO_EDGE},
      {4, 1, 0, 40, GL_REPEAT},
      {4, 1, 1, 16, GL_CLAMP_TO_EDGE},
      {4, 1, 1, 64, GL_MIRRORED_REPEAT},
      {4, 1, 1, 32, GL_MIRROR_CLAMP_TO_EDGE_EXT},
      // Without a mask the coordinate is clamped: the mirror bit does nothing.
      {0, 0, 1, 16, GL_CLAMP_TO_EDGE},
      {0, 1, 1, 16, GL_CLAMP_TO_EDGE},
      {5, 0, 0, 16, GL_REPEAT},
      {5, 0, 1, 16, GL_MIRRORED_REPEAT},
      {0, 0, 0, 16, GL_CLAMP_TO_EDGE},
      {0, 1, 0, 16, GL_CLAMP_TO_EDGE},
  };
  for (const Case& c : cases) {
    // The same table serves both axes, since s and t follow the same rules.
    for (int axis = 0; axis < 2; axis++) {
      SCOPED_TRACE(testing::Message() << (axis ? "t" : "s") << ": mask " << c.mask << " clamp "
                                      << c.clamp << " mirror " << c.mirror << " size " << c.n);
      // The size under test goes to the chosen axis: c.n columns by 1 row for s, 8 columns by c.n
      // rows for t.
      rdpTile_t tile =
          makeTile(RDP_FORMAT_I, RDP_PIXEL_SIZE_8BIT, 8, axis ? 8 : c.n, axis ? c.n : 1);
      if (axis) {
        tile.mask_t = (uint8_t)c.mask, tile.ct = (uint8_t)c.clamp, tile.mt = (uint8_t)c.mirror;
      } else {
        tile.mask_s = (uint8_t)c.mask, tile.cs = (uint8_t)c.clamp, tile.ms = (uint8_t)c.mirror;
      }
      decode(tile);
      EXPECT_EQ(axis ? rt_.wrapT : rt_.wrapS, c.want);
      // The other axis has no mask and must clamp, which catches bits of one axis being applied to
      // the other.
      EXPECT_EQ(axis ? rt_.wrapS : rt_.wrapT, (unsigned)GL_CLAMP_TO_EDGE);
    }
  }
}

// OpenGL never blends texels: bilinear tiles of one- and two-cycle programs are filtered
// by the program texel by texel, point-sampled primitives (triangles as well as rectangles)
// take the nearest texel, and copy mode copies texels whatever its sample type bit says.
TEST_F(Tiles, OpenGLNeverBlendsTexels) {
  // A rectHeight of 0 is a triangle and 4 a texture rectangle; sampleType 1 asks for bilinear
  // sampling. The wanted filter is the same in each row.
  struct Case {
    int rectHeight, sampleType, cycle;
    unsigned want;
  } cases[] = {{0, 0, RDP_CYCLE_1CYCLE, GL_NEAREST}, {0, 1, RDP_CYCLE_1CYCLE, GL_NEAREST},
               {4, 0, RDP_CYCLE_1CYCLE, GL_NEAREST}, {4, 1, RDP_CYCLE_1CYCLE, GL_NEAREST},
               {0, 1, RDP_CYCLE_2CYCLE, GL_NEAREST}, {4, 1, RDP_CYCLE_2CYCLE, GL_NEAREST},
               {0, 0, RDP_CYCLE_2CYCLE, GL_NEAREST}, {4, 1, RDP_CYCLE_COPY, GL_NEAREST},
               {4, 0, RDP_CYCLE_COPY, GL_NEAREST}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "rect " << c.rectHeight << " sample " << c.sampleType << " cycle " << c.cycle);
    // Bit 13 of the mode word is the sample type, and the cycle type starts at bit 20.
    rdpState.otherModes.w0 = (c.sampleType ? 1u << 13 : 0) | (uint32_t)c.cycle << 20;
    rdpTile_t tile = makeTile(RDP_FORMAT_I, RDP_PIXEL_SIZE_8BIT, 8, 8, 8);
    decode(tile, c.rectHeight);
    EXPECT_EQ(rt_.filter, c.want);
    // The quick table answers the same way.
    rglTile(tile, rt_, c.rectHeight);
    EXPECT_EQ(rt_.filter, c.want);
  }
}

// The key rotates the sum right by 3 bits before adding the next word. After the first word it is
// 1, which rotates to 0x20000000, and adding 2 gives 0x20000002. With the two words exchanged the
// result would be 0x40000001, so the value also fixes their order.
TEST_F(Tiles, ChecksumFoldsRowWordsAsStored) {
  tmemPutWord(0, 1);
  tmemPutWord(4, 2);
  tmemPutWord(8, 0xDEAD);  // past the row: not part of the key
  rdpTile_t tile = makeTile(RDP_FORMAT_I, RDP_PIXEL_SIZE_8BIT, 8, 8, 1);
  decode(tile);
  EXPECT_EQ(rt_.tex->crc, 0x20000002u);
}

// Which palette entries a tile's key covers.
TEST_F(Tiles, ChecksumCoversTheTilesPalette) {
  // A 4-bit tile reaches the 16 entries of its own palette, so palette 3 covers 3 * 16 = 48 to 63,
  // and the entries on either side, 47 and 64, must not count. The wider indexed tiles are tested
  // without a palette number. The last two rows are tiles that do not use the palette at all.
  struct Case {
    const char* name;
    int format, size, tlut, palette, entry;
    bool covered;
  } cases[] = {
      {"CI 4-bit, palette 3, entry 48", RDP_FORMAT_CI, 0, 1, 3, 48, true},
      {"CI 4-bit, palette 3, entry 63", RDP_FORMAT_CI, 0, 1, 3, 63, true},
      {"CI 4-bit, palette 3, entry 47", RDP_FORMAT_CI, 0, 1, 3, 47, false},
      {"CI 4-bit, palette 3, entry 64", RDP_FORMAT_CI, 0, 1, 3, 64, false},
      {"CI 8-bit, entry 255", RDP_FORMAT_CI, 1, 0, 0, 255, true},
      {"CI 16-bit, entry 200", RDP_FORMAT_CI, 2, 0, 0, 200, true},
      {"I 8-bit with TLUT, entry 9", RDP_FORMAT_I, 1, 1, 0, 9, true},
      {"I 8-bit without TLUT", RDP_FORMAT_I, 1, 0, 0, 9, false},
      {"RGBA 16-bit with TLUT", RDP_FORMAT_RGBA, 2, 1, 0, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bit 15 switches the TLUT on. The CI rows for 8 and 16 bits leave it off and still expect the
    // palette in the key.
    rdpState.otherModes.w0 = c.tlut ? 1u << 15 : 0;
    // Clears the entry written by the previous case, so that each case changes its entry from 0 to
    // 0x5555.
    memset(rdpTmem, 0, sizeof rdpTmem);
    rdpTile_t tile = makeTile(c.format, c.size, 8, 4, 1);
    tile.palette = (uint8_t)c.palette;
    decode(tile);
    // The value is copied because the second decode resets the cache and may reuse this record.
    uint32_t before = rt_.tex->crc;
    tmemPutPalette(c.entry, 0x5555);
    decode(tile);
    EXPECT_EQ(rt_.tex->crc != before, c.covered);
  }
}

// Copy mode writes palette entries unchanged whatever the TLUT type: an IA palette's
// entries become RGBA 5551 texels there, while the other cycle types read them as IA
// 8+8. The cache keeps the two decodings of the same TMEM apart.
TEST_F(Tiles, CopyModeTakesPaletteEntriesAsRgba5551) {
  // The two readings of an entry differ clearly: as IA 0xFF80 is intensity 0xFF with alpha 0x80,
  // while as a colour it has to come back as the same 16-bit value.
  tmemPutPalette(5, 0xFF80);
  tmemPutPalette(6, 0x1234);
  tmemPutTexel(0, 8, RDP_PIXEL_SIZE_8BIT, 0, 0, 5);
  tmemPutTexel(0, 8, RDP_PIXEL_SIZE_8BIT, 1, 0, 6);
  const int W = 8;
  // Bit 15 enables the TLUT and bit 14 selects IA entries. Both stay set in all four cases, so the
  // cycle type is the one thing that changes.
  const uint32_t tlutIa = 1u << 15 | 1u << 14;
  const struct {
    const char* name;
    int cycleType;
    bool ia;
  } cases[] = {
      {"one cycle", RDP_CYCLE_1CYCLE, true},
      {"copy", RDP_CYCLE_COPY, false},
      {"two cycles", RDP_CYCLE_2CYCLE, true},
      {"copy again", RDP_CYCLE_COPY, false},
  };
  // Index 1 holds the texture decoded as IA, index 0 the one decoded for copy mode.
  rglTexture_t* seen[2] = {nullptr, nullptr};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rdpState.otherModes.w0 = tlutIa | (uint32_t)c.cycleType << 20;
    rdpTile_t tile = makeTile(RDP_FORMAT_CI, RDP_PIXEL_SIZE_8BIT, 8, W, 1);
    memset(&rt_, 0, sizeof rt_);
    // Called directly because decode would reset the cache, and the last two cases could then no
    // longer find the textures of the first two.
    rglTile(tile, rt_, 0);
    ASSERT_NE(rt_.tex, nullptr);
    // Each decoding is made once, then found again.
    rglTexture_t*& first = seen[c.ia ? 1 : 0];
    // The first case of each kind records its texture, so the comparison below has force in the
    // third and fourth cases.
    if (!first) first = rt_.tex;
    EXPECT_EQ(rt_.tex, first);
    EXPECT_NE(seen[0], seen[1]);
    // A texture found in the cache is bound here explicitly, so that the read below is certain to
    // take this one.
    glBindTexture(GL_TEXTURE_2D, rt_.tex->id);
    if (c.ia) {
      std::vector<uint8_t> t = readBoundTexture(GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2 * W);
      EXPECT_EQ(t[2 * stagingIndex(W, 1, 0, 0)], 0xFF);
      EXPECT_EQ(t[2 * stagingIndex(W, 1, 0, 0) + 1], 0x80);
      EXPECT_EQ(t[2 * stagingIndex(W, 1, 1, 0)], 0x12);
      EXPECT_EQ(t[2 * stagingIndex(W, 1, 1, 0) + 1], 0x34);
    } else {
      std::vector<uint8_t> t = readBoundTexture(GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 2 * W);
      uint16_t t0, t1;
      memcpy(&t0, &t[2 * stagingIndex(W, 1, 0, 0)], 2);
      memcpy(&t1, &t[2 * stagingIndex(W, 1, 1, 0)], 2);
      EXPECT_EQ(t0, 0xFF80);
      EXPECT_EQ(t1, 0x1234);
    }
  }
}

// One row of two texels through every conversion: what lands in the staging buffer
// that is uploaded, and what the texture then holds.
TEST_F(Tiles, ConversionRows) {
  // A palette entry to load before decoding: index n over the whole TLUT, value v.
  struct Palette {
    int n;
    uint16_t v;
  };
  // Texel values go in as t0 and t1, are checked as bytes in the staging buffer, and are checked
  // again as components read back from GL. Narrow values are spread over 8 bits: a 4-bit intensity
  // is multiplied by 17, so 0xC gives 204. In a 4-bit IA texel the top three bits are intensity
  // and the lowest is alpha, so 0x5 is intensity 2 of 7, 0x49, with alpha 255.
  struct Case {
    const char* name;
    int format, size, tlut, tlutType, palette;
    uint32_t t0, t1;  // texels (0, 0) and (1, 0)
    Palette entries[2];
    bool converted;  // staged in rglTmpTex, else uploaded from rglTmpTex2
    int stagedBytes;
    // Bytes in memory order. A 16-bit colour is a host halfword with its low byte first, so 0xF801
    // is listed as 0x01, 0xF8; IA texels are separate bytes, intensity before alpha.
    uint8_t staged0[4], staged1[4];
    GLenum readFormat;
    int readBytes;
    // A 5551 colour reads back as four bytes with each component scaled to the full range: 0xF801
    // has red 31 and alpha 1, hence 255, 0, 0, 255.
    uint8_t read0[4], read1[4];
    GLenum internalFormat;
  } cases[] = {
      {"I 4-bit 0x1F",
       RDP_FORMAT_I,
       0,
       0,
       0,
       0,
       0x1,
       0xF,
       {},
       true,
       1,
       {17},
       {255},
       GL_LUMINANCE,
       1,
       {17},
       {255},
       GL_INTENSITY},
      {"RGBA 4-bit as intensity",
       RDP_FORMAT_RGBA,
       0,
       0,
       0,
       0,
       0x2,
       0xC,
       {},
       true,
       1,
       {34},
       {204},
       GL_LUMINANCE,
       1,
       {34},
       {204},
       GL_INTENSITY},
      {"IA 4-bit 0xE1",
       RDP_FORMAT_IA,
       0,
       0,
       0,
       0,
       0xE,
       0x1,
       {},
       true,
       2,
       {255, 0},
       {0, 255},
       GL_LUMINANCE_ALPHA,
       2,
       {255, 0},
       {0, 255},
       GL_RGBA},
      {"IA 4-bit 0x5A",
       RDP_FORMAT_IA,
       0,
       0,
       0,
       0,
       0x5,
       0xA,
       {},
       true,
       2,
       {0x49, 255},
       {0xB6, 0},
       GL_LUMINANCE_ALPHA,
       2,
       {0x49, 255},
       {0xB6, 0},
       GL_RGBA},
      {"IA 8-bit 0xF0",
       RDP_FORMAT_IA,
       1,
       0,
       0,
       0,
       0xF0,
       0x5A,
       {},
       true,
       2,
       {255, 0},
       {0x55, 0xAA},
       GL_LUMINANCE_ALPHA,
       2,
       {255, 0},
       {0x55, 0xAA},
       GL_RGBA},
      {"IA 16-bit",
       RDP_FORMAT_IA,
       2,
       0,
       0,
       0,
       0x12AB,
       0xFF00,
       {},
       true,
       2,
       {0x12, 0xAB},
       {0xFF, 0x00},
       GL_LUMINANCE_ALPHA,
       2,
       {0x12, 0xAB},
       {0xFF, 0x00},
       GL_RGBA},
      {"I 8-bit",
       RDP_FORMAT_I,
       1,
       0,
       0,
       0,
       0x80,
       0x7F,
       {},
       false,
       1,
       {0x80},
       {0x7F},
       GL_LUMINANCE,
       1,
       {0x80},
       {0x7F},
       GL_INTENSITY},
      {"RGBA 8-bit as intensity",
       RDP_FORMAT_RGBA,
       1,
       0,
       0,
       0,
       0x01,
       0xFE,
       {},
       false,
       1,
       {1},
       {0xFE},
       GL_LUMINANCE,
       1,
       {1},
       {0xFE},
       GL_INTENSITY},
      {"RGBA 16-bit",
       RDP_FORMAT_RGBA,
       2,
       0,
       0,
       0,
       0xF801,
       0x07C0,
       {},
       false,
       2,
       {0x01, 0xF8},
       {0xC0, 0x07},
       GL_RGBA,
       4,
       {255, 0, 0, 255},
       {0, 255, 0, 0},
       GL_RGBA},
      {"RGBA 32-bit",
       RDP_FORMAT_RGBA,
       3,
       0,
       0,
       0,
       0x11223344,
       0xFF0000FF,
       {},
       false,
       4,
       {0x44, 0x33, 0x22, 0x11},
       {0xFF, 0, 0, 0xFF},
       GL_RGBA,
       4,
       {0x11, 0x22, 0x33, 0x44},
       {0xFF, 0, 0, 0xFF},
       GL_RGBA},
      {"CI 8-bit, IA palette",
       RDP_FORMAT_CI,
       1,
       1,
       1,
       0,
       5,
       6,
       {{5, 0xFF80}, {6, 0x1234}},
       true,
       2,
       {0xFF, 0x80},
       {0x12, 0x34},
       GL_LUMINANCE_ALPHA,
       2,
       {0xFF, 0x80},
       {0x12, 0x34},
       GL_RGBA},
      {"CI 8-bit, RGBA palette",
       RDP_FORMAT_CI,
       1,
       1,
       0,
       0,
       5,
       6,
       {{5, 0xF801}, {6, 0x003F}},
       true,
       2,
       {0x01, 0xF8},
       {0x3F, 0x00},
       GL_RGBA,
       4,
       {255, 0, 0, 255},
       {0, 0, 255, 255},
       GL_RGBA},
      {"CI 8-bit without the TLUT bit",
       RDP_FORMAT_CI,
       1,
       0,
       0,
       0,
       200,
       0,
       {{200, 0x07C1}, {0, 1}},
       true,
       2,
       {0xC1, 0x07},
       {0x01, 0x00},
       GL_RGBA,
       4,
       {0, 255, 0, 255},
       {0, 0, 0, 255},
       GL_RGBA},
      {"CI 4-bit, RGBA palette 2",
       RDP_FORMAT_CI,
       0,
       1,
       0,
       2,
       0x3,
       0xA,
       {{0x23, 0xF801}, {0x2A, 0x07C1}},
       true,
       2,
       {0x01, 0xF8},
       {0xC1, 0x07},
       GL_RGBA,
       4,
       {255, 0, 0, 255},
       {0, 255, 0, 255},
       GL_RGBA},
      {"CI 4-bit, IA palette 1",
       RDP_FORMAT_CI,
       0,
       1,
       1,
       1,
       0x0,
       0xF,
       {{0x10, 0x40C0}, {0x1F, 0x2080}},
       true,
       2,
       {0x40, 0xC0},
       {0x20, 0x80},
       GL_LUMINANCE_ALPHA,
       2,
       {0x40, 0xC0},
       {0x20, 0x80},
       GL_RGBA},
      {"I 8-bit through the TLUT",
       RDP_FORMAT_I,
       1,
       1,
       0,
       0,
       7,
       8,
       {{7, 0xF801}, {8, 0x0001}},
       true,
       2,
       {0x01, 0xF8},
       {0x01, 0x00},
       GL_RGBA,
       4,
       {255, 0, 0, 255},
       {0, 0, 0, 255},
       GL_RGBA},
      {"CI 16-bit read as colours",
       RDP_FORMAT_CI,
       2,
       0,
       0,
       0,
       0xF801,
       0x003F,
       {},
       false,
       2,
       {0x01, 0xF8},
       {0x3F, 0x00},
       GL_RGBA,
       4,
       {255, 0, 0, 255},
       {0, 0, 255, 255},
       GL_RGBA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the texels and palette entries of the previous case, since cases share both the
    // address and some palette indices.
    memset(rdpTmem, 0, sizeof rdpTmem);
    // A filler other than zero keeps results left by an earlier case from passing as this one's.
    // 4096 bytes are ample for a single row of at most 16 texels of 2 bytes.
    memset(rglTmpTex, 0xEE, 4096);
    rdpState.otherModes.w0 = (c.tlut ? 1u << 15 : 0) | (c.tlutType ? 1u << 14 : 0);
    // An unused slot is zero in both members and is skipped. Testing v as well as n lets entry 0
    // be loaded, as the case with {0, 1} does. For 4-bit tiles the index includes the palette:
    // palette 2 with texel 3 is entry 0x23.
    for (const Palette& p : c.entries)
      if (p.n || p.v) tmemPutPalette(p.n, p.v);
    // Line 8: 16, 8, 4 and 4 texels per row for 4-, 8-, 16- and 32-bit texels.
    int W = c.size == RDP_PIXEL_SIZE_32BIT ? 4 : 16 >> c.size;
    tmemPutTexel(0, 8, c.size, 0, 0, c.t0);
    tmemPutTexel(0, 8, c.size, 1, 0, c.t1);
    rdpTile_t tile = makeTile(c.format, c.size, 8, W, 1);
    tile.palette = (uint8_t)c.palette;
    decode(tile);
    ASSERT_EQ(tile.w, W);
    ASSERT_EQ(tile.h, 1);

    const uint8_t* staged = c.converted ? rglTmpTex : rglTmpTex2;
    // Texels are stored in reverse, so in a row of 16 texel 0 is element 15 and texel 1 is element
    // 14.
    const uint8_t* s0 = staged + c.stagedBytes * stagingIndex(W, 1, 0, 0);
    const uint8_t* s1 = staged + c.stagedBytes * stagingIndex(W, 1, 1, 0);
    for (int b = 0; b < c.stagedBytes; b++) {
      EXPECT_EQ(s0[b], c.staged0[b]) << "staged texel 0, byte " << b;
      EXPECT_EQ(s1[b], c.staged1[b]) << "staged texel 1, byte " << b;
    }

    EXPECT_EQ(boundTextureLevel0(GL_TEXTURE_WIDTH), W);
    EXPECT_EQ(boundTextureLevel0(GL_TEXTURE_INTERNAL_FORMAT), (int)c.internalFormat);
    std::vector<uint8_t> tex = readBoundTexture(c.readFormat, GL_UNSIGNED_BYTE, W * c.readBytes);
    const uint8_t* r0 = tex.data() + c.readBytes * stagingIndex(W, 1, 0, 0);
    const uint8_t* r1 = tex.data() + c.readBytes * stagingIndex(W, 1, 1, 0);
    for (int b = 0; b < c.readBytes; b++) {
      EXPECT_EQ(r0[b], c.read0[b]) << "texture texel 0, component " << b;
      EXPECT_EQ(r1[b], c.read1[b]) << "texture texel 1, component " << b;
    }
  }
}

// A YUV 16-bit tile: texel pairs U Y0, V Y1, rows of twice the line. With the texture
// filter's conversion (bi_lerp0 off) each texel becomes R = Y + K0 v, G = Y + K1 u + K2 v,
// B = Y + K3 u (u = U - 128, v = V - 128, coefficients in 1/128ths, clamped); without it
// U - 128, V - 128 and Y. Alpha is Y.
TEST_F(Tiles, YuvTexelsConvertWithTheCoefficientsOfSetConvert) {
  // In the first row the odd texel has Y = 32, and its blue, 32 - 111, falls below zero and clamps
  // to 0. In the second row K0 = 255 adds 127.5 to red, so 144 passes 255 and clamps while 32
  // becomes 160; K3 = -256 adds 128 to blue with the same outcome, and green stays at Y. Without
  // conversion U - 128 is kept modulo 256, so 0x40 becomes 0xC0.
  const struct {
    const char* name;
    bool biLerp0;
    int16_t k[4];
    uint8_t t0[4], t1[4];  // texels (0, 0) and (1, 0) as read back, RGBA
  } cases[] = {
      // u = -64, v = 64: K0 v = 88, K1 u + K2 v = -22.5, K3 u = -110.5 (rounded down).
      {"the usual coefficients", false, {175, -43, -89, 222}, {232, 121, 33, 144}, {120, 9, 0, 32}},
      {"coefficients at their ends clamp",
       false,
       {255, 0, 0, -256},
       {255, 144, 255, 144},
       {160, 32, 160, 32}},
      {"no conversion",
       true,
       {175, -43, -89, 222},
       {0xC0, 0x40, 0x90, 0x90},
       {0xC0, 0x40, 0x20, 0x20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memset(rdpTmem, 0, sizeof rdpTmem);
    // Bit 11 is bi_lerp0; setting it turns the conversion off.
    rdpState.otherModes.w0 = c.biLerp0 ? 1u << 11 : 0;
    for (int i = 0; i < 4; i++) rdpState.convertK[i] = c.k[i];
    // Line 8: a row of 8 texels takes 16 bytes. Row 1 holds other texels, so that the
    // row length shows.
    const int line = 8, W = 8;
    for (int x = 0; x < W; x += 2) {
      // The high byte is chroma and the low byte Y. The even texel carries U = 0x40 with Y = 0x90,
      // the odd one V = 0xC0 with Y = 0x20, and both texels of a pair use that U and V.
      tmemPutTexel(0, 2 * line, RDP_PIXEL_SIZE_16BIT, x, 0, 0x4090);
      tmemPutTexel(0, 2 * line, RDP_PIXEL_SIZE_16BIT, x + 1, 0, 0xC020);
      tmemPutTexel(0, 2 * line, RDP_PIXEL_SIZE_16BIT, x, 1, 0xFFFF);
      tmemPutTexel(0, 2 * line, RDP_PIXEL_SIZE_16BIT, x + 1, 1, 0xFFFF);
    }
    // The tile's own line stays 8 while the texels above were placed with 16 bytes per row. A
    // decoder using 8 would take its rows from the wrong place.
    rdpTile_t tile = makeTile(RDP_FORMAT_YUV, RDP_PIXEL_SIZE_16BIT, line, W, 2);
    decode(tile);
    ASSERT_EQ(tile.w, W);
    EXPECT_EQ(rt_.line, 2 * line);
    EXPECT_EQ(boundTextureLevel0(GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);
    std::vector<uint8_t> tex = readBoundTexture(GL_RGBA, GL_UNSIGNED_BYTE, W * 2 * 4);
    // Row 0 repeats a single pair, so the expected colour depends just on whether x is even or
    // odd.
    for (int x = 0; x < W; x++) {
      const uint8_t* got = tex.data() + 4 * stagingIndex(W, 2, x, 0);
      const uint8_t* want = (x & 1) ? c.t1 : c.t0;
      for (int b = 0; b < 4; b++)
        ASSERT_EQ(got[b], want[b]) << "texel " << x << ", component " << b;
    }
  }
}

// The texture cache tells YUV textures converted with different coefficients apart, and
// finds each again; other tiles do not depend on them.
TEST_F(Tiles, YuvTexturesAreCachedWithTheirConversion) {
  for (int x = 0; x < 8; x++) tmemPutTexel(0, 16, RDP_PIXEL_SIZE_16BIT, x, 0, 0x6080);
  rdpTile_t yuv = makeTile(RDP_FORMAT_YUV, RDP_PIXEL_SIZE_16BIT, 8, 8, 1);
  rdpTile_t rgba = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 16, 8, 1);
  const int16_t usual[4] = {175, -43, -89, 222}, other[4] = {0, 0, 0, 100};
  auto convertWith = [](const int16_t* k) {
    for (int i = 0; i < 4; i++) rdpState.convertK[i] = k[i];
  };
  // Done once before the steps and not between them, because the test is about which textures the
  // cache still finds. The loop does not call rglTouchTMEM either, so lookups within one
  // generation must also respect the coefficients.
  rglResetTextureCache();
  // Step 3 returns to the state of step 0 after two others have used the same address. Steps 4 and
  // 5 differ in their coefficients alone, on a tile that has no use for them.
  struct Step {
    rdpTile_t* tile;
    const int16_t* k;
    bool biLerp0;
  } steps[] = {{&yuv, usual, false}, {&yuv, other, false},  {&yuv, usual, true},
               {&yuv, usual, false}, {&rgba, usual, false}, {&rgba, other, false}};
  rglTexture_t* got[6];
  for (int i = 0; i < 6; i++) {
    convertWith(steps[i].k);
    rdpState.otherModes.w0 = steps[i].biLerp0 ? 1u << 11 : 0;
    rglTile_t rt = {};
    rglTile(*steps[i].tile, rt, 0);
    got[i] = rt.tex;
  }
  EXPECT_NE(got[1], got[0]) << "other coefficients";
  EXPECT_NE(got[2], got[0]) << "no conversion";
  EXPECT_NE(got[2], got[1]);
  EXPECT_EQ(got[3], got[0]) << "the first conversion again";
  EXPECT_EQ(got[5], got[4]) << "an RGBA tile with other coefficients";
}

// Such tiles still get a cache record and a GL texture name, so callers can bind and look them up
// as usual, but no image is uploaded.
TEST_F(Tiles, FormatsWithoutAnImageGetANameOnly) {
  struct Case {
    const char* name;
    int format, size;
  } cases[] = {
      {"YUV 8-bit", RDP_FORMAT_YUV, 1},
      {"YUV 32-bit", RDP_FORMAT_YUV, 3},
      {"IA 32-bit", RDP_FORMAT_IA, 3},
      {"I 16-bit", RDP_FORMAT_I, 2},
      {"I 32-bit", RDP_FORMAT_I, 3},
      {"format 5", 5, 1},
      {"format 7", 7, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdpTile_t tile = makeTile(c.format, c.size, 8, 4, 1);
    decode(tile);
    // OpenGL reports a generated name as a texture only once it has been bound, so this shows more
    // than that a number was reserved.
    EXPECT_TRUE(glIsTexture(rt_.tex->id));
    // A level that was never given an image has width 0.
    EXPECT_EQ(boundTextureLevel0(GL_TEXTURE_WIDTH), 0);
    EXPECT_EQ(rt_.tex->format, c.format);
    // Found again like any other texture.
    rglTouchTMEM();
    rglTexture_t* first = rt_.tex;
    rglTile(tile, rt_, 0);
    // After the touch the quick table's entry is out of date, so the match has to come from the
    // main lookup by checksum.
    EXPECT_EQ(rt_.tex, first);
  }
}

}  // namespace
