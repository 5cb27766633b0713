// The test cartridge's picture: what its RDP command lists draw, shared by the generator
// that writes the lists and the checks that look at the emulator's picture.
#pragma once

#include <stdint.h>

namespace m64pscene {

// A 320 x 240 16-bit picture, drawn alternately into two framebuffers (or, in the still
// cartridge, once into the first).
const int kWidth = 320, kHeight = 240;
const uint32_t kFramebuffer[2] = {0x200000, 0x280000};
// Where the boot code copies the cartridge's data (lists and texture) in RDRAM.
const uint32_t kDataAddress = 0x100000;
// Cartridge layout: header, boot code copied into DMEM, then the data table and data.
const uint32_t kRomBootOffset = 0x40;
const uint32_t kRomBootEnd = 0x1000;
const uint32_t kRomTableOffset = 0x1000;
const uint32_t kRomDataOffset = 0x1020;
const uint32_t kRomBytes = 0x100000;  // the size of the test cartridge; a unit of the others
// The data must also stay below the load cartridge's images in RDRAM.
const uint32_t kRomMaxBytes = 0x300000;
// The load cartridge: two lists of random triangles (over half a megabyte each at 3000
// triangles) from kDataAddress, so its framebuffers, depth image and texture lie above
// them, inside the 4 MB of RDRAM.
const uint32_t kTriFramebuffer[2] = {0x300000, 0x340000};
const uint32_t kTriDepth = 0x380000;
const uint32_t kTriTextureAddress = 0x2F0000;
const uint32_t kTriSeed = 12345;
// The data table at kRomTableOffset, 32-bit big-endian words.
enum {
  TABLE_DATA_BYTES,
  TABLE_LIST0_START,
  TABLE_LIST0_END,
  TABLE_LIST1_START,
  TABLE_LIST1_END,
  TABLE_FB0,
  TABLE_FB1,
  TABLE_STILL,  // not 0: one list drawn into the buffer shown from the start, never a flip
  TABLE_WORDS
};

// Fill rectangle, RDP pixels, inclusive corners.
const int kFillX0 = 40, kFillY0 = 30, kFillX1 = 119, kFillY1 = 89;
const int kFillR = 40, kFillG = 200, kFillB = 64;  // as 5551 keeps them: multiples of 8

// Shaded triangle, RDP pixels, with its corner colours.
struct Corner {
  double x, y;
  int r, g, b;
};
const Corner kTriangle[3] = {{180, 30, 255, 0, 0}, {300, 110, 0, 255, 0}, {200, 150, 0, 0, 255}};

// Textured rectangle: a 16 x 16 RGBA 5551 checkerboard of 4 x 4 texel cells, magnified
// twice, point-sampled; lower-right edge exclusive.
const int kTexSize = 16, kTexCell = 4, kTexScale = 2;
const int kTexRectX0 = 60, kTexRectY0 = 140;
const int kTexRectX1 = kTexRectX0 + kTexSize * kTexScale;  // exclusive
const int kTexRectY1 = kTexRectY0 + kTexSize * kTexScale;
const uint32_t kTextureAddress = kDataAddress + 0x8000;
struct Rgb {
  int r, g, b;
};
const Rgb kTexDark = {232, 40, 40}, kTexLight = {248, 248, 248};
inline Rgb texel(int s, int t) {
  return ((s / kTexCell) ^ (t / kTexCell)) & 1 ? kTexDark : kTexLight;
}

}  // namespace m64pscene
