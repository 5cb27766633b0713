// Write-back of drawn render buffers into RDRAM under Mesa, checked value by value: the
// 16-bit, 8-bit, 32-bit and compressed depth layouts, the drawn box and nothing else, the host's
// read and write notices, RDRAM's end and pictures larger than the window.
#include <string>

#include "fbtest.h"
#include "glaudit.h"

namespace {

const uint16_t kUntouched16 = 0xA5A5;
const uint8_t kUntouched8 = 0xA5;

class WriteBack : public FramebufferTest {
 protected:
  // Counts the pixels of lines [0, lines) of a 16-bit image whose value is not the one
  // expected: `inside` in the box [x0, x1) x [y0, y1), untouched elsewhere.
  int wrong16(const rglRenderBuffer_t* b, int lines, int x0, int y0, int x1, int y1,
              uint16_t inside, std::string* first) {
    int wrong = 0;
    for (int y = 0; y < lines; y++)
      for (int x = 0; x < b->width; x++) {
        uint32_t a = b->address + y * b->lineBytes + x * 2;
        bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
        uint16_t want = in ? inside : kUntouched16;
        uint16_t got = rdram16(a);
        if (got != want && wrong++ == 0) {
          char text[96];
          snprintf(text, sizeof(text), "first at (%d, %d): 0x%04x, want 0x%04x", x, y, got, want);
          *first = text;
        }
      }
    return wrong;
  }
};

TEST_F(WriteBack, SixteenBitColoursInTheDrawnBoxOnly) {
  struct Case {
    int r, g, b, a;
    uint16_t value;
  } cases[] = {
      {255, 0, 0, 255, 0xF801},      // pure red
      {255, 255, 255, 255, 0xFFFF},  // white
      {0, 0, 0, 255, 0x0001},        // black, opaque
      {15, 16, 248, 255, 0x08BF},    // channels cut to five bits
      {0, 255, 0, 255, 0x07C1},      // green
      {0, 0, 0, 127, 0x0000},        // black, alpha under half: coverage bit clear
      {255, 255, 255, 128, 0xFFFF},  // white, alpha from half: coverage bit set
  };
  rglRenderBuffer_t* b = prepared(0x100000, 320, 2, 320, 240);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour " << c.r << "," << c.g << "," << c.b);
    rdram_.assign(rdram_.size(), kUntouched8);
    paint(b, 10, 20, 110, 70, c.r, c.g, c.b, c.a);
    rglFramebufferRead(0x100000 + 30 * 640 + 40);
    EXPECT_FALSE(b->flags & RGL_RB_DIRTY);
    EXPECT_TRUE(fbBoxEmpty(b->drawnBounds));
    std::string first;
    EXPECT_EQ(wrong16(b, 240, 10, 20, 110, 70, c.value, &first), 0) << first;

    // Nothing drawn since: a second read writes nothing.
    rdram_.assign(rdram_.size(), kUntouched8);
    rglFramebufferRead(0x100000 + 30 * 640 + 40);
    EXPECT_EQ(wrong16(b, 240, 0, 0, 0, 0, 0, &first), 0) << first;
  }
}

// The picture fills only part of its texture with power-of-two textures, and is drawn
// at other scales with lowres and for small images: each RDP pixel is still read from
// its own place. Colours change every few pixels so a misplaced read shows.
TEST_F(WriteBack, EveryTextureLayoutIsReadPixelForPixel) {
  struct Case {
    const char* name;
    int width, lines, lowres, npot;
  } cases[] = {
      {"window scale", 320, 240, 0, 0},
      {"window scale, power-of-two texture", 320, 240, 0, 1},
      {"lowres", 320, 240, 1, 0},
      {"lowres, power-of-two texture", 200, 150, 1, 1},
      {"small picture at 4x, power-of-two texture", 100, 60, 0, 1},
  };
  // Stripes of 8 columns and 4 lines, each pixel's colour on the 5-bit grid.
  auto colour = [](int x, int y, int* r, int* g, int* b) {
    *r = ((x / 8) % 32) << 3;
    *g = ((y / 4) % 32) << 3;
    *b = (((x / 8) + (y / 4)) % 2) ? 248 : 0;
  };
  uint32_t address = 0x100000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rglOptions.lowres = c.lowres;
    rglOptions.no_npot_fbos = c.npot;
    rdram_.assign(rdram_.size(), kUntouched8);
    rglRenderBuffer_t* b = prepared(address, c.width, 2, c.width, c.lines);
    ASSERT_EQ(b->imageWidth, c.width);
    ASSERT_EQ(b->imageHeight, c.lines);
    if (c.npot) {
      ASSERT_TRUE(b->texWidth != b->fboWidth || b->texHeight != b->fboHeight);
    }
    for (int y = 0; y < c.lines; y += 4)
      for (int x = 0; x < c.width; x += 8) {
        int r, g, bl;
        colour(x, y, &r, &g, &bl);
        paint(b, x, y, x + 8 < c.width ? x + 8 : c.width, y + 4 < c.lines ? y + 4 : c.lines, r, g,
              bl, 255);
      }
    rglFramebufferRead(address);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < c.lines; y++)
      for (int x = 0; x < c.width; x++) {
        int r, g, bl;
        colour(x, y, &r, &g, &bl);
        uint16_t want = (uint16_t)((r >> 3) << 11 | (g >> 3) << 6 | (bl >> 3) << 1 | 1);
        uint16_t got = rdram16(address + y * b->lineBytes + x * 2);
        if (got != want && wrong++ == 0) {
          char text[96];
          snprintf(text, sizeof(text), "first at (%d, %d): 0x%04x, want 0x%04x", x, y, got, want);
          first = text;
        }
      }
    EXPECT_EQ(wrong, 0) << first;
    address += 0x100000;
  }
}

