// Texture rectangles end to end: textures written into RDRAM, loaded into TMEM with Load
// Tile, Load Block and Load TLUT, drawn in copy and one-cycle mode with point sampling,
// and every pixel of the picture area compared with the texel that must land there.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "e2e.h"
#include "glaudit.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kFb = 0x100000;
const uint32_t kTex = 0x500000;
const uint32_t kTlut = 0x540000;

// Where the rectangles are drawn.
const int kX0 = 20, kY0 = 24;

// Tile descriptor bits of Set Tile's second word.
uint32_t tileBits(int maskS, int shiftS, int cs, int ms, int maskT = 0, int shiftT = 0, int ct = 0,
                  int mt = 0, int palette = 0) {
  return (uint32_t)palette << 20 | (uint32_t)ct << 19 | (uint32_t)mt << 18 | (uint32_t)maskT << 14 |
         (uint32_t)shiftT << 10 | (uint32_t)cs << 9 | (uint32_t)ms << 8 | (uint32_t)maskS << 4 |
         (uint32_t)shiftS;
}

// The RGBA 5551 test textures: every texel of the 32 x 32 one differs, and the 8 x 8 one
// has a colour per column and row.
uint16_t texel(int size, int x, int y) {
  if (size == 8) return rgba5551(x * 4 + 3, y * 4 + 3, ((x ^ y) * 4) & 31, 1);
  return rgba5551(x & 31, y & 31, (x * 3 + y * 5 + 7) & 31, 1);
}

void writeRgba16(TestHost& h, int size) {
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) h.write16(kTex + 2 * (y * size + x), texel(size, x, y));
}

// Load Tile of a size x size RGBA16 texture into TMEM 0, described by tile 0 with `bits`.
void loadRgba16(std::vector<uint64_t>& l, int size, uint32_t bits) {
  int line = size * 2 / 8;
  l.push_back(setTextureImage(0, 2, size, kTex));
  l.push_back(setTile(7, 0, 2, line, 0));
  l.push_back(syncLoad());
  l.push_back(loadTile(7, 0, 0, (uint32_t)(size - 1) << 2, (uint32_t)(size - 1) << 2));
  l.push_back(syncPipe());
  l.push_back(setTile(0, 0, 2, line, 0, bits));
  l.push_back(setTileSize(0, 0, 0, (uint32_t)(size - 1) << 2, (uint32_t)(size - 1) << 2));
}

// Load TLUT of `count` entries of the palette at kTlut into TMEM from entry `first` on.
void loadPalette(std::vector<uint64_t>& l, int first, int count) {
  l.push_back(setTextureImage(0, 2, 1, kTlut));
  l.push_back(setTile(7, 0, 0, 0, (0x800 + first * 8) / 8));
  l.push_back(syncLoad());
  l.push_back(loadTlut(7, 0, 0, (uint32_t)(count - 1) << 2, 0));
  l.push_back(syncPipe());
}

// Load Block of the texture at kTex into TMEM 0, as `words16` 16-bit texels of `format`.
void loadBlock16(std::vector<uint64_t>& l, int format, int words16, uint32_t dxt) {
  l.push_back(setTextureImage(format, 2, 1, kTex));
  l.push_back(setTile(7, format, 2, 0, 0));
  l.push_back(syncLoad());
  l.push_back(loadBlock(7, 0, 0, (uint32_t)(words16 - 1), dxt));
  l.push_back(syncPipe());
}

// The 16 x 16 CI 8-bit texture of indices x + 16 y: written to kTex, loaded into TMEM 0
// and described by tile 0.
const int kIndexSize = 16;
void writeIndexTexture(TestHost& h) {
  for (int y = 0; y < kIndexSize; y++)
    for (int x = 0; x < kIndexSize; x++)
      h.write8(kTex + (uint32_t)(y * kIndexSize + x), (uint8_t)(x + kIndexSize * y));
}
void loadIndexTexture(std::vector<uint64_t>& l) {
  loadBlock16(l, 2, kIndexSize * kIndexSize / 2, 1024);
  l.push_back(setTile(0, 2, 1, 2, 0));
  l.push_back(setTileSize(0, 0, 0, (kIndexSize - 1) << 2, (kIndexSize - 1) << 2));
}

// A one-cycle texel 0 rectangle of tile 0 at kX0, kY0, n x n pixels, a texel a pixel.
void drawOneToOne(std::vector<uint64_t>& l, uint32_t otherModes, int n) {
  l.push_back(setOtherModes(OM_CYCLE_1 | otherModes, 0));
  l.push_back(combineTexel0());
  texRect(l, 0, kX0 << 2, kY0 << 2, (uint32_t)(kX0 + n) << 2, (uint32_t)(kY0 + n) << 2, 0, 0, 0x400,
          0x400);
}

class E2ETextures : public PluginTest {};

