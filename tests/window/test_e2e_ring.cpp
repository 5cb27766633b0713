// Lists longer than the command ring, end to end in every threading mode: a 4 MB list (one
// word more than the ring holds) and then a small list, each ending with a full sync. The
// host's thread waits for room instead of dropping the rest of a list, so each list
// raises its one DP interrupt and draws all it holds, the boxes at the end of the long
// list included. Each list runs under a watchdog: a lost sync fails the test instead of
// hanging it.
#include <gtest/gtest.h>

#include "e2e.h"
#include "timeoutguard.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kFb = 0x100000;
const uint32_t kLongList = 0x200000;
const uint32_t kLongListBytes = 4u << 20;
const int kGuardSeconds = 120;

using E2ERing = E2EModesTest;

TEST_P(E2ERing, AListLongerThanTheRingIsTakenWholeAndEachListRaisesItsInterrupt) {
  const uint16_t red = rgba5551(31, 0, 0, 1), green = rgba5551(0, 31, 0, 1);
  const uint16_t blue = rgba5551(0, 0, 31, 1);
  std::vector<uint64_t> head = beginImage(kFb);
  head.push_back(setFillColor(fill16(red)));
  head.push_back(fillBox(0, 0, kWidth - 1, kHeight - 1));
  const std::vector<uint64_t> tail = {setFillColor(fill16(green)), fillBox(20, 20, 99, 79),
                                      syncFull()};
  std::vector<uint64_t> list = head;
  size_t commands = kLongListBytes / 8;
  while (list.size() + tail.size() < commands) list.push_back(syncPipe());
  append(list, tail);
  ASSERT_EQ(list.size() * 8, (size_t)kLongListBytes);

  host.setVi(kIdleOrigin);
  int before = TestHost::interruptCount();
  runWithin(kGuardSeconds, "the 4 MB list", [&] { host.run(kLongList, list); });
  EXPECT_EQ(TestHost::interruptCount(), before + 1) << "the long list's full sync";
  EXPECT_EQ(host.reg(REG_DPC_START), kLongList + kLongListBytes);

  before = TestHost::interruptCount();
  runWithin(kGuardSeconds, "the small list after it", [&] {
    host.run(kListAddress, {setFillColor(fill16(blue)), fillBox(200, 100, 259, 159), syncFull()});
  });
  EXPECT_EQ(TestHost::interruptCount(), before + 1) << "the small list's full sync";

  TestPicture want = solid(pix5551(red));
  paintBox(want, 20, 20, 100, 80, pix5551(green));
  paintBox(want, 200, 100, 260, 160, pix5551(blue));
  TestPicture got;
  runWithin(kGuardSeconds, "the presenting list", [&] { got = plugin.present(kFb); });
  expectPicture(got, want, std::string("ring_") + GetParam().name());
}

INSTANTIATE_TEST_SUITE_P(Modes, E2ERing,
                         ::testing::Values(kUnthreaded, kThreaded, Settings{1, 1, 1}), modeName);

}  // namespace