TEST_F(WriteBack, TwoBoxesWriteTheirUnion) {
  rglRenderBuffer_t* b = prepared(0x100000, 320, 2, 320, 240);
  paint(b, 0, 0, 320, 240, 0, 0, 255, 255);  // picture blue, but only these boxes are drawn:
  b->drawnBounds = {0, 0, RDP_EMPTY_BOX_MIN, RDP_EMPTY_BOX_MIN};
  paint(b, 50, 100, 60, 110, 255, 0, 0, 255);
  paint(b, 200, 30, 210, 40, 255, 0, 0, 255);
  rglFramebufferRead(0x100000);
  int wrong = 0;
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      bool box = x >= 50 && x < 210 && y >= 30 && y < 110;
      bool red =
          (x >= 50 && x < 60 && y >= 100 && y < 110) || (x >= 200 && x < 210 && y >= 30 && y < 40);
      uint16_t want = !box ? kUntouched16 : red ? 0xF801 : 0x003F;
      wrong += rdram16(0x100000 + y * 640 + x * 2) != want;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(WriteBack, EightBitImageGetsTheRedByte) {
  rglRenderBuffer_t* b = prepared(0x200000, 320, 1, 320, 240);
  ASSERT_EQ(b->lineBytes, 320);
  paint(b, 5, 6, 37, 29, 0x5A, 0x11, 0x22, 255);
  rglFramebufferRead(0x200000 + 10 * 320);
  int wrong = 0;
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      bool in = x >= 5 && x < 37 && y >= 6 && y < 29;
      wrong += rdram8(0x200000 + y * 320 + x) != (in ? 0x5A : kUntouched8);
    }
  EXPECT_EQ(wrong, 0);
}

