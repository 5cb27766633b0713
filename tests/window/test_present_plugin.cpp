// Presentation as a host sees it: libbrindor.so loaded with dlopen into a host window
// under Xvfb, command lists in RDRAM, the picture read back from the window.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "glaudit.h"
#include "testhost.h"
#include "xwindow.h"

namespace {

const uint32_t kFb = 0x100000;    // the VI's framebuffer, 320 x 240, 16-bit
const uint32_t kList = 0x300000;  // where command lists are written

class PluginPresentation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testHaveDisplay()) << "no X display";
    mkdir("Plugin", 0755);
    FILE* f = fopen("Plugin/brindor.conf", "w");
    ASSERT_NE(f, nullptr);
    fputs("res_x = 640\nres_y = 480\n", f);
    fclose(f);
    win = testCreateWindow(640, 480);
    ASSERT_NE(win, 0u);
    ASSERT_TRUE(host.load()) << host.error();
    host.info().hWnd = (HWND)win;
    ASSERT_NE(host.init(), 0);
    host.api().RomOpen();
  }
  void TearDown() override {
    if (host.library()) {
      host.api().RomClosed();
      host.api().UpdateScreen();
    }
    testDestroyWindow(win);
  }

  unsigned long win = 0;
  TestHost host;
};

// A red box over RDP pixels 40..99 x 30..79 of an image `offset` bytes after the VI
// origin lands at twice its place in the 640 x 480 picture, moved down by its lines and
// by one line in the odd field. An 8-bit image is never shown. The rest of the window is
// black.
TEST_F(PluginPresentation, FillBoxIsShownScaledAndPlaced) {
  const struct {
    const char* name;
    uint32_t offset;
    int size;
    uint32_t field;
    int dy;
    bool shown;
  } cases[] = {
      {"plugin_origin", 0, 2, 0, 0, true},
      {"plugin_20_lines_odd_field", 20 * 640, 2, 1, 42, true},
      {"plugin_8bit", 0, 1, 0, 0, false},
  };
  uint32_t other = 0x200000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Move the VI away first, so that showing kFb again ends the frame.
    host.setVi(other);
    other += 0x1000;
    uint32_t red = c.size == 2 ? 0xF801F801 : 0xFFFFFFFF;
    host.run(kList, {rdpcmd::setColorImage(0, c.size, 320, kFb + c.offset),
                     rdpcmd::setScissor(0, 0, 320 << 2, 240 << 2),
                     rdpcmd::setOtherModes(0x00300000, 0), rdpcmd::setFillColor(red),
                     rdpcmd::fillRect(40 << 2, 30 << 2, 99 << 2, 79 << 2), rdpcmd::syncFull()});
    host.setVi(kFb);
    host.reg(REG_VI_V_CURRENT_LINE) = c.field;
    host.runList(kList, kList);

    int w = 0, h = 0;
    testWindowSize(win, &w, &h);
    ASSERT_EQ(w, 640);
    // The picture area is the bottom 480 rows; rows above it are cleared with it.
    ASSERT_GE(h, 480);
    int top = h - 480;
    TestPicture pic = testReadWindow(win, 0, 0, w, h);
    TestPicture want = pic;
    int wrong = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        bool in = c.shown && x >= 80 && x < 200 && y >= top + 60 + c.dy && y < top + 160 + c.dy;
        uint32_t expected = in ? pixRGB(255, 0, 0) : pixRGB(0, 0, 0);
        want.pixels[(size_t)y * w + x] = expected;
        if (pic.at(x, y) != expected && wrong++ < 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << pic.at(x, y);
      }
    EXPECT_EQ(wrong, 0);
    if (wrong) {
      testSaveArtifact(std::string(c.name) + "_got", pic);
      testSaveArtifact(std::string(c.name) + "_want", want);
    }
  }
}

}  // namespace
