// Pictures the CPU drew, end to end through the plugin interface in every threading mode
// and in 16-bit and 32-bit images: the host writes pixels into RDRAM and points the VI at
// them. The VI shows RDRAM wherever no render buffer drawn since the host's writes covers
// it, and a render buffer drawn into over such a picture starts from it; no OpenGL call
// fails on the way.
#include <gtest/gtest.h>

#include "e2e.h"
#include "glaudit.h"
#include "tools/common/tribuilder.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kCpuA = 0x200000, kCpuB = 0x280000, kDrawn = 0x300000;

// One image size: how the host stores a pixel of the test pattern, the window pixel it
// shows as, and the VI's type.
struct Image {
  const char* name;
  int size;
  void (*vi)(TestHost&);
  void (*store)(TestHost&, uint32_t fb, int x, int y, int frame);
  uint32_t (*shows)(int x, int y, int frame);
  uint32_t fill;       // a fill word of the image's size
  uint32_t fillShows;  // the window pixel it shows as
};

// A pattern that changes from every pixel to the next and from frame to frame.
uint16_t pattern16(int x, int y, int frame) {
  return rgba5551((x / 10 + frame * 3) & 31, y * 31 / (kHeight - 1), (x + y + frame * 5) & 31, 1);
}
uint32_t pattern32(int x, int y, int frame) {
  return rgba8888(x & 255, y, (x * 3 + y + frame * 40) & 255);
}

const Image kImages[] = {
    {"16bit", RDP_PIXEL_SIZE_16BIT, nullptr,
     [](TestHost& h, uint32_t fb, int x, int y, int frame) {
       h.write16(fb + 2 * (uint32_t)(y * kWidth + x), pattern16(x, y, frame));
     },
     [](int x, int y, int frame) { return pix5551(pattern16(x, y, frame)); },
     fill16(rgba5551(31, 0, 31, 1)), pix5551(rgba5551(31, 0, 31, 1))},
    {"32bit", RDP_PIXEL_SIZE_32BIT, viType32,
     [](TestHost& h, uint32_t fb, int x, int y, int frame) {
       h.write32(fb + 4 * (uint32_t)(y * kWidth + x), pattern32(x, y, frame));
     },
     [](int x, int y, int frame) {
       uint32_t w = pattern32(x, y, frame);
       return pixRGB((int)(w >> 24), (int)(w >> 16 & 255), (int)(w >> 8 & 255));
     },
     rgba8888(250, 0, 250), pixRGB(250, 0, 250)},
};

// The host draws frame `frame` of the pattern into RDRAM at fb.
void cpuDraw(Plugin& plugin, const Image& im, uint32_t fb, int frame) {
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) im.store(plugin.host(), fb, x, y, frame);
}

// The window's picture of frame `frame` of the pattern.
TestPicture patternPicture(const Image& im, int frame) {
  TestPicture p = solid(0);
  for (int y = 0; y < kPicHeight; y++)
    for (int x = 0; x < kPicWidth; x++)
      p.pixels[(size_t)y * p.width + x] = im.shows(x / kScale, y / kScale, frame);
  return p;
}

// A list that draws a box of the image's fill colour into its image at fb.
std::vector<uint64_t> boxList(const Image& im, uint32_t fb, int x0, int y0, int x1, int y1) {
  std::vector<uint64_t> l = beginImage(fb, kWidth, kHeight, im.size);
  l.push_back(setFillColor(im.fill));
  l.push_back(fillBox(x0, y0, x1, y1));
  return l;
}

// A list that draws nothing while the host writes a picture and points the VI at it: the
// picture shows, pixel for pixel.
TEST(E2ECpuPictures, APictureTheHostWroteShows) {
  forEachThreadingAndImage(kImages, [](Plugin& plugin, const Image& im, const std::string& name) {
    cpuDraw(plugin, im, kCpuA, 0);
    plugin.draw({});
    expectPicture(plugin.present(kCpuA, 0, im.vi), patternPicture(im, 0), "cpu_shows_" + name);
  });
}