// Each texel lands at its pixel: copy mode (a quarter of DsDx per pixel, lower-right edge
// included) and one-cycle mode (lower-right edge excluded), an 8 x 8 and a 32 x 32
// texture, scaled, offset, flipped (s down, t across), and tiles that repeat, mirror,
// clamp and shift their coordinates.
TEST_F(E2ETextures, TexelsLandAtTheirPixels) {
  typedef std::function<void(int i, int j, int* s, int* t)> Map;
  const struct {
    const char* name;
    int size;  // the texture, size x size
    bool copy;
    bool flip;
    int w, h;  // the box drawn, RDP pixels
    int16_t s, t, dsdx, dtdy;
    uint32_t bits;
    Map map;  // pixel (i, j) of the box shows texel (s, t)
  } cases[] = {
      {"copy_8", 8, true, false, 8, 8, 0, 0, 0x1000, 0x400, 0,
       [](int i, int j, int* s, int* t) { *s = i, *t = j; }},
      {"copy_32", 32, true, false, 32, 32, 0, 0, 0x1000, 0x400, 0,
       [](int i, int j, int* s, int* t) { *s = i, *t = j; }},
      {"copy_32_flipped", 32, true, true, 32, 32, 0, 0, 0x400, 0x1000, 0,
       [](int i, int j, int* s, int* t) { *s = j, *t = i; }},
      {"one_cycle_8", 8, false, false, 8, 8, 0, 0, 0x400, 0x400, 0,
       [](int i, int j, int* s, int* t) { *s = i, *t = j; }},
      {"one_cycle_32", 32, false, false, 32, 32, 0, 0, 0x400, 0x400, 0,
       [](int i, int j, int* s, int* t) { *s = i, *t = j; }},
      {"one_cycle_32_half_steps", 32, false, false, 64, 48, 0, 0, 0x200, 0x200, 0,
       [](int i, int j, int* s, int* t) { *s = i / 2, *t = j / 2; }},
      // The RDP samples each pixel at its corner: s0 + i dsdx, running backwards too.
      {"one_cycle_32_backwards", 32, false, false, 32, 32, 31 << 5, 31 << 5, -0x400, -0x400, 0,
       [](int i, int j, int* s, int* t) { *s = 31 - i, *t = 31 - j; }},
      {"one_cycle_32_from_3_5", 32, false, false, 16, 16, 3 << 5, 5 << 5, 0x400, 0x400, 0,
       [](int i, int j, int* s, int* t) { *s = i + 3, *t = j + 5; }},
      {"one_cycle_32_flipped", 32, false, true, 32, 24, 0, 0, 0x400, 0x400, 0,
       [](int i, int j, int* s, int* t) { *s = j, *t = i; }},
      {"repeat_8", 8, false, false, 24, 20, 0, 0, 0x400, 0x400, tileBits(3, 0, 0, 0, 3, 0, 0, 0),
       [](int i, int j, int* s, int* t) { *s = i % 8, *t = j % 8; }},
      {"mirror_s_8", 8, false, false, 32, 8, 0, 0, 0x400, 0x400, tileBits(3, 0, 0, 1),
       [](int i, int j, int* s, int* t) { *s = (i % 16) < 8 ? i % 8 : 7 - i % 8, *t = j; }},
      {"clamp_s_8", 8, false, false, 20, 8, 0, 0, 0x400, 0x400, tileBits(3, 0, 1, 0),
       [](int i, int j, int* s, int* t) { *s = i < 8 ? i : 7, *t = j; }},
      {"shift_s_right_1", 8, false, false, 16, 8, 0, 0, 0x400, 0x400, tileBits(0, 1, 0, 0),
       [](int i, int j, int* s, int* t) { *s = i / 2, *t = j; }},
      // Half a texel per line, doubled by the shift: one texel per line again (at two
      // window rows per line, a step of two texels would show the texel between).
      {"shift_t_left_1", 8, false, false, 8, 8, 0, 0, 0x400, 0x200, tileBits(0, 0, 0, 0, 0, 15),
       [](int i, int j, int* s, int* t) { *s = i, *t = j; }},
  };
  uint32_t fb = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x40000;
    writeRgba16(plugin.host(), c.size);
    std::vector<uint64_t> list = beginImage(fb);
    if (c.copy) {
      list.push_back(setOtherModes(OM_CYCLE_COPY, 0));
    } else {
      list.push_back(setOtherModes(OM_CYCLE_1, 0));
      list.push_back(combineTexel0());
    }
    loadRgba16(list, c.size, c.bits);
    // Copy mode includes the lower-right edge, one-cycle mode does not.
    int edge = c.copy ? 1 : 0;
    texRect(list, 0, kX0 << 2, kY0 << 2, (uint32_t)(kX0 + c.w - edge) << 2,
            (uint32_t)(kY0 + c.h - edge) << 2, c.s, c.t, c.dsdx, c.dtdy, c.flip);
    plugin.draw(list);

    TestPicture want = solid(pixRGB(0, 0, 0));
    for (int j = 0; j < c.h; j++)
      for (int i = 0; i < c.w; i++) {
        int s, t;
        c.map(i, j, &s, &t);
        paintBox(want, kX0 + i, kY0 + j, kX0 + i + 1, kY0 + j + 1, pix5551(texel(c.size, s, t)));
      }
    expectPicture(plugin.present(fb), want, std::string("texrect_") + c.name);
  }
}

