// A host that destroys its window while the plugin draws into it: the process lives on in
// every threading mode, the plugin stops drawing into the window, command lists still run
// and raise their interrupts, and the next game opens in a new window. The library is
// loaded with dlopen as a host loads it; the window is destroyed on the test's own X
// connection, as the host's toolkit would.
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
const uint32_t kOther = 0x200000;
const uint32_t kList = 0x300000;
const uint32_t kBigList = 0x400000;
const uint16_t kUntouched = 0x5A5A;

struct DestroyMode {
  const char* name;
  const char* settings;
  bool async;
};

class DestroyedWindow : public testing::TestWithParam<DestroyMode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testHaveDisplay()) << "no X display";
    testWatchdog(240);
    ASSERT_TRUE(pluginLoaded()) << pluginHost().error();
    writeSettingsFile(GetParam().settings);
  }
  void TearDown() override { testWatchdog(0); }

  TestHost& h() { return pluginHost(); }

  // A fill of the whole framebuffer at kFb, ended by a full sync: the interrupts it
  // raised before ProcessRDPList returned.
  int fillFrame(uint16_t color) {
    int before = TestHost::interruptCount();
    h().setVi(kOther);
    h().run(kList, {setColorImage(0, 2, 320, kFb), setScissor(0, 0, 320 << 2, 240 << 2),
                    setOtherModes(OM_CYCLE_FILL, 0), setFillColor((uint32_t)color << 16 | color),
                    fillRect(0, 0, 319 << 2, 239 << 2), syncFull()});
    int raised = TestHost::interruptCount() - before;
    // The VI shows the picture: presented at the next vertical interrupt.
    h().setVi(kFb);
    h().api().UpdateScreen();
    return raised;
  }

  // Many fills and no full sync: with async the worker is still drawing them when the
  // call returns.
  void longList() {
    std::vector<uint64_t> words = {setColorImage(0, 2, 320, kFb),
                                   setScissor(0, 0, 320 << 2, 240 << 2),
                                   setOtherModes(OM_CYCLE_FILL, 0)};
    for (int i = 0; i < 400; i++) {
      words.push_back(setFillColor(0x00010001u * (uint32_t)i));
      words.push_back(fillRect(0, 0, 319 << 2, 239 << 2));
    }
    h().run(kBigList, words);
  }

  void startGame(unsigned long win) {
    h().info().hWnd = (HWND)win;
    h().info().hStatusBar = nullptr;
    ASSERT_EQ(h().init(), 1);
    h().api().RomOpen();
  }
};

TEST_P(DestroyedWindow, ListsRunOnAndTheNextGameOpensInANewWindow) {
  unsigned long win = testCreateWindow(640, 520);
  ASSERT_NE(win, 0u);
  startGame(win);
  EXPECT_EQ(fillFrame(0xF801), 1);

  // Destroyed while the worker may still be drawing into it.
  longList();
  testDestroyWindow(win);

  for (int frame = 0; frame < 10; frame++) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(fillFrame(frame & 1 ? 0x003F : 0x07C1), 1) << "one DP interrupt per full sync";
    EXPECT_EQ(h().reg(REG_DPC_START), h().reg(REG_DPC_CURRENT));
  }
  if (!GetParam().async) {
    // The commands still draw, off screen: the picture reaches RDRAM through FBRead.
    for (uint32_t i = 0; i < 320 * 240; i++) h().write16(kFb + 2 * i, kUntouched);
    EXPECT_EQ(fillFrame(0x07C1), 1);
    h().api().FBRead(kFb);
    int wrong = 0;
    for (uint32_t i = 0; i < 320 * 240; i++) wrong += h().read16(kFb + 2 * i) != 0x07C1;
    EXPECT_EQ(wrong, 0) << "pixels not written back";
  }
  // Unthreaded the context is current on the host's thread: no longer in the window.
  if (std::string(GetParam().name) == "unthreaded") {
    EXPECT_NE(testCurrentDrawable(), win);
  }
  h().api().RomClosed();

  // The next game draws into a new window as ever.
  unsigned long next = testCreateWindow(640, 520);
  ASSERT_NE(next, 0u);
  startGame(next);
  EXPECT_EQ(fillFrame(0x07C1), 1);
  // With async, the wait for a full sync after it: the worker has presented the frame.
  if (GetParam().async) h().run(kList + 0x1000, {syncFull()});
  // The picture area: the 640 x 480 rows at the bottom of the client area.
  TestPicture pic = testReadWindow(next, 0, 40, 640, 480);
  ASSERT_EQ(pic.width, 640);
  int wrong = 0;
  for (uint32_t p : pic.pixels) wrong += p != pixRGB(0, 255, 0);
  EXPECT_EQ(wrong, 0) << "of the picture in the new window";
  if (wrong) testSaveArtifact("destroyed_window_next_game", pic);
  h().api().RomClosed();
  testDestroyWindow(next);
}

const DestroyMode kModes[] = {{"unthreaded", "threaded = 0\n", false},
                              {"threaded", "threaded = 1\nasync = 0\n", false},
                              {"async", "threaded = 1\nasync = 1\n", true}};
INSTANTIATE_TEST_SUITE_P(Modes, DestroyedWindow, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<DestroyMode>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
