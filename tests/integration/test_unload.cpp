// A host may unload the plugin (dlclose) once a game is over, and load it again. The worker
// thread must be gone by then: code of an unloaded library running on any thread ends the
// host.
#include <gtest/gtest.h>

#include "pluginfixture.h"
#include "procself.h"
#include "testhost.h"

namespace {

using namespace rdpcmd;

TEST(Unload, LoadRunUnloadManyTimes) {
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE(round);
    TestHost host;
    ASSERT_TRUE(host.load()) << host.error();
    ASSERT_EQ(host.init(), 1);
    host.api().RomOpen();
    int before = TestHost::interruptCount();
    host.run(0x100000, {setColorImage(0, 2, 320, 0x200000), setScissor(0, 0, 320 << 2, 240 << 2),
                        setOtherModes(OM_CYCLE_FILL, 0), setFillColor(0xF801F801),
                        fillRect(0, 0, 319 << 2, 239 << 2), syncFull()});
    EXPECT_EQ(TestHost::interruptCount(), before + 1);
    host.api().RomClosed();
    // Every other round the worker is left with the close still to do.
    if (round & 1) host.api().UpdateScreen();
  }
}

// CloseDLL, the host's last call, stops everything the plugin runs before the host unloads
// it, even straight after a list with the screen still open and no RomClosed: the worker
// may then still be drawing, and the unload itself runs under the dynamic loader's lock,
// which that drawing may need. The threads the plugin started (the worker, Mesa's) are gone
// when CloseDLL returns; a game started again afterwards runs; the library unloads.
TEST(Unload, CloseDllStopsEverythingRightAfterAList) {
  const char* modes[] = {"threaded = 1\nasync = 0\n", "threaded = 1\nasync = 1\n",
                         "threaded = 0\n"};
  for (const char* settings : modes) {
    SCOPED_TRACE(settings);
    writeSettingsFile(settings);
    for (int round = 0; round < 20; round++) {
      SCOPED_TRACE(round);
      int before = testCountEntries("/proc/self/task");
      {
        TestHost host;
        ASSERT_TRUE(host.load()) << host.error();
        for (int game = 0; game < 2; game++) {
          ASSERT_EQ(host.init(), 1);
          host.api().RomOpen();
          int raised = TestHost::interruptCount();
          host.run(0x100000,
                   {setColorImage(0, 2, 320, 0x200000), setScissor(0, 0, 320 << 2, 240 << 2),
                    setOtherModes(OM_CYCLE_FILL, 0), setFillColor(0xF801F801 + game),
                    fillRect(0, 0, 319 << 2, 239 << 2), syncFull()});
          EXPECT_EQ(TestHost::interruptCount(), raised + 1);
          host.api().CloseDLL();
          EXPECT_EQ(testCountEntries("/proc/self/task"), before)
              << "threads still running after CloseDLL, game " << game;
        }
      }
      EXPECT_FALSE(testLibraryMapped("libbrindor.so")) << "dlclose left the library loaded";
    }
  }
}

}  // namespace
