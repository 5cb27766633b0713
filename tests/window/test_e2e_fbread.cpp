// The host's framebuffer calls end to end: pictures drawn through the plugin interface,
// then FBRead, FBWrite and FBGetFrameBufferInfo as a host calls them, and RDRAM read back
// byte for byte. Unthreaded, and through the worker thread (FBRead then runs on the worker
// and returns after it), and with async, where FBRead and FBWrite do nothing.
#include <gtest/gtest.h>

#include "e2e.h"
#include "glaudit.h"
#include "tools/common/tribuilder.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kFb = 0x100000;
const uint32_t kFb8 = 0x180000;
const uint32_t kDepth = 0x200000;
// What RDRAM holds where nothing is written back.
const uint16_t kUntouched16 = 0x5A5A;
const uint8_t kUntouched8 = 0xA5;

struct Box {
  int x0, y0, x1, y1;  // inclusive RDP pixels
  uint16_t color;
};

// Pure colours and their RGBA 5551 values as written back.
const Box kBoxes[] = {
    {10, 20, 59, 69, 0xF801},   // red
    {60, 20, 109, 44, 0x07C1},  // green
    {60, 45, 109, 69, 0x003F},  // blue
    {30, 30, 39, 39, 0xFFFF},   // white, over the red
};

void fillRdram16(TestHost& h, uint32_t address, int pixels, uint16_t v) {
  for (int i = 0; i < pixels; i++) h.write16(address + 2 * (uint32_t)i, v);
}

// Differences of a 16-bit image of `width` x `height` at `address` from `want(x, y)`;
// reports the first few.
template <typename Want>
int diff16(TestHost& h, uint32_t address, int width, int height, Want want, const char* what) {
  int wrong = 0;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      uint16_t got = h.read16(address + 2 * (uint32_t)(y * width + x));
      uint16_t w = want(x, y);
      if (got != w && wrong++ < 4)
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") holds 0x" << std::hex << got
                      << ", want 0x" << w << std::dec;
    }
  return wrong;
}

uint16_t drawnBoxes(int x, int y) {
  uint16_t v = kUntouched16;
  for (const Box& b : kBoxes)
    if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) v = b.color;
  return v;
}

std::vector<uint64_t> boxesList() {
  std::vector<uint64_t> l = beginImage(kFb);
  for (const Box& b : kBoxes) {
    l.push_back(setFillColor(fill16(b.color)));
    l.push_back(fillBox(b.x0, b.y0, b.x1, b.y1));
  }
  return l;
}

using E2EFramebufferRead = E2EModesTest;

// FBRead inside a drawn 16-bit buffer writes exactly the drawn box, RGBA 5551 at the
// halfword order of emulated memory; a second FBRead writes nothing; after more drawing,
// FBWrite inside the range writes what was drawn back around the bytes the host wrote,
// which keep their values, and leaves the buffer clean, so FBRead writes nothing more.
TEST_P(E2EFramebufferRead, SixteenBitBufferIsWrittenBackOnce) {
  fillRdram16(host, kFb, kWidth * kHeight, kUntouched16);
  plugin.draw(boxesList());
  host.api().FBRead(kFb + 2 * (kWidth * 40 + 50));
  EXPECT_EQ(diff16(host, kFb, kWidth, kHeight, drawnBoxes, "first FBRead"), 0);
  // The bytes themselves, at the halfword order XOR 2: red 0xF801 at pixel (10, 20).
  uint32_t red = kFb + 2 * (kWidth * 20 + 10);
  EXPECT_EQ(host.rdram()[red ^ 2], 0x01);
  EXPECT_EQ(host.rdram()[(red ^ 2) + 1], 0xF8);

  fillRdram16(host, kFb, kWidth * kHeight, kUntouched16);
  host.api().FBRead(kFb);
  EXPECT_EQ(diff16(
                host, kFb, kWidth, kHeight, [](int, int) { return kUntouched16; }, "second FBRead"),
            0);

  // Drawn again: dirty again, until the host reports that it wrote pixels (30, 30) and
  // (31, 30) of the buffer.
  plugin.draw(boxesList());
  host.api().FBWrite(kFb + 2 * (kWidth * 30 + 30), 4);
  auto aroundTheHostsBytes = [](int x, int y) {
    return y == 30 && (x == 30 || x == 31) ? kUntouched16 : drawnBoxes(x, y);
  };
  EXPECT_EQ(diff16(host, kFb, kWidth, kHeight, aroundTheHostsBytes, "FBWrite"), 0);
  fillRdram16(host, kFb, kWidth * kHeight, kUntouched16);
  host.api().FBRead(kFb);
  EXPECT_EQ(diff16(
                host, kFb, kWidth, kHeight, [](int, int) { return kUntouched16; },
                "FBRead after FBWrite"),
            0);

  // An FBWrite reaching past the buffer's end (three lines from its last one; the
  // buffer's range holds one line more than its scissor box) cleans nothing.
  plugin.draw(boxesList());
  host.api().FBWrite(kFb + 2 * kWidth * (kHeight - 1), 2 * kWidth * 3);
  host.api().FBRead(kFb);
  EXPECT_EQ(diff16(host, kFb, kWidth, kHeight, drawnBoxes, "FBRead after FBWrite past the end"), 0);
}

