// Whole frames through libbrindor.so (loaded with dlopen, as a host loads it) in a host
// window: captures of the triangle scene of brindor-scene (300, 3000 and 10,000 random
// shaded, textured, z-buffered triangles a frame, each frame cleared by whole-image fill
// rectangles) replayed at picture sizes 320 x 240, 640 x 480 and 1280 x 960, with the
// plugin's worker thread off, on, and on with async (the host's thread does not wait for
// the worker to finish a list). One iteration is one frame: its list and its vertical
// interrupt. Reported per frame: the time the calling (core) thread spent inside the
// plugin's calls, and frames per second at the plugin's swaps; and, counted by a wrapper of
// the OpenGL entry points, the OpenGL calls and state changes per frame.
//
// BRINDOR_BENCH_LIB names another build's libbrindor.so (to compare builds on one
// machine); the default is this build's.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "glcount/glcount.h"
#include "tools/replay/frames.h"
#include "tools/replay/replayer.h"
#include "xwindow.h"

namespace {

const int kStatusRows = 40;
const int kTriangles[] = {300, 3000, 10000};
const int kSizes[][2] = {{320, 240}, {640, 480}, {1280, 960}};

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The plugin's calls, timed on the calling thread.
replayPlugin_t realPlugin;
double insidePlugin;
void timedProcessRDPList() {
  double t = now();
  realPlugin.ProcessRDPList();
  insidePlugin += now() - t;
}
void timedUpdateScreen() {
  double t = now();
  realPlugin.UpdateScreen();
  insidePlugin += now() - t;
}

struct Bench {
  bool loaded = false;
  std::string error;
  std::string dir;
  replayPlugin_t plugin{};
  replayHost_t* host = nullptr;
  std::vector<uint8_t> data;
  captureReader_t reader{}, framesStart{};
  int triangles = -1, width = 0, height = 0, threaded = -1;
  unsigned long window = 0;

  bool load() {
    if (loaded) return true;
    if (!testHaveDisplay()) return fail("no X display");
    // The plugin reads its settings under the working directory: one of our own.
    char d[] = "/tmp/brindor-bench-XXXXXX";
    if (!mkdtemp(d) || chdir(d) || mkdir("Plugin", 0755)) return fail("no working directory");
    dir = d;
    const char* lib = getenv("BRINDOR_BENCH_LIB");
    if (!replayLoadPlugin(lib && *lib ? lib : BRINDOR_LIB_PATH, realPlugin, error)) return false;
    plugin = realPlugin;
    plugin.ProcessRDPList = timedProcessRDPList;
    plugin.UpdateScreen = timedUpdateScreen;
    host = new replayHost_t;
    loaded = true;
    return true;
  }

  bool fail(const char* why) {
    error = why;
    return false;
  }

  bool readScene(int n) {
    std::string path =
        std::string(BRINDOR_BENCH_SCENES) + "/triangles-" + std::to_string(n) + ".brcap";
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return fail("no triangle scene capture (build the bench targets)");
    data.clear();
    uint8_t buf[65536];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + k);
    fclose(f);
    return true;
  }

  // Closes the game running, then starts the scene of `n` triangles in a window of its
  // own with the plugin's settings for this picture size and threading.
  bool start(int n, int w, int h, int thr) {
    if (n == triangles && w == width && h == height && thr == threaded) return true;
    if (host->open) {
      realPlugin.RomClosed();
      host->open = false;
      // A threaded plugin closes its screen at the worker's next wake-up.
      realPlugin.UpdateScreen();
    }
    if (window) testDestroyWindow(window);
    if (!readScene(n)) return false;
    FILE* conf = fopen("Plugin/brindor.conf", "w");
    if (!conf) return fail("cannot write the settings");
    fprintf(conf,
            "res_x = %d\nres_y = %d\nfs_res_x = %d\nfs_res_y = %d\nthreaded = %d\nasync = %d\n", w,
            h, w, h, thr != 0, thr == 2);
    fclose(conf);
    window = testCreateWindow(w, h + kStatusRows);
    replayInitHost(*host, window);
    if (captureBegin(reader, data.data(), data.size())) return fail(reader.error);
    captureEventView_t ev;
    while (!host->open) {
      if (captureNext(reader, ev) != 1) return fail("the capture has no game start");
      replayEvent(*host, plugin, ev);
    }
    framesStart = reader;
    triangles = n, width = w, height = h, threaded = thr;
    return true;
  }

  // One frame: events up to and including the next vertical interrupt, from the first
  // frame again at the end of the capture.
  void frame() {
    captureEventView_t ev;
    for (;;) {
      if (captureNext(reader, ev) != 1) {
        reader = framesStart;
        continue;
      }
      if (ev.type == CAPTURE_EV_CALL) {
        uint32_t call;
        memcpy(&call, ev.payload, 4);
        if (call == CAPTURE_CALL_ROM_CLOSED) {
          reader = framesStart;
          continue;
        }
        replayEvent(*host, plugin, ev);
        if (call == CAPTURE_CALL_UPDATE_SCREEN) return;
        continue;
      }
      replayEvent(*host, plugin, ev);
    }
  }
};

Bench bench;

void BM_Frame(benchmark::State& state) {
  int n = kTriangles[state.range(0)];
  const int* size = kSizes[state.range(1)];
  int thr = (int)state.range(2);
  if (!bench.load() || !bench.start(n, size[0], size[1], thr)) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  // A few frames first: textures, programs and render buffers are made once.
  for (int i = 0; i < 8; i++) bench.frame();
  long swaps = replayFramesPresented();
  insidePlugin = 0;
  glcTake();
  int64_t texParametersMax = 0;
  for (auto _ : state) {
    bench.frame();
    // Per frame; with the worker thread a frame's calls may be counted with the next's.
    int64_t m = glcTakeTexParametersMax();
    if (m > texParametersMax) texParametersMax = m;
  }
  double frames = (double)state.iterations();
  glcCounts_t c = glcTake();
  state.counters["frames_per_second"] =
      benchmark::Counter((double)(replayFramesPresented() - swaps), benchmark::Counter::kIsRate);
  state.counters["plugin_ms_per_frame"] = insidePlugin * 1000 / frames;
  state.counters["gl_calls_per_frame"] = c.n[GLC_CALLS] / frames;
  state.counters["gl_state_changes_per_frame"] = c.n[GLC_STATE_CHANGES] / frames;
  state.counters["glBegin_per_frame"] = c.n[GLC_BEGIN] / frames;
  state.counters["draws_per_frame"] = c.n[GLC_DRAWS] / frames;
  state.counters["tex_parameters_per_frame"] = c.n[GLC_TEX_PARAMETERS] / frames;
  state.counters["tex_parameters_max_per_texture_frame"] = (double)texParametersMax;
  state.counters["program_binds_per_frame"] = c.n[GLC_PROGRAM_BINDS] / frames;
  state.counters["clears_per_frame"] = c.n[GLC_CLEARS] / frames;
  state.counters["waits_per_frame"] = c.n[GLC_WAITS] / frames;
  static const char* const threading[] = {" unthreaded", " threaded", " threaded async"};
  state.SetLabel(std::to_string(n) + " triangles " + std::to_string(size[0]) + "x" +
                 std::to_string(size[1]) + threading[thr]);
}
BENCHMARK(BM_Frame)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1, 2}})
    ->ArgNames({"scene", "size", "threaded"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
