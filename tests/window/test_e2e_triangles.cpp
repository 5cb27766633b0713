// Triangles, depth and the combiner end to end: edge-walker triangle commands made from
// three vertices, run through the plugin interface, the picture read back from the host's
// window and compared with what the vertices and modes must give.
#include <gtest/gtest.h>
#include <math.h>

#include "e2e.h"
#include "glaudit.h"
#include "tools/common/tribuilder.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kFb = 0x100000;
const uint32_t kDepth = 0x600000;

// One-cycle combiners: (0 - 0) * 0 + input, for colour and alpha.
uint64_t combinePass(uint32_t rgb, uint32_t alpha) {
  return combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, rgb, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                 CC_ALPHA_ZERO, alpha, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, rgb, CC_ALPHA_ZERO,
                 CC_ALPHA_ZERO, CC_ALPHA_ZERO, alpha);
}

TriVertex vertex(double x, double y, int r, int g, int b, int a = 255, double z = 0) {
  TriVertex v(x, y);
  v.r = r;
  v.g = g;
  v.b = b;
  v.a = a;
  v.z = z;
  return v;
}

// The colour a plane through the three vertices' colours has at (x, y).
uint32_t interpolate(const TriVertex (&v)[3], double x, double y) {
  double den = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
  double l1 = ((x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (y - v[0].y)) / den;
  double l2 = ((v[1].x - v[0].x) * (y - v[0].y) - (x - v[0].x) * (v[1].y - v[0].y)) / den;
  double l0 = 1 - l1 - l2;
  auto mix = [&](double a, double b, double c) { return (int)lround(l0 * a + l1 * b + l2 * c); };
  return pixRGB(mix(v[0].r, v[1].r, v[2].r), mix(v[0].g, v[1].g, v[2].g),
                mix(v[0].b, v[1].b, v[2].b));
}

class E2ETriangles : public PluginTest {};

// A shaded triangle shows its vertex colours near its corners and the interpolated colour
// at its centre; the picture around it is black.
TEST_F(E2ETriangles, ShadedTriangleInterpolatesItsVertexColours) {
  const TriVertex v[3] = {vertex(60, 40, 255, 0, 0), vertex(260, 60, 0, 255, 0),
                          vertex(140, 200, 0, 0, 255)};
  std::vector<uint64_t> list = beginImage(kFb);
  list.push_back(setOtherModes(OM_CYCLE_1, 0));
  list.push_back(combinePass(CC_SHADE, CC_SHADE));
  TriOptions o;
  o.shade = true;
  append(list, triCommand64(v, o));
  plugin.draw(list);
  TestPicture got = plugin.present(kFb);

  std::vector<Probe> probes;
  double cx = (v[0].x + v[1].x + v[2].x) / 3, cy = (v[0].y + v[1].y + v[2].y) / 3;
  const char* corners[3] = {"near the red corner", "near the green corner", "near the blue corner"};
  for (int i = 0; i < 3; i++) {
    // A tenth of the way from the corner to the centre, where the corner's colour
    // dominates.
    int x = (int)(v[i].x + (cx - v[i].x) * 0.1), y = (int)(v[i].y + (cy - v[i].y) * 0.1);
    probes.push_back({corners[i], x, y, interpolate(v, x + 0.5, y + 0.5), 6});
  }
  probes.push_back(
      {"the centre", (int)cx, (int)cy, interpolate(v, (int)cx + 0.5, (int)cy + 0.5), 4});
  probes.push_back({"the centre, a third of each colour", (int)cx, (int)cy, pixRGB(85, 85, 85), 8});
  for (auto p : std::vector<std::pair<int, int>>{{20, 20}, {300, 20}, {40, 220}, {250, 200}})
    probes.push_back({"outside", p.first, p.second, pixRGB(0, 0, 0), 0});
  expectProbes(got, probes, "triangle_shaded");
}

// Two overlapping z-buffered triangles: with depth compare the nearer one wins in the
// overlap whichever is drawn first; without it the later one wins. The depth image is
// cleared the way games do: a fill rectangle into it with 0xFFFCFFFC, then Set Mask Image.
TEST_F(E2ETriangles, DepthCompareKeepsTheNearerTriangle) {
  // Red covers x 40..200, blue x 120..280; both cover y 60..180 around the overlap.
  const TriVertex nearRed[3] = {vertex(40, 40, 255, 0, 0, 255, 0.25),
                                vertex(200, 120, 255, 0, 0, 255, 0.25),
                                vertex(40, 200, 255, 0, 0, 255, 0.25)};
  const TriVertex farBlue[3] = {vertex(280, 40, 0, 0, 255, 255, 0.75),
                                vertex(120, 120, 0, 0, 255, 255, 0.75),
                                vertex(280, 200, 0, 0, 255, 255, 0.75)};
  const uint32_t red = pixRGB(255, 0, 0), blue = pixRGB(0, 0, 255);
  const struct {
    const char* name;
    bool redFirst;
    uint32_t zModes;
    uint32_t overlap;
  } cases[] = {
      {"depth_red_first", true, OM_Z_COMPARE | OM_Z_UPDATE, red},
      {"depth_blue_first", false, OM_Z_COMPARE | OM_Z_UPDATE, red},
      {"depth_off_red_first", true, OM_Z_UPDATE, blue},
      {"depth_off_blue_first", false, OM_Z_UPDATE, red},
      {"depth_off_no_update_blue_first", false, 0, red},
  };
  uint32_t fb = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x40000;
    std::vector<uint64_t> list = beginImage(kDepth);
    list.push_back(setFillColor(0xFFFCFFFC));
    list.push_back(fillBox(0, 0, kWidth - 1, kHeight - 1));
    list.push_back(syncPipe());
    list.push_back(setColorImage(0, 2, kWidth, fb));
    list.push_back(setMaskImage(kDepth));
    list.push_back(setOtherModes(OM_CYCLE_1, c.zModes));
    list.push_back(combinePass(CC_SHADE, CC_SHADE));
    TriOptions o;
    o.shade = true;
    o.zbuffer = true;
    append(list, triCommand64(c.redFirst ? nearRed : farBlue, o));
    append(list, triCommand64(c.redFirst ? farBlue : nearRed, o));
    plugin.draw(list);
    expectProbes(plugin.present(fb),
                 {{"red alone", 70, 120, red, 2},
                  {"blue alone", 250, 120, blue, 2},
                  {"the overlap", 160, 120, c.overlap, 2},
                  {"the overlap, upper", 165, 110, c.overlap, 2},
                  {"the overlap, lower", 165, 130, c.overlap, 2},
                  {"outside both", 160, 30, pixRGB(0, 0, 0), 0}},
                 c.name);
  }
}

