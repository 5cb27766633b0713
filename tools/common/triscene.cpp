/*
 * Builds a frame's command list in a fixed order: both images are cleared in fill mode, drawing
 * modes and texture are set, then triangles follow and a full sync ends the list. The random
 * values all come from the caller's seed, so adding or reordering next() calls changes every later
 * triangle.
 */
#include "tools/common/triscene.h"

#include "tools/common/rdpcmd.h"
#include "tools/common/tribuilder.h"

using namespace rdpcmd;

namespace {
// The depth image's clear value: the farthest depth in both 16-bit halves.
const uint32_t kDepthFar = 0xFFFCFFFC;
// A 32-texel period in both axes (mask 5), repeating.
const uint32_t kTileMask32 = 5u << 14 | 5u << 4;
}  // namespace

std::vector<uint64_t> triSceneList(const TriSceneImages& images, int count, uint32_t& seed) {
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 8) % (uint32_t)range);
  };
  const int width = images.width, height = images.height;
  std::vector<uint64_t> l;
  fullScreenFill(l, images.framebuffer, width, height, fillColor16(color5551(16, 40, 64)));
  fullScreenFill(l, images.depth, width, height, kDepthFar);
  // The depth clear left the depth image as the colour target, so the picture must be selected
  // again.
  l.push_back(setColorImage(0, 2, width, images.framebuffer));
  l.push_back(setMaskImage(images.depth));
  l.push_back(setScissor(0, 0, width << 2, height << 2));
  l.push_back(setOtherModes(OM_CYCLE_1 | OM_PERSP | OM_BILERP, OM_Z_COMPARE | OM_Z_UPDATE));
  l.push_back(combine(CC_TEXEL0, CC_ZERO_SUB, CC_SHADE, CC_ZERO_ADD, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                      CC_ALPHA_ZERO, CC_SHADE, CC_TEXEL0, CC_ZERO_SUB, CC_SHADE, CC_ZERO_ADD,
                      CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_SHADE));
  loadTexture(l, 0, 2, kTriSceneTextureSize, kTriSceneTextureSize, images.texture, kTileMask32);
  TriOptions o;
  o.shade = o.texture = o.zbuffer = o.perspective = true;
  for (int i = 0; i < count; i++) {
    // Vertices lie at most 4 + 19 = 23 pixels right and 6 + 15 = 21 below this corner, so the
    // margin of 24 keeps them inside the image. Width and height must exceed 24.
    double x = next(width - 24), y = next(height - 24);
    TriVertex v[3] = {
        {x, y}, {x + 4 + next(20), y + 2 + next(10)}, {x + next(10), y + 6 + next(16)}};
    // Half the triangles stay inside one texture period, half cross into the next.
    double s0 = next(2) ? 0 : 24;
    for (TriVertex& p : v) {
      p.r = next(256), p.g = next(256), p.b = next(256), p.a = 255;
      p.s = s0 + next(16), p.t = next(30);
      p.w = 0.5 + next(50) / 100.0, p.z = next(1000) / 1000.0;
    }
    std::vector<uint64_t> words = triCommand64(v, o);
    l.insert(l.end(), words.begin(), words.end());
  }
  l.push_back(syncFull());
  return l;
}

// Bit 3 of x ^ y gives 8 x 8 checks in blue; x = 31 gives red 248, still within 8 bits.
uint16_t triSceneTexel(int x, int y) { return color5551(x * 8, y * 8, ((x ^ y) & 8) ? 255 : 64); }
