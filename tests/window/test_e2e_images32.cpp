// 32-bit colour images end to end: fill rectangles and flat primitives drawn through the
// plugin interface into RGBA 8888 images, shown by a VI of type 3, read back with FBRead,
// listed by FBGetFrameBufferInfo and loaded as textures (hires_fb on and off); unthreaded
// and through the worker thread.
#include <gtest/gtest.h>

#include "e2e.h"
#include "glaudit.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kFb = 0x100000;
const uint32_t kOffscreen = 0x380000;
const int kPixelBytes32 = 4;

// The window pixel an RGBA 8888 word shows as: its three colour bytes unchanged.
uint32_t pix8888(uint32_t w) {
  return pixRGB((int)(w >> 24), (int)(w >> 16 & 255), (int)(w >> 8 & 255));
}

struct Box32 {
  int x0, y0, x1, y1;  // inclusive RDP pixels
  uint32_t word;
};

// Blocks and grey steps whose 8-bit channels are off the 5-bit grid (a 5-5-5-1 reading
// shows them a few steps off), with alphas of every kind.
const Box32 kBoxes[] = {
    {10, 10, 149, 99, 0xFF7F0012},    {170, 10, 309, 99, 0x00C86EFF},
    {10, 110, 149, 159, 0x8712C980},  {170, 110, 309, 159, 0xFAFAFA00},
    {20, 180, 59, 219, 0x000000FF},   {60, 180, 99, 219, 0x242424FF},
    {100, 180, 139, 219, 0x494949FF}, {140, 180, 179, 219, 0x6D6D6DFF},
    {180, 180, 219, 219, 0x929292FF}, {220, 180, 259, 219, 0xB6B6B6FF},
    {260, 180, 299, 219, 0xDBDBDBFF}, {130, 60, 189, 129, 0x13579BDF},
};

std::vector<uint64_t> boxesList(uint32_t fb, int size = RDP_PIXEL_SIZE_32BIT) {
  std::vector<uint64_t> l = beginImage(fb, kWidth, kHeight, size);
  for (const Box32& b : kBoxes) {
    l.push_back(setFillColor(b.word));
    l.push_back(fillBox(b.x0, b.y0, b.x1, b.y1));
  }
  return l;
}

// The word the boxes leave at (x, y), or `outside`.
uint32_t boxWord(int x, int y, uint32_t outside) {
  uint32_t w = outside;
  for (const Box32& b : kBoxes)
    if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) w = b.word;
  return w;
}

using E2EImages32 = E2EModesTest;

// A VI of type 3 shows the 32-bit image at its origin with lines of width x 4 bytes and
// columns of 4 bytes, in the exact 8-bit colours; it does not show a 16-bit image there.
TEST_P(E2EImages32, TheThirtyTwoBitViShowsThirtyTwoBitImages) {
  const struct {
    const char* name;
    uint32_t offset;  // bytes from the VI origin to the colour image
    int size;
    int dx, dy;  // RDP pixels the boxes move by
    bool shown;
  } cases[] = {
      {"vi32_at_origin", 0, RDP_PIXEL_SIZE_32BIT, 0, 0, true},
      {"vi32_20_lines_below", 20 * kWidth * kPixelBytes32, RDP_PIXEL_SIZE_32BIT, 0, 20, true},
      {"vi32_8_bytes_in", 8, RDP_PIXEL_SIZE_32BIT, 2, 0, true},
      {"vi32_16bit_image", 0, RDP_PIXEL_SIZE_16BIT, 0, 0, false},
  };
  uint32_t origin = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    origin += 0x80000;
    plugin.draw(boxesList(origin + c.offset, c.size));
    TestPicture want = solid(pixRGB(0, 0, 0));
    if (c.shown)
      for (const Box32& b : kBoxes)
        paintBox(want, b.x0 + c.dx, b.y0 + c.dy, b.x1 + 1 + c.dx, b.y1 + 1 + c.dy, pix8888(b.word));
    expectPicture(plugin.present(origin, 0, viType32), want, c.name, 0);
  }
}

