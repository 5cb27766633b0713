// Thread stress through the plugin interface: libbrindor.so loaded with dlopen, thousands
// of command lists with none, one or two full syncs each, interleaved with UpdateScreen,
// FBRead, ChangeWindow and RomClosed/RomOpen, unthreaded, on the worker, and on the worker
// with async. Nothing waits but the plugin's own calls: a list with a full sync returns
// once the sync is reached in every mode, and that is how each run ends. Every full sync
// raises its DP interrupt exactly once, no OpenGL error is reported, and the last picture
// is the one the last frame's commands draw, pixel for pixel, in all three modes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "glaudit_parse.h"
#include "stdcapture.h"
#include "testhost.h"
#include "xobserve.h"
#include "xwindow.h"

namespace {

using namespace rdpcmd;

const uint32_t kFrames[2] = {0x100000, 0x140000};  // two 320 x 240 16-bit images
const uint32_t kList = 0x300000;
const int kWidth = 320, kHeight = 240;
// Rows of the window above the picture area (no status bar).
const int kExtraRows = 40;
const int kWindowX = 900, kWindowY = 680;
const int kLists = 3000;
// A new frame is shown every so many lists.
const int kListsPerFrame = 10;

struct Mode {
  const char* name;
  int threaded, async;
};
const Mode kModes[] = {{"unthreaded", 0, 0}, {"threaded", 1, 0}, {"async", 1, 1}};

void writeConf(const Mode& m) {
  mkdir("Plugin", 0755);
  FILE* f = fopen("Plugin/brindor.conf", "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "threaded = %d\nasync = %d\nres_x = %d\nres_y = %d\nfs_res_x = %d\nfs_res_y = %d\n",
          m.threaded, m.async, kWidth, kHeight, kWidth, kHeight);
  fclose(f);
}

uint32_t fill16(int r, int g, int b) {
  uint32_t p = (uint32_t)(r << 11 | g << 6 | b << 1 | 1);
  return p << 16 | p;
}

// The last frame: eight vertical bars of the 5-bit colours below over the whole image.
const int kBars = 8;
const int kBarColors[kBars][3] = {{31, 0, 0},  {0, 31, 0},  {0, 0, 31},   {31, 31, 0},
                                  {0, 31, 31}, {31, 0, 31}, {31, 31, 31}, {8, 16, 24}};
uint32_t barPixel(int x) {
  const int* c = kBarColors[x / (kWidth / kBars)];
  // A 5-bit channel as the colour texture holds it: the nearest of 256 steps.
  auto to8 = [](int v) { return (v * 255 + 15) / 31; };
  return pixRGB(to8(c[0]), to8(c[1]), to8(c[2]));
}

class Stress : public ::testing::Test {
 protected:
  TestHost host;
  TestXObserver obs;
  unsigned long win = 0;
  int syncsSent = 0;

  void SetUp() override {
    ASSERT_TRUE(testHaveDisplay()) << "window tests need an X server (xvfb-run)";
    setenv("BRINDOR_GL_DEBUG", "1", 1);
    win = testCreateWindow(kWidth, kHeight + kExtraRows);
    ASSERT_NE(win, 0u);
    // Away from the corner where other tests' windows open, so that reading the window
    // back sees its own pixels.
    ASSERT_TRUE(obs.open());
    obs.move(win, kWindowX, kWindowY);
    ASSERT_TRUE(host.load()) << host.error();
    host.info().hWnd = (HWND)win;
  }
  void TearDown() override {
    testDestroyWindow(win);
    obs.close();
  }

  // One list at kList: a colour image, a few fill rectangles and `syncs` full syncs, one
  // in the middle when there are two.
  void runList(uint32_t image, int n, int syncs) {
    std::vector<uint64_t> w = {setColorImage(0, 2, kWidth, image),
                               setScissor(0, 0, kWidth << 2, kHeight << 2),
                               setOtherModes(OM_CYCLE_FILL, 0)};
    for (int k = 0; k < 3; k++) {
      uint32_t x = (uint32_t)((n * 37 + k * 101) % (kWidth - 40)),
               y = (uint32_t)((n * 53 + k * 7) % (kHeight - 30));
      w.push_back(setFillColor(fill16(n & 31, (n >> 5) & 31, k * 10)));
      w.push_back(fillRect(x << 2, y << 2, (x + 39) << 2, (y + 29) << 2));
      if (syncs == 2 && k == 0) w.push_back(syncFull());
    }
    if (syncs >= 1) w.push_back(syncFull());
    syncsSent += syncs;
    host.run(kList, w);
  }

