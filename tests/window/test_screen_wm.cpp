// The screen under a window manager (jwm beside the private Xvfb), as on a desktop: the
// window manager carries out resizes and fullscreen requests on its own time. Fullscreen
// and back put the host's window exactly where and as large as it was; fullscreen without
// a display mode of the fullscreen size shows the picture over the whole display; a threaded
// RomClosed leaves the display windowed before it returns; a child window drawn through
// follows its parent's size. libbrindor.so is loaded with dlopen, as a host loads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pluginfixture.h"
#include "testhost.h"
#include "watchdog.h"
#include "xobserve.h"
#include "xwindow.h"

namespace {

using namespace rdpcmd;

const uint32_t kFb = 0x100000;  // 320 x 240, 16-bit
const uint32_t kList = 0x300000;
// How long the window manager may take to act on a request.
const int kWmMs = 5000;

class ScreenWm : public testing::TestWithParam<bool> {
 protected:
  bool threaded() const { return GetParam(); }

  void SetUp() override {
    ASSERT_TRUE(testHaveDisplay()) << "no X display";
    ASSERT_TRUE(obs.open());
    ASSERT_TRUE(testWaitFor([&] { return obs.windowManagerRuns(); }, kWmMs))
        << "no window manager runs on the display";
    testWatchdog(240);
    ASSERT_TRUE(pluginLoaded()) << pluginHost().error();
    writeSettingsFile(threaded() ? "threaded = 1\n" : "threaded = 0\n");
  }

  void TearDown() override {
    h().api().RomClosed();
    for (unsigned long w : windows) testDestroyWindow(w);
    testWatchdog(0);
    obs.close();
  }

  TestHost& h() { return pluginHost(); }

  unsigned long managedWindow(unsigned long win) {
    windows.push_back(win);
    EXPECT_TRUE(testWaitFor([&] { return obs.managed(win); }, kWmMs)) << "not managed";
    return win;
  }

  void startGame(unsigned long win) {
    h().info().hWnd = (HWND)win;
    h().info().hStatusBar = nullptr;
    ASSERT_EQ(h().init(), 1);
    h().api().RomOpen();
    emptyList();
  }

  // The status logic runs first in every list.
  void emptyList() { h().runList(kList, kList); }

  bool hasSize(unsigned long win, int w, int hgt) {
    TestGeometry g = obs.geometry(win);
    return g.w == w && g.h == hgt;
  }

  // One frame filled with `color`, shown by moving the VI origin onto it.
  void drawFrame(uint16_t color) {
    h().setVi(0x200000);
    h().run(kList + 0x100,
            {setColorImage(0, 2, 320, kFb), setScissor(0, 0, 320 << 2, 240 << 2),
             setOtherModes(OM_CYCLE_FILL, 0), setFillColor((uint32_t)color << 16 | color),
             fillRect(0, 0, 319 << 2, 239 << 2), syncFull()});
    h().setVi(kFb);
    emptyList();
  }

  // Pixels of the window's whole client area that are not `color`.
  int wrongPixels(unsigned long win, uint32_t color, const char* name) {
    TestGeometry g = obs.geometry(win);
    TestPicture pic = testReadWindow(win, 0, 0, g.w, g.h);
    EXPECT_EQ(pic.width, g.w);
    int wrong = 0;
    for (uint32_t p : pic.pixels) wrong += p != color;
    if (wrong) testSaveArtifact(name, pic);
    return wrong;
  }

  void expectSame(const TestGeometry& got, const TestGeometry& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.w, want.w);
    EXPECT_EQ(got.h, want.h);
  }

  TestXObserver obs;
  std::vector<unsigned long> windows;
};

// Windowed, fullscreen, windowed again, fullscreen, then RomClosed: the window comes back
// to the very place and size it had, each time before the call that leaves fullscreen
// returns. Fullscreen, the display offers no mode of 640 x 480, so the window covers the
// display as the window manager made it, and the picture covers the window.
TEST_P(ScreenWm, FullscreenCoversTheDisplayAndLeavingItRestoresTheWindow) {
  unsigned long win = managedWindow(testCreateWindow(300, 200));
  obs.move(win, 120, 90);
  startGame(win);
  ASSERT_TRUE(testWaitFor([&] { return hasSize(win, 640, 520); }, kWmMs));
  TestGeometry windowed = obs.geometry(win);
  int dw = 0, dh = 0;
  testScreenSize(&dw, &dh);
  ASSERT_NE(windowed.x, 0) << "the window manager placed the window at the corner";

  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    h().api().ChangeWindow();
    emptyList();
    EXPECT_TRUE(obs.fullscreenState(win));
    TestGeometry full = obs.geometry(win);
    EXPECT_EQ(full.x, 0);
    EXPECT_EQ(full.y, 0);
    EXPECT_EQ(full.w, dw);
    EXPECT_EQ(full.h, dh);
    drawFrame(0x003F);
    EXPECT_EQ(wrongPixels(win, pixRGB(0, 0, 255), "wm_fullscreen"), 0);

    if (round == 0) {
      h().api().ChangeWindow();
      emptyList();
    } else {
      // RomClosed carries the close out before it returns, threaded too.
      h().api().RomClosed();
    }
    EXPECT_FALSE(obs.fullscreenState(win));
    expectSame(obs.geometry(win), windowed);
  }
}

// A host window whose visual cannot take the context is drawn through a child window that
// covers it: sized as the window manager sized the window for the picture, and following
// every later resize of it.
TEST_P(ScreenWm, ChildWindowFollowsItsParentsSize) {
  unsigned long win = obs.createPlainVisualWindow(200, 100);
  if (!win) GTEST_SKIP() << "the X server offers no single-buffered visual without depth";
  managedWindow(win);
  startGame(win);
  ASSERT_TRUE(testWaitFor([&] { return hasSize(win, 640, 520); }, kWmMs));
  ASSERT_EQ(obs.childCount(win), 1);
  const struct { int w, h; } sizes[] = {{640, 520}, {500, 400}, {800, 600}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
    obs.resize(win, size.w, size.h);
    ASSERT_TRUE(testWaitFor([&] { return hasSize(win, size.w, size.h); }, kWmMs));
    // The plugin takes the parent's new size at its next list or frame.
    drawFrame(0x07C1);
    unsigned long child = 0;
    ASSERT_TRUE(testWaitFor(
        [&] {
          emptyList();
          child = obs.firstChild(win);
          return child && hasSize(child, size.w, size.h);
        },
        kWmMs))
        << "the child did not follow";
    TestGeometry g = obs.geometry(child);
    EXPECT_EQ(g.w, size.w);
    EXPECT_EQ(g.h, size.h);
  }
}

INSTANTIATE_TEST_SUITE_P(Threading, ScreenWm, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "threaded" : "unthreaded";
                         });

}  // namespace