// An 8-bit buffer gets the red byte of each drawn pixel, at the byte order of emulated
// memory (XOR 3); the bytes around the box stay as they were.
TEST_P(E2EFramebufferRead, EightBitBufferGetsTheRedByte) {
  for (uint32_t i = 0; i < (uint32_t)(kWidth * kHeight); i++) host.write8(kFb8 + i, kUntouched8);
  const uint16_t color = rgba5551(16, 31, 2, 1);  // red 16 of 31
  std::vector<uint64_t> l = beginImage(kFb8, kWidth, kHeight, 1);
  l.push_back(setFillColor(fill16(color)));
  l.push_back(fillBox(5, 7, 44, 26));
  plugin.draw(l);
  host.api().FBRead(kFb8 + kWidth * 10 + 10);
  int wrong = 0;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      int got = host.rdram()[(kFb8 + (uint32_t)(y * kWidth + x)) ^ 3];
      bool in = x >= 5 && x <= 44 && y >= 7 && y <= 26;
      int want = in ? expand5(16) : kUntouched8;
      if ((in ? abs(got - want) > 1 : got != want) && wrong++ < 4)
        ADD_FAILURE() << "8-bit pixel (" << x << ", " << y << ") holds " << got << ", want "
                      << want;
    }
  EXPECT_EQ(wrong, 0);
}

// A depth image gets the RDP's compressed depth: cleared to 1.0 (fill colour 0xFFFF) it
// reads 0xFFFC over the whole drawn box, the values around it stay as they were. The
// image is a depth image once a z-buffered triangle has used it as mask image; the
// triangle's own box is not looked at here.
TEST_P(E2EFramebufferRead, DepthImageGetsCompressedDepth) {
  fillRdram16(host, kDepth, kWidth * (kHeight + 4), kUntouched16);
  std::vector<uint64_t> l = beginImage(kDepth);
  l.push_back(setFillColor(0xFFFFFFFF));
  l.push_back(fillBox(10, 10, 309, 229));
  l.push_back(syncPipe());
  l.push_back(setColorImage(0, 2, kWidth, kFb));
  l.push_back(setMaskImage(kDepth));
  l.push_back(setOtherModes(OM_CYCLE_1, OM_Z_COMPARE | OM_Z_UPDATE));
  TriVertex v[3] = {TriVertex(260, 190), TriVertex(300, 190), TriVertex(260, 220)};
  for (TriVertex& q : v) q.z = 0.25;
  TriOptions o;
  o.zbuffer = true;
  append(l, triCommand64(v, o));
  plugin.draw(l);
  host.api().FBRead(kDepth + 2 * (kWidth * 100 + 100));
  EXPECT_EQ(diff16(
                host, kDepth, kWidth, kHeight + 4,
                [&](int x, int y) {
                  if (x >= 255 && x <= 305 && y >= 185 && y <= 225)
                    return host.read16(kDepth + 2 * (uint32_t)(y * kWidth + x));
                  bool in = x >= 10 && x <= 309 && y >= 10 && y <= 229;
                  return in ? (uint16_t)0xFFFC : kUntouched16;
                },
                "depth image cleared to 1.0"),
            0);
}

