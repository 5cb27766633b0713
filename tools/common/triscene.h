// The triangle load scene: one frame's RDP command list of random shaded, textured
// (perspective, a repeating 32 x 32 RGBA 16-bit texture, bilinear), z-buffered triangles,
// after whole-image fills of the picture and the depth image. The frame benchmark's
// captures and the timing cartridge for the mupen64plus core draw the same lists.
#pragma once

#include <stdint.h>

#include <vector>

// Where a frame of the scene draws and what it reads, in RDRAM.
struct TriSceneImages {
  uint32_t framebuffer = 0;  // 16-bit colour image, width x height
  uint32_t depth = 0;        // depth image of the same size
  uint32_t texture = 0;      // kTriSceneTextureSize square, RGBA 16-bit
  int width = 0, height = 0;
};

const int kTriSceneTextureSize = 32;

// One frame: `count` triangles drawn from the pseudo-random sequence in `seed`, which
// moves on so that the next frame draws other triangles.
std::vector<uint64_t> triSceneList(const TriSceneImages& images, int count, uint32_t& seed);
// Texel (x, y) of the scene's texture, RGBA 5551.
uint16_t triSceneTexel(int x, int y);
