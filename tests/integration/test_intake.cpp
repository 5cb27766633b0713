// Command lists through the loaded plugin, with and without the worker thread: lists in
// RDRAM and DMEM, registers after a list, split commands, addresses past RDRAM, a list
// longer than the ring. No display: the screen cannot open and commands run anyway.
#include <gtest/gtest.h>

#include <string>

#include "pluginfixture.h"

using namespace rdpcmd;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

class Intake : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    runWithoutDisplay();
    ASSERT_TRUE(pluginLoaded()) << host().error();
    writeSettingsFile(std::string("threaded = ") + std::to_string(GetParam()) + "\n");
    memset(host().rdram(), 0, TestHost::kRdramSize);
    ASSERT_EQ(host().init(), 1);
    host().api().RomOpen();
  }
  void TearDown() override {
    host().api().RomClosed();
    // With the worker, the close is carried out at its next wake.
    host().api().UpdateScreen();
  }
  static TestHost& host() { return pluginHost(); }
};

TEST_P(Intake, RdramListRunsAndMovesTheRegisters) {
  TestHost& h = host();
  h.reg(REG_DPC_STATUS) = DPC_STATUS_FREEZE | 0x40;
  h.reg(REG_MI_INTR) = 0;
  int before = TestHost::interruptCount();
  uint32_t end = h.writeCommands(0x1000, {setFillColor(0x12345678), syncPipe(), syncFull()});
  h.runList(0x1000, end);
  EXPECT_EQ(TestHost::interruptCount(), before + 1);
  EXPECT_EQ(h.reg(REG_MI_INTR) & MI_INTR_DP, (uint32_t)MI_INTR_DP);
  EXPECT_EQ(h.reg(REG_DPC_CURRENT), end);
  EXPECT_EQ(h.reg(REG_DPC_START), end);
  EXPECT_EQ(h.reg(REG_DPC_STATUS), 0x40u) << "freeze cleared, the rest kept";
}

TEST_P(Intake, DmemListWrapsInsideFourKilobytes) {
  TestHost& h = host();
  int before = TestHost::interruptCount();
  // The full sync lies at DMEM 0x000 after a fill colour at 0xFF8.
  h.writeDmemCommands(0xFF8, {setFillColor(1), syncFull()});
  h.writeCommands(0xFF8, {setFillColor(1), setFillColor(2)});  // RDRAM must not be read
  h.runList(0xFF8, 0x1008, true);
  EXPECT_EQ(TestHost::interruptCount(), before + 1);
  EXPECT_EQ(h.reg(REG_DPC_START), 0x1008u);
  EXPECT_EQ(h.reg(REG_DPC_CURRENT), 0x1008u);
}

TEST_P(Intake, CommandsSplitAcrossListsRunOnceComplete) {
  TestHost& h = host();
  int before = TestHost::interruptCount();
  // A full sync cut after its first word.
  uint32_t end = h.writeCommands(0x2000, {syncFull()});
  h.runList(0x2000, 0x2004);
  EXPECT_EQ(TestHost::interruptCount(), before);
  EXPECT_EQ(h.reg(REG_DPC_START), 0x2004u);
  h.runList(0x2004, end);
  EXPECT_EQ(TestHost::interruptCount(), before + 1);
  // A shaded triangle cut in three, whose coefficient words look like full syncs.
  std::vector<uint64_t> tri(12, syncFull());
  tri[0] = cmd(0x0C000000, 0);
  tri.push_back(syncFull());
  end = h.writeCommands(0x3000, tri);
  h.runList(0x3000, 0x3014);
  h.runList(0x3014, 0x3050);
  EXPECT_EQ(TestHost::interruptCount(), before + 1);
  h.runList(0x3050, end);
  EXPECT_EQ(TestHost::interruptCount(), before + 2);
  EXPECT_EQ(h.reg(REG_DPC_START), end);
}

TEST_P(Intake, RegistersPastRdramWrapIntoIt) {
  TestHost& h = host();
  int before = TestHost::interruptCount();
  h.write32(0x7FFFF8, 0x37000000);
  h.write32(0x7FFFFC, 0x1);
  h.write32(0x000000, 0x29000000);
  h.write32(0x000004, 0);
  h.runList(0xFF7FFFF8, 0xFF800008);
  EXPECT_EQ(TestHost::interruptCount(), before + 1);
  EXPECT_EQ(h.reg(REG_DPC_START), 0xFF800008u);
}

TEST_P(Intake, ListLongerThanTheRingIsCutWithOneMessage) {
  TestHost& h = host();
  int before = TestHost::interruptCount();
  // RDRAM is zero: 4 GB of no-ops by the registers, the 8 MB read over and over.
  CaptureStderr();
  h.runList(0, 0xFFFFFFF8);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("does not fit the command ring"), std::string::npos) << err;
  EXPECT_EQ(h.reg(REG_DPC_CURRENT), 0xFFFFFFF8u);
  EXPECT_EQ(TestHost::interruptCount(), before);
  // The stream goes on, cut on a command boundary.
  h.run(0x5000, {setFillColor(3), syncFull()});
  EXPECT_EQ(TestHost::interruptCount(), before + 1);
  EXPECT_EQ(h.reg(REG_DPC_START), 0x5010u);
}

TEST_P(Intake, GarbageStreamNeverStopsTheNextList) {
  TestHost& h = host();
  uint32_t x = 0xC0FFEE11;
  for (uint32_t a = 0x100000; a < 0x140000; a += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    h.write32(a, x);
  }
  CaptureStderr();
  h.runList(0x100000, 0x140000);
  GetCapturedStderr();
  // A new game drops whatever incomplete command the garbage left.
  h.api().RomClosed();
  h.api().UpdateScreen();
  h.api().RomOpen();
  int before = TestHost::interruptCount();
  h.run(0x6000, {syncFull()});
  EXPECT_EQ(TestHost::interruptCount(), before + 1);
  EXPECT_EQ(h.reg(REG_DPC_START), 0x6008u);
}

INSTANTIATE_TEST_SUITE_P(Threading, Intake, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& p) {
                           return p.param ? std::string("Worker") : std::string("HostThread");
                         });

}  // namespace