// The fill colour is the whole word in a 32-bit image, in fill mode and for a flat
// one-cycle primitive whose combiner passes the shade; a flat primitive in a 16-bit image
// takes the low halfword as a 5-5-5-1 pixel.
TEST_P(E2EImages32, FillColourIsAPixelOfTheImage) {
  const struct {
    const char* name;
    int size;
    uint32_t cycle;
    uint32_t fill;
    uint32_t shows;
  } cases[] = {
      {"fill_mode_32", RDP_PIXEL_SIZE_32BIT, OM_CYCLE_FILL, 0x12345678, pixRGB(0x12, 0x34, 0x56)},
      {"flat_one_cycle_32", RDP_PIXEL_SIZE_32BIT, OM_CYCLE_1, 0x9ABCDE00, pixRGB(0x9A, 0xBC, 0xDE)},
      {"flat_one_cycle_16", RDP_PIXEL_SIZE_16BIT, OM_CYCLE_1,
       (uint32_t)rgba5551(31, 0, 0, 1) << 16 | rgba5551(0, 31, 0, 1),
       pix5551(rgba5551(0, 31, 0, 1))},
  };
  uint32_t fb = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x80000;
    std::vector<uint64_t> l = beginImage(fb, kWidth, kHeight, c.size);
    l.push_back(setOtherModes(c.cycle, 0));
    l.push_back(combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_SHADE, CC_ALPHA_ZERO,
                        CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_SHADE, CC_ZERO_SUB, CC_ZERO_SUB,
                        CC_ZERO_MUL, CC_SHADE, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                        CC_SHADE));
    l.push_back(setFillColor(c.fill));
    l.push_back(fillBox(40, 30, 99, 79));
    plugin.draw(l);
    // One-cycle rectangles leave out their lower-right edge; fill mode covers it.
    int edge = c.cycle == OM_CYCLE_FILL ? 1 : 0;
    TestPicture want = solid(pixRGB(0, 0, 0));
    paintBox(want, 40, 30, 99 + edge, 79 + edge, c.shows);
    expectPicture(plugin.present(fb, 0, c.size == RDP_PIXEL_SIZE_32BIT ? viType32 : nullptr), want,
                  c.name, 0);
  }
}

// FBRead in a drawn 32-bit image writes each drawn pixel back as its RGBA 8888 word,
// alpha included; the buffer, made over RDRAM holding a picture, started from it. The framebuffer
// query gives the 32-bit buffer 4 bytes a pixel and a 16-bit one 2.
TEST_P(E2EImages32, FBReadAndTheFramebufferQueryKnowThirtyTwoBitImages) {
  const uint32_t kUntouched = 0x5A5A5A5A;
  const uint32_t fb16 = 0x300000;
  for (uint32_t i = 0; i < (uint32_t)(kWidth * kHeight); i++)
    host.write32(kFb + kPixelBytes32 * i, kUntouched);
  std::vector<uint64_t> l = beginImage(fb16);
  l.push_back(setFillColor(fill16(rgba5551(1, 2, 3, 1))));
  l.push_back(fillBox(0, 0, 9, 9));
  append(l, boxesList(kFb));
  plugin.draw(l);
  host.api().FBRead(kFb + kPixelBytes32 * (kWidth * 50 + 50));
  int wrong = 0;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      uint32_t got = host.read32(kFb + kPixelBytes32 * (uint32_t)(y * kWidth + x));
      // The new buffer started from the picture RDRAM held, so the pixels outside every
      // box, drawn area or not, come back as they were.
      uint32_t want = boxWord(x, y, kUntouched);
      if (got != want && wrong++ < 4)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") holds 0x" << std::hex << got
                      << ", want 0x" << want << std::dec;
    }
  EXPECT_EQ(wrong, 0);

  plugin.present(kFb, 0, viType32);
  FrameBufferInfo info[6];
  for (FrameBufferInfo& e : info) e = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
  host.api().FBGetFrameBufferInfo(info);
  int seen32 = 0, seen16 = 0;
  for (const FrameBufferInfo& e : info) {
    if (e.addr == kFb) {
      seen32++;
      EXPECT_EQ(e.size, 4u);
      EXPECT_EQ(e.width, (uint32_t)kWidth);
      EXPECT_EQ(e.height, (uint32_t)kHeight);
    }
    if (e.addr == fb16) {
      seen16++;
      EXPECT_EQ(e.size, 2u);
    }
  }
  EXPECT_EQ(seen32, 1);
  EXPECT_EQ(seen16, 1);
}

