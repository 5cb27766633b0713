// The combiner's and the alpha compare's own rules end to end: command lists through the
// plugin interface, the picture read back from the host's window and compared pixel by
// pixel with what the hardware draws.
#include <gtest/gtest.h>

#include "e2e.h"
#include "glaudit.h"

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

class E2ECombiner : public PluginTest {};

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

}  // namespace
