// More colour images in one frame than the render-buffer table holds: 80 images of
// 64 x 64 pixels, each filled with a colour of its own and a white box at a place of its
// own, in one list. Each image keeps its own picture (those whose buffers are taken over
// for later images are written back to RDRAM first), so FBRead afterwards leaves every
// image's pixels in RDRAM exactly.
#include <gtest/gtest.h>

#include "e2e.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const int kImages = 80;
const int kSide = 64;
const uint32_t kFirst = 0x100000;
const uint32_t kImageBytes = kSide * kSide * 2;
const uint16_t kWhite = 0xFFFF;
const uint16_t kUntouched = 0x5A5A;

uint16_t background(int i) { return rgba5551(i % 32, (i * 7) % 32, 31 - i % 32, 1); }
bool inBox(int i, int x, int y) {
  int x0 = i % 40, y0 = i / 2;
  return x >= x0 && x < x0 + 8 && y >= y0 && y < y0 + 8;
}

using E2EManyImages = E2EModesTest;

TEST_P(E2EManyImages, EightyImagesInOneFrameEachKeepTheirPicture) {
  std::vector<uint64_t> list;
  for (int i = 0; i < kImages; i++) {
    uint32_t fb = kFirst + kImageBytes * (uint32_t)i;
    for (int p = 0; p < kSide * kSide; p++) host.write16(fb + 2 * (uint32_t)p, kUntouched);
    append(list, beginImage(fb, kSide, kSide));
    list.push_back(setFillColor(fill16(background(i))));
    list.push_back(fillBox(0, 0, kSide - 1, kSide - 1));
    list.push_back(setFillColor(fill16(kWhite)));
    list.push_back(fillBox(i % 40, i / 2, i % 40 + 7, i / 2 + 7));
  }
  plugin.draw(list);
  int wrongImages = 0;
  for (int i = 0; i < kImages; i++) {
    uint32_t fb = kFirst + kImageBytes * (uint32_t)i;
    host.api().FBRead(fb);
    int wrong = 0;
    for (int y = 0; y < kSide; y++)
      for (int x = 0; x < kSide; x++) {
        uint16_t want = inBox(i, x, y) ? kWhite : background(i);
        uint16_t got = host.read16(fb + 2 * (uint32_t)(y * kSide + x));
        if (got != want && wrong++ < 2)
          ADD_FAILURE() << "image " << i << ": pixel (" << x << ", " << y << ") holds 0x"
                        << std::hex << got << ", want 0x" << want;
      }
    wrongImages += wrong > 0;
  }
  EXPECT_EQ(wrongImages, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, E2EManyImages, ::testing::Values(kUnthreaded, kThreaded), modeName);

}  // namespace
