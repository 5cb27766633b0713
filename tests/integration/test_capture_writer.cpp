// The recorder of libbrindor.so as a user meets it: BRINDOR_CAPTURE never writes over a
// file, and a disk that fills while recording stops the recording with one message and
// leaves a capture that reads whole up to the last complete call. Each recording runs in
// a child process of its own, loaded as a host loads the plugin, so that every case starts
// from a freshly loaded library and limits set for it stay in the child.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/capture.h"
#include "runtool.h"
#include "testhost.h"

namespace {

struct ChildRun {
  int status;
  std::string err;
};

// Runs `body` in a child with BRINDOR_CAPTURE set to `capture`, its standard error in a
// file; returns its exit status and what it wrote there.
ChildRun inChild(const std::string& capture, const std::function<int()>& body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* err = freopen("child_stderr", "w", stderr);
    if (!err) _exit(126);
    setvbuf(stderr, nullptr, _IONBF, 0);
    setenv("BRINDOR_CAPTURE", capture.c_str(), 1);
    _exit(body());
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, readFileBytes("child_stderr")};
}

// InitiateGFX and one list: a short recording.
int recordOneList() {
  TestHost host;
  if (!host.load()) return 10;
  if (host.init() != 1) return 11;
  using namespace rdpcmd;
  uint32_t end = host.writeCommands(0x200000, {syncFull()});
  host.runList(0x200000, end);
  return 0;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

struct Read {
  int result;  // the last captureNext
  std::vector<uint32_t> calls;
  std::vector<uint32_t> listMarks;  // the word each list's page held, in order
};

uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Reads a capture file through to its end.
Read readCapture(const std::string& path, uint32_t markAddress = 0) {
  Read out{CAPTURE_NEXT_MALFORMED, {}, {}};
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  captureReader_t r;
  captureEventView_t ev;
  if (captureBeginFile(r, f) == 0) {
    uint32_t mark = 0;
    while ((out.result = captureNext(r, ev)) == CAPTURE_NEXT_EVENT) {
      if (ev.type == CAPTURE_EV_RDRAM_PAGES)
        for (uint32_t o = 0; o < ev.length; o += 4 + CAPTURE_PAGE_BYTES)
          if (get32(ev.payload + o) == markAddress / CAPTURE_PAGE_BYTES)
            mark = get32(ev.payload + o + 4 + markAddress % CAPTURE_PAGE_BYTES);
      if (ev.type == CAPTURE_EV_CALL) {
        out.calls.push_back(get32(ev.payload));
        if (out.calls.back() == CAPTURE_CALL_PROCESS_RDP_LIST) out.listMarks.push_back(mark);
      }
    }
  }
  fclose(f);
  return out;
}

TEST(CaptureWriter, AnExistingFileIsNeverWrittenOver) {
  for (const char* old : {"game.brcap-1", "game.brcap-2"}) unlink(old);
  writeFileBytes("game.brcap", "an earlier capture");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (const char* next : {"game.brcap-1", "game.brcap-2"}) {
    SCOPED_TRACE(next);
    ChildRun run = inChild("game.brcap", recordOneList);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(std::string("game.brcap exists; recording into game.brcap") +
                           (next + strlen("game.brcap"))),
              std::string::npos)
        << run.err;
    Read r = readCapture(next);
    EXPECT_EQ(r.result, CAPTURE_NEXT_END);
    EXPECT_EQ(r.calls,
              (std::vector<uint32_t>{CAPTURE_CALL_INITIATE_GFX, CAPTURE_CALL_PROCESS_RDP_LIST}));
  }
  EXPECT_EQ(readFileBytes("game.brcap"), "an earlier capture");
  EXPECT_EQ(readFileBytes("game.brcap-1").size(), readFileBytes("game.brcap-2").size());

  // A folder that does not exist: the reason, and the host goes on unrecorded.
  ChildRun missing = inChild("no/such/folder/game.brcap", recordOneList);
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_NE(missing.err.find("cannot write no/such/folder/game.brcap: No such file or directory"),
            std::string::npos)
      << missing.err;
}

// A recording far larger than the room left: lists that each change a page of their own,
// so that every call records one. The room comes back after the failure (the filler is
// removed, the size limit lifted) and more calls follow: nothing more is written.
const int kLists = 600, kListsAfter = 50;
const uint32_t kMark = 0x300000;

int recordUntilFull(const std::function<void()>& roomReturns) {
  TestHost host;
  if (!host.load()) return 10;
  if (host.init() != 1) return 11;
  using namespace rdpcmd;
  for (int i = 0; i < kLists + kListsAfter; i++) {
    if (i == kLists) roomReturns();
    host.write32(kMark, (uint32_t)i);
    host.write32(0x400000 + (uint32_t)i * CAPTURE_PAGE_BYTES, 1);
    uint32_t end = host.writeCommands(0x200000, {syncFull()});
    host.runList(0x200000, end);
  }
  return 0;
}

TEST(CaptureWriter, AFullDiskStopsTheRecordingAndLeavesAReadableCapture) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    const char* reason;
    bool needsRoot;
  } cases[] = {
      {"tmpfs", "No space left on device", true},
      {"file-size-limit", "File too large", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) {
      printf("skipped %s: mounting a tmpfs needs root\n", c.name);
      continue;
    }
    std::string dir = std::string("full-") + c.name;
    umount(dir.c_str());
    mkdir(dir.c_str(), 0755);
    std::string capture = dir + "/game.brcap";
    unlink(capture.c_str());
    std::string filler = dir + "/filler";
    std::function<void()> roomReturns;
    if (c.needsRoot) {
      ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
      // 1 MB less the filler leaves room for about 80 of the 600 lists.
      writeFileBytes(filler, std::string(700 * 1024, 'x'));
      roomReturns = [filler] { unlink(filler.c_str()); };
    } else {
      roomReturns = [] {
        struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &none);
      };
    }
    ChildRun run = inChild(capture, [&] {
      if (!c.needsRoot) {
        // Writes past 300 KB fail with EFBIG instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {300 * 1024, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit)) return 12;
      }
      return recordUntilFull(roomReturns);
    });
    std::string size = std::to_string(readFileBytes(capture).size());
    Read r = readCapture(capture, kMark);
    if (c.needsRoot) umount(dir.c_str());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count(run.err, "brindor: capture: cannot write"), 1u) << run.err;
    EXPECT_NE(run.err.find(capture + ": " + c.reason + "; recording stopped"), std::string::npos)
        << run.err;
    // The file ends where the message says, after the last complete call: nothing was
    // written once the room came back.
    EXPECT_NE(run.err.find("after its last complete call (" + size + " bytes)"), std::string::npos)
        << run.err << " size " << size;
    EXPECT_EQ(r.result, CAPTURE_NEXT_END);
    ASSERT_GT(r.listMarks.size(), 10u);
    EXPECT_LT(r.listMarks.size(), (size_t)kLists);
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls[0], (uint32_t)CAPTURE_CALL_INITIATE_GFX);
    // Every recorded list holds the memory its call saw: list i saw mark i.
    for (size_t i = 0; i < r.listMarks.size(); i++) {
      EXPECT_EQ(r.listMarks[i], (uint32_t)i);
      if (r.listMarks[i] != i) break;
    }
  }
}

}  // namespace
