// The framebuffer calls from a host's helper thread while the emulation thread hands
// lists over, with the worker thread: each call waits for its own hand-over, so neither
// thread hangs, every list raises its interrupt, and what FBRead writes back afterwards is
// what the lists drew. Under a watchdog: a deadlock fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "e2e.h"
#include "timeoutguard.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kFb = 0x100000;
const int kRounds = 100;
const int kListsPerRound = 5;
const int kCallsPerRound = 10;
const int kGuardSeconds = 120;

using E2EHelperThread = E2EModesTest;

TEST_P(E2EHelperThread, FramebufferCallsFromASecondThreadNeverHangTheEmulation) {
  const uint16_t colors[] = {rgba5551(31, 0, 0, 1), rgba5551(0, 31, 0, 1), rgba5551(0, 0, 31, 1)};
  const PluginApi& api = host.api();
  int before = TestHost::interruptCount(), lists = 0, last = 0;
  runWithin(kGuardSeconds, "lists with framebuffer calls from a second thread", [&] {
    // Rounds that end with one thread's calls: a call whose hand-over was answered to the
    // other thread would wait with nobody left to wake it.
    for (int round = 0; round < kRounds; round++) {
      std::atomic<int> helperCalls{0};
      std::thread helper([&] {
        FrameBufferInfo info[6];
        for (int i = 0; i < kCallsPerRound; i++) {
          api.FBGetFrameBufferInfo(info);
          api.FBRead(kFb);
          api.FBWrite(kFb + 0x20000, 64);
          helperCalls++;
        }
      });
      // The lists go on until the helper's calls have come in between them.
      for (int i = 0; i < kListsPerRound || helperCalls.load() < kCallsPerRound / 2; i++) {
        std::vector<uint64_t> list = beginImage(kFb);
        list.push_back(setFillColor(fill16(colors[last = (lists + round) % 3])));
        list.push_back(fillBox(0, 0, kWidth - 1, kHeight - 1));
        list.push_back(syncFull());
        host.run(kListAddress, list);
        lists++;
      }
      helper.join();
    }
  });
  EXPECT_EQ(TestHost::interruptCount(), before + lists);
  TestPicture got;
  runWithin(kGuardSeconds, "the presenting list", [&] { got = plugin.present(kFb); });
  expectPicture(got, solid(pix5551(colors[last])),
                std::string("helper_thread_") + GetParam().name());
  if (!GetParam().async) {
    // The write-back of the last list's picture, byte for byte.
    runWithin(kGuardSeconds, "FBRead", [&] { api.FBRead(kFb); });
    int wrong = 0;
    for (int p = 0; p < kWidth * kHeight; p++)
      wrong += host.read16(kFb + 2 * (uint32_t)p) != colors[last];
    EXPECT_EQ(wrong, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, E2EHelperThread, ::testing::Values(kThreaded, Settings{1, 1, 1}),
                         modeName);

}  // namespace