// A 32-bit image gets whole RGBA 8888 words, alpha included, in the drawn box only; the
// words are in host order like every 32-bit word of emulated memory.
TEST_F(WriteBack, ThirtyTwoBitImageGetsRgba8888Words) {
  const struct {
    int r, g, b, a;
    uint32_t value;
  } cases[] = {
      {255, 0, 0, 255, 0xFF0000FF},         {0, 255, 0, 128, 0x00FF0080},
      {0, 0, 255, 0, 0x0000FF00},           {0x12, 0x34, 0x56, 0x78, 0x12345678},
      {0x0F, 0x10, 0xF7, 0xFF, 0x0F10F7FF},  // channels kept whole, not cut to five bits
  };
  const uint32_t base = 0x300000;
  const int width = 200;
  rglRenderBuffer_t* b = prepared(base, width, RDP_PIXEL_SIZE_32BIT, width, 150);
  ASSERT_EQ(b->lineBytes, width * 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "word " << c.value);
    rdram_.assign(rdram_.size(), kUntouched8);
    paint(b, 7, 9, 61, 40, c.r, c.g, c.b, c.a);
    rglFramebufferRead(base + 20 * width * 4 + 4 * 30);
    EXPECT_FALSE(b->flags & RGL_RB_DIRTY);
    int wrong = 0;
    for (int y = 0; y < 150; y++)
      for (int x = 0; x < width; x++) {
        bool in = x >= 7 && x < 61 && y >= 9 && y < 40;
        uint32_t got = *(const uint32_t*)&rdram_[base + (uint32_t)(y * width + x) * 4];
        uint32_t want = in ? c.value : 0xA5A5A5A5u;
        if (got != want && wrong++ < 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") holds 0x" << std::hex << got
                        << ", want 0x" << want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(WriteBack, FourBitImageWritesNothingButCountsAsClean) {
  rglRenderBuffer_t* b = prepared(0x300000, 320, RDP_PIXEL_SIZE_4BIT, 320, 240);
  paint(b, 0, 0, 100, 100, 255, 255, 255, 255);
  rglFramebuffer2Rdram(*b);
  EXPECT_FALSE(b->flags & RGL_RB_DIRTY);
  int touched = 0;
  for (uint8_t v : rdram_) touched += v != kUntouched8;
  EXPECT_EQ(touched, 0);
}

// Depth z as the RDP sees it is drawn at window depth (z + 1) / 2 (the identity
// projection): a depth image is written back from the window depth as z, compressed.
TEST_F(WriteBack, DepthCompressed) {
  struct Case {
    double depth;  // z
    uint16_t value;
  } cases[] = {
      {0.0, 0x0000},  {1.0, 0xFFFC},
      {0.5, 0xFFFC},  // v = 0x1FFFF: bits 16..10 all set, exponent 7, mantissa v & 0x7FF
      {0.25, 0x0FFC}, {0.6, 0x0664},  // exponent 0: v = 157285, mantissa (v >> 6) & 0x7FF
      {0.4, 0x4664},                  // exponent 2: v = 104857, mantissa (v >> 4) & 0x7FF
  };
  rglRenderBuffer_t* b = prepared(0x400000, 320, 2, 320, 240);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth);
    rdram_.assign(rdram_.size(), kUntouched8);
    paintDepth(b, 100, 100, 164, 132, (c.depth + 1) / 2);
    rglFramebufferRead(0x400000 + 100 * 640);
    EXPECT_FALSE(b->flags & RGL_RB_DIRTY);
    std::string first;
    EXPECT_EQ(wrong16(b, 240, 100, 100, 164, 132, c.value, &first), 0) << first;
  }
}

TEST_F(WriteBack, DegenerateBoxWritesNothingAndStaysDirty) {
  rglRenderBuffer_t* b = prepared(0x100000, 320, 2, 320, 240);
  paint(b, 0, 0, 50, 50, 255, 0, 0, 255);
  const rdpRect_t boxes[] = {
      {10, 50, 10, 0}, {50, 10, 0, 10}, {0, 0, RDP_EMPTY_BOX_MIN, RDP_EMPTY_BOX_MIN}};
  for (const rdpRect_t& box : boxes) {
    b->drawnBounds = box;
    b->flags |= RGL_RB_DIRTY;
    rglFramebufferRead(0x100000);
    EXPECT_TRUE(b->flags & RGL_RB_DIRTY);
  }
  int touched = 0;
  for (uint8_t v : rdram_) touched += v != kUntouched8;
  EXPECT_EQ(touched, 0);
}

TEST_F(WriteBack, HostWriteNoticeCleansTheBuffer) {
  rglRenderBuffer_t* b = prepared(0x100000, 320, 2, 320, 240);
  paint(b, 0, 0, 50, 50, 255, 0, 0, 255);
  rglFramebufferWrite(0x100000 + 100, 4);
  EXPECT_FALSE(b->flags & RGL_RB_DIRTY);
  EXPECT_TRUE(fbBoxEmpty(b->drawnBounds));
  // What was drawn went back into RDRAM around the host's bytes, which keep their values.
  EXPECT_EQ(rdram16(0x100000), 0xF801);
  for (uint32_t a = 0x100000 + 100; a < 0x100000 + 104; a++)
    EXPECT_EQ(rdram_[a], kUntouched8) << "what the host wrote is not overwritten";
  rdram_.assign(rdram_.size(), kUntouched8);
  rglFramebufferRead(0x100000);
  int touched = 0;
  for (uint8_t v : rdram_) touched += v != kUntouched8;
  EXPECT_EQ(touched, 0) << "nothing is written back twice";

  // A write running past the buffer's end leaves it dirty; the next read writes it back.
  paint(b, 0, 0, 50, 50, 255, 0, 0, 255);
  rglFramebufferWrite(b->endAddress - 2, 4);
  EXPECT_TRUE(b->flags & RGL_RB_DIRTY);
  rglFramebufferRead(0x100000);
  EXPECT_EQ(rdram16(0x100000), 0xF801);
}

TEST_F(WriteBack, ReadWritesBackOnlyTheFrontmostMatch) {
  rglRenderBuffer_t* wide = prepared(0x100000, 320, 2, 320, 240);
  rglRenderBuffer_t* narrow = prepared(0x100000, 160, 2, 160, 240);
  paint(wide, 0, 0, 320, 10, 255, 0, 0, 255);
  paint(narrow, 0, 0, 160, 10, 0, 255, 0, 255);
  rglMoveToFront(wide);
  rglFramebufferRead(0x100000 + 4);
  EXPECT_FALSE(wide->flags & RGL_RB_DIRTY);
  EXPECT_TRUE(narrow->flags & RGL_RB_DIRTY);
  EXPECT_EQ(rdram16(0x100000 + 2 * 200), 0xF801);
  EXPECT_EQ(rdram16(0x100000 + 640 * 9), 0xF801);
  // Outside every buffer's range nothing happens.
  rdram_.assign(rdram_.size(), kUntouched8);
  rglFramebufferRead(0x700000);
  EXPECT_TRUE(narrow->flags & RGL_RB_DIRTY);
  int touched = 0;
  for (uint8_t v : rdram_) touched += v != kUntouched8;
  EXPECT_EQ(touched, 0);
}

TEST_F(WriteBack, PendingChunksOfTheBufferAreDrawnFirst) {
  rglRenderBuffer_t* b = prepared(0x100000, 320, 2, 320, 240);
  // A fill rectangle made for the buffer but not drawn yet.
  memset(&chunks[0], 0, sizeof(chunks[0]));
  chunks[0].renderBuffer = b;
  chunks[0].depthAddress = 0x600000;
  chunks[0].rdpState.clip = {320 << 2, 240 << 2, 0, 0};
  chunks[0].rdpState.otherModes.w0 = RDP_CYCLE_FILL << 20;
  chunks[0].rdpState.fillColor = 0xF801F801;
  chunks[0].strips = &strips[0];
  chunks[0].nbStrips = 1;
  strips[0] = {0, 4, 0, &vtxs[0]};
  const float corners[4][2] = {{20, 10}, {8, 10}, {20, 30}, {8, 30}};
  for (int i = 0; i < 4; i++) vtxs[i] = {corners[i][0], corners[i][1], 0, 1, 0, 0, 0, 0, 0, 0};
  nbChunks = 1;
  nbStrips = 1;
  nbVtxs = 4;
  renderedChunks = 0;
  b->chunkEnd = 1;
  rglFramebufferRead(0x100000 + 15 * 640);
  EXPECT_EQ(renderedChunks, 1);
  std::string first;
  EXPECT_EQ(wrong16(b, 240, 8, 10, 20, 30, 0xF801, &first), 0) << first;
}

// The window is 640 x 480; a 1000 x 600 picture is read back in pieces, every pixel.
TEST_F(WriteBack, PictureLargerThanTheWindowIsWrittenWhole) {
  rglRenderBuffer_t* b = prepared(0x100000, 1000, 2, 1000, 600);
  paint(b, 0, 0, 1000, 600, 255, 0, 0, 255);
  paint(b, 700, 0, 1000, 600, 0, 0, 255, 255);
  paint(b, 0, 500, 1000, 600, 0, 255, 0, 255);
  rglFramebufferRead(0x100000);
  int wrong = 0;
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 1000; x++) {
      uint16_t want = y >= 500 ? 0x07C1 : x >= 700 ? 0x003F : 0xF801;
      wrong += rdram16(0x100000 + y * 2000 + x * 2) != want;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(WriteBack, ImageReachingPastRdramStopsAtItsEnd) {
  const uint32_t address = 0x800000 - 640 * 6 - 320;  // the end falls in line 6
  rglRenderBuffer_t* b = prepared(address, 320, 2, 320, 20);
  paint(b, 0, 0, 320, 20, 255, 0, 0, 255);
  testing::internal::CaptureStderr();
  rglFramebufferRead(address);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("past the end of RDRAM"), std::string::npos) << err;
  int wrong = 0;
  for (uint32_t a = address; a < 0x800000; a += 2) wrong += rdram16(a) != 0xF801;
  EXPECT_EQ(wrong, 0) << "pixels inside RDRAM are written";
  int wrapped = 0;
  for (uint32_t a = 0; a < 640 * 20; a++) wrapped += rdram_[a] != kUntouched8;
  EXPECT_EQ(wrapped, 0) << "nothing wraps round to the start";
}

}  // namespace
