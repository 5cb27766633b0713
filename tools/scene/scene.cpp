// brindor-scene: writes the demo scene as a capture file, and the same bytes as a C++
// source that brindor-replay embeds. It plays a host: RDP command lists written into its
// own RDRAM, the DPC and VI registers set as emulated software sets them, and each call
// recorded with the shared capture writer.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "plugin/capture.h"
#include "tools/common/capturehost.h"
#include "tools/common/rdpcmd.h"
#include "tools/common/tribuilder.h"
#include "tools/common/triscene.h"

using namespace rdpcmd;

namespace {

const int kFrames = 48;
const int kWidth = 320, kHeight = 240;
// RDRAM layout of the scene.
const uint32_t kListAddress[2] = {0x100000, 0x140000};
const uint32_t kFramebuffer[2] = {0x200000, 0x280000};
const uint32_t kDepthBuffer = 0x300000;
const uint32_t kOffscreen = 0x380000;  // 64 x 64, drawn each frame and used as a texture
const int kOffscreenSize = 64;
const uint32_t kTexRgba16 = 0x400000;  // 16 x 16
const uint32_t kTexI8 = 0x401000;      // 32 x 32
const uint32_t kTexIa8 = 0x402000;     // 16 x 16
const uint32_t kTexCi4 = 0x403000;     // 16 x 16
const uint32_t kTlut = 0x403800;       // 16 RGBA 5551 entries

uint32_t rgba8888(int r, int g, int b, int a = 255) {
  return (uint32_t)r << 24 | (uint32_t)g << 16 | (uint32_t)b << 8 | (uint32_t)a;
}

void writeTextures(captureHost_t& s) {
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      bool odd = ((x >> 2) ^ (y >> 2)) & 1;
      s.w16(kTexRgba16 + 2 * (y * 16 + x), odd ? color5551(230, 40, 40) : color5551(250, 250, 250));
    }
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) s.w8(kTexI8 + y * 32 + x, (uint8_t)((x * 8) ^ (y * 4)));
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      int i = (x + y) & 15, a = (x > 3 && x < 12 && y > 3 && y < 12) ? 15 : 8;
      s.w8(kTexIa8 + y * 16 + x, (uint8_t)(i << 4 | a));
    }
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x += 2) {
      int a = ((x / 2) + y) & 15, b = ((x / 2) + y + 5) & 15;
      s.w8(kTexCi4 + y * 8 + x / 2, (uint8_t)(a << 4 | b));
    }
  for (int i = 0; i < 16; i++)
    s.w16(kTlut + 2 * i, color5551(i * 16, 255 - i * 16, 128 + (i & 7) * 16));
}

