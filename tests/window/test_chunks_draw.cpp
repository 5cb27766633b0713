// Chunk drawing on a real OpenGL context: what fill rectangles leave in render buffers,
// scissor scaling, skipped chunks, drawing aimed at a depth image, hidden buffers, and
// frames whose primitives go beyond the capacity of the chunk, strip and vertex arrays.
#include <stdio.h>

#include "combinerwords.h"
#include "glaudit.h"
#include "glrenderer.h"

namespace {

class ChunkDrawing : public GLRendererTest {
 protected:
  // One-cycle primitives whose colour is the shade input, the flat colour of strips
  // without shade.
  static void setShadeCombiner() {
    const TestCombinerCycle shade = {15, 15, 31, 4, 7, 7, 7, 6};
    rdpState.combineModes = testCombineWords(shade, shade);
    rglChanged |= RDP_BITS_COMBINE_MODES;
    setCycle(RDP_CYCLE_1CYCLE);
  }
  // A strip over the corners of whole pixels x0..x1 x y0..y1, every vertex with depth z,
  // w and colour rgb, appended to the current chunk the way Geometry appends.
  static void boxStrip(int x0, int y0, int x1, int y1, float z, float w, int flags,
                       uint32_t rgb = 0) {
    ASSERT_EQ(rglReserve(1, 4), 1);
    rglPrepareRendering(0, 0, 0);
    ASSERT_NE(curChunk, nullptr);
    rglStrip_t& s = strips[nbStrips++];
    curChunk->nbStrips++;
    s.tilenum = 0;
    s.flags = flags;
    s.nbVtxs = 4;
    s.vtxs = &vtxs[nbVtxs];
    const int xs[4] = {x1, x0, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; i++) {
      rglVertex_t& v = vtxs[nbVtxs++];
      v = rglVertex_t{};
      v.x = (float)xs[i];
      v.y = (float)ys[i];
      v.z = z;
      v.w = w;
      v.r = (uint8_t)(rgb >> 16);
      v.g = (uint8_t)(rgb >> 8);
      v.b = (uint8_t)rgb;
      v.a = 255;
    }
  }
};

// A fill rectangle in fill mode covers exactly its box, scaled onto the framebuffer
// object, in the fill colour read as 5-5-5-1; the rest of a new buffer is opaque black.
TEST_F(ChunkDrawing, FillRectangleCoversExactlyItsScaledBox) {
  const struct {
    int lowres;
    int scale;
    uint32_t fill;
    uint32_t colour;
  } cases[] = {
      {0, 2, 0xF801F801, pixRGB(255, 0, 0)},
      {1, 1, 0x07C107C1, pixRGB(0, 255, 0)},
      {0, 2, 0x003F003F, pixRGB(0, 0, 255)},
      {1, 1, 0xFFFFFFFF, pixRGB(255, 255, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lowres " << c.lowres << " fill " << std::hex << c.fill);
    TearDown();
    SetUp();
    rglOptions.lowres = c.lowres;
    setFillColor(c.fill);
    fillRect(40, 30, 99, 79);
    ASSERT_EQ(nbChunks, 1);
    rglRenderChunks(nbChunks);
    EXPECT_EQ(renderedChunks, 1);
    rglRenderBuffer_t* a = bufferAt(kColorA, 320);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->fboWidth, 320 * c.scale);
    ASSERT_EQ(a->fboHeight, 240 * c.scale);
    EXPECT_TRUE(a->flags & RGL_RB_DIRTY);
    // Whole pixels 40..100 x 30..80: the vertices, clamped to the clip box.
    EXPECT_EQ(a->drawnBounds.xh, 40);
    EXPECT_EQ(a->drawnBounds.yh, 30);
    EXPECT_EQ(a->drawnBounds.xl, 100);
    EXPECT_EQ(a->drawnBounds.yl, 80);
    int s = c.scale;
    expectPicture(
        readBuffer(*a),
        [&](int x, int y) {
          bool in = x >= 40 * s && x < 100 * s && y >= 30 * s && y < 80 * s;
          return in ? c.colour : kBlack;
        },
        "fill_rect_lowres" + std::to_string(c.lowres));
  }
}

// A 16-bit fill word of two different pixels: the pixel at RDRAM index i (the image's
// first pixel index plus y times the width plus x) takes the high halfword when i is even
// and the low one when it is odd, and every framebuffer-object pixel of one RDP pixel
// takes that pixel's colour at 1x, 2x and 4x. Odd widths and odd first indices move the
// pattern; equal halves and 32-bit images fill with one colour.
TEST_F(ChunkDrawing, FillWordOfTwoPixelsAlternatesByRdramIndex) {
  const uint16_t red = 0xF801, blue = 0x003F;
  const uint32_t kRed = pixRGB(255, 0, 0), kBlue = pixRGB(0, 0, 255);
  const struct {
    const char* name;
    uint32_t address;
    int width, height, size, lowres, scale;
    uint32_t fill;
  } cases[] = {
      {"2x", kColorA, 320, 240, RDP_PIXEL_SIZE_16BIT, 0, 2, (uint32_t)red << 16 | blue},
      {"1x", kColorA, 320, 240, RDP_PIXEL_SIZE_16BIT, 1, 1, (uint32_t)red << 16 | blue},
      {"4x", kColorA, 64, 48, RDP_PIXEL_SIZE_16BIT, 0, 4, (uint32_t)red << 16 | blue},
      {"4x_odd_first_index", kColorA + 2, 64, 48, RDP_PIXEL_SIZE_16BIT, 0, 4,
       (uint32_t)red << 16 | blue},
      {"4x_odd_width", kColorA, 63, 48, RDP_PIXEL_SIZE_16BIT, 0, 4, (uint32_t)blue << 16 | red},
      {"2x_odd_width_odd_first_index", kColorA + 6, 321, 240, RDP_PIXEL_SIZE_16BIT, 0, 2,
       (uint32_t)red << 16 | blue},
      {"2x_equal_halves", kColorA, 320, 240, RDP_PIXEL_SIZE_16BIT, 0, 2, (uint32_t)red << 16 | red},
      {"2x_32bit_image", kColorA, 320, 240, RDP_PIXEL_SIZE_32BIT, 0, 2, 0x0000FFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    rglOptions.lowres = c.lowres;
    setClip(box(0, 0, c.width, c.height));
    setColorImage(c.address, c.width, c.size);
    setFillColor(c.fill);
    fillRect(3, 2, 40, 30);
    rglRenderChunks(nbChunks);
    rglRenderBuffer_t* a = bufferAt(c.address, c.width);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->fboWidth, c.width * c.scale);
    ASSERT_EQ(a->fboHeight, c.height * c.scale);
    auto halfword = [&](int x, int y) {
      uint32_t index = c.address / 2 + (uint32_t)(y * c.width + x);
      return (index & 1) ? c.fill & 0xFFFF : c.fill >> 16;
    };
    expectPicture(
        readBuffer(*a),
        [&](int x, int y) {
          int rx = x / c.scale, ry = y / c.scale;
          if (rx < 3 || rx > 40 || ry < 2 || ry > 30) return kBlack;
          if (c.size == RDP_PIXEL_SIZE_32BIT) return kBlue;
          return halfword(rx, ry) == red ? kRed : kBlue;
        },
        std::string("fill_two_pixels_") + c.name);
  }
}

// The clip box is scaled onto the framebuffer object like the vertices.
TEST_F(ChunkDrawing, ScissorIsScaledOntoTheFramebufferObject) {
  setFillColor(fill16(0, 0, 31));
  fillRect(0, 0, 319, 239);
  setClip(box(100, 50, 200, 150));
  setFillColor(fill16(31, 0, 0));
  fillRect(0, 0, 319, 239);
  ASSERT_EQ(nbChunks, 2);
  rglRenderChunks(nbChunks);
  rglRenderBuffer_t* a = bufferAt(kColorA, 320);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->fboWidth, 640);
  expectPicture(
      readBuffer(*a),
      [](int x, int y) {
        bool in = x >= 200 && x < 400 && y >= 100 && y < 300;
        return in ? pixRGB(255, 0, 0) : pixRGB(0, 0, 255);
      },
      "scissor_scaled");
  // Vertices count for the drawn bounds only inside the clip box.
  EXPECT_EQ(a->drawnBounds.xh, 0);
  EXPECT_EQ(a->drawnBounds.xl, 320);
}

TEST_F(ChunkDrawing, DrawingStopsAtTheRequestedChunkAndNeverTwice) {
  setFillColor(fill16(31, 0, 0));
  fillRect(0, 0, 9, 9);
  setFillColor(fill16(0, 31, 0));
  fillRect(20, 0, 29, 9);
  ASSERT_EQ(nbChunks, 2);
  rglRenderChunks(1);
  EXPECT_EQ(renderedChunks, 1);

  glDisable(GL_SCISSOR_TEST);
  rglRenderChunks(1);  // at renderedChunks: nothing drawn, scissor test on
  EXPECT_EQ(renderedChunks, 1);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  rglRenderChunks(0);
  EXPECT_EQ(renderedChunks, 1);

  rglRenderBuffer_t* a = bufferAt(kColorA, 320);
  ASSERT_NE(a, nullptr);
  TestPicture first = readBuffer(*a);
  EXPECT_EQ(first.at(10, 10), pixRGB(255, 0, 0));
  EXPECT_EQ(first.at(50, 10), kBlack) << "the second chunk is not drawn yet";

  // A count past the chunks made draws what there is and no further.
  rglRenderChunks(nbChunks + 100);
  EXPECT_EQ(renderedChunks, nbChunks);
  EXPECT_EQ(readBuffer(*a).at(50, 10), pixRGB(0, 255, 0));

  // A buffer brought up to date draws only the chunks made for it before the current one.
  setFillColor(fill16(0, 0, 31));
  fillRect(40, 0, 49, 9);
  rglRenderChunks(a);
  EXPECT_EQ(renderedChunks, 2) << "the chunk being filled stays undrawn";
  setColorImage(kColorB, 320);
  fillRect(0, 0, 9, 9);
  rglRenderChunks(a);
  EXPECT_EQ(renderedChunks, 3);
  EXPECT_EQ(readBuffer(*a).at(90, 10), pixRGB(0, 0, 255));
}

// A chunk whose clip box is empty draws nothing and leaves its buffer clean.
TEST_F(ChunkDrawing, ChunkWithEmptyClipBoxIsSkipped) {
  setFillColor(fill16(31, 0, 0));
  fillRect(0, 0, 9, 9);
  rglRenderChunks(nbChunks);
  rglRenderBuffer_t* a = bufferAt(kColorA, 320);
  ASSERT_NE(a, nullptr);
  a->flags &= ~RGL_RB_DIRTY;  // as after a write-back

  const rdpRect_t emptyBoxes[] = {box(200, 0, 100, 240), box(0, 200, 320, 100)};
  for (const rdpRect_t& clip : emptyBoxes) {
    setClip(clip);
    setFillColor(fill16(0, 31, 0));
    fillRect(0, 0, 319, 239);
  }
  rglRenderChunks(nbChunks);
  EXPECT_EQ(renderedChunks, nbChunks);
  EXPECT_FALSE(a->flags & RGL_RB_DIRTY);
  expectPicture(
      readBuffer(*a), [](int x, int y) { return x < 20 && y < 20 ? pixRGB(255, 0, 0) : kBlack; },
      "empty_clip_skipped");
}

// Fill rectangles aimed at a depth image before a colour buffer draws with it write the
// fill colour as depth into the depth texture that colour buffer uses, whatever it held,
// also when the depth image was set as colour image at another width.
TEST_F(ChunkDrawing, FillIntoTheDepthImageWritesDepth) {
  const struct {
    uint32_t first, second;
    int clearWidth;
  } cases[] = {
      {0x00000000, 0xFFFCFFFC, 320}, {0xFFFCFFFC, 0x00000000, 320}, {0xFFFCFFFC, 0x00000000, 160}};
  // Depth of a vertex at z = v / 65535 in the coordinate frame (depth range 0..1).
  auto depthOf = [](uint32_t v) { return ((v & 0xFFFF) / 65535.0 + 1) / 2 * 65535; };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second << std::dec
                                    << " at width " << c.clearWidth);
    TearDown();
    SetUp();
    rglOptions.lowres = 1;
    setColorImage(kDepth, c.clearWidth);
    setFillColor(c.first);
    fillRect(0, 0, 319, 239);
    setFillColor(c.second);
    fillRect(0, 0, 159, 119);
    setColorImage(kColorA, 320);
    setCycle(RDP_CYCLE_1CYCLE);
    setDepthModes(true, true);
    fillRect(300, 0, 309, 9);
    rglRenderBuffer_t* cleared = bufferAt(kDepth, c.clearWidth);
    ASSERT_NE(cleared, nullptr);
    ASSERT_EQ(cleared->nbDepthSections, 1);
    rglRenderChunks(nbChunks);

