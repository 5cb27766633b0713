// The texture cache end to end: more textures in one frame than the cache has records,
// textures whose checksums are equal, and one tile drawn with and without a TLUT from the
// same TMEM. Every rectangle must show its own texels, pixel by pixel.
#include <gtest/gtest.h>

#include <map>

#include "e2e.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kFb = 0x100000;
const uint32_t kTex = 0x500000;
const uint32_t kTlut = 0x5F0000;
// Solid 4 x 4 RGBA 16-bit textures, each drawn over a cell of 8 x 8 pixels.
const int kCell = 8;
const int kColumns = kWidth / kCell;
const uint32_t kSolidBytes = 4 * 4 * 2;

class E2ETexCache : public PluginTest {
 protected:
  // Draws texture i (a solid one of colours[i], loaded from RDRAM of its own into TMEM 0)
  // over cell i, all in one frame, then checks every pixel of the picture.
  void drawSolids(const std::vector<uint16_t>& colours, const std::string& name) {
    ASSERT_LE(colours.size(), (size_t)(kColumns * (kHeight / kCell)));
    std::vector<uint64_t> l = beginImage(kFb);
    l.push_back(setOtherModes(OM_CYCLE_1, 0));
    l.push_back(combineTexel0());
    TestPicture want = solid(pixRGB(0, 0, 0));
    for (size_t i = 0; i < colours.size(); i++) {
      uint32_t tex = kTex + kSolidBytes * (uint32_t)i;
      for (uint32_t k = 0; k < 16; k++) host.write16(tex + 2 * k, colours[i]);
      loadTexture(l, 0, 2, 4, 4, tex);
      int x = (int)(i % kColumns) * kCell, y = (int)(i / kColumns) * kCell;
      texRect(l, 0, (uint32_t)x << 2, (uint32_t)y << 2, (uint32_t)(x + kCell) << 2,
              (uint32_t)(y + kCell) << 2, 0, 0, 0x200, 0x200);
      paintBox(want, x, y, x + kCell, y + kCell, pix5551(colours[i]));
    }
    plugin.draw(l);
    expectPicture(plugin.present(kFb), want, name);
  }
};

// 1100 textures in one frame: the cache reuses records of textures that chunks still to be
// drawn use, so those are drawn first.
TEST_F(E2ETexCache, MoreTexturesInOneFrameThanTheCacheHolds) {
  std::vector<uint16_t> colours;
  for (uint32_t i = 0; i < 1100; i++) colours.push_back((uint16_t)((i * 37u) << 1 | 1));
  drawSolids(colours, "texcache_1100_textures");
}

// Pairs of solid textures whose rotate-and-add checksums over their eight TMEM words are
// equal: a texture found by its checksum alone shows the other one of its pair.
TEST_F(E2ETexCache, TexturesWithEqualChecksumsAreToldApart) {
  auto checksum = [](uint16_t c) {
    uint32_t v = (uint32_t)c << 16 | c, crc = 0;
    for (int k = 0; k < 8; k++) crc = ((crc >> 3) | (crc << 29)) + v;
    return crc;
  };
  std::map<uint32_t, uint16_t> seen;
  std::vector<uint16_t> colours;
  for (uint32_t c = 1; c < 0x10000 && colours.size() < 500; c += 2) {
    auto it = seen.find(checksum((uint16_t)c));
    if (it == seen.end()) {
      seen[checksum((uint16_t)c)] = (uint16_t)c;
    } else if (it->second) {
      colours.push_back(it->second);
      colours.push_back((uint16_t)c);
      it->second = 0;  // one pair per checksum
    }
  }
  ASSERT_EQ(colours.size(), 500u);
  drawSolids(colours, "texcache_equal_checksums");
}

// One 8-bit tile in one TMEM generation, drawn as intensity, through an RGBA 5551 palette
// and through an IA 8+8 palette: each rectangle decodes the texels its own way.
TEST_F(E2ETexCache, TheSameTileWithAndWithoutATlut) {
  auto entry = [](int n) { return rgba5551(n & 31, (n >> 3) & 31, 31 - (n & 31), 1); };
  for (int n = 0; n < 256; n++) host.write16(kTlut + 2 * (uint32_t)n, entry(n));
  auto value = [](int x, int y) { return (y * 8 + x) * 4 + 3; };
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) host.write8(kTex + (uint32_t)(y * 8 + x), (uint8_t)value(x, y));

  std::vector<uint64_t> l = beginImage(kFb);
  l.push_back(setOtherModes(OM_CYCLE_1, 0));
  l.push_back(combineTexel0());
  l.push_back(setTextureImage(0, 2, 1, kTlut));
  l.push_back(setTile(7, 0, 0, 0, 0x800 / 8));
  l.push_back(syncLoad());
  l.push_back(loadTlut(7, 0, 0, 255 << 2, 0));
  l.push_back(syncPipe());
  loadTexture(l, 4, 1, 8, 8, kTex);
  const struct {
    uint32_t modes;
    int x;
  } draws[] = {{0, 20}, {OM_TLUT_EN, 60}, {OM_TLUT_EN | OM_TLUT_IA, 100}, {0, 140}};
  std::vector<Probe> probes;
  for (const auto& d : draws) {
    l.push_back(setOtherModes(OM_CYCLE_1 | d.modes, 0));
    texRect(l, 0, (uint32_t)d.x << 2, 24 << 2, (uint32_t)(d.x + 8) << 2, 32 << 2, 0, 0, 0x400,
            0x400);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        int v = value(x, y);
        uint32_t colour = pixRGB(v, v, v);
        if (d.modes == OM_TLUT_EN) colour = pix5551(entry(v));
        if (d.modes == (OM_TLUT_EN | OM_TLUT_IA)) {
          int i = entry(v) >> 8;
          colour = pixRGB(i, i, i);
        }
        probes.push_back(
            {d.modes ? "palette texel" : "intensity texel", d.x + x, 24 + y, colour, 1});
      }
  }
  plugin.draw(l);
  expectProbes(plugin.present(kFb), probes, "texcache_tlut_toggle");
}

}  // namespace
