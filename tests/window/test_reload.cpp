// A host that unloads the plugin after each game (dlclose) and loads it again, hundreds of
// times: every cycle must give back what it took, the worker thread, the X connection and
// Mesa's threads with it, or the X server soon refuses new clients. Without async, half of
// the cycles unload with the screen still open (no RomClosed), which the unload must close
// itself. With async the host's thread does not wait for the worker: a host unloads after
// RomClosed, which returns once the worker has closed the screen (the unload runs under
// the dynamic loader's lock, which a worker still drawing may need).
#include <gtest/gtest.h>

#include <string>

#include "pluginfixture.h"
#include "procself.h"
#include "testhost.h"
#include "watchdog.h"
#include "xwindow.h"

namespace {

using namespace rdpcmd;

const int kCycles = 300;
// Cycles before counting starts: Mesa and the X libraries keep what they load once.
const int kWarmUp = 10;

struct ReloadMode {
  const char* name;
  const char* settings;
  bool unloadsOpen;  // every other cycle unloads without RomClosed
};

class Reload : public testing::TestWithParam<ReloadMode> {};

// One game per load: a screen opened in the host's window, a filled frame presented, the
// DP interrupt of its full sync; then the unload.
TEST_P(Reload, ThreadsAndDescriptorsStayFlat) {
  ASSERT_TRUE(testHaveDisplay()) << "no X display";
  testWatchdog(500);
  writeSettingsFile(GetParam().settings);
  unsigned long win = testCreateWindow(640, 520);
  ASSERT_NE(win, 0u);
  int threads = 0, fds = 0;
  for (int cycle = 0; cycle < kCycles; cycle++) {
    SCOPED_TRACE(cycle);
    if (cycle == kWarmUp) {
      threads = testCountEntries("/proc/self/task");
      fds = testCountEntries("/proc/self/fd");
    }
    {
      TestHost host;
      ASSERT_TRUE(host.load()) << host.error();
      host.info().hWnd = (HWND)win;
      ASSERT_EQ(host.init(), 1);
      host.api().RomOpen();
      int before = TestHost::interruptCount();
      host.setVi(0x200000);
      host.run(0x300000, {setColorImage(0, 2, 320, 0x100000), setScissor(0, 0, 320 << 2, 240 << 2),
                          setOtherModes(OM_CYCLE_FILL, 0), setFillColor(0xF801F801),
                          fillRect(0, 0, 319 << 2, 239 << 2), syncFull()});
      ASSERT_EQ(TestHost::interruptCount(), before + 1);
      host.setVi(0x100000);
      host.api().UpdateScreen();
      if (!GetParam().unloadsOpen || (cycle & 1)) host.api().RomClosed();
    }
    ASSERT_FALSE(testLibraryMapped("libbrindor.so")) << "dlclose left the library loaded";
  }
  EXPECT_EQ(testCountEntries("/proc/self/task"), threads);
  EXPECT_EQ(testCountEntries("/proc/self/fd"), fds);
  testWatchdog(0);
  testDestroyWindow(win);
}

const ReloadMode kModes[] = {{"unthreaded", "threaded = 0\n", true},
                             {"threaded", "threaded = 1\nasync = 0\n", true},
                             {"async", "threaded = 1\nasync = 1\n", false}};
INSTANTIATE_TEST_SUITE_P(Modes, Reload, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<ReloadMode>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