    // The clears went to the depth image at the colour buffer's width.
    rglRenderBuffer_t* z = bufferAt(kDepth, 320);
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(z->flags & RGL_RB_DEPTH);
    EXPECT_EQ(chunks[0].renderBuffer, z);
    rglRenderBuffer_t* a = bufferAt(kColorA, 320);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->depthBuffer, nullptr);
    EXPECT_EQ(z->depthBuffer, a->depthBuffer) << "one depth texture for image and colour buffer";
    EXPECT_EQ(chunks[0].depthAddress, kDepth);
    std::vector<uint16_t> d = readDepth(*a->depthBuffer);
    int w = a->depthBuffer->width, bad = 0;
    for (int y = 0; y < 240; y++)
      for (int x = 0; x < 300; x++) {
        double want = depthOf(x < 160 && y < 120 ? c.second : c.first);
        double got = d[(size_t)y * w + x];
        if (got < want - 1.5 || got > want + 1.5) {
          if (bad++ < 5)
            ADD_FAILURE() << "depth at (" << x << ", " << y << ") " << got << " want " << want;
        }
      }
    EXPECT_EQ(bad, 0);
  }
}

// A fill-mode rectangle over the whole colour image, with no scissor cut, is a clear of
// the framebuffer object: the picture is the fill colour everywhere, as drawn. A scissor
// box short of the image, a rectangle short of it or a fill word of two pixels still
// draw, and leave the rest as it was.
TEST_F(ChunkDrawing, WholeImageFillsClearThePicture) {
  const struct {
    const char* name;
    int size;
    uint32_t fill;
    int clipRows;   // rows the scissor box leaves
    int rectRows;   // rows the rectangle covers
    uint32_t even;  // the colour of even and odd pixels where the fill lands
    uint32_t odd;
  } cases[] = {
      {"whole image", RDP_PIXEL_SIZE_16BIT, fill16(31, 0, 0), 240, 240, pixRGB(255, 0, 0),
       pixRGB(255, 0, 0)},
      {"scissor cut", RDP_PIXEL_SIZE_16BIT, fill16(0, 31, 0), 200, 240, pixRGB(0, 255, 0),
       pixRGB(0, 255, 0)},
      {"rectangle short", RDP_PIXEL_SIZE_16BIT, fill16(0, 31, 0), 240, 239, pixRGB(0, 255, 0),
       pixRGB(0, 255, 0)},
      {"two pixels", RDP_PIXEL_SIZE_16BIT, 0xF801003F, 240, 240, pixRGB(255, 0, 0),
       pixRGB(0, 0, 255)},
      {"32-bit image", RDP_PIXEL_SIZE_32BIT, 0x80402000, 240, 240, pixRGB(0x80, 0x40, 0x20),
       pixRGB(0x80, 0x40, 0x20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    rglOptions.lowres = 1;
    setColorImage(kColorA, 320, c.size);
    // What was there before: white over the whole image.
    setFillColor(c.size == RDP_PIXEL_SIZE_32BIT ? 0xFFFFFFFF : fill16(31, 31, 31));
    fillRect(0, 0, 319, 100);
    fillRect(0, 100, 319, 239);
    setClip(box(0, 0, 320, c.clipRows));
    setFillColor(c.fill);
    fillRect(0, 0, 319, c.rectRows - 1);
    rglRenderChunks(nbChunks);
    rglRenderBuffer_t* a = bufferAt(kColorA, 320);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->imageHeight, 240);
    int rows = c.clipRows < c.rectRows ? c.clipRows : c.rectRows;
    expectPicture(
        readBuffer(*a),
        [&](int x, int y) {
          if (y >= rows) return pixRGB(255, 255, 255);
          return (x & 1) ? c.odd : c.even;
        },
        std::string("whole_fill_") + c.name);
  }
}

// Drawing aimed at a depth image writes depth only: the colour texture of the depth
// image's buffer keeps what it had (opaque black from its making), for a clear of the
// whole image and for a rectangle alike.
TEST_F(ChunkDrawing, FillIntoTheDepthImageLeavesItsColourAlone) {
  rglOptions.lowres = 1;
  setColorImage(kDepth, 320);
  setFillColor(0xFFFCFFFC);
  fillRect(0, 0, 319, 239);
  setFillColor(0xFFFEFFFE);
  fillRect(0, 0, 159, 119);
  setColorImage(kColorA, 320);
  setCycle(RDP_CYCLE_1CYCLE);
  setDepthModes(true, true);
  fillRect(300, 0, 309, 9);
  rglRenderChunks(nbChunks);
  rglRenderBuffer_t* z = bufferAt(kDepth, 320);
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(z->flags & RGL_RB_DEPTH);
  ASSERT_NE(z->colorTexture, 0u);
  expectPicture(
      readBuffer(*z), [](int, int) { return kBlack; }, "depth_image_colour");
  // The depth went in: the whole image at 0xFFFC, the top left quarter at 0xFFFE.
  ASSERT_NE(z->depthBuffer, nullptr);
  std::vector<uint16_t> d = readDepth(*z->depthBuffer);
  int w = z->depthBuffer->width;
  auto depthOf = [](uint32_t v) { return ((v & 0xFFFF) / 65535.0 + 1) / 2 * 65535; };
  EXPECT_NEAR(d[(size_t)10 * w + 10], depthOf(0xFFFE), 1.5);
  EXPECT_NEAR(d[(size_t)200 * w + 250], depthOf(0xFFFC), 1.5);
}

// A buffer drawn after another whose RDRAM range it overlaps by more than a tenth hides
// the earlier one; buffers elsewhere in RDRAM stay visible.
TEST_F(ChunkDrawing, OverlappingBufferHidesTheEarlierOne) {
  setFillColor(fill16(31, 0, 0));
  fillRect(0, 0, 319, 239);
  setColorImage(kColorB, 320);
  fillRect(0, 0, 319, 239);
  setColorImage(kColorA + 100 * 640, 320);
  fillRect(0, 0, 319, 239);
  rglRenderChunks(nbChunks);
  rglRenderBuffer_t* a = bufferAt(kColorA, 320);
  rglRenderBuffer_t* b = bufferAt(kColorB, 320);
  rglRenderBuffer_t* c = bufferAt(kColorA + 100 * 640, 320);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a->flags & RGL_RB_HIDDEN);
  EXPECT_FALSE(b->flags & RGL_RB_HIDDEN);
  EXPECT_FALSE(c->flags & RGL_RB_HIDDEN);
}