// The host draws a new picture every frame, into two buffers in turn or into the one the
// VI keeps showing: every frame shows.
TEST(E2ECpuPictures, ThePluginFollowsAPictureTheHostChangesEveryFrame) {
  forEachThreadingAndImage(kImages, [](Plugin& plugin, const Image& im, const std::string& name) {
    for (int frame = 0; frame < 4; frame++) {
      uint32_t fb = frame & 1 ? kCpuB : kCpuA;
      cpuDraw(plugin, im, fb, frame);
      expectPicture(plugin.present(fb, 0, im.vi), patternPicture(im, frame),
                    "cpu_flip_" + name + "_" + std::to_string(frame));
    }
    // The origin stays: each vertical interrupt shows what RDRAM holds now.
    for (int frame = 4; frame < 7; frame++) {
      cpuDraw(plugin, im, kCpuB, frame);
      expectPicture(plugin.verticalInterrupt(patternPicture(im, frame)), patternPicture(im, frame),
                    "cpu_still_" + name + "_" + std::to_string(frame));
    }
  });
}

// The RDP drew a picture at an address, and it was shown; later the host draws there. The
// VI shows the host's picture, not the render buffer's old one, whether the origin moves
// there again or stays.
TEST(E2ECpuPictures, AnOldRenderBufferGivesWayToThePictureTheHostWroteOverIt) {
  forEachThreadingAndImage(kImages, [](Plugin& plugin, const Image& im, const std::string& name) {
    plugin.draw(boxList(im, kCpuA, 0, 0, kWidth - 1, kHeight - 1));
    expectPicture(plugin.present(kCpuA, 0, im.vi), solid(im.fillShows), "rdp_first_" + name, 0);
    plugin.present(kCpuB, 0, im.vi);
    cpuDraw(plugin, im, kCpuA, 1);
    expectPicture(plugin.present(kCpuA, 0, im.vi), patternPicture(im, 1),
                  "cpu_over_rdp_flip_" + name);

    // Shown by the RDP again, then written over by the host under the VI.
    plugin.draw(boxList(im, kCpuB, 0, 0, kWidth - 1, kHeight - 1));
    expectPicture(plugin.present(kCpuB, 0, im.vi), solid(im.fillShows), "rdp_second_" + name, 0);
    cpuDraw(plugin, im, kCpuB, 2);
    expectPicture(plugin.verticalInterrupt(patternPicture(im, 2)), patternPicture(im, 2),
                  "cpu_over_rdp_still_" + name);
  });
}

// Two images one right after the other in RDRAM, the second drawn by the host: the first
// keeps showing what the RDP drew, though its render buffer's range reaches one line into
// the second image.
TEST(E2ECpuPictures, APictureTheHostDrawsRightAfterARenderedOneLeavesThatOneAlone) {
  forEachThreadingAndImage(kImages, [](Plugin& plugin, const Image& im, const std::string& name) {
    const uint32_t next =
        kCpuA + (uint32_t)(kWidth * kHeight * (im.size == RDP_PIXEL_SIZE_32BIT ? 4 : 2));
    plugin.draw(boxList(im, kCpuA, 0, 0, kWidth - 1, kHeight - 1));
    expectPicture(plugin.present(kCpuA, 0, im.vi), solid(im.fillShows), "adjacent_rdp_" + name);
    cpuDraw(plugin, im, next, 0);
    expectPicture(plugin.present(next, 0, im.vi), patternPicture(im, 0), "adjacent_cpu_" + name);
    expectPicture(plugin.present(kCpuA, 0, im.vi), solid(im.fillShows),
                  "adjacent_rdp_again_" + name);
  });
}

