// The VI as programs set it, end to end through the plugin interface in every threading
// mode: an origin written as a KSEG address, and a still picture drawn into the buffer the
// VI already shows, with no flip and no full sync.
#include <gtest/gtest.h>

#include "e2e.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kShown = 0x100000, kBack = 0x140000;
const uint32_t kKseg1 = 0xA0000000;
const uint16_t kFirst = rgba5551(0, 20, 31, 1), kSecond = rgba5551(31, 8, 0, 1);
const uint16_t kElsewhere = rgba5551(31, 31, 0, 1);

const Settings kModes[] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}};

std::vector<uint64_t> fillList(uint32_t fb, uint16_t color, int x0, int y0, int x1, int y1) {
  std::vector<uint64_t> l = beginImage(fb);
  l.push_back(setFillColor(fill16(color)));
  l.push_back(fillBox(x0, y0, x1, y1));
  return l;
}

// The host's vertical interrupt: UpdateScreen, then (with async) the worker waited for by
// the framebuffer query, and the window read back.
TestPicture verticalInterrupt(Plugin& plugin) {
  plugin.host().api().UpdateScreen();
  FrameBufferInfo info[RGL_FB_INFO_ENTRIES];
  plugin.host().api().FBGetFrameBufferInfo(info);
  return testReadWindow(plugin.window(), 0, kTopRows, kPicWidth, kPicHeight);
}

TEST(E2EVi, AnOriginWrittenAsAKsegAddressShowsItsBuffer) {
  Plugin& plugin = Plugin::get();
  std::string why;
  ASSERT_TRUE(plugin.ready(&why)) << why;
  for (const Settings& s : kModes) {
    SCOPED_TRACE(s.name());
    plugin.start(s);
    plugin.draw(fillList(kShown, kFirst, 0, 0, kWidth - 1, kHeight - 1));
    expectPicture(plugin.present(kKseg1 | kShown), solid(pix5551(kFirst)),
                  std::string("vi_kseg1_") + s.name());
    plugin.stop();
  }
}

TEST(E2EVi, AStillPictureDrawnIntoTheShownBufferAppearsAtTheNextVerticalInterrupt) {
  Plugin& plugin = Plugin::get();
  std::string why;
  ASSERT_TRUE(plugin.ready(&why)) << why;
  for (const Settings& s : kModes) {
    SCOPED_TRACE(s.name());
    plugin.start(s);
    plugin.draw(fillList(kShown, kFirst, 0, 0, kWidth - 1, kHeight - 1));
    TestPicture first = plugin.present(kShown);
    expectPicture(first, solid(pix5551(kFirst)), std::string("vi_still_first_") + s.name());

    // A double-buffered program draws the next frame elsewhere: the VI still shows the
    // first picture, and nothing is presented.
    plugin.host().run(kListAddress, fillList(kBack, kElsewhere, 0, 0, kWidth - 1, kHeight - 1));
    expectPicture(verticalInterrupt(plugin), first, std::string("vi_still_elsewhere_") + s.name(),
                  0);

    // Drawing into the buffer the VI shows, without a flip or a full sync.
    plugin.host().run(kListAddress, fillList(kShown, kSecond, 100, 60, 219, 179));
    TestPicture want = solid(pix5551(kFirst));
    paintBox(want, 100, 60, 220, 180, pix5551(kSecond));
    expectPicture(verticalInterrupt(plugin), want, std::string("vi_still_drawn_") + s.name());

    // The flip then shows the other buffer as before.
    expectPicture(plugin.present(kBack), solid(pix5551(kElsewhere)),
                  std::string("vi_still_flip_") + s.name());
    plugin.stop();
  }
}

}  // namespace