// A Load Tile gives its tile the loaded area's coordinates: drawn from that tile with no
// Set Tile Size after the load, the texture has the loaded size and starts at the load's
// corner, whatever size the tile had before.
TEST_F(E2ETextures, LoadTileSetsTheTilesCoordinates) {
  const struct {
    const char* name;
    int sl, tl, sh, th;  // the loaded texels of the 8 x 8 texture
  } cases[] = {
      {"whole", 0, 0, 7, 7},
      {"inner_corner", 2, 1, 7, 6},
  };
  uint32_t fb = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x40000;
    writeRgba16(plugin.host(), 8);
    int w = c.sh - c.sl + 1, h = c.th - c.tl + 1;
    std::vector<uint64_t> l = beginImage(fb);
    l.push_back(setOtherModes(OM_CYCLE_1, 0));
    l.push_back(combineTexel0());
    l.push_back(setTextureImage(0, 2, 8, kTex));
    l.push_back(setTile(0, 0, 2, 2, 0));
    l.push_back(setTileSize(0, 0, 0, 0, 0));
    l.push_back(syncLoad());
    l.push_back(loadTile(0, (uint32_t)c.sl << 2, (uint32_t)c.tl << 2, (uint32_t)c.sh << 2,
                         (uint32_t)c.th << 2));
    l.push_back(syncPipe());
    // One texel a pixel from the load's corner.
    texRect(l, 0, kX0 << 2, kY0 << 2, (uint32_t)(kX0 + w) << 2, (uint32_t)(kY0 + h) << 2,
            (int16_t)(c.sl << 5), (int16_t)(c.tl << 5), 0x400, 0x400);
    plugin.draw(l);

    TestPicture want = solid(pixRGB(0, 0, 0));
    for (int j = 0; j < h; j++)
      for (int i = 0; i < w; i++)
        paintBox(want, kX0 + i, kY0 + j, kX0 + i + 1, kY0 + j + 1,
                 pix5551(texel(8, c.sl + i, c.tl + j)));
    expectPicture(plugin.present(fb), want, std::string("load_tile_coords_") + c.name);
  }
}

// Steps of more than a texel a pixel: the first window pixel of each RDP pixel shows the
// texel at the RDP's sample point, the pixel's corner (s0 + i dsdx); the window pixels
// after it sample on towards the next pixel's sample, a drawn pixel's share of the step
// at a time.
TEST_F(E2ETextures, MinifiedRectanglesSampleAtThePixelsCorners) {
  const struct {
    const char* name;
    bool copy;
    int w, h;  // the box drawn, RDP pixels
    int16_t s, t, dsdx, dtdy;
  } cases[] = {
      {"two_texels_a_pixel", false, 16, 16, 0, 0, 0x800, 0x800},
      {"one_and_a_half_from_1", false, 20, 10, 0, 1 << 5, 0x600, 0xC00},
      {"copy_two_texels_a_pixel", true, 16, 8, 0, 0, 0x2000, 0x400},
  };
  const int n = 32;
  writeRgba16(plugin.host(), n);
  uint32_t fb = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x40000;
    std::vector<uint64_t> list = beginImage(fb);
    list.push_back(setOtherModes(c.copy ? OM_CYCLE_COPY : OM_CYCLE_1, 0));
    if (!c.copy) list.push_back(combineTexel0());
    loadRgba16(list, n, 0);
    int edge = c.copy ? 1 : 0;
    texRect(list, 0, kX0 << 2, kY0 << 2, (uint32_t)(kX0 + c.w - edge) << 2,
            (uint32_t)(kY0 + c.h - edge) << 2, c.s, c.t, c.dsdx, c.dtdy);
    plugin.draw(list);
    TestPicture got = plugin.present(fb);
    // Copy mode steps a quarter of dsdx a pixel. Coordinates in 2^-10 texels.
    int stepS = c.copy ? c.dsdx / 4 : c.dsdx;
    int wrong = 0;
    for (int j = 0; j < c.h; j++)
      for (int i = 0; i < c.w; i++)
        for (int b = 0; b < kScale; b++)
          for (int a = 0; a < kScale; a++) {
            int s = (c.s * 32 + (i * kScale + a) * stepS / kScale) >> 10;
            int t = (c.t * 32 + (j * kScale + b) * c.dtdy / kScale) >> 10;
            uint32_t want = pix5551(texel(n, s, t));
            uint32_t px = got.at((kX0 + i) * kScale + a, (kY0 + j) * kScale + b);
            if (channelDiff(px, want) > 1 && wrong++ < 4)
              ADD_FAILURE() << "pixel " << i << "," << j << " window pixel " << a << "," << b
                            << " is " << std::hex << (px & 0xFFFFFF) << ", want texel " << std::dec
                            << s << "," << t;
          }
    EXPECT_EQ(wrong, 0);
  }
}

