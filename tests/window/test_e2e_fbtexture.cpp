// A picture drawn into a 64 x 64 colour image and then loaded as a texture shows in the
// main picture, sampled from its render buffer (hires_fb 1) or written back into RDRAM
// and decoded from there (hires_fb 0); end to end through the plugin interface.
#include <gtest/gtest.h>

#include "e2e.h"
#include "glaudit.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kFb = 0x100000;
const uint32_t kOffscreen = 0x380000;
const int kOff = 64;

// The off-screen picture: four coloured quarters with a white box inside the first.
struct Quarter {
  int x0, y0, x1, y1;
  uint16_t color;
};
const Quarter kQuarters[] = {
    {0, 0, 31, 31, rgba5551(31, 0, 0, 1)},   {32, 0, 63, 31, rgba5551(0, 31, 0, 1)},
    {0, 32, 31, 63, rgba5551(0, 0, 31, 1)},  {32, 32, 63, 63, rgba5551(31, 31, 0, 1)},
    {8, 8, 15, 15, rgba5551(31, 31, 31, 1)},
};

uint16_t offscreenPixel(int x, int y) {
  uint16_t c = 0;
  for (const Quarter& q : kQuarters)
    if (x >= q.x0 && x <= q.x1 && y >= q.y0 && y <= q.y1) c = q.color;
  return c;
}

std::vector<uint64_t> offscreenAndCopy(int rows) {
  std::vector<uint64_t> l = beginImage(kOffscreen, kOff, kOff);
  for (const Quarter& q : kQuarters) {
    l.push_back(setFillColor(fill16(q.color)));
    l.push_back(fillBox(q.x0, q.y0, q.x1, q.y1));
  }
  l.push_back(syncPipe());
  // The main picture, then the off-screen one as a texture: rows 0..rows-1 loaded with
  // Load Tile (rows x 128 bytes fit TMEM), drawn one texel per pixel at (100, 50); in
  // one-cycle mode the rectangle's lower-right edge is exclusive.
  append(l, beginImage(kFb));
  l.push_back(setOtherModes(OM_CYCLE_1, 0));
  l.push_back(combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_TEXEL0, CC_ALPHA_ZERO,
                      CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL,
                      CC_TEXEL0, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE));
  l.push_back(setTextureImage(0, 2, kOff, kOffscreen));
  l.push_back(setTile(7, 0, 2, kOff * 2 / 8, 0));
  l.push_back(syncLoad());
  l.push_back(loadTile(7, 0, 0, (kOff - 1) << 2, (uint32_t)(rows - 1) << 2));
  l.push_back(syncPipe());
  l.push_back(setTile(0, 0, 2, kOff * 2 / 8, 0));
  l.push_back(setTileSize(0, 0, 0, (kOff - 1) << 2, (uint32_t)(rows - 1) << 2));
  texRect(l, 0, 100 << 2, 50 << 2, (100 + kOff) << 2, (uint32_t)(50 + rows) << 2, 0, 0, 0x400,
          0x400);
  return l;
}

class E2EFramebufferTexture : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(Plugin::get().ready(&why)) << why;
    Settings s;
    s.hiresFb = GetParam();
    Plugin::get().start(s);
  }
  void TearDown() override { Plugin::get().stop(); }
  Plugin& plugin = Plugin::get();
};

// The rows loaded show at their place, each pixel in the colour the off-screen picture
// has there; the rest of the main picture is black.
TEST_P(E2EFramebufferTexture, RenderedPictureShowsAsTexture) {
  const int rows = 32;
  plugin.draw(offscreenAndCopy(rows));
  TestPicture want = solid(pixRGB(0, 0, 0));
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < kOff; x++)
      paintBox(want, 100 + x, 50 + y, 101 + x, 51 + y, pix5551(offscreenPixel(x, y)));
  expectPicture(plugin.present(kFb), want,
                std::string("fbtexture_hires_fb_") + (GetParam() ? "1" : "0"));
}

INSTANTIATE_TEST_SUITE_P(HiresFb, E2EFramebufferTexture, ::testing::Values(1, 0));

}  // namespace
