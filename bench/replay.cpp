// The embedded demo scene replayed through libbrindor.so (loaded with dlopen, default
// settings: the worker thread on) into a 640 x 480 picture area: frames and RDP commands
// per second, presentation and the window's swaps included (counted at the swaps, with
// no picture read).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tools/replay/frames.h"
#include "tools/replay/replayer.h"
#include "tools/replay/scene.h"
#include "xwindow.h"

namespace {

void BM_ReplayDemoScene(benchmark::State& state) {
  static replayPlugin_t plugin;
  static replayHost_t* host;
  if (!host) {
    if (!testHaveDisplay()) {
      state.SkipWithError("no X display");
      return;
    }
    // The plugin reads its settings under the working directory: an empty one of our own.
    char dir[] = "/tmp/brindor-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir)) {
      state.SkipWithError("no working directory");
      return;
    }
    std::string error;
    if (!replayLoadPlugin(BRINDOR_LIB_PATH, plugin, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    host = new replayHost_t;
    replayInitHost(*host, testCreateWindow(640, 480 + 40));
  }
  int64_t frames = 0, commands = 0;
  for (auto _ : state) {
    captureReader_t reader;
    captureEventView_t ev;
    captureBegin(reader, brindorSceneCapture, brindorSceneCaptureSize);
    int64_t before = host->listCommands;
    long swapsBefore = replayFramesPresented();
    while (captureNext(reader, ev) == 1) replayEvent(*host, plugin, ev);
    // The worker closes the screen at its next wake-up.
    plugin.UpdateScreen();
    commands += host->listCommands - before;
    frames += replayFramesPresented() - swapsBefore;
  }
  state.counters["frames_per_second"] =
      benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  state.counters["commands_per_second"] =
      benchmark::Counter((double)commands, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayDemoScene)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
