// Faults the fuzz targets and the thread stress found, each from its reproducer: what
// broken input or a busy host made the plugin do, and what it does now.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "glaudit.h"
#include "glrenderer.h"
#include "plugin/plugin.h"
#include "plugin/screen.h"
#include "stdcapture.h"
#include "testhost.h"
#include "xwindow.h"

namespace {

void writeConf(const std::string& text) {
  mkdir("Plugin", 0755);
  FILE* f = fopen("Plugin/brindor.conf", "w");
  ASSERT_NE(f, nullptr);
  fputs(text.c_str(), f);
  fclose(f);
}

class Robustness : public GLRendererTest {};

// Chunk drawing leaves a render buffer's framebuffer object bound; write-back used to save
// the OpenGL state under it and restore it under another, which OpenGL refused with an
// error. The pixels still come back.
TEST_F(Robustness, WriteBackRightAfterChunkDrawingMakesNoOpenGLError) {
  setFillColor(fill16(31, 0, 0));
  fillRect(40, 30, 99, 79);
  rglRenderChunks(nbChunks);
  rglRenderBuffer_t* b = bufferAt(kColorA, 320);
  ASSERT_NE(b, nullptr);
  int before = rglAuditErrors();
  rglFramebuffer2Rdram(*b);
  EXPECT_EQ(rglAuditErrors(), before);
  auto pixel = [&](int x, int y) {
    uint16_t v;
    memcpy(&v, &rdram_[((kColorA + 2 * (uint32_t)(y * 320 + x)) ^ 2)], 2);
    return v;
  };
  EXPECT_EQ(pixel(40, 30), 0xF801);
  EXPECT_EQ(pixel(99, 79), 0xF801);
  EXPECT_EQ(pixel(70, 50), 0xF801);
  EXPECT_EQ(pixel(100, 50), 0);
}

// A tile whose lower-right corner lies above or left of its upper-left one: its extent is
// the 10-bit difference (th - tl) & 0x3FF, not a negative one (which the TMEM size check
// once shifted, undefined). An inverted t gives 1015 rows, cut to the 256 rows of 16 bytes
// the TMEM holds; the width comes from the line either way.
TEST_F(Robustness, InvertedTileTakesTheTenBitExtent) {
  const struct {
    const char* name;
    uint16_t sl, tl, sh, th;
    int w, h;
  } cases[] = {
      {"t_inverted", 0, 40, 28, 0, 8, 256},
      {"s_inverted", 60, 0, 0, 28, 8, 8},
      {"both", 60, 40, 0, 0, 8, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rdpTile_t tile{};
    tile.format = RDP_FORMAT_RGBA;
    tile.size = RDP_PIXEL_SIZE_16BIT;
    tile.line = 16;
    tile.sl = c.sl, tile.tl = c.tl, tile.sh = c.sh, tile.th = c.th;
    rglTile_t rt{};
    rglTile(tile, rt, 0);
    ASSERT_NE(rt.tex, nullptr);
    EXPECT_EQ(rt.w, c.w);
    EXPECT_EQ(rt.h, c.h);
  }
}

// Resolutions from the settings file that are no picture size used to reach the window
// and OpenGL as they were (a viewport of -5 rows is an OpenGL error); the open takes the
// default instead and says so.
TEST(RobustnessScreen, ResolutionsThatAreNoPictureSizeTakeTheDefault) {
  ASSERT_TRUE(testHaveDisplay());
  unsigned long win = testCreateWindow(320, 280);
  ASSERT_NE(win, 0u);
  const struct {
    const char* conf;
    int status;
    int w, h;  // 0: the display's
    const char* message;
  } cases[] = {
      {"res_x = 320\nres_y = -5\n", RGL_STATUS_WINDOWED, 320, 480, "res_y = -5 is no picture size"},
      {"res_x = 0\nres_y = 200\n", RGL_STATUS_WINDOWED, 640, 200, "res_x = 0 is no picture size"},
      {"res_x = 2147483647\nres_y = 240\n", RGL_STATUS_WINDOWED, 640, 240,
       "res_x = 2147483647 is no picture size"},
      // The display offers no 400 x 480 mode: the picture covers the display as it is.
      {"fs_res_x = 400\nfs_res_y = 100000\n", RGL_STATUS_FULLSCREEN, 0, 0,
       "fs_res_y = 100000 is no picture size"},
      {"res_x = 8192\nres_y = 1\n", RGL_STATUS_WINDOWED, 8192, 1, nullptr},
  };
  gfx = GFX_INFO{};
  gfx.hWnd = (HWND)win;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    writeConf(std::string("threaded = 0\n") + c.conf);
    TestStdCapture err(2);
    ASSERT_TRUE(err.start());
    rglStatus = rglNextStatus = c.status;
    int opened = rglOpenScreen();
    std::string text = err.stop();
    EXPECT_EQ(opened, 0);
    int dw = 0, dh = 0;
    testScreenSize(&dw, &dh);
    EXPECT_EQ(rglSurface.width, c.w ? c.w : dw);
    EXPECT_EQ(rglSurface.height, c.h ? c.h : dh);
    if (c.message)
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    else
      EXPECT_EQ(text.find("no picture size"), std::string::npos) << text;
    rglCloseScreen();
    rglStatus = rglNextStatus = RGL_STATUS_CLOSED;
  }
  testDestroyWindow(win);
}

// With async the host's thread goes on as soon as a list without a full sync is taken,
// and may write the DPC registers again at once: the worker used to update DPC_START and
// DPC_STATUS later, on its own thread, racing with the host. They are up to date when
// ProcessRDPList returns, in every mode.
TEST(RobustnessHost, DpcRegistersAreUpdatedBeforeProcessRDPListReturns) {
  ASSERT_TRUE(testHaveDisplay());
  unsigned long win = testCreateWindow(320, 280);
  ASSERT_NE(win, 0u);
  const char* confs[] = {"threaded = 0\n", "threaded = 1\nasync = 0\n",
                         "threaded = 1\nasync = 1\n"};
  TestHost host;
  ASSERT_TRUE(host.load()) << host.error();
  host.info().hWnd = (HWND)win;
  for (const char* conf : confs) {
    SCOPED_TRACE(conf);
    writeConf(std::string(conf) + "res_x = 320\nres_y = 240\n");
    ASSERT_NE(host.init(), 0);
    host.api().RomOpen();
    std::vector<uint64_t> list = {rdpcmd::setColorImage(0, 2, 320, 0x100000),
                                  rdpcmd::setOtherModes(rdpcmd::OM_CYCLE_FILL, 0)};
    for (int i = 0; i < 200; i++) list.push_back(rdpcmd::fillRect(0, 0, 1276, 956));
    uint32_t end = host.writeCommands(0x300000, list);
    host.reg(REG_DPC_STATUS) = DPC_STATUS_FREEZE;
    host.runList(0x300000, end);
    EXPECT_EQ(host.reg(REG_DPC_START), end);
    EXPECT_EQ(host.reg(REG_DPC_CURRENT), end);
    EXPECT_EQ(host.reg(REG_DPC_STATUS) & DPC_STATUS_FREEZE, 0u);
    host.api().RomClosed();
    // A full sync is waited for in every mode: the worker is done when it returns.
    host.run(0x300000, {rdpcmd::syncFull()});
  }
  testDestroyWindow(win);
}

}  // namespace
