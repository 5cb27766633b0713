// The conformance set's comparison rule on pictures made here: what agrees, what does not,
// the content box and the box filter.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>

#include "tests/conformance/compare.h"

using namespace conformance;

namespace {

using Colour = std::function<uint8_t(int x, int y, int channel)>;

RgbPicture makePicture(int width, int height, const Colour& colour) {
  RgbPicture p;
  p.width = width;
  p.height = height;
  p.rgb.resize((size_t)width * height * 3);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < 3; c++) p.rgb[((size_t)y * width + x) * 3 + c] = colour(x, y, c);
  return p;
}

// Lit everywhere and different from pixel to pixel, so that only the right shift lines two
// copies up.
uint8_t noise(int x, int y, int c) {
  uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u ^ (uint32_t)c * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (uint8_t)(64 + h % 192);
}

RgbPicture noisePicture() { return makePicture(kCompareWidth, kCompareHeight, noise); }

// `p` moved by (dx, dy), wrapping round.
RgbPicture rolled(const RgbPicture& p, int dx, int dy) {
  return makePicture(p.width, p.height, [&](int x, int y, int c) {
    return p.at(((x - dx) % p.width + p.width) % p.width,
                ((y - dy) % p.height + p.height) % p.height, c);
  });
}

}  // namespace

TEST(ConformanceCompare, IdenticalPicturesAgreeFully) {
  RgbPicture p = noisePicture();
  Agreement a = compare(p, p);
  EXPECT_EQ(a.share, 1.0);
  EXPECT_TRUE(isinf(a.psnr));
  EXPECT_EQ(a.dx, 0);
  EXPECT_EQ(a.dy, 0);
  EXPECT_TRUE(agrees(a));
}

// Within the tried shifts the best one lines the pictures up again; beyond them no shift
// does, since no two pixels of the noise are alike.
TEST(ConformanceCompare, ShiftsUpToThreePixelsAreFound) {
  RgbPicture ref = noisePicture();
  struct {
    int dx, dy;
    bool agree;
  } cases[] = {{2, 0, true}, {0, -2, true}, {-3, 3, true}, {4, 0, false}, {0, 5, false}};
  for (const auto& c : cases) {
    Agreement a = compare(rolled(ref, c.dx, c.dy), ref);
    SCOPED_TRACE(testing::Message() << "shift " << c.dx << ", " << c.dy);
    EXPECT_EQ(agrees(a), c.agree) << a.share;
    if (c.agree) {
      EXPECT_EQ(a.share, 1.0);
      EXPECT_EQ(a.dx, -c.dx);
      EXPECT_EQ(a.dy, -c.dy);
    }
  }
}

TEST(ConformanceCompare, BlackFrameDoesNotAgree) {
  RgbPicture ref = noisePicture();
  RgbPicture black = makePicture(640, 480, [](int, int, int) { return (uint8_t)0; });
  Agreement a = compare(black, ref);
  EXPECT_EQ(a.share, 0.0);
  EXPECT_FALSE(agrees(a));
}

// A channel agrees within 48 and not beyond; one channel off is enough to lose a pixel.
TEST(ConformanceCompare, ChannelTolerance) {
  RgbPicture ref = makePicture(kCompareWidth, kCompareHeight,
                               [](int, int, int c) { return (uint8_t)(100 + 20 * c); });
  struct {
    int offset, channel;
    double share;
  } cases[] = {{48, 0, 1.0}, {-48, 2, 1.0}, {49, 1, 0.0}, {-49, 0, 0.0}};
  for (const auto& c : cases) {
    RgbPicture frame = makePicture(kCompareWidth, kCompareHeight, [&](int x, int y, int ch) {
      return (uint8_t)(ref.at(x, y, ch) + (ch == c.channel ? c.offset : 0));
    });
    EXPECT_EQ(compare(frame, ref).share, c.share) << c.offset << " on channel " << c.channel;
  }
}

// The 4-pixel border is left out; a wrong pixel just inside it counts.
TEST(ConformanceCompare, BorderIsLeftOut) {
  RgbPicture ref = noisePicture();
  auto withWrongPixelsFrom = [&](int inset) {
    return makePicture(kCompareWidth, kCompareHeight, [&](int x, int y, int c) {
      bool wrong =
          x < inset || y < inset || x >= kCompareWidth - inset || y >= kCompareHeight - inset;
      return wrong ? (uint8_t)(ref.at(x, y, c) ^ 0x80) : ref.at(x, y, c);
    });
  };
  EXPECT_EQ(compare(withWrongPixelsFrom(kBorder), ref).share, 1.0);
  Agreement a = compare(withWrongPixelsFrom(kBorder + 1), ref);
  int inner = (kCompareWidth - 2 * kBorder) * (kCompareHeight - 2 * kBorder);
  int ring = inner - (kCompareWidth - 2 * kBorder - 2) * (kCompareHeight - 2 * kBorder - 2);
  EXPECT_DOUBLE_EQ(a.share, (double)(inner - ring) / inner);
}

TEST(ConformanceCompare, PsnrOfUniformDifference) {
  RgbPicture ref =
      makePicture(kCompareWidth, kCompareHeight, [](int, int, int) { return (uint8_t)100; });
  RgbPicture frame =
      makePicture(kCompareWidth, kCompareHeight, [](int, int, int) { return (uint8_t)110; });
  EXPECT_NEAR(compare(frame, ref).psnr, 10 * log10(255.0 * 255.0 / 100.0), 1e-9);
}

