// The combiner's, the blender's and the alpha compare's own rules end to end: command
// lists through the plugin interface, the picture read back from the host's window and
// compared pixel by pixel with what the hardware draws.
#include <gtest/gtest.h>

#include "e2e.h"
#include "glaudit.h"
#include "tools/common/tribuilder.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kFb = 0x100000;

// (0 - 0) * 0 + rgb, alpha (0 - 0) * 0 + alpha: one cycle's fields.
struct Pass {
  uint32_t rgb, alpha;
};
uint64_t combineCycles(Pass c0, Pass c1) {
  return combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, c0.rgb, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                 CC_ALPHA_ZERO, c0.alpha, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, c1.rgb,
                 CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, c1.alpha);
}

// Input codes beyond the builders' common ones.
enum : uint32_t {
  CC_KEY_CENTER = 6,      // colour sub B
  CC_K4 = 7,              // colour sub B
  CC_KEY_SCALE = 6,       // colour multiply
  CC_COMBINED_A = 7,      // colour multiply
  CC_ENV_A = 12,          // colour multiply
  CC_LOD_FRACTION = 13,   // colour multiply
  CC_PRIM_LOD_FRAC = 14,  // colour multiply
  CC_K5 = 15,             // colour multiply
  CC_A_LOD_FRACTION = 0,  // alpha multiply
  CC_A_PRIM_LOD_FRAC = 6  // alpha multiply
};

// The colour (a - b) * c + d with alpha one, the same in both cycles.
uint64_t combineColor(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return combine(a, b, c, d, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE, a, b, c, d,
                 CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE);
}

// Other-mode w0 bits of the texture LOD unit.
const uint32_t kSharpen = 1u << 17, kDetail = 1u << 18;

// A flat triangle over RDP pixels (x, y) to (x + 40, y) to (x, y + 40), with the level field
// (texture levels less one) of its command set to `level`.
std::vector<uint64_t> flatTriangle(int x, int y, int level) {
  const TriVertex v[3] = {TriVertex(x, y), TriVertex(x + 40, y), TriVertex(x, y + 40)};
  std::vector<uint64_t> words = triCommand64(v, TriOptions());
  words[0] |= (uint64_t)((uint32_t)level << 19) << 32;
  return words;
}

// Boxes of one frame: each draws under its own state and shows one colour at (x, y).
struct Box {
  const char* what;
  std::vector<uint64_t> commands;
  uint32_t want;
};

class E2ECombiner : public PluginTest {
 protected:
  // Draws every box into one 16-bit picture over a background of 5-5-5-1 colour
  // `background` and checks each box's colour, by default exactly: the combiner's 8-bit
  // result reaches the window unchanged.
  void expectBoxes(const std::vector<Box>& boxes, const std::string& name, uint16_t background = 0,
                   int tolerance = 0) {
    std::vector<uint64_t> l = beginImage(kFb);
    l.push_back(setFillColor(fill16(background)));
    l.push_back(fillBox(0, 0, kWidth - 1, kHeight - 1));
    std::vector<Probe> probes;
    int i = 0;
    for (const Box& b : boxes) {
      l.push_back(syncPipe());
      append(l, b.commands);
      probes.push_back({b.what, boxX(i) + 8, boxY(i) + 8, b.want, tolerance});
      i++;
    }
    plugin.draw(l);
    expectProbes(plugin.present(kFb), probes, name);
  }
  // Box i's upper-left corner: six boxes a row, 50 pixels apart.
  static int boxX(int i) { return 10 + (i % 6) * 50; }
  static int boxY(int i) { return 10 + (i / 6) * 50; }
  // A one-cycle fill rectangle of 30 x 30 at box i.
  static uint64_t boxRect(int i) { return fillBox(boxX(i), boxY(i), boxX(i) + 30, boxY(i) + 30); }
};

