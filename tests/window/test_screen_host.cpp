// The screen as a host drives it: libbrindor.so loaded with dlopen, a host window and
// status bar under Xvfb, RomOpen / ChangeWindow / RomClosed around command lists.
// Unthreaded and threaded; the test waits only on the plugin's own calls.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "glaudit.h"
#include "stdcapture.h"
#include "testhost.h"
#include "xobserve.h"
#include "xwindow.h"

namespace {

const uint32_t kFb = 0x100000;    // the VI's framebuffer, 320 x 240, 16-bit
const uint32_t kList = 0x300000;  // where command lists are written
const int kBarHeight = 22;

void writeConf(const std::string& text) {
  mkdir("Plugin", 0755);
  FILE* f = fopen("Plugin/brindor.conf", "w");
  ASSERT_NE(f, nullptr);
  fputs(text.c_str(), f);
  fclose(f);
}

class ScreenHost : public ::testing::TestWithParam<bool> {
 protected:
  bool threaded() const { return GetParam(); }

  void SetUp() override {
    ASSERT_TRUE(testHaveDisplay()) << "no X display";
    ASSERT_TRUE(obs.open());
    win = testCreateWindow(300, 200);
    bar = testCreateWindow(640, kBarHeight);
    ASSERT_NE(win, 0u);
    obs.move(win, 60, 30);
    // Out of the way, so reading the window back sees the window's own pixels.
    obs.move(bar, 0, 800);
    writeConf(threaded() ? "threaded = 1\n" : "threaded = 0\n");
    ASSERT_TRUE(host.load()) << host.error();
    host.info().hWnd = (HWND)win;
    host.info().hStatusBar = (HWND)bar;
    ASSERT_NE(host.init(), 0);
    fullscreenRequests();
  }

  void TearDown() override {
    if (host.library()) host.api().RomClosed();
    if (threaded() && host.library()) host.api().UpdateScreen();
    testDestroyWindow(win);
    testDestroyWindow(bar);
    obs.close();
  }

  // Runs an empty command list: the status logic runs first in it.
  void emptyList() { host.runList(kList, kList); }

  TestGeometry geometry(unsigned long w) { return obs.geometry(w); }
  std::vector<long> fullscreenRequests() { return obs.fullscreenRequests(win); }

  // One frame: a fill of the VI's whole 320 x 240 framebuffer, shown by moving the VI
  // origin onto it.
  void drawFrame(uint16_t color) {
    host.setVi(0x200000);
    host.run(kList,
             {rdpcmd::setColorImage(0, 2, 320, kFb), rdpcmd::setScissor(0, 0, 320 << 2, 240 << 2),
              rdpcmd::setOtherModes(0x00300000, 0), rdpcmd::setFillColor(color << 16 | color),
              rdpcmd::fillRect(0, 0, 319 << 2, 239 << 2), rdpcmd::syncFull()});
    host.setVi(kFb);
    host.runList(kList, kList);
  }

  // The picture area is the band of `pictureH` rows whose bottom edge lies `offset` rows
  // above the bottom of a client area `clientW` wide; everything else in it is black.
  void expectPicture(int clientW, int clientH, int pictureH, int offset, uint32_t color,
                     const char* name) {
    TestPicture pic = testReadWindow(win, 0, 0, clientW, clientH);
    ASSERT_EQ(pic.width, clientW);
    int top = clientH - offset - pictureH;
    int wrong = 0;
    for (int y = 0; y < clientH; y++)
      for (int x = 0; x < clientW; x++) {
        bool inside = y >= top && y < top + pictureH;
        if (pic.at(x, y) != (inside ? color : pixRGB(0, 0, 0))) wrong++;
      }
    EXPECT_EQ(wrong, 0);
    if (wrong) testSaveArtifact(name, pic);
  }
  // Windowed: a 640 x 480 picture over the status bar in a 640 x 520 client area.
  void expectWindowedPicture(uint32_t color, const char* name) {
    expectPicture(640, 520, 480, kBarHeight, color, name);
  }