// The overlap is the intersection of the two RDRAM ranges: a buffer inside the earlier
// one's range hides it only when it covers more than a tenth of it, and one that holds
// the earlier range hides it. A buffer's range runs from its address over one line more
// than its clip box's bottom edge: the earlier one spans 241 lines of 640 bytes, a tenth
// of it 24.1 lines.
TEST_F(ChunkDrawing, OverlapIsTheIntersectionOfTheRanges) {
  const struct {
    const char* name;
    int startLine, clipRows;  // the later buffer, in the earlier one's lines
    bool hidden;
  } cases[] = {
      {"small_inside", 100, 10, false},        // 11 lines, inside
      {"a_tenth_inside", 100, 23, false},      // 24 lines, inside
      {"over_a_tenth_inside", 100, 24, true},  // 25 lines, inside
      {"holds_it", -10, 259, true},
      {"tail_small", 230, 30, false},  // 11 lines of the tail
      {"tail_large", 200, 60, true},   // 41 lines of the tail
      {"before_it", -300, 239, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    setFillColor(fill16(31, 0, 0));
    fillRect(0, 0, 319, 239);
    uint32_t later = (uint32_t)((int32_t)kColorA + c.startLine * 640);
    setColorImage(later, 320);
    setClip(box(0, 0, 320, c.clipRows));
    fillRect(0, 0, 319, c.clipRows - 1);
    rglRenderChunks(nbChunks);
    rglRenderBuffer_t* a = bufferAt(kColorA, 320);
    rglRenderBuffer_t* b = bufferAt(later, 320);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(b->endAddress - b->address, (uint32_t)(c.clipRows + 1) * 640);
    EXPECT_EQ((a->flags & RGL_RB_HIDDEN) != 0, c.hidden);
    EXPECT_FALSE(b->flags & RGL_RB_HIDDEN);
  }
}

// Each chunk converts a tile at most once; a later chunk converts it again.
TEST_F(ChunkDrawing, TileIsConvertedOncePerChunk) {
  setCycle(RDP_CYCLE_1CYCLE);
  rdpTiles[3] = rdpTile_t{};
  rdpTiles[3].line = 8;
  rdpTiles[3].tmem = 0x100;
  rdpTiles[3].sh = 7 * 4;
  rdpTiles[3].th = 7 * 4;
  rdpTiles[3].size = RDP_PIXEL_SIZE_16BIT;
  rglPrepareRendering(1, 3, 0);
  ASSERT_NE(curChunk, nullptr);
  EXPECT_EQ(curChunk->flags, 1u << 3);
  EXPECT_EQ(curChunk->tiles[3].tmem, 0x100);
  curChunk->tiles[3].tmem = 0xBEE;  // a second conversion would overwrite it
  rglPrepareRendering(1, 3, 0);
  rglPrepareRendering(0, 3, 0);
  EXPECT_EQ(curChunk->tiles[3].tmem, 0xBEE);
  EXPECT_EQ(nbChunks, 1);

  rglChanged |= RDP_BITS_PRIM_COLOR;
  rglPrepareRendering(1, 3, 0);
  EXPECT_EQ(nbChunks, 2);
  EXPECT_EQ(curChunk->tiles[3].tmem, 0x100);
}

// Reservations: a request that can never fit is refused; one that does not fit now
// draws what is pending and starts over.
TEST_F(ChunkDrawing, ReserveRefusesImpossibleRequestsAndStartsOverWhenFull) {
  const struct {
    int strips, vertices, result;
  } refused[] = {{-1, 4, 0}, {1, -1, 0}, {RGL_MAX_STRIPS + 1, 4, 0}, {1, RGL_MAX_VTXS + 1, 0}};
  for (const auto& r : refused) EXPECT_EQ(rglReserve(r.strips, r.vertices), r.result);

  setFillColor(fill16(31, 0, 0));
  fillRect(0, 0, 9, 9);
  setFillColor(fill16(0, 31, 0));
  fillRect(20, 0, 29, 9);
  ASSERT_EQ(nbVtxs, 8);
  EXPECT_EQ(rglReserve(1, RGL_MAX_VTXS - 8), 1);
  EXPECT_EQ(nbChunks, 2) << "an exact fit starts nothing over";
  EXPECT_EQ(rglReserve(1, RGL_MAX_VTXS - 7), 1);
  EXPECT_EQ(nbChunks, 0);
  EXPECT_EQ(nbVtxs, 0);
  EXPECT_EQ(renderedChunks, 0);
  EXPECT_EQ(rglChanged & (RDP_BITS_FB_SETTINGS | RDP_BITS_ZB_SETTINGS),
            (uint32_t)(RDP_BITS_FB_SETTINGS | RDP_BITS_ZB_SETTINGS));
  rglRenderBuffer_t* a = bufferAt(kColorA, 320);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->chunkEnd, 0);
  EXPECT_FALSE(a->scissorBounds.xh == RDP_EMPTY_BOX_MIN) << "the buffer keeps its size";
  TestPicture p = readBuffer(*a);
  EXPECT_EQ(p.at(10, 10), pixRGB(255, 0, 0)) << "pending chunks were drawn before starting over";
  EXPECT_EQ(p.at(50, 10), pixRGB(0, 255, 0));

  // The next primitive starts a chunk in the same buffer.
  fillRect(40, 0, 49, 9);
  EXPECT_EQ(nbChunks, 1);
  EXPECT_EQ(chunks[0].renderBuffer, a);
}

