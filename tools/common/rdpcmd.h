// Builders for RDP command words, as emulated software writes them: 64-bit words, the
// high half (with the opcode in bits 61..56) first in memory.
#pragma once

#include <stdint.h>

#include <vector>

namespace rdpcmd {
inline uint64_t cmd(uint32_t w0, uint32_t w1) { return ((uint64_t)w0 << 32) | w1; }
inline uint64_t syncFull() { return cmd(0x29000000, 0); }
inline uint64_t syncPipe() { return cmd(0x27000000, 0); }
inline uint64_t syncLoad() { return cmd(0x26000000, 0); }
inline uint64_t syncTile() { return cmd(0x28000000, 0); }
// Corners in 10.2 fixed point.
inline uint64_t setScissor(uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl, uint32_t mode = 0) {
  return cmd(0x2D000000 | (xh & 0xFFF) << 12 | (yh & 0xFFF),
             (mode & 3) << 24 | (xl & 0xFFF) << 12 | (yl & 0xFFF));
}
inline uint64_t setOtherModes(uint32_t w0, uint32_t w1) {
  return cmd(0x2F000000 | (w0 & 0xFFFFFF), w1);
}
inline uint64_t setCombine(uint32_t w0, uint32_t w1) {
  return cmd(0x3C000000 | (w0 & 0xFFFFFF), w1);
}
inline uint64_t setImage(uint32_t op, int format, int size, int width, uint32_t address) {
  return cmd(op << 24 | (format & 7) << 21 | (size & 3) << 19 | ((width - 1) & 0x3FF), address);
}
inline uint64_t setColorImage(int format, int size, int width, uint32_t address) {
  return setImage(0x3F, format, size, width, address);
}
inline uint64_t setTextureImage(int format, int size, int width, uint32_t address) {
  return setImage(0x3D, format, size, width, address);
}
inline uint64_t setMaskImage(uint32_t address) { return cmd(0x3E000000, address); }
inline uint64_t setFillColor(uint32_t c) { return cmd(0x37000000, c); }
inline uint64_t setFogColor(uint32_t c) { return cmd(0x38000000, c); }
inline uint64_t setBlendColor(uint32_t c) { return cmd(0x39000000, c); }
inline uint64_t setPrimColor(uint32_t c, uint32_t minLevel = 0, uint32_t lodFrac = 0) {
  return cmd(0x3A000000 | (minLevel & 0x1F) << 8 | (lodFrac & 0xFF), c);
}
inline uint64_t setEnvColor(uint32_t c) { return cmd(0x3B000000, c); }
inline uint64_t setPrimDepth(uint32_t z, uint32_t dz) {
  return cmd(0x2E000000, (z & 0xFFFF) << 16 | (dz & 0xFFFF));
}
// Set Convert from K0..K5, each a signed 9-bit value.
inline uint64_t setConvert(int k0, int k1, int k2, int k3, int k4, int k5) {
  auto f = [](int k) { return (uint32_t)k & 0x1FF; };
  return cmd(0x2C000000 | f(k0) << 13 | f(k1) << 4 | f(k2) >> 5,
             f(k2) << 27 | f(k3) << 18 | f(k4) << 9 | f(k5));
}
// Set Key R and Set Key GB: widths (12 bits), centres and scales (8 bits) per channel.
inline uint64_t setKeyR(uint32_t width, uint32_t center, uint32_t scale) {
  return cmd(0x2B000000, (width & 0xFFF) << 16 | (center & 0xFF) << 8 | (scale & 0xFF));
}
inline uint64_t setKeyGB(uint32_t widthG, uint32_t widthB, uint32_t centerG, uint32_t scaleG,
                         uint32_t centerB, uint32_t scaleB) {
  return cmd(
      0x2A000000 | (widthG & 0xFFF) << 12 | (widthB & 0xFFF),
      (centerG & 0xFF) << 24 | (scaleG & 0xFF) << 16 | (centerB & 0xFF) << 8 | (scaleB & 0xFF));
}
// Fill rectangle, corners in 10.2 fixed point (xl, yl lower right).
inline uint64_t fillRect(uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl) {
  return cmd(0x36000000 | (xl & 0xFFF) << 12 | (yl & 0xFFF), (xh & 0xFFF) << 12 | (yh & 0xFFF));
}
inline uint64_t setTile(int tile, int format, int size, int line8, int tmem8, uint32_t w1rest = 0) {
  return cmd(
      0x35000000 | (format & 7) << 21 | (size & 3) << 19 | (line8 & 0x1FF) << 9 | (tmem8 & 0x1FF),
      (uint32_t)(tile & 7) << 24 | (w1rest & 0xFFFFFF));
}
inline uint64_t tileCmd(uint32_t op, int tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
  return cmd(op << 24 | (sl & 0xFFF) << 12 | (tl & 0xFFF),
             (uint32_t)(tile & 7) << 24 | (sh & 0xFFF) << 12 | (th & 0xFFF));
}
inline uint64_t setTileSize(int tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
  return tileCmd(0x32, tile, sl, tl, sh, th);
}
inline uint64_t loadTile(int tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
  return tileCmd(0x34, tile, sl, tl, sh, th);
}
inline uint64_t loadTlut(int tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
  return tileCmd(0x30, tile, sl, tl, sh, th);
}
inline uint64_t loadBlock(int tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t dxt) {
  return tileCmd(0x33, tile, sl, tl, sh, dxt);
}
// Texture rectangle: two 64-bit words. Corners 10.2, s/t s10.5, dsdx/dtdy s5.10.
inline void texRect(std::vector<uint64_t>& out, int tile, uint32_t xh, uint32_t yh, uint32_t xl,
                    uint32_t yl, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                    bool flip = false) {
  out.push_back(cmd((flip ? 0x25000000u : 0x24000000u) | (xl & 0xFFF) << 12 | (yl & 0xFFF),
                    (uint32_t)(tile & 7) << 24 | (xh & 0xFFF) << 12 | (yh & 0xFFF)));
  out.push_back(cmd((uint32_t)(uint16_t)s << 16 | (uint16_t)t,
                    (uint32_t)(uint16_t)dsdx << 16 | (uint16_t)dtdy));
}
}  // namespace rdpcmd

