// Rectangles as a host draws them: libbrindor.so loaded with dlopen on a host window under
// Xvfb. Fill and texture rectangles in each cycle type cover exactly the whole pixels
// their corners round to, and texture rectangles put each texel where its coordinates say:
// copy mode one texel per pixel, steps below one texel, and the flipped variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "combinerwords.h"
#include "glaudit.h"
#include "testhost.h"
#include "xwindow.h"

namespace {

const uint32_t kFb = 0x100000;      // the colour image, 320 x 240, 16-bit
const uint32_t kTexels = 0x280000;  // a 16 x 16 16-bit RGBA texture
const uint32_t kList = 0x300000;    // where command lists are written
const int kW = 640, kH = 480;       // the picture: two window pixels per RDP pixel
const uint32_t kBackground = pixRGB(0, 0, 255);
const int kTexSize = 16;

// The texel at (s, t): one of seven colours of full or no intensity per channel, in a
// pattern that changes along both axes differently, so that a transposed or shifted
// picture shows.
uint32_t texelRgb(int s, int t) {
  int k = (s + 3 * t) % 7 + 1;  // 1..7: never black
  return pixRGB(k & 4 ? 255 : 0, k & 2 ? 255 : 0, k & 1 ? 255 : 0);
}
uint16_t texel5551(int s, int t) {
  uint32_t p = texelRgb(s, t);
  return (uint16_t)((pixR(p) ? 31 : 0) << 11 | (pixG(p) ? 31 : 0) << 6 | (pixB(p) ? 31 : 0) << 1 |
                    1);
}

class RectangleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testHaveDisplay()) << "window tests need an X server (xvfb-run)";
    win_ = testCreateWindow(kW, kH);
    ASSERT_NE(win_, 0u);
    ASSERT_TRUE(host_.load()) << host_.error();
    host_.info().hWnd = (HWND)win_;
    host_.info().hStatusBar = 0;
    ASSERT_NE(host_.init(), 0);
    host_.api().RomOpen();
    host_.runList(kList, kList);  // the screen opens at the first list
    for (int t = 0; t < kTexSize; t++)
      for (int s = 0; s < kTexSize; s++)
        host_.write16(kTexels + 2 * (t * kTexSize + s), texel5551(s, t));
  }

  void TearDown() override {
    if (host_.library()) {
      host_.api().RomClosed();
      host_.api().UpdateScreen();
    }
    testDestroyWindow(win_);
  }

  // One frame: a blue background, then `commands`, then a full sync; shown by moving
  // the VI origin onto the colour image, and read back from the window.
  TestPicture frame(const std::vector<uint64_t>& commands) {
    host_.setVi(0x200000);
    std::vector<uint64_t> list = {
        rdpcmd::setColorImage(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 320, kFb),
        rdpcmd::setScissor(0, 0, 320 << 2, 240 << 2),
        rdpcmd::setOtherModes((uint32_t)RDP_CYCLE_FILL << 20, 0),
        rdpcmd::setFillColor(0x003F003F),
        rdpcmd::fillRect(0, 0, 319 << 2, 239 << 2),
    };
    list.insert(list.end(), commands.begin(), commands.end());
    list.push_back(rdpcmd::syncFull());
    host_.run(kList, list);
    host_.setVi(kFb);
    host_.runList(kList, kList);
    // The picture area is the 640 x 480 band at the bottom of the client area.
    int w = 0, h = 0;
    testWindowSize(win_, &w, &h);
    return testReadWindow(win_, 0, std::max(0, h - kH), kW, kH);
  }

  // Modes of a cycle type with colour and alpha from one combiner input (1 texel 0,
  // 3 primitive).
  static std::vector<uint64_t> modes(int cycle, unsigned input) {
    rdpModeWords_t cm =
        testCombineWords({15, 15, 31, input, 7, 7, 7, input}, {15, 15, 31, input, 7, 7, 7, input});
    return {rdpcmd::setOtherModes((uint32_t)cycle << 20, 0), rdpcmd::setCombine(cm.w0, cm.w1)};
  }

  // Loads the 16 x 16 texture into TMEM and describes it as tile 0.
  static std::vector<uint64_t> loadTexture() {
    const int line = kTexSize * 2 / 8;  // TMEM row in 64-bit words
    const uint32_t last = (kTexSize - 1) << 2;
    return {rdpcmd::setTextureImage(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, kTexSize, kTexels),
            rdpcmd::setTile(7, RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, line, 0),
            rdpcmd::syncLoad(),
            rdpcmd::loadTile(7, 0, 0, last, last),
            rdpcmd::syncTile(),
            rdpcmd::setTile(0, RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, line, 0),
            rdpcmd::setTileSize(0, 0, 0, last, last)};
  }

  static void append(std::vector<uint64_t>& list, const std::vector<uint64_t>& more) {
    list.insert(list.end(), more.begin(), more.end());
  }

  // Every window pixel against want(x, y) of the RDP pixel it shows; saves the picture
  // when any differs.
  template <typename Want>
  static void expectPicture(const TestPicture& pic, Want want, const char* name) {
    ASSERT_EQ(pic.width, kW);
    int wrong = 0;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        uint32_t w = want(x / 2, y / 2);
        if (pic.at(x, y) != w && wrong++ < 5)
          ADD_FAILURE() << name << ": pixel " << x << "," << y << " (RDP " << x / 2 << "," << y / 2
                        << ") is " << std::hex << pic.at(x, y) << ", want " << w;
      }
    EXPECT_EQ(wrong, 0);
    if (wrong) testSaveArtifact(name, pic);
  }

  unsigned long win_ = 0;
  TestHost host_;
};

