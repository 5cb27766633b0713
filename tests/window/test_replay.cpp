// brindor-replay as a user runs it: a capture recorded from a live run replays into the
// same pixels, the embedded demo scene shows what its commands draw, and a missing
// display or library is refused with a clear message.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtool.h"
#include "testhost.h"
#include "tools/common/png_io.h"
#include "tools/common/tribuilder.h"
#include "xwindow.h"

namespace {

using namespace rdpcmd;

const std::string kReplay = BRINDOR_BUILD_DIR "/brindor-replay";
const uint32_t kFramebuffer = 0x200000, kDepth = 0x300000, kList = 0x100000, kTexture = 0x180000;

TestPicture readPng(const std::string& path) {
  TestPicture p;
  if (pngReadRgba(path.c_str(), p.pixels, &p.width, &p.height)) p.width = p.height = 0;
  return p;
}

void writeSettings(const char* text) {
  mkdir("Plugin", 0755);
  writeFileBytes("Plugin/brindor.conf", text);
}

// A fill, a shaded triangle and a textured rectangle into a 320 x 240 picture.
std::vector<uint64_t> pictureList() {
  std::vector<uint64_t> l = {
      setColorImage(0, 2, 320, kFramebuffer),
      setScissor(0, 0, 320 << 2, 240 << 2),
      setOtherModes(OM_CYCLE_FILL, 0),
      setFillColor(0x18C718C7),
      fillRect(0, 0, 319 << 2, 239 << 2),
      syncPipe(),
      setOtherModes(OM_CYCLE_1, 0),
      combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_SHADE, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
              CC_ALPHA_ZERO, CC_SHADE, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_SHADE,
              CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_SHADE),
  };
  TriVertex v[3] = {{40, 60}, {200, 90}, {90, 220}};
  v[0].r = 255, v[1].g = 255, v[2].b = 255;
  TriOptions o;
  o.shade = true;
  for (uint64_t w : triCommand64(v, o)) l.push_back(w);
  l.push_back(setOtherModes(OM_CYCLE_COPY, 0));
  l.push_back(setTextureImage(0, 2, 8, kTexture));
  l.push_back(setTile(7, 0, 2, 2, 0));
  l.push_back(loadTile(7, 0, 0, 7 << 2, 7 << 2));
  l.push_back(setTile(0, 0, 2, 2, 0));
  l.push_back(setTileSize(0, 0, 0, 7 << 2, 7 << 2));
  texRect(l, 0, 240 << 2, 20 << 2, 247 << 2, 27 << 2, 0, 0, 0x1000, 0x400);
  l.push_back(syncFull());
  return l;
}

TEST(Replay, CaptureOfALiveRunReplaysIntoTheSamePixels) {
  ASSERT_TRUE(testHaveDisplay());
  writeSettings("threaded = 0\n");
  setenv("BRINDOR_CAPTURE", "live.brcap", 1);
  TestPicture live;
  {
    TestHost host;
    ASSERT_TRUE(host.load()) << host.error();
    unsigned long window = testCreateWindow(640, 520);
    host.info().hWnd = (HWND)window;
    ASSERT_EQ(host.init(), 1);
    for (int i = 0; i < 64; i++) host.write16(kTexture + 2 * i, (uint16_t)(0x0801 * i + 1));
    host.api().RomOpen();
    host.run(kList, pictureList());
    host.setVi(kFramebuffer);
    host.api().UpdateScreen();
    live = testReadWindow(window, 0, 40, 640, 480);
    host.api().RomClosed();
    testDestroyWindow(window);
  }
  unsetenv("BRINDOR_CAPTURE");
  // The triangle's red corner and the texture's second texel (0x0802: red and blue 1 of
  // 31) are in the live picture.
  ASSERT_EQ(live.width, 640);
  EXPECT_GT(pixR(live.at(2 * 50, 2 * 68)), 180);
  EXPECT_EQ(live.at(2 * 241, 2 * 20), pixRGB(8, 0, 8));

  RunResult r = runProgram(kReplay, {"live.brcap", "--out", "replayed", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  TestPicture replayed = readPng("replayed/frame-0000.png");
  ASSERT_EQ(replayed.width, 640);
  ASSERT_EQ(replayed.height, 480);
  int differ = 0;
  for (size_t i = 0; i < live.pixels.size(); i++) differ += live.pixels[i] != replayed.pixels[i];
  if (differ) {
    testSaveArtifact("replay-live", live);
    testSaveArtifact("replay-replayed", replayed);
  }
  EXPECT_EQ(differ, 0);
}

// The first frame of the embedded scene: the background fill, the cube's front face
// (turned straight at the viewer in frame 0) and a texel of the I 8-bit texture.
TEST(Replay, DemoSceneShowsWhatItsCommandsDraw) {
  ASSERT_TRUE(testHaveDisplay());
  RunResult r =
      runProgram(kReplay, {"--out", "demo", "--frames", "1", "--sheet", "demo/sheet.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  TestPicture f = readPng("demo/frame-0000.png");
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 480);
  struct Probe {
    const char* what;
    int x, y, r, g, b;
  } probes[] = {
      // Fill colour 5-5-5 (2, 5, 8) expanded to 8 bits.
      {"background", 600, 440, 16, 41, 66},
      // Red face at depth 0.25: (230, 60, 60) lit by 1.15 - 0.5 * 0.25.
      {"cube", 320, 296, 235, 61, 61},
      // Texel (5, 3) of (x * 8) ^ (y * 4), drawn at RDP pixel (48 + 5, 16 + 3).
      {"I8 texel", 2 * 53 + 1, 2 * 19 + 1, 36, 36, 36},
  };
  for (const Probe& p : probes) {
    uint32_t px = f.at(p.x, p.y);
    EXPECT_NEAR(pixR(px), p.r, 2) << p.what;
    EXPECT_NEAR(pixG(px), p.g, 2) << p.what;
    EXPECT_NEAR(pixB(px), p.b, 2) << p.what;
  }
  struct stat st;
  EXPECT_EQ(stat("demo/sheet.png", &st), 0);
  if (HasFailure()) testSaveArtifact("replay-demo-frame0", f);
}

TEST(Replay, MissingDisplayOrLibraryIsRefused) {
  RunResult noLib = runProgram(kReplay, {"--out", "x", "--lib", "/nonexistent/libbrindor.so"});
  EXPECT_EQ(noLib.status, 1);
  EXPECT_NE(noLib.err.find("no plugin library at /nonexistent/libbrindor.so"), std::string::npos)
      << noLib.err;
  std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  setenv("DISPLAY", ":9999", 1);
  RunResult noDisplay = runProgram(kReplay, {"--out", "x"});
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(noDisplay.status, 1);
  EXPECT_NE(noDisplay.err.find("cannot open the X display"), std::string::npos) << noDisplay.err;
  RunResult noOut = runProgram(kReplay, {});
  EXPECT_EQ(noOut.status, 2);
  EXPECT_NE(noOut.err.find("--out DIR is required"), std::string::npos) << noOut.err;
}

}  // namespace