// One-cycle combiners: the primitive colour alone, and the primitive colour blended with
// memory by the shade alpha through OpenGL blending (force blend, P combined, A shade
// alpha, M memory, B one minus A). The memory is a blue fill drawn first.
TEST_F(E2ETriangles, CombinerAndBlenderColours) {
  const uint32_t prim = rgba8888(200, 100, 40);
  const uint32_t blendW1 = OM_FORCE_BLEND | 0u << 30 | 2u << 26 | 1u << 22 | 0u << 18;
  const struct {
    const char* name;
    uint32_t w1;
    int shadeAlpha;
    uint32_t inside;
  } cases[] = {
      {"combiner_prim", 0, 255, pixRGB(200, 100, 40)},
      {"blend_shade_alpha_half", blendW1, 128, pixRGB(100, 50, 147)},
      {"blend_shade_alpha_quarter", blendW1, 64, pixRGB(50, 25, 201)},
      {"blend_shade_alpha_zero", blendW1, 0, pixRGB(0, 0, 255)},
      {"no_force_blend_ignores_alpha", 2u << 26 | 1u << 22, 64, pixRGB(200, 100, 40)},
  };
  uint32_t fb = kFb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x40000;
    std::vector<uint64_t> list = beginImage(fb);
    list.push_back(setFillColor(fill16(rgba5551(0, 0, 31, 1))));
    list.push_back(fillBox(0, 0, kWidth - 1, kHeight - 1));
    list.push_back(syncPipe());
    list.push_back(setOtherModes(OM_CYCLE_1, c.w1));
    list.push_back(setPrimColor(prim));
    list.push_back(combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_PRIM, CC_ALPHA_ZERO,
                           CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_SHADE, CC_ZERO_SUB, CC_ZERO_SUB,
                           CC_ZERO_MUL, CC_PRIM, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                           CC_SHADE));
    const TriVertex tri[3] = {vertex(40, 40, 0, 0, 0, c.shadeAlpha),
                              vertex(280, 40, 0, 0, 0, c.shadeAlpha),
                              vertex(40, 200, 0, 0, 0, c.shadeAlpha)};
    TriOptions o;
    o.shade = true;
    append(list, triCommand64(tri, o));
    plugin.draw(list);
    // The blue of the fill, expanded from 5 bits.
    expectProbes(plugin.present(fb),
                 {{"inside", 80, 80, c.inside, 2},
                  {"inside, near a corner", 50, 50, c.inside, 2},
                  {"the memory outside", 250, 200, pixRGB(0, 0, 255), 1}},
                 c.name);
  }
}

}  // namespace