// A frame with more primitives than the arrays hold: every primitive is drawn, across
// the restarts, and no counter goes past its array.
TEST_F(ChunkDrawing, FrameBeyondTheArraysDrawsEveryPrimitive) {
  const struct {
    bool stateChangeEach;
    int primitives;
    int chunks, strips;
  } cases[] = {
      // A chunk per primitive: the chunk array fills first, twice.
      {true, 2 * RGL_MAX_CHUNKS + 20000, 20000, 20000},
      // One chunk: the strip array fills first.
      {false, RGL_MAX_STRIPS + 30000, 1, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primitives);
    TearDown();
    SetUp();
    rglOptions.lowres = 1;  // one framebuffer pixel per RDP pixel
    const int area = 320 * 240;
    for (int i = 0; i < c.primitives; i++) {
      // Pixel i of the picture; a second pass over the first pixels is blue.
      uint32_t fill = i < area ? fill16(0, 31, 0) : fill16(0, 0, 31);
      if (c.stateChangeEach || fill != rdpState.fillColor) setFillColor(fill);
      int p = i % area;
      fillRect(p % 320, p / 320, p % 320, p / 320);
      ASSERT_LE(nbChunks, RGL_MAX_CHUNKS);
      ASSERT_LE(nbStrips, RGL_MAX_STRIPS);
      ASSERT_LE(nbVtxs, RGL_MAX_VTXS);
    }
    EXPECT_EQ(nbChunks, c.chunks);
    EXPECT_EQ(nbStrips, c.strips);
    EXPECT_EQ(nbVtxs, 4 * c.strips);
    rglRenderChunks(nbChunks);
    rglRenderBuffer_t* a = bufferAt(kColorA, 320);
    ASSERT_NE(a, nullptr);
    int again = c.primitives - area;
    expectPicture(
        readBuffer(*a),
        [&](int x, int y) { return y * 320 + x < again ? pixRGB(0, 0, 255) : pixRGB(0, 255, 0); },
        c.stateChangeEach ? "beyond_chunks" : "beyond_strips");
  }
}