TEST_F(RectangleWindow, CornersRoundToWholePixelsPerCycleType) {
  // Each rectangle starts at whole pixels and ends with a fraction; the box it must cover
  // is x0..x1-1, y0..y1-1.
  struct Rect {
    const char* name;
    int cycle;
    bool texture;  // texture rectangle (with a flat combiner) or fill rectangle
    uint32_t xh, yh, xl, yl;
    int x0, y0, x1, y1;
    uint32_t rgb;
  } rects[] = {
      {"fill cycle covers its last pixel", RDP_CYCLE_FILL, false, 10 << 2, 10 << 2, 0x2B << 2,
       30 << 2, 10, 10, 44, 31, 0xFF0000},
      {"one-cycle fill drops 0.75", RDP_CYCLE_1CYCLE, false, 10 << 2, 50 << 2, (40 << 2) | 3,
       (70 << 2) | 3, 10, 50, 40, 70, 0x00FF00},
      {"one-cycle texture rectangle rounds 0.75 up", RDP_CYCLE_1CYCLE, true, 60 << 2, 50 << 2,
       (90 << 2) | 3, (70 << 2) | 3, 60, 50, 91, 71, 0xFFFF00},
      {"one-cycle texture rectangle drops 0.5", RDP_CYCLE_1CYCLE, true, 110 << 2, 50 << 2,
       (140 << 2) | 2, (70 << 2) | 2, 110, 50, 140, 70, 0xFF00FF},
      {"two-cycle texture rectangle rounds 0.75 up", RDP_CYCLE_2CYCLE, true, 160 << 2, 50 << 2,
       (190 << 2) | 3, (70 << 2) | 3, 160, 50, 191, 71, 0x00FFFF},
      {"upper left fraction dropped", RDP_CYCLE_1CYCLE, false, (10 << 2) | 3, (100 << 2) | 3,
       40 << 2, 120 << 2, 10, 100, 40, 120, 0xFFFFFF},
  };
  std::vector<uint64_t> list;
  for (const Rect& r : rects) {
    if (r.cycle == RDP_CYCLE_FILL) {
      list.push_back(rdpcmd::setOtherModes((uint32_t)RDP_CYCLE_FILL << 20, 0));
      uint32_t p = (r.rgb >> 16 ? 31u << 11 : 0) | ((r.rgb >> 8) & 0xFF ? 31u << 6 : 0) |
                   (r.rgb & 0xFF ? 31u << 1 : 0) | 1;
      list.push_back(rdpcmd::setFillColor(p << 16 | p));
    } else {
      append(list, modes(r.cycle, 3));
      list.push_back(rdpcmd::setPrimColor(r.rgb << 8 | 0xFF));
    }
    if (r.texture)
      rdpcmd::texRect(list, 0, r.xh, r.yh, r.xl, r.yl, 0, 0, 0x400, 0x400);
    else
      list.push_back(rdpcmd::fillRect(r.xh, r.yh, r.xl, r.yl));
  }
  TestPicture pic = frame(list);
  expectPicture(
      pic,
      [&](int x, int y) {
        for (const Rect& r : rects)
          if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1)
            return pixRGB(r.rgb >> 16, (r.rgb >> 8) & 0xFF, r.rgb & 0xFF);
        return kBackground;
      },
      "rectangle_corners");
}

TEST_F(RectangleWindow, TexelsLandWhereTheirCoordinatesSay) {
  // At (20, 20): copy mode, dsdx 4.0 is one texel per pixel; the lower right corner
  // 35.0 covers pixel 35 too, 16 x 16 pixels in all.
  // At (60, 20): one-cycle, half a texel per pixel across, one per line down, starting
  // at texel (2, 3); 0.75 rounds the corner up to 24 x 12 pixels.
  // At (120, 20): flipped, s runs down and t across: pixel (x, y) shows texel (y, x).
  // At (160, 20): one-cycle, running backwards from s = 15: the RDP samples each pixel at
  // its corner, so pixel x shows texel 15 - x exactly.
  std::vector<uint64_t> list = loadTexture();
  append(list, modes(RDP_CYCLE_COPY, 1));
  rdpcmd::texRect(list, 0, 20 << 2, 20 << 2, 35 << 2, 35 << 2, 0, 0, 0x1000, 0x400);
  append(list, modes(RDP_CYCLE_1CYCLE, 1));
  rdpcmd::texRect(list, 0, 60 << 2, 20 << 2, (83 << 2) | 3, (31 << 2) | 3, 2 << 5, 3 << 5, 0x200,
                  0x400);
  rdpcmd::texRect(list, 0, 120 << 2, 20 << 2, (135 << 2) | 3, (35 << 2) | 3, 0, 0, 0x400, 0x400,
                  true);
  rdpcmd::texRect(list, 0, 160 << 2, 20 << 2, (175 << 2) | 3, (35 << 2) | 3, 15 << 5, 0, -0x400,
                  0x400);
  TestPicture pic = frame(list);
  expectPicture(
      pic,
      [](int x, int y) {
        int dy = y - 20;
        if (dy >= 0 && dy < 16) {
          if (x >= 20 && x < 36) return texelRgb(x - 20, dy);
          if (x >= 60 && x < 84 && dy < 12) return texelRgb(2 + (x - 60) / 2, 3 + dy);
          if (x >= 120 && x < 136) return texelRgb(dy, x - 120);
          if (x >= 160 && x < 176) return texelRgb(15 - (x - 160), dy);
        }
        return kBackground;
      },
      "rectangle_texels");
}

}  // namespace