// One-cycle mode runs the combiner's second-cycle fields alone: a rectangle whose first
// cycle selects the primitive colour and whose second selects the environment colour
// shows the environment colour, and the reverse. Both cycles alike show their colour.
TEST_F(E2ECombiner, OneCycleModeRunsTheSecondCycleFields) {
  const uint32_t prim = rgba8888(255, 0, 0), env = rgba8888(0, 255, 0);
  const struct {
    const char* name;
    Pass c0, c1;
    uint32_t want;
  } cases[] = {
      {"prim_then_env", {CC_PRIM, CC_ONE}, {CC_ENV, CC_ONE}, pixRGB(0, 255, 0)},
      {"env_then_prim", {CC_ENV, CC_ONE}, {CC_PRIM, CC_ONE}, pixRGB(255, 0, 0)},
      {"both_prim", {CC_PRIM, CC_ONE}, {CC_PRIM, CC_ONE}, pixRGB(255, 0, 0)},
  };
  uint32_t fb = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x40000;
    std::vector<uint64_t> l = beginImage(fb);
    l.push_back(setOtherModes(OM_CYCLE_1, 0));
    l.push_back(setPrimColor(prim));
    l.push_back(setEnvColor(env));
    l.push_back(combineCycles(c.c0, c.c1));
    l.push_back(fillBox(40, 30, 120, 90));  // one-cycle mode leaves out the lower-right edge
    plugin.draw(l);
    TestPicture want = solid(pixRGB(0, 0, 0));
    paintBox(want, 40, 30, 120, 90, c.want);
    expectPicture(plugin.present(fb), want, std::string("one_cycle_") + c.name);
  }
}

// Alpha compare passes a pixel whose alpha is at least the blend colour's alpha: in one
// frame, one-cycle rectangles of the primitive colour with alpha compare on, each with its
// own blend alpha and primitive alpha, in an order that reuses one program across blend
// alphas of 0 and not 0. A threshold of 0 passes alpha 0.
TEST_F(E2ECombiner, AlphaCompareAgainstTheLiveBlendAlpha) {
  const struct {
    uint8_t blendAlpha, primAlpha;
    bool drawn;
  } boxes[] = {
      {0x00, 0x00, true}, {0x01, 0x00, false}, {0x80, 0x80, true}, {0x81, 0x80, false},
      {0x00, 0x00, true}, {0xFF, 0xFE, false}, {0x7F, 0x80, true},
  };
  std::vector<uint64_t> l = beginImage(kFb);
  l.push_back(setOtherModes(OM_CYCLE_1, OM_ALPHA_COMPARE));
  l.push_back(combineCycles({CC_PRIM, CC_PRIM}, {CC_PRIM, CC_PRIM}));
  TestPicture want = solid(pixRGB(0, 0, 0));
  int x = 10;
  for (const auto& b : boxes) {
    l.push_back(setBlendColor(b.blendAlpha));
    l.push_back(setPrimColor(rgba8888(255, 0, 0, b.primAlpha)));
    l.push_back(fillBox(x, 40, x + 30, 80));
    if (b.drawn) paintBox(want, x, 40, x + 30, 80, pixRGB(255, 0, 0));
    x += 40;
  }
  plugin.draw(l);
  expectPicture(plugin.present(kFb), want, "alpha_compare_live_blend_alpha");
}

