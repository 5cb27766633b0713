// A settings file that asks for a picture of 8192 x 8192: every render buffer is drawn at
// a lower scale that keeps it within its memory budget, one message says so, and what the
// pictures hold comes back from FBRead byte for byte, for ten pictures in one frame.
#include <gtest/gtest.h>

#include "e2e.h"
#include "stdcapture.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const int kImages = 10;
const uint32_t kFirstImage = 0x100000;
const uint32_t kImageStride = 0x30000;

class E2EHugeWindow : public ::testing::TestWithParam<Settings> {
 protected:
  void TearDown() override { Plugin::get().stop(); }
};

TEST_P(E2EHugeWindow, PicturesAreDrawnWithinTheBudgetAndReadBackRight) {
  Plugin& plugin = Plugin::get();
  std::string why;
  ASSERT_TRUE(plugin.ready(&why)) << why;
  TestHost& host = plugin.host();
  TestStdCapture err(2);
  ASSERT_TRUE(err.start());
  plugin.start(GetParam(), "res_x = 8192\nres_y = 8192\n");
  std::vector<uint64_t> list;
  for (int i = 0; i < kImages; i++) {
    uint32_t fb = kFirstImage + kImageStride * (uint32_t)i;
    for (int p = 0; p < kWidth * kHeight; p++) host.write16(fb + 2 * (uint32_t)p, 0x5A5A);
    append(list, beginImage(fb));
    list.push_back(setFillColor(fill16(rgba5551(i * 3, 31 - i * 3, i, 1))));
    list.push_back(fillBox(0, 0, kWidth - 1, kHeight - 1));
    list.push_back(setFillColor(fill16(rgba5551(31, 31, 31, 1))));
    list.push_back(fillBox(10 + i, 20 + i, 59 + i, 69 + i));
  }
  plugin.draw(list);
  for (int i = 0; i < kImages; i++) {
    SCOPED_TRACE(i);
    uint32_t fb = kFirstImage + kImageStride * (uint32_t)i;
    host.api().FBRead(fb);
    int wrong = 0;
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        bool box = x >= 10 + i && x <= 59 + i && y >= 20 + i && y <= 69 + i;
        uint16_t want = box ? rgba5551(31, 31, 31, 1) : rgba5551(i * 3, 31 - i * 3, i, 1);
        uint16_t got = host.read16(fb + 2 * (uint32_t)(y * kWidth + x));
        if (got != want && wrong++ < 4)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") holds 0x" << std::hex << got
                        << ", want 0x" << want;
      }
    EXPECT_EQ(wrong, 0);
  }
  plugin.stop();
  std::string text = err.stop();
  size_t first = text.find("more than 64 MB");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("more than 64 MB", first + 1), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Modes, E2EHugeWindow, ::testing::Values(kUnthreaded), modeName);

}  // namespace
