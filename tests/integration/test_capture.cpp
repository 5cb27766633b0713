// Capture files: what libbrindor.so records with BRINDOR_CAPTURE, read back event by
// event, and malformed files refused with a clear message by the reader, the replay host
// and the disassembler.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugin/capture.h"
#include "runtool.h"
#include "testhost.h"

namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back((char)(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

std::string header(uint32_t version = CAPTURE_VERSION) {
  std::string s(CAPTURE_MAGIC, CAPTURE_MAGIC_BYTES);
  put32(s, version);
  put32(s, 0);
  return s;
}

std::string event(uint32_t type, const std::string& payload) {
  std::string s;
  put32(s, type);
  put32(s, (uint32_t)payload.size());
  return s + payload;
}

std::string callEvent(uint32_t call) {
  std::string p;
  put32(p, call);
  return event(CAPTURE_EV_CALL, p);
}

std::string page(uint32_t number) {
  std::string p;
  put32(p, number);
  return p + std::string(CAPTURE_PAGE_BYTES, '\x11');
}

struct Malformed {
  const char* name;
  std::string bytes;
  const char* message;
  // The disassembler's, when it says more than the reader.
  const char* disasmMessage = nullptr;
};

std::vector<Malformed> malformedFiles() {
  std::string good = header() + callEvent(CAPTURE_CALL_INITIATE_GFX);
  return {
      {"short", std::string(CAPTURE_MAGIC, 5), "truncated header"},
      {"magic", "PNG\x0D\x0A\x1A\x0A.........", "bad magic",
       "not a capture; use --raw for a file of command words"},
      {"version", header(2) + callEvent(CAPTURE_CALL_ROM_OPEN),
       "capture version 2 is newer than this reader"},
      {"version-0", header(0) + callEvent(CAPTURE_CALL_ROM_OPEN), "capture version 0"},
      {"flags", header().substr(0, 12) + std::string("\x01\x00\x00\x00", 4),
       "unknown capture flags 0x1"},
      // A head that announces more than any event of its type holds is bad content,
      // not a cut, even at the end of the file.
      {"huge-pages", good + std::string("\x02\x00\x00\x00\xFF\xFF\xFF\x7F", 8),
       "bad length 2147483647 for event type 2"},
      {"page", good + event(CAPTURE_EV_RDRAM_PAGES, page(2048)), "page 2048 beyond RDRAM"},
      {"registers", good + event(CAPTURE_EV_REGISTERS, std::string(12, 0)), "bad length 12"},
      {"call", good + callEvent(99), "unknown call 99"},
      {"type", good + event(42, ""), "unknown event type 42"},
  };
}

TEST(CaptureReader, MalformedFilesAreRefused) {
  for (const Malformed& m : malformedFiles()) {
    SCOPED_TRACE(m.name);
    captureReader_t r;
    captureEventView_t ev;
    int result = captureBegin(r, (const uint8_t*)m.bytes.data(), m.bytes.size());
    while (result == 0) {
      int n = captureNext(r, ev);
      result = n == 1 ? 0 : n == 0 ? 1 : -1;
    }
    EXPECT_EQ(result, -1);
    EXPECT_NE(strstr(r.error, m.message), nullptr) << r.error;
  }
}

// A file that ends inside an event, however it is read: the events before the cut come
// whole, then the cut is reported with the offset of the event it falls in.
TEST(CaptureReader, AFileEndingInsideAnEventIsACutAfterTheWholeEvents) {
  const std::string good = header() + callEvent(CAPTURE_CALL_INITIATE_GFX);
  const std::string pages = event(CAPTURE_EV_RDRAM_PAGES, page(3) + page(4));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"inside a head", good + std::string("\x05\x00\x00", 3)},
      {"inside a call", good + callEvent(CAPTURE_CALL_ROM_OPEN).substr(0, 10)},
      {"after a head", good + callEvent(CAPTURE_CALL_ROM_OPEN).substr(0, 8)},
      {"inside a page", good + pages.substr(0, 5000)},
      {"before the last byte", good + pages.substr(0, pages.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes("cut.brcap", c.bytes);
    FILE* f = fopen("cut.brcap", "rb");
    ASSERT_NE(f, nullptr);
    for (int fromFile = 0; fromFile < 2; fromFile++) {
      captureReader_t r;
      captureEventView_t ev;
      ASSERT_EQ(fromFile ? captureBeginFile(r, f)
                         : captureBegin(r, (const uint8_t*)c.bytes.data(), c.bytes.size()),
                0)
          << r.error;
      ASSERT_EQ(captureNext(r, ev), CAPTURE_NEXT_EVENT) << r.error;
      EXPECT_EQ(ev.type, CAPTURE_EV_CALL);
      EXPECT_EQ(get32(ev.payload), (uint32_t)CAPTURE_CALL_INITIATE_GFX);
      EXPECT_EQ(captureNext(r, ev), CAPTURE_NEXT_CUT);
      EXPECT_EQ(r.cutAt, good.size());
      EXPECT_NE(
          strstr(r.error,
                 ("capture ends inside an event at offset " + std::to_string(good.size())).c_str()),
          nullptr)
          << r.error;
    }
    fclose(f);
  }
}

TEST(CaptureReader, ToolsRefuseMalformedFilesWithAClearMessage) {
  for (const Malformed& m : malformedFiles()) {
    SCOPED_TRACE(m.name);
    std::string path = std::string(m.name) + ".brcap";
    writeFileBytes(path, m.bytes);
    RunResult replay = runProgram(BRINDOR_BUILD_DIR "/brindor-replay", {path, "--out", "frames"});
    EXPECT_EQ(replay.status, 1);
    EXPECT_NE(replay.err.find("malformed capture"), std::string::npos) << replay.err;
    EXPECT_NE(replay.err.find(m.message), std::string::npos) << replay.err;
    RunResult disasm = runProgram(BRINDOR_BUILD_DIR "/brindor-disasm", {path});
    EXPECT_EQ(disasm.status, 1);
    EXPECT_NE(disasm.err.find(m.disasmMessage ? m.disasmMessage : m.message), std::string::npos)
        << disasm.err;
    EXPECT_EQ(disasm.out, "");
  }
  RunResult missing =
      runProgram(BRINDOR_BUILD_DIR "/brindor-replay", {"nothere.brcap", "--out", "x"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("nothere.brcap: No such file or directory"), std::string::npos)
      << missing.err;
  RunResult device = runProgram(BRINDOR_BUILD_DIR "/brindor-replay", {"/dev/zero", "--out", "x"});
  EXPECT_EQ(device.status, 1);
  EXPECT_NE(device.err.find("cannot read /dev/zero: not a regular file"), std::string::npos)
      << device.err;
}

// A list whose DPC registers span more than the plugin's command ring (up to the whole
// 32-bit range) is listed as far as the plugin takes it, and the rest is said to be left
// out; memory of zeros reads as No Op commands.
TEST(CaptureReader, DisassemblerTakesNoMoreOfAListThanThePluginTakes) {
  const struct {
    const char* name;
    uint32_t current, end;
    int status;
    size_t lines;  // the list's line, then one per command
    const char* message;
  } cases[] = {
      {"small", 0x1000, 0x1010, 0, 3, ""},
      {"whole-range", 0, 0xFFFFFFFF, 2, 1 + 0xFFFFF / 2 + 1,
       "longer than the plugin's command ring"},
      {"wrapping", 0x10, 0xFFFFFFF8, 2, 1 + 0xFFFFF / 2 + 1,
       "longer than the plugin's command ring"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string regs;
    for (int i = 0; i < CAPTURE_REGISTERS; i++)
      put32(regs, i == 2 ? c.end : i == 3 ? c.current : 0);
    std::string path = std::string("list-") + c.name + ".brcap";
    writeFileBytes(path, header() + event(CAPTURE_EV_REGISTERS, regs) +
                             callEvent(CAPTURE_CALL_PROCESS_RDP_LIST));
    RunResult r = runProgram(BRINDOR_BUILD_DIR "/brindor-disasm", {path});
    EXPECT_EQ(r.status, c.status) << r.err;
    size_t lines = 0;
    for (char ch : r.out) lines += ch == '\n';
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(r.out.rfind("list 0: ", 0), 0u) << r.out.substr(0, 80);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// What a host hands libbrindor.so, recorded, comes back in order: the header, the pages
// that are not zero, the registers before each call and the calls themselves.
TEST(CaptureRecording, RecordsWhatTheHostHandsThePlugin) {
  // The recorder never writes over a file: the last run's goes first.
  unlink("recorded.brcap");
  setenv("BRINDOR_CAPTURE", "recorded.brcap", 1);
  {
    TestHost host;
    ASSERT_TRUE(host.load()) << host.error();
    host.setGameName("CAPTURE TEST");
    host.write32(0x123450, 0xCAFEF00D);
    ASSERT_EQ(host.init(), 1);
    using namespace rdpcmd;
    std::vector<uint64_t> list = {setFillColor(0x12345678), syncFull()};
    uint32_t end = host.writeCommands(0x200000, list);
    host.reg(REG_VI_ORIGIN) = 0x300000;
    host.runList(0x200000, end);
    host.api().FBRead(0x300010);
    host.api().FBWrite(0x300020, 64);
    host.api().RomClosed();
  }
  unsetenv("BRINDOR_CAPTURE");

  std::string data = readFileBytes("recorded.brcap");
  captureReader_t r;
  captureEventView_t ev;
  ASSERT_EQ(captureBegin(r, (const uint8_t*)data.data(), data.size()), 0) << r.error;
  std::vector<uint32_t> calls;
  std::vector<uint32_t> pages;
  uint32_t regsAtList[CAPTURE_REGISTERS] = {0}, regs[CAPTURE_REGISTERS] = {0};
  std::string name;
  uint32_t fbArgs[3] = {0, 0, 0};
  int n;
  while ((n = captureNext(r, ev)) == 1) {
    if (ev.type == CAPTURE_EV_ROM_HEADER)
      for (int i = 0; i < 12; i++) name.push_back((char)ev.payload[(0x20 + i) ^ 3]);
    if (ev.type == CAPTURE_EV_RDRAM_PAGES)
      for (uint32_t o = 0; o < ev.length; o += 4 + CAPTURE_PAGE_BYTES)
        pages.push_back(get32(ev.payload + o));
    if (ev.type == CAPTURE_EV_REGISTERS)
      for (int i = 0; i < CAPTURE_REGISTERS; i++) regs[i] = get32(ev.payload + 4 * i);
    if (ev.type == CAPTURE_EV_CALL) {
      calls.push_back(get32(ev.payload));
      if (calls.back() == CAPTURE_CALL_PROCESS_RDP_LIST) memcpy(regsAtList, regs, sizeof regs);
      if (calls.back() == CAPTURE_CALL_FB_READ) fbArgs[0] = get32(ev.payload + 4);
      if (calls.back() == CAPTURE_CALL_FB_WRITE) {
        fbArgs[1] = get32(ev.payload + 4);
        fbArgs[2] = get32(ev.payload + 8);
      }
    }
  }
  ASSERT_EQ(n, 0) << r.error;
  EXPECT_EQ(name, "CAPTURE TEST");
  EXPECT_EQ(calls, (std::vector<uint32_t>{CAPTURE_CALL_INITIATE_GFX, CAPTURE_CALL_PROCESS_RDP_LIST,
                                          CAPTURE_CALL_FB_READ, CAPTURE_CALL_FB_WRITE,
                                          CAPTURE_CALL_ROM_CLOSED}));
  // The full image first (one page not zero), then only the list's page.
  EXPECT_EQ(pages,
            (std::vector<uint32_t>{0x123450 / CAPTURE_PAGE_BYTES, 0x200000 / CAPTURE_PAGE_BYTES}));
  EXPECT_EQ(regsAtList[2], 0x200010u);   // DPC_END
  EXPECT_EQ(regsAtList[3], 0x200000u);   // DPC_CURRENT
  EXPECT_EQ(regsAtList[10], 0x300000u);  // VI_ORIGIN
  EXPECT_EQ(fbArgs[0], 0x300010u);
  EXPECT_EQ(fbArgs[1], 0x300020u);
  EXPECT_EQ(fbArgs[2], 64u);

  RunResult listing = runProgram(BRINDOR_BUILD_DIR "/brindor-disasm", {"recorded.brcap"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.out,
            "list 0: 00200000..00200010 from RDRAM\n"
            "00000000: Set_Fill_Color         R: 18, G: 52, B: 86, A: 120\n"
            "00000008: Sync_Full\n");
}

// A capture far larger than the memory the tools should take: 40 events of every RDRAM
// page (336 MB), each before a list of two No Op commands. Both tools stream it, so their
// largest resident set stays far below the file's size (they held it whole, and more,
// before); the replay's is compared with its own on the small demo scene, since the
// OpenGL driver's share is the same in both.
TEST(CaptureReader, ToolsStreamALargeCaptureInBoundedMemory) {
  const int kEvents = 40;
  const long kBoundKb = 64 * 1024;
  {
    FILE* f = fopen("large.brcap", "wb");
    ASSERT_NE(f, nullptr);
    std::string head = header() + callEvent(CAPTURE_CALL_INITIATE_GFX);
    fwrite(head.data(), 1, head.size(), f);
    std::string regs;
    for (int i = 0; i < CAPTURE_REGISTERS; i++)
      put32(regs, i == 2 ? 0x100010 : i == 3 ? 0x100000 : 0);
    std::string list = event(CAPTURE_EV_REGISTERS, regs) + callEvent(CAPTURE_CALL_PROCESS_RDP_LIST);
    std::string pagesHead;
    put32(pagesHead, CAPTURE_EV_RDRAM_PAGES);
    put32(pagesHead, CAPTURE_RDRAM_PAGES * (4 + CAPTURE_PAGE_BYTES));
    std::string pageBody(CAPTURE_PAGE_BYTES, 0);
    for (int e = 0; e < kEvents; e++) {
      fwrite(pagesHead.data(), 1, pagesHead.size(), f);
      for (uint32_t p = 0; p < CAPTURE_RDRAM_PAGES; p++) {
        std::string number;
        put32(number, p);
        // The list's page stays zero (No Ops); the others carry the event's number.
        memset(&pageBody[0], p == 0x100 ? 0 : e + 1, pageBody.size());
        fwrite(number.data(), 1, 4, f);
        fwrite(pageBody.data(), 1, pageBody.size(), f);
      }
      fwrite(list.data(), 1, list.size(), f);
    }
    ASSERT_EQ(fclose(f), 0);
  }
  struct stat st;
  ASSERT_EQ(stat("large.brcap", &st), 0);
  ASSERT_GT(st.st_size, 300L * 1024 * 1024);

  RunResult listing = runProgram(BRINDOR_BUILD_DIR "/brindor-disasm", {"large.brcap"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  size_t lists = 0;
  for (size_t at = listing.out.find("list "); at != std::string::npos;
       at = listing.out.find("list ", at + 1))
    lists++;
  EXPECT_EQ(lists, (size_t)kEvents);
  EXPECT_LT(listing.maxRssKb, kBoundKb);

  RunResult small = runProgram(BRINDOR_BUILD_DIR "/brindor-replay",
                               {"--digest", "small.digest", "--quiet", "--threaded", "0"});
  RunResult large =
      runProgram(BRINDOR_BUILD_DIR "/brindor-replay",
                 {"large.brcap", "--digest", "large.digest", "--quiet", "--threaded", "0"});
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(large.status, 0) << large.err;
  // One line per call (InitiateGFX and the lists), and the end.
  const std::string digest = readFileBytes("large.digest");
  EXPECT_EQ(std::count(digest.begin(), digest.end(), '\n'), 1 + kEvents + 1);
  EXPECT_LT(large.maxRssKb - small.maxRssKb, kBoundKb)
      << large.maxRssKb << " KB against " << small.maxRssKb << " KB";
  unlink("large.brcap");
}

}  // namespace