// The LOD fraction is 0xFF for a primitive whose texture has one level and no sharpen or
// detail: every rectangle, and triangles whose level field is 0. (PRIM - 0) * LOD_FRACTION
// then gives prim * 255 / 256, rounded: (200, 100, 40) becomes (199, 100, 40). Other
// triangles get 0. The primitive LOD fraction is Set Prim Color's low byte.
TEST_F(E2ECombiner, LodFractionInputs) {
  const uint32_t prim = rgba8888(200, 100, 40);
  const uint32_t lod = pixRGB(199, 100, 40), none = pixRGB(0, 0, 0);
  const uint64_t byLod = combineColor(CC_PRIM, CC_ZERO_SUB, CC_LOD_FRACTION, CC_ZERO_ADD);
  std::vector<Box> boxes;
  auto add = [&](const char* what, uint32_t w0, uint64_t combiner, uint32_t lodFrac,
                 std::vector<uint64_t> primitive, uint32_t want) {
    std::vector<uint64_t> c = {setOtherModes(OM_CYCLE_1 | w0, 0), combiner,
                               setPrimColor(prim, 0, lodFrac), setEnvColor(rgba8888(0, 128, 255))};
    append(c, primitive);
    boxes.push_back({what, c, want});
  };
  int i = 0;
  add("fill rectangle", 0, byLod, 0, {boxRect(i)}, lod);
  i++;
  std::vector<uint64_t> rect;
  texRect(rect, 0, boxX(i) << 2, boxY(i) << 2, (boxX(i) + 30) << 2, (boxY(i) + 30) << 2, 0, 0,
          1 << 10, 1 << 10);
  add("texture rectangle", 0, byLod, 0, rect, lod);
  i++;
  add("triangle of one level", 0, byLod, 0, flatTriangle(boxX(i), boxY(i), 0), lod);
  i++;
  add("triangle of three levels", 0, byLod, 0, flatTriangle(boxX(i), boxY(i), 2), none);
  i++;
  add("triangle of one level, sharpen", kSharpen, byLod, 0, flatTriangle(boxX(i), boxY(i), 0),
      none);
  i++;
  add("triangle of one level, detail", kDetail, byLod, 0, flatTriangle(boxX(i), boxY(i), 0), none);
  i++;
  // A rectangle after a triangle of three levels has its one level again.
  add("fill rectangle after them", 0, byLod, 0, {boxRect(i)}, lod);
  i++;
  add("primitive LOD fraction 0x80", 0,
      combineColor(CC_PRIM, CC_ZERO_SUB, CC_PRIM_LOD_FRAC, CC_ZERO_ADD), 0x80, {boxRect(i)},
      pixRGB(100, 50, 20));
  i++;
  // A fade from the environment colour (0, 128, 255) to prim by a quarter.
  add("fade by the primitive LOD fraction", 0,
      combineColor(CC_PRIM, CC_ENV, CC_PRIM_LOD_FRAC, CC_ENV), 0x40, {boxRect(i)},
      pixRGB(50, 121, 201));
  i++;
  // The alpha multiply's two LOD inputs, seen through the second cycle's COMBINED_ALPHA:
  // alpha (1 - 0) * 0xFF + 0 is 255, (1 - 0) * 0x80 + 0 is 128.
  for (uint32_t mA : {CC_A_LOD_FRACTION, CC_A_PRIM_LOD_FRAC}) {
    std::vector<uint64_t> c = {
        setOtherModes(OM_CYCLE_2, 0),
        combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_ZERO_ADD, CC_ONE, CC_ALPHA_ZERO, mA,
                CC_ALPHA_ZERO, CC_PRIM, CC_ZERO_SUB, CC_COMBINED_A, CC_ZERO_ADD, CC_ALPHA_ZERO,
                CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE),
        setPrimColor(prim, 0, 0x80), boxRect(i)};
    boxes.push_back(
        {mA == CC_A_LOD_FRACTION ? "alpha LOD fraction" : "alpha primitive LOD fraction", c,
         mA == CC_A_LOD_FRACTION ? lod : pixRGB(100, 50, 20)});
    i++;
  }
  expectBoxes(boxes, "lod_fraction");
}

// Key centre and key scale (Set Key R, Set Key GB), K4 and K5 (Set Convert, signed 9-bit)
// are combiner inputs with values of their own; colour sub B reads its own table.
TEST_F(E2ECombiner, KeyAndConvertConstants) {
  const uint32_t prim = rgba8888(200, 100, 40);
  std::vector<Box> boxes;
  auto add = [&](const char* what, std::vector<uint64_t> state, uint64_t combiner, uint32_t want) {
    std::vector<uint64_t> c = {setOtherModes(OM_CYCLE_1, 0), setPrimColor(prim)};
    append(c, state);
    c.push_back(combiner);
    c.push_back(boxRect((int)boxes.size()));
    boxes.push_back({what, c, want});
  };
  // (prim - (50, 20, 40)) * (255, 128, 64): (150 * 255 + 0x80) >> 8 = 149, 80 * 128 / 256
  // rounds down to 40, 0.
  add("key centre and key scale", {setKeyR(0, 50, 255), setKeyGB(0, 0, 20, 128, 40, 64)},
      combineColor(CC_PRIM, CC_KEY_CENTER, CC_KEY_SCALE, CC_ZERO_ADD), pixRGB(149, 40, 0));
  // (prim + 100) * 200 / 256: (300, 200, 140) * 200 gives 234, 156, 109.
  add("K4 -100 and K5 200", {setConvert(0, 0, 0, 0, -100, 200)},
      combineColor(CC_PRIM, CC_K4, CC_K5, CC_ZERO_ADD), pixRGB(234, 156, 109));
  // (255, 128, 0) * -64 / 256 + prim: 200 - 63.75, 100 - 32, 40, each + 0x80 >> 8.
  add("negative K5", {setEnvColor(rgba8888(255, 128, 0)), setConvert(0, 0, 0, 0, 0, -64)},
      combineColor(CC_ENV, CC_ZERO_SUB, CC_K5, CC_PRIM), pixRGB(136, 68, 40));
  // A later Set Convert between primitives reaches the next one.
  add("K5 changed again", {setConvert(0, 0, 0, 0, 0, 128)},
      combineColor(CC_PRIM, CC_ZERO_SUB, CC_K5, CC_ZERO_ADD), pixRGB(100, 50, 20));
  expectBoxes(boxes, "key_convert");
}

