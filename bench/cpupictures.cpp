// What telling the host's pictures from the plugin's costs: the checksum of one 320 x 240
// 16-bit picture's RDRAM, and frames through libbrindor.so (loaded with dlopen,
// unthreaded, a 640 x 480 picture area) of a double-buffered program that draws every
// frame with the RDP, against one whose CPU draws every frame (presentation then uploads
// RDRAM's picture).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "rdp/rdp.h"
#include "rdpcore.h"
#include "renderer/rgl_internal.h"
#include "testhost.h"
#include "xwindow.h"

namespace {

using namespace rdpcmd;

const int kWidth = 320, kHeight = 240;
const uint32_t kPictureBytes = kWidth * kHeight * 2;
const uint32_t kBuffers[2] = {0x100000, 0x180000};
const uint32_t kListAddress = 0x700000;

void BM_ChecksumOfAPicture(benchmark::State& state) {
  static std::vector<uint8_t> rdram(RDRAM_SIZE);
  for (uint32_t i = 0; i < kPictureBytes; i++) rdram[kBuffers[0] + i] = (uint8_t)(i * 7);
  rdpMemory.rdram = rdram.data();
  for (auto _ : state) {
    int nonZero;
    benchmark::DoNotOptimize(rglRdramSum(kBuffers[0], kBuffers[0] + kPictureBytes, &nonZero));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kPictureBytes);
  rdpMemory.rdram = nullptr;
}
BENCHMARK(BM_ChecksumOfAPicture)->Unit(benchmark::kMicrosecond);

// The plugin in a window of its own, the screen open, unthreaded.
struct Screen {
  TestHost host;
  bool ok = false;
  Screen() {
    if (!testHaveDisplay() || !host.load()) return;
    char dir[] = "/tmp/brindor-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) || mkdir("Plugin", 0755)) return;
    FILE* conf = fopen("Plugin/brindor.conf", "w");
    if (!conf) return;
    fputs("res_x = 640\nres_y = 480\nthreaded = 0\n", conf);
    fclose(conf);
    host.info().hWnd = (HWND)testCreateWindow(640, 480 + 40);
    host.init();
    host.api().RomOpen();
    ok = true;
  }
  // The VI shows `origin` from the next vertical interrupt on.
  void flip(uint32_t origin) {
    host.setVi(origin);
    host.api().UpdateScreen();
  }
};

Screen& screen() {
  static Screen* s = new Screen;  // never destroyed: the library stays loaded
  return *s;
}

// Runs frames of a double-buffered program: `draw` makes frame n's picture in buffer fb,
// then the VI shows it.
template <class Draw>
void runFrames(benchmark::State& state, Draw draw) {
  Screen& s = screen();
  if (!s.ok) {
    state.SkipWithError("no X display or no plugin");
    return;
  }
  int frame = 0;
  for (auto _ : state) {
    uint32_t fb = kBuffers[frame & 1];
    draw(s.host, fb, frame);
    s.flip(fb);
    frame++;
  }
  state.counters["frames_per_second"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// Each frame the RDP fills the back buffer with a box of another colour: every shown
// buffer is the plugin's own.
void BM_FramesTheRdpDraws(benchmark::State& state) {
  runFrames(state, [](TestHost& host, uint32_t fb, int frame) {
    host.run(kListAddress,
             {setColorImage(0, 2, kWidth, fb), setScissor(0, 0, kWidth << 2, kHeight << 2),
              setOtherModes(OM_CYCLE_FILL, 0),
              setFillColor((uint32_t)(frame * 0x08420842u) | 0x00010001u),
              fillRect(0, 0, (kWidth - 1) << 2, (kHeight - 1) << 2), syncFull()});
  });
}
BENCHMARK(BM_FramesTheRdpDraws)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Each frame the CPU changes the back buffer's picture in RDRAM (one word, the rest
// stays): presentation uploads the picture from RDRAM.
void BM_FramesTheCpuDraws(benchmark::State& state) {
  runFrames(state, [](TestHost& host, uint32_t fb, int frame) {
    host.write32(fb + 4 * (uint32_t)(frame % (kWidth * kHeight / 2)), 0xFFFF0000u ^ frame);
  });
}
BENCHMARK(BM_FramesTheCpuDraws)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