namespace rdpcmd {
// Set Combine from its sixteen input fields, cycle 0 then cycle 1.
inline uint64_t combine(uint32_t saRGB0, uint32_t sbRGB0, uint32_t mRGB0, uint32_t aRGB0,
                        uint32_t saA0, uint32_t sbA0, uint32_t mA0, uint32_t aA0, uint32_t saRGB1,
                        uint32_t sbRGB1, uint32_t mRGB1, uint32_t aRGB1, uint32_t saA1,
                        uint32_t sbA1, uint32_t mA1, uint32_t aA1) {
  uint32_t w0 = (saRGB0 & 0xF) << 20 | (mRGB0 & 0x1F) << 15 | (saA0 & 7) << 12 | (mA0 & 7) << 9 |
                (saRGB1 & 0xF) << 5 | (mRGB1 & 0x1F);
  uint32_t w1 = (sbRGB0 & 0xF) << 28 | (sbRGB1 & 0xF) << 24 | (saA1 & 7) << 21 | (mA1 & 7) << 18 |
                (aRGB0 & 7) << 15 | (sbA0 & 7) << 12 | (aA0 & 7) << 9 | (aRGB1 & 7) << 6 |
                (sbA1 & 7) << 3 | (aA1 & 7);
  return setCombine(w0, w1);
}
// Combiner input codes used by the builders' callers.
enum {
  CC_COMBINED = 0,
  CC_TEXEL0 = 1,
  CC_TEXEL1 = 2,
  CC_PRIM = 3,
  CC_SHADE = 4,
  CC_ENV = 5,
  CC_ONE = 6,         // colour add, alpha sub A/sub B/add
  CC_ZERO_ADD = 7,    // colour add
  CC_ZERO_SUB = 15,   // colour sub A/sub B
  CC_ZERO_MUL = 31,   // colour multiply
  CC_ALPHA_ZERO = 7,  // every alpha field
};
// Other-mode bits.
enum : uint32_t {
  OM_CYCLE_1 = 0u << 20,
  OM_CYCLE_2 = 1u << 20,
  OM_CYCLE_COPY = 2u << 20,
  OM_CYCLE_FILL = 3u << 20,
  OM_PERSP = 1u << 19,
  OM_TLUT_EN = 1u << 15,
  OM_TLUT_IA = 1u << 14,
  OM_BILERP = 1u << 13,
  OM_FORCE_BLEND = 1u << 14,   // w1
  OM_Z_UPDATE = 1u << 5,       // w1
  OM_Z_COMPARE = 1u << 4,      // w1
  OM_Z_PRIM = 1u << 2,         // w1
  OM_ALPHA_COMPARE = 1u << 0,  // w1
};

// An RGBA 5551 texel or fill colour from 8-bit channels, and a 16-bit colour doubled into
// the 32-bit fill colour.
inline uint16_t color5551(int r, int g, int b, int a = 1) {
  return (uint16_t)((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | (a ? 1 : 0));
}
inline uint32_t fillColor16(uint16_t c) { return (uint32_t)c << 16 | c; }

// A texture loaded into TMEM at 0 with Load Tile, described by tile 0.
inline void loadTexture(std::vector<uint64_t>& l, int format, int size, int width, int height,
                        uint32_t address, uint32_t tileBits = 0) {
  int lineBytes = (width << size) >> 1;
  int line = (lineBytes + 7) / 8;
  l.push_back(setTextureImage(format, size, width, address));
  l.push_back(setTile(7, format, size, line, 0));
  l.push_back(syncLoad());
  l.push_back(loadTile(7, 0, 0, (width - 1) << 2, (height - 1) << 2));
  l.push_back(syncPipe());
  l.push_back(setTile(0, format, size, line, 0, tileBits));
  l.push_back(setTileSize(0, 0, 0, (width - 1) << 2, (height - 1) << 2));
}

// A fill rectangle over a whole 16-bit image, as games clear the picture and the depth image.
inline void fullScreenFill(std::vector<uint64_t>& l, uint32_t image, int width, int height,
                           uint32_t color) {
  l.push_back(setColorImage(0, 2, width, image));
  l.push_back(setScissor(0, 0, width << 2, height << 2));
  l.push_back(setOtherModes(OM_CYCLE_FILL, 0));
  l.push_back(setFillColor(color));
  l.push_back(fillRect(0, 0, (width - 1) << 2, (height - 1) << 2));
  l.push_back(syncPipe());
}
}  // namespace rdpcmd