// The combiner's 9-bit integer arithmetic: ((a - b) * c + (d << 8) + 0x80) >> 8 per
// channel, wrapped to 9 bits and clamped: 0x100..0x17F gives 255, 0x180..0x1FF gives 0.
TEST_F(E2ECombiner, NineBitArithmetic) {
  std::vector<Box> boxes;
  auto add = [&](const char* what, std::vector<uint64_t> state, std::vector<uint64_t> combiner,
                 uint32_t want) {
    std::vector<uint64_t> c = {setOtherModes(OM_CYCLE_1, 0)};
    append(c, state);
    append(c, combiner);
    c.push_back(boxRect((int)boxes.size()));
    boxes.push_back({what, c, want});
  };
  // prim * 255 / 256 + prim: 200 stays below 0x100; 150 gives 299 (255); 200 gives 399 (0).
  add("overflow", {setPrimColor(rgba8888(100, 150, 200)), setConvert(0, 0, 0, 0, 0, 255)},
      {combineColor(CC_PRIM, CC_ZERO_SUB, CC_K5, CC_PRIM)}, pixRGB(200, 255, 0));
  // (0 - prim) / 2: negative, 0.
  add("negative", {setPrimColor(rgba8888(100, 150, 200)), setConvert(0, 0, 0, 0, 0, 128)},
      {combineColor(CC_ZERO_SUB, CC_PRIM, CC_K5, CC_ZERO_ADD)}, pixRGB(0, 0, 0));
  // (0x100 + 256) * 200 / 256 + 0x100 = 656, which wraps to 144.
  add("wrap at 9 bits", {setConvert(0, 0, 0, 0, -256, 200)},
      {combineColor(CC_ONE, CC_K4, CC_K5, CC_ONE)}, pixRGB(144, 144, 144));
  // (prim - env) * 218 / 256 + env with the 0x80 rounding: 217, 202, 64 (a division by
  // 255 would give 218, 202, 63).
  add("rounding", {setPrimColor(rgba8888(250, 230, 40)), setEnvColor(rgba8888(30, 40, 200, 218))},
      {combineColor(CC_PRIM, CC_ENV, CC_ENV_A, CC_ENV)}, pixRGB(217, 202, 64));
  // Two cycles: the first one's 299 reaches the second clamped to 255, so
  // (combined - prim) * 255 / 256 is 100, 105 and, for (0 - 200), a wrap to 255.
  add("two cycles clamp between them",
      {setOtherModes(OM_CYCLE_2, 0), setPrimColor(rgba8888(100, 150, 200)),
       setConvert(0, 0, 0, 0, 0, 255)},
      {combine(CC_PRIM, CC_ZERO_SUB, CC_K5, CC_PRIM, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
               CC_ONE, CC_COMBINED, CC_PRIM, CC_K5, CC_ZERO_ADD, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
               CC_ALPHA_ZERO, CC_ONE)},
      pixRGB(100, 105, 255));
  expectBoxes(boxes, "nine_bit");
}

// ---------------------------------------------------------------- blender