// Depth filled and drawn by z-buffered triangles comes back as the RDP's compressed depth
// of the same z.
TEST_P(E2EFramebufferRead, DepthZeroAndAQuarterComeBackCompressed) {
  fillRdram16(host, kDepth, kWidth * kHeight, kUntouched16);
  std::vector<uint64_t> l = beginImage(kDepth);
  l.push_back(setFillColor(0xFFFFFFFF));
  l.push_back(fillBox(0, 0, kWidth - 1, kHeight - 1));
  l.push_back(setFillColor(0));
  l.push_back(fillBox(200, 150, 239, 179));
  l.push_back(syncPipe());
  l.push_back(setColorImage(0, 2, kWidth, kFb));
  l.push_back(setMaskImage(kDepth));
  l.push_back(setOtherModes(OM_CYCLE_1, OM_Z_COMPARE | OM_Z_UPDATE));
  l.push_back(combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_SHADE, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                      CC_ALPHA_ZERO, CC_SHADE, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_SHADE,
                      CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_SHADE));
  TriVertex v[3] = {TriVertex(20, 20), TriVertex(140, 20), TriVertex(20, 120)};
  for (TriVertex& q : v) q.r = q.a = 255, q.z = 0.25;
  TriOptions o;
  o.shade = true;
  o.zbuffer = true;
  append(l, triCommand64(v, o));
  plugin.draw(l);
  host.api().FBRead(kDepth + 2 * (kWidth * 100 + 100));
  auto at = [&](int x, int y) { return host.read16(kDepth + 2 * (uint32_t)(y * kWidth + x)); };
  const struct {
    const char* what;
    int x, y;
    uint16_t want;
  } probes[] = {
      {"cleared", 300, 10, 0xFFFC},
      {"filled with 0", 200, 150, 0x0000},
      {"filled with 0", 239, 179, 0x0000},
      {"triangle at 0.25", 40, 40, 0x0FFC},
  };
  for (const auto& p : probes)
    EXPECT_EQ(at(p.x, p.y), p.want) << p.what << " at (" << p.x << ", " << p.y << ")";
}

// FBGetFrameBufferInfo: the buffers drawn into, most recently selected first, each with
// size 2 and its image size, then (0, 0, 4, 4) for the entries beyond the last buffer.
TEST_P(E2EFramebufferRead, FrameBufferInfoListsTheBuffers) {
  std::vector<uint64_t> l = beginImage(kFb8, 160, 120, 1);
  l.push_back(fillBox(0, 0, 9, 9));
  append(l, boxesList());
  plugin.draw(l);
  // A buffer has its image size once its chunks have been drawn: at the end of the frame.
  plugin.present(kFb);
  FrameBufferInfo info[6];
  for (FrameBufferInfo& e : info) e = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
  host.api().FBGetFrameBufferInfo(info);
  // The last colour image set is the most recently selected buffer.
  EXPECT_EQ(info[0].addr, kFb);
  EXPECT_EQ(info[0].size, 2u);
  EXPECT_EQ(info[0].width, (uint32_t)kWidth);
  EXPECT_EQ(info[0].height, (uint32_t)kHeight);
  int seen8 = 0, used = 0;
  for (int k = 0; k < 6; k++) {
    if (info[k].addr == kFb8) {
      seen8++;
      EXPECT_EQ(info[k].size, 2u) << "entry " << k;
      EXPECT_EQ(info[k].width, 160u) << "entry " << k;
      EXPECT_EQ(info[k].height, 120u) << "entry " << k;
    }
    bool empty =
        info[k].addr == 0 && info[k].size == 0 && info[k].width == 4 && info[k].height == 4;
    if (!empty) {
      EXPECT_EQ(used, k) << "entry " << k << " follows an empty one";
      used = k + 1;
    }
    EXPECT_NE(info[k].addr, 0xDEADu) << "entry " << k << " not filled";
  }
  EXPECT_EQ(seen8, 1);
  EXPECT_GE(used, 2);
}

INSTANTIATE_TEST_SUITE_P(Threads, E2EFramebufferRead, ::testing::Values(kUnthreaded, kThreaded),
                         modeName);

// With async the host's thread runs ahead of the worker: FBRead and FBWrite do nothing, and
// the buffer drawn stays dirty for a later FBRead without async.
TEST(E2EFramebufferReadAsync, FBReadDoesNothingWithAsync) {
  std::string why;
  Plugin& plugin = Plugin::get();
  ASSERT_TRUE(plugin.ready(&why)) << why;
  plugin.start(Settings{1, 1, 1});
  TestHost& host = plugin.host();
  fillRdram16(host, kFb, kWidth * kHeight, kUntouched16);
  plugin.draw(boxesList());
  host.api().FBRead(kFb);
  host.api().FBWrite(kFb, 4);
  // The list's full sync was waited for; one more list makes sure the worker is idle.
  plugin.draw({});
  EXPECT_EQ(
      diff16(
          host, kFb, kWidth, kHeight, [](int, int) { return kUntouched16; }, "FBRead with async"),
      0);
  plugin.stop();
}

}  // namespace
