// The command front end alone: intake, dispatch, triangle setup and chunk building of
// 100,000 shaded, textured, z-buffered triangles, in lists of 10,000, with the chunk
// arrays emptied between lists as a presented frame would (nothing is drawn).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "corehost.h"
#include "plugin/connect.h"
#include "plugin/plugin.h"
#include "rdp/rdp.h"
#include "renderer/rgl.h"
#include "testhost.h"
#include "tools/common/tribuilder.h"
#include "xwindow.h"

namespace {

using namespace rdpcmd;

const int kTrianglesPerList = 10000;
const int kLists = 10;
// The setup commands and the triangles lie back to back from here: ten 8-byte setup words end at
// 0x100050, and 10,000 triangles of 22 words each end at 0x2ADB50, below the colour image at
// 0x600000.
const uint32_t kListAddress = 0x100000;
const uint32_t kTexture = 0x40000;

// Does the one-time work outside the timed loop. The constructor returns early on a failure and
// leaves ok false, so a caller must test ok before running a list.
struct FrontEnd {
  TestGLContext gl;
  TestHost host;
  uint32_t setupEnd = 0, listEnd = 0;
  int setupCommands = 0;
  bool ok = false;

  FrontEnd() {
    if (!testHaveDisplay() || !gl.open(64, 64)) return;
    // The core unthreaded, as Plugin/brindor.conf in a working directory of our own says.
    char dir[] = "/tmp/brindor-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) || mkdir("Plugin", 0755)) return;
    FILE* conf = fopen("Plugin/brindor.conf", "w");
    if (!conf) return;
    fputs("threaded = 0\n", conf);
    fclose(conf);
    host.bind(coreApi());
    host.init();
    // The screen is the bare context above; the renderer starts on it as at a screen open.
    rglStatus = rglNextStatus = RGL_STATUS_WINDOWED;
    rdp_init();
    rglInit();
    for (uint32_t i = 0; i < 32 * 32; i++) host.write16(kTexture + 2 * i, (uint16_t)(i * 37));

    // The 32 x 32 texture is loaded through tile 7 and drawn through tile 0. A row of 16-bit
    // texels is 64 bytes, hence a line of 8 64-bit words, and mask 5 repeats it every 2^5 = 32
    // texels.
    std::vector<uint64_t> setup = {
        setColorImage(0, 2, 320, 0x600000),
        setMaskImage(0x700000),
        setScissor(0, 0, 320 << 2, 240 << 2),
        setOtherModes(OM_CYCLE_1 | OM_PERSP, OM_Z_COMPARE | OM_Z_UPDATE),
        combine(CC_TEXEL0, CC_ZERO_SUB, CC_SHADE, CC_ZERO_ADD, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                CC_ALPHA_ZERO, CC_SHADE, CC_TEXEL0, CC_ZERO_SUB, CC_SHADE, CC_ZERO_ADD,
                CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_SHADE),
        setTextureImage(0, 2, 32, kTexture),
        setTile(7, 0, 2, 8, 0),
        loadTile(7, 0, 0, 31 << 2, 31 << 2),
        setTile(0, 0, 2, 8, 0, 5 << 14 | 5 << 4),
        setTileSize(0, 0, 0, 31 << 2, 31 << 2),
    };
    setupCommands = (int)setup.size();
    setupEnd = host.writeCommands(kListAddress, setup);

    TriOptions o;
    o.shade = o.texture = o.zbuffer = o.perspective = true;
    uint32_t a = setupEnd;
    // A fixed seed gives the same triangles in every run. The low 8 bits are dropped because in
    // this kind of generator they repeat after short periods.
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
      seed = seed * 1103515245u + 12345u;
      return (int)((seed >> 8) % (uint32_t)range);
    };
    for (int i = 0; i < kTrianglesPerList; i++) {
      // Every corner stays inside the 320 x 240 scissor: x reaches at most 299 + 4 + 15 = 318 and
      // y at most 219 + 6 + 11 = 236.
      double x = next(300), y = next(220);
      TriVertex v[3] = {
          {x, y}, {x + 4 + next(16), y + 2 + next(8)}, {x + next(8), y + 6 + next(12)}};
      for (TriVertex& p : v) {
        p.r = next(256), p.g = next(256), p.b = next(256), p.a = 255;
        p.s = next(32), p.t = next(32), p.w = 0.5 + next(50) / 100.0, p.z = next(1000) / 1000.0;
      }
      a = host.writeCommands(a, triCommand64(v, o));
    }
    listEnd = a;
    ok = true;
  }

  // Sets the registers before the run, with end one past the last command. CURRENT moves along
  // with START, so each list begins at its own first word.
  void runList(uint32_t start, uint32_t end) {
    host.reg(REG_DPC_START) = host.reg(REG_DPC_CURRENT) = start;
    host.reg(REG_DPC_END) = end;
    rglRunCommands(0);
  }

  // Resets the counts and each render buffer's chunkEnd together, since an old chunkEnd would
  // refer to chunks that are gone. The changed bits make the buffer settings count as new for the
  // next list.
  void emptyFrame() {
    renderedChunks = nbChunks = nbStrips = nbVtxs = 0;
    for (int i = 0; i < nbRBuffers; i++) {
      rBuffers[i].chunkEnd = 0;
      rBuffers[i].nbDepthSections = 0;
    }
    rdpChanged |= RDP_BITS_FB_SETTINGS | RDP_BITS_ZB_SETTINGS;
  }
};

void BM_TrianglesThroughTheFrontEnd(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count.
  static FrontEnd fe;
  if (!fe.ok) {
    state.SkipWithError("no X display or OpenGL context");
    return;
  }
  int64_t commands = 0;
  for (auto _ : state) {
    // The triangle lists hold no state commands, so they rely on what this list sets. It runs once
    // per iteration, inside the timing.
    fe.runList(kListAddress, fe.setupEnd);
    for (int l = 0; l < kLists; l++) {
      fe.runList(fe.setupEnd, fe.listEnd);
      benchmark::DoNotOptimize(nbVtxs);
      fe.emptyFrame();
    }
    // 10 setup commands and 10 x 10,000 triangles make 100,010 per iteration.
    commands += fe.setupCommands + (int64_t)kLists * kTrianglesPerList;
  }
  state.counters["commands_per_second"] =
      benchmark::Counter((double)commands, benchmark::Counter::kIsRate);
  state.counters["triangles"] = (double)kLists * kTrianglesPerList;
}
BENCHMARK(BM_TrianglesThroughTheFrontEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