// A picture drawn into a 64 x 16 32-bit image, loaded with Load Tile as 32-bit texels
// from column `sl` on and drawn one texel a pixel into a 32-bit main picture: every pixel
// shows the off-screen picture's word there, sampled from the render buffer (hires_fb 1)
// or written back and decoded from RDRAM (hires_fb 0).
TEST_P(E2EImages32, ThirtyTwoBitPictureShowsAsTexture) {
  const int kOffW = 64, kOffH = 16;
  const Box32 quarters[] = {
      {0, 0, 31, 7, 0xF01020FF},   {32, 0, 63, 7, 0x10E030FF}, {0, 8, 31, 15, 0x2030D0FF},
      {32, 8, 63, 15, 0xC8C814FF}, {3, 2, 6, 5, 0x7B7B7BFF},   {40, 9, 40, 13, 0xFFFFFFFF},
  };
  auto offscreenWord = [&](int x, int y) {
    uint32_t w = 0;
    for (const Box32& q : quarters)
      if (x >= q.x0 && x <= q.x1 && y >= q.y0 && y <= q.y1) w = q.word;
    return w;
  };
  for (int sl : {0, 5}) {
    SCOPED_TRACE(testing::Message() << "from column " << sl);
    int w = kOffW - 8;  // texels loaded: a row of 56 x 4 bytes, 16 rows fill TMEM
    std::vector<uint64_t> l = beginImage(kOffscreen, kOffW, kOffH, RDP_PIXEL_SIZE_32BIT);
    for (const Box32& q : quarters) {
      l.push_back(setFillColor(q.word));
      l.push_back(fillBox(q.x0, q.y0, q.x1, q.y1));
    }
    l.push_back(syncPipe());
    append(l, beginImage(kFb, kWidth, kHeight, RDP_PIXEL_SIZE_32BIT));
    l.push_back(setOtherModes(OM_CYCLE_1, 0));
    l.push_back(combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_TEXEL0, CC_ALPHA_ZERO,
                        CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL,
                        CC_TEXEL0, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE));
    // A 32-bit row takes half its bytes in each TMEM half: w x 2 bytes a line.
    int line = w * 2 / 8;
    l.push_back(setTextureImage(0, 3, kOffW, kOffscreen));
    l.push_back(setTile(7, 0, 3, line, 0));
    l.push_back(syncLoad());
    l.push_back(loadTile(7, (uint32_t)sl << 2, 0, (uint32_t)(sl + w - 1) << 2, (kOffH - 1) << 2));
    l.push_back(syncPipe());
    l.push_back(setTile(0, 0, 3, line, 0));
    l.push_back(
        setTileSize(0, (uint32_t)sl << 2, 0, (uint32_t)(sl + w - 1) << 2, (kOffH - 1) << 2));
    texRect(l, 0, 100 << 2, 50 << 2, (uint32_t)(100 + w) << 2, (uint32_t)(50 + kOffH) << 2,
            (uint32_t)sl << 5, 0, 0x400, 0x400);
    plugin.draw(l);
    TestPicture want = solid(pixRGB(0, 0, 0));
    for (int y = 0; y < kOffH; y++)
      for (int x = 0; x < w; x++)
        paintBox(want, 100 + x, 50 + y, 101 + x, 51 + y, pix8888(offscreenWord(sl + x, y)));
    expectPicture(plugin.present(kFb, 0, viType32), want,
                  std::string("texture32_") + GetParam().name() + "_hires_fb_" +
                      std::to_string(GetParam().hiresFb) + "_sl" + std::to_string(sl),
                  0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, E2EImages32,
                         ::testing::Values(kUnthreaded, kThreaded, Settings{0, 0, 0},
                                           Settings{1, 0, 0}),
                         modeName);

}  // namespace