// Switching colour images with depth in use fills the depth image's sections; the
// reservation then starts over rather than write a seventeenth.
TEST_F(ChunkDrawing, DepthSectionsNeverOverflow) {
  setCycle(RDP_CYCLE_1CYCLE);
  setDepthModes(true, true);
  for (int i = 0; i < RGL_MAX_DEPTH_SECTIONS; i++) {
    setColorImage(i % 2 ? kColorB : kColorA, 320);
    fillRect(i, 0, i, 0);
  }
  rglRenderBuffer_t* z = bufferAt(kDepth, 320);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->nbDepthSections, RGL_MAX_DEPTH_SECTIONS);
  EXPECT_EQ(renderedChunks, 0);

  setColorImage(kColorA, 320);
  fillRect(100, 0, 100, 0);
  EXPECT_EQ(z->nbDepthSections, 1);
  EXPECT_EQ(nbChunks, 1);
  EXPECT_EQ(z->depthSections[0].chunkEnd, 1);
  EXPECT_TRUE(bufferAt(kColorA, 320)->flags & RGL_RB_DIRTY) << "the earlier chunks were drawn";
  EXPECT_TRUE(bufferAt(kColorB, 320)->flags & RGL_RB_DIRTY);
}

// The depth mode pulls interpenetrating and decal surfaces towards the viewer: after
// OpenGL's division by w the depth is z / (1 + 0.35 o w), or z - 1.5 o beyond w 1000,
// with o = 4 or 20 times 0.000016; opaque and transparent surfaces keep z at any w.
TEST_F(ChunkDrawing, VertexDepthTakesTheOffsetOfTheDepthMode) {
  const struct {
    int zMode;
    float w;
    double offset;
  } cases[] = {
      {0, 1, 0},
      {0, 500, 0},
      {0, 2000, 0},
      {2, 500, 0},
      {2, 2000, 0},
      {1, 500, 4 * 0.000016},
      {1, 2000, 4 * 0.000016},
      {3, 1, 20 * 0.000016},
      {3, 500, 20 * 0.000016},
      {3, 2000, 20 * 0.000016},
  };
  const float z = 0.5f;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth mode " << c.zMode << " w " << c.w);
    TearDown();
    SetUp();
    rglOptions.lowres = 1;
    setShadeCombiner();
    setDepthModes(false, true);  // depth writes, no compare
    rdpState.otherModes.w1 |= (uint32_t)c.zMode << 10;
    boxStrip(10, 10, 50, 50, z, c.w, RGL_STRIP_ZBUFFER | RGL_STRIP_SHADE, 0xFFFFFF);
    rglRenderChunks(nbChunks);
    rglRenderBuffer_t* a = bufferAt(kColorA, 320);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->depthBuffer, nullptr);
    double ndc = c.w > 1000 ? z - 1.5 * c.offset : z / (1 + 0.35 * c.offset * c.w);
    double want = (ndc + 1) / 2 * 65535;
    std::vector<uint16_t> d = readDepth(*a->depthBuffer);
    int bad = 0;
    for (int y = 12; y < 48; y++)
      for (int x = 12; x < 48; x++) {
        double got = d[(size_t)y * a->depthBuffer->width + x];
        if ((got < want - 1.5 || got > want + 1.5) && bad++ < 3)
          ADD_FAILURE() << "depth at (" << x << ", " << y << ") " << got << " want " << want;
      }
    EXPECT_EQ(bad, 0);
  }
}

