// m64p-romgen: builds the test cartridge at build time.
//   m64p-romgen data OUT [still]   the data file: a table, two RDP command lists and a
//                                  texture; with `still`, the cartridge draws once, no flip
//   m64p-romgen triangles COUNT OUT  the data file of the load cartridge: two lists of
//                                  COUNT random shaded, textured, z-buffered triangles
//   m64p-romgen rom BOOT DATA OUT   the cartridge: header, boot code, the data file
// Everything in the cartridge is big-endian, as the console reads it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/m64p/m64p_scene.h"
#include "tools/common/rdpcmd.h"
#include "tools/common/tribuilder.h"
#include "tools/common/triscene.h"

using namespace rdpcmd;
using namespace m64pscene;

namespace {

// Byte 0 of a cartridge in big-endian order, and the header fields the core reads.
const uint32_t kRomMagic = 0x80371240;
const uint32_t kRomClock = 0x0000000F;
const uint32_t kRomEntry = 0x80000400;
const uint32_t kRomRelease = 0x0000144B;
const char kRomName[] = "BRINDOR M64P TEST";
const int kRomNameOffset = 0x20, kRomNameBytes = 20;
const int kRomMediaOffset = 0x3B, kRomCountryOffset = 0x3E;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = (uint8_t)(v >> 24);
  b[at + 1] = (uint8_t)(v >> 16);
  b[at + 2] = (uint8_t)(v >> 8);
  b[at + 3] = (uint8_t)v;
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = (uint8_t)(v >> 8);
  b[at + 1] = (uint8_t)v;
}

// Colour = shade (or texel 0), alpha = 1, in both cycles.
uint64_t combineOnly(uint32_t input) {
  return combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, input, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                 CC_ALPHA_ZERO, CC_ONE, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, input, CC_ALPHA_ZERO,
                 CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE);
}

std::vector<uint64_t> frameList(uint32_t fb) {
  std::vector<uint64_t> l;
  fullScreenFill(l, fb, kWidth, kHeight, fillColor16(color5551(0, 0, 0)));
  l.push_back(setFillColor(fillColor16(color5551(kFillR, kFillG, kFillB))));
  l.push_back(fillRect(kFillX0 << 2, kFillY0 << 2, kFillX1 << 2, kFillY1 << 2));
  l.push_back(syncPipe());

  l.push_back(setOtherModes(OM_CYCLE_1, 0));
  l.push_back(combineOnly(CC_SHADE));
  TriVertex v[3];
  for (int i = 0; i < 3; i++) {
    v[i] = TriVertex(kTriangle[i].x, kTriangle[i].y);
    v[i].r = kTriangle[i].r;
    v[i].g = kTriangle[i].g;
    v[i].b = kTriangle[i].b;
    v[i].a = 255;
  }
  TriOptions o;
  o.shade = true;
  for (uint64_t w : triCommand64(v, o)) l.push_back(w);
  l.push_back(syncPipe());

  // The texture through Load Tile into TMEM 0, point-sampled by tile 0.
  l.push_back(combineOnly(CC_TEXEL0));
  loadTexture(l, 0, 2, kTexSize, kTexSize, kTextureAddress);
  // s and t step 1/kTexScale texel per pixel (s5.10).
  const int16_t step = (int16_t)(1024 / kTexScale);
  texRect(l, 0, kTexRectX0 << 2, kTexRectY0 << 2, kTexRectX1 << 2, kTexRectY1 << 2, 0, 0, step,
          step);
  l.push_back(syncFull());
  return l;
}

bool writeFile(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "m64p-romgen: cannot write %s\n", path);
    return false;
  }
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) fprintf(stderr, "m64p-romgen: cannot write %s\n", path);
  return ok;
}

bool readFile(const char* path, std::vector<uint8_t>& out) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "m64p-romgen: cannot read %s\n", path);
    return false;
  }
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

// The table, then the data image that lands at kDataAddress: the two lists one after the
// other from its start, the texture of `textureBytes` at `textureAddress` above them.
int writeData(const char* out, const std::vector<uint64_t> (&lists)[2], const uint32_t (&fb)[2],
              uint32_t textureAddress, const std::vector<uint8_t>& texture, bool still) {
  std::vector<uint8_t> image(textureAddress - kDataAddress + texture.size(), 0);
  uint32_t table[TABLE_WORDS] = {};
  uint32_t at = 0;
  for (int i = 0; i < 2; i++) {
    table[TABLE_LIST0_START + 2 * i] = kDataAddress + at;
    for (uint64_t w : lists[i]) {
      if (at + 8 > textureAddress - kDataAddress) {
        fprintf(stderr, "m64p-romgen: the lists do not fit below the texture\n");
        return 1;
      }
      put32(image, at, (uint32_t)(w >> 32));
      put32(image, at + 4, (uint32_t)w);
      at += 8;
    }
    table[TABLE_LIST0_END + 2 * i] = kDataAddress + at;
    table[TABLE_FB0 + i] = fb[i];
  }
  std::copy(texture.begin(), texture.end(), image.begin() + (textureAddress - kDataAddress));
  table[TABLE_DATA_BYTES] = (uint32_t)image.size();
  table[TABLE_STILL] = still ? 1 : 0;

  std::vector<uint8_t> data(kRomDataOffset - kRomTableOffset, 0);
  for (int i = 0; i < TABLE_WORDS; i++) put32(data, 4 * i, table[i]);
  data.insert(data.end(), image.begin(), image.end());
  return writeFile(out, data) ? 0 : 1;
}

