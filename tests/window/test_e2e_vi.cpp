// The VI as programs set it, end to end through the plugin interface in every threading
// mode and in 16-bit and 32-bit images: an origin written as a KSEG address, and a still
// picture drawn into the buffer the VI already shows, with no flip and no full sync.
#include <gtest/gtest.h>

#include "e2e.h"
#include "xobserve.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kShown = 0x100000, kBack = 0x180000;
const uint32_t kKseg1 = 0xA0000000;

// One image size: the fill words of three colours and the window pixels they show as.
struct Image {
  const char* name;
  int size;
  void (*vi)(TestHost&);  // the VI's type for this size
  uint32_t words[3];
  uint32_t shown[3];
};

uint32_t pix8888(uint32_t w) {
  return pixRGB((int)(w >> 24), (int)(w >> 16 & 255), (int)(w >> 8 & 255));
}

const uint16_t k16[3] = {rgba5551(0, 20, 31, 1), rgba5551(31, 8, 0, 1), rgba5551(31, 31, 0, 1)};
const uint32_t k32[3] = {0x0A64C8FF, 0xF0280AFF, 0xE6E614FF};
const Image kImages[] = {
    {"16bit",
     RDP_PIXEL_SIZE_16BIT,
     nullptr,
     {fill16(k16[0]), fill16(k16[1]), fill16(k16[2])},
     {pix5551(k16[0]), pix5551(k16[1]), pix5551(k16[2])}},
    {"32bit",
     RDP_PIXEL_SIZE_32BIT,
     viType32,
     {k32[0], k32[1], k32[2]},
     {pix8888(k32[0]), pix8888(k32[1]), pix8888(k32[2])}},
};

std::vector<uint64_t> fillList(const Image& im, uint32_t fb, int color, int x0, int y0, int x1,
                               int y1) {
  std::vector<uint64_t> l = beginImage(fb, kWidth, kHeight, im.size);
  l.push_back(setFillColor(im.words[color]));
  l.push_back(fillBox(x0, y0, x1, y1));
  return l;
}

TEST(E2EVi, AnOriginWrittenAsAKsegAddressShowsItsBuffer) {
  forEachThreadingAndImage(kImages, [](Plugin& plugin, const Image& im, const std::string& name) {
    plugin.draw(fillList(im, kShown, 0, 0, 0, kWidth - 1, kHeight - 1));
    expectPicture(plugin.present(kKseg1 | kShown, 0, im.vi), solid(im.shown[0]),
                  "vi_kseg1_" + name);
  });
}

TEST(E2EVi, AStillPictureDrawnIntoTheShownBufferAppearsAtTheNextVerticalInterrupt) {
  forEachThreadingAndImage(kImages, [](Plugin& plugin, const Image& im, const std::string& name) {
    plugin.draw(fillList(im, kShown, 0, 0, 0, kWidth - 1, kHeight - 1));
    TestPicture first = plugin.present(kShown, 0, im.vi);
    expectPicture(first, solid(im.shown[0]), "vi_still_first_" + name);

    // A double-buffered program draws the next frame elsewhere: the VI still shows the
    // first picture, and nothing is presented.
    plugin.host().run(kListAddress, fillList(im, kBack, 2, 0, 0, kWidth - 1, kHeight - 1));
    expectPicture(plugin.verticalInterrupt(first), first, "vi_still_elsewhere_" + name, 0);

    // Drawing into the buffer the VI shows, without a flip or a full sync.
    plugin.host().run(kListAddress, fillList(im, kShown, 1, 100, 60, 219, 179));
    TestPicture want = solid(im.shown[0]);
    paintBox(want, 100, 60, 220, 180, im.shown[1]);
    expectPicture(plugin.verticalInterrupt(want), want, "vi_still_drawn_" + name);

    // The flip then shows the other buffer as before.
    expectPicture(plugin.present(kBack, 0, im.vi), solid(im.shown[2]), "vi_still_flip_" + name);
  });
}

// The worker may take a vertical interrupt after UpdateScreen has returned and the program
// has pointed the VI elsewhere (as its VI handler does at once): the interrupt still shows
// the buffer the VI showed when the host called UpdateScreen.
TEST(E2EVi, AVerticalInterruptShowsTheBufferOfItsMomentNotALaterOne) {
  forEachThreadingAndImage(kImages, [](Plugin& plugin, const Image& im, const std::string& name) {
    plugin.draw(fillList(im, kShown, 0, 0, 0, kWidth - 1, kHeight - 1));
    plugin.draw(fillList(im, kBack, 2, 0, 0, kWidth - 1, kHeight - 1));
    TestPicture first = plugin.present(kShown, 0, im.vi);
    expectPicture(first, solid(im.shown[0]), "vi_moment_first_" + name);

    TestHost& h = plugin.host();
    h.setVi(kBack);
    if (im.vi) im.vi(h);
    h.api().UpdateScreen();
    h.setVi(kShown);
    if (im.vi) im.vi(h);
    TestPicture want = solid(im.shown[2]);
    TestPicture got;
    testWaitFor(
        [&] {
          got = testReadWindow(plugin.window(), 0, kTopRows, kPicWidth, kPicHeight);
          return got.pixels == want.pixels;
        },
        5000);
    expectPicture(got, want, "vi_moment_" + name);
  });
}

}  // namespace