// The box is used when the lit rows and columns span at least 80 % of the picture each way;
// a small picture in a corner is left whole.
TEST(ConformanceCompare, ContentBox) {
  struct {
    int x0, y0, x1, y1;
    bool cropped;
  } cases[] = {
      {0, 0, 40, 30, false},      // small, in a corner
      {20, 10, 300, 230, true},   // most of the picture
      {32, 24, 288, 216, true},   // exactly 80 % each way
      {33, 24, 288, 216, false},  // one column short
      {32, 25, 288, 216, false},  // one row short
  };
  for (const auto& c : cases) {
    RgbPicture p = makePicture(320, 240, [&](int x, int y, int) {
      bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
      // Only the box's edges are lit; a channel of 24 is dark.
      bool edge = x == c.x0 || x == c.x1 - 1 || y == c.y0 || y == c.y1 - 1;
      return (uint8_t)(inside && edge ? 25 : 24);
    });
    Box box = contentBox(p);
    Box expected = c.cropped ? Box{c.x0, c.y0, c.x1, c.y1} : Box{0, 0, 320, 240};
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
    EXPECT_EQ(box.x0, expected.x0);
    EXPECT_EQ(box.y0, expected.y0);
    EXPECT_EQ(box.x1, expected.x1);
    EXPECT_EQ(box.y1, expected.y1);
  }
  RgbPicture dark = makePicture(64, 48, [](int, int, int) { return (uint8_t)0; });
  Box whole = contentBox(dark);
  EXPECT_EQ(whole.x1 - whole.x0, 64);
  EXPECT_EQ(whole.y1 - whole.y0, 48);
}

// A frame drawn at twice the console's size, with a dark margin the content box drops,
// agrees with the console-sized reference.
TEST(ConformanceCompare, LargerFrameWithMarginIsCroppedAndScaled) {
  RgbPicture ref = makePicture(kCompareWidth, kCompareHeight, [](int x, int y, int c) {
    return (uint8_t)(40 + ((x / 16 + y / 16 + c) % 4) * 50);
  });
  const int margin = 6;
  RgbPicture frame = makePicture(
      2 * kCompareWidth + 2 * margin, 2 * kCompareHeight + 2 * margin, [&](int x, int y, int c) {
        int rx = x - margin, ry = y - margin;
        if (rx < 0 || ry < 0 || rx >= 2 * kCompareWidth || ry >= 2 * kCompareHeight)
          return (uint8_t)0;
        return ref.at(rx / 2, ry / 2, c);
      });
  Agreement a = compare(frame, ref);
  EXPECT_EQ(a.share, 1.0);
  EXPECT_TRUE(isinf(a.psnr));
}

TEST(ConformanceCompare, BoxFilterHalvesTwoByTwoBlocksExactly) {
  RgbPicture small = noisePicture();
  RgbPicture big = makePicture(2 * kCompareWidth, 2 * kCompareHeight,
                               [&](int x, int y, int c) { return small.at(x / 2, y / 2, c); });
  RgbPicture out = resizeBox(big, kCompareWidth, kCompareHeight);
  ASSERT_EQ(out.width, kCompareWidth);
  ASSERT_EQ(out.height, kCompareHeight);
  EXPECT_EQ(out.rgb, small.rgb);
}

// Each output pixel averages the input pixels it covers, rounding halves up, one axis at a
// time; enlarging repeats the nearest input pixel.
TEST(ConformanceCompare, BoxFilterAverages) {
  struct {
    std::vector<uint8_t> in;
    int inWidth, inHeight, outWidth, outHeight;
    std::vector<uint8_t> out;
  } cases[] = {
      {{10, 13}, 2, 1, 1, 1, {12}},  // 11.5 rounds up
      {{10, 12}, 2, 1, 1, 1, {11}},
      {{0, 0, 0, 255}, 4, 1, 1, 1, {64}},           // 63.75
      {{10, 11, 20, 21}, 2, 2, 1, 1, {16}},         // rows give 11 and 21, then 16
      {{1, 2, 3, 4, 5, 6}, 6, 1, 3, 1, {2, 4, 6}},  // 1.5, 3.5, 5.5
      {{7, 9}, 2, 1, 4, 1, {7, 7, 9, 9}},
      {{5, 200}, 1, 2, 1, 4, {5, 5, 200, 200}},
  };
  for (const auto& c : cases) {
    RgbPicture in = makePicture(c.inWidth, c.inHeight,
                                [&](int x, int y, int) { return c.in[(size_t)y * c.inWidth + x]; });
    RgbPicture out = resizeBox(in, c.outWidth, c.outHeight);
    ASSERT_EQ(out.width, c.outWidth);
    ASSERT_EQ(out.height, c.outHeight);
    for (int y = 0; y < c.outHeight; y++)
      for (int x = 0; x < c.outWidth; x++)
        for (int ch = 0; ch < 3; ch++)
          EXPECT_EQ(out.at(x, y, ch), c.out[(size_t)y * c.outWidth + x])
              << "input " << c.inWidth << "x" << c.inHeight << " at " << x << "," << y;
  }
}

TEST(ConformanceCompare, RgbaRoundTripDropsAlpha) {
  std::vector<uint32_t> rgba = {0x80302010u, 0x00ffeeddu};
  RgbPicture p = fromRgba(rgba, 2, 1);
  EXPECT_EQ(p.rgb, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xdd, 0xee, 0xff}));
  std::vector<uint32_t> back = toRgba(p);
  EXPECT_EQ(back, (std::vector<uint32_t>{0xff302010u, 0xffffeeddu}));
}