// Filtered, the RDP's texels sit at whole coordinates and pixel i samples s0 + i dsdx: a
// texture whose red rises by one 5-bit step a texel across and whose green does down is
// linear under the filter, so every window pixel shows the value at its own sample point,
// the RDP's samples moved on by half an RDP pixel (a quarter at the window's scale).
TEST_F(E2ETextures, FilteredRectanglesSampleWhereTheTexelsSit) {
  const int n = 32, w = 60, h = 40;
  TestHost& host = plugin.host();
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) host.write16(kTex + 2 * (y * n + x), rgba5551(x, y, 0, 1));
  const int16_t s0 = 2 << 5, t0 = 3 << 5, dsdx = 0x100, dtdy = 0x200;  // s10.5, s5.10
  std::vector<uint64_t> list = beginImage(kFb);
  list.push_back(setOtherModes(OM_CYCLE_1 | OM_BILERP, 0));
  list.push_back(combineTexel0());
  loadRgba16(list, n, 0);
  texRect(list, 0, kX0 << 2, kY0 << 2, (uint32_t)(kX0 + w) << 2, (uint32_t)(kY0 + h) << 2, s0, t0,
          dsdx, dtdy);
  plugin.draw(list);
  TestPicture got = plugin.present(kFb);
  int wrong = 0;
  for (int y = 0; y < h * kScale; y++)
    for (int x = 0; x < w * kScale; x++) {
      // The window pixel's centre in RDP pixels from the corner, less half an RDP pixel.
      double px = (x + 0.5) / kScale - 0.5, py = (y + 0.5) / kScale - 0.5;
      double s = s0 / 32.0 + px * dsdx / 1024.0, t = t0 / 32.0 + py * dtdy / 1024.0;
      int r = (int)(s * 255 / 31 + 0.5), g = (int)(t * 255 / 31 + 0.5);
      uint32_t px8 = got.at(kX0 * kScale + x, kY0 * kScale + y);
      if ((abs(pixR(px8) - r) > 1 || abs(pixG(px8) - g) > 1) && wrong++ < 4)
        ADD_FAILURE() << "window pixel " << x << "," << y << " is " << std::hex << (px8 & 0xFFFFFF)
                      << std::dec << ", want red " << r << " green " << g;
    }
  EXPECT_EQ(wrong, 0);
}

