// The library as a host sees it: exactly the 23 exports, and GetDllInfo's record.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "testhost.h"

// Checks the built library from outside, first by its dynamic symbol table as nm prints it, then
// by loading it and calling GetDllInfo on a record filled with a known byte. The two tests share
// no state, and neither needs InitiateGFX or a game.
TEST(Exports, ExactlyTheInterfaceIsVisible) {
  // -D reads the dynamic symbols, the ones a host can look up, and --defined-only leaves out what
  // the library imports.
  std::string cmd = std::string("nm -D --defined-only ") + BRINDOR_LIB_PATH;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char addr[64], type[8], name[256];
    // The widths are one less than each buffer, leaving room for the terminator. Lines without all
    // three fields are skipped.
    if (sscanf(line, "%63s %7s %255s", addr, type, name) == 3) names.insert(name);
  }
  pclose(p);
  const std::set<std::string> expected = {"GetDllInfo",
                                          "InitiateGFX",
                                          "RomOpen",
                                          "RomClosed",
                                          "ProcessRDPList",
                                          "UpdateScreen",
                                          "ChangeWindow",
                                          "FBRead",
                                          "FBWrite",
                                          "FBWList",
                                          "FBGetFrameBufferInfo",
                                          "CaptureScreen",
                                          "CloseDLL",
                                          "DllAbout",
                                          "DllConfig",
                                          "DllTest",
                                          "DrawScreen",
                                          "MoveScreen",
                                          "ProcessDList",
                                          "ReadScreen",
                                          "ShowCFB",
                                          "ViStatusChanged",
                                          "ViWidthChanged"};
  // Set equality fails on a missing name as well as on an extra one, and also if nm printed
  // nothing.
  EXPECT_EQ(names, expected);
}

TEST(Exports, GetDllInfoWritesOnlyWhatItMust) {
  TestHost host;
  ASSERT_TRUE(host.load()) << host.error();
  static_assert(sizeof(PLUGIN_INFO) == 112, "PLUGIN_INFO is 112 bytes");
  PLUGIN_INFO info;
  // The fill lets the test tell bytes GetDllInfo wrote from bytes it left alone.
  memset(&info, 0xA5, sizeof info);
  host.api().GetDllInfo(&info);
  EXPECT_EQ(info.Version, 0x0103);
  EXPECT_EQ(info.Type, 2);
  EXPECT_STREQ(info.Name, "my brindor-r17 zozovovedev");
  // The name has 26 characters, so n is 27 with its terminator and the bytes from index 27 on must
  // still hold the fill. Clearing or padding the rest of Name would fail here.
  size_t n = strlen("my brindor-r17 zozovovedev") + 1;
  for (size_t i = n; i < sizeof info.Name; i++) EXPECT_EQ((uint8_t)info.Name[i], 0xA5) << i;
  EXPECT_EQ(info.NormalMemory, 1);
  EXPECT_EQ(info.MemoryBswaped, 1);
}
