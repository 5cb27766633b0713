// Opening and closing the screen on a host window under Xvfb, white-box: the core is
// linked in and rglOpenScreen / rglCloseScreen run as the status logic runs them, with
// rglStatus holding the status being opened or closed. What the X server sees is read
// back on a connection of the test's own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "corehost.h"
#include "glaudit.h"
#include "plugin/plugin.h"
#include "plugin/rgl_settings.h"
#include "plugin/screen.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "stdcapture.h"
#include "testhost.h"
#include "xobserve.h"
#include "xwindow.h"

namespace {

void writeConf(const std::string& text) {
  mkdir("Plugin", 0755);
  FILE* f = fopen("Plugin/brindor.conf", "w");
  ASSERT_NE(f, nullptr);
  fputs(text.c_str(), f);
  fclose(f);
}

class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testHaveDisplay()) << "no X display";
    // The fullscreen request goes to the root window, where a window manager would
    // take it; the test listens there instead.
    ASSERT_TRUE(obs.open());
    writeConf("threaded = 0\n");
    host.bind(coreApi());
  }

  void TearDown() override {
    if (rglScreenContext) rglCloseScreen();
    rglStatus = rglNextStatus = RGL_STATUS_CLOSED;
    for (unsigned long w : windows) testDestroyWindow(w);
    obs.close();
  }

  unsigned long makeWindow(int w, int h) {
    unsigned long win = testCreateWindow(w, h);
    windows.push_back(win);
    return win;
  }

  // The screen is opened in `status` as the status logic opens it.
  int open(int status) {
    rglStatus = rglNextStatus = status;
    return rglOpenScreen();
  }

  TestGeometry geometry(unsigned long win) { return obs.geometry(win); }
  std::vector<long> fullscreenRequests(unsigned long win) { return obs.fullscreenRequests(win); }

  // Clears the screen's back buffer to a colour, swaps, and reads the window back:
  // every pixel of its client area must have that colour.
  void expectDrawn(unsigned long win, int r, int g, int b, const char* name) {
    glViewport(0, 0, 4096, 4096);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    rglSwapBuffers();
    TestGeometry geo = geometry(win);
    TestPicture pic = testReadWindow(win, 0, 0, geo.w, geo.h);
    ASSERT_EQ(pic.width, geo.w);
    int wrong = 0;
    for (uint32_t p : pic.pixels)
      if (p != pixRGB(r, g, b)) wrong++;
    EXPECT_EQ(wrong, 0) << "of " << pic.pixels.size() << " pixels";
    if (wrong) testSaveArtifact(name, pic);
  }

  void expectOpenIn(unsigned long win) {
    EXPECT_NE(rglScreenContext, nullptr);
    EXPECT_TRUE(rglHasContext());
    EXPECT_EQ(testCurrentDrawable(), win);
  }

  // The context draws into what the pixel format request asks for: a double-buffered
  // RGBA visual of 8 bits a channel with a depth buffer of at least 24 bits.
  void expectRequestedFormat() {
    GLboolean doubled = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &doubled);
    EXPECT_TRUE(doubled);
    GLint r = 0, g = 0, b = 0, depth = 0;
    glGetIntegerv(GL_RED_BITS, &r);
    glGetIntegerv(GL_GREEN_BITS, &g);
    glGetIntegerv(GL_BLUE_BITS, &b);
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    EXPECT_EQ(r, 8);
    EXPECT_EQ(g, 8);
    EXPECT_EQ(b, 8);
    EXPECT_GE(depth, 24);
  }

  void expectClosed() {
    EXPECT_EQ(rglScreenContext, nullptr);
    EXPECT_FALSE(rglHasContext());
    EXPECT_FALSE(testHasCurrentContext());
  }

  TestXObserver obs;
  TestHost host;
  std::vector<unsigned long> windows;
};

struct BarCase {
  const char* name;
  int barHeight;  // 0: the host gives no status bar
  int offset;
};