// The RDP's bilinear filter blends three texels, not four: those of the triangle of the
// 2x2 neighbourhood that holds the sample, cut along the diagonal from (1, 0) to (0, 1),
// with the sample's fractions in 1/32 texel. A texture of unrelated texels makes every
// other blend show. Each window pixel is checked against the rule, computed in 8-bit
// integers, with the texel addresses that the tile's repeat, mirror or clamp gives.
TEST_F(E2ETextures, FilteredTexelsBlendTheTriangleHoldingTheSample) {
  const int n = 32;
  auto channels = [](int x, int y) {
    return rgba5551((x * 11 + y * 7) & 31, ((x * 5) ^ (y * 9)) & 31, (x * x + 3 * y * y) & 31, 1);
  };
  TestHost& host = plugin.host();
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) host.write16(kTex + 2 * (y * n + x), channels(x, y));
  enum Wrap { kInside, kRepeat, kMirror, kClamp };
  const struct {
    const char* name;
    Wrap wrap;
    uint32_t bits;
    int16_t s0, t0, dsdx, dtdy;  // s10.5, s5.10
    int w, h;
    // How the texels' 5 bits become 8 in the texture OpenGL samples: Mesa widens 5-5-5-1
    // texels by repeating the top bits, but the mirrored tile's come back rounded (a path
    // of Mesa's own; the plugin uploads both alike). The three-texel rule is exact either way.
    bool rounded;
  } cases[] = {
      {"magnified_inside", kInside, 0, 2 << 5, 3 << 5, 0x180, 0x280, 60, 40, false},
      {"repeat_across_edges", kRepeat, tileBits(5, 0, 0, 0, 5, 0, 0, 0), 24 << 5, 20 << 5, 0x280,
       0x180, 40, 60, false},
      {"mirror_across_edges", kMirror, tileBits(5, 0, 0, 1, 5, 0, 0, 1), 20 << 5, 26 << 5, 0x380,
       0x300, 40, 40, true},
      {"clamp_past_edges", kClamp, tileBits(5, 0, 1, 0, 5, 0, 1, 0), 26 << 5, -(2 << 5), 0x200,
       0x300, 40, 40, false},
  };
  auto address = [n](Wrap wrap, int i) {
    switch (wrap) {
      case kRepeat:
        return i & (n - 1);
      case kMirror:
        return (i & n) ? (n - 1) - (i & (n - 1)) : i & (n - 1);
      default:
        return std::min(std::max(i, 0), n - 1);
    }
  };
  uint32_t fb = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x40000;
    std::vector<uint64_t> list = beginImage(fb);
    list.push_back(setOtherModes(OM_CYCLE_1 | OM_BILERP, 0));
    list.push_back(combineTexel0());
    loadRgba16(list, n, c.bits);
    texRect(list, 0, kX0 << 2, kY0 << 2, (uint32_t)(kX0 + c.w) << 2, (uint32_t)(kY0 + c.h) << 2,
            c.s0, c.t0, c.dsdx, c.dtdy);
    plugin.draw(list);
    TestPicture got = plugin.present(fb);
    int wrong = 0;
    for (int y = 0; y < c.h * kScale; y++)
      for (int x = 0; x < c.w * kScale; x++) {
        // The window pixel's centre less half an RDP pixel, in RDP pixels, is
        // ((2x + 1) / kScale - 1) / 2; its coordinates in 1/32 texel are whole numbers.
        int ux = (2 * x + 1 - kScale) * c.dsdx, uy = (2 * y + 1 - kScale) * c.dtdy;
        ASSERT_EQ(ux % (64 * kScale), 0);
        ASSERT_EQ(uy % (64 * kScale), 0);
        int s = c.s0 + ux / (64 * kScale), t = c.t0 + uy / (64 * kScale);
        int si = s >> 5, ti = t >> 5, fx = s & 31, fy = t & 31;
        // A texel's channel k (red, green, blue) widened to 8 bits.
        auto at = [&](int dx, int dy, int k) {
          int v = channels(address(c.wrap, si + dx), address(c.wrap, ti + dy)) >> (11 - 5 * k) & 31;
          return c.rounded ? expand5(v) : v << 3 | v >> 2;
        };
        int want[3];
        for (int k = 0; k < 3; k++) {
          int a = at(0, 0, k), b = at(1, 0, k), d = at(0, 1, k), e = at(1, 1, k);
          int blend = fx + fy < 32 ? fx * (b - a) + fy * (d - a)
                                   : 32 * (e - a) + (32 - fx) * (d - e) + (32 - fy) * (b - e);
          // An arithmetic shift: the sum rounded down to whole steps.
          want[k] = a + (int)floor((blend + 16) / 32.0);
        }
        uint32_t wantPx = pixRGB(want[0], want[1], want[2]);
        uint32_t px = got.at(kX0 * kScale + x, kY0 * kScale + y);
        if (px != wantPx && wrong++ < 4)
          ADD_FAILURE() << "window pixel " << x << "," << y << " is " << std::hex << (px & 0xFFFFFF)
                        << ", want " << (wantPx & 0xFFFFFF) << std::dec << " at texel " << si << "+"
                        << fx << "/32, " << ti << "+" << fy << "/32";
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Copy mode writes palette entries unchanged, whatever the TLUT type: a CI 8-bit texture
// with an IA 8+8 palette shows its entries' 16 bits as RGBA 5551 pixels in copy mode,
// and as intensity (the high byte) in one-cycle mode, drawn from the same TMEM in one
// frame, in either order.
TEST_F(E2ETextures, CopyModeWritesPaletteEntriesUnchanged) {
  const int n = kIndexSize;
  const struct {
    const char* name;
    bool tlutIa;
    bool copyFirst;
  } cases[] = {
      {"ia_palette", true, false},
      {"ia_palette_copy_first", true, true},
      {"rgba_palette", false, false},
  };
  TestHost& h = plugin.host();
  // Entries whose low bit (the alpha of RGBA 5551) is set, high bytes all different.
  auto entry = [](int e) { return (uint16_t)((255 - e) << 8 | ((e * 37) & 0xFE) | 1); };
  writeIndexTexture(h);
  for (int e = 0; e < 256; e++) h.write16(kTlut + 2 * e, entry(e));
  const int copyX = kX0 + 40;
  uint32_t fb = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x40000;
    uint32_t tlut = OM_TLUT_EN | (c.tlutIa ? (uint32_t)OM_TLUT_IA : 0u);
    std::vector<uint64_t> l = beginImage(fb);
    loadPalette(l, 0, 256);
    loadIndexTexture(l);
    for (int pass = 0; pass < 2; pass++) {
      if ((pass == 0) == c.copyFirst) {
        // Copy mode: four texels of s a step, both edges included.
        l.push_back(setOtherModes(OM_CYCLE_COPY | tlut, 0));
        texRect(l, 0, (uint32_t)copyX << 2, kY0 << 2, (uint32_t)(copyX + n - 1) << 2,
                (uint32_t)(kY0 + n - 1) << 2, 0, 0, 0x1000, 0x400);
      } else {
        drawOneToOne(l, tlut, n);
      }
    }
    plugin.draw(l);

    TestPicture want = solid(pixRGB(0, 0, 0));
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        uint16_t e = entry(x + 16 * y);
        int i = e >> 8;
        paintBox(want, kX0 + x, kY0 + y, kX0 + x + 1, kY0 + y + 1,
                 c.tlutIa ? pixRGB(i, i, i) : pix5551(e));
        paintBox(want, copyX + x, kY0 + y, copyX + x + 1, kY0 + y + 1, pix5551(e));
      }
    expectPicture(plugin.present(fb), want, std::string("copy_palette_") + c.name);
  }
}