  TestXObserver obs;
  unsigned long win = 0, bar = 0;
  TestHost host;
};

// RomOpen sizes the host's window for a 640 x 480 picture over a 22-row status bar,
// and the frame lands in that picture area; RomClosed releases the context and a
// second RomOpen works as the first.
TEST_P(ScreenHost, RomOpenDrawsAboveTheStatusBarAndRomClosedReleases) {
  for (int game = 0; game < 2; game++) {
    SCOPED_TRACE(game);
    host.api().RomOpen();
    emptyList();
    // The context belongs to the thread that opened the screen.
    if (threaded())
      EXPECT_FALSE(testHasCurrentContext());
    else
      EXPECT_EQ(testCurrentDrawable(), win);
    TestGeometry g = geometry(win);
    EXPECT_EQ(g.w, 640);
    EXPECT_EQ(g.h, 520);
    drawFrame(game ? 0x07C1 : 0xF801);  // green, then red
    expectWindowedPicture(game ? pixRGB(0, 255, 0) : pixRGB(255, 0, 0),
                          game ? "host_second_game" : "host_first_game");

    TestStdCapture out;
    ASSERT_TRUE(out.start());
    host.api().RomClosed();
    if (threaded()) host.api().UpdateScreen();
    std::string printed = out.stop();
    EXPECT_NE(printed.find("rglClose()"), std::string::npos) << printed;
    EXPECT_FALSE(testHasCurrentContext());
  }
}

// ChangeWindow is carried out by the next command list as a close and an open in the
// other mode: twice before it runs still switches once; the way back puts the window
// where it was. With the screen closed it does nothing.
TEST_P(ScreenHost, ChangeWindowSwitchesAtTheNextListAndBack) {
  host.api().RomOpen();
  emptyList();
  TestGeometry g = geometry(win);
  EXPECT_EQ(g.x, 60);
  EXPECT_EQ(g.y, 30);
  EXPECT_EQ(g.h, 520);
  EXPECT_TRUE(fullscreenRequests().empty());

  host.api().ChangeWindow();
  host.api().ChangeWindow();
  if (!threaded()) {
    // Unthreaded, UpdateScreen does not look at the request.
    host.api().UpdateScreen();
    EXPECT_TRUE(fullscreenRequests().empty());
    EXPECT_EQ(geometry(win).h, 520);
  }
  emptyList();
  EXPECT_EQ(fullscreenRequests(), std::vector<long>{1});
  // The display offers no 640 x 480 mode: the window covers the display as it is, and so
  // does the picture.
  int screenW = 0, screenH = 0;
  testScreenSize(&screenW, &screenH);
  g = geometry(win);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.w, screenW);
  EXPECT_EQ(g.h, screenH);
  EXPECT_FALSE(geometry(bar).mapped);
  drawFrame(0x003F);  // blue
  expectPicture(screenW, screenH, screenH, 0, pixRGB(0, 0, 255), "host_fullscreen");

  host.api().ChangeWindow();
  emptyList();
  EXPECT_EQ(fullscreenRequests(), std::vector<long>{0});
  g = geometry(win);
  EXPECT_EQ(g.x, 60);
  EXPECT_EQ(g.y, 30);
  EXPECT_EQ(g.w, 640);
  EXPECT_EQ(g.h, 520);
  EXPECT_TRUE(geometry(bar).mapped);
  drawFrame(0xF801);
  expectWindowedPicture(pixRGB(255, 0, 0), "host_back_windowed");

  host.api().RomClosed();
  if (threaded()) host.api().UpdateScreen();
  host.api().ChangeWindow();
  emptyList();
  EXPECT_TRUE(fullscreenRequests().empty());
  g = geometry(win);
  EXPECT_EQ(g.x, 60);
  EXPECT_EQ(g.h, 520);
  EXPECT_FALSE(testHasCurrentContext());
}

// RomClosed while fullscreen leaves the display as the windowed screen had it, before it
// returns in every mode: the fullscreen state taken off, the status bar back, the window
// at its old place and size; the next game opens windowed again.
TEST_P(ScreenHost, RomClosedWhileFullscreenPutsTheWindowBack) {
  host.api().RomOpen();
  emptyList();
  host.api().ChangeWindow();
  emptyList();
  ASSERT_EQ(fullscreenRequests(), std::vector<long>{1});
  ASSERT_FALSE(geometry(bar).mapped);

  // Threaded too, the close is carried out before RomClosed returns.
  host.api().RomClosed();
  EXPECT_EQ(fullscreenRequests(), std::vector<long>{0});
  EXPECT_TRUE(geometry(bar).mapped);
  TestGeometry g = geometry(win);
  EXPECT_EQ(g.x, 60);
  EXPECT_EQ(g.y, 30);
  EXPECT_EQ(g.w, 640);
  EXPECT_EQ(g.h, 520);

  host.api().RomOpen();
  emptyList();
  EXPECT_TRUE(fullscreenRequests().empty());
  g = geometry(win);
  EXPECT_EQ(g.w, 640);
  EXPECT_EQ(g.h, 520);
  drawFrame(0x07C1);
  expectWindowedPicture(pixRGB(0, 255, 0), "host_after_fullscreen_close");
}

INSTANTIATE_TEST_SUITE_P(Threading, ScreenHost, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "threaded" : "unthreaded";
                         });

}  // namespace