// Windowed: the context is current in the host's window, the client area is the picture
// plus 40 rows, the picture sits above the status bar, and a close releases the context
// while the renderer still can release its objects.
TEST_F(Screen, WindowedOpenSizesTheWindowAndCloseReleasesTheContext) {
  const BarCase cases[] = {{"bar22", 22, 22}, {"bar35", 35, 35}, {"nobar", 0, 0}};
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned long win = makeWindow(300, 200);
    unsigned long bar = c.barHeight ? makeWindow(640, c.barHeight) : 0;
    ASSERT_NE(win, 0u);
    // Out of the way, so reading the window back sees the window's own pixels.
    if (bar) obs.move(bar, 0, 800);
    host.info().hWnd = (HWND)win;
    host.info().hStatusBar = (HWND)bar;
    host.init();

    ASSERT_EQ(open(RGL_STATUS_WINDOWED), 0);
    expectOpenIn(win);
    expectRequestedFormat();
    EXPECT_EQ(rglSurface.width, 640);
    EXPECT_EQ(rglSurface.height, 480);
    TestGeometry g = geometry(win);
    EXPECT_EQ(g.w, 640);
    EXPECT_EQ(g.h, 520);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(rglSurface.pictureOffset, c.offset);
    expectDrawn(win, 30, 160, 90, "screen_windowed");

    TestStdCapture out;
    ASSERT_TRUE(out.start());
    rglCloseScreen();
    std::string printed = out.stop();
    EXPECT_NE(printed.find("rglClose()\n"), std::string::npos) << printed;
    expectClosed();
    if (bar) {
      EXPECT_TRUE(geometry(bar).mapped);
    }
  }
}

// A closed screen opens again, in the same window, as the first time.
TEST_F(Screen, SecondOpenAfterCloseWorks) {
  unsigned long win = makeWindow(640, 520);
  host.info().hWnd = (HWND)win;
  host.init();
  ASSERT_EQ(open(RGL_STATUS_WINDOWED), 0);
  expectDrawn(win, 200, 10, 10, "screen_first_open");
  rglCloseScreen();
  expectClosed();
  ASSERT_EQ(open(RGL_STATUS_WINDOWED), 0);
  expectOpenIn(win);
  expectDrawn(win, 10, 10, 200, "screen_second_open");
}

// Every open starts from the six built-in values, whatever the fields held before.
TEST_F(Screen, OpenRestoresTheSixDefaults) {
  unsigned long win = makeWindow(100, 100);
  host.info().hWnd = (HWND)win;
  host.init();
  rglSettings.res_x = 123;
  rglSettings.res_y = 45;
  rglSettings.fs_res_x = 67;
  rglSettings.fs_res_y = 89;
  rglSettings.hires_fb = 0;
  rglSettings.fb_info = 0;
  ASSERT_EQ(open(RGL_STATUS_WINDOWED), 0);
  EXPECT_EQ(rglSettings.res_x, 640);
  EXPECT_EQ(rglSettings.res_y, 480);
  EXPECT_EQ(rglSettings.fs_res_x, 640);
  EXPECT_EQ(rglSettings.fs_res_y, 480);
  EXPECT_EQ(rglSettings.hires_fb, 1);
  EXPECT_EQ(rglSettings.fb_info, 1);
  EXPECT_EQ(rglSurface.width, 640);
  EXPECT_EQ(rglSurface.height, 480);
}

struct SizeCase {
  const char* name;
  int status;
  int w, h;    // the window's client area after the open
  int sw, sh;  // rglSurface.width, rglSurface.height
};

// The file is read again at each open: windowed takes res_x/res_y, fullscreen
// fs_res_x/fs_res_y for the display mode; the server offers no 800 x 600 mode, so the
// fullscreen window and picture cover the display as it is.
TEST_F(Screen, OpenTakesTheSizesFromTheFile) {
  writeConf("threaded = 0\nres_x = 320\nres_y = 200\nfs_res_x = 800\nfs_res_y = 600\n");
  int dw = 0, dh = 0;
  testScreenSize(&dw, &dh);
  ASSERT_NE(dw, 800);
  const SizeCase cases[] = {{"windowed", RGL_STATUS_WINDOWED, 320, 240, 320, 200},
                            {"fullscreen", RGL_STATUS_FULLSCREEN, dw, dh, dw, dh}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned long win = makeWindow(100, 100);
    host.info().hWnd = (HWND)win;
    host.init();
    ASSERT_EQ(open(c.status), 0);
    EXPECT_EQ(rglSurface.width, c.sw);
    EXPECT_EQ(rglSurface.height, c.sh);
    TestGeometry g = geometry(win);
    EXPECT_EQ(g.w, c.w);
    EXPECT_EQ(g.h, c.h);
    rglCloseScreen();
  }
}

