// Settings files a host or a user may leave that are no settings files: a symlink to a
// device that never ends, a FIFO nobody writes, a directory and a file of 50 MB. Through
// the loaded plugin, InitiateGFX returns at once with one message, and what it reads is
// what the threading of the next list shows: "threaded = 0" raises the DP interrupt on
// the host's own thread. No display.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pluginfixture.h"
#include "rdp/rdp.h"
#include "stdcapture.h"
#include "timeoutguard.h"

using namespace rdpcmd;

namespace {

const char* kPath = "Plugin/brindor.conf";
const int kGuardSeconds = 60;

void removeSettings() {
  unlink(kPath);
  rmdir(kPath);
}

// InitiateGFX and one list with a full sync, guarded; returns what went to standard error
// meanwhile and whether the interrupt was raised on the host's thread.
std::string initAndRun(bool* onHostThread) {
  TestHost& h = pluginHost();
  TestStdCapture err(2);
  err.start();
  int32_t result = 0;
  runWithin(kGuardSeconds, "InitiateGFX", [&] { result = h.init(); });
  EXPECT_EQ(result, 1);
  h.api().RomOpen();
  int before = TestHost::interruptCount();
  unsigned long caller = 0;
  runWithin(kGuardSeconds, "ProcessRDPList", [&] {
    caller = (unsigned long)pthread_self();
    h.run(0x1000, {syncFull()});
  });
  EXPECT_EQ(TestHost::interruptCount(), before + 1);
  *onHostThread = TestHost::lastInterruptThread() == caller;
  h.api().RomClosed();
  // Threaded, the worker closes the screen at its next wake.
  runWithin(kGuardSeconds, "ProcessRDPList", [&] { h.run(0x1000, {syncFull()}); });
  return err.stop();
}

int countOf(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
  return n;
}

}  // namespace

TEST(SettingsFiles, NoRegularFileIsNotReadAndSaysSoOnce) {
  runWithoutDisplay();
  ASSERT_TRUE(pluginLoaded()) << pluginHost().error();
  mkdir("Plugin", 0755);
  const struct {
    const char* name;
    void (*make)();
  } cases[] = {
      {"symlink to /dev/zero", [] { EXPECT_EQ(symlink("/dev/zero", kPath), 0); }},
      {"symlink to /dev/urandom", [] { EXPECT_EQ(symlink("/dev/urandom", kPath), 0); }},
      {"FIFO without a writer", [] { EXPECT_EQ(mkfifo(kPath, 0644), 0); }},
      {"directory", [] { EXPECT_EQ(mkdir(kPath, 0755), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    removeSettings();
    c.make();
    bool onHostThread = true;
    std::string err = initAndRun(&onHostThread);
    // InitiateGFX starts threaded unless the file says otherwise.
    EXPECT_FALSE(onHostThread);
    EXPECT_EQ(countOf(err, "not a regular file"), 1) << err;
  }
  removeSettings();
}

TEST(SettingsFiles, AFileOf50MegabytesIsReadForItsFirstMegabyteOnly) {
  runWithoutDisplay();
  ASSERT_TRUE(pluginLoaded()) << pluginHost().error();
  removeSettings();
  const struct {
    const char* name;
    long padding;  // comment bytes between the two lines
    bool wantHostThread;
    int wantMessages;
  } cases[] = {
      // The later line is beyond the first megabyte and is never read.
      {"50 MB", 50L << 20, true, 1},
      // Both lines within the first megabyte: the later one wins, no message.
      {"100 kB", 100L << 10, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeSettingsFile("");
    FILE* f = fopen(kPath, "w");
    ASSERT_NE(f, nullptr);
    fputs("threaded = 0\n", f);
    std::string comment = "#" + std::string(1022, 'x') + "\n";
    for (long n = 0; n < c.padding; n += (long)comment.size()) fputs(comment.c_str(), f);
    fputs("threaded = 1\n", f);
    ASSERT_EQ(fclose(f), 0);
    bool onHostThread = false;
    std::string err = initAndRun(&onHostThread);
    EXPECT_EQ(onHostThread, c.wantHostThread);
    EXPECT_EQ(countOf(err, "longer than"), c.wantMessages) << err;
  }
  removeSettings();
}
