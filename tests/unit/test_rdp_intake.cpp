// Taking command words from RDRAM and DMEM into the ring, and cutting the ring into
// commands: register updates, wraps, split commands, full-sync counting, a full ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "rdpcore.h"

using namespace rdpcmd;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(RdpIntake, EmptyOrBackwardListsStoreNothing) {
  const struct {
    uint32_t current, end;
  } cases[] = {{0x100, 0x100}, {0x200, 0x100}, {0xFFFFFFF0, 0x10}};
  for (const auto& c : cases) {
    RdpCore core;
    core.regs[REG_DPC_CURRENT] = c.current;
    core.regs[REG_DPC_END] = c.end;
    EXPECT_EQ(RdpCore::storeList(), 0);
    EXPECT_EQ(rdp_cmd_ptr, 0u);
    EXPECT_EQ(core.regs[REG_DPC_CURRENT], c.current);
    EXPECT_EQ(core.regs[REG_DPC_END], c.end);
  }
}

TEST(RdpIntake, EndOfListRegistersAndPartialWords) {
  RdpCore core;
  core.regs[REG_DPC_STATUS] = DPC_STATUS_FREEZE | 0x100;
  core.writeCommands(0x3000, {setFillColor(0xAABBCCDD), setBlendColor(0x01020304)});
  // 6 bytes: two words taken, DPC_CURRENT advanced by 6.
  core.runList(0x3000, 0x3006);
  EXPECT_EQ(rdp_cmd_ptr, 2u);
  EXPECT_EQ(core.regs[REG_DPC_CURRENT], 0x3006u);
  EXPECT_EQ(core.regs[REG_DPC_START], 0x3006u);
  EXPECT_EQ(core.regs[REG_DPC_STATUS], 0x100u) << "only the freeze bit is cleared";
  EXPECT_EQ(rdpState.fillColor, 0xAABBCCDDu);
}

TEST(RdpIntake, DmemListsWrapInsideFourKilobytes) {
  RdpCore core;
  // A full sync at 0xFFC..0x003 and a fill colour at 0x004: the second word comes from 0.
  uint32_t words[] = {0x29000000, 0, 0x37000000, 0x0BADF00D};
  memcpy(&core.dmem[0xFFC], &words[0], 4);
  memcpy(&core.dmem[0x000], &words[1], 4);
  memcpy(&core.dmem[0x004], &words[2], 4);
  memcpy(&core.dmem[0x008], &words[3], 4);
  core.write32(0xFFC, 0x37000000);  // the same offsets in RDRAM must not be read
  core.runList(0xFFC, 0x100C, true);
  EXPECT_EQ(RdpCore::interrupts(), 1);
  EXPECT_EQ(rdpState.fillColor, 0x0BADF00Du);
  EXPECT_EQ(core.regs[REG_DPC_START], 0x100Cu);
}

TEST(RdpIntake, RdramAddressesWrapInsideEightMegabytes) {
  RdpCore core;
  // Registers far past RDRAM: the list is read modulo 8 MB, across its end.
  core.write32(0x7FFFF8, 0x37000000);
  core.write32(0x7FFFFC, 0x12345678);
  core.write32(0x000000, 0x29000000);
  core.write32(0x000004, 0);
  core.runList(0xFF7FFFF8, 0xFF800008);
  EXPECT_EQ(rdpState.fillColor, 0x12345678u);
  EXPECT_EQ(RdpCore::interrupts(), 1);
  EXPECT_EQ(core.regs[REG_DPC_START], 0xFF800008u);
}

TEST(RdpIntake, HostWithoutDmemStillHasItsRdramListsTaken) {
  RdpCore core;
  gfx.DMEM = nullptr;
  core.run(0x2000, {setFillColor(0x0000F00D), syncFull()});
  EXPECT_EQ(rdpState.fillColor, 0x0000F00Du);
  EXPECT_EQ(RdpCore::interrupts(), 1);
  // A list said to be in DMEM is not there: nothing is taken.
  core.writeCommands(0x3000, {setFillColor(0x0BAD0BAD)});
  core.runList(0x3000, 0x3008, true);
  EXPECT_EQ(rdpState.fillColor, 0x0000F00Du);
}