// A cube turning about two axes, its front faces as z-buffered shaded triangles, each
// face lit from the viewer's side.
void drawCube(std::vector<uint64_t>& l, double t) {
  const double a = t * 2 * M_PI, b = t * 4 * M_PI / 3;
  const double cx = 160, cy = 148, scale = 460, distance = 5;
  double p[8][3], sx[8], sy[8], sz[8];
  for (int i = 0; i < 8; i++) {
    double x = (i & 1) ? 1 : -1, y = (i & 2) ? 1 : -1, z = (i & 4) ? 1 : -1;
    double x1 = x * cos(a) + z * sin(a), z1 = -x * sin(a) + z * cos(a);
    double y2 = y * cos(b) - z1 * sin(b), z2 = y * sin(b) + z1 * cos(b);
    p[i][0] = x1, p[i][1] = y2, p[i][2] = z2 + distance;
    sx[i] = cx + scale * p[i][0] / (p[i][2] * 4);
    sy[i] = cy + scale * p[i][1] / (p[i][2] * 4);
    sz[i] = (p[i][2] - (distance - 2)) / 4;  // 0 nearest .. 1 farthest
  }
  static const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                  {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  static const int colours[6][3] = {{230, 60, 60},  {60, 200, 80},  {70, 110, 240},
                                    {240, 210, 60}, {200, 80, 220}, {60, 210, 220}};
  l.push_back(setOtherModes(OM_CYCLE_1, OM_Z_COMPARE | OM_Z_UPDATE));
  l.push_back(combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_SHADE, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                      CC_ALPHA_ZERO, CC_SHADE, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_SHADE,
                      CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_SHADE));
  TriOptions o;
  o.shade = o.zbuffer = true;
  for (int f = 0; f < 6; f++) {
    const int* q = faces[f];
    // The microcode culls faces turned away; the RDP draws whatever it is given.
    double cross = (sx[q[1]] - sx[q[0]]) * (sy[q[2]] - sy[q[0]]) -
                   (sy[q[1]] - sy[q[0]]) * (sx[q[2]] - sx[q[0]]);
    if (cross <= 0) continue;
    for (int k = 0; k < 2; k++) {
      const int idx[3] = {q[0], q[1 + k], q[2 + k]};
      TriVertex v[3];
      for (int j = 0; j < 3; j++) {
        int i = idx[j];
        v[j].x = sx[i], v[j].y = sy[i], v[j].z = sz[i];
        double light = 1.15 - 0.5 * sz[i];
        v[j].r = fmin(255, colours[f][0] * light), v[j].g = fmin(255, colours[f][1] * light);
        v[j].b = fmin(255, colours[f][2] * light), v[j].a = 255;
      }
      std::vector<uint64_t> words = triCommand64(v, o);
      l.insert(l.end(), words.begin(), words.end());
    }
  }
  l.push_back(syncPipe());
}