// Depth test and flat colour follow the strip flags: a flat strip after a shaded one takes
// the fill colour, a strip without depth buffering writes no depth, and the first strip
// of a chunk sets both anew even when the chunk before ended with the same flags.
TEST_F(ChunkDrawing, StripFlagsSetDepthTestAndFlatColourAnew) {
  rglOptions.lowres = 1;
  setShadeCombiner();
  setDepthModes(false, true);
  setFillColor(fill16(31, 0, 0));
  boxStrip(0, 0, 100, 100, 0.5f, 1, RGL_STRIP_ZBUFFER | RGL_STRIP_SHADE, 0x00FF00);
  boxStrip(100, 0, 200, 100, 0.5f, 1, RGL_STRIP_ZBUFFER);  // flat: red
  setFillColor(fill16(0, 0, 31));
  boxStrip(200, 0, 300, 100, 0.5f, 1, RGL_STRIP_ZBUFFER);  // a new chunk, flat: blue
  // Shaded without depth buffering over the first strip: colour written, depth kept.
  setFillColor(fill16(0, 0, 0));
  boxStrip(0, 0, 50, 50, 0.0f, 1, RGL_STRIP_SHADE, 0xFFFF00);
  ASSERT_EQ(nbChunks, 3);
  rglRenderChunks(nbChunks);

  rglRenderBuffer_t* a = bufferAt(kColorA, 320);
  ASSERT_NE(a, nullptr);
  expectPicture(
      readBuffer(*a),
      [](int x, int y) {
        if (y >= 100 || x >= 300) return kBlack;
        if (x < 50 && y < 50) return pixRGB(255, 255, 0);
        if (x < 100) return pixRGB(0, 255, 0);
        return x < 200 ? pixRGB(255, 0, 0) : pixRGB(0, 0, 255);
      },
      "strip_flags");
  ASSERT_NE(a->depthBuffer, nullptr);
  std::vector<uint16_t> d = readDepth(*a->depthBuffer);
  double want = (0.5 + 1) / 2 * 65535;
  double got = d[(size_t)25 * a->depthBuffer->width + 25];
  EXPECT_NEAR(got, want, 1.5) << "the strip without depth buffering wrote depth";
}