TEST(RdpIntake, CommandSplitAcrossListsRunsOnceComplete) {
  RdpCore core;
  std::vector<uint64_t> list;
  texRect(list, 0, 0, 0, 40, 40, 0, 0, 1 << 10, 1 << 10);
  list.push_back(setFillColor(0x1111));
  list.push_back(syncFull());
  uint32_t end = core.writeCommands(0x8000, list);
  // First list: the first 12 bytes of the texture rectangle.
  core.runList(0x8000, 0x800C);
  EXPECT_EQ(rdp_cmd_cur, 0u) << "an incomplete command waits";
  EXPECT_EQ(rdp_cmd_ptr, 3u);
  EXPECT_EQ(core.regs[REG_DPC_START], 0x800Cu);
  core.runList(0x800C, end);
  EXPECT_EQ(rdp_cmd_cur, rdp_cmd_ptr);
  EXPECT_EQ(rdp_cmd_ptr, 8u);
  EXPECT_EQ(rdpState.fillColor, 0x1111u);
  EXPECT_EQ(RdpCore::interrupts(), 1);
}

TEST(RdpIntake, CommandAtTheLastSlotRunsThroughTheTail) {
  const struct { uint32_t slot; } cases[] = {{0xFFFFF}, {0xFFFFE}, {0xFFFFD}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    RdpCore core;
    rdp_cmd_ptr = rdp_cmd_cur = c.slot;
    std::vector<uint64_t> list;
    // A texture rectangle straddling the end, then a fill colour whose w1 tells the
    // framing went on right.
    texRect(list, 0, 0, 0, 40, 40, 0, 0, 1 << 10, 1 << 10);
    list.push_back(setFillColor(0xC0FFEE));
    list.push_back(setBlendColor(0x77));
    core.run(0x400, list);
    EXPECT_EQ(rdpState.fillColor, 0xC0FFEEu);
    EXPECT_EQ(rdpState.blendColor, 0x77u);
    EXPECT_EQ(rdp_cmd_cur, (c.slot + 8) & RDP_CMD_RING_MASK);
    EXPECT_EQ(rdp_cmd_ptr, rdp_cmd_cur);
  }
  // A two-word command at 0xFFFFF takes its w1 from slot 0.
  RdpCore core;
  rdp_cmd_ptr = rdp_cmd_cur = 0xFFFFF;
  core.run(0x400, {setEnvColor(0xABCDEF01)});
  EXPECT_EQ(rdpState.envColor, 0xABCDEF01u);
  EXPECT_EQ(rdp_cmd_cur, 1u);
  EXPECT_EQ(rdp_cmd_data[0], 0xABCDEF01u);
}

