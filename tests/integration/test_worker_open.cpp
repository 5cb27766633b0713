// Lists stored by the host's thread before the worker opens the screen (the first list
// of a game, the first after a switch of display mode) are run, not dropped by the open.
// Runs with whatever display there is: with an X server the screen really opens, without
// one the open fails and commands run all the same.
#include <gtest/gtest.h>

#include "pluginfixture.h"

using namespace rdpcmd;

namespace {

void firstListsOfAGame(const char* settings) {
  TestHost& h = pluginHost();
  writeSettingsFile(settings);
  ASSERT_EQ(h.init(), 1);
  for (int game = 0; game < 3; game++) {
    SCOPED_TRACE(game);
    h.api().RomOpen();
    int before = TestHost::interruptCount();
    h.run(0x1000, {setFillColor(1), syncFull()});
    EXPECT_EQ(TestHost::interruptCount(), before + 1);
    // A switch to fullscreen and back: each is a close and an open on the worker.
    h.api().ChangeWindow();
    h.run(0x2000, {syncFull()});
    EXPECT_EQ(TestHost::interruptCount(), before + 2);
    h.api().ChangeWindow();
    h.run(0x3000, {setBlendColor(2), syncFull()});
    EXPECT_EQ(TestHost::interruptCount(), before + 3);
    // The host's thread moves the start register when it stores the list.
    EXPECT_EQ(h.reg(REG_DPC_START), 0x3010u);
    h.api().RomClosed();
    h.api().UpdateScreen();
  }
}

TEST(WorkerOpen, FirstListsAreKeptWithoutAsync) {
  ASSERT_TRUE(pluginLoaded()) << pluginHost().error();
  firstListsOfAGame("threaded = 1\nasync = 0\n");
}

TEST(WorkerOpen, FirstListsAreKeptWithAsync) {
  ASSERT_TRUE(pluginLoaded()) << pluginHost().error();
  firstListsOfAGame("threaded = 1\nasync = 1\n");
}

}  // namespace
