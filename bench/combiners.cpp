// Combiner programs of a frame that needs more programs than fit a small cache: 129
// distinct combiners set once each per frame, as a frame of 129 chunks with different
// mode words sets them. A cache that keeps the programs it was given finds all 129 from
// the second frame on; one that starts over when it fills makes every program again.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include "combinerwords.h"
#include "renderer/rgl.h"
#include "xwindow.h"

namespace {

const int kCombinersPerFrame = 129;

void BM_FrameOf129Combiners(benchmark::State& state) {
  static TestGLContext gl;
  static bool ok = testHaveDisplay() && gl.open(64, 64);
  if (!ok) {
    state.SkipWithError("no X display or OpenGL context");
    return;
  }
  rglClearCombiners();
  std::vector<rglRenderChunk_t> chunks;
  TestCombinerCycle shade = {0, 0, 0, 4, 0, 0, 0, 4};
  for (int i = 0; i < kCombinersPerFrame; i++) {
    // Sub A and multiply of the colour, multiply of the alpha: 16 x 16 x 8 distinct words.
    TestCombinerCycle c = shade;
    c.saRGB = (unsigned)i & 15;
    c.mRGB = ((unsigned)i >> 4) & 15;
    c.mA = ((unsigned)i >> 8) & 7;
    chunks.push_back(testChunk(testCombineWords({}, c), testOtherModes(RDP_CYCLE_1CYCLE, 0)));
  }
  for (auto _ : state) {
    // One point drawn with each program, so that the driver's compile is part of it.
    for (rglRenderChunk_t& chunk : chunks) {
      rglSetCombiner(chunk, 0);
      glBegin(GL_POINTS);
      glVertex2f(0, 0);
      glEnd();
    }
    glFinish();
  }
  state.counters["programs_cached"] = rglNbCombiners;
  rglClearCombiners();
}
BENCHMARK(BM_FrameOf129Combiners)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