// Copy mode with alpha compare skips texels whose alpha bit is 0, sprite by sprite: in
// one frame a cut-out sprite drawn without alpha compare, then with it, then without it
// again, shows its holes only in the middle copy.
TEST_F(E2ETextures, CopyModeAlphaCompareFollowsEachSprite) {
  const int n = 8;
  auto cutOut = [](int x, int y) {
    bool hole = x == 3 || x == 4 || y == 3 || y == 4;
    return rgba5551(x * 4 + 3, 31 - y * 4, 16, hole ? 0 : 1);
  };
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) plugin.host().write16(kTex + 2 * (y * n + x), cutOut(x, y));
  std::vector<uint64_t> l = beginImage(kFb);
  l.push_back(setBlendColor(0x80));
  l.push_back(setTextureImage(0, 2, n, kTex));
  l.push_back(setTile(0, 0, 2, n * 2 / 8, 0));
  l.push_back(syncLoad());
  l.push_back(loadTile(0, 0, 0, (n - 1) << 2, (n - 1) << 2));
  l.push_back(syncPipe());
  const bool compare[3] = {false, true, false};
  TestPicture want = solid(pixRGB(0, 0, 0));
  for (int i = 0; i < 3; i++) {
    int x0 = kX0 + 20 * i;
    l.push_back(setOtherModes(OM_CYCLE_COPY, compare[i] ? (uint32_t)OM_ALPHA_COMPARE : 0u));
    texRect(l, 0, (uint32_t)x0 << 2, kY0 << 2, (uint32_t)(x0 + n - 1) << 2,
            (uint32_t)(kY0 + n - 1) << 2, 0, 0, 0x1000, 0x400);
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++)
        if (!compare[i] || (cutOut(x, y) & 1))
          paintBox(want, x0 + x, kY0 + y, x0 + x + 1, kY0 + y + 1, pix5551(cutOut(x, y)));
  }
  plugin.draw(l);
  expectPicture(plugin.present(kFb), want, "copy_alpha_compare_per_sprite");
}

// A 16 x 16 texture of each texel format and palette mode, loaded with Load Block (4-, 8-
// and 16-bit texels, as 16-bit words) or Load Tile (32-bit), drawn at four pixels per
// texel: every texel shows its decoded colour.
TEST_F(E2ETextures, EveryTexelFormatShowsItsDecodedColours) {
  enum { PAL_NONE, PAL_RGBA, PAL_IA };
  const struct {
    const char* name;
    int format, size;
    int palette;     // none, RGBA 5551 entries or IA 8+8 entries
    int paletteNum;  // the tile's palette (4-bit texels)
  } cases[] = {
      {"ci4_rgba_palette", 2, 0, PAL_RGBA, 2},
      {"ci4_ia_palette", 2, 0, PAL_IA, 5},
      {"ci8_rgba_palette", 2, 1, PAL_RGBA, 0},
      {"ci8_ia_palette", 2, 1, PAL_IA, 0},
      {"ia4", 3, 0, PAL_NONE, 0},
      {"ia8", 3, 1, PAL_NONE, 0},
      {"ia16", 3, 2, PAL_NONE, 0},
      {"i4", 4, 0, PAL_NONE, 0},
      {"i8", 4, 1, PAL_NONE, 0},
      {"rgba32", 0, 3, PAL_NONE, 0},
  };
  const int n = 16, scale = 4;
  TestHost& h = plugin.host();
  // Raw texel values, all different where the size allows.
  auto raw = [](int size, int x, int y) -> uint32_t {
    switch (size) {
      case 0:
        return (uint32_t)(x + 3 * y) & 15;
      case 1:
        return (uint32_t)(x + 16 * y) & 255;
      case 2:
        return (uint32_t)((x * 16 + y) << 8 | (255 - x * 8));
      default:
        return (uint32_t)(x * 16) << 24 | (uint32_t)(y * 16) << 16 | (uint32_t)(255 - x * 8) << 8 |
               0xFF;
    }
  };
  auto rgbaEntry = [](int e) { return rgba5551(e & 31, (e * 7) & 31, 31 - (e & 31), 1); };
  auto iaEntry = [](int e) { return (uint16_t)((255 - e) << 8 | 0xFF); };
  auto ia4Intensity = [](int nibble) {
    int c = nibble >> 1;
    return (c << 5) | (c << 2) | (c >> 1);
  };

  uint32_t fb = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x40000;
    int rowBytes = (n << c.size) >> 1;
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        uint32_t v = raw(c.size, x, y);
        uint32_t a = kTex + (uint32_t)(y * rowBytes);
        switch (c.size) {
          case 0: {
            uint8_t b = h.read8(a + x / 2);
            b = (x & 1) ? (uint8_t)((b & 0xF0) | v) : (uint8_t)((b & 0x0F) | v << 4);
            h.write8(a + x / 2, b);
            break;
          }
          case 1:
            h.write8(a + x, (uint8_t)v);
            break;
          case 2:
            h.write16(a + 2 * x, (uint16_t)v);
            break;
          default:
            h.write32(a + 4 * x, v);
        }
      }
    // The palette: 256 entries, or the 16 of the tile's palette for 4-bit texels.
    int first = c.size == 0 ? c.paletteNum * 16 : 0, count = c.size == 0 ? 16 : 256;
    for (int e = 0; e < count; e++)
      h.write16(kTlut + 2 * e, c.palette == PAL_IA ? iaEntry(first + e) : rgbaEntry(first + e));

    std::vector<uint64_t> l = beginImage(fb);
    uint32_t om = OM_CYCLE_1;
    if (c.palette) {
      om |= OM_TLUT_EN | (c.palette == PAL_IA ? (uint32_t)OM_TLUT_IA : 0u);
      loadPalette(l, first, count);
    }
    int line = rowBytes / 8;
    if (c.size == 3) {
      // A 32-bit row takes half a line in each TMEM half.
      l.push_back(setTextureImage(c.format, 3, n, kTex));
      l.push_back(setTile(7, c.format, 3, line / 2, 0));
      l.push_back(syncLoad());
      l.push_back(loadTile(7, 0, 0, (n - 1) << 2, (n - 1) << 2));
      l.push_back(syncPipe());
      l.push_back(setTile(0, c.format, 3, line / 2, 0));
    } else {
      int words16 = rowBytes * n / 2;
      uint32_t dxt = (2048 + line - 1) / line;
      loadBlock16(l, c.format, words16, dxt);
      l.push_back(
          setTile(0, c.format, c.size, line, 0, tileBits(0, 0, 0, 0, 0, 0, 0, 0, c.paletteNum)));
    }
    l.push_back(setTileSize(0, 0, 0, (n - 1) << 2, (n - 1) << 2));
    l.push_back(setOtherModes(om, 0));
    l.push_back(combineTexel0());
    texRect(l, 0, kX0 << 2, kY0 << 2, (uint32_t)(kX0 + n * scale) << 2,
            (uint32_t)(kY0 + n * scale) << 2, 0, 0, 0x400 / scale, 0x400 / scale);
    plugin.draw(l);

    TestPicture want = solid(pixRGB(0, 0, 0));
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        uint32_t v = raw(c.size, x, y);
        uint32_t color;
        if (c.palette) {
          int e = (int)v + (c.size == 0 ? first : 0);
          color = c.palette == PAL_IA ? pixRGB(255 - e, 255 - e, 255 - e) : pix5551(rgbaEntry(e));
        } else if (c.format == 3 && c.size == 0) {
          int i = ia4Intensity((int)v);
          color = pixRGB(i, i, i);
        } else if (c.format == 3 && c.size == 1) {
          int i = (int)(v >> 4) * 17;
          color = pixRGB(i, i, i);
        } else if (c.format == 3) {
          int i = (int)(v >> 8);
          color = pixRGB(i, i, i);
        } else if (c.format == 4 && c.size == 0) {
          color = pixRGB((int)v * 17, (int)v * 17, (int)v * 17);
        } else if (c.format == 4) {
          color = pixRGB((int)v, (int)v, (int)v);
        } else {
          color = pixRGB((int)(v >> 24), (int)(v >> 16 & 255), (int)(v >> 8 & 255));
        }
        paintBox(want, kX0 + x * scale, kY0 + y * scale, kX0 + (x + 1) * scale,
                 kY0 + (y + 1) * scale, color);
      }
    expectPicture(plugin.present(fb), want, std::string("format_") + c.name);
  }
}