  void drawLastFrame(uint32_t image) {
    std::vector<uint64_t> w = {setColorImage(0, 2, kWidth, image),
                               setScissor(0, 0, kWidth << 2, kHeight << 2),
                               setOtherModes(OM_CYCLE_FILL, 0)};
    for (int b = 0; b < kBars; b++) {
      const int* c = kBarColors[b];
      uint32_t x0 = (uint32_t)(b * kWidth / kBars), x1 = (uint32_t)((b + 1) * kWidth / kBars - 1);
      w.push_back(setFillColor(fill16(c[0], c[1], c[2])));
      w.push_back(fillRect(x0 << 2, 0, x1 << 2, (kHeight - 1) << 2));
    }
    w.push_back(syncFull());
    syncsSent++;
    host.run(kList, w);
  }

  // A list of one full sync: returns once the plugin has done everything before it.
  void settle() {
    host.run(kList, {syncFull()});
    syncsSent++;
  }

  // The whole sequence in one mode; returns the last picture.
  TestPicture runMode(const Mode& m) {
    writeConf(m);
    syncsSent = 0;
    TestHost::resetInterruptCount();
    EXPECT_NE(host.init(), 0);
    host.api().RomOpen();
    int frame = 0;
    for (int n = 0; n < kLists; n++) {
      if (n % kListsPerFrame == 0) {
        // The VI shows the frame drawn last; the next one is drawn into the other image.
        host.setVi(kFrames[frame & 1], kWidth, kHeight);
        frame++;
      }
      runList(kFrames[frame & 1], n, n % 3);
      if (n % 7 == 3) host.api().UpdateScreen();
      if (n % 13 == 5) host.api().FBRead(kFrames[(frame + 1) & 1]);
      // Fullscreen and back, each a close and an open of the screen on its thread.
      if (n % 1000 == 400 || n % 1000 == 600) host.api().ChangeWindow();
      if (n % 1000 == 800) {
        host.api().RomClosed();
        host.api().RomOpen();
      }
    }
    // The VI moves away from the image the last frame is drawn into, then back to it, so
    // that the UpdateScreen after it presents that frame.
    host.setVi(kFrames[1], kWidth, kHeight);
    drawLastFrame(kFrames[0]);
    host.setVi(kFrames[0], kWidth, kHeight);
    host.api().UpdateScreen();
    settle();
    TestPicture picture = testReadWindow(win, 0, kExtraRows, kWidth, kHeight);
    host.api().RomClosed();
    // Threaded, the worker closes the screen at its next wake. Without async the host's
    // thread waits for that wake; with async only a full sync is waited for, and the
    // host raises its interrupt even though the closed screen runs no command.
    if (m.async)
      settle();
    else if (m.threaded)
      host.api().UpdateScreen();
    EXPECT_EQ(TestHost::interruptCount(), syncsSent) << m.name;
    EXPECT_NE(host.reg(REG_MI_INTR) & MI_INTR_DP, 0u) << m.name;
    return picture;
  }

  // Pixels that differ between two pictures; both saved when any does.
  static int compare(const TestPicture& got, const TestPicture& want, const std::string& name) {
    int bad = 0;
    for (int y = 0; y < got.height; y++)
      for (int x = 0; x < got.width; x++)
        if ((got.at(x, y) | 0xFF000000u) != (want.at(x, y) | 0xFF000000u)) {
          if (bad < 5)
            ADD_FAILURE() << name << ": pixel (" << x << ", " << y << ") is " << std::hex
                          << got.at(x, y) << ", want " << want.at(x, y);
          bad++;
        }
    if (bad) {
      testSaveArtifact(name + "_got", got);
      testSaveArtifact(name + "_want", want);
    }
    return bad;
  }
};

TEST_F(Stress, ThousandsOfListsInEveryModeEndOnTheSamePicture) {
  TestPicture want;
  want.width = kWidth;
  want.height = kHeight;
  want.pixels.resize((size_t)kWidth * kHeight);
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) want.pixels[(size_t)y * kWidth + x] = barPixel(x);

  TestPicture reference;
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    TestStdCapture err(2);
    ASSERT_TRUE(err.start());
    TestPicture got = runMode(m);
    std::string text = err.stop();
    fputs(text.c_str(), stderr);
    EXPECT_EQ(glaudit::reportedErrors(text), 0) << m.name;
    EXPECT_NE(text.find("OpenGL errors"), std::string::npos)
        << m.name << ": the renderer's close reported no OpenGL error count";
    EXPECT_EQ(compare(got, want, std::string("stress_") + m.name), 0) << m.name;
    if (reference.pixels.empty())
      reference = got;
    else
      EXPECT_EQ(compare(got, reference, std::string("stress_") + m.name + "_vs_unthreaded"), 0);
  }
}

}  // namespace