// A picture the host left in RDRAM comes into its buffer as it is, whatever arrays the
// chunk drawn before it left enabled: here a shaded strip's colours into another image.
TEST_F(ChunkDrawing, HostPictureAfterAShadedStripKeepsItsColours) {
  rglOptions.lowres = 1;
  const uint32_t white = 0xFFFF;  // 5-5-5-1
  for (uint32_t a = kColorB; a < kColorB + 320 * 240 * 2; a += 2) rdpSetRdram16(a, white);
  setShadeCombiner();
  boxStrip(0, 0, 100, 100, 0.5f, 1, RGL_STRIP_SHADE, 0xFF0000);
  setColorImage(kColorB, 320);
  setCycle(RDP_CYCLE_FILL);
  setFillColor(fill16(0, 0, 31));
  fillRect(0, 0, 9, 9);
  ASSERT_EQ(nbChunks, 2);
  rglRenderChunks(nbChunks);

  rglRenderBuffer_t* b = bufferAt(kColorB, 320);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->flags & RGL_RB_FROM_RDRAM) << "the host's picture was not taken";
  expectPicture(
      readBuffer(*b),
      [](int x, int y) { return x < 10 && y < 10 ? pixRGB(0, 0, 255) : pixRGB(255, 255, 255); },
      "host_picture_after_shade");
}