// The palette lookup reads what Load TLUT wrote, whatever its load tile and image: a
// CI 8-bit texture of indices 0..255 drawn over a palette loaded first through a 4-bit load
// tile, then again through a wider one, shows the second load's entries at the indices
// whose words it wrote (every second word for an 8-bit load tile, every fourth for a 16-
// or 32-bit one) and the first palette's elsewhere.
TEST_F(E2ETextures, PaletteLookupReadsWhereLoadTlutWroteIt) {
  const struct {
    const char* name;
    int imageSize, tileSize;
    int every;  // the second load writes the words of indices 0, every, 2 every, ...
  } cases[] = {
      {"image16_tile4", 2, 0, 1}, {"image16_tile8", 2, 1, 2}, {"image16_tile16", 2, 2, 4},
      {"image8_tile4", 1, 0, 1},  {"image32_tile4", 3, 0, 1}, {"image32_tile32", 3, 3, 4},
  };
  const int n = kIndexSize;
  const uint32_t kFirst = kTlut + 0x1000;
  TestHost& h = plugin.host();
  writeIndexTexture(h);
  // The first palette's entries; the second image's bytes, every one different.
  auto first = [](int e) { return rgba5551(31 - (e & 31), e >> 3, 16, 1); };
  auto imageByte = [](int i) { return (uint8_t)(i * 73 + 41); };
  for (int e = 0; e < 256; e++) h.write16(kFirst + 2 * e, first(e));
  for (int i = 0; i < 1024; i++) h.write8(kTlut + (uint32_t)i, imageByte(i));
  // Entry k of the second load: the 16 bits at texel k of the image; for a 32-bit load
  // tile the upper half of TMEM takes each texel's lower 16 bits.
  auto second = [&](const auto& c, int k) {
    int at = (k << c.imageSize) / 2 + (c.tileSize == 3 ? 2 : 0);
    return (uint16_t)(imageByte(at) << 8 | imageByte(at + 1));
  };
  uint32_t fb = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x40000;
    std::vector<uint64_t> l = beginImage(fb);
    l.push_back(setTextureImage(0, 2, 1, kFirst));
    l.push_back(setTile(7, 0, 0, 0, 0x800 / 8));
    l.push_back(syncLoad());
    l.push_back(loadTlut(7, 0, 0, 255 << 2, 0));
    int count = 256 / c.every;
    l.push_back(setTextureImage(0, c.imageSize, 1, kTlut));
    l.push_back(setTile(7, 0, c.tileSize, 0, 0x800 / 8));
    l.push_back(syncLoad());
    l.push_back(loadTlut(7, 0, 0, (uint32_t)(count - 1) << 2, 0));
    l.push_back(syncPipe());
    loadIndexTexture(l);
    drawOneToOne(l, OM_TLUT_EN, n);
    plugin.draw(l);

    TestPicture want = solid(pixRGB(0, 0, 0));
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        int e = x + 16 * y;
        uint16_t v = e % c.every ? first(e) : second(c, e / c.every);
        paintBox(want, kX0 + x, kY0 + y, kX0 + x + 1, kY0 + y + 1, pix5551(v));
      }
    expectPicture(plugin.present(fb), want, std::string("palette_layout_") + c.name);
  }
}

