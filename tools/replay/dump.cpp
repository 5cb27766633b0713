#include "tools/replay/dump.h"

#include <string.h>

#include "plugin/plugin.h"
#include "rdp/rdp.h"

namespace {

// One pixel of the image in the host's RDRAM (32-bit words in host order), as 0xAABBGGRR
// with alpha 255; addresses wrap into RDRAM as the RDP's do.
uint32_t imagePixel(const std::vector<uint8_t>& rdram, uint32_t base, int size, uint32_t index) {
  auto expand5 = [](uint32_t v) { return (v << 3) | (v >> 2); };
  switch (size) {
    case RDP_PIXEL_SIZE_32BIT: {
      uint32_t v;
      memcpy(&v, &rdram[(base + 4 * index) & RDRAM_MASK & ~3u], 4);
      return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | 0xFF000000u;
    }
    case RDP_PIXEL_SIZE_16BIT: {
      uint16_t v;
      memcpy(&v, &rdram[((base + 2 * index) ^ 2) & RDRAM_MASK & ~1u], 2);
      return expand5(v >> 11) | expand5((v >> 6) & 31) << 8 | expand5((v >> 1) & 31) << 16 |
             0xFF000000u;
    }
    case RDP_PIXEL_SIZE_8BIT: {
      uint32_t i = rdram[((base + index) ^ 3) & RDRAM_MASK];
      return i | i << 8 | i << 16 | 0xFF000000u;
    }
    default: {
      uint32_t byte = rdram[((base + index / 2) ^ 3) & RDRAM_MASK];
      uint32_t i = (index & 1 ? byte & 15 : byte >> 4) * 17;
      return i | i << 8 | i << 16 | 0xFF000000u;
    }
  }
}

}  // namespace

bool replayDumpPicture(const replayHost_t& h, const replayPlugin_t& plugin, int width, int height,
                       replayPicture_t& picture) {
  if (!h.colourImage.set) return false;
  const uint32_t base = h.colourImage.address;
  // The write-back of the render buffer that holds the image's first pixel.
  plugin.FBRead(base);
  // The image's height is the render buffer's; without one, the scissor's lower edge.
  FrameBufferInfo info[RGL_FB_INFO_ENTRIES];
  memset(info, 0, sizeof info);
  plugin.FBGetFrameBufferInfo(info);
  int lines = 0;
  for (const FrameBufferInfo& b : info)
    if (b.addr == base && b.size) {
      lines = (int)b.height;
      break;
    }
  if (!lines) lines = h.scissorLines;
  const int columns = h.colourImage.width;
  if (lines <= 0 || columns <= 0) return false;
  picture.assign((size_t)width * height, 0);
  for (int y = 0; y < height; y++) {
    uint32_t row = (uint32_t)(y * lines / height) * (uint32_t)columns;
    for (int x = 0; x < width; x++)
      picture[(size_t)y * width + x] =
          imagePixel(h.rdram, base, h.colourImage.size, row + (uint32_t)(x * columns / width));
  }
  return true;
}
