// Entry points through the loaded plugin: InitiateGFX with missing and broken settings
// files, a second host record, the exports that do nothing, and the framebuffer calls
// with fb_info off. No display.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pluginfixture.h"
#include "rdp/rdp.h"

using namespace rdpcmd;

namespace {

// Drives one shared plugin instance, reached through h(), with awkward settings files and calls,
// then checks the interrupt count, the registers and RDRAM for what changed. A case writes its
// settings file first, because InitiateGFX reads it, then calls RomOpen and runs a list ending in
// a full sync, whose interrupt shows that the plugin still works. Cases end with RomClosed and
// UpdateScreen, so the next one starts from a closed game. The instance outlives each test, so a
// test that points the plugin at another record has to point it back.
class Entry : public testing::Test {
 protected:
  void SetUp() override {
    runWithoutDisplay();
    ASSERT_TRUE(pluginLoaded()) << h().error();
  }
  // Also runs after tests that have already closed the game or called CloseDLL, so both calls must
  // be harmless when repeated.
  void TearDown() override {
    h().api().RomClosed();
    h().api().UpdateScreen();
  }
  static TestHost& h() { return pluginHost(); }
};

// Order-sensitive hash in wrapping 64-bit arithmetic. The multiplier is odd, so each step is
// reversible and a change to a single byte always changes the result.
uint64_t checksum(const uint8_t* p, size_t n) {
  uint64_t s = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) s = (s ^ p[i]) * 1099511628211ull;
  return s;
}