// A YUV 16-bit texture loaded with Load Tile (rows of twice the tile's line) shows each
// texel converted with K0..K3 of the Set Convert in force; with other coefficients the
// same TMEM shows other colours, and without the conversion (bi_lerp0 on) U - 128, V - 128
// and Y.
TEST_F(E2ETextures, YuvTexelsShowTheirConvertedColours) {
  struct Pair {
    uint8_t u, y0, v, y1;
    uint32_t rgb0, rgb1;  // with the usual coefficients
  };
  const Pair A = {0x40, 0x90, 0xC0, 0x20, pixRGB(232, 121, 33), pixRGB(120, 9, 0)};
  const Pair B = {0x80, 0x80, 0x80, 0xFF, pixRGB(128, 128, 128), pixRGB(255, 255, 255)};
  const Pair C = {0xC0, 0x60, 0x40, 0x70, pixRGB(9, 119, 207), pixRGB(25, 135, 223)};
  const Pair rows[2][4] = {{A, B, C, A}, {C, A, B, B}};
  const int w = 8, h = 2, scale = 4;
  TestHost& host = plugin.host();
  for (int y = 0; y < h; y++)
    for (int p = 0; p < w / 2; p++) {
      const Pair& q = rows[y][p];
      host.write32(kTex + (uint32_t)(y * 2 * w + 4 * p),
                   (uint32_t)q.u << 24 | (uint32_t)q.y0 << 16 | (uint32_t)q.v << 8 | q.y1);
    }
  const struct {
    const char* name;
    int k[6];
    uint32_t filter;  // bi_lerp0
    int x0, y0;
  } draws[] = {
      {"usual", {175, -43, -89, 222, 114, 42}, 0, kX0, kY0},
      {"zero", {0, 0, 0, 0, 0, 0}, 0, kX0, kY0 + 20},
      {"no_conversion", {175, -43, -89, 222, 114, 42}, 1u << 11, kX0, kY0 + 40},
  };
  std::vector<uint64_t> l = beginImage(kFb);
  // The line counts half a row: 8 bytes for a row of eight 16-bit texels.
  l.push_back(setTextureImage(RDP_FORMAT_YUV, 2, w, kTex));
  l.push_back(setTile(7, RDP_FORMAT_YUV, 2, 1, 0));
  l.push_back(syncLoad());
  l.push_back(loadTile(7, 0, 0, (w - 1) << 2, (h - 1) << 2));
  l.push_back(syncPipe());
  l.push_back(setTile(0, RDP_FORMAT_YUV, 2, 1, 0));
  l.push_back(setTileSize(0, 0, 0, (w - 1) << 2, (h - 1) << 2));
  l.push_back(combineTexel0());
  TestPicture want = solid(pixRGB(0, 0, 0));
  for (const auto& d : draws) {
    l.push_back(setConvert(d.k[0], d.k[1], d.k[2], d.k[3], d.k[4], d.k[5]));
    l.push_back(setOtherModes(OM_CYCLE_1 | d.filter, 0));
    texRect(l, 0, (uint32_t)d.x0 << 2, (uint32_t)d.y0 << 2, (uint32_t)(d.x0 + w * scale) << 2,
            (uint32_t)(d.y0 + h * scale) << 2, 0, 0, 0x400 / scale, 0x400 / scale);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const Pair& q = rows[y][x / 2];
        int luma = (x & 1) ? q.y1 : q.y0;
        uint32_t c = (x & 1) ? q.rgb1 : q.rgb0;
        if (d.k[0] == 0) c = pixRGB(luma, luma, luma);
        if (d.filter) c = pixRGB((q.u - 128) & 0xFF, (q.v - 128) & 0xFF, luma);
        paintBox(want, d.x0 + x * scale, d.y0 + y * scale, d.x0 + (x + 1) * scale,
                 d.y0 + (y + 1) * scale, c);
      }
  }
  plugin.draw(l);
  expectPicture(plugin.present(kFb), want, "yuv_conversion");
}

}  // namespace