// Fullscreen: the status bar goes, the window asks to be fullscreen and, with no window
// manager to act on it and no display mode of the fullscreen size, covers the display
// itself, the picture with it; the close brings back the bar and the saved position and
// size, and the next windowed open sizes it again.
TEST_F(Screen, FullscreenAndBackRestoresTheWindow) {
  unsigned long win = makeWindow(640, 520);
  unsigned long bar = makeWindow(640, 22);
  obs.move(bar, 0, 800);
  obs.move(win, 100, 50);
  host.info().hWnd = (HWND)win;
  host.info().hStatusBar = (HWND)bar;
  host.init();
  fullscreenRequests(win);

  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(open(RGL_STATUS_FULLSCREEN), 0);
    expectOpenIn(win);
    EXPECT_EQ(fullscreenRequests(win), std::vector<long>{1});
    int dw = 0, dh = 0;
    testScreenSize(&dw, &dh);
    TestGeometry g = geometry(win);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.w, dw);
    EXPECT_EQ(g.h, dh);
    EXPECT_EQ(rglSurface.width, dw);
    EXPECT_EQ(rglSurface.height, dh);
    EXPECT_FALSE(geometry(bar).mapped);
    EXPECT_EQ(rglSurface.pictureOffset, 0);
    EXPECT_EQ(rglScreenWindowedRect.x, 100);
    EXPECT_EQ(rglScreenWindowedRect.y, 50);
    EXPECT_EQ(rglScreenWindowedRect.width, 640);
    EXPECT_EQ(rglScreenWindowedRect.height, 520);
    expectDrawn(win, 250, 200, 0, "screen_fullscreen");

    rglCloseScreen();
    expectClosed();
    EXPECT_EQ(fullscreenRequests(win), std::vector<long>{0});
    g = geometry(win);
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 50);
    EXPECT_EQ(g.w, 640);
    EXPECT_EQ(g.h, 520);
    EXPECT_TRUE(geometry(bar).mapped);
  }

  ASSERT_EQ(open(RGL_STATUS_WINDOWED), 0);
  TestGeometry g = geometry(win);
  EXPECT_EQ(g.x, 100);
  EXPECT_EQ(g.y, 50);
  EXPECT_EQ(g.w, 640);
  EXPECT_EQ(g.h, 520);
  EXPECT_EQ(rglSurface.pictureOffset, 22);
  EXPECT_TRUE(fullscreenRequests(win).empty());
}

// A window id that names no window fails the open with a message and no context; a
// status bar id that names none is as good as no status bar. The process lives on and
// a good window opens afterwards.
TEST_F(Screen, WindowIdsOfNoWindowFailCleanly) {
  unsigned long gone = testCreateWindow(50, 50);
  testDestroyWindow(gone);
  host.info().hWnd = (HWND)gone;
  host.init();
  TestStdCapture err(2);
  ASSERT_TRUE(err.start());
  EXPECT_EQ(open(RGL_STATUS_WINDOWED), -1);
  std::string message = err.stop();
  EXPECT_NE(message.find("cannot be drawn into"), std::string::npos) << message;
  expectClosed();
  rglCloseScreen();
  expectClosed();

  unsigned long win = makeWindow(200, 200);
  host.info().hWnd = (HWND)win;
  host.info().hStatusBar = (HWND)gone;
  host.init();
  ASSERT_EQ(open(RGL_STATUS_WINDOWED), 0);
  expectOpenIn(win);
  EXPECT_EQ(rglSurface.pictureOffset, 0);
  rglCloseScreen();
  ASSERT_EQ(open(RGL_STATUS_FULLSCREEN), 0);
  expectOpenIn(win);
}

// Without a host window the plugin draws into a top-level window of its own, shown
// while the screen is open and withdrawn at the close; the next open uses it again.
TEST_F(Screen, WithoutAHostWindowThePluginMakesItsOwn) {
  host.info().hWnd = nullptr;
  host.init();
  ASSERT_EQ(open(RGL_STATUS_WINDOWED), 0);
  ASSERT_NE(rglScreenWindow, 0u);
  expectOpenIn(rglScreenWindow);
  unsigned long own = rglScreenWindow;
  TestGeometry g = geometry(own);
  EXPECT_TRUE(g.mapped);
  EXPECT_EQ(g.w, 640);
  EXPECT_EQ(g.h, 520);
  expectDrawn(own, 0, 90, 180, "screen_own_window");
  rglCloseScreen();
  expectClosed();
  EXPECT_FALSE(geometry(own).mapped);
  ASSERT_EQ(open(RGL_STATUS_WINDOWED), 0);
  EXPECT_EQ(rglScreenWindow, own);
  EXPECT_TRUE(geometry(own).mapped);
}