TEST_F(Entry, InitiateGFXReturnsOneWhateverTheSettingsFile) {
  std::string garbage;
  // 7919 is odd, so any 256 consecutive values of i give every byte value once, including NUL and
  // newline.
  for (int i = 0; i < 3000; i++) garbage.push_back((char)((i * 7919) & 0xFF));
  const struct {
    const char* name;
    std::string file;  // empty name: no file
  } files[] = {{"missing", ""},
               {"binary", garbage},
               {"long lines", std::string(5000, '[') + "\n" + std::string(9000, '=') + "\n"},
               {"broken lines", "threaded\n= 1\n[\n]\nres_x = = 3\n"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    // An empty string stands for no file at all; the file left by an earlier case has to be
    // removed for that.
    if (f.file.empty())
      unlink("Plugin/brindor.conf");
    else
      writeSettingsFile(f.file);
    EXPECT_EQ(h().init(), 1);
    h().api().RomOpen();
    // The count runs on across hosts and tests, so only the difference from here means anything.
    int before = TestHost::interruptCount();
    h().run(0x1000, {syncFull()});
    EXPECT_EQ(TestHost::interruptCount(), before + 1);
    // One command is 8 bytes, so a list at 0x1000 leaves the start register at 0x1008.
    EXPECT_EQ(h().reg(REG_DPC_START), 0x1008u);
    h().api().RomClosed();
    h().api().UpdateScreen();
  }
}

TEST_F(Entry, ASecondInitiateGFXTakesTheNewRecord) {
  writeSettingsFile("threaded = 1\n");
  ASSERT_EQ(h().init(), 1);
  TestHost other;
  ASSERT_TRUE(other.load()) << other.error();
  ASSERT_EQ(other.init(), 1);
  other.api().RomOpen();
  // A marker no list here would leave: if the plugin still held the first record, the run below
  // would overwrite it with 0x2008.
  h().reg(REG_DPC_START) = 0x77;
  int before = TestHost::interruptCount();
  other.run(0x2000, {syncFull()});
  EXPECT_EQ(TestHost::interruptCount(), before + 1);
  EXPECT_EQ(other.reg(REG_DPC_START), 0x2008u);
  EXPECT_EQ(h().reg(REG_DPC_START), 0x77u) << "the first record is no longer used";
  other.api().RomClosed();
  other.api().UpdateScreen();
  // Back to the fixture's record for the tests after this one.
  ASSERT_EQ(h().init(), 1);
}

TEST_F(Entry, EmptyExportsTouchNothing) {
  writeSettingsFile("");
  ASSERT_EQ(h().init(), 1);
  h().api().RomOpen();
  // Gives each register its own nonzero value, such as 0x2003 for index 2, so a stray write or a
  // swap shows. It follows RomOpen so that nothing done there counts as a change.
  for (int i = 0; i < REG_COUNT; i++) h().reg((TestHostReg)i) = 0x1000u * (uint32_t)i + 3;
  for (uint32_t a = 0; a < 0x1000; a += 4) h().write32(a, a * 2654435761u);
  // Taken after the pattern is written and over the whole of RDRAM, not just the 4 KB filled
  // above.
  uint64_t rdram = checksum(h().rdram(), TestHost::kRdramSize);
  std::vector<uint32_t> regs;
  for (int i = 0; i < REG_COUNT; i++) regs.push_back(h().reg((TestHostReg)i));
  int before = TestHost::interruptCount();

  char text[64];
  memset(text, 0x5C, sizeof text);
  const PluginApi& a = h().api();
  a.CaptureScreen(text);
  a.DllAbout(nullptr);
  a.DllConfig(nullptr);
  a.DllTest(nullptr);
  a.DrawScreen();
  a.MoveScreen(12, 34);
  a.ProcessDList();
  // A made-up pointer that is only compared, never followed; ReadScreen must leave it and both
  // sizes as they are.
  void* dest = (void*)0x1234;
  long width = 777, height = 888;
  a.ReadScreen(&dest, &width, &height);
  a.ShowCFB();
  a.ViStatusChanged();
  a.ViWidthChanged();
  FrameBufferModifyEntry writes[2] = {{0x100, 5, 4}, {0x200, 6, 2}};
  a.FBWList(writes, 2);
  // The last call ends the screen and the worker; it touches neither RDRAM nor a register.
  a.CloseDLL();

  EXPECT_EQ(dest, (void*)0x1234);
  EXPECT_EQ(width, 777);
  EXPECT_EQ(height, 888);
  for (char c : text) EXPECT_EQ(c, 0x5C);
  EXPECT_EQ(checksum(h().rdram(), TestHost::kRdramSize), rdram);
  for (int i = 0; i < REG_COUNT; i++) EXPECT_EQ(h().reg((TestHostReg)i), regs[i]) << i;
  EXPECT_EQ(TestHost::interruptCount(), before);
}

TEST_F(Entry, FramebufferCallsWithFbInfoOffDoNothing) {
  for (const char* settings : {"fb_info = 0\nthreaded = 0\n", "fb_info = 0\nthreaded = 1\n",
                               "fb_info = 0\nthreaded = 1\nasync = 1\n"}) {
    SCOPED_TRACE(settings);
    writeSettingsFile(settings);
    ASSERT_EQ(h().init(), 1);
    h().api().RomOpen();
    // Draws into a colour image at 0x100000, the address FBRead and FBWrite are given below, so
    // they have a real target to ignore. Rectangle coordinates carry two fraction bits: 40 << 2 is
    // 160.
    h().run(0x1000, {setColorImage(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 320, 0x100000),
                     fillRect(0, 0, 40 << 2, 40 << 2), syncFull()});
    // Hashed after the list, so that only writes by the framebuffer calls can alter it.
    uint64_t rdram = checksum(h().rdram(), TestHost::kRdramSize);
    FrameBufferInfo info[RGL_FB_INFO_ENTRIES];
    memset(info, 0xA7, sizeof info);
    h().api().FBGetFrameBufferInfo(info);
    h().api().FBRead(0x100000);
    h().api().FBWrite(0x100000, 4);
    // Compares as uint8_t because 0xA7 is negative in a signed char. ASSERT stops at the first
    // changed byte instead of reporting every one.
    for (size_t i = 0; i < sizeof info; i++) ASSERT_EQ(((uint8_t*)info)[i], 0xA7) << i;
    EXPECT_EQ(checksum(h().rdram(), TestHost::kRdramSize), rdram);
    h().api().RomClosed();
    h().api().UpdateScreen();
  }
}

TEST_F(Entry, FramebufferCallsReturnInEveryMode) {
  // Whatever the renderer does with them, the calls come back and the plugin goes on.
  for (const char* settings : {"threaded = 0\n", "threaded = 1\n", "threaded = 1\nasync = 1\n"}) {
    SCOPED_TRACE(settings);
    writeSettingsFile(settings);
    ASSERT_EQ(h().init(), 1);
    h().api().RomOpen();
    h().run(0x1000, {setColorImage(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 320, 0x100000),
                     fillRect(0, 0, 40 << 2, 40 << 2), syncFull()});
    FrameBufferInfo info[RGL_FB_INFO_ENTRIES];
    h().api().FBGetFrameBufferInfo(info);
    h().api().FBRead(0xFF900000);
    // The two arguments add up to 0xFFFFFFFB in 32 bits, so a range check on their plain sum would
    // wrap.
    h().api().FBWrite(0xFFFFFFFC, 0xFFFFFFFF);
    int before = TestHost::interruptCount();
    h().run(0x2000, {syncFull()});
    EXPECT_EQ(TestHost::interruptCount(), before + 1);
    h().api().RomClosed();
    h().api().UpdateScreen();
  }
}

}  // namespace
