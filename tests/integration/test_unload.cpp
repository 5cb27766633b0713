// A host may unload the plugin (dlclose) once a game is over, and load it again. The worker
// thread must be gone by then: code of an unloaded library running on any thread ends the
// host.
#include <gtest/gtest.h>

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

}  // namespace