std::vector<uint64_t> frameList(int frame) {
  std::vector<uint64_t> l;
  double t = frame / (double)kFrames;
  uint32_t fb = kFramebuffer[frame & 1];

  // The off-screen picture: stripes that move with the frame.
  fullScreenFill(l, kOffscreen, kOffscreenSize, kOffscreenSize, fillColor16(color5551(20, 20, 90)));
  for (int i = 0; i < 4; i++) {
    int x = (frame * 2 + i * 16) % kOffscreenSize;
    l.push_back(setFillColor(fillColor16(color5551(255, 200 - i * 40, 40 + i * 50))));
    l.push_back(fillRect(x << 2, 8 << 2, (x + 7) << 2, 55 << 2));
  }

  // Clear the picture and the depth image.
  fullScreenFill(l, fb, kWidth, kHeight, fillColor16(color5551(16, 40 + frame, 64)));
  fullScreenFill(l, kDepthBuffer, kWidth, kHeight, 0xFFFCFFFC);
  l.push_back(setColorImage(0, 2, kWidth, fb));
  l.push_back(setMaskImage(kDepthBuffer));
  l.push_back(setScissor(0, 0, kWidth << 2, kHeight << 2));

  drawCube(l, t);

  // Textured rectangles, one per texel format, copy mode at one texel per pixel.
  const int y0 = 16;
  int xo = (int)(8 + 6 * sin(t * 2 * M_PI));
  l.push_back(setOtherModes(OM_CYCLE_COPY, 0));
  // Copy mode steps s by a quarter of DsDx: 0x800 is half a texel per pixel, so the
  // 16-texel checker spans the 32 pixels as it does in the two-cycle rectangle below.
  loadTexture(l, 0, 2, 16, 16, kTexRgba16);
  texRect(l, 0, (xo) << 2, y0 << 2, (xo + 31) << 2, (y0 + 31) << 2, 0, 0, 0x800, 0x200);
  loadTexture(l, 4, 1, 32, 32, kTexI8);
  texRect(l, 0, (xo + 40) << 2, y0 << 2, (xo + 71) << 2, (y0 + 31) << 2, 0, 0, 0x1000, 0x400);
  loadTexture(l, 3, 1, 16, 16, kTexIa8);
  texRect(l, 0, (xo + 80) << 2, y0 << 2, (xo + 111) << 2, (y0 + 31) << 2, 0, 0, 0x800, 0x200);

  // A colour-indexed texture through its palette.
  l.push_back(setTextureImage(0, 2, 1, kTlut));
  l.push_back(setTile(7, 0, 0, 0, 0x100));
  l.push_back(syncLoad());
  l.push_back(loadTlut(7, 0, 0, 15 << 2, 0));
  l.push_back(syncPipe());
  l.push_back(setTextureImage(2, 2, 1, kTexCi4));
  l.push_back(setTile(7, 2, 2, 0, 0));
  l.push_back(syncLoad());
  l.push_back(loadBlock(7, 0, 0, 63, 0x800));
  l.push_back(syncPipe());
  l.push_back(setTile(0, 2, 0, 1, 0));
  l.push_back(setTileSize(0, 0, 0, 15 << 2, 15 << 2));
  l.push_back(setOtherModes(OM_CYCLE_COPY | OM_TLUT_EN, 0));
  texRect(l, 0, (xo + 120) << 2, y0 << 2, (xo + 151) << 2, (y0 + 31) << 2, 0, 0, 0x800, 0x200);

  // Two-cycle combiner: (TEXEL0 - 0) * PRIM + 0, then (COMBINED - 0) * ENV + 0.
  l.push_back(setOtherModes(OM_CYCLE_2, 0));
  l.push_back(setPrimColor(rgba8888(255, 255, 120)));
  l.push_back(setEnvColor(rgba8888(140, 255, 255)));
  l.push_back(combine(CC_TEXEL0, CC_ZERO_SUB, CC_PRIM, CC_ZERO_ADD, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                      CC_ALPHA_ZERO, CC_ONE, CC_COMBINED, CC_ZERO_SUB, CC_ENV, CC_ZERO_ADD,
                      CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE));
  loadTexture(l, 0, 2, 16, 16, kTexRgba16);
  texRect(l, 0, (xo + 160) << 2, y0 << 2, (xo + 191) << 2, (y0 + 31) << 2, 0, 0, 0x200, 0x200);

  // The off-screen picture as a texture, one-cycle, one texel per pixel. The colour
  // multiply has no input of one (its code 6 is the key scale), so TEXEL0 comes through
  // the add input: (0 - 0) * 0 + TEXEL0. One-cycle rectangles leave out their lower-right
  // edge, so the 64 x 32 texels need a box to 304, 48.
  l.push_back(setOtherModes(OM_CYCLE_1, 0));
  l.push_back(combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_TEXEL0, CC_ALPHA_ZERO,
                      CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL,
                      CC_TEXEL0, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE));
  loadTexture(l, 0, 2, kOffscreenSize, 32, kOffscreen);
  texRect(l, 0, 240 << 2, 16 << 2, 304 << 2, 48 << 2, 0, 0, 0x400, 0x400);

  l.push_back(syncFull());
  return l;
}

bool writeSource(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path, "w");
  if (!f) return false;
  fprintf(f, "// Made by brindor-scene: the demo scene as a capture file.\n");
  fprintf(f,
          "#include \"tools/replay/scene.h\"\n\nconst unsigned char brindorSceneCapture[] = {\n");
  for (size_t i = 0; i < bytes.size(); i++)
    fprintf(f, "%u,%s", bytes[i], (i % 24 == 23) ? "\n" : "");
  fprintf(f, "};\nconst size_t brindorSceneCaptureSize = %zu;\n", bytes.size());
  return fclose(f) == 0;
}

// ---------------------------------------------------------------- the triangle scene

// A load scene for the benchmarks: each frame clears the picture and the depth image with
// whole-image fill rectangles, then draws `count` random shaded, textured (perspective,
// a repeating 32 x 32 RGBA 16-bit texture, bilinear), z-buffered triangles.
const uint32_t kTriListAddress[2] = {0x400000, 0x600000};
const uint32_t kTriListBytes = 0x200000;
const uint32_t kTriTexture = 0x380000;

