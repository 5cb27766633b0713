// The worker of the linked core (white-box): after an async list with a full sync
// returns, every command before that sync has run, also when earlier lists held more
// than one full sync. No display.
#include <gtest/gtest.h>

#include <vector>

#include "corehost.h"
#include "pluginfixture.h"
#include "rdp/rdp.h"

using namespace rdpcmd;

TEST(WorkerCore, AsyncWaitsAreNeverSatisfiedByAnEarlierListsSync) {
  runWithoutDisplay();
  writeSettingsFile("threaded = 1\nasync = 1\n");
  static TestHost* host = new TestHost;  // the core's worker outlives the test
  host->bind(coreApi());
  ASSERT_EQ(host->init(), 1);
  host->api().RomOpen();
  ASSERT_EQ(rdpThreaded, 1);
  // A long run of commands before the sync gives an early return every chance to show.
  std::vector<uint64_t> longList(60000, setFillColor(0xBAD));
  for (uint32_t round = 1; round <= 8; round++) {
    SCOPED_TRACE(round);
    int before = TestHost::interruptCount();
    host->run(0x1000, {syncFull(), syncFull(), syncFull()});
    EXPECT_EQ(TestHost::interruptCount(), before + 3);
    longList.back() = setFillColor(round);
    longList.push_back(syncFull());
    host->run(0x100000, longList);
    longList.pop_back();
    EXPECT_EQ(TestHost::interruptCount(), before + 4);
    EXPECT_EQ(rdpState.fillColor, round);
  }
  host->api().RomClosed();
  host->api().UpdateScreen();
}