// Blender selectors of one cycle in other-modes w1: P, A, M, B.
enum : uint32_t { BL_COMBINED = 0, BL_MEMORY = 1, BL_BLEND = 2, BL_FOG = 3 };
enum : uint32_t { BL_A_COMBINED = 0, BL_A_ZERO = 3 };
enum : uint32_t { BL_B_1MA = 0, BL_B_ONE = 2 };
uint32_t blender(int cycle, uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
  int shift = cycle == 0 ? 0 : 2;
  return p << (30 - shift) | a << (26 - shift) | m << (22 - shift) | b << (18 - shift);
}

// Without force blend the last blender cycle does not blend: the pixel is its first colour
// P (the combiner's, the blend colour, the fog colour, or memory left as it was). In two-
// cycle mode a second cycle that passes the first through (P = M = the first cycle's
// result, B = 1 - A) keeps the first cycle's blend, memory included. The background is
// blue (0, 0, 255); the primitive colour (200, 100, 40) has alpha 0x80.
TEST_F(E2ECombiner, BlenderFirstColourAndPassThrough) {
  const uint32_t prim = rgba8888(200, 100, 40, 0x80);
  const uint32_t primRgb = pixRGB(200, 100, 40), blue = pixRGB(0, 0, 255);
  // prim * 0x80 / 255 + blue * (1 - 0x80 / 255).
  const uint32_t halfOverBlue = pixRGB(100, 50, 147);
  const uint32_t passThrough = blender(1, BL_COMBINED, BL_A_ZERO, BL_COMBINED, BL_B_1MA);
  const uint32_t overMemory = blender(0, BL_COMBINED, BL_A_COMBINED, BL_MEMORY, BL_B_1MA);
  const struct {
    const char* what;
    uint32_t cycle, w1;
    uint32_t want;
  } cases[] = {
      {"one cycle, P combined", OM_CYCLE_1, blender(0, BL_COMBINED, BL_A_ZERO, BL_MEMORY, BL_B_ONE),
       primRgb},
      {"one cycle, P blend colour", OM_CYCLE_1,
       blender(0, BL_BLEND, BL_A_COMBINED, BL_MEMORY, BL_B_1MA), pixRGB(10, 220, 30)},
      {"one cycle, P fog colour", OM_CYCLE_1,
       blender(0, BL_FOG, BL_A_COMBINED, BL_COMBINED, BL_B_1MA), pixRGB(250, 0, 120)},
      {"one cycle, P memory", OM_CYCLE_1,
       blender(0, BL_MEMORY, BL_A_COMBINED, BL_COMBINED, BL_B_1MA), blue},
      {"one cycle, force blend: the memory blend", OM_CYCLE_1, OM_FORCE_BLEND | overMemory,
       halfOverBlue},
      {"two cycles, pass-through: the first cycle's memory blend", OM_CYCLE_2,
       OM_FORCE_BLEND | overMemory | passThrough, halfOverBlue},
      {"two cycles, pass-through without force blend", OM_CYCLE_2, overMemory | passThrough,
       halfOverBlue},
      {"two cycles, second P fog colour", OM_CYCLE_2,
       overMemory | blender(1, BL_FOG, BL_A_COMBINED, BL_COMBINED, BL_B_1MA), pixRGB(250, 0, 120)},
      {"two cycles, second P memory", OM_CYCLE_2,
       overMemory | blender(1, BL_MEMORY, BL_A_COMBINED, BL_COMBINED, BL_B_1MA), blue},
  };
  std::vector<Box> boxes;
  for (const auto& c : cases) {
    std::vector<uint64_t> l = {
        setOtherModes(c.cycle, c.w1),
        combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_PRIM, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                CC_ALPHA_ZERO, CC_PRIM, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_PRIM,
                CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_PRIM),
        setPrimColor(prim),
        setBlendColor(rgba8888(10, 220, 30, 0x40)),
        setFogColor(rgba8888(250, 0, 120, 0xC0)),
        boxRect((int)boxes.size())};
    boxes.push_back({c.what, l, c.want});
  }
  // OpenGL blending rounds on its own: within 1 of the exact blend.
  expectBoxes(boxes, "blender", rgba5551(0, 0, 31, 1), 1);
}

}  // namespace