int writeTriangleScene(int count, int frames, const char* path) {
  captureHost_t s;
  const char name[] = "BRINDOR TRIANGLES";
  for (int i = 0; i < 20; i++) s.header[(0x20 + i) ^ 3] = i < (int)strlen(name) ? name[i] : ' ';
  for (int y = 0; y < kTriSceneTextureSize; y++)
    for (int x = 0; x < kTriSceneTextureSize; x++)
      s.w16(kTriTexture + 2 * (y * kTriSceneTextureSize + x), triSceneTexel(x, y));
  if (captureOpen(s.writer, path)) return 1;
  s.call(CAPTURE_CALL_INITIATE_GFX);
  s.call(CAPTURE_CALL_ROM_OPEN);
  s.setVi(0, kWidth, kHeight);
  uint32_t seed = 12345;
  for (int frame = 0; frame < frames; frame++) {
    uint32_t list = kTriListAddress[frame & 1];
    TriSceneImages images;
    images.framebuffer = kFramebuffer[frame & 1];
    images.depth = kDepthBuffer;
    images.texture = kTriTexture;
    images.width = kWidth;
    images.height = kHeight;
    std::vector<uint64_t> words = triSceneList(images, count, seed);
    if (words.size() * 8 > kTriListBytes) {
      fprintf(stderr, "brindor-scene: %d triangles do not fit a list\n", count);
      captureClose(s.writer);
      return 1;
    }
    s.recordList(list, words);
    s.setVi(kFramebuffer[frame & 1], kWidth, kHeight);
    s.call(CAPTURE_CALL_UPDATE_SCREEN);
  }
  s.call(CAPTURE_CALL_ROM_CLOSED);
  int failed = s.writer.failed;
  captureClose(s.writer);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--triangles") == 0) {
    int count = atoi(argv[2]), frames = atoi(argv[3]);
    if (count < 0 || frames < 1) {
      fprintf(stderr, "brindor-scene: bad triangle count or frame count\n");
      return 2;
    }
    return writeTriangleScene(count, frames, argv[4]);
  }
  if (argc != 3) {
    fprintf(stderr,
            "usage: brindor-scene OUT.brcap OUT.cpp\n"
            "       brindor-scene --triangles COUNT FRAMES OUT.brcap\n");
    return 2;
  }
  captureHost_t s;
  const char name[] = "BRINDOR DEMO";
  for (int i = 0; i < 20; i++) s.header[(0x20 + i) ^ 3] = i < (int)strlen(name) ? name[i] : ' ';
  writeTextures(s);
  if (captureOpen(s.writer, argv[1])) return 1;
  s.call(CAPTURE_CALL_INITIATE_GFX);
  s.call(CAPTURE_CALL_ROM_OPEN);
  s.setVi(0, kWidth, kHeight);
  for (int frame = 0; frame < kFrames; frame++) {
    uint32_t list = kListAddress[frame & 1];
    std::vector<uint64_t> words = frameList(frame);
    s.recordList(list, words);
    s.reg(CAPTURE_HOST_MI_INTR) |= 0x20;
    // The next vertical blank shows the picture just drawn.
    s.reg(CAPTURE_HOST_MI_INTR) &= ~0x20u;
    s.setVi(kFramebuffer[frame & 1], kWidth, kHeight);
    s.call(CAPTURE_CALL_UPDATE_SCREEN);
  }
  s.call(CAPTURE_CALL_ROM_CLOSED);
  int failed = s.writer.failed;
  captureClose(s.writer);
  if (failed) return 1;

  std::vector<uint8_t> bytes;
  FILE* f = fopen(argv[1], "rb");
  if (!f) return 1;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  if (!writeSource(argv[2], bytes)) {
    fprintf(stderr, "brindor-scene: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
