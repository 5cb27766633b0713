// The host's framebuffer query right after a large list, with async: the host's thread
// hands the worker 3,000 fills (no full sync, so the call returns at once), then asks for
// the framebuffer list. Only the query is timed; the worker drains the list between
// iterations. libbrindor.so is loaded with dlopen, as a host loads it.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "testhost.h"
#include "xwindow.h"

namespace {

using namespace rdpcmd;

const uint32_t kList = 0x300000;
const uint32_t kSyncList = 0x100000;
const int kFills = 3000;

TestHost* openHost(benchmark::State& state) {
  static TestHost* host;
  if (host) return host;
  if (!testHaveDisplay()) {
    state.SkipWithError("no X display");
    return nullptr;
  }
  // The plugin reads its settings under the working directory: one of our own.
  char dir[] = "/tmp/brindor-bench-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) || mkdir("Plugin", 0755)) {
    state.SkipWithError("no working directory");
    return nullptr;
  }
  FILE* f = fopen("Plugin/brindor.conf", "w");
  if (!f) {
    state.SkipWithError("cannot write the settings");
    return nullptr;
  }
  fputs("threaded = 1\nasync = 1\n", f);
  fclose(f);
  host = new TestHost;
  if (!host->load()) {
    state.SkipWithError(host->error().c_str());
    return nullptr;
  }
  host->info().hWnd = (HWND)testCreateWindow(640, 520);
  host->init();
  host->api().RomOpen();
  std::vector<uint64_t> words = {setColorImage(0, 2, 320, 0x200000),
                                 setScissor(0, 0, 320 << 2, 240 << 2),
                                 setOtherModes(OM_CYCLE_FILL, 0)};
  for (int i = 0; i < kFills; i++) {
    words.push_back(setFillColor(0x00010001u * (uint32_t)(i & 0x7FFF)));
    words.push_back(fillRect(0, 0, 319 << 2, 239 << 2));
  }
  host->writeCommands(kList, words);
  host->writeCommands(kSyncList, {syncFull()});
  return host;
}

void BM_FramebufferInfoAfterAsyncList(benchmark::State& state) {
  TestHost* host = openHost(state);
  if (!host) return;
  uint32_t listEnd = kList + (uint32_t)(3 + 2 * kFills) * 8;
  FrameBufferInfo info[RGL_FB_INFO_ENTRIES];
  for (auto _ : state) {
    state.PauseTiming();
    host->runList(kList, listEnd);
    state.ResumeTiming();
    host->api().FBGetFrameBufferInfo(info);
    benchmark::DoNotOptimize(info);
    state.PauseTiming();
    // The host's thread waits for this full sync: the worker has run the fills by then.
    host->runList(kSyncList, kSyncList + 8);
    state.ResumeTiming();
  }
}
// A fixed count: each iteration spends half a second outside the timed part.
BENCHMARK(BM_FramebufferInfoAfterAsyncList)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