// A host window whose visual cannot take the context is drawn through a child window of
// a visual that can, covering its whole client area; the picture shows in the host's
// window, and the next open replaces the child.
TEST_F(Screen, WindowWithoutAUsableVisualIsDrawnThroughAChild) {
  unsigned long win = obs.createPlainVisualWindow(200, 100);
  if (!win) GTEST_SKIP() << "the X server offers no single-buffered visual without depth";
  windows.push_back(win);
  host.info().hWnd = (HWND)win;
  host.init();
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(open(RGL_STATUS_WINDOWED), 0);
    unsigned long drawable = testCurrentDrawable();
    ASSERT_NE(drawable, 0u);
    EXPECT_NE(drawable, win);
    EXPECT_EQ(obs.parent(drawable), win);
    EXPECT_EQ(obs.childCount(win), 1);
    expectRequestedFormat();
    TestGeometry g = geometry(drawable);
    EXPECT_TRUE(g.mapped);
    EXPECT_EQ(g.w, 640);
    EXPECT_EQ(g.h, 520);
    expectDrawn(win, 120, 40, 220, "screen_child_window");
    rglCloseScreen();
    expectClosed();
  }
}

// The swap presents the back buffer of whatever context is current on the thread, so
// renderer tests on a bare context of their own see their frames in its window; with
// no context current it does nothing.
TEST(Swap, PresentsTheCurrentContextsWindow) {
  ASSERT_TRUE(testHaveDisplay());
  rglSwapBuffers();
  TestGLContext gl;
  ASSERT_TRUE(gl.open(64, 48));
  glViewport(0, 0, 64, 48);
  glClearColor(1, 0.5f, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  rglSwapBuffers();
  TestPicture pic = testReadWindow(gl.window(), 0, 0, 64, 48);
  ASSERT_EQ(pic.width, 64);
  int wrong = 0;
  for (uint32_t p : pic.pixels)
    if (abs(pixR(p) - 255) > 1 || abs(pixG(p) - 128) > 1 || pixB(p) != 0) wrong++;
  EXPECT_EQ(wrong, 0);
  if (wrong) testSaveArtifact("swap_foreign_context", pic);
}

struct ChangeCase {
  int status, next;
  int afterOne;  // rglNextStatus after one ChangeWindow
};

// ChangeWindow only turns a pending "stay open" request into the other mode; a second
// call before the status logic runs sees the same rglStatus and asks for the same
// switch. While closed, or while a close is pending, it changes nothing. It never
// touches the screen itself.
TEST(ChangeWindow, RequestsTheOtherModeOnlyWhileOpen) {
  const ChangeCase cases[] = {
      {RGL_STATUS_WINDOWED, RGL_STATUS_WINDOWED, RGL_STATUS_FULLSCREEN},
      {RGL_STATUS_FULLSCREEN, RGL_STATUS_FULLSCREEN, RGL_STATUS_WINDOWED},
      {RGL_STATUS_WINDOWED, RGL_STATUS_CLOSED, RGL_STATUS_CLOSED},
      {RGL_STATUS_FULLSCREEN, RGL_STATUS_CLOSED, RGL_STATUS_CLOSED},
      {RGL_STATUS_CLOSED, RGL_STATUS_CLOSED, RGL_STATUS_CLOSED},
      {RGL_STATUS_CLOSED, RGL_STATUS_WINDOWED, RGL_STATUS_WINDOWED},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << "/" << c.next);
    rglStatus = c.status;
    rglNextStatus = c.next;
    rglChangeWindow();
    EXPECT_EQ(rglNextStatus, c.afterOne);
    EXPECT_EQ(rglStatus, c.status);
    rglChangeWindow();
    EXPECT_EQ(rglNextStatus, c.afterOne);
    EXPECT_EQ(rglStatus, c.status);
    EXPECT_EQ(rglScreenContext, nullptr);
  }
  rglStatus = rglNextStatus = RGL_STATUS_CLOSED;
}

}  // namespace