int makeData(const char* out, bool still) {
  std::vector<uint64_t> lists[2] = {frameList(kFramebuffer[0]), frameList(kFramebuffer[1])};
  std::vector<uint8_t> texture(kTexSize * kTexSize * 2);
  for (int t = 0; t < kTexSize; t++)
    for (int s = 0; s < kTexSize; s++) {
      Rgb c = texel(s, t);
      put16(texture, 2 * (t * kTexSize + s), color5551(c.r, c.g, c.b));
    }
  return writeData(out, lists, kFramebuffer, kTextureAddress, texture, still);
}

// The load cartridge: each list draws `count` triangles into its framebuffer, both with
// one depth image; the texture lies above both lists.
int makeTriangleData(const char* out, int count) {
  uint32_t seed = kTriSeed;
  std::vector<uint64_t> lists[2];
  for (int i = 0; i < 2; i++) {
    TriSceneImages images;
    images.framebuffer = kTriFramebuffer[i];
    images.depth = kTriDepth;
    images.texture = kTriTextureAddress;
    images.width = kWidth;
    images.height = kHeight;
    lists[i] = triSceneList(images, count, seed);
  }
  std::vector<uint8_t> texture(kTriSceneTextureSize * kTriSceneTextureSize * 2);
  for (int t = 0; t < kTriSceneTextureSize; t++)
    for (int s = 0; s < kTriSceneTextureSize; s++)
      put16(texture, 2 * (t * kTriSceneTextureSize + s), triSceneTexel(s, t));
  return writeData(out, lists, kTriFramebuffer, kTriTextureAddress, texture, false);
}

int makeRom(const char* bootPath, const char* dataPath, const char* out) {
  std::vector<uint8_t> boot, data;
  if (!readFile(bootPath, boot) || !readFile(dataPath, data)) return 1;
  if (boot.empty() || boot.size() > kRomBootEnd - kRomBootOffset) {
    fprintf(stderr, "m64p-romgen: boot code of %zu bytes does not fit in DMEM\n", boot.size());
    return 1;
  }
  if (data.size() > kRomMaxBytes - kRomTableOffset) {
    fprintf(stderr, "m64p-romgen: data of %zu bytes does not fit\n", data.size());
    return 1;
  }
  // Whole megabytes, as cartridges come.
  size_t romBytes = kRomBytes;
  while (romBytes < kRomTableOffset + data.size()) romBytes += kRomBytes;
  std::vector<uint8_t> rom(romBytes, 0);
  put32(rom, 0x00, kRomMagic);
  put32(rom, 0x04, kRomClock);
  put32(rom, 0x08, kRomEntry);
  put32(rom, 0x0C, kRomRelease);
  for (int i = 0; i < kRomNameBytes; i++)
    rom[kRomNameOffset + i] = i < (int)strlen(kRomName) ? (uint8_t)kRomName[i] : ' ';
  rom[kRomMediaOffset] = 'N';
  rom[kRomCountryOffset] = 'E';  // North America: an NTSC console
  memcpy(&rom[kRomBootOffset], boot.data(), boot.size());
  memcpy(&rom[kRomTableOffset], data.data(), data.size());
  return writeFile(out, rom) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !strcmp(argv[1], "data")) return makeData(argv[2], false);
  if (argc == 4 && !strcmp(argv[1], "data") && !strcmp(argv[3], "still"))
    return makeData(argv[2], true);
  if (argc == 4 && !strcmp(argv[1], "triangles")) {
    int count = atoi(argv[2]);
    if (count < 1) {
      fprintf(stderr, "m64p-romgen: bad triangle count %s\n", argv[2]);
      return 2;
    }
    return makeTriangleData(argv[3], count);
  }
  if (argc == 5 && !strcmp(argv[1], "rom")) return makeRom(argv[2], argv[3], argv[4]);
  fprintf(stderr,
          "usage: m64p-romgen data OUT [still] | m64p-romgen triangles COUNT OUT | "
          "m64p-romgen rom BOOT DATA OUT\n");
  return 2;
}
