// The worker thread through the loaded plugin: where commands run and interrupts are
// raised, when ProcessRDPList returns with and without async, and the screen requests.
// Synchronised only through the plugin's own calls; no display.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "pluginfixture.h"

using namespace rdpcmd;

namespace {

class Worker : public testing::Test {
 protected:
  void start(const char* settings) {
    runWithoutDisplay();
    ASSERT_TRUE(pluginLoaded()) << h().error();
    writeSettingsFile(settings);
    ASSERT_EQ(h().init(), 1);
    h().api().RomOpen();
  }
  void TearDown() override {
    // Threaded, RomClosed returns once the worker has closed the screen, so the next
    // game's routing is taken from a closed screen.
    h().api().RomClosed();
    h().api().UpdateScreen();
  }
  static TestHost& h() { return pluginHost(); }
  static unsigned long self() { return (unsigned long)pthread_self(); }
  // Runs the list and returns how many interrupts it raised before ProcessRDPList returned.
  static int run(uint32_t address, const std::vector<uint64_t>& words) {
    int before = TestHost::interruptCount();
    h().run(address, words);
    return TestHost::interruptCount() - before;
  }
};

TEST_F(Worker, WithoutAsyncTheListRunsOnTheWorkerBeforeProcessRDPListReturns) {
  start("threaded = 1\nasync = 0\n");
  for (int i = 0; i < 20; i++) {
    SCOPED_TRACE(i);
    h().reg(REG_DPC_STATUS) = DPC_STATUS_FREEZE;
    h().reg(REG_MI_INTR) = 0;
    uint32_t address = 0x1000 + 0x100 * (uint32_t)i;
    EXPECT_EQ(run(address, {setFillColor((uint32_t)i), syncFull(), syncFull()}), 2);
    EXPECT_NE(TestHost::lastInterruptThread(), self()) << "raised on the worker";
    EXPECT_EQ(h().reg(REG_MI_INTR), (uint32_t)MI_INTR_DP);
    EXPECT_EQ(h().reg(REG_DPC_START), address + 24);
    EXPECT_EQ(h().reg(REG_DPC_STATUS), 0u);
  }
}

TEST_F(Worker, RomClosedThenUpdateScreenClosesAndRunsNothing) {
  start("threaded = 1\n");
  EXPECT_EQ(run(0x1000, {syncFull()}), 1);
  h().api().RomClosed();
  h().api().UpdateScreen();
  // Closed: the list is taken but not run, the start register keeps its value.
  EXPECT_EQ(run(0x2000, {setFillColor(5), syncFull()}), 0);
  EXPECT_EQ(h().reg(REG_DPC_START), 0x2000u);
  EXPECT_EQ(h().reg(REG_DPC_CURRENT), 0x2010u);
  h().api().RomOpen();
  // What was taken while closed never runs; the new game's first list does.
  h().api().UpdateScreen();
  EXPECT_EQ(run(0x3000, {syncFull()}), 1);
  EXPECT_EQ(h().reg(REG_DPC_START), 0x3008u);
}

TEST_F(Worker, RomClosedThenRomOpenKeepsRunning) {
  start("threaded = 1\n");
  h().api().RomClosed();
  h().api().RomOpen();
  EXPECT_EQ(run(0x1000, {syncFull()}), 1);
  EXPECT_EQ(h().reg(REG_DPC_START), 0x1008u);
}

TEST_F(Worker, WithAsyncOnlyListsWithAFullSyncWaitAndTheHostRaisesTheInterrupt) {
  start("threaded = 1\nasync = 1\n");
  for (int i = 0; i < 20; i++) {
    SCOPED_TRACE(i);
    uint32_t address = 0x10000 + 0x1000 * (uint32_t)i;
    // No full sync: returns, whether or not the worker ran it yet.
    EXPECT_EQ(run(address, {setFillColor(1), setBlendColor(2)}), 0);
    h().reg(REG_MI_INTR) = 0;
    EXPECT_EQ(run(address + 0x100, {setFillColor(3), syncFull()}), 1);
    EXPECT_EQ(TestHost::lastInterruptThread(), self());
    EXPECT_EQ(h().reg(REG_MI_INTR), (uint32_t)MI_INTR_DP);
    // Two in one list: both waited for, nothing left over for the next list.
    EXPECT_EQ(run(address + 0x200, {syncFull(), setFillColor(4), syncFull()}), 2);
    EXPECT_EQ(run(address + 0x300, {syncFull()}), 1);
    // The host's thread moves the start register when it stores the list.
    EXPECT_EQ(h().reg(REG_DPC_START), address + 0x308);
  }
}

TEST_F(Worker, WithAsyncAFullSyncCutInHalfIsWaitedForByTheListThatCompletesIt) {
  start("threaded = 1\nasync = 1\n");
  uint32_t end = h().writeCommands(0x4000, {syncFull()});
  int before = TestHost::interruptCount();
  h().runList(0x4000, 0x4004);
  EXPECT_EQ(TestHost::interruptCount(), before) << "returns without waiting";
  h().runList(0x4004, end);
  EXPECT_EQ(TestHost::interruptCount(), before + 1);
  EXPECT_EQ(TestHost::lastInterruptThread(), self());
}

TEST_F(Worker, WithAsyncAFullSyncWhileClosedDoesNotHangTheHost) {
  start("threaded = 1\nasync = 1\n");
  h().api().RomClosed();
  // The worker drops the list, but still tells the host its sync is over.
  EXPECT_EQ(run(0x5000, {syncFull()}), 1);
  h().api().RomOpen();
  EXPECT_EQ(run(0x6000, {setFillColor(1), syncFull()}), 1);
  EXPECT_EQ(h().reg(REG_DPC_START), 0x6010u);
}

TEST_F(Worker, ThreadedOffRunsOnTheHostsThread) {
  start("threaded = 0\nasync = 1\n");
  h().reg(REG_MI_INTR) = 0;
  EXPECT_EQ(run(0x1000, {syncFull()}), 1);
  EXPECT_EQ(TestHost::lastInterruptThread(), self());
  EXPECT_EQ(h().reg(REG_MI_INTR), (uint32_t)MI_INTR_DP);
  EXPECT_EQ(h().reg(REG_DPC_START), 0x1008u);
}

TEST_F(Worker, RoutingFollowsTheFileAtTheNextGame) {
  // Each game starts with the routing the file gives, back and forth. async keeps the
  // last value read, so every file says it.
  const struct {
    const char* settings;
    bool onWorker;
  } games[] = {{"threaded = 1\nasync = 0\n", true},
               {"threaded = 0\nasync = 0\n", false},
               {"threaded = 1\nasync = 0\n", true},
               {"threaded = 1\nasync = 1\n", false},
               {"threaded = 0\nasync = 0\n", false}};
  for (const auto& g : games) {
    SCOPED_TRACE(g.settings);
    start(g.settings);
    EXPECT_EQ(run(0x1000, {syncFull()}), 1);
    EXPECT_EQ(TestHost::lastInterruptThread() != self(), g.onWorker);
    TearDown();
  }
}

}  // namespace