TEST(RdpIntake, AsyncCountsOnlyFullSyncsThatStartACommand) {
  // A texture triangle whose later words carry 0x29 in bits 29..24.
  std::vector<uint64_t> tri(12, cmd(0x29000000, 0x29000000));
  tri[0] = cmd(0x0A000000, 0);
  std::vector<uint64_t> two = {syncFull(), setFillColor(1), syncFull()};
  std::vector<uint64_t> one = {setFillColor(1), syncFull()};
  const struct {
    const char* name;
    int threaded, async;
    const std::vector<uint64_t>* list;
    int expected;
  } cases[] = {
      {"one full sync", 1, 1, &one, 1},
      {"two full syncs", 1, 1, &two, 2},
      {"0x29 only in later words", 1, 1, &tri, 0},
      {"without async", 1, 0, &one, 0},
      {"async without a worker", 0, 1, &one, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RdpCore core;
    rdpThreaded = c.threaded;
    rglSettings.async = c.async;
    uint32_t end = core.writeCommands(0x100, *c.list);
    core.setList(0x100, end);
    EXPECT_EQ(RdpCore::storeList(), c.expected);
    EXPECT_EQ(rdp_cmd_left, 0u);
    EXPECT_EQ(rdp_cmd_ptr, (end - 0x100) / 4);
  }
  rglSettings.async = 0;
}

TEST(RdpIntake, AsyncCountingFollowsCommandsAcrossLists) {
  RdpCore core;
  rdpThreaded = 1;
  rglSettings.async = 1;
  // A triangle of 176 bytes cut after 16 bytes: the next list's words, one of which looks
  // like a full sync, are its continuation.
  std::vector<uint64_t> tri(22, syncFull());
  tri[0] = cmd(0x0F000000, 0);
  uint32_t end = core.writeCommands(0x100, tri);
  core.setList(0x100, 0x110);
  EXPECT_EQ(RdpCore::storeList(), 0);
  EXPECT_EQ(rdp_cmd_left, 40u);
  core.setList(0x110, end);
  EXPECT_EQ(RdpCore::storeList(), 0);
  EXPECT_EQ(rdp_cmd_left, 0u);
  // A full sync cut in half counts with the list that completes it.
  end = core.writeCommands(0x1000, {syncFull()});
  core.setList(0x1000, 0x1004);
  EXPECT_EQ(RdpCore::storeList(), 0);
  core.setList(0x1004, end);
  EXPECT_EQ(RdpCore::storeList(), 1);
  rglSettings.async = 0;
}

TEST(RdpIntake, FullSyncMarkedForTheHostStillRaisesWithoutAWorker) {
  // async on, no worker in this process: the sync must not wait for a semaphore.
  RdpCore core;
  rdpThreaded = 1;
  rglSettings.async = 1;
  uint32_t end = core.writeCommands(0, {syncFull()});
  core.setList(0, end);
  ASSERT_EQ(RdpCore::storeList(), 1);
  rdpThreaded = 0;
  rglSettings.async = 0;
  rglRunCommands(0);
  EXPECT_EQ(RdpCore::interrupts(), 1);
  EXPECT_EQ(core.regs[REG_MI_INTR] & MI_INTR_DP, (uint32_t)MI_INTR_DP);
}

TEST(RdpIntake, ClosedScreenRunsNothingAndDropsWhatItTook) {
  RdpCore core;
  rglStatus = rglNextStatus = RGL_STATUS_CLOSED;
  core.regs[REG_DPC_STATUS] = DPC_STATUS_FREEZE;
  uint32_t end = core.writeCommands(0x200, {setFillColor(0xBAD), syncFull()});
  core.runList(0x200, end);
  EXPECT_EQ(RdpCore::interrupts(), 0);
  EXPECT_EQ(rdpState.fillColor, 0u);
  EXPECT_EQ(core.regs[REG_DPC_START], 0x200u);
  EXPECT_EQ(core.regs[REG_DPC_STATUS], (uint32_t)DPC_STATUS_FREEZE);
  EXPECT_EQ(core.regs[REG_DPC_CURRENT], end);
  // Opened again: the dropped words do not run, new ones do.
  rglStatus = rglNextStatus = RGL_STATUS_WINDOWED;
  end = core.writeCommands(0x300, {setBlendColor(0x600D)});
  core.runList(0x300, end);
  EXPECT_EQ(rdpState.fillColor, 0u);
  EXPECT_EQ(rdpState.blendColor, 0x600Du);
  EXPECT_EQ(RdpCore::interrupts(), 0);
}

TEST(RdpIntake, RestartDropsTheEarlierGamesPendingWords) {
  RdpCore core;
  // Half a triangle left by the previous game.
  std::vector<uint64_t> tri(22, setFillColor(0xBAD));
  tri[0] = cmd(0x0F000000, 0);
  core.writeCommands(0x100, tri);
  core.runList(0x100, 0x140);
  ASSERT_EQ(rdp_cmd_cur, 0u);
  rdpRestartCommands();
  // rdp_init keeps pending words; the restart mark is what drops them.
  core.run(0x1000, {setFillColor(0x600D), syncFull()});
  EXPECT_EQ(rdpState.fillColor, 0x600Du);
  EXPECT_EQ(RdpCore::interrupts(), 1);
  EXPECT_EQ(rdp_cmd_cur, rdp_cmd_ptr);
}

TEST(RdpIntake, ListLongerThanTheRingKeepsPendingWordsAndCommandBoundaries) {
  RdpCore core;
  // An incomplete triangle is pending at slot 0; its words must survive.
  std::vector<uint64_t> tri(22, setFillColor(0x5EED));
  tri[0] = cmd(0x0F000000, 0);
  core.writeCommands(0x100, tri);
  core.runList(0x100, 0x110);
  ASSERT_EQ(rdp_cmd_ptr, 4u);
  uint32_t first = rdp_cmd_data[0];
  // The rest of the triangle, then 4 GB of what the registers say: RDRAM is zero, so
  // no-ops, wrapping through the 8 MB again and again.
  CaptureStderr();
  core.regs[REG_DPC_START] = core.regs[REG_DPC_CURRENT] = 0x110;
  core.regs[REG_DPC_END] = 0xFFFFFFF8;
  rglRunCommands(0);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("does not fit the command ring"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line per list";
  EXPECT_EQ(core.regs[REG_DPC_CURRENT], 0xFFFFFFF8u);
  EXPECT_EQ(rdp_cmd_data[0], first);
  EXPECT_EQ(rdp_cmd_cur, rdp_cmd_ptr) << "only whole commands were stored";
  EXPECT_EQ(rdp_cmd_left, 0u);
  // The stream goes on with the next list.
  core.run(0x2000, {setBlendColor(0xF00D), syncFull()});
  EXPECT_EQ(rdpState.blendColor, 0xF00Du);
  EXPECT_EQ(RdpCore::interrupts(), 1);
}

TEST(RdpIntake, GarbageStreamRunsWithoutHarm) {
  RdpCore core;
  uint32_t x = 0x12345678;
  for (uint32_t a = 0x10000; a < 0x30000; a += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    core.write32(a, x);
  }
  CaptureStderr();
  core.runList(0x10000, 0x30000);
  core.run(0x40000, {syncFull()});
  GetCapturedStderr();
  EXPECT_EQ(core.regs[REG_DPC_START], 0x40008u);
  EXPECT_EQ(core.regs[REG_DPC_CURRENT], 0x40008u);
  // At most one incomplete command is left waiting for more words.
  EXPECT_LT((rdp_cmd_ptr - rdp_cmd_cur) & RDP_CMD_RING_MASK, (uint32_t)RDP_MAX_COMMAND_BYTES / 4);
  EXPECT_LE(nbTmemAreas, RDP_MAX_TMEM_AREAS);
}

TEST(RdpIntake, RestartNeverTakesTheReaderBack) {
  // With async the worker may already have run the new game's first command when it
  // sees the mark; that command must not run twice.
  RdpCore core;
  rdp_cmd_ptr = rdp_cmd_cur = 10;
  rdpRestartCommands();
  rdpThreaded = 1;  // the words are stored here, run below as the worker would
  uint32_t end = core.writeCommands(0x100, {setFillColor(0xAAA), setBlendColor(0xBBB)});
  core.setList(0x100, end);
  ASSERT_EQ(RdpCore::storeList(), 0);
  rdp_cmd_cur = 12;  // the fill colour has run
  rglRunCommands(0);
  EXPECT_EQ(rdpState.fillColor, 0u);
  EXPECT_EQ(rdpState.blendColor, 0xBBBu);
  EXPECT_EQ(rdp_cmd_cur, 14u);
}