// A framebuffer object that OpenGL will not draw into is left alone, with one line said.
TEST_F(ChunkDrawing, IncompleteFramebufferObjectIsNotDrawnInto) {
  setFillColor(fill16(31, 0, 0));
  fillRect(0, 0, 9, 9);
  rglRenderChunks(nbChunks);
  rglRenderBuffer_t* a = bufferAt(kColorA, 320);
  ASSERT_NE(a, nullptr);
  // Replace the colour attachment, behind the renderer's back, by a texture without an
  // image: OpenGL calls such a framebuffer object incomplete.
  GLuint empty = 0;
  glGenTextures(1, &empty);
  glBindTexture(GL_TEXTURE_2D, empty);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, a->fbo);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, empty, 0);
  ASSERT_NE(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), (GLenum)GL_FRAMEBUFFER_COMPLETE_EXT);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  a->flags &= ~RGL_RB_DIRTY;
  setColorImage(kColorB, 320);  // another buffer between, so A is bound anew
  fillRect(0, 0, 9, 9);
  setColorImage(kColorA, 320);
  fillRect(0, 0, 9, 9);

  testing::internal::CaptureStdout();
  rglRenderChunks(nbChunks);
  rglRenderChunks(nbChunks);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(a->flags & RGL_RB_DIRTY);
  EXPECT_EQ(renderedChunks, nbChunks);
  EXPECT_NE(out.find("incomplete"), std::string::npos) << out;
  EXPECT_EQ(out.find("incomplete"), out.rfind("incomplete")) << "said once: " << out;
  EXPECT_TRUE(bufferAt(kColorB, 320)->flags & RGL_RB_DIRTY) << "other buffers are drawn";
  glDeleteTextures(1, &empty);
}

}  // namespace
