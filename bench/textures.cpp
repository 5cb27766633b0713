// The texture cache's main lookup: a 32 x 32 RGBA 16-bit tile (2 KB of TMEM) found again
// by its texels after every TMEM change, as each chunk of a frame finds the textures it
// reuses once a load has touched TMEM. The key of the texels (and its check against the
// texture found) is what this measures; the texture is decoded only once.
#include <benchmark/benchmark.h>
#include <string.h>

#include "renderer/rgl.h"
#include "tiletest.h"
#include "xwindow.h"

namespace {

void BM_MainLookupOf32x32Rgba16(benchmark::State& state) {
  static TestGLContext gl;
  static bool ok = testHaveDisplay() && gl.open(64, 64);
  if (!ok) {
    state.SkipWithError("no X display or OpenGL context");
    return;
  }
  memset(&rdpState, 0, sizeof rdpState);
  nbTmemAreas = 0;
  rglOptions.hires_fb = 0;
  rglResetTextureCache();
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++)
      tmemPutTexel(0, 64, RDP_PIXEL_SIZE_16BIT, x, y, (uint32_t)(x * 2047 + y * 31) | 1);
  rdpTile_t tile = makeTile(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 64, 32, 32);
  rglTile_t rt;
  memset(&rt, 0, sizeof rt);
  for (auto _ : state) {
    rglTouchTMEM();
    rdpTile_t t = tile;
    rglTile(t, rt, 0);
    benchmark::DoNotOptimize(rt.tex);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 32 * 32 * 2);
  rglResetTextureCache();
}
BENCHMARK(BM_MainLookupOf32x32Rgba16);

}  // namespace

BENCHMARK_MAIN();