// The host draws a background, the RDP a triangle and a box over it in the same image,
// into two buffers in turn. The first three frames bring new backgrounds; the last two
// write each buffer's background again as it was, RDRAM unchanged, while the box moves:
// background, triangle and box show, and the box of two frames before is gone.
TEST(E2ECpuPictures, RdpDrawingOverABackgroundTheHostDrewKeepsTheBackground) {
  forEachThreadingAndImage(kImages, [](Plugin& plugin, const Image& im, const std::string& name) {
    auto boxX = [](int frame) { return 20 + 50 * frame; };
    const int kBoxY = 210, kBoxW = 40, kBoxH = 26;
    for (int frame = 0; frame < 5; frame++) {
      uint32_t fb = frame & 1 ? kCpuB : kCpuA;
      int background = frame < 3 ? frame : frame - 2;
      cpuDraw(plugin, im, fb, background);
      TriVertex v[3] = {TriVertex(40, 30), TriVertex(200, 50), TriVertex(90, 200)};
      for (TriVertex& p : v) p.r = 20, p.g = 240, p.b = 40, p.a = 255;
      int x0 = boxX(frame);
      std::vector<uint64_t> l = boxList(im, fb, x0, kBoxY, x0 + kBoxW - 1, kBoxY + kBoxH - 1);
      l.push_back(setOtherModes(OM_CYCLE_1, 0));
      l.push_back(combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_SHADE, CC_ALPHA_ZERO,
                          CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_SHADE, CC_ZERO_SUB, CC_ZERO_SUB,
                          CC_ZERO_MUL, CC_SHADE, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                          CC_SHADE));
      TriOptions o;
      o.shade = true;
      append(l, triCommand64(v, o));
      plugin.draw(l);
      TestPicture got = plugin.present(fb, 0, im.vi);

      // Render buffers hold eight bits a channel whatever the image's size.
      uint32_t green = pixRGB(20, 240, 40);
      std::vector<Probe> probes = {{"the triangle", 100, 90, green, 1},
                                   {"the triangle", 160, 55, green, 1},
                                   {"the box", x0, kBoxY, im.fillShows, 0},
                                   {"the box", x0 + kBoxW - 1, kBoxY + kBoxH - 1, im.fillShows, 0}};
      std::vector<std::pair<int, int>> plain = {{0, 0},   {319, 0},   {20, 120}, {300, 60},
                                                {0, 239}, {319, 239}, {239, 180}};
      if (frame >= 2) {
        // Where this buffer's box was two frames before.
        int old = boxX(frame - 2);
        plain.push_back({old, kBoxY});
        plain.push_back({old + kBoxW - 1, kBoxY + kBoxH - 1});
      }
      for (auto p : plain)
        probes.push_back(
            {"the background", p.first, p.second, im.shows(p.first, p.second, background), 1});
      expectProbes(got, probes, "cpu_background_" + name + "_" + std::to_string(frame));
    }
  });
}

// The host's write notices: a store after the RDP drew in the frame, which no checksum
// taken at the frame's first drawing can see, makes the VI show RDRAM, by FBWrite or by
// FBWList, with what the RDP drew written back under it. With async the notices do
// nothing, and the render buffer shows.
TEST(E2ECpuPictures, TheHostsWriteNoticesShowWhatItWroteAfterTheRdpDrew) {
  const struct {
    const char* name;
    bool list;
  } kinds[] = {{"fbwrite", false}, {"fbwlist", true}};
  Plugin& plugin = Plugin::get();
  std::string why;
  ASSERT_TRUE(plugin.ready(&why)) << why;
  const Image& im = kImages[0];
  for (const Settings& s : kThreadings)
    for (const auto& k : kinds) {
      std::string name = std::string(s.name()) + "_" + k.name;
      SCOPED_TRACE(name);
      plugin.start(s);
      cpuDraw(plugin, im, kDrawn, 0);
      plugin.draw(boxList(im, kDrawn, 0, 0, kWidth - 1, kHeight - 1));
      // The host stores one pixel of the picture and tells the plugin.
      const uint32_t stored = kDrawn + 2 * (kWidth * 100 + 100);
      plugin.host().write16(stored, rgba5551(31, 31, 31, 1));
      if (k.list) {
        FrameBufferModifyEntry e = {stored, rgba5551(31, 31, 31, 1), 2};
        plugin.host().api().FBWList(&e, 1);
      } else {
        plugin.host().api().FBWrite(stored, 2);
      }
      TestPicture got = plugin.present(kDrawn);
      // RDRAM shows: the RDP's box, written back before the host's store was taken, and
      // the stored pixel.
      TestPicture want = solid(im.fillShows);
      paintBox(want, 100, 100, 101, 101, pixRGB(255, 255, 255));
      expectPicture(got, s.async ? solid(im.fillShows) : want, "notice_" + name);
      plugin.stop();
    }
}

// A colour image at the depth image's address (the way games clear depth) never starts
// from RDRAM, and neither does the depth image: the depth values the host left there do
// not show when the VI is pointed at it.
TEST(E2ECpuPictures, DepthImagesNeverStartFromRdram) {
  Plugin& plugin = Plugin::get();
  std::string why;
  ASSERT_TRUE(plugin.ready(&why)) << why;
  const Image& im = kImages[0];
  for (const Settings& s : kThreadings) {
    SCOPED_TRACE(s.name());
    plugin.start(s);
    cpuDraw(plugin, im, kDrawn, 0);
    std::vector<uint64_t> l = {setMaskImage(kDrawn)};
    append(l, boxList(im, kDrawn, 100, 80, 219, 159));
    plugin.draw(l);
    TestPicture want = solid(pixRGB(0, 0, 0));
    paintBox(want, 100, 80, 220, 160, im.fillShows);
    expectPicture(plugin.present(kDrawn), want, std::string("depth_") + s.name(), 0);
    plugin.stop();
  }
}

}  // namespace
